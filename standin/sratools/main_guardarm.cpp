// Stand-in of the suite's program guardarm, as VXSRA starts it (see sratool.h).
#include "standin/sratools/sratool.h"

int main(int argc, char **argv) { return sratool_main("guardarm", argc, argv); }
