// The duoctl program: one program that acts as seven commands, chosen by the name it is
// started under.
#include "cmd/ctlmain.h"

int main(int argc, char** argv)
{
    return WinMain(argc, argv);
}
