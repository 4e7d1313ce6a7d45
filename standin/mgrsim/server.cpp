// The stand-in manager's server: the manager mailslot of one instance, the check of each
// request's sender, the dispatch by type, replies, and kept requests.
#include <poll.h>

#include <cstdio>
#include <cstring>

#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"
#include "standin/mgrsim/mgrsim.h"

namespace {
lcm_hdl *ep_of(mgrsim_server &s) { return static_cast<lcm_hdl *>(s.ep); }

void trc_defaults(trcctl *t)
{
    std::memset(t, 0, sizeof *t);
    t->flags = TRC_DEFAULT | TRC_ON | TRC_BUF;
    t->level = 4;
    std::memset(t->mask, 0xff, sizeof t->mask);
}
} // namespace

int mgrsim_open(mgrsim_server &s, sim_model *model, int inst, int dom)
{
    mgrsim_setup();
    s.model = model;
    s.inst = inst;
    s.dom = dom;
    trc_defaults(&s.cmdtrc);
    trc_defaults(&s.mgrtrc);
    s.cmdring = s.mgrring = trcring{0, 1048576};
    auto *ep = new lcm_hdl;
    if (scmclepcr(ep) != 0) {
        delete ep;
        return -1;
    }
    ep->valid = LCM_VALID;
    s.ep = ep;
    return 0;
}

void mgrsim_close(mgrsim_server &s)
{
    if (!s.ep) return;
    scmcepclose(ep_of(s));
    delete ep_of(s);
    s.ep = nullptr;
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

int mgrsim_serve_one(mgrsim_server &s, int ms)
{
    lcm_hdl *ep = ep_of(s);
    if (!ep) return -1;
    // Kept requests first: they may answer now.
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
    pollfd p{ep->own, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return 0;
    uint8_t msg[LCM_MSGMAX];
    int32_t tmo = 0;
    const int r = scmclio(5, ep, msg, &tmo);
    if (r != 0) return r == -1 ? 0 : -1;
    // Only a client socket of this manager's name space is answered: the kernel names it.
    if (std::strncmp(ep->from.name, lcm_cliprefix.name, std::strlen(lcm_cliprefix.name)) != 0) {
        qarndg_logf("ERROR:cm_recv[Invalid_reqmsg]\n");
        qarndg_dump(1, "Invalid request header", msg, LCM_HDRSZ);
        return 1;
    }
    // Handlers read whole records: what a short request leaves out reads as zero.
    std::memset(msg + ep->rcvcount, 0, static_cast<size_t>(LCM_MSGMAX - ep->rcvcount));
    mgrsim_dispatch(s, ep->from, msg, ep->rcvcount);
    return 1;
}

int mgrsim_run(mgrsim_server &s)
{
    while (!s.stop && !s.shutdown) {
        if (mgrsim_serve_one(s, s.deferred.empty() ? 100 : 10) < 0) break;
    }
    return 0;
}
