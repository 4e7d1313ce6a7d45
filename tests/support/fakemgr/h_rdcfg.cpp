// Group reads of the stand-in manager: L_RDCFG answered by a stream of device definitions,
// R_RDCFG answered from the paired site's definition of one device.
#include <cstring>
#include <mutex>
#include <string>

#include "pairop/grpctx.h"
#include "lib/exitcode.h"
#include "lib/wire/text.h"
#include "tests/support/fakemgr/h_pairop.h"

namespace {

// Both reads turn a device into a devdef with define() while the model is locked, then copy it to
// the wire form with fill_dev(). The local read first makes a plan of device positions and end
// markers, lets an installed shaper rework it, and builds one record per plan entry. The remote
// read finds the device at the paired instance and sends a single reply. The shaper and its
// counter are guarded by shaper_mu, which is taken inside the model lock, so code holding
// shaper_mu must not then lock the model.
std::mutex shaper_mu;
rdcfg_shaper shaper;
// Streams shaped since the shaper was last set; the first one is passed to the shaper as number 1.
int shaper_streams = 0;


// The model's form of a device MU# as a group definition carries it: the in-system MU#,
// or the remote-copy MU# n of 64 + n.
int32_t def_mu(const sim_group &g, const sim_dev &d)
{
    if (d.mu < 0) return 0;
    // Outside kind 1, a device MU# of 66 is reported as 2.
    return g.kind == 1 ? d.mu : d.mu - 64;
}

bool crosses_arrays(const sim_group &g)
{
    // An empty group skips the loop, so front() is not called on it.
    for (const auto &d : g.devs)
        if (d.serial != g.devs.front().serial) return true;
    return false;
}

// The fields both reads share: path, MU#, mode byte, fibre table, unit, journal.
struct devdef {
    int32_t serial, port, tid, lun, muno, fctbl, unit;
    uint8_t mode, jnlflag, jnlid;
};

// The caller holds the model lock. The unit and fibre table come from `in`, so the remote read
// must pass the peer, not the requester's instance.
devdef define(sim_model &m, const sim_instance &in, const sim_group &g, const sim_dev &d, bool crosses)
{
    devdef v{};
    v.serial = int32_t(d.serial);
    // Without an LDEV in the model, port, tid and lun keep the zeros of v{}.
    if (const sim_ldev *l = sim_ldev_get(m, d.serial, d.ldev)) {
        v.port = l->port;
        v.tid = l->tid;
        v.lun = l->lun;
    }
    v.muno = def_mu(g, d);
    v.fctbl = in.fctbl;
    v.unit = sim_unit_of(in, d.serial);
    v.mode = crosses ? 0x80 : 0;
    // A device without an MU# still needs a key for the pair lookup: 0 for kind 1, otherwise 64,
    // both of which def_mu reports as 0.
    int mu = d.mu < 0 ? (g.kind == 1 ? 0 : 64) : d.mu;
    if (const sim_pairvol *pv = sim_pair_get(m, d.serial, d.ldev, mu); pv && pv->jnlid >= 0) {
        // The flag tells journal 0 apart from no journal, since jnlid is 0 in both cases.
        v.jnlflag = 1;
        v.jnlid = uint8_t(pv->jnlid);
    }
    // A group that runs Q-marker commits carries its CTQM bits on its consistency-group devices.
    if (const sim_pairvol *pv = sim_pair_get(m, d.serial, d.ldev, mu);
        pv && (pv->ctgid >= 0 || pv->jnlid >= 0))
        v.mode |= g.ctqmbits;
    return v;
}

// The device record both group reads answer with (the name only in the local read).
void fill_dev(rdcfg_dev &r, const devdef &v)
{
    r.serial = v.serial;
    r.port = v.port;
    r.tid = v.tid;
    r.lun = v.lun;
    r.muno = v.muno;
    r.mode = v.mode;
    r.fctbl = v.fctbl;
    r.unit = v.unit;
    r.jnlflag = v.jnlflag;
    r.jnlid = v.jnlid;
}

void fill_rec(rdcfg_rec &r, const sim_group &g, const sim_dev &d, const devdef &v, int32_t marker)
{
    memset(&r, 0, sizeof r);
    text_copy(r.grpname, sizeof r.grpname, g.name.data(), g.name.size());
    r.marker = marker;
    text_copy(r.dev.devname, sizeof r.dev.devname, d.name.data(), d.name.size());
    fill_dev(r.dev, v);
}

void reply_error(fakemgr_ctx &ctx, uint8_t *msg, int32_t total, int rc)
{
    fakemgr_reply(ctx, msg, 0, rc, total);
}

} // namespace

// Setting a shaper restarts the stream count under the same lock; an empty fn turns shaping off.
void fakemgr_rdcfg_set_shaper(rdcfg_shaper fn)
{
    std::lock_guard<std::mutex> lk(shaper_mu);
    shaper = std::move(fn);
    shaper_streams = 0;
}

