// Status wait: after a split or delete has sent its requests, poll the side that received
// them until every entry shows a target status, one falls into a state it will not leave by
// itself, or the operation's time-out passes. Polls go entry by entry in table order and
// each pass stops at the first entry that is still changing.
#include <memory>
#include <new>

#include "lib/qarndg.h"
#include "lib/exitcode.h"
#include "osd/sqarnmp.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairexec.h"
#include "pairop/pairstat.h"

namespace {


bool svol_side_type(int type)
{
    return type == PT_DELETE_S || type == PT_SPLIT_SSWS || type == PT_SWAPSUSP || type == PT_CAS_DELETE_S ||
        type == PT_CAS_SWAPSUSP;
}

} // namespace

int pairop_waitstat(grpctx *g, int st1, int st2)
{
    const pairop_rec *op = g->op;
    osd_tstamp start;
    osd_gettime(&start);
    int32_t elapsed = osd_elapsed(&start);

    if (op->flags & PO_BUILDONLY) return 0;
    if ((op->flags & PO_MSCAS) && op->mscas == 2) return 0;

    const bool local = g->last_side == 1;
    const bool svside = svol_side_type(op->type);
    const int32_t timeout = op->timeout;
    auto watched = [&](const pairvol &e) { return local ? e.l.stat : e.r.stat; };
    auto is_target = [&](int st) { return st == st1 || st == st2; };

    // An entry counts once: a type-13 volume accepted in PSUE keeps a status that is no
    // target, so its stored status alone would have it polled and counted again.
    std::unique_ptr<char[]> done(new (std::nothrow) char[size_t(g->count > 0 ? g->count : 1)]());
    if (!done) return EX_ENOMEM;
    int ndone = 0;
    for (int i = 0; i < g->count; ++i)
        if (is_target(watched(g->pv[i]))) {
            done[i] = 1;
            ++ndone;
        }

    int rc = 0;
    while (ndone < g->count && rc == 0 && (elapsed < timeout || timeout == -1)) {
        for (int i = 0; i < g->count; ++i) {
            if (done[i]) continue;
            pairvol &e = g->pv[i];
            if (!svside && (e.xalf & 1)) {
                int32_t cfg = local ? e.l.muno_cfg : e.r.muno_cfg;
                if (cfg != -1) (local ? e.l.muno : e.r.muno) = cfg;
            }
            rc = local ? lcmd_showpairp(g, i) : rcmd_showpairp(g, i);
            if (rc != 0) break;
            int st = watched(e);
            if (is_target(st)) {
                done[i] = 1;
                ++ndone;
                continue;
            }
            if ((st == FAM_PSUE || st == FAM_PDUB) && st1 != FAM_SMPL) {
                if (!svside && op->type == PT_SPLIT_PSUE) {
                    done[i] = 1;
                    ++ndone;
                    continue;
                }
                qarndg_logf("[%s] devname(%s) has a status(%s) which cannot change into %s naturally.\n",
                            g->cmdname, e.devname, px_statname(g, i, local ? SIDE_LOCAL : SIDE_REMOTE),
                            svside ? "SSWS" : "PSUS");
                rc = EX_EWSUSE;
            }
            break; // still changing, or failed: this pass ends here
        }
        if (ndone < g->count) {
            osd_sleep(timeout >= 300 ? 300 : 100);
            elapsed = osd_elapsed(&start);
        }
    }
    if (timeout > 0 && elapsed >= timeout && ndone < g->count) return EX_EWSTOT;
    return rc;
}

int pairop_waitstat5(grpctx *g, int st) { return pairop_waitstat(g, st, 5); }
