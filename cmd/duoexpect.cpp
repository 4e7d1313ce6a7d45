// duoexpect and duoprobe: one volume-check request (L_WTEVT) to the manager, the reply
// copied into the command record, the outcome printed and turned into the command's result.
// The takeover commands call the same body for their volume checks, with messages off.
//
// Also the fence names and the name copies that every status command shares.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "cmd/duoevt.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "lib/usermsg.h"

namespace {

// The request starts as a plain wait for duoexpect and a plain check for any other command; the
// flags then refine it. The takeover commands reach this with the command set to EVT_DUOPROBE and
// pick the local or the remote check by clearing or setting EVT_F_RMTCHK.
int32_t subfunction(const evt_cmdrec *r)
{
    int32_t sub = r->command == EVT_DUOEXPECT ? WTEVT_WAIT : WTEVT_CHECK;
    if (r->command == EVT_DUOPROBE && (r->flags & EVT_F_RMTCHK)) sub = WTEVT_RCHECK;
    if (r->command == EVT_DUOEXPECT && (r->flags & EVT_F_LOCAL)) sub = WTEVT_LWAIT;
    // Only the two waits have an S-VOL side form; a check keeps its subfunction even when this
    // flag is set.
    if (r->flags & EVT_F_SVOLSIDE) {
        if (sub == WTEVT_WAIT)
            sub = WTEVT_WAIT_S;
        else if (sub == WTEVT_LWAIT)
            sub = WTEVT_LWAIT_S;
    }
    return sub;
}

// Runs only after a successful exchange, so a failed one leaves the earlier reply fields in place.
// Each success overwrites them: after sitegrab's remote check the record holds the remote fence,
// pace and CTGID, and the local values must have been saved before.
void copy_reply(evt_cmdrec *r, const wtevt_msg &m)
{
    r->attr = m.body.attr;
    r->fence = m.body.fence;
    r->status = m.body.status;
    r->pace = m.body.pace;
    r->ctgid = m.body.ctgid;
    r->minap = m.body.minap;
    r->blocked = m.body.blocked;
    r->jid = m.body.jid;
    r->volflags = m.body.volflags;
}

// The status of duoexpect -nowait / -nowaits, printed and returned as its code.
int nowait_status(const char *prog, const evt_cmdrec *r)
{
    const uint32_t s = static_cast<uint32_t>(r->status);
    // The side decides which suspended state is accepted: PSUS on the P-VOL side, SSUS on the
    // S-VOL side. Both give code 4, and the other side's state falls through to the later tests.
    const bool svol = (r->flags & EVT_F_SVOLSIDE) != 0;
    const char *text = pairstat_list(s);
    const char *name = nullptr;
    int code = 0;
    if (psm_within(s, PSM_SMPL)) {
        name = "SMPL";
        code = 1;
    } else if (psm_within(s, PSM_COPY)) {
        name = text;
        code = 2;
    } else if (psm_within(s, PSM_PAIR)) {
        name = evt_dspside ? text : "PAIR";
        code = 3;
    } else if (!svol && psm_within(s, PSM_PSUS)) {
        name = evt_dspside ? text : "PSUS";
        code = 4;
    } else if (svol && psm_within(s, PSM_SSUS)) {
        name = evt_dspside ? text : "SSUS";
        code = 4;
    } else if (psm_within(s, PSM_PSUE)) {
        name = "PSUE";
        code = 5;
    }
    if (name) {
        umsg_out("%s : status is %s.\n", prog, name);
        return code;
    }
    // No single state covers the status, so there is no code to return; the raw bitmap goes to the
    // log only.
    umsg_err("%s :Inconsistent status.(status = %s)\n", prog, text);
    qarndg_logf("%s :Inconsistent status.(status = %s),(bitmap = 0x%08x)\n", prog, text, s);
    return EX_INCSTG;
}

// The combined code of duoprobe's -s and -ss checks (attribute a, addend d, E = e).
int combined_code(const evt_cmdrec *r, int a, int d)
{
    const uint32_t s = static_cast<uint32_t>(r->status);
    // The attribute gives the tens, the addend 0 or 20, the state the last digit. With a = 1, d =
    // 20 and a PAIR status that has bit 0x1000 set, the result is 10 + 20 + 7 = 37; with d = 0 and
    // bit 0 of copymode clear it is 13.
    const int v = a * 10;
    const bool e = d != 0 || (r->copymode & 1);
    // The first test that holds decides, so the order matters: COPY goes before PSUE, and PSUE
    // before PDUB.
    if (psm_meets(s, PSM_COPY)) return v + d + 2;
    if (psm_meets(s, PSM_PSUE)) return v + d + 5;
    if (psm_meets(s, PSM_PDUB)) return v + d + 6;
    // The two options differ in which state wins for a mixed status: with EVT_F_ENC1 the suspended
    // states are tested before PAIR, otherwise PAIR comes first.
    if (r->flags & EVT_F_ENC1) {
        if (psm_meets(s, PSM_PSUS) || psm_meets(s, PSM_SSUS)) return v + d + ((e && (s & 0x2000)) ? 8 : 4);
        if (psm_within(s, PSM_PAIR)) return v + d + ((e && (s & 0x1000)) ? 7 : 3);
    } else {
        if (psm_meets(s, PSM_PAIR)) return v + d + ((e && (s & 0x1000)) ? 7 : 3);
        if (psm_within(s, PSM_PSUS) || psm_within(s, PSM_SSUS)) return v + d + ((e && (s & 0x2000)) ? 8 : 4);
    }
    // SMPL is a fixed 11, and the fallback 9 leaves the addend out.
    if (psm_within(s, PSM_SMPL)) return 11;
    return v + 9;
}

// Prints the volume state and returns the bare attribute, or the combined code when one of the two
// encoding flags is set.
int probe_status(const char *prog, const evt_cmdrec *r)
{
    const int a = r->attr;
    const char *b1 = (r->blocked & 1) ? " LDEV = BLOCKED " : "";
    // Same text without the leading blank, because the MINAP formats already put one before it.
    const char *b2 = (r->blocked & 1) ? "LDEV = BLOCKED " : "";
    const char *text = pairstat_list(static_cast<uint32_t>(r->status));
    const bool insys = (r->copymode & 1) != 0;
    if (a == VATTR_SMPL) {
        umsg_out("%s : Volstat is %s.[status = %s%s]\n", prog, "SMPL", text, b1);
    } else if (a == VATTR_PVOL || a == VATTR_SVOL) {
        const char *vol = a == VATTR_PVOL ? "P-VOL" : "S-VOL";
        const bool ctg = fence_ctg(r->fence);
        const char *fence = evt_fencename(r->fence);
        // The reply carries the value plus one, with 0 for none: 1 is printed as MINAP = 0, which
        // sitegrab tests as minap == 1.
        const int minap = r->minap - 1;
        if (insys && ctg)
            umsg_out("%s : Volstat is %s.[status = %s CTGID = %d%s]\n", prog, vol, text, r->ctgid, b1);
        else if (insys)
            umsg_out("%s : Volstat is %s.[status = %s%s]\n", prog, vol, text, b1);
        else if (ctg && r->minap)
            umsg_out("%s : Volstat is %s.[status = %s fence = %s CTGID = %d MINAP = %d %s]\n", prog, vol,
                     text, fence, r->ctgid, minap, b2);
        else if (ctg)
            umsg_out("%s : Volstat is %s.[status = %s fence = %s CTGID = %d%s]\n", prog, vol, text, fence,
                     r->ctgid, b1);
        else if (r->minap)
            umsg_out("%s : Volstat is %s.[status = %s fence = %s MINAP = %d %s]\n", prog, vol, text, fence,
                     minap, b2);
        else
            umsg_out("%s : Volstat is %s.[status = %s fence = %s%s]\n", prog, vol, text, fence, b1);
    } else {
        umsg_err("%s : Volstat code error(code = %d).\n", prog, a);
        return EX_INVRCD;
    }
    if (!(r->flags & (EVT_F_ENC1 | EVT_F_ENC2))) return a;
    const int d = (!insys && fence_async(r->fence)) ? 20 : 0;
    return combined_code(r, a, d);
}

} // namespace

