// Stand-in of the suite's pair-create program duoform: only its create of a group's pairs
// with the local side as P-VOL, on the arrays (see sratool.h). VXSRA never starts it.
#include "standin/sratools/sratool.h"

int main(int argc, char **argv) { return sratool_arrays("duoform", argc, argv); }
