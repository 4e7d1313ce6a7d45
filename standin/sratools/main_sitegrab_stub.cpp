// A scripted sitegrab for VXSRA's tests: its exit code comes from the scenario's sra_rc
// records for tool=sitegrab, else from SITEGRAB_RC, else 0 (see sratool.h).
#include "standin/sratools/sratool.h"

int main(int argc, char **argv) { return sratool_main("sitegrab", argc, argv); }
