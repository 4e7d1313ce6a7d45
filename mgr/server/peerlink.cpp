// Messages between managers. Divisions: addresses; state; byte-order correction of the
// bodies; receive thread and dispatch step; sending under the limit; allow list.
#include "mgr/server/peerlink.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <utility>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/timerq.h"
#include "mgr/cmddev/ipcmd.h"
#include "osd/byteorder.h"
#include "osd/clockseam.h"
#include "osd/sqarndl.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"

#include <sys/socket.h>

alignas(16) uint8_t cmr_rcvbuf[RCM_MSGMAX];

namespace {

constexpr int RSP_STEP_MS = 60000; // the receive thread's wait for the main thread, per step

const uint8_t REJECT_SENSE[16] = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x58,
                                  0x00, 0x00, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x00};

// ---------------------------------------------------------------------------------------
// Addresses

bool is_empty(const mgr_sockaddr *a)
{
    static const uint8_t zero[16] = {};
    if (mgraddr_family(a) == MGRADDR_AF_INET) return std::memcmp(mgraddr_v4(a), zero, 4) == 0;
    return std::memcmp(mgraddr_v6(a), zero, 16) == 0;
}

// ---------------------------------------------------------------------------------------
// State

struct queued {
    void *msg;
    int32_t handle;
    int32_t value;
    int32_t type;
    int32_t size;
    const mgr_sockaddr *to;
};

struct refusal_run {
    mgr_sockaddr from{}; // all zero: the run that strangers share past CMR_RUNSMAX
    const char *kind = nullptr;
    uint32_t counted = 0; // refused since the run's last line, not logged
    uint32_t seen = 0;    // refused since the last minute mark
    bool peer = false;    // a configured peer's run
};

struct rep_state {
    rcm_hdl ep{};  // the endpoint: receives, and answers in the dispatch step
    rcm_hdl snd{}; // its copy on the same socket: requests and late replies
    bool open = false;
    std::atomic<bool> stopping{false};
    cmr_handler table[CMR_NTYPES];
    int32_t trfmax = 0;
    int32_t sndcnt = 0;
    int32_t qcnt = 0;
    std::deque<queued> queue;
    std::vector<refusal_run> runs;
    bool runs_armed = false; // the minute mark of the runs is armed
    // The minute mark's timer entry, held here so that no reset of the timer queue can lose
    // an allocation of it.
    tm_entry runs_timer{};
    // A receive fault of the receive thread, handed to the main thread like a datagram.
    scmc_rcvfault fault{};
    bool faulted = false;
    rep_state()
    {
        ep.sock = snd.sock = -1;
        ep.reqevt = ep.rspevt = -1;
        for (auto &f : table) f = cmr_rrcvf_noent;
    }
};
rep_state rs;

bool request_type(int32_t t) { return t >= 1 && t <= 6; }
bool known_type(int32_t t) { return request_type(t) || (t >= 9 && t <= 14); }

// Sends msg (its length word set) with the record to the address, from the own address.
int send_from(rcm_hdl *h, uint8_t *msg, const mgr_sockaddr *to)
{
    h->peer = *to;
    if (mgraddr_family(&h->peer) == RCM_TAG_INET6) mgraddr_setfamily(&h->peer, MGRADDR_AF_INET6);
    std::memcpy(msg, &rs.ep.own, sizeof rs.ep.own);
    return scmcrio(RCM_SEND, h, msg, nullptr);
}

// ---------------------------------------------------------------------------------------
// Byte-order correction of the bodies

struct swap_word {
    uint16_t off;
    uint8_t width; // 2 or 4
};

constexpr swap_word QRY_WORDS[] = {{156, 4}, {164, 4}, {284, 4}};
constexpr swap_word T3_WORDS[] = {{88, 2},  {90, 2},  {128, 4}, {132, 4}, {136, 4}, {140, 4},
                                  {144, 4}, {148, 4}, {152, 2}, {154, 2}, {160, 4}, {164, 4}};
constexpr swap_word T11_WORDS[] = {{88, 2},  {90, 2},  {92, 4},  {128, 4}, {132, 4}, {136, 4}, {140, 4},
                                   {144, 4}, {148, 4}, {152, 2}, {154, 2}, {160, 4}, {164, 4}};
