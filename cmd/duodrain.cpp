// duodrain: one Q-Marker wait (L_WTSYN) to the manager, which answers when the asynchronous
// data of the group's consistency group has reached the secondary side up to the Q-Marker,
// when the wait times out or breaks, or at once with -nowait; the outcome is one table row.
#include <cstring>

#include "cmd/duoctl.h"
#include "cmd/duoevt.h"
#include "lib/exitcode.h"
#include "lib/qarnmdc.h"
#include "lib/usermsg.h"

namespace {

const char *status_word(const evt_cmdrec *r, uint8_t outcome, int *result)
{
    *result = 0;
    if (r->timeout == -1) return "NOWAIT";
    switch (outcome) {
    case WTSYN_TIMEOUT: *result = 1; return "TIMEOUT";
    case WTSYN_BROKEN: *result = 2; return "BROKEN";
    case WTSYN_CHANGED: *result = 3; return "CHANGED";
    default: return "DONE";
    }
}

// Q-Markers still to settle: the 32-bit distance from the reference to the Q-Marker, taken
// across the wrap of the sequence; a reference at or past the Q-Marker leaves none.
int32_t qm_count(uint32_t seq, uint32_t ref)
{
    const int32_t d = static_cast<int32_t>(seq - ref);
    return d > 0 ? d : 0;
}

} // namespace

int evt_syncwait(const char *prog, evt_cmdrec *r)
{
    wtsyn_msg m;
    std::memset(&m, 0, sizeof m);
    m.given = (r->flags & EVT_F_QMARKER) ? 1 : 0;
    m.copymode = r->copymode;
    evt_reqname(m.group, sizeof m.group, r->group);
    evt_reqname(m.pvol, sizeof m.pvol, r->tkind == EVT_TK_GROUP ? "" : r->pairvol);
    m.qm_inc = static_cast<uint8_t>(r->qm_inc);
    m.qm_seq = r->qm_seq;
    m.timeout = r->timeout;

    const int rc = cm_sndrcv(&m, 0, L_WTSYN, L_WTSYN_SZ, &m);
    if (rc != 0) return evt_failed(prog, rc);
    int result = 0;
    const char *word = status_word(r, m.outcome, &result);
    if (!(r->flags & EVT_F_FQ)) {
        umsg_out("UnitID  CTGID    Q-Marker  Status    Q-Num\n");
        umsg_out("   %3d    %3d  %02x%08x  %-8s  %5d\n", m.unitid, m.ctgid, m.inc, m.seq, word, m.qnum);
    } else {
        umsg_out("UnitID  CTGID    Q-Marker  Status    Q-Num   QM-Cnt\n");
        if (m.outcome == WTSYN_DONE || m.outcome == WTSYN_TIMEOUT)
            umsg_out("   %3d    %3d  %02x%08x  %-8s  %5d %8d\n", m.unitid, m.ctgid, m.inc, m.seq, word,
                     m.qnum, qm_count(m.seq, m.refseq));
        else
            umsg_out("   %3d    %3d  %02x%08x  %-8s  %5d %8s\n", m.unitid, m.ctgid, m.inc, m.seq, word,
                     m.qnum, "-");
    }
    return result;
}
