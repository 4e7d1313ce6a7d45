// Stand-in of the suite's program duomend, as VXSRA starts it (see sratool.h), and its
// resync and swap resync of a group's pairs on the arrays, which VXSRA never asks for.
#include "standin/sratools/sratool.h"

int main(int argc, char **argv)
{
    if (sratool_acts_on_arrays("duomend", argc, argv)) return sratool_arrays("duomend", argc, argv);
    return sratool_main("duomend", argc, argv);
}
