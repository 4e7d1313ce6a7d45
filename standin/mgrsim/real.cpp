// The handlers of the manager side that a running mgrsim puts into the server's table;
// `mgrsim --handlers` shows each as "real".
//
// To serve a local message type by a handler of the manager side, add one line below, under
// its type:
//     MGRSIM_REAL(L_WTEVT, ymon_l_wtevt)
// The handler is a cm_handler (uint8_t *(uint8_t *msg, int32_t value), mgr/server/lcmsrv.h) at
// global scope; the line declares it, so no include is needed. It is registered after the
// configuration was read and the monitor started, before the first request is served.
//
// A part of the manager side that registers its handlers itself, local and remote (an
// int(void) entry function that returns 0 or -1), takes one line instead:
//     MGRSIM_REAL_ENTRY(ymon_qry_entry)
// It runs after the remote endpoint was created, whose creation empties the remote table.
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
int (*entries[8])();
int nentries = 0;
} // namespace

mgrsim_real_reg::mgrsim_real_reg(int type, cm_handler fn)
{
    if (nrows < int(sizeof rows / sizeof rows[0])) rows[nrows++] = real_row{type, fn};
}

mgrsim_real_entry_reg::mgrsim_real_entry_reg(int (*fn)())
{
    if (nentries < 8) entries[nentries++] = fn;
}

int mgrsim_real_entries()
{
    for (int i = 0; i < nrows; ++i) cm_entf(rows[i].type, rows[i].fn);
    int rc = 0;
    for (int i = 0; i < nentries; ++i)
        if (entries[i]() != 0) rc = -1;
    return rc;
}

// 1 L_QRY1, 2 L_QRY1P (and R_QRY1 between managers)
MGRSIM_REAL_ENTRY(ymon_qry_entry)

// 5 L_CMD
MGRSIM_REAL(L_CMD, mgrsim_lcmdf)

// 6 R_CMD: to the paired manager, which runs its own L_CMD on the arrays both reach
MGRSIM_REAL(R_CMD, cm_rcmdf)

// 7 L_RDCFG
MGRSIM_REAL(L_RDCFG, mgrsim_rdcfgf)

// 8 R_RDCFG: to the paired manager, which runs its own L_RDCFG
MGRSIM_REAL(R_RDCFG, cm_rrdcfgf)

// 9 L_RDEVT: the monitor's queries and its events, found by polling through the command
// devices
MGRSIM_REAL(L_RDEVT, ymon_l_rdevt)

// 10 L_DEBUG
MGRSIM_REAL(L_DEBUG, cmc_debugsrv)

// 11 L_WTEVT: the checks and waits on the own volumes, and through the paired manager
// (R_WTEVT, registered on the remote endpoint) on the paired site's
MGRSIM_REAL(L_WTEVT, ymon_l_wtevt)

// 12 L_WTSYN
MGRSIM_REAL(L_WTSYN, ymon_l_wtsyn)

// 13

// 14
