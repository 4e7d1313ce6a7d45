// Host queries: the answer about this host, the local handler with its forwarding to the
// paired manager, the time-out, and the two handlers between managers.
#include "mgr/monitor/hostqry.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/qarnmdc.h"
#include "lib/version.h"
#include "lib/wire/rcm.h"
#include "mgr/server/lcmsrv.h"
#include "mgr/server/peerlink.h"
#include "osd/byteorder.h"
#include "osd/clockseam.h"
#include "osd/sqarnmc_udp.h"

namespace {

constexpr int32_t DEFAULT_MONTMO = 3000; // ticks, when the configuration gives none

struct qry_state {
    // The last id handed out; from 0 the first one is 1.
    int32_t lastid = 0;
};
qry_state qs;

bool trace_on() { return (qarndg_trc.ctl.flags & TRC_ON) != 0; }

// The head of a circular list, which is not itself a record. An empty queue is a head linked to
// itself, and the loops here end on coming back to it.
mon_link *queue()
{
    mon_link *q = &mon_tbl[0].queries;
    if (!q->next) q->next = q->prev = q; // before the monitor's start
    return q;
}

// The cast holds only while link is the first member, which the assertion below enforces.
mon_qryrec *rec_of(mon_link *l) { return reinterpret_cast<mon_qryrec *>(l); }
static_assert(offsetof(mon_qryrec, link) == 0);

mon_qryrec *find(int32_t id)
{
    mon_link *q = queue();
    for (mon_link *l = q->next; l != q; l = l->next)
        if (rec_of(l)->id == id) return rec_of(l);
    return nullptr;
}

// A new id: never 0, never one that waits now.
int32_t next_id()
{
    do {
        // The limit is tested before adding, so the signed counter does not overflow. After the
        // wrap to 1 an old query may still hold a number, hence the search.
        qs.lastid = qs.lastid == INT32_MAX ? 1 : qs.lastid + 1;
    } while (find(qs.lastid));
    return qs.lastid;
}

// The record's timer must have fired or been cancelled first, or mon_lqrytmo would later run on
// freed memory.
void unlink_free(mon_qryrec *r)
{
    mon_link_remove(&r->link);
    delete r;
}

// A text into a fixed field: at most size - 1 characters and the terminator.
void put_text(uint8_t *field, size_t size, const char *text)
{
    // Clearing the whole field keeps earlier message bytes from going out behind a short text.
    std::memset(field, 0, size);
    std::snprintf(reinterpret_cast<char *>(field), size, "%s", text ? text : "");
}

// The paired instance at ordinal n (1 the first) of the group, or null; n of 0 is none.
cfg_inst *inst_at(const char *group, int32_t n)
{
    cfg_inst *e = nullptr;
    for (int32_t i = 0; i < n; i++) {
        e = cfg_pickinst(group, e, INST_PICK_NEXT);
        if (!e) return nullptr;
    }
    return e;
}

// Handlers return the message for an immediate answer and null when it is sent later; this builds
// the immediate kind.
uint8_t *answer_now(uint8_t *msg, int32_t value, int32_t rc)
{
    lcm_msghdr h = lcm_gethdr(msg);
    h.value = value;
    h.result = rc;
    h.length = L_QRY1_SZ - LCM_HDRSZ;
    lcm_puthdr(msg, h);
    return msg;
}

// Forwards the query about the paired host to the instance after the message's cursor.
uint8_t *forward(uint8_t *msg, int32_t value)
{
    // The field may be filled to its last byte, so the copy has room for a terminator of its own.
    char group[sizeof qrymsg::group + 1];
    std::memcpy(group, msg + offsetof(qrymsg, group), sizeof qrymsg::group);
    group[sizeof qrymsg::group] = 0;
    const int32_t cursor = get_host32(msg, offsetof(qrymsg, cursor));
    cfg_inst *at = inst_at(group, cursor);
    // With three instances, cursor 3 is still valid and leads to the end of the list below, while
    // cursor 4 finds no instance and is refused here.
    if (cursor < 0 || (cursor > 0 && !at)) {
        qarndg_logf("L_QRY1_FAIL:invalid address cursor(%d) of group(%s)\n", cursor, group);
        return answer_now(msg, value, -1);
    }
    cfg_inst *next = cfg_pickinst(group, at, INST_PICK_NEXT);
    if (!next) {
        // Running out after at least one instance is the normal end of the walk; having none at
        // cursor 0 means the group gave no instance at all.
        if (cursor != 0) return answer_now(msg, value, 0); // every paired instance was asked
        qarndg_logf("L_QRY1_FAIL:qarnnxhstaddr() failed\n");
        return answer_now(msg, value, EX_ENOGRP);
    }
    // Advanced before the message is saved, so the time-out's answer also carries the new cursor
    // and the requester can go on past a silent instance.
    put_host32(msg, offsetof(qrymsg, cursor), cursor + 1);

    auto *r = new (std::nothrow) mon_qryrec{};
    if (!r) {
        qarndg_logf("L_RQRY1_FAIL:malloc() failed\n");
        return answer_now(msg, value, EX_ENOMEM);
    }
    r->id = next_id();
    std::memcpy(r->msg, msg, L_QRY1_SZ);
    // Kept in the saved header because the answer or the time-out needs it later to reach the
    // requester.
    put_host32(r->msg, offsetof(lcm_msghdr, value), value);
    r->to = next->addr;
    mon_link_append(queue(), &r->link);
    const int32_t t = cfg_montimeout() > 0 ? cfg_montimeout() : DEFAULT_MONTMO;
    // Armed before the send, so a failure here can drop the record while nothing has gone out yet.
    if (!tm_timeout(r, mon_lqrytmo, cmr_answerticks(t), &r->tm)) {
        unlink_free(r);
        qarndg_logf("L_RQRY1_FAIL : tm_timeout() error\n");
        return answer_now(msg, value, EX_ENOMEM);
    }
    // The paired manager is asked about the unit index alone.
    std::memcpy(r->dgram + (offsetof(qrymsg, unitindex) - QRY_SHIFT), msg + offsetof(qrymsg, unitindex), 4);
    // The record's id travels as the handle, by which ymon_r_rqry1a finds it again. A failed send
    // is just logged: the record stays queued with sent at 0, and the timer answers EX_ENORMT.
    if (cmr_snd(r->dgram, r->id, 0, R_QRY1, R_QRY1_SZ, &r->to) != 0)
        qarndg_logf("L_RQRY1_FAIL:cmr_snd() failed\n");
    else
        r->sent = 1;
    return nullptr;
}

} // namespace

