// The duoctl program: one program that acts as seven commands, chosen by the name it is
// started under.
#include "cmd/ctlmain.h"
#include "lib/exitcode.h"
#include "osd/hostroot.h"

int main(int argc, char **argv)
{
    // A root too long for the mailslot sockets could never reach the manager: say so at once
    // rather than after the connect retries.
    if (hostroot_fits() != 0) return ex_status(EX_ATTQAR);
    return WinMain(argc, argv);
}
