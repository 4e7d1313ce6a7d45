// Manager link client calls: connect, exchange a request and its reply, take further
// replies, disconnect, the signal handler that closes everything, and the standard-input
// reader that watches the manager while it waits for a line.
//
// A reply is accepted only when the kernel names the manager's own mailslot socket as its
// sender, its type is the request's and its length fits that type.
#include "lib/qarnmdc.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "lib/cmdlog.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "osd/clockseam.h"
#include "osd/mgrwait.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"

namespace {

constexpr int OPEN_TRIES = 15;
constexpr int OPEN_SLEEP_TICKS = 20;

struct cm_state {
    lcm_hdl ep;
    int open;
    volatile std::sig_atomic_t insig; // the signal handler is running
    int silence_set;                  // cm_setsilence was called: the link keeps its limit
    scmc_waitinfo mgrwait;            // what the manager told of its waits (the defaults until then)
    int32_t own_timeout;              // the command's own wait (cm_setwait), -1 none
    int32_t own_interval;
    cm_rdrec rd;
};
cm_state fresh_state()
{
    cm_state s{};
    scmc_hdlinit(&s.ep);
    s.mgrwait = scmc_waitinfo_default();
    s.own_timeout = s.own_interval = -1;
    return s;
}
cm_state cs = fresh_state();

// limit: the bytes the caller's reply buffer holds.
int take_reply(const char *tag, const char *failtext, int32_t type, void *reply, int limit)
{
    uint8_t buf[LCM_MSGMAX];
    int32_t tmo = 0;
    if (scmclio(LCM_RCVWAIT, &cs.ep, buf, &tmo) != 0) {
        qarndg_logf("ERROR:%s[%s]\n", tag, failtext);
        return -1;
    }
    if (cm_replycheck(buf, cs.ep.rcvcount, cs.ep.from.name, type, lcm_mgraddr.name) != 0 ||
        cs.ep.rcvcount > limit) {
        qarndg_logf("ERROR:%s[Invalid_resp]\n", tag);
        return -1;
    }
    std::memcpy(reply, buf, static_cast<size_t>(cs.ep.rcvcount));
    const int32_t rc = lcm_getresult(buf);
    if (rc < 0) qarndg_logf("ERROR:%s[rc < 0 from QARNM]\n", tag);
    return rc;
}

int open_link(bool signals)
{
    for (int i = 0; i < OPEN_TRIES; i++) {
        if (scmclcon(dom_get(), inst_get(), &cs.ep) == 0) {
            cs.open = 1;
            // Every wait for the manager is bounded by what the manager may take, as it tells
            // it beside its mailslot, unless the command set its own limit.
            scmc_waitinfo_read(lcm_mgraddr, cs.ep.mgruid, &cs.mgrwait);
            if (!cs.silence_set) cs.ep.silence = cm_silence_for(cs.own_timeout, cs.own_interval);
            if (signals) osd_setsignals2(cm_sighandler, cm_sighandler);
            return 0;
        }
        if (i < OPEN_TRIES - 1) osd_sleep(OPEN_SLEEP_TICKS);
    }
    qarndg_logf("ERROR:cm_open[scmclcon() timeout_err]\n");
    return -1;
}

} // namespace

int32_t lcm_msgsize(int32_t type)
{
    switch (type) {
    case L_CMD: return L_CMD_SZ;
    case R_CMD: return R_CMD_SZ;
    case L_RDCFG: return L_RDCFG_SZ;
    case R_RDCFG: return R_RDCFG_SZ;
    case L_RDEVT: return L_RDEVT_SZ;
    case L_DEBUG: return L_DEBUG_SZ;
    case L_WTEVT: return L_WTEVT_SZ;
    case L_WTSYN: return L_WTSYN_SZ;
    default: return -1;
    }
}

lcm_msghdr lcm_gethdr(const void *msg)
{
    lcm_msghdr h;
    std::memcpy(&h, msg, sizeof h);
    return h;
}
void lcm_puthdr(void *msg, const lcm_msghdr &h) { std::memcpy(msg, &h, sizeof h); }
int32_t lcm_getresult(const void *msg)
{
    int32_t r;
    std::memcpy(&r, static_cast<const char *>(msg) + offsetof(lcm_msghdr, result), 4);
    return r;
}
void lcm_setresult(void *msg, int32_t r)
{
    std::memcpy(static_cast<char *>(msg) + offsetof(lcm_msghdr, result), &r, 4);
}

