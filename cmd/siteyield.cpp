// siteyield: rebuilds the pairing of a remote-copy group (group 1, in PAIR) and the JV group
// cascaded from it (group 2). Both groups are checked, then the asynchronous leg is moved in
// up to seven steps through the pair-operation executor: splits, a re-creation of the JV
// pair without copying, resyncs and a wait for PAIR. Sequence A runs when group 1's local
// volumes are P-VOLs, sequence B when they are S-VOLs. A failing step ends the run with its
// code; the steps already done stay done.
#include <cstdio>
#include <cstring>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "cmd/duoevt.h"
#include "cmd/takeover.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/usermsg.h"

namespace {


struct yield : umsg_voice {
    const char *prog;
    const evt_cmdrec *g1;
    const evt_cmdrec *g2;
    evt_cmdrec chk;
    pairop_rec op[2]; // op[1] names the cascaded group of the cascaded types
    const char *vt1;  // volume texts of the messages
    const char *vt2;
    int j = 1; // mirror index
    uint8_t sfence = 0, space = 0, sctgid = 0;
    uint8_t jidp = 0, jids = 0;

    int mu() const { return (g1->copymode & 1) ? j : 64 + j; }

    // The check record aimed at one group's volumes.
    void aim(const evt_cmdrec *g, bool remote, int32_t mun)
    {
        evt_reqname(chk.group, sizeof chk.group, g->group);
        evt_reqname(chk.pairvol, sizeof chk.pairvol, g->pairvol);
        chk.tkind = g->tkind;
        if (remote)
            chk.flags |= EVT_F_RMTCHK;
        else
            chk.flags &= ~EVT_F_RMTCHK;
        chk.mun = mun;
    }
    // An asynchronous PAIR answer of the wanted attribute.
    bool async_pair(int rc, int attr) const
    {
        return rc == attr && fence_async(chk.fence) &&
            psm_within(static_cast<uint32_t>(chk.status), PSM_PAIR);
    }
    void keep_pside()
    {
        sfence = chk.fence;
        space = chk.pace;
        sctgid = chk.ctgid;
        jidp = chk.jid;
    }

    // Runs one operation on a group (op[0] takes its names).
    int exec(const evt_cmdrec *g, int32_t type, int32_t muno)
    {
        evt_reqname(op[0].group, sizeof op[0].group, g->group);
        evt_reqname(op[0].volume, sizeof op[0].volume, g->tkind == EVT_TK_GROUP ? "" : g->pairvol);
        op[0].type = type;
        op[0].muno = muno;
        return tko.exec(prog, op);
    }

    uint8_t pjnl() const { return (g1->flags & EVT_F_PJID) ? g1->pjid : jidp; }
    uint8_t sjnl() const { return (g1->flags & EVT_F_SJID) ? g1->sjid : jids; }

    // The fields of the JV pair's re-creation, taken from the asynchronous P-VOL side.
    void recreation()
    {
        pairop_rec &o = op[0];
        o.flags |= PO_FENCECHG | PO_CTGID | PO_JP | PO_JS;
        o.fence = fence_level(sfence);
        if (fence_jv(sfence))
            o.flags |= PO_SYNCCTG;
        else
            o.flags &= ~PO_SYNCCTG;
        o.pace = space;
        o.reqarg1 = 1;
        o.ctgid = sctgid;
        o.pjnlid = pjnl();
        o.sjnlid = sjnl();
    }

