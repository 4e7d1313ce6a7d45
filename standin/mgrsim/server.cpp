// The stand-in manager on the manager side's local message server: the older handlers
// reached through one adapter in the server's table, their replies and kept requests, and
// the main loop over the request events and the timer queue.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "lib/timerq.h"
#include "mgr/debugsrv.h"
#include "mgr/lcmsrv.h"
#include "osd/clockseam.h"
#include "osd/sqarndl.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"
#include "standin/mgrsim/mgrsim.h"
#include "standin/mgrsim/remote.h"

namespace {
mgrsim_server *g_cur; // the server whose handlers the adapter runs

lcm_hdl *ep_of(mgrsim_server &s) { return static_cast<lcm_hdl *>(s.ep); }

// Kept requests are polled from the timer queue, every tick while any is kept.
void poll_deferred(void *arg)
{
    auto &s = *static_cast<mgrsim_server *>(arg);
    for (size_t i = 0; i < s.deferred.size();) {
        mgrsim_ctx ctx{&s, s.model, nullptr, s.deferred[i].first};
        {
            std::lock_guard<std::mutex> g(s.model->mu);
            ctx.inst = sim_inst_get(*s.model, s.inst, s.dom);
        }
        if (s.deferred[i].second(ctx))
            s.deferred.erase(s.deferred.begin() + static_cast<long>(i));
        else
            i++;
    }
    if (!s.deferred.empty() && s.running) tm_timeout(&s, poll_deferred, 1, &s.defer_tm);
}

void arm_deferred(mgrsim_server &s)
{
    if (s.running && !s.deferred.empty() && s.defer_tm.next == &s.defer_tm)
        tm_timeout(&s, poll_deferred, 1, &s.defer_tm);
}

// The closing of a received signal ends with the signal raised again under its default
// action. mgrsim ends through its own return instead, which puts its arrays and files away
// and exits 0: the hook only notes the raise.
void note_reraise(int sig, void *arg) { static_cast<mgrsim_server *>(arg)->stopsig = sig; }

void trc_defaults(trcctl *t)
{
    std::memset(t, 0, sizeof *t);
    t->flags = TRC_DEFAULT | TRC_ON | TRC_BUF;
    t->level = 4;
    std::memset(t->mask, 0xff, sizeof t->mask);
}
} // namespace

// The one adapter through which the server's table reaches the older handlers: a type
// without one is the server's own default.
uint8_t *mgrsim_adapter(uint8_t *msg, int32_t value)
{
    mgrsim_server *s = g_cur;
    const lcm_msghdr h = lcm_gethdr(msg);
    if (!s || !mgrsim_handler_get(h.type)) return cm_lrcvf_noent(msg, value);
    const int32_t size = lcm_msgsize(h.type);
    if (size > 0 && !cm_lenok(msg, size)) return msg;
    mgrsim_dispatch(*s, h.sender, msg, cm_reqlen(msg));
    return nullptr;
}

int mgrsim_open(mgrsim_server &s, sim_model *model, int inst, int dom)
{
    // A fresh timer queue before anything arms a timer: the monitor's start arms its poll
    // timer between the open and the run.
    tm_init();
    mgrsim_setup();
    s.model = model;
    s.inst = inst;
    s.dom = dom;
    trc_defaults(&s.cmdtrc);
    trc_defaults(&s.mgrtrc);
    s.cmdring = s.mgrring = trcring{0, 1048576};
    if (cm_lepcre() != 0) return -1;
    s.ep = cm_lephdl();
    g_cur = &s;
    mgrsim_entries();
    // Only an instance whose scenario names its own service talks to other managers, so the
    // instances of older scenarios never contend for the default ports.
    bool named = false;
    if (model) {
        std::lock_guard<std::mutex> g(model->mu);
        const sim_instance *in = sim_inst_get(*model, inst, dom);
        named = in && !in->service.empty();
    }
    if (named) mgrsim_remote_open();
    return 0;
}

void mgrsim_entries()
{
    mgrsim_setup();
    for (int t = 0; t < CM_NOREPLY_TYPE; t++) cm_entf(t, mgrsim_adapter);
}

void mgrsim_close(mgrsim_server &s)
{
    if (!s.ep) return;
    mgrsim_remote_stop();
    cm_lepdel();
    s.ep = nullptr;
    if (g_cur == &s) g_cur = nullptr;
}

int mgrsim_reply(mgrsim_ctx &ctx, void *msg, int32_t value, int32_t result, int32_t total)
{
    lcm_hdl *ep = ep_of(*ctx.srv);
    if (!ep || total < LCM_HDRSZ || total > LCM_MSGMAX) return -1;
    lcm_msghdr h = lcm_gethdr(msg);
    h.sender = ep->me;
    h.value = value;
    h.result = result;
    h.length = total - LCM_HDRSZ;
    lcm_puthdr(msg, h);
    ep->peer = ctx.sender;
    int32_t tmo = 0;
    return scmclio(2, ep, msg, &tmo);
}

