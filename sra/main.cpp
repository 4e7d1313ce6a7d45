// VXSRA: reads one XML request on standard input, runs the suite's programs and writes one
// XML response.
#include "sra/sra.h"

int main(int argc, char **argv) { return sra_main(argc, argv); }