    int wait_pair(bool svolside);
    int run();
    int seq_a();
    int seq_b();
};

// The wait for PAIR on group 1's local volumes, once both groups are paired again.
int yield::wait_pair(bool svolside)
{
    aim(g1, false, -1);
    chk.command = EVT_DUOEXPECT;
    const int row = pairstat_byname(pairstat_tbl, "pair");
    if (row >= 0) chk.wstatus |= pairstat_tbl[row].mask;
    chk.flags |= EVT_F_STATUS | EVT_F_LOCAL;
    if (svolside) chk.flags |= EVT_F_SVOLSIDE;
    chk.timeout = (g1->flags & EVT_F_TIMEOUT) ? g1->timeout : 720000;
    const int32_t tmo = chk.timeout;
    const int rc = tko.volreq(prog, &chk);
    if (rc != 0)
        err(svolside ? "%s : 'duoexpect -g %s %s -ss pair -l -t %d' returned [%d].\n"
                     : "%s : 'duoexpect -g %s %s -s pair -l -t %d' returned [%d].\n",
            prog, g1->group, vt1, tmo, rc);
    return rc;
}

int yield::seq_a()
{
    // Group 2's JV leg, remote S-VOL and local P-VOL, both in asynchronous PAIR.
    for (;;) {
        aim(g2, true, mu());
        const int rc = tko.volreq(prog, &chk);
        if (async_pair(rc, VATTR_SVOL)) {
            jids = chk.jid;
            aim(g2, false, -1);
            const int rc2 = tko.volreq(prog, &chk);
            if (async_pair(rc2, VATTR_PVOL)) {
                keep_pside();
                j = j == 1 ? 2 : 1;
                break;
            }
            err("%s : 'duoprobe -g %s %s -c -F%s %d' returned [%d].\n", prog, g2->group, vt2, "QARN", j, rc2);
            return rc2 < 0 ? rc2 : EX_VOLCRE;
        }
        if (j == 1 && (rc == VATTR_SMPL || rc == VATTR_SVOL)) {
            j = 2;
            continue;
        }
        if (rc < 0) {
            err("%s : 'duoprobe -g %s %s -F%s %d' returned [%d].\n", prog, g2->group, vt2, "QARN", j, rc);
            return rc;
        }
        err("%s : '%s %s' must be specified JV volume and PVOL_PAIR state.\n", prog, g2->group, vt2);
        return EX_VOLCRE;
    }

    // The cascaded delete, from the S-VOL side where the P-VOL side refuses it.
    out("%s : 'duobreak -g %s %s -S -F%s %d' is in progress.\n", prog, g1->group, vt1, "QARN", j);
    int rc = exec(g1, PT_CAS_DELETE_P, mu());
    if (rc == EX_INVVOL || rc == EX_INVSTP) {
        rc = exec(g1, PT_CAS_DELETE_S, mu());
        if (rc != 0) {
            qarndg_logf("STEP2 : 'duobreak -g %s %s -R -F%s %d' was failed.\n", g1->group, vt1, "QARN", j);
            return rc;
        }
    } else if (rc != 0) {
        qarndg_logf("STEP2 : 'duobreak -g %s %s -S -F%s %d' was failed.\n", g1->group, vt1, "QARN", j);
        return rc;
    }

    // Split group 1, delete group 2.
    out("%s : 'duobreak -g %s %s' is in progress.\n", prog, g1->group, vt1);
    if ((rc = exec(g1, PT_SPLIT, -1)) != 0) {
        qarndg_logf("STEP3 : 'duobreak -g %s %s' was failed.\n", g1->group, vt1);
        return rc;
    }
    out("%s : 'duobreak -g %s %s -S' is in progress.\n", prog, g2->group, vt2);
    if ((rc = exec(g2, PT_DELETE_P, -1)) != 0) {
        qarndg_logf("STEP3 : 'duobreak -g %s %s -S' was failed.\n", g2->group, vt2);
        return rc;
    }

    // The JV pair again from group 1, without copying, then split.
    out("%s : 'duoform -g %s %s -gs %s %s -F%s %d -nocopy -f async -jp %d -js %d' is in "
        "progress.\n",
        prog, g1->group, vt1, g2->group, vt2, "QARN", j, pjnl(), sjnl());
    recreation();
    if ((rc = exec(g1, PT_CAS_CREATE, mu())) != 0) {
        qarndg_logf("STEP4 : 'duoform -g %s %s -gs %s %s -F%s %d -nocopy -f async -jp %d -js "
                    "%d' was failed.\n",
                    g1->group, vt1, g2->group, vt2, "QARN", j, pjnl(), sjnl());
        return rc;
    }
    out("%s : 'duobreak -g %s %s -F%s %d' is in progress.\n", prog, g1->group, vt1, "QARN", j);
    if ((rc = exec(g1, PT_CAS_SPLIT, mu())) != 0) {
        qarndg_logf("STEP4 : 'duobreak -g %s %s -F%s %d' was failed.\n", g1->group, vt1, "QARN", j);
        return rc;
    }

    // Group 1 resynchronised with its own fence.
    op[0].flags &= ~PO_FENCECHG;
    out("%s : 'duomend -g %s %s' is in progress.\n", prog, g1->group, vt1);
    if ((rc = exec(g1, PT_RESYNC, -1)) != 0) {
        qarndg_logf("STEP5 : 'duomend -g %s %s' was failed.\n", g1->group, vt1);
        return rc;
    }

    if ((rc = wait_pair(false)) != 0) return rc;

    // The JV leg resynchronised.
    out("%s : 'duomend -g %s %s -F%s %d' is in progress.\n", prog, g1->group, vt1, "QARN", j);
    if ((rc = exec(g1, PT_CAS_RESYNC, mu())) != 0)
        qarndg_logf("STEP7 : 'duomend -g %s %s -F%s %d' was failed.\n", g1->group, vt1, "QARN", j);
    return rc;
}

int yield::seq_b()
{
    // Group 1 remote P-VOL and group 2 remote S-VOL, both in asynchronous PAIR.
    for (;;) {
        aim(g1, true, mu());
        const int rc = tko.volreq(prog, &chk);
        if (async_pair(rc, VATTR_PVOL)) {
            keep_pside();
            aim(g2, true, mu());
            const int rc2 = tko.volreq(prog, &chk);
            if (async_pair(rc2, VATTR_SVOL)) {
                jids = chk.jid;
                break;
            }
            err("%s : 'duoprobe -g %s %s -c -F%s %d' returned [%d].\n", prog, g2->group, vt2, "QARN", j, rc2);
            return rc2 < 0 ? rc2 : EX_VOLCRE;
        }
        if (j == 1 && rc == VATTR_SMPL) {
            j = 2;
            continue;
        }
        if (rc < 0) {
            err("%s : 'duoprobe -g %s %s -c -F%s %d' returned [%d].\n", prog, g1->group, vt1, "QARN", j, rc);
            return rc;
        }
        err("%s : '%s %s' cascading must be specified JV volume and PVOL_PAIR state.\n", prog, g1->group,
            vt1);
        return EX_VOLCRE;
    }

    // Delete group 2, from the S-VOL side where the P-VOL side refuses it.
    out("%s : 'duobreak -g %s %s -S' is in progress.\n", prog, g2->group, vt2);
    int rc = exec(g2, PT_DELETE_P, -1);
    if (rc == EX_INVVOL || rc == EX_INVSTP) {
        rc = exec(g2, PT_DELETE_S, -1);
        if (rc != 0) {
            qarndg_logf("STEP2 : 'duobreak -g %s %s -R' was failed.\n", g2->group, vt2);
            return rc;
        }
        op[0].flags &= ~PO_LOCAL; // the S-VOL-side delete left it set
    } else if (rc != 0) {
        qarndg_logf("STEP2 : 'duobreak -g %s %s -S' was failed.\n", g2->group, vt2);
        return rc;
    }

    // Split group 1, then the cascaded delete of its JV mirror.
    out("%s : 'duobreak -g %s %s' is in progress.\n", prog, g1->group, vt1);
    if ((rc = exec(g1, PT_SPLIT, -1)) != 0) {
        qarndg_logf("STEP3 : 'duobreak -g %s %s' was failed.\n", g1->group, vt1);
        return rc;
    }
    out("%s : 'duobreak -g %s %s -F%s %d -S' is in progress.\n", prog, g1->group, vt1, "QARN", j);
    if ((rc = exec(g1, PT_CAS_DELETE_P, mu())) != 0) {
        qarndg_logf("STEP3 : 'duobreak -g %s %s -F%s %d -S' was failed.\n", g1->group, vt1, "QARN", j);
        return rc;
    }

    // Group 2's JV pair again with the local side as P-VOL, without copying; split.
    out("%s : 'duoform -g %s %s -vl -nocopy -f async -jp %d -js %d' is in progress.\n", prog, g2->group, vt2,
        pjnl(), sjnl());
    recreation();
    op[0].flags |= PO_CREATE;
    op[0].pside = 1;
    if ((rc = exec(g2, PT_CREATE, -1)) != 0) {
        qarndg_logf("STEP4 : 'duoform -g %s %s -vl -nocopy -f async -jp %d -js %d' was "
                    "failed.\n",
                    g2->group, vt2, pjnl(), sjnl());
        return rc;
    }
    out("%s : 'duobreak -g %s %s' is in progress.\n", prog, g2->group, vt2);
    if ((rc = exec(g2, PT_SPLIT, -1)) != 0) {
        qarndg_logf("STEP4 : 'duobreak -g %s %s' was failed.\n", g2->group, vt2);
        return rc;
    }

    // Group 1 resynchronised with its own fence.
    op[0].flags &= ~PO_FENCECHG;
    out("%s : 'duomend -g %s %s' is in progress.\n", prog, g1->group, vt1);
    if ((rc = exec(g1, PT_RESYNC, -1)) != 0) {
        qarndg_logf("STEP5 : 'duomend -g %s %s' was failed.\n", g1->group, vt1);
        return rc;
    }

    if ((rc = wait_pair(true)) != 0) return rc;

    // Group 2 resynchronised.
    out("%s : 'duomend -g %s %s' is in progress.\n", prog, g2->group, vt2);
    if ((rc = exec(g2, PT_RESYNC, -1)) != 0)
        qarndg_logf("STEP7 : 'duomend -g %s %s' was failed.\n", g2->group, vt2);
    return rc;
}

int yield::run()
{
    std::memset(&chk, 0, sizeof chk);
    chk.copymode = g1->copymode;
    chk.command = EVT_DUOPROBE;
    chk.timeout = -1;
    chk.interval = -1; // the manager's default interval for the wait for PAIR
    chk.unitid = -1;
    chk.authid = g1->authid;
    aim(g1, false, -1);

    std::memset(op, 0, sizeof op);
    op[0].target = g1->tkind;
    op[0].mode = g1->copymode & 1;
    op[0].auth = evt_auth(g1);
    op[0].muno = -1;
    op[0].timeout = 720000;
    evt_reqname(op[1].group, sizeof op[1].group, g2->group);
    evt_reqname(op[1].volume, sizeof op[1].volume, g2->tkind == EVT_TK_GROUP ? "" : g2->pairvol);

    const int rc = tko.volreq(prog, &chk);
    if (rc < 0) {
        err("%s : 'duoprobe -g %s %s' returned [%d].\n", prog, g1->group, vt1, rc);
        return rc;
    }
    if (chk.attr == VATTR_SMPL || !psm_within(static_cast<uint32_t>(chk.status), PSM_PAIR)) {
        err("%s : '%s %s' must be specified on PAIR state.\n", prog, g1->group, vt1);
        return EX_VOLCRE;
    }
    if (chk.attr == VATTR_PVOL) return seq_a();
    if (chk.attr == VATTR_SVOL) return seq_b();
    return EX_INVRCD; // the check reports only the three attributes it knows
}

const char *voltext(const evt_cmdrec *g) { return g->tkind == EVT_TK_GROUP ? " " : g->pairvol; }

} // namespace

int siteyield_run(const char *prog, evt_cmdrec *r)
{
    yield y{{ctl_msgon}, prog, r, r + 1, {}, {}, voltext(r), voltext(r + 1)};
    ctl_msgon = 0;
    const int result = y.run();
    if (result == 0) y.out("%s : siteyield done.\n", prog);
    ctl_msgon = y.msgon;
    return result;
}
