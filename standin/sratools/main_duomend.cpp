// Stand-in of the suite's program duomend, as VXSRA starts it (see sratool.h), and its swap
// resync of a group's local S-VOLs (-swaps), which VXSRA never asks for.
#include "standin/sratools/sratool.h"

int main(int argc, char **argv)
{
    if (sratool_is_swaps(argc, argv)) return sratool_swaps("duomend", argc, argv);
    return sratool_main("duomend", argc, argv);
}