const char *evt_fencename(int fence)
{
    switch (fence) {
    case 4:
    case 14: return "ASYNC";
    case 0:
    case 10: return "NEVER";
    case 1:
    case 11: return "STATUS";
    default: return "DATA";
    }
}

void evt_replyname(char *out, const char *field, size_t n)
{
    // The bound is tested before the byte is read, so a full field without a NUL is not read past
    // its end.
    size_t len = 0;
    while (len < n && field[len]) len++;
    std::memcpy(out, field, len);
    out[len] = 0;
}

int evt_failed(const char *who, int rc, bool quiet_ewslto)
{
    if (rc > 0) {
        umsg_err("%s : Return code error(rc = %d).\n", who, rc);
        return EX_INVRCD;
    }
    // The code is returned even when the message is held back, since evt_expect compares it with
    // EX_EWSLTO to decide on the second try.
    if (rc < 0 && !(quiet_ewslto && rc == EX_EWSLTO)) umsg_err("%s : execution error.\n", who);
    return rc;
}

void evt_reqname(char *field, size_t n, const char *name)
{
    // Clearing the whole field first supplies the terminator and removes leftovers: evt_curchk
    // fills the same buffer that received the previous reply.
    std::memset(field, 0, n);
    size_t len = 0;
    while (len + 1 < n && name[len]) len++;
    std::memcpy(field, name, len);
}

