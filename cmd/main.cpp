// The duoctl program: one program that acts as seven commands, chosen by the name it is
// started under.
#include <cstdio>

#include "cmd/ctlmain.h"
#include "lib/exitcode.h"
#include "osd/hostroot.h"

int main(int argc, char **argv)
{
    // Standard output gets its buffer here, line by line: the C library would otherwise ask
    // the status of the descriptor, and whether it is a terminal, at the first line. Every
    // message line is flushed as it is written anyway.
    static char outbuf[BUFSIZ];
    std::setvbuf(stdout, outbuf, _IOLBF, sizeof outbuf);
    // A root too long for the mailslot sockets could never reach the manager: say so at once
    // rather than after the connect retries.
    if (hostroot_fits() != 0) return ex_status(EX_ATTQAR);
    return WinMain(argc, argv);
}
