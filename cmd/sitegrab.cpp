// sitegrab: the local site takes a group or pair volume over. The local volume (and, in the
// plain mode, its remote partner) is checked, one of five takeover kinds is chosen from the
// volume states, fence, array level and options, and carried out step by step through the
// pair-operation executor. The result is the kind done (1 to 5), 0 when nothing was to be
// done, or a negative exit code; a failed step never leaves a takeover kind as the result.
//
// Also the table of calls the takeover commands go through (cmd/takeover.h).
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

tko_calls tko = {evt_volreq, evt_curchk, cm_getgrpinfo, pairop_exec};

void tko_reset() { tko = {evt_volreq, evt_curchk, cm_getgrpinfo, pairop_exec}; }

namespace {

enum kind { K_NONE = 0, K_SWAP = 1, K_SVOL_SMPL = 2, K_PVOL_SMPL = 3, K_PVOL_PSUE = 4, K_SVOL_SSUS = 5 };

const char *const DONE_TEXT[] = {
    nullptr,
    "%s : Swap-Takeover done.\n",
    "%s : SVOL_SMPL-Takeover done.\n",
    "%s : PVOL_SMPL-Takeover done.\n",
    "%s : PVOL_PSUE-Takeover done.\n",
    "%s : SVOL_SSUS-Takeover done.\n",
};

bool unreachable(int rc) { return rc == EX_CMDIOE || rc == EX_ENORMT; }

// One run of the step machine; every message of the run obeys the setting at its entry.
struct grab : umsg_voice {
    const char *prog;
    evt_cmdrec *r;
    pairop_rec op;
    evt_cmdrec chk{};     // the re-read of the local volume after a lost answer; r stays as it is
    uint32_t lstatus = 0; // local check
    uint8_t lflags = 0;
    int lattr = 0;
    bool async = false;
    bool psue = false;
    int remote = 0; // remote check's result
    int hver = 0, mver = 0;
    int fallback = 0;
    int currency = 0;
    uint8_t pace = 131; // copy pace 3, plus 128

    int exec(int32_t type)
    {
        op.type = type;
        const int rc = tko.exec(prog, &op);
        return rc < 0 && done_after_all(type, rc) ? 0 : rc;
    }

    bool done_after_all(int32_t type, int rc);