void mgrsim_defer(mgrsim_ctx &ctx, std::function<bool(mgrsim_ctx &)> poll)
{
    ctx.srv->deferred.emplace_back(ctx.sender, std::move(poll));
    arm_deferred(*ctx.srv);
}

std::string mgrsim_field(const char *p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len]) len++;
    return std::string(p, len);
}

void mgrsim_dispatch(mgrsim_server &s, const lcm_addr &sender, uint8_t *msg, int len)
{
    mgrsim_ctx ctx{&s, s.model, nullptr, sender};
    {
        std::lock_guard<std::mutex> g(s.model->mu);
        ctx.inst = sim_inst_get(*s.model, s.inst, s.dom);
    }
    const lcm_msghdr h = lcm_gethdr(msg);
    s.served++;
    mgrsim_handler fn = mgrsim_handler_get(h.type);
    if (h.type < 0 || h.type > 15 || !fn || !ctx.inst) {
        if (h.type < 0 || h.type > 15) qarndg_logf("ERROR:cm_recv[Invalid_msg type=%d]\n", h.type);
        mgrsim_reply(ctx, msg, 0, -1, len);
        return;
    }
    fn(ctx, msg, len);
}

int mgrsim_run(mgrsim_server &s)
{
    // The server idles on its descriptors in host time, so that it leaves the clock of an
    // in-process test to the test.
    clock_thread_hostpoll(true);
    s.defer_tm.next = s.defer_tm.prev = &s.defer_tm;
    s.running = true;
    arm_deferred(s);
    mgrsim_remote_start();
    std::thread rcv([] {
        clock_thread_hostpoll(true);
        int mode = 1;
        cm_recv(&mode);
    });
    bool signalled = false;
    while (!s.stop && !s.shutdown) {
        const int32_t ticks = tm_dispatch();
        if (s.stop || s.shutdown) break;
        const int r = scmcwaitreq(ticks);
        if (s.stop) break;
        if (r == 1) {
            int mode = 0;
            cm_recv(&mode);
        } else if (r == 2) {
            mgrsim_remote_step();
        } else if (r == 3) {
            signalled = true;
            break;
        }
    }
    s.running = false;
    if (s.defer_tm.next != &s.defer_tm) tm_untimeout(&s);
    // The local receive thread ends before its endpoint closes.
    cm_lepstop();
    rcv.join();
    if (signalled) {
        // The manager's own closing: its log line, the endpoints, the debug package and the
        // log; the re-raise at its end only noted.
        const osd_raise_fn prev = osd_raise_hook(note_reraise, &s);
        qarnmshutdown_main();
        osd_raise_hook(prev, nullptr);
    }
    mgrsim_remote_stop();
    clock_thread_hostpoll(false);
    return 0;
}

void mgrsim_stop(mgrsim_server &s)
{
    s.stop = true;
    if (scmc_reqevt[0] >= 0) scmc_evtset(scmc_reqevt[0]);
}

namespace {
const char *const type_names[CM_NTYPES] = {
    nullptr,   "L_QRY1",  "L_QRY1P", nullptr,   nullptr,   "L_CMD", "R_CMD", "L_RDCFG",
    "R_RDCFG", "L_RDEVT", "L_DEBUG", "L_WTEVT", "L_WTSYN", nullptr, nullptr, nullptr};

const char *who_serves(int t, cm_handler h)
{
    if (t == CM_NOREPLY_TYPE) return "none (never answered)";
    if (h == mgrsim_adapter) return mgrsim_handler_get(t) ? "stand-in" : "none";
    if (h == mgrsim_wtevt_alone) return "real, stand-in through the paired site";
    if (h && h != cm_lrcvf_noent) return "real";
    return "none";
}
} // namespace

void mgrsim_handlers_print(std::FILE *out)
{
    for (int t = 0; t < CM_NTYPES; t++)
        std::fprintf(out, "%2d %-8s %s\n", t, type_names[t] ? type_names[t] : "-", who_serves(t, cm_lrcvf_get(t)));
}

void mgrsim_handlers_print_ways(std::FILE *out)
{
    cm_handler paired[CM_NTYPES];
    mgrsim_entries();
    mgrsim_real_entries(true);
    for (int t = 0; t < CM_NTYPES; t++) paired[t] = cm_lrcvf_get(t);
    mgrsim_entries();
    mgrsim_real_entries(false);
    for (int t = 0; t < CM_NTYPES; t++) {
        const char *alone = who_serves(t, cm_lrcvf_get(t));
        const char *two = who_serves(t, paired[t]);
        std::fprintf(out, "%2d %-8s ", t, type_names[t] ? type_names[t] : "-");
        if (std::strcmp(alone, two) == 0)
            std::fprintf(out, "%s\n", alone);
        else
            std::fprintf(out, "%s (paired), %s (alone)\n", two, alone);
    }
}
