// The event wait: the local handler, the paired manager's handler and its acknowledgement,
// the four timers and the wait records in table 0's waitmsg_queue.
#include "mgr/monitor/monwait.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/wire/text.h"
#include "mgr/monitor/monstat.h"
#include "mgr/server/lcmsrv.h"
#include "mgr/server/peerlink.h"
#include "osd/byteorder.h"
#include "osd/clockseam.h"

namespace {

constexpr int32_t CMDIOE_RETRY_TICKS = 20; // after an acknowledgement with EX_CMDIOE

mon_table &tbl0() { return mon_tbl[0]; }
mon_link &queue() { return tbl0().waiters; }

// Ids of the wait records; 0 is never one. The first comes from the clock, so that a manager
// started again does not take a late answer of its earlier run, or a wait that run left on the
// paired manager, for one of its own.
uint32_t next_id = 0;
bool id_seeded = false;

// The bodies of a kept message and of a datagram; both buffers are aligned for it.
wtevt_body *body_of_msg(uint8_t *msg) { return reinterpret_cast<wtevt_body *>(msg + LCM_HDRSZ); }
wtevt_body *body_of_dgram(uint8_t *d) { return reinterpret_cast<wtevt_body *>(d + RW_BODY); }

// The attribute wanted at the end of a wait: S-VOL for the modes taken from the S-VOL side.
int wanted_attr(int mode) { return mode == WTEVT_WAIT_S || mode == WTEVT_LWAIT_S ? VATTR_SVOL : VATTR_PVOL; }
bool mun_given(const wtevt_body *b) { return b->mun >= 0 && b->mun <= 67; }

// The group name of a body, terminated.
struct group_name {
    char s[CFG_NAMESZ + 1];
    explicit group_name(const wtevt_body *b) { text_copy(s, sizeof s, b->group, sizeof b->group); }
};

void clear_cursors(wtevt_body *b)
{
    b->devcur = 0;
    b->grpcur = 0;
}

int32_t new_hdlno() { return ++tbl0().waitcount; }

// The monitor's tables are built (mon_init): a manager serves no wait before.
bool started() { return queue().next != nullptr; }


mon_waiter *new_waiter(int32_t state)
{
    auto *w = static_cast<mon_waiter *>(std::calloc(1, sizeof(mon_waiter)));
    if (!w) return nullptr;
    w->state = state;
    if (!id_seeded) {
        next_id = uint32_t((clock_real_us() / 1000) & 0x3FFFFFFF);
        id_seeded = true;
    }
    if (++next_id == 0) ++next_id;
    w->id = next_id;
    mon_link_append(&queue(), &w->link);
    return w;
}

// Every path that frees a record has disarmed its timer, or runs from it.
void free_waiter(mon_waiter *w)
{
    mon_link_remove(&w->link);
    std::free(w);
}

mon_waiter *find_waiter(uint32_t id)
{
    for (mon_link *l = queue().next; l && l != &queue(); l = l->next) {
        auto *w = reinterpret_cast<mon_waiter *>(l);
        if (w->id == id) return w;
    }
    return nullptr;
}

bool arm(mon_waiter *w, tm_func f, int32_t ticks) { return tm_timeout(w, f, ticks, nullptr) != nullptr; }

// Two socket addresses of one sender: the same port and host (an IPv4 address and its
// IPv4-mapped IPv6 form are the same host).
bool same_sender(const mgr_sockaddr *a, const mgr_sockaddr *b) { return cmr_samesender(a, b) != 0; }

// Frees the send credit of the waiter's datagram, once.
void release(mon_waiter *w, int timedout)
{
    if (!w->credit) return;
    w->credit = false;
    cmr_sndwq(static_cast<int32_t>(w->id), 0, timedout);
}

// Sends the kept body as R_WTEVT with a new handle number to the waiter's address.
int send_dgram(mon_waiter *w)
{
    std::memset(w->dgram, 0, sizeof w->dgram);
    std::memcpy(body_of_dgram(w->dgram), body_of_msg(w->msg), sizeof(wtevt_body));
    w->hdlno = new_hdlno();
    put_host32(w->dgram, RW_HDLNO, w->hdlno);
    if (cmr_snd(w->dgram, static_cast<int32_t>(w->id), 0, R_WTEVT, R_WTEVT_SZ, &w->inst->addr) != 0)
        return -1;
    w->credit = true;
    return 0;
}

// The final answer of a local or forwarded wait: the kept message with the result, then the
// record goes.
void finish_local(mon_waiter *w, int32_t rc)
{
    release(w, 0);
    cm_rspsnd(w->msg, get_host32(w->msg, offsetof(lcm_msghdr, value)), rc, L_WTEVT_SZ, w->msg);
    free_waiter(w);
}

// The final answer of a paired manager's wait: the kept datagram back to its requester.
void finish_remote(mon_waiter *w, int32_t rc)
{
    cmr_rspsnd(w->dgram, get_host32(w->dgram, offsetof(rcm_msghdr, handle)),
               get_host32(w->dgram, offsetof(rcm_msghdr, value)), rc, R_WTEVT_SZ, w->dgram);
    free_waiter(w);
}

uint32_t psue_mask()
{
    const int row = pairstat_byname(pairstat_tbl, "psue");
    return row >= 0 ? pairstat_tbl[row].mask : 0x340;
}

// Starts the polling of a wait polled here (states 2 and 3) on its body: the clock of its
// time-out starts now, and the first poll comes after one interval.
bool start_polling(mon_waiter *w, wtevt_body *body)
{
    osd_gettime(&w->since);
    w->tmo = body->timeout;
    return arm(w, w->state == W_RWAITSND ? mon_rwaitsnd : mon_lwaitsnd, mon_interval(body));
}

// One poll of a wait polled here (states 2 and 3). Returns true and sets *rc when the wait
// has ended. The time-out counts the time since the polling began, not the intervals
// polled: each poll's reads, and the delay before a busy manager runs its timer, add to
// the interval, so a count of intervals would end the wait late by all of them (and a
// forwarded wait's answer after the requester has given up on it). The body keeps the time
// left as of the last poll that went on.
bool poll_once(mon_waiter *w, wtevt_body *body, const char *who, int32_t *rc)
{
    body->attr = WA_POLL;
    const int r = mon_waitstat(body);
    if (r != 0) {
        qarndg_logf("EMON [%s] : mon_waitstat() error\n", who);
        *rc = r;
        return true;
    }
    if (body->notwanted == 0) {
        *rc = 0;
        return true;
    }
    const auto st = static_cast<uint32_t>(body->status);
    if (st & psue_mask()) {
        body->attr = WE_SUSPEND;
        qarndg_logf("EMON [%s] : Pair Suspend(Bitmap status = 0x%08x)\n", who, st);
        *rc = EX_EWSUSE;
        return true;
    }
    const int64_t left = int64_t{w->tmo} - osd_elapsed(&w->since);
    if (left < 1) {
        body->attr = WE_TIMEOUT;
        qarndg_logf("EMON [%s] : Timeout of status changed\n", who);
        *rc = EX_EWSTOT;
        return true;
    }
    body->timeout = static_cast<int32_t>(left);
    return false;
}

// The poll timer of a wait polled here: a local one (its kept message) or a paired
// manager's (its kept datagram, answered to that manager).
void poll_timer(mon_waiter *w, bool remote)
{
    const char *who = remote ? "mon_rwaitsnd" : "mon_lwaitsnd";
    wtevt_body *body = remote ? body_of_dgram(w->dgram) : body_of_msg(w->msg);
    int32_t rc = 0;
    if (!poll_once(w, body, who, &rc)) {
        if (arm(w, remote ? mon_rwaitsnd : mon_lwaitsnd, mon_interval(body))) return;
        body->attr = WE_NOMEM;
        qarndg_logf("EMON [%s] : tm_timeout() error\n", who);
        rc = EX_ENOMEM;
    }
    if (remote)
        finish_remote(w, rc);
    else
        finish_local(w, rc);
}

// The delay of W_LRWAIT: the paired manager polls until the time-out has passed by its
// clock, which started before this one, and its last answer comes at its first poll after
// that, up to an interval and that poll's reads later. That margin is its answer's time on
// the way here, so it gets the floor of host time of every answer from another manager.
int32_t lrwait_ticks(const wtevt_body *body)
{
    const int64_t iv = mon_interval(body), tmo = body->timeout;
    const int64_t margin = iv + tmo / iv;
    const int64_t t = tmo + cmr_answerticks(margin > INT32_MAX ? INT32_MAX : static_cast<int32_t>(margin));
    return t > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
}

uint8_t *answer_now(uint8_t *msg, int32_t value, int32_t rc)
{
    put_host32(msg, offsetof(lcm_msghdr, value), value);
    put_host32(msg, offsetof(lcm_msghdr, result), rc);
    put_host32(msg, offsetof(lcm_msghdr, length), L_WTEVT_SZ - LCM_HDRSZ);
    return msg;
}

uint8_t *fail_now(uint8_t *msg, int32_t value, const char *log)
{
    body_of_msg(msg)->attr = WE_NOMEM;
    qarndg_logf("%s", log);
    return answer_now(msg, value, EX_ENOMEM);
}

} // namespace

