// Stand-in bodies of the commands whose own files have not landed yet. Execute calls each
// at its final place; a body that lands in its own file (cmd/duoexpect.cpp, ...) removes its
// stand-in from here.
//
// Every body has landed: sitegrab in cmd/sitegrab.cpp, siteyield in cmd/siteyield.cpp.