// Serves both layouts: a field lies shift bytes earlier in the datagram than in the local message,
// so 0 fits the local one and QRY_SHIFT the datagram. The unit index in buf is input and must be
// in place before the call.
void ymon_qryfill(uint8_t *buf, int shift)
{
    auto at = [&](size_t off) { return buf + off - shift; };
    put_text(at(offsetof(qrymsg, host)), sizeof qrymsg::host, host_name());
    put_text(at(offsetof(qrymsg, version)), sizeof qrymsg::version, version_text());
    put_text(at(offsetof(qrymsg, monaddr)), sizeof qrymsg::monaddr, cfg_monaddr());
    const int32_t uid = get_host32(at(offsetof(qrymsg, unitindex)), 0);
    // An unknown unit is marked by index -1. The host, version and address are filled by then, and
    // the unit's fields keep what buf held.
    if (uid < 0 || uid >= unit_count_user()) {
        put_host32(at(offsetof(qrymsg, unitindex)), 0, -1);
        return;
    }
    std::memcpy(at(offsetof(qrymsg, sdata4)), unit_blkid_u(uid), sizeof qrymsg::sdata4);
    std::memcpy(at(offsetof(qrymsg, ident)), unit_ident_u(uid), sizeof qrymsg::ident);
    put_host32(at(offsetof(qrymsg, serial)), 0, unit_serial(uid));
    put_host32(at(offsetof(qrymsg, sdata_word)), 0, unit_blkword(uid));
}

// Registered for both local types: L_QRY1 asks about this host and is answered here, the other is
// forwarded.
uint8_t *ymon_l_qry1(uint8_t *msg, int32_t value)
{
    if (trace_on()) qarndg_trace(4, 22, TRC_END, "[YMON][L_QRY1]\n");
    if (!cm_lenok(msg, L_QRY1_SZ)) return msg;
    if (get_host32(msg, offsetof(lcm_msghdr, type)) != L_QRY1) return forward(msg, value);
    ymon_qryfill(msg, 0);
    return answer_now(msg, value, 0);
}