int32_t mon_interval(const wtevt_body *body)
{
    return body->interval <= 0 ? MON_DEFINTERVAL : body->interval;
}

int mon_waitcount()
{
    int n = 0;
    for (mon_link *l = queue().next; l && l != &queue(); l = l->next) n++;
    return n;
}

mon_waiter *mon_waitfirst()
{
    mon_link *l = queue().next;
    return l && l != &queue() ? reinterpret_cast<mon_waiter *>(l) : nullptr;
}

void mon_waitdrop()
{
    while (mon_waiter *w = mon_waitfirst()) {
        tm_untimeout(w);
        release(w, 1);
        free_waiter(w);
    }
}

// ---------------------------------------------------------------------------------------
// The local request

uint8_t *ymon_l_wtevt(uint8_t *msg, int32_t value)
{
    if (!cm_lenok(msg, L_WTEVT_SZ)) return msg;
    if (!started()) return answer_now(msg, value, -1);
    wtevt_body *body = body_of_msg(msg);
    const group_name g(body);
    cfg_inst *inst = cfg_pickinst(g.s, nullptr, INST_PICK_FIRST);
    const int mode = body->subfn;
    qarndg_trace(4, 2, TRC_END, "[YMON][L_WTEVT][mode = %d]\n", mode);
    body->list = 0;
    clear_cursors(body);

    if (mode == WTEVT_CHECK) {
        body->attr = 0;
        return answer_now(msg, value, mon_waitstat(body));
    }
    if (mode == WTEVT_LWAIT || mode == WTEVT_LWAIT_S) {
        body->attr = 0;
        int32_t rc = mon_waitstat(body);
        if (rc == 0 && body->attr == (mode == WTEVT_LWAIT ? 3 : 2)) rc = EX_INVVOL;
        if (rc != 0 || body->timeout == -1) return answer_now(msg, value, rc);
        mon_waiter *w = new_waiter(W_LWAITSND);
        if (!w) return fail_now(msg, value, "L_WTEVT_FAIL:malloc() failed\n");
        answer_now(msg, value, 0);
        std::memcpy(w->msg, msg, L_WTEVT_SZ);
        clear_cursors(body_of_msg(w->msg));
        if (!start_polling(w, body_of_msg(w->msg))) {
            free_waiter(w);
            return fail_now(msg, value, "L_WTEVT_FAIL : tm_timeout() error\n");
        }
        return nullptr;
    }

    // Through the paired manager.
    if (!inst) {
        body->attr = WE_NOADDR;
        qarndg_logf("L_WTEVT_FAIL:qarnnxhst() failed\n");
        return answer_now(msg, value, EX_ENOGRP);
    }
    body->attr = 0;
    if (!mun_given(body)) {
        const int32_t rc = mon_waitstat(body);
        if (rc != 0) {
            qarndg_logf("L_WTEVT_FAIL:mon_waitstat() error(%d)\n", rc);
            return answer_now(msg, value, rc);
        }
        clear_cursors(body);
    }
    mon_waiter *w = new_waiter(W_LRESPW);
    if (!w) return fail_now(msg, value, "L_WTEVT_FAIL:malloc() failed\n");
    answer_now(msg, value, 0);
    std::memcpy(w->msg, msg, L_WTEVT_SZ);
    w->inst = inst;
    w->budget = 1;
    w->lasterr = 0;
    if (!arm(w, mon_lresptmo, cmr_answerticks(cfg_montimeout()))) {
        free_waiter(w);
        return fail_now(msg, value, "L_WTEVT_FAIL : tm_timeout() error\n");
    }
    if (send_dgram(w) != 0) qarndg_logf("L_WTEVT_FAIL:cmr_snd() failed\n");
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// The paired manager's side

uint8_t *ymon_r_wtevt(uint8_t *dgram, int32_t handle, int32_t value, int local)
{
    qarndg_trace(4, 2, TRC_END, "[YMON][R_WTEVT]\n");
    if (RCM_HDRSZ + get_host32(dgram, offsetof(rcm_msghdr, len)) < R_WTEVT_SZ) {
        if (cmr_refused(dgram, "short R_WTEVT"))
            qarndg_logf("R_WTEVT_FAIL : Short message (length = %d)\n",
                        get_host32(dgram, offsetof(rcm_msghdr, len)));
        return nullptr;
    }
    if (!started()) return nullptr;
    // A stranger's waits would stay queued here without end, and another group's paired
    // manager has no business with this group's volumes: only the group's paired manager's.
    if (!local && !cmr_grpfrompaired(dgram, group_name(body_of_dgram(dgram)).s, "R_WTEVT")) {
        put_host32(dgram, offsetof(rcm_msghdr, handle), handle);
        put_host32(dgram, offsetof(rcm_msghdr, value), value);
        put_host32(dgram, offsetof(rcm_msghdr, result), -1);
        put_host32(dgram, offsetof(rcm_msghdr, len), 0);
        return dgram;
    }
    wtevt_body *body = body_of_dgram(dgram);
    body->list = local ? 1 : 0;
    // The cursors of a poll belong to the poller's own copy, never to a peer's body.
    clear_cursors(body);
    const int32_t hdlno = get_host32(dgram, RW_HDLNO);
    mgr_sockaddr from;
    std::memcpy(&from, dgram, sizeof from);
    for (mon_link *l = queue().next; l != &queue(); l = l->next) {
        auto *q = reinterpret_cast<mon_waiter *>(l);
        if (q->state != W_RWAITSND) continue;
        mgr_sockaddr qf;
        std::memcpy(&qf, q->dgram, sizeof qf);
        if (get_host32(q->dgram, offsetof(rcm_msghdr, handle)) == handle &&
            get_host32(q->dgram, offsetof(rcm_msghdr, value)) == value &&
            get_host32(q->dgram, RW_HDLNO) == hdlno && same_sender(&qf, &from)) {
            qarndg_logf("R_WTEVTF_FAIL : Queued Handle (already queued on the waitmsg_queue)\n");
            return nullptr;
        }
    }
    const uint8_t expected = body->attr;
    const int mode = body->subfn;
    int32_t rc = mon_waitstat(body);
    if (rc != 0) qarndg_logf("R_WTEVT_FAIL:mon_waitstat() error\n");
    if (rc == 0) {
        const uint8_t attr = body->attr;
        if (mun_given(body) && ((mode == WTEVT_WAIT && attr == 3) || (mode == WTEVT_WAIT_S && attr == 2))) {
            rc = EX_INVVOL;
        } else if (body->timeout != -1 && expected != wanted_attr(mode)) {
            mon_waiter *w = new_waiter(W_RWAITSND);
            if (!w) {
                body->attr = WE_NOMEM;
                qarndg_logf("R_WTEVT_FAIL:malloc() failed\n");
                rc = EX_ENOMEM;
            } else {
                std::memcpy(w->dgram, dgram, R_WTEVT_SZ);
                put_host32(w->dgram, offsetof(rcm_msghdr, handle), handle);
                put_host32(w->dgram, offsetof(rcm_msghdr, value), value);
                clear_cursors(body_of_dgram(w->dgram));
                if (!start_polling(w, body_of_dgram(w->dgram))) {
                    free_waiter(w);
                    body->attr = WE_NOMEM;
                    qarndg_logf("R_WTEVT_FAIL : tm_timeout() error\n");
                    rc = EX_ENOMEM;
                }
            }
        }
    }
    put_host32(dgram, offsetof(rcm_msghdr, handle), handle);
    put_host32(dgram, offsetof(rcm_msghdr, value), value);
    put_host32(dgram, offsetof(rcm_msghdr, result), rc);
    put_host32(dgram, offsetof(rcm_msghdr, len), R_WTEVT_SZ - RCM_HDRSZ);
    return dgram;
}

// ---------------------------------------------------------------------------------------
// The acknowledgement and the final answer, on the requesting manager

uint8_t *ymon_r_wtevt_ack(uint8_t *dgram, int32_t handle, int32_t /*value*/, int /*local*/)
{
    mon_waiter *w = find_waiter(static_cast<uint32_t>(handle));
    if (!w) {
        if (cmr_refused(dgram, "R_WTEVT_ACK for no wait"))
            qarndg_logf("R_WTEVTA_FAIL : Invalid Handle (Can't find waitmsg_queue)\n");
        return nullptr;
    }
    mgr_sockaddr from;
    std::memcpy(&from, dgram, sizeof from);
    if (w->state == W_RWAITSND || RCM_HDRSZ + get_host32(dgram, offsetof(rcm_msghdr, len)) < R_WTEVT_SZ ||
        get_host32(dgram, RW_HDLNO) != w->hdlno || !w->inst || !same_sender(&from, &w->inst->addr)) {
        if (cmr_refused(dgram, "R_WTEVT_ACK for no wait"))
            qarndg_logf("R_WTEVTA_FAIL : Invalid Handle-Ver (Can't find waitmsg_queue_hdlver)\n");
        return nullptr;
    }
    release(w, 0);
    const group_name g(body_of_msg(w->msg));
    const int32_t rc = get_host32(dgram, offsetof(rcm_msghdr, result));
    if (rc == EX_CMDIOE) {
        tm_untimeout(w);
        w->lasterr = EX_CMDIOE;
        qarndg_logf("R_WTEVTA_FAIL : Go to retry with next Host due to receieved EX_CMDIOE.\n");
        if (arm(w, mon_lresptmo, CMDIOE_RETRY_TICKS)) return nullptr;
        cfg_setinststate(g.s, w->inst, 0);
        body_of_msg(w->msg)->attr = WE_NOMEM;
        qarndg_logf("R_WTEVTA_FAIL : tm_timeout() error\n");
        finish_local(w, EX_ENOMEM);
        return nullptr;
    }
    cfg_setinststate(g.s, w->inst, 0);
    wtevt_body *kept = body_of_msg(w->msg);
    if (w->state == W_LRESPW) {
        qarndg_trace(4, 2, TRC_END, "[YMON][R_WTEVT_ACK] state == W_LRESPW\n");
        tm_untimeout(w);
        const int mode = kept->subfn;
        if (rc == 0 && kept->timeout != -1) {
            bool armed;
            if (kept->attr == wanted_attr(mode)) {
                // The wanted side is here: the wait goes on by polling the own volumes.
                w->state = W_LWAITSND;
                clear_cursors(kept);
                armed = start_polling(w, kept);
            } else {
                w->state = W_LRWAIT;
                armed = arm(w, mon_lwaittmo, lrwait_ticks(kept));
            }
            if (armed) return nullptr;
            kept->attr = WE_NOMEM;
            qarndg_logf("R_WTEVTA_FAIL : tm_timeout() error\n");
            finish_local(w, EX_ENOMEM);
            return nullptr;
        }
    } else if (w->state == W_LRWAIT) {
        qarndg_trace(4, 2, TRC_END, "[YMON][R_WTEVT_ACK] state == W_LRWAIT\n");
        // The paired manager's first answer, told again (a copy on the network), reports a
        // device not yet in a wanted status: only the answer of its wait may end this one.
        const wtevt_body *got = body_of_dgram(dgram);
        if (rc == 0 && got->notwanted != 0) {
            if (cmr_refused(dgram, "R_WTEVT_ACK that ends no wait"))
                qarndg_logf("R_WTEVTA_FAIL : an answer before the wanted status while waiting for it: "
                            "dropped\n");
            return nullptr;
        }
        tm_untimeout(w);
    } else {
        qarndg_trace(4, 2, TRC_END, "[YMON][R_WTEVT_ACK] State Error(state=%d)\n", w->state);
        return nullptr;
    }
    std::memcpy(kept, body_of_dgram(dgram), sizeof(wtevt_body));
    finish_local(w, rc);
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Timers

void mon_lresptmo(void *arg)
{
    auto *w = static_cast<mon_waiter *>(arg);
    release(w, 1);
    wtevt_body *kept = body_of_msg(w->msg);
    const group_name g(kept);
    cfg_setinststate(g.s, w->inst, 1);
    cfg_inst *next = cfg_pickinst(g.s, w->inst, INST_PICK_FIRST);
    if (w->budget == 0) {
        qarndg_logf("EMON [mon_lresptmo] : Timeout on W_LRESPW state \n");
        kept->attr = WE_NOANSWER;
        finish_local(w, w->lasterr ? w->lasterr : EX_ENORMT);
        return;
    }
    if (!next) {
        next = cfg_pickinst(g.s, nullptr, INST_PICK_FIRST);
        w->budget--;
    }
    if (!next) {
        // The group has lost its addresses.
        kept->attr = WE_NOANSWER;
        finish_local(w, w->lasterr ? w->lasterr : EX_ENORMT);
        return;
    }
    w->inst = next;
    if (!arm(w, mon_lresptmo, cmr_answerticks(cfg_montimeout()))) {
        qarndg_logf("EMON [mon_lresptmo] : tm_timeout() error\n");
        kept->attr = WE_NOMEM;
        finish_local(w, EX_ENOMEM);
        return;
    }
    if (send_dgram(w) != 0) qarndg_logf("EMON [mon_lresptmo] : cmr_snd() failed\n");
}

void mon_lwaitsnd(void *arg) { poll_timer(static_cast<mon_waiter *>(arg), false); }
void mon_rwaitsnd(void *arg) { poll_timer(static_cast<mon_waiter *>(arg), true); }

void mon_lwaittmo(void *arg)
{
    auto *w = static_cast<mon_waiter *>(arg);
    qarndg_logf("EMON [mon_lwaittmo] : Timeout on W_LRWAIT state \n");
    body_of_msg(w->msg)->attr = WE_NOANSWER;
    finish_local(w, EX_EWSLTO);
}