int cm_replycheck(const void *buf, int count, const char *from, int32_t type, const char *mgrname)
{
    if (count < LCM_HDRSZ || count > LCM_MSGMAX) return -2;
    const lcm_msghdr h = lcm_gethdr(buf);
    if (h.length != count - LCM_HDRSZ) return -2;
    const int32_t max = lcm_msgsize(type);
    if (h.type != type || (max > 0 && count > max)) return -1;
    // The kernel's sender decides; the header's name must agree with it.
    if (!from || !from[0] || !mgrname[0] || std::strcmp(from, mgrname) != 0) return -1;
    if (strnlen(h.sender.name, sizeof h.sender.name) == sizeof h.sender.name ||
        std::strcmp(h.sender.name, mgrname) != 0)
        return -1;
    return 0;
}

void cm_setsilence(int32_t ticks)
{
    cs.ep.silence = ticks > 0 ? ticks : 0;
    cs.silence_set = 1;
}

int32_t cm_waitbound(const scmc_waitinfo &w, double own_scale, int32_t timeout, int32_t interval)
{
    // The longest the manager works on a request before it answers, on its own clock: a
    // request that it forwards waits for its paired manager at every address of the group,
    // each try as long as the manager arms it. The margin is one more such try (the manager's
    // own work and queue, and the floors of its waits) and a fixed ten seconds.
    constexpr int64_t MARGIN = 1000, DEFAULT_INTERVAL = 300;
    const int64_t montmo = w.montmo > 0 ? w.montmo : 1;
    double limit = static_cast<double>(int64_t{w.tries} * w.addrs * montmo + montmo + MARGIN);
    if (timeout >= 0) {
        // A wait of the command's own: the manager polls every interval until the time-out.
        const int64_t iv = interval > 0 ? interval : DEFAULT_INTERVAL;
        limit += static_cast<double>(int64_t{timeout} + iv + timeout / iv);
    }
    // The manager's ticks on the command's clock, where the two run at other speeds.
    if (w.scale > 0 && own_scale > 0) limit = limit * own_scale / w.scale;
    return limit >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(std::ceil(limit));
}

int32_t cm_silence_for(int32_t timeout, int32_t interval)
{
    return cm_waitbound(cs.mgrwait, clock_scale(), timeout, interval);
}

void cm_setwait(int32_t timeout, int32_t interval)
{
    cs.own_timeout = timeout;
    cs.own_interval = interval;
    if (cs.open && !cs.silence_set) cs.ep.silence = cm_silence_for(timeout, interval);
}

scmc_waitinfo cm_mgrwait() { return cs.mgrwait; }

int32_t cm_getsilence() { return cs.ep.silence; }

int cm_open() { return open_link(true); }
int cm_opennosig() { return open_link(false); }

int cm_close()
{
    scmcclose(&cs.ep);
    scmcclclose(&cs.ep, 1);
    cs.open = 0;
    return 0;
}

int cm_sndrcv(void *request, int32_t value, int32_t type, int32_t total, void *reply)
{
    lcm_setresult(reply, -1);
    if (total < LCM_HDRSZ || total > LCM_MSGMAX) {
        qarndg_logf("ERROR:cm_sndrcv[sndrcv send fail]\n");
        return -1;
    }
    lcm_msghdr h = lcm_gethdr(request);
    h.sender = cs.ep.me;
    h.type = type;
    h.value = value;
    h.length = total - LCM_HDRSZ;
    lcm_puthdr(request, h);
    int32_t tmo = 0;
    cs.ep.peer = lcm_mgraddr;
    if (scmclio(LCM_SEND, &cs.ep, request, &tmo) != 0) {
        qarndg_logf("ERROR:cm_sndrcv[sndrcv send fail]\n");
        return -1;
    }
    const int32_t size = lcm_msgsize(type);
    return take_reply("cm_sndrcv", "sndrcv resp fail", type, reply, size > 0 ? size : total);
}