void mon_lqrytmo(void *arg)
{
    auto *r = static_cast<mon_qryrec *>(arg);
    // A query whose send failed has no outstanding send to settle.
    if (r->sent) cmr_sndwq(r->id, 0, 1);
    qarndg_logf("QMON [mon_lqrytmo] : Timeout on QRY_LRESPW state \n");
    cm_rspsnd(r->msg, get_host32(r->msg, offsetof(lcm_msghdr, value)), EX_ENORMT, L_QRY1_SZ, r->msg);
    unlink_free(r);
}

// Answers in the request's own buffer. The handle is put back into the header so that the asking
// manager can match the answer to its record.
uint8_t *ymon_r_qry1(uint8_t *msg, int32_t handle, int32_t value, int local)
{
    if (trace_on()) qarndg_trace(4, 22, TRC_END, "[YMON][R_QRY1]\n");
    rcm_msghdr h;
    rcm_gethdr(msg, &h);
    h.handle = handle;
    h.value = value;
    // This host's name and addresses are told to the paired managers only.
    if (h.len < R_QRY1_SZ - RCM_HDRSZ || (!local && !cmr_frompaired(msg, "R_QRY1"))) {
        h.result = -1;
        h.len = 0;
        rcm_puthdr(msg, &h);
        return msg;
    }
    ymon_qryfill(msg, QRY_SHIFT);
    h.result = 0;
    h.len = R_QRY1_SZ - RCM_HDRSZ;
    rcm_puthdr(msg, &h);
    return msg;
}

// Returns null on every path, since an answer is not itself answered. A rejected answer leaves the
// record and its timer alone, so the right one can still arrive and the time-out still ends the
// query.
uint8_t *ymon_r_rqry1a(uint8_t *msg, int32_t handle, int32_t /*value*/, int /*local*/)
{
    if (trace_on()) qarndg_trace(4, 22, TRC_END, "[YMON][R_RQRY1A] \n");
    rcm_msghdr h;
    rcm_gethdr(msg, &h);
    mon_qryrec *r = find(handle);
    if (!r) {
        if (cmr_refused(msg, "R_RQRY1A for no query"))
            qarndg_logf("R_QRYA_FAIL : Invalid Handle (Can't find qrymsg_queue)\n");
        return nullptr;
    }
    // The id alone is easy to guess: the answer must come from the manager asked.
    if (!cmr_samesender(&h.addr, &r->to)) {
        if (!cmr_refused(msg, "R_RQRY1A for no query")) return nullptr;
        char at[64];
        scmc_addrtext(&h.addr, at, sizeof at);
        qarndg_logf("R_QRYA_FAIL : answer from %s/%u, not from the manager asked\n", at,
                    mgraddr_port(&h.addr));
        return nullptr;
    }
    // The copy below has a fixed size, so a shorter datagram would hand stale buffer bytes to the
    // requester.
    if (h.len < R_QRY1_SZ - RCM_HDRSZ) {
        if (cmr_refused(msg, "short R_RQRY1A"))
            qarndg_logf("R_QRYA_FAIL : short answer (length=%d)\n", h.len);
        return nullptr;
    }
    cmr_sndwq(r->id, 0, 0);
    // The timer has to go before the record is freed below.
    tm_untimeout(r);
    // Copies from the host field to the end, leaving the saved header and the fields before host
    // as the requester sent them. The source offset is smaller by QRY_SHIFT because the datagram
    // uses the shifted layout.
    std::memcpy(r->msg + offsetof(qrymsg, host), msg + offsetof(qrymsg, host) - QRY_SHIFT,
                L_QRY1_SZ - offsetof(qrymsg, host));
    cm_rspsnd(r->msg, get_host32(r->msg, offsetof(lcm_msghdr, value)), h.result, L_QRY1_SZ, r->msg);
    unlink_free(r);
    return nullptr;
}

int ymon_qry_entry()
{
    if (cm_entf(L_QRY1, ymon_l_qry1) != 0 || cm_entf(L_QRY1P, ymon_l_qry1) != 0) return -1;
    return cmr_entf(R_QRY1, ymon_r_qry1, ymon_r_rqry1a);
}

int ymon_qrycount()
{
    int n = 0;
    mon_link *q = queue();
    for (mon_link *l = q->next; l != q; l = l->next) n++;
    return n;
}

// Drops waiting queries without answering them, cancelling each timer before its record is freed,
// and starts the ids again from 1.
void ymon_qryreset()
{
    mon_link *q = queue();
    while (q->next != q) {
        mon_qryrec *r = rec_of(q->next);
        tm_untimeout(r);
        unlink_free(r);
    }
    qs = qry_state{};
}