constexpr swap_word T4_WORDS[] = {{88, 4},  {92, 4},  {128, 4}, {132, 4}, {136, 4}, {140, 4},
                                  {144, 4}, {148, 4}, {152, 2}, {154, 2}, {160, 4}, {164, 4}};
constexpr swap_word WTEVT_WORDS[] = {{56, 4},  {128, 4}, {132, 4}, {136, 4},
                                     {144, 4}, {148, 4}, {168, 4}, {176, 4}};

struct word_list {
    const swap_word *w;
    size_t n;
};
template <size_t N> constexpr word_list list_of(const swap_word (&a)[N]) { return {a, N}; }

word_list words_of(int32_t type)
{
    switch (type) {
    case 1:
    case 9:
    case 2:
    case 10: return list_of(QRY_WORDS);
    case 3: return list_of(T3_WORDS);
    case 11: return list_of(T11_WORDS);
    case 4:
    case 12: return list_of(T4_WORDS);
    case 5:
    case 13: return list_of(WTEVT_WORDS);
    default: return {nullptr, 0};
    }
}

// Reverses the body words of the type that lie within the datagram's size.
void correct_body(uint8_t *m, int32_t type, int32_t size)
{
    const word_list l = words_of(type);
    for (size_t i = 0; i < l.n; i++) {
        const swap_word &s = l.w[i];
        if (s.off + s.width > size) continue;
        uint8_t *p = m + s.off;
        if (s.width == 2) {
            std::swap(p[0], p[1]);
        } else {
            std::swap(p[0], p[3]);
            std::swap(p[1], p[2]);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Receive thread and dispatch step

// Set on the receive thread: a receive fault it meets is handed to the main thread.
thread_local bool on_recv_thread = false;

void take_fault(const scmc_rcvfault *f);

// The transport's hook: the faults of the endpoint's receives are the manager side's to log.
bool fault_hook(const rcm_hdl *hdl, const scmc_rcvfault *f)
{
    if (hdl != &rs.ep) return false;
    if (on_recv_thread) {
        rs.fault = *f;
        rs.faulted = true;
    } else {
        take_fault(f);
    }
    return true;
}

void recv_loop()
{
    on_recv_thread = true;
    while (!rs.stopping.load()) {
        if (rs.ep.valid != RCM_VALID || rs.ep.valid2 != 0) {
            qarndg_logf("ERROR:cmr_recv[Invalid hdl=%x]\n", rs.ep.valid);
            return;
        }
        rs.faulted = false;
        const int r = scmcrio(RCM_RCVWAIT, &rs.ep, cmr_rcvbuf, nullptr);
        if (r == -3 || rs.stopping.load()) return;
        if (r < 0 && !rs.faulted) continue;
        scmc_evtset(rs.ep.reqevt);
        for (;;) {
            const int w = scmc_evtwait(rs.ep.rspevt, RSP_STEP_MS);
            if (w == 0) break;
            if (w < 0 || rs.stopping.load()) return;
            qarndg_logf("WARNING:cm_recv[Timeout on remote message thread]\n");
        }
    }
}

void dispatch()
{
    uint8_t *m = cmr_rcvbuf;
    // The kernel's name of the sender, as the receive left it in the endpoint.
    const mgr_sockaddr src = rs.ep.peer;
    uint16_t tag;
    std::memcpy(&tag, m, 2);
    bool other_order = false;
    if (tag == 0x0200 || tag == 0x0600) {
        tag = static_cast<uint16_t>((tag >> 8) | (tag << 8));
        other_order = true;
    }
    const uint16_t sfam = mgraddr_family(&src);
    if (sfam != mgraddr_family(&rs.ep.own) || (tag != RCM_TAG_INET && tag != RCM_TAG_INET6)) {
        if (cmr_refusal(&src, "datagram of no known family") & CMR_RF_LOG)
            qarndg_logf("ERROR:cmr_recv[Invalid conmsg], rcv_sin_family = 0x%04X\n", sfam);
        return;
    }
    if (tag == RCM_TAG_INET6) tag = MGRADDR_AF_INET6;
    std::memcpy(m, &tag, 2);

    // The sender's text only for a line that shows it: a flood's datagrams are refused unlogged.
    char at[64];
    if (qarndg_trc.ctl.flags & TRC_ON) {
        scmc_addrtext(&src, at, sizeof at);
        qarndg_trace(4, 22, TRC_END, "RCOM:SENDER_IP = [%s]\n", at);
    }

    // A header that names a sender must name the real one; from here on it does.
    mgr_sockaddr claim;
    std::memcpy(&claim, m, sizeof claim);
    if (!is_empty(&claim) && !cmr_samesender(&claim, &src)) {
        if (!(cmr_refusal(&src, "datagram naming another sender") & CMR_RF_LOG)) return;
        char ct[64];
        scmc_addrtext(&claim, ct, sizeof ct);
        scmc_addrtext(&src, at, sizeof at);
        qarndg_logf("ERROR:cmr_recv[Invalid_msg sender %s/%u from %s/%u]\n", ct, mgraddr_port(&claim), at,
                    mgraddr_port(&src));
        return;
    }
    std::memcpy(m, &src, sizeof src);

    const int32_t type = get_host32(m, offsetof(rcm_msghdr, type));
    if (type == -1) {
        if (cmr_refusal(&src, "datagram of type -1") & CMR_RF_LOG)
            qarndg_logf("ERROR:cmr_recv[Invalid_msg sender node]\n");
        return;
    }
    if (!known_type(type)) {
        if (cmr_refusal(&src, "datagram of an unknown type") & CMR_RF_LOG)
            qarndg_logf("ERROR:cmr_recv[Invalid_msg type=%d]\n", type);
        put_host32(m, offsetof(rcm_msghdr, result), -1);
        put_host32(m, offsetof(rcm_msghdr, type), -1);
        if (send_from(&rs.ep, m, &src) != 0) qarndg_logf("ERROR:cmr_recv[respsend fail]\n");
        return;
    }
    const int32_t size = RCM_HDRSZ + get_host32(m, offsetof(rcm_msghdr, len));
    if (other_order) correct_body(m, type, size);

    const int local = mgraddr_port(&src) == mgraddr_port(&rs.ep.own) &&
        (cmr_isloopback(&src) || cmr_samehost(&src, &rs.ep.own));
    const int32_t handle = get_host32(m, offsetof(rcm_msghdr, handle));
    const int32_t value = get_host32(m, offsetof(rcm_msghdr, value));
    const int32_t seq = get_host32(m, offsetof(rcm_msghdr, seq));
    uint8_t *reply = rs.table[type](m, handle, value, local);
    // A reply is never answered: that would bounce between the managers.
    if (!reply || !request_type(type)) return;
    put_host32(reply, offsetof(rcm_msghdr, type), type + 8);
    put_host32(reply, offsetof(rcm_msghdr, handle), handle);
    put_host32(reply, offsetof(rcm_msghdr, value), value);
    put_host32(reply, offsetof(rcm_msghdr, seq), seq);
    if (send_from(&rs.ep, reply, &src) != 0) qarndg_logf("ERROR:cmr_recv[respsend fail]\n");
}

// ---------------------------------------------------------------------------------------
// Refusals of outside input

// A sender the configuration names: this manager itself, a paired instance of a group, a
// client of the allow list.
bool configured(const mgr_sockaddr *a)
{
    const bool self =
        mgraddr_port(a) == mgraddr_port(&rs.ep.own) && (cmr_isloopback(a) || cmr_samehost(a, &rs.ep.own));
    return self || cmr_ispaired(a) || cmr_chkallow(a) == nullptr;
}

void log_count(const refusal_run &r)
{
    if (r.counted == 0) return;
    if (!r.kind) {
        qarndg_logf("WARNING: %u more refusals of other senders, not logged one by one\n", r.counted);
        return;
    }
    if (mgraddr_family(&r.from) == 0) {
        qarndg_logf("WARNING: %s of unknown senders: %u more, not logged one by one\n", r.kind, r.counted);
        return;
    }
    char at[64];
    scmc_addrtext(&r.from, at, sizeof at);
    qarndg_logf("WARNING: %s from %s/%u: %u more, not logged one by one\n", r.kind, at,
                unsigned(mgraddr_port(&r.from)), r.counted);
}

void run_started();

// The minute mark: each run's count is logged; a run without a refusal in the last minute ends.
void runs_tick(void *)
{
    auto &runs = rs.runs;
    for (auto it = runs.begin(); it != runs.end();) {
        log_count(*it);
        it->counted = 0;
        if (it->seen == 0) {
            it = runs.erase(it);
        } else {
            it->seen = 0;
            ++it;
        }
    }
    rs.runs_armed = false;
    if (!runs.empty()) run_started();
}

// A new run: the minute mark armed, unless it is armed already.
void run_started()
{
    if (!rs.runs_armed) rs.runs_armed = tm_timeout(&rs.runs, runs_tick, CMR_RUNTICKS, &rs.runs_timer) != nullptr;
}

void runs_disarm()
{
    if (rs.runs_armed) tm_untimeout(&rs.runs);
    rs.runs_armed = false;
}

const char *fault_kind(const scmc_rcvfault *f)
{
    return f->kind == SCMC_FLT_MSG ? "datagram that is no whole message"
                                   : "error of an answer to a closed port";
}

// A receive fault on the main thread: its record is written when a sender of it is logged.
// The errors whose sender the kernel did not name count as those of one sender, no address.
void take_fault(const scmc_rcvfault *f)
{
    bool write = false;
    for (int i = 0; i < f->nsenders; i++)
        if (cmr_refusal(&f->senders[i], fault_kind(f)) & CMR_RF_LOG) write = true;
    const mgr_sockaddr none{};
    if (f->unknown && (cmr_refusal(&none, fault_kind(f)) & CMR_RF_LOG)) write = true;
    if (write) scmc_rcvfault_write(f);
}

// ---------------------------------------------------------------------------------------
// Sending

int send_now(void *msg, int32_t handle, int32_t value, int32_t type, int32_t size, const mgr_sockaddr *to)
{
    auto *m = static_cast<uint8_t *>(msg);
    put_host32(m, offsetof(rcm_msghdr, type), type);
    put_host32(m, offsetof(rcm_msghdr, handle), handle);
    put_host32(m, offsetof(rcm_msghdr, value), value);
    put_host32(m, offsetof(rcm_msghdr, len), size - RCM_HDRSZ);
    if (send_from(&rs.snd, m, to) != 0) return -1;
    rs.sndcnt++;
    return 0;
}

int32_t traffic_limit()
{
    const char *v = std::getenv("QARNMTRFCTL");
    if (!v || !*v) return 0;
    errno = 0;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (errno || *end || n < 0 || n > INT32_MAX) return 0;
    return static_cast<int32_t>(n);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Endpoint

int cmr_repcre()
{
    if (rs.open) cmr_repdel();
    // The events of an endpoint closed earlier, whose receive thread has ended by now.
    if (rs.ep.reqevt >= 0) scmc_evtclose(rs.ep.reqevt);
    if (rs.ep.rspevt >= 0) scmc_evtclose(rs.ep.rspevt);
    rs.ep = rcm_hdl{};
    rs.ep.sock = -1;
    rs.ep.reqevt = rs.ep.rspevt = -1;
    if (scmcrepcr(&rs.ep, mgr_addr()) != 0) {
        qarndg_lognf("ERROR:cmr_repcre[scmcrepcr fail]\n");
        return -1;
    }
    for (auto &f : rs.table) f = cmr_rrcvf_noent;
    rs.ep.valid = RCM_VALID;
    rs.ep.valid2 = 0;
    rs.snd = rs.ep;
    rs.open = true;
    rs.stopping = false;
    scmc_reqevt[1] = rs.ep.reqevt;
    rs.sndcnt = 0;
    rs.qcnt = 0;
    rs.queue.clear();
    runs_disarm();
    rs.runs.clear();
    rs.faulted = false;
    scmc_rcvfault_hook = fault_hook;
    cmdr_rscinit();
    rs.trfmax = traffic_limit();
    if (rs.trfmax != 0) qarndg_logf("[RCOM] : QARNM MAX traffic has been set to '%d'\n", rs.trfmax);
    if (!cfg_nextallow(nullptr))
        qarndg_logf("WARNING: QARNM_ALLOW_INST has no entry: the IP command device serves no other QARNM "
                    "until QARNM_ALLOW_INST names its clients.\n");
    return 0;
}

int cmr_entf(int type, cmr_handler req, cmr_handler rsp)
{
    if (type < 0 || type > 7) {
        qarndg_lognf("ERROR:cmr_entf[Invalid type=%d]\n", type);
        return -1;
    }
    rs.table[type] = req ? req : cmr_rrcvf_noent;
    rs.table[type + 8] = rsp ? rsp : cmr_rrcvf_noent;
    return 0;
}

int cmr_recv(int mode)
{
    if (mode == 1) {
        recv_loop();
        return 0;
    }
    if (rs.open) {
        if (rs.faulted) {
            rs.faulted = false;
            take_fault(&rs.fault);
        } else {
            dispatch();
        }
        scmc_evtset(rs.ep.rspevt);
    }
    return 0;
}

void cmr_repdel()
{
    if (!rs.open) return;
    // The runs end with the endpoint.
    runs_disarm();
    for (const refusal_run &r : rs.runs) log_count(r);
    rs.runs.clear();
    rs.stopping = true;
    if (scmc_reqevt[1] == rs.ep.reqevt) scmc_reqevt[1] = -1;
    // Wakes a receive in progress, which then sees the stop.
    if (rs.ep.sock >= 0) ::shutdown(rs.ep.sock, SHUT_RDWR);
    scmc_evtset(rs.ep.rspevt);
    scmcclosesock(&rs.ep);
    rs.snd.sock = -1;
    rs.ep.valid = 0;
    rs.open = false;
    rs.queue.clear();
    rs.qcnt = 0;
    ipsc_closeep();
}

rcm_hdl *cmr_gethdl() { return rs.open ? &rs.ep : nullptr; }

uint8_t *cmr_rrcvf_noent(uint8_t *msg, int32_t, int32_t, int)
{
    // Any host can send such a type: the event log hears of it only from a configured peer,
    // once for a run of them.
    mgr_sockaddr from;
    std::memcpy(&from, msg, sizeof from);
    const int rf = cmr_refusal(&from, "datagram of a type without a handler");
    if (rf & CMR_RF_LOG) {
        qarndg_lognf("Assert (%s) failed at line %d in file %s\n", "condition", 735, "qarnmc");
        qarndg_lognf("NO ENTRY (* cm_rrcvf[])() function\n");
    }
    if (rf & CMR_RF_EVENT) qarndg_event(2, "[QARNM_004] Fatal QARNM internal error: qarnm assert failure\n");
    // It is answered, and the manager serves on.
    put_host32(msg, offsetof(rcm_msghdr, result), -1);
    put_host32(msg, offsetof(rcm_msghdr, len), 0);
    return msg;
}

// ---------------------------------------------------------------------------------------
// Sending under the limit

int cmr_snd(void *msg, int32_t handle, int32_t value, int32_t type, int32_t size, const mgr_sockaddr *to)
{
    if (type < 0 || type > 7) {
        qarndg_lognf("ERROR:cmr_snd[Invalid type=%d]\n", type);
        return -1;
    }
    if (!rs.open || !msg || !to || size < RCM_HDRSZ || size > RCM_MSGMAX) {
        qarndg_logf("ERROR:cmr_snd[send fail]\n");
        return -1;
    }
    if (rs.trfmax > 0 && rs.sndcnt >= rs.trfmax) {
        try {
            rs.queue.push_back(queued{msg, handle, value, type, size, to});
        } catch (const std::bad_alloc &) {
            qarndg_logf("ERROR:cmr_snd[malloc fail]\n");
            return -1;
        }
        rs.qcnt++;
        qarndg_trace(4, 22, TRC_END, "[RCOM]: cmr_snd() : queued a send msg[hdl=0x%08x],[qcnt= %d]\n",
                     static_cast<unsigned>(handle), rs.qcnt);
        return 0;
    }
    if (rs.trfmax > 0 && !rs.queue.empty())
        qarndg_logf("WARNING : cmr_snd[sent a msg with sndcnt=%d,qcnt=%d]\n", rs.sndcnt, rs.qcnt);
    if (send_now(msg, handle, value, type, size, to) != 0) {
        qarndg_logf("ERROR:cmr_snd[send fail]\n");
        return -1;
    }
    return 0;
}

void cmr_sndwq(int32_t handle, int32_t value, int timedout)
{
    if (rs.trfmax <= 0) return;
    const auto h = static_cast<unsigned>(handle);
    if (timedout) {
        qarndg_logf("ERROR : cmr_sndwq[called with TIMEOUT], qcnt=%d,rhdl=0x%08x\n", rs.qcnt, h);
        bool removed = false;
        for (auto it = rs.queue.begin(); it != rs.queue.end();) {
            if (it->handle == handle && it->value == value) {
                it = rs.queue.erase(it);
                rs.qcnt--;
                removed = true;
                qarndg_logf(
                    "ERROR:cmr_sndwq[freed a send msg on the queue with timeout], qcnt=%d,rhdl=0x%08x\n",
                    rs.qcnt, h);
            } else {
                ++it;
            }
        }
        // A request still queued was never sent and held no credit.
        if (removed) return;
    }
    if (rs.sndcnt == 0)
        qarndg_logf("WARNING : cmr_sndwq[a response delayed due to be called with sndcnt == 0], "
                    "qcnt=%d,rhdl=0x%08x\n",
                    rs.qcnt, h);
    else
        rs.sndcnt--;
    if (rs.queue.empty()) return;
    const queued q = rs.queue.front();
    rs.queue.pop_front();
    rs.qcnt--;
    if (send_now(q.msg, q.handle, q.value, q.type, q.size, q.to) != 0)
        qarndg_logf("ERROR:cmr_sndwq[send fail]\n");
    qarndg_trace(4, 22, TRC_END,
                 "[RCOM]: cmr_sndwq() : send a queued msg[hdl=0x%08x],[qcnt= %d],[sndcnt=%d]\n",
                 static_cast<unsigned>(q.handle), rs.qcnt, rs.sndcnt);
}

int cmr_rspsnd(void *reply, int32_t handle, int32_t value, int32_t result, int32_t size, const void *request)
{
    auto *r = static_cast<uint8_t *>(reply);
    const auto *rq = static_cast<const uint8_t *>(request);
    const int32_t type = rq ? get_host32(rq, offsetof(rcm_msghdr, type)) : -1;
    if (!rs.open || !r || !request_type(type) || size < RCM_HDRSZ || size > RCM_MSGMAX) {
        qarndg_logf("ERROR:cmr_rspsnd[respsend fail]\n");
        return -1;
    }
    mgr_sockaddr to;
    std::memcpy(&to, rq, sizeof to);
    put_host32(r, offsetof(rcm_msghdr, handle), handle);
    put_host32(r, offsetof(rcm_msghdr, value), value);
    put_host32(r, offsetof(rcm_msghdr, result), result);
    put_host32(r, offsetof(rcm_msghdr, len), size - RCM_HDRSZ);
    put_host32(r, offsetof(rcm_msghdr, type), type + 8);
    if (send_from(&rs.snd, r, &to) != 0) {
        qarndg_logf("ERROR:cmr_rspsnd[respsend fail]\n");
        return -1;
    }
    return 0;
}

int32_t cmr_sndcnt() { return rs.sndcnt; }
int32_t cmr_qcnt() { return rs.qcnt; }
int32_t cmr_trfmax() { return rs.trfmax; }

// ---------------------------------------------------------------------------------------
// Allow list

// An empty list lets no one in: the kernel proves only the sender's address, and a command
// block written through the IP command device can do anything the array allows, so only the
// managers the configuration names as clients may send one.
const uint8_t *cmr_chkallow(const mgr_sockaddr *sender)
{
    for (const mgr_sockaddr *e = cfg_nextallow(nullptr); e; e = cfg_nextallow(e))
        if (cmr_samesender(e, sender)) return nullptr;
    return REJECT_SENSE;
}

// ---------------------------------------------------------------------------------------
// Paired instances

int cmr_grppaired(const cfg_group *g, const mgr_sockaddr *sender)
{
    for (const cfg_inst *e = g->inst_head.next; e != &g->inst_head; e = e->next)
        if (cmr_samesender(&e->addr, sender)) return 1;
    return 0;
}

int cmr_ispaired(const mgr_sockaddr *sender)
{
    const cfg_group *head = &qarnm_conf.grp_head;
    for (const cfg_group *g = head->next; g && g != head; g = g->next)
        if (cmr_grppaired(g, sender)) return 1;
    for (const cfg_group *g = head->next_b; g && g != head; g = g->next_b)
        if (cmr_grppaired(g, sender)) return 1;
    return 0;
}

int cmr_frompaired(const uint8_t *msg, const char *what)
{
    mgr_sockaddr from;
    std::memcpy(&from, msg, sizeof from);
    if (cmr_ispaired(&from)) return 1;
    if (cmr_refused(msg, what)) {
        char at[64];
        scmc_addrtext(&from, at, sizeof at);
        qarndg_logf("ERROR: %s from %s/%u refused: not a remote QARNM of any group\n", what, at,
                    unsigned(mgraddr_port(&from)));
    }
    return 0;
}

int cmr_grpfrompaired(const uint8_t *msg, const char *group, const char *what)
{
    mgr_sockaddr from;
    std::memcpy(&from, msg, sizeof from);
    const cfg_group *head = &qarnm_conf.grp_head;
    for (const cfg_group *g = head->next; g && g != head; g = g->next)
        if (std::strncmp(g->name, group, sizeof g->name) == 0 && cmr_grppaired(g, &from)) return 1;
    for (const cfg_group *g = head->next_b; g && g != head; g = g->next_b)
        if (std::strncmp(g->name, group, sizeof g->name) == 0 && cmr_grppaired(g, &from)) return 1;
    if (cmr_refused(msg, what)) {
        char at[64];
        scmc_addrtext(&from, at, sizeof at);
        qarndg_logf("ERROR: %s from %s/%u refused: not a remote QARNM of group %s\n", what, at,
                    unsigned(mgraddr_port(&from)), group);
    }
    return 0;
}

int cmr_refusal(const mgr_sockaddr *from, const char *kind)
{
    auto &runs = rs.runs;
    for (refusal_run &r : runs) {
        if (!r.kind || std::strcmp(r.kind, kind) != 0) continue;
        // Senders of no address (an error the kernel named none for) are one.
        const bool none = mgraddr_family(&r.from) == 0 && mgraddr_family(from) == 0;
        if (!none && !cmr_samesender(&r.from, from)) continue;
        r.seen++;
        if (r.peer) return CMR_RF_LOG;
        r.counted++;
        return 0;
    }
    // Past the table strangers share one run; the configuration bounds the peers' runs.
    const bool peer = configured(from);
    if (runs.size() >= size_t(CMR_RUNSMAX) && !peer) {
        for (refusal_run &r : runs)
            if (!r.kind) {
                r.seen++;
                r.counted++;
                return 0;
            }
    }
    try {
        refusal_run r;
        if (runs.size() < size_t(CMR_RUNSMAX) || peer) {
            r.from = *from;
            r.kind = kind;
            r.peer = peer;
        }
        r.seen = 1;
        runs.push_back(r);
    } catch (const std::bad_alloc &) {
        return CMR_RF_LOG;
    }
    run_started();
    return peer ? CMR_RF_LOG | CMR_RF_EVENT : CMR_RF_LOG;
}

int cmr_refused(const uint8_t *msg, const char *kind)
{
    mgr_sockaddr from;
    std::memcpy(&from, msg, sizeof from);
    return (cmr_refusal(&from, kind) & CMR_RF_LOG) != 0;
}

int cmr_refusalruns() { return int(rs.runs.size()); }

const mgr_sockaddr *cfg_nextallow(const mgr_sockaddr *prev)
{
    const cfg_inst *head = &qarnm_conf.allow_head;
    const cfg_inst *e = head->next;
    if (prev) {
        const auto *cur = reinterpret_cast<const cfg_inst *>(reinterpret_cast<const uint8_t *>(prev) -
                                                             offsetof(cfg_inst, addr));
        e = cur->next;
    }
    if (!e || e == head) return nullptr;
    return &e->addr;
}