// Returns the first other instance that defines the group, or null. `self` is compared by address,
// so it must be an element of m.instances, and callers hold the model lock while they use the
// result.
sim_instance *fakemgr_paired_inst(sim_model &m, const sim_instance *self, const char *group)
{
    for (auto &in : m.instances)
        if (&in != self && sim_group_get(in, group)) return &in;
    return nullptr;
}

void fakemgr_h_rdcfg(fakemgr_ctx &ctx, uint8_t *msg, int len)
{
    if (len < L_RDCFG_SZ) return reply_error(ctx, msg, len < LCM_HDRSZ ? LCM_HDRSZ : len, -1);
    rdcfg_rec req;
    memcpy(&req, msg + LCM_HDRSZ, sizeof req);
    // The 33rd byte stays zero, so a name that fills all 32 bytes is still terminated.
    char grp[33] = {}, dev[33] = {};
    memcpy(grp, req.grpname, 32);
    memcpy(dev, req.dev.devname, 32);

    // Declared outside the locked block so that the replies are sent after the model lock is
    // released.
    std::vector<rdcfg_msg> out;
    {
        std::lock_guard<std::mutex> lk(ctx.model->mu);
        sim_group *g = sim_group_get(*ctx.inst, grp);
        if (!g || g->devs.empty()) return reply_error(ctx, msg, L_RDCFG_SZ, EX_ENOGRP);
        std::vector<rdcfg_reply> plan;
        const sim_devsel sel = sim_devs_select(g, dev);
        for (size_t k = 0; k < sel.size(); ++k) plan.emplace_back(int(sel.pos(k)), 0);
        if (plan.empty()) return reply_error(ctx, msg, L_RDCFG_SZ, EX_ENODEV);
        // Set before the shaper runs: three devices give the markers 0, 0, RDCFG_LAST, which the
        // shaper may then change.
        plan.back().second = RDCFG_LAST;
        {
            std::lock_guard<std::mutex> sk(shaper_mu);
            if (shaper) shaper(++shaper_streams, plan);
        }
        out.resize(plan.size());
        const bool crosses = crosses_arrays(*g);
        for (size_t k = 0; k < plan.size(); ++k) {
            // A shaped position outside the group falls back to device 0, which exists because
            // empty groups were refused above. A negative position becomes a huge size_t and takes
            // the same path.
            size_t j = size_t(plan[k].first) < g->devs.size() ? size_t(plan[k].first) : 0;
            const sim_dev &d = g->devs[j];
            memcpy(&out[k].hdr, msg, sizeof out[k].hdr); // the reply keeps the request's type
            fill_rec(out[k].rec, *g, d, define(*ctx.model, *ctx.inst, *g, d, crosses), plan[k].second);
        }
    }
    // A negative send result ends the stream, and the remaining records are dropped.
    for (auto &r : out)
        if (fakemgr_reply(ctx, &r, 0, 0, L_RDCFG_SZ) < 0) return;
}

void fakemgr_h_rrdcfg(fakemgr_ctx &ctx, uint8_t *msg, int len)
{
    if (len < R_RDCFG_SZ) return reply_error(ctx, msg, len < LCM_HDRSZ ? LCM_HDRSZ : len, -1);
    rrdcfg_msg m;
    memcpy(&m, msg, sizeof m);
    char grp[33] = {}, dev[33] = {};
    memcpy(grp, m.body.grpname, 32);
    memcpy(dev, m.body.dev.devname, 32);
    int rc = 0;
    {
        std::lock_guard<std::mutex> lk(ctx.model->mu);
        sim_instance *peer = fakemgr_paired_inst(*ctx.model, ctx.inst, grp);
        sim_group *g = peer ? sim_group_get(*peer, grp) : nullptr;
        const sim_dev *d = nullptr;
        if (g) {
            const std::vector<size_t> &named = sim_devs_named(*g, dev);
            if (!named.empty()) d = &g->devs[named.back()]; // the last of a repeated name
        }
        if (!g)
            rc = EX_ENORMT;
        else if (!d)
            rc = EX_ENODEV;
        else {
            devdef v = define(*ctx.model, *peer, *g, *d, crosses_arrays(*g));
            // Cleared only on success, so a failed read returns the request's body as it came; grp
            // and dev were copied out beforehand.
            memset(&m.body, 0, sizeof m.body);
            fill_dev(m.body.dev, v);
        }
    }
    fakemgr_reply(ctx, &m, 0, rc, R_RDCFG_SZ);
}

void fakemgr_reg_pairop()
{
    fakemgr_register(L_RDCFG, fakemgr_h_rdcfg);
    fakemgr_register(R_RDCFG, fakemgr_h_rrdcfg);
    fakemgr_register(L_CMD, fakemgr_h_lcmd);
    fakemgr_register(R_CMD, fakemgr_h_rcmd);
}
