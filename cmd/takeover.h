// The calls through which the takeover commands (sitegrab, siteyield) reach the volume
// checks, the currency check, the group information and the pair-operation executor.
//
// The table holds the real functions; a test replaces an entry to script the answers and
// record the order of the operations, and tko_reset() puts the real ones back.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "cmd/duoctl.h"
#include "lib/query.h"
#include "lib/usermsg.h"
#include "pairop/pairop.h"

struct tko_calls {
    int (*volreq)(const char *prog, evt_cmdrec *r);
    int (*curchk)(const char *prog, evt_cmdrec *r, int mode);
    int (*grpinfo)(const char *group, grp_info *info);
    int (*exec)(const char *cmdname, pairop_rec *op);
};
extern tko_calls tko;
void tko_reset();
