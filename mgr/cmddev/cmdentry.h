// The entries of the command exchange: the unit checks of a request and the choice of the
// physical unit that takes it (a virtual storage machine lives inside a physical array).
// Results as those of the exchange (mgr/cmddev/exchange.h). Main thread only.
#pragma once
#include "lib/wire/cmdblk.h"

// rq.unit is a user unit id. On return rq.unit holds the internal index of the unit that
// answered and rq.serial its serial.
int qarnwrrd_chk(cmd_req &rq, int len);
int qarnwrt_chk(cmd_req &rq, int len);
// The unit choice of the entries, for callers that hold an internal unit index already
// (rq.unit) and skip the unit checks.
int qarnwrrd_sel(cmd_req &rq, int len);
int qarnwrt_sel(cmd_req &rq, int len);
