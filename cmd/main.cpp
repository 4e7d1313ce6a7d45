// The duoctl program: one program that acts as seven commands, chosen by the name it is
// started under.
#include "cmd/ctlmain.h"
#include "pairop/pairreq.h"

int main(int argc, char** argv)
{
    // The array requests print their option errors only while the command's messages are on.
    preq_msgon = &ctl_msgon;
    return WinMain(argc, argv);
}
