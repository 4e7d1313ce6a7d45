// Stand-in of the suite's program duobreak, as VXSRA starts it (see sratool.h).
#include "standin/sratools/sratool.h"

int main(int argc, char **argv) { return sratool_main("duobreak", argc, argv); }
