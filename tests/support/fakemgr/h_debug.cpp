// The stand-in manager's answer to the debug control request (L_DEBUG, type 10).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "osd/sqarnmp.h"
#include "tests/support/fakemgr/fakemgr.h"

namespace {

// Cuts a text that is too long and always terminates it; the bytes behind the NUL stay as they
// were.
void copytext(char *dst, size_t size, const std::string &s) { std::snprintf(dst, size, "%s", s.c_str()); }

uint32_t mgrinfo_of(const sim_model &m, const sim_instance &in)
{
    uint32_t info = in.mgrinfo_extra;
    // One device without a device file clears this; an instance with no groups or devices keeps it
    // true.
    bool allreg = true;
    for (const auto &g : in.groups)
        for (const auto &d : g.devs)
            if (d.devfile.empty()) allreg = false;
    // Only the presence of the variable counts, so one set to an empty text turns the flag on too.
    if (std::getenv("QARNMPROMOD")) info |= MGRINFO_PROMOD;
    if (std::getenv("QARNMCAPLUNM")) info |= MGRINFO_CAPLUNM;
    if (allreg) info |= MGRINFO_ALLREG;
    for (uint32_t serial : in.units) {
        auto it = m.arrays.find(serial);
        if (it == m.arrays.end()) continue;
        if (it->second.capbits & 0x80) info |= MGRINFO_PROMOD;
        if (it->second.grpreq) info |= MGRINFO_RSGCHK | MGRINFO_CAPLUNM;
    }
    return info;
}

// Takes the minimum of each level separately, so the result may match no single unit: levels 5/3
// and 4/7 give 4 * 256 + 3 = 1027. No units give 0; units of which the model knows none give
// 65535.
int unitlevel_of(const sim_model &m, const sim_instance &in)
{
    int l1 = 255, l2 = 255;
    for (uint32_t serial : in.units) {
        auto it = m.arrays.find(serial);
        if (it == m.arrays.end()) continue;
        if (it->second.level1 < l1) l1 = it->second.level1;
        if (it->second.level2 < l2) l2 = it->second.level2;
    }
    return in.units.empty() ? 0 : l1 * 256 + l2;
}

std::string logdir_of(const sim_instance &in)
{
    if (!in.logdir.empty()) return in.logdir;
    return "C:\\QARNM\\log\\curlog\\qarnmlog_sim";
}

void unit_cmddev(const sim_model &m, const sim_instance &in, int index, dbgmsg &d)
{
    // Cleared before the checks, so a bad index, an unknown array or one without a command device
    // answers with an empty name, the three flags below staying as the request had them.
    std::memset(d.cmddev, 0, sizeof d.cmddev);
    if (index < 0 || index >= static_cast<int>(in.units.size())) return;
    auto it = m.arrays.find(in.units[static_cast<size_t>(index)]);
    if (it == m.arrays.end() || it->second.cmddev.empty()) return;
    // Cut before the mark is added, so a long name cannot push the "*" out: at most 62 characters
    // and the mark.
    std::string name = it->second.cmddev.substr(0, 62);
    if (it->second.capbits & 0x80) name += "*";
    copytext(d.cmddev, sizeof d.cmddev, name);
    d.attached = 1;
    d.used = 0;
    d.same = 0;
}

} // namespace

void fakemgr_h_debug(fakemgr_ctx &ctx, uint8_t *msg, int /*len*/)
{
    dbgmsg d;
    std::memcpy(&d, msg, sizeof d);
    fakemgr_server &s = *ctx.srv;
    int32_t rc = 0;
    {
        // Held while the answer is built, since a sub-command may change the model's groups; the
        // block ends before the reply is sent, so sending does not hold up other users of the
        // model.
        std::lock_guard<std::mutex> g(ctx.model->mu);
        const sim_instance &in = *ctx.inst;
        d.mgrpid = osd_getpid();
        d.unitlevel = unitlevel_of(*ctx.model, in);
        copytext(d.logdir, sizeof d.logdir, logdir_of(in));
        d.fctbl = in.fctbl;
        d.unitcount = static_cast<int32_t>(in.units.size());
        d.mgrinfo = mgrinfo_of(*ctx.model, in);
        // Taken before the switch but applied after it: a scripted fault replaces the result code,
        // while the sub-command still has its effect.
        const int fault = sim_fault_take(*ctx.model, "debug", 0, -1);
        switch (d.sub) {
        case DBG_GETCMDTRC:
            d.trc = s.cmdtrc;
            d.ringpos = s.cmdring.pos;
            d.ringsize = s.cmdring.size;
            break;
        case DBG_GETMGRTRC:
            d.trc = s.mgrtrc;
            d.ringpos = s.mgrring.pos;
            d.ringsize = s.mgrring.size;
            break;
        case DBG_SETCMDTRC:
            s.cmdtrc = d.trc;
            s.cmdring = trcring{d.ringpos, d.ringsize};
            break;
        case DBG_SETMGRTRC: s.mgrtrc = d.trc; break;
        case DBG_SHUTDOWN:
            qarndg_trcf("[L_DEBUG] : Received shutdown!!!\n");
            // Only sets the flag; the requester still gets its reply below.
            s.shutdown = true;
            break;
        case DBG_CMDDEV:
        case DBG_NEXTCMDDEV: unit_cmddev(*ctx.model, in, d.unitindex, d); break;
        case DBG_INSTADDR:
        case DBG_NEXTINSTADDR: {
            std::memset(d.addr, 0, sizeof d.addr);
            std::memset(d.service, 0, sizeof d.service);
            // One byte more than the field, because a group name of the full 32 characters carries
            // no NUL.
            char name[33];
            std::memcpy(name, d.group, 32);
            name[32] = 0;
            sim_group *grp = sim_group_get(*ctx.inst, name);
            // An unknown group leaves both texts empty, and the result stays 0.
            if (!grp) break;
            // Rotates the addresses: the current one goes to the end and the first of the list
            // becomes current. A with [B, C] becomes B with [C, A], and the third request brings A
            // back. The change stays in the model, so a later DBG_INSTADDR reports the new
            // address.
            if (d.sub == DBG_NEXTINSTADDR && !grp->nextaddrs.empty()) {
                grp->nextaddrs.emplace_back(grp->addr, grp->service);
                grp->addr = grp->nextaddrs.front().first;
                grp->service = grp->nextaddrs.front().second;
                grp->nextaddrs.erase(grp->nextaddrs.begin());
            }
            copytext(d.addr, sizeof d.addr, grp->addr);
            copytext(d.service, 31, grp->service);
            break;
        }
        case DBG_STOPIO: qarndg_trcf("[L_DEBUG] : QARNM has been set to EIO for command device!!!\n"); break;
        case DBG_DETACH: qarndg_trcf("[L_DEBUG] : QARNM has been detached to the command device!!!\n"); break;
        default: rc = -1;
        }
        if (fault) rc = fault;
    }
    std::memcpy(msg, &d, sizeof d);
    fakemgr_reply(ctx, msg, 0, rc, L_DEBUG_SZ);
}
