// The scripted fake manager on the mgrsim program's server: the handlers reached through
// one adapter in the server's table, their replies and kept requests.
#include <cstring>
#include <mutex>

#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "lib/timerq.h"
#include "mgr/server/lcmsrv.h"
#include "osd/sqarnmc.h"
#include "tests/support/fakemgr/fakemgr.h"

namespace {
fakemgr_server *g_cur; // the server whose handlers the adapter runs

lcm_hdl *ep_of(fakemgr_server &s) { return static_cast<lcm_hdl *>(s.ep); }

// Kept requests are polled from the timer queue, every tick while any is kept.
void poll_deferred(void *arg)
{
    auto &s = *static_cast<fakemgr_server *>(arg);
    for (size_t i = 0; i < s.deferred.size();) {
        fakemgr_ctx ctx{&s, s.model, nullptr, s.deferred[i].first};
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

void arm_deferred(fakemgr_server &s)
{
    if (s.running && !s.deferred.empty() && s.defer_tm.next == &s.defer_tm)
        tm_timeout(&s, poll_deferred, 1, &s.defer_tm);
}

void trc_defaults(trcctl *t)
{
    std::memset(t, 0, sizeof *t);
    t->flags = TRC_DEFAULT | TRC_ON | TRC_BUF;
    t->level = 4;
    std::memset(t->mask, 0xff, sizeof t->mask);
}
} // namespace

// The one adapter through which the server's table reaches the handlers: a type without
// one is the server's own default.
uint8_t *fakemgr_adapter(uint8_t *msg, int32_t value)
{
    fakemgr_server *s = g_cur;
    const lcm_msghdr h = lcm_gethdr(msg);
    if (!s || !fakemgr_handler_get(h.type)) return cm_lrcvf_noent(msg, value);
    const int32_t size = lcm_msgsize(h.type);
    if (size > 0 && !cm_lenok(msg, size)) return msg;
    fakemgr_dispatch(*s, h.sender, msg, cm_reqlen(msg));
    return nullptr;
}

namespace {
// Makes `s` the server whose handlers the adapter runs, with the model and instance they
// answer from.
void attach(fakemgr_server &s, sim_model *model, int inst, int dom)
{
    fakemgr_setup();
    s.model = model;
    s.inst = inst;
    s.dom = dom;
    trc_defaults(&s.cmdtrc);
    trc_defaults(&s.mgrtrc);
    s.cmdring = s.mgrring = trcring{0, 1048576};
    s.ep = cm_lephdl();
    s.defer_tm.next = s.defer_tm.prev = &s.defer_tm;
    g_cur = &s;
}
} // namespace

int fakemgr_open(fakemgr_server &s, sim_model *model, int inst, int dom)
{
    // Only an instance whose scenario names its own service talks to other managers, so the
    // instances of the tests' scenarios never contend for the default ports.
    bool named = false;
    if (model) {
        std::lock_guard<std::mutex> g(model->mu);
        const sim_instance *in = sim_inst_get(*model, inst, dom);
        named = in && !in->service.empty();
    }
    if (mgrsim_manager_open(s.mgr, inst, dom, named) != 0) return -1;
    attach(s, model, inst, dom);
    fakemgr_entries();
    return 0;
}

void fakemgr_entries()
{
    fakemgr_setup();
    for (int t = 0; t < CM_NOREPLY_TYPE; t++) cm_entf(t, fakemgr_adapter);
}

void fakemgr_close(fakemgr_server &s)
{
    if (!s.ep) return;
    mgrsim_manager_close(s.mgr);
    s.ep = nullptr;
    if (g_cur == &s) g_cur = nullptr;
}

int fakemgr_reply(fakemgr_ctx &ctx, void *msg, int32_t value, int32_t result, int32_t total)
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
    return scmclio(LCM_SEND, ep, msg, &tmo);
}

void fakemgr_defer(fakemgr_ctx &ctx, std::function<bool(fakemgr_ctx &)> poll)
{
    ctx.srv->deferred.emplace_back(ctx.sender, std::move(poll));
    arm_deferred(*ctx.srv);
}

std::string fakemgr_field(const char *p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len]) len++;
    return std::string(p, len);
}

void fakemgr_dispatch(fakemgr_server &s, const lcm_addr &sender, uint8_t *msg, int len)
{
    fakemgr_ctx ctx{&s, s.model, nullptr, sender};
    {
        std::lock_guard<std::mutex> g(s.model->mu);
        ctx.inst = sim_inst_get(*s.model, s.inst, s.dom);
    }
    const lcm_msghdr h = lcm_gethdr(msg);
    s.served++;
    fakemgr_handler fn = fakemgr_handler_get(h.type);
    if (h.type < 0 || h.type > 15 || !fn || !ctx.inst) {
        if (h.type < 0 || h.type > 15) qarndg_logf("ERROR:cm_recv[Invalid_msg type=%d]\n", h.type);
        fakemgr_reply(ctx, msg, 0, -1, len);
        return;
    }
    fn(ctx, msg, len);
}

int fakemgr_run(fakemgr_server &s)
{
    s.defer_tm.next = s.defer_tm.prev = &s.defer_tm;
    s.running = true;
    arm_deferred(s);
    s.mgr.halted = [&s] { return s.stop || s.shutdown; };
    mgrsim_manager_run(s.mgr);
    s.running = false;
    if (s.defer_tm.next != &s.defer_tm) tm_untimeout(&s);
    return 0;
}

void fakemgr_stop(fakemgr_server &s)
{
    s.stop = true;
    mgrsim_manager_stop(s.mgr);
}