// Builds the request from the record, exchanges it and turns the reply into a result. The record's
// request fields are not changed here, so a second call sends the same request.
int evt_volreq(const char *prog, evt_cmdrec *r)
{
    wtevt_msg m;
    std::memset(&m, 0, sizeof m);
    m.body.subfn = subfunction(r);
    m.body.copymode = r->copymode;
    evt_reqname(m.body.group, sizeof m.body.group, r->group);
    evt_reqname(m.body.pvol, sizeof m.body.pvol, r->tkind == EVT_TK_GROUP ? "" : r->pairvol);
    m.body.wanted = static_cast<int32_t>(r->wstatus);
    m.body.timeout = r->timeout;
    m.body.interval = r->interval;
    m.body.mun = r->mun;

    // The reply lands in the request's own buffer, so nothing of the request can be reused
    // afterwards.
    const int rc = cm_sndrcv(&m, 0, L_WTEVT, L_WTEVT_SZ, &m);
    // -24 is sent once more by evt_expect, which reports it when that fails too.
    if (rc != 0) return evt_failed(prog, rc, true);
    copy_reply(r, m);
    if (r->command == EVT_DUOEXPECT) {
        // With a real timeout, a zero return code already means the wanted status was reached, so
        // the status is not examined; -1 asks for the current state instead.
        if (r->timeout != -1) {
            umsg_out("%s : Wait status done.\n", prog);
            return 0;
        }
        return nowait_status(prog, r);
    }
    return probe_status(prog, r);
}

// The second try sends the full timeout again, not what is left of the first.
int evt_expect(const char *prog, evt_cmdrec *r)
{
    int rc = evt_volreq(prog, r);
    if (rc != EX_EWSLTO) return rc;
    // A wait that timed out on the local host gets one more try.
    rc = evt_volreq(prog, r);
    // Other failures were already reported inside evt_volreq; only this one was kept quiet there,
    // so each failed try that ends the command gives one message.
    if (rc == EX_EWSLTO) umsg_err("%s : execution error.\n", prog);
    return rc;
}
