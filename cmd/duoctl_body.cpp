// Stand-in bodies of the commands whose own files have not landed yet, and of the drive
// mapping of a -d drive text. Execute calls each at its final place; a body that lands in
// its own file (cmd/duoexpect.cpp, cmd/duodrain.cpp, ...) removes its stand-in from here.
//
// Each stand-in writes one log line and fails with -26 ([EX_UNWCMD] Unknown command), so a
// command whose body is missing never reports success.
#include <cstdio>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "lib/qarndg.h"

namespace {

int missing(const char* prog, const char* body)
{
    qarndg_logf("%s : %s is not built into this program.\n", prog, body);
    return -26;
}

}  // namespace

int sitegrab_run(const char* prog, evt_cmdrec*) { return missing(prog, "sitegrab_run"); }
int siteyield_run(const char* prog, evt_cmdrec*) { return missing(prog, "siteyield_run"); }

// Until the drive mapping lands, no drive text maps to an LDEV: the failure of a drive
// whose inquiry finds nothing.
int drive2ldev(char* drive, int32_t*, int32_t*, dev_search*)
{
    qarndg_logf("Could not find a mapping LDEV for this device(%s) by the inquiry command.\n",
                drive);
    if (ctl_msgon == 1)
        std::fprintf(stderr,
                     "Could not find a mapping LDEV for this device(%s) by the inquiry command.\n",
                     drive);
    return -29;
}
