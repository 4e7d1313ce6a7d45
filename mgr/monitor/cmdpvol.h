// The pair status of a volume through the exchange entry, following a secondary volume of
// in-system copy to its primary. Main thread only.
#pragma once
#include "lib/wire/cmdblk.h"

// SHOWPAIR, with the monitor's names of the volume in the block; for a secondary volume,
// when flag bit 0 asks for it, the status of its primary, searched over the in-system copy
// MUs. 0, -10 when no primary is found, or the exchange's result.
int qarnwrrdp(cmd_req &rq, int len);