    int run();
    int local_smpl();
    int local_pvol(int step);
    int local_svol(int step);
    int svol_takeover();
    int swap_resync();
    void timeout_advice();
};

// After a step's answer was lost, the local volume is read again: a step whose effect the
// arrays now hold is done, whatever its answer said, so that the report names what the
// arrays hold. Where the volume cannot be read, or shows the step not done, the failure
// stands. The executor reads back each pair request whose answer was lost and goes on with
// the group's other entries; this read covers the rest of a step (the status reads of its
// wait, the reads of an entry after its request) over the whole target. The check runs on a
// record of its own, a copy of the command record with the local check's settings: the reply
// fields of the command record, which the later steps read, stay.
bool grab::done_after_all(int32_t type, int rc)
{
    if (!pairop_answer_lost(rc)) return false;
    int want = 0;
    switch (type) {
    case PT_CREATE:
    case PT_SWAPRESYNC: want = VATTR_PVOL; break; // the local side is the P-VOL
    case PT_SWAPSUSP: want = VATTR_SVOL; break;   // the local S-VOL is SSWS
    case PT_DELETE_P:
    case PT_DELETE_S: want = VATTR_SMPL; break; // the local side is SMPL
    default: return false;
    }
    chk = *r;
    chk.command = EVT_DUOPROBE;
    chk.flags &= ~EVT_F_RMTCHK;
    chk.timeout = -1;
    const int attr = tko.volreq(prog, &chk);
    const uint32_t status = static_cast<uint32_t>(chk.status);
    if (attr != want || (type == PT_SWAPSUSP && !psm_within(status, PSM_SSWS))) {
        qarndg_logf("%s : The answer of the operation(type %d) was lost(rc = %d), and the volume "
                    "state(attr = %d) shows it not done.\n",
                    prog, type, rc, attr);
        return false;
    }
    qarndg_logf("%s : The answer of the operation(type %d) was lost(rc = %d), but the volume "
                "state shows it done.\n",
                prog, type, rc);
    return true;
}

// A local P-VOL: the remote S-VOL (or an unreachable remote side) lets the local side take
// the group over to PSUE, or, where that is refused or unsupported, to simplex.
int grab::local_pvol(int step)
{
    if (step == 1) {
        if (remote != VATTR_SVOL && remote >= 0) {
            err("%s : Volstat is PVOL<->SMPL ...To be confirmed.\n", prog);
            return EX_VOLCRE;
        }
        if (remote < 0 && !unreachable(remote)) {
            err("%s : Volstat(PVOL<->Remote) check error.\n", prog);
            return remote;
        }
    }
    if (!psue) return K_NONE;
    // Arrays of this level have no PSUE takeover.
    if (!(hver == 0 && mver >= 1 && mver <= 3)) {
        op.flags |= PO_LOCAL;
        const int rc = exec(PT_SPLIT_PSUE);
        if (rc == 0) return K_PVOL_PSUE;
        qarndg_logf("%s : %s(PVOL_PSUE) execution error(rc = %d).Go to PVOL-SMPL-takeover.\n", prog,
                    "duobreak", rc);
    }
    op.flags |= PO_LOCAL;
    const int rc = exec(PT_DELETE_P);
    if (rc == 0) return K_PVOL_SMPL;
    err("%s : %s(PVOL_SMPL) execution error(rc = %d).\n", prog, "duobreak", rc);
    qarndg_logf("%s : %s(PVOL_SMPL) execution error(rc = %d).\n", prog, "duobreak", rc);
    return rc;
}

// The time-out advice of a swap suspend that ran out of time.
void grab::timeout_advice()
{
    const int pc = pace - 128;
    err("%s : %s(SVOL_SSUS) has been failed at timeout,but SVOL has a Data Consistency.\n", prog, "duobreak");
    err("[Explanation of a timeout value]:\nThe SVOL-takeover operation is required to copy "
        "Non-transmitted PVOL data within a given timeout value.\n");
    err("Therefore this timeout value(%d sec.) should be a greater than (or equal) to the "
        "start-up timeout value for the HA Control Script.\n",
        op.timeout / 100);
    err("For continue,please take on the following procedures.\n\n");
    if (!(lflags & 1))
        err(" - Need to wait until SVOL state becomes 'SSWS' or 'PSUE'\n   using 'duoshow -g %s "
            "-l -fc' command,\n   and try to the start-up again for the HA Control Script.\n\n",
            r->group);
    err(" - Make an attempt at doing re-synchronize original PVOL based on SVOL\n   using '%s -g "
        "%s -swaps -c %d' for Fast Failback Performance.\n",
        "duomend", r->group, pc);
    err("   If this operation has been failed at [EX_CMDRJE] or [EX_CMDIOE]\n   then there are "
        "the cause of FC link down and/or site failure,\n   and after the recovery from "
        "failure,please try again this command.\n\n");
}

// The swap resync after a swap suspend: the old P-VOL becomes the S-VOL. Its failure leaves
// the S-VOL writable in SSWS, which is the SVOL_SSUS takeover.
int grab::swap_resync()
{
    op.pace = pace;
    op.reqarg1 = 1;
    const int rc = exec(PT_SWAPRESYNC);
    if (rc == 0) return K_SWAP;
    const int pc = pace - 128;
    qarndg_logf("%s : %s has been failed at error code(%d) on '-swaps' operation by reason of "
                "FC link down or etc.\n",
                prog, "duomend", rc);
    const char *after = "After the recovery from failure(e.g. FC link down),you have to "
                        "re-synchronize original PVOL based on SVOL using\n '%s -g %s -swaps -c "
                        "%d' while APP has be running on this HOST for Fast Failback "
                        "Performance.\n\n";
    char advice[512];
    std::snprintf(advice, sizeof advice, after, "duomend", r->group, pc);
    if (async)
        out("%s :\nNon-transmitted data which remains in P-VOL may not be transfered completely "
            "by reason of FC link down and/or site failure,but a Data Consistency of S-VOL is "
            "guaranteed.\n%s",
            prog, advice);
    else
        out("%s :\n%s", prog, advice);
    return K_SVOL_SSUS;
}

// The S-VOL is taken over alone, to simplex on old arrays, else by a swap suspend.
int grab::svol_takeover()
{
    if (hver < 3) {
        const int rc = exec(PT_DELETE_S);
        if (rc == 0 && currency == 0) return K_SVOL_SMPL;
        if (rc == 0) {
            err("%s : S-Vol was changed to SMPL(Currency error).\n", prog);
            qarndg_logf("%s : S-Vol was changed to SMPL(Currency error).\n", prog);
            return currency;
        }
        err("%s : %s(SVOL_SMPL) execution error.\n", prog, "duobreak");
        qarndg_logf("%s : %s(SVOL_SMPL) execution error.\n", prog, "duobreak");
        return rc;
    }
    for (;;) {
        const int rc = exec(PT_SWAPSUSP);
        if (rc == 0 && currency == 0) {
            if (r->flags & EVT_F_SVOLTKO2) return K_SVOL_SSUS;
            return swap_resync();
        }
        if (rc == 0) {
            err("%s : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL Currency "
                "by reference to the following log file.\n",
                prog);
            qarndg_logf("%s : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL "
                        "Currency.\n",
                        prog);
            return currency;
        }
        if (currency != 0) {
            err("%s : S-Vol has been no changed to 'SSUS' state due to inconsistent "
                "state(COPY state).\n",
                prog);
            qarndg_logf("%s : %s(SVOL_SSUS) has been failed at error code(%d) due to 'COPY' "
                        "state.\n",
                        prog, "duobreak", rc);
            return currency;
        }
        if (rc == EX_EWSUSE && fallback == 5) {
            // The pair was seen in PAIR a moment ago: a PSUE now is the array's own fault,
            // and the S-VOL is consistent, so the suspend is tried once more.
            qarndg_logf("%s : %s(SVOL_SSUS) has been failed at error code(%d) due to changed to "
                        "'PSUE',but SVOL has a Data Consistency.\nI make an attempt to do re_try "
                        "for recovery of micro code problem.\n",
                        prog, "duobreak", rc);
            fallback = 0;
            continue;
        }
        if (rc == EX_EWSTOT) {
            timeout_advice();
            qarndg_logf("%s : %s(SVOL_SSUS) has been failed at error code(%d),but SVOL has a "
                        "Data Consistency.\n",
                        prog, "duobreak", rc);
            return rc;
        }
        err("%s : %s(SVOL_SSUS) has been failed at error code(%d),but SVOL has a Data "
            "Consistency.\n",
            prog, "duobreak", rc);
        qarndg_logf("%s : %s(SVOL_SSUS) has been failed at error code(%d),but SVOL has a Data "
                    "Consistency.\n",
                    prog, "duobreak", rc);
        return rc;
    }
}

// A local S-VOL. The remote check's fence, pace and CTGID (in r after the remote check)
// shape the re-created pair of a swap on old arrays.
int grab::local_svol(int step)
{
    const int rfence = r->fence;
    while (step != 0) {
        switch (step) {
        case 1:
            if (remote < 0 && !unreachable(remote)) {
                err("%s : Volstat(SVOL<->Remote) check error.\n", prog);
                return remote;
            }
            if (remote == VATTR_PVOL && psm_within(static_cast<uint32_t>(r->status), PSM_PAIR)) {
                if (hver < 3) {
                    fallback = 3;
                    step = 2;
                } else {
                    pace = r->pace;
                    fallback = 5;
                    step = 5;
                }
            } else {
                step = 4;
            }
            break;
        case 2: {
            const int rc = exec(PT_DELETE_P);
            if (rc == 0) {
                if (fallback == 0) return K_SVOL_SMPL;
                step = fallback;
                break;
            }
            if (async && rc == EX_EWSTOT) {
                qarndg_logf("%s : %s execution error(rc = %d). Failed with Timeout for "
                            "PVOL-simplex.\n",
                            prog, "duobreak", rc);
                err("%s : %s execution error.Failed with for PVOL-simplex.\n", prog, "duobreak");
                return rc;
            }
            if (fallback != 0) {
                qarndg_logf("%s : %s execution error(rc = %d). Go to SVOL-takeover.\n", prog, "duobreak", rc);
                currency = 0;
                step = 5;
                break;
            }
            qarndg_logf("%s : %s execution error(rc = %d). Retry failed for PVOL-simplex.\n", prog,
                        "duobreak", rc);
            err("%s : %s execution error.Retry failed for PVOL-simplex.\n", prog, "duobreak");
            return rc;
        }
        case 3: {
            // The pair again, with the local side as the P-VOL and the remote's settings.
            op.flags |= PO_CREATE | PO_FENCECHG;
            op.pside = 1;
            op.fence = fence_level(rfence);
            if (fence_jv(rfence))
                op.flags |= PO_SYNCCTG;
            else
                op.flags &= ~PO_SYNCCTG;
            op.pace = r->pace;
            op.reqarg1 = 1;
            if (fence_ctg(rfence)) {
                op.ctgid = r->ctgid;
                op.flags |= PO_CTGID;
            }
            const int rc = exec(PT_CREATE);
            if (rc == 0) return K_SWAP;
            if (rc == EX_CMDRJE || rc == EX_ENORMT || rc == EX_CMDIOE) {
                qarndg_logf("%s : %s execution error(rc = %d). Retry for PVOL-simplex.\n", prog, "duoform",
                            rc);
                fallback = 0;
                step = 2;
            } else {
                qarndg_logf("%s : %s execution error(rc = %d). Go to SVOL-takeover.\n", prog, "duoform", rc);
                currency = 0;
                step = 5;
            }
            break;
        }
        case 4: {
            r->command = EVT_DUOFRESH;
            const int c = tko.curchk(prog, r, 1);
            if (c != 0 && c != EX_VOLCUR) {
                err("%s : duofresh error.\n", prog);
                return c;
            }
            currency = c;
            fallback = 5;
            step = 5;
            break;
        }
        default: return svol_takeover();
        }
    }
    return K_NONE;
}

int grab::local_smpl()
{
    if (remote == VATTR_PVOL) return K_NONE;
    if (remote < 0) {
        err("%s : Volstat(SMPL<->Remote) check error.\n", prog);
        return remote;
    }
    err("%s : Volstat is SMPL<->SMPL ...To be confirmed.\n", prog);
    return EX_VOLCRE;
}

int grab::run()
{
    std::memset(&op, 0, sizeof op);
    op.target = r->tkind;
    op.mode = r->copymode & 1;
    op.muno = -1;
    op.timeout = r->timeout;
    op.auth = evt_auth(r);
    evt_reqname(op.group, sizeof op.group, r->group);
    evt_reqname(op.volume, sizeof op.volume, r->tkind == EVT_TK_GROUP ? "" : r->pairvol);
    r->timeout = -1;

    r->command = EVT_DUOPROBE;
    r->flags &= ~EVT_F_RMTCHK;
    int rc = tko.volreq(prog, r);
    if (rc < 0) {
        err("%s : Volstat(Local) check error.\n", prog);
        return rc;
    }
    lattr = r->attr;
    lstatus = static_cast<uint32_t>(r->status);
    lflags = r->volflags;
    const int fence = r->fence;

    if (fence_async(fence)) {
        async = true;
        if (!(r->flags & EVT_F_TIMEOUT)) {
            err("%s: requires '-t <timeout>' as argument\n", prog);
            return EX_REQARG;
        }
    } else if (fence_ctg(fence)) {
        op.timeout = 720000; // two hours
    } else {
        op.timeout = -1;
    }
    psue = (fence_status(fence) || fence_data(fence)) &&
        ((lstatus & (PSM_PSUE | PSM_PDUB)) != 0 || r->minap == 1);

    grp_info info{};
    rc = tko.grpinfo(r->group, &info);
    if (rc < 0) return rc;
    mver = info.micro & 0xFF;
    hver = (info.micro >> 8) & 0xFF;

    const bool ssws_only = lattr == VATTR_SVOL && psm_within(lstatus, PSM_SSWS);
    int step = 1;
    if (r->flags & (EVT_F_SVOLTKO | EVT_F_SVOLTKO2)) {
        step = 4;
        if (lattr == VATTR_PVOL || lattr == VATTR_SMPL) {
            err(lattr == VATTR_PVOL ? "%s : Volstat is PVOL ...To be confirmed.\n"
                                    : "%s : Volstat is SMPL ...To be confirmed.\n",
                prog);
            return EX_VOLCUE;
        }
    } else if (r->flags & EVT_F_LOCAL) {
        step = 2;
        // An S-VOL that is already SSWS has nothing to take over, in this mode as in the others.
        if ((lattr == VATTR_SVOL && !ssws_only) || lattr == VATTR_SMPL) {
            err(lattr == VATTR_SVOL ? "%s : Volstat is SVOL ...To be confirmed.\n"
                                    : "%s : Volstat is SMPL ...To be confirmed.\n",
                prog);
            return EX_VOLCUE;
        }
    } else if (!ssws_only) {
        r->flags |= EVT_F_RMTCHK;
        remote = tko.volreq(prog, r);
    }

    switch (lattr) {
    case VATTR_SMPL: return local_smpl();
    case VATTR_PVOL: return local_pvol(step);
    case VATTR_SVOL: return ssws_only ? K_NONE : local_svol(step);
    default: return EX_INVRCD; // the check reports only the three attributes it knows
    }
}

} // namespace

int sitegrab_run(const char *prog, evt_cmdrec *r)
{
    grab g{{ctl_msgon}, prog, r, {}};
    ctl_msgon = 0;
    const int result = g.run();
    if (result >= K_SWAP && result <= K_SVOL_SSUS) g.out(DONE_TEXT[result], prog);
    ctl_msgon = g.msgon;
    return result;
}