int cm_rcv(int32_t type, void *reply)
{
    lcm_setresult(reply, -1);
    const int32_t size = lcm_msgsize(type);
    return take_reply("cm_rcv", "rcv resp fail", type, reply, size > 0 ? size : LCM_MSGMAX);
}

void cm_sighandler(int sig)
{
    const int saved = errno;
    // A fault inside the log or close path must not recurse into them.
    if (!cs.insig) {
        cs.insig = 1;
        qarndg_logf("Received signal(SIG=%d)\n", sig);
        cm_close();
        qarndg_exit();
        cmdlog_write(nullptr);
    }
    osd_setsignals(OSD_SIG_DFL, osd_coredump);
    std::raise(sig);
    errno = saved;
}

// ---------------------------------------------------------------------------------------
// Standard-input reader

int cm_stdinrd(cm_rdrec *rec)
{
    switch (rec->mode) {
    case 0: return text_getc(stdin);
    case 1:
        if (rec->pos < rec->len) return static_cast<unsigned char>(rec->line[rec->pos++]);
        return EOF;
    case 3: {
        rec->len = 0;
        rec->eof = 0;
        for (;;) {
            if (rec->len >= 512) break;
            const int c = text_getc(stdin);
            if (c == EOF) {
                rec->eof = 1;
                break;
            }
            if (c == '\n') break;
            rec->line[rec->len++] = static_cast<char>(c);
        }
        // At the end of input the line carries no newline, so its reader sees the end.
        if (!rec->eof) rec->line[rec->len++] = '\n';
        rec->line[rec->len] = 0;
        rec->pos = 0;
        return 0;
    }
    default: return EOF;
    }
}

namespace {
struct fdwait_job {
    int evt = -1;
    cm_rdrec *rec = nullptr;
    ~fdwait_job() { scmc_evtclose(evt); }
};
} // namespace

int cm_fdwait(int fd)
{
    auto job = std::make_shared<fdwait_job>();
    job->evt = scmc_evtcreate();
    job->rec = &cs.rd;
    if (job->evt < 0) {
        qarndg_seterr(QDG_ERR_CALL | QDG_ERR_NOFMT, "qarnmdc", __LINE__, "_beginthreadex");
        qarndg_errreport();
        return -1;
    }
    try {
        std::thread([job] {
            job->rec->mode = 3;
            cm_stdinrd(job->rec);
            job->rec->mode = 1;
            scmc_evtset(job->evt);
        }).detach();
    } catch (...) {
        qarndg_seterr(QDG_ERR_CALL | QDG_ERR_NOFMT, "qarnmdc", __LINE__, "_beginthreadex");
        qarndg_errreport();
        return -1;
    }
    int32_t tmo = 0;
    if (scmcfdwt(LCM_RCVLIVE, &cs.ep, job->evt, &tmo) == 0) return 0;
    qarndg_logf("ERROR:cm_fdwait[WAIT resp fail, fd=%d]\n", fd);
    return -1;
}

int prompt_words(int mode, const char *prog, argrec *rec)
{
    std::printf("%s[%s]: ", prog, mode_name(0));
    std::fflush(stdout);
    if (mode == 1 && cm_fdwait(0) != 0) return 0;
    cm_rdrec *rd = &cs.rd;
    rd->mode = mode == 1 ? 1 : 0;
    word_split ws;
    wsplit_begin(&ws, rec, prog);
    int c;
    do {
        c = cm_stdinrd(rd);
    } while (!wsplit_put(&ws, c));
    wsplit_end(&ws);
    return ws.last == EOF ? -1 : 1;
}

void cm_reset()
{
    if (cs.ep.own >= 0) cm_close();
    scmc_hdlinit(&cs.ep);
    cs.open = 0;
    cs.insig = 0;
    cs.silence_set = 0;
    cs.mgrwait = scmc_waitinfo_default();
    cs.own_timeout = cs.own_interval = -1;
    std::memset(&cs.rd, 0, sizeof cs.rd);
    scmc_reset();
}
