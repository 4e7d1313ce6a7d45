// The handlers of the manager side that a running mgrsim puts into the server's table in
// place of the adapter to the older stand-in handlers; `mgrsim --handlers` shows each as
// "real".
//
// To serve a local message type by a handler of the manager side, add one line below, under
// its type:
//     MGRSIM_REAL(L_WTEVT, mon_wtevtf)
// The handler is a cm_handler (uint8_t *(uint8_t *msg, int32_t value), mgr/lcmsrv.h) at
// global scope; the line declares it, so no include is needed. It is registered after the
// configuration was read and the monitor started, before the first request is served.
#include <cstdint>

#include "lib/wire/lcm.h"
#include "standin/mgrsim/mgrsim.h"

namespace {
struct real_row {
    int type;
    cm_handler fn;
};
real_row rows[CM_NTYPES];
int nrows = 0;
} // namespace

mgrsim_real_reg::mgrsim_real_reg(int type, cm_handler fn)
{
    if (nrows < CM_NTYPES) rows[nrows++] = real_row{type, fn};
}

void mgrsim_real_entries()
{
    for (int i = 0; i < nrows; ++i) cm_entf(rows[i].type, rows[i].fn);
}

// 5 L_CMD

// 7 L_RDCFG

// 9 L_RDEVT

// 10 L_DEBUG

// 11 L_WTEVT

// 12 L_WTSYN

// 13

// 14
