// duowatch: registers with the manager's monitor for pair status-change events (one L_RDEVT
// request), reads the stream of event replies that follows, and prints one line per event
// that passes the status and resource-group filters. The result is the count printed.
#include <cstdio>
#include <cstring>

#include "cmd/duoctl.h"
#include "cmd/duoevt.h"
#include "lib/auth.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "lib/query.h"
#include "lib/usermsg.h"

namespace {

constexpr int32_t MODE_ALLSND = 1, MODE_RESEVT = 2, MODE_NOWAIT = 4;
constexpr int32_t EV_NONE = 0, EV_STATUS = 1, EV_IOERR = 2;
constexpr uint32_t MGRINFO_RSGCHK = 0x80000000u;

int32_t event_of(const rdevt_msg &m)
{
    int32_t ev;
    std::memcpy(&ev, reinterpret_cast<const uint8_t *>(&m) + 168, sizeof ev);
    return ev;
}

// The resource-group filter: the logins of the command decide which units' events it sees.
bool rsg_pass(const char *prog, const evt_cmdrec *r, const rdevt_msg &m, int n)
{
    const auth_unit *tbl = evt_auth(r);
    if (!(static_cast<uint32_t>(dbg_mgrinfo) & MGRINFO_RSGCHK) || !tbl) return true;
    const int unit = m.unitid;
    if (unit < 0 || unit >= auth_count()) {
        qarndg_logf("%s[%02d] : The unit of the event is not known(unit = %d).\n", prog, n, unit);
        return false;
    }
    const auth_unit &u = tbl[unit];
    const int c = m.rsgid;
    if (u.serial == 0) return c == 0 || c >= AUTH_RSGBITS; // a unit without a login sees only group 0
    // A group beyond the map has no bit that a login could hold.
    return c < AUTH_RSGBITS && auth_bit(u.rsgmap, c);
}

bool status_pass(const evt_cmdrec *r, int newstat)
{
    if (!(r->flags & EVT_F_STATUS)) return true;
    const uint32_t bit = newstat > 14 ? 0x80000000u : (1u << newstat);
    return (r->wstatus & bit) != 0;
}

void print_event(const evt_cmdrec *r, const rdevt_msg &m, int32_t ev, int printed)
{
    if (printed % 20 == 0)
        umsg_out("Group    Pair vol       Port  targ# lun#   LDEV#...Oldstat code -> Newstat code\n");
    char group[sizeof m.group + 1], pvol[sizeof m.pvol + 1];
    evt_replyname(group, m.group, sizeof m.group);
    evt_replyname(pvol, m.pvol, sizeof m.pvol);
    const char *port = port_name(m.port, m.unitid);
    if (!port) port = "-";
    const bool insys = (r->copymode & 1) != 0;
    const char *olds = pairstat_dispname(m.fence);
    if (ev == EV_STATUS) {
        const char *news = pairstat_dispname(m.status);
        if (insys)
            umsg_out("%-8s %-14s %-8s %2d  %3d-%1d %5d...%-7s 0x%02x -> %-7s 0x%02x\n", group, pvol, port,
                     m.tid, m.lun, m.mu, m.ldev, olds, m.fence, news, m.status);
        else
            umsg_out("%-8s %-14s %-8s %2d  %3d   %5d...%-7s 0x%02x -> %-7s 0x%02x\n", group, pvol, port,
                     m.tid, m.lun, m.ldev, olds, m.fence, news, m.status);
    } else if (insys) {
        umsg_out("%-8s %-14s %-8s %2d  %3d-%1d %5d...%-7s 0x%02x -> %-7s\n", group, pvol, port, m.tid, m.lun,
                 m.mu, m.ldev, olds, m.fence, "I/O error");
    } else {
        umsg_out("%-8s %-14s %-8s %2d  %3d   %5d...%-7s 0x%02x -> %-7s\n", group, pvol, port, m.tid, m.lun,
                 m.ldev, olds, m.fence, "I/O error");
    }
}

} // namespace

int evt_monitor(const char *prog, evt_cmdrec *r)
{
    rdevt_msg m;
    std::memset(&m, 0, sizeof m);
    int32_t mode = 0;
    if (r->flags & EVT_F_ALLSND) mode |= MODE_ALLSND;
    if (r->flags & EVT_F_RESEVT) mode |= MODE_RESEVT;
    if (r->flags & EVT_F_NOWAIT) mode |= MODE_NOWAIT;
    m.opcode = mode;
    m.copykind = r->copymode;

    int printed = 0;
    int32_t last = EV_NONE;
    // The next event may be long in coming: the wait for it has no limit while the manager
    // lives. The replies that follow come at once, within the link's limit.
    const int32_t limit = cm_getsilence();
    for (int n = 1;; n++) {
        if (n == 1 && !(mode & MODE_NOWAIT)) cm_setsilence(0);
        const int rc = n == 1 ? cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SZ, &m) : cm_rcv(L_RDEVT, &m);
        if (n == 1) cm_setsilence(limit);
        if (rc != 0) {
            char who[128];
            std::snprintf(who, sizeof who, "%s[%02d]", prog, n);
            return evt_failed(who, rc);
        }
        last = event_of(m);
        switch (last) {
        case EV_NONE: umsg_out("No event. \n"); break;
        case EV_STATUS:
            if (status_pass(r, m.status) && rsg_pass(prog, r, m, n)) print_event(r, m, last, printed++);
            break;
        case EV_IOERR:
            if (rsg_pass(prog, r, m, n)) print_event(r, m, last, printed++);
            break;
        default: umsg_err("%s[%02d] : Return event error(event = %d).\n", prog, n, last); return EX_INVRCD;
        }
        if (m.opcode == EVT_LAST) break;
    }
    if (last == EV_NONE) return 0;
    if (printed == 0) umsg_err("No such specified status. \n");
    return printed;
}
