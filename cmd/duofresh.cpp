// duofresh: the currency check after a failure at the primary site. Walks the volumes of the
// group (or one pair volume) with status queries and lists every volume whose data cannot be
// confirmed as current; sitegrab runs the same walk in takeover mode, which accepts
// asynchronous S-VOLs.
#include <cstdio>
#include <cstring>

#include "cmd/duoctl.h"
#include "cmd/duoevt.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "lib/query.h"
#include "lib/usermsg.h"

namespace {

// Codes of the pair-status rows.
constexpr int ROW_COPY = 2, ROW_PAIR = 3, ROW_PSUE = 5, ROW_PDUB = 6;

// The "To be" word of a volume, or null when the volume counts as current.
const char *judge(int attr, int status, int fence, int takeover)
{
    if (attr == VATTR_SMPL || attr == VATTR_PVOL) return "confirmed";
    const int row = pairstat_bybit(pairstat_tbl, status);
    const int code = row < 0 ? 0 : pairstat_tbl[row].code;
    switch (code) {
    case ROW_COPY: return "Inconsistent";
    case ROW_PAIR:
        if (fence_never(fence) || (fence_async(fence) && !takeover)) return "Analyzed";
        return nullptr;
    case ROW_PSUE:
    case ROW_PDUB:
        if (fence_async(fence)) return takeover ? nullptr : "Suspected";
        return fence_data(fence) ? nullptr : "Suspected";
    default: return "Suspected";
    }
}

void list_volume(const char *prog, const rdevt_msg &m, const char *tobe, int listed)
{
    if (listed == 0) {
        umsg_err("%s : Volume currency error.\n", prog);
        qarndg_logf("%s : Volume currency error.\n", prog);
    }
    if (listed % 20 == 0) {
        static const char head[] =
            "Group    Pair vol       Port  targ# lun# LDEV#...P/S   Status Fence  To be...\n";
        umsg_out("%s", head);
        qarndg_lognf("%s", head);
    }
    char group[sizeof m.group + 1], pvol[sizeof m.pvol + 1];
    evt_replyname(group, m.group, sizeof m.group);
    evt_replyname(pvol, m.pvol, sizeof m.pvol);
    const char *port = port_name(m.port, m.unitid);
    if (!port) port = "-";
    const char *ps = m.attr == VATTR_SMPL ? "SMPL" : m.attr == VATTR_PVOL ? "P-VOL" : "S-VOL";
    const char *stat = m.attr == VATTR_SMPL ? "..." : pairstat_dispname(m.status);
    const char *fence = m.attr == VATTR_SMPL ? "..." : evt_fencename(m.fence);
    char line[QDG_LINESZ];
    std::snprintf(line, sizeof line, "%-8s %-14s %-8s %2d  %3d %5d...%-5s %-6s %-6s %-10s\n", group, pvol,
                  port, m.tid, m.lun, m.ldev, ps, stat, fence, tobe);
    umsg_out("%s", line);
    qarndg_lognf("%s", line);
}

} // namespace

int evt_curchk(const char *prog, evt_cmdrec *r, int mode)
{
    rdevt_msg m;
    std::memset(&m, 0, sizeof m);
    int32_t cursor = 0;
    int listed = 0;
    for (;;) {
        evt_reqname(m.group, sizeof m.group, r->group);
        evt_reqname(m.pvol, sizeof m.pvol, r->tkind == EVT_TK_GROUP ? "" : r->pairvol);
        m.opcode = EVT_STATUS;
        m.copykind = r->copymode;
        m.devcur = cursor;
        const int rc = cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SZ, &m);
        if (rc != 0) return evt_failed(prog, rc);
        if (m.devcur != 0 && m.devcur == cursor) {
            // The reply describes the volume of the cursor sent: the walk would never end.
            qarndg_logf("%s : The volume walk does not advance(cursor = %d).\n", prog, cursor);
            umsg_err("%s : execution error.\n", prog);
            return EX_INVRCD;
        }
        cursor = m.devcur;
        if (cursor == 0) break;
        if (const char *tobe = judge(m.attr, m.status, m.fence, mode)) list_volume(prog, m, tobe, listed++);
    }
    if (listed) return EX_VOLCUR;
    umsg_out("%s : Currency check done.\n", prog);
    return 0;
}
