// The duoctl program: one program that acts as seven commands, chosen by the name it is
// started under.
#include "cmd/ctlmain.h"
#include "osd/hostroot.h"
#include "pairop/pairreq.h"

int main(int argc, char** argv)
{
    // A root too long for the mailslot sockets could never reach the manager: say so at once
    // rather than after the connect retries. The status is that of EX_ATTQAR (-5).
    if (hostroot_fits() != 0)
        return -5 & 255;
    // The array requests print their option errors only while the command's messages are on.
    preq_msgon = &ctl_msgon;
    return WinMain(argc, argv);
}
