// The stand-in manager's answers to the type-9 queries (L_RDEVT), from the array model.
// The event stream (opcode 0 with the mode bits) reports the status-change events that the
// model recorded for the devices of the instance's groups, one reply per event.
#include <cstring>
#include <string>

#include "lib/query.h"
#include "standin/arraysim/sub_exec.h"
#include "tests/support/fakemgr/fakemgr.h"

namespace {

// The handler works on a copy of the request, with the model locked throughout. An injected fault
// comes first; then opcodes made only of the three low mode bits go to the event stream, and the
// others to a function that fills the message in place and returns the code for one common reply.
// The device and group walks keep their cursor in the message, so the requester carries it,
// whereas the event stream keeps its position in the instance's evt_seen. A stream with nothing to
// send may be deferred and answered later.
constexpr int32_t RC_NOGROUP = -17; // no such group
constexpr int32_t RC_NOLDEV = -29;  // no such LDEV
constexpr int32_t RC_NOUNIT = -37;  // no such unit
constexpr int32_t RC_EXISTLDEV = -16; // an LDEV where the request expects none

// Zero-fills the field and cuts the text to n - 1 bytes, so it is always terminated: a 16-byte
// field holds at most 15 characters. n must be at least 1, because n - 1 would wrap at 0.
void put(char *dst, size_t n, const std::string &s)
{
    std::memset(dst, 0, n);
    std::memcpy(dst, s.data(), s.size() < n - 1 ? s.size() : n - 1);
}

uint32_t capword_of(const sim_array &a)
{
    // The tests are in order of precedence: needlogin decides before grpreq, and capability bit
    // 0x80 counts only when neither is set.
    if (a.needlogin) return 0xC0010000u; // bit 30: the array asks for a user login
    if (a.grpreq) return (a.capbits & 0x40) ? 0xC0010000u : 0x80000000u;
    return (a.capbits & 0x80) ? 0x80000000u : 0;
}

void put_unit(rdevt_msg &m, const sim_array &a)
{
    m.rmu = static_cast<uint8_t>(a.rmu);
    m.imu = static_cast<uint8_t>(a.imu);
    m.atype = static_cast<uint8_t>(a.type);
    // hver goes in the high byte and mver in the low one, so 0x83 and 0x05 give 0x8305.
    m.micro = static_cast<uint16_t>((a.hver & 0xff) << 8 | (a.mver & 0xff));
    m.maxlun = static_cast<uint16_t>(a.maxlun);
    m.blockval = static_cast<uint16_t>(a.blockval);
    m.maxldev = static_cast<uint16_t>(a.maxldev);
    m.capword = capword_of(a);
    m.blockbyte = static_cast<uint8_t>(a.blockbyte);
    m.unitkind = static_cast<uint8_t>(a.unitkind);
}

int32_t getuid(sim_model &md, sim_instance &in, rdevt_msg &m)
{
    const int unit = sim_unit_of(in, static_cast<uint32_t>(m.serial));
    sim_array *a = sim_array_get(md, static_cast<uint32_t>(m.serial));
    if (unit < 0 || !a) return RC_NOUNIT;
    // LDEV 0xFFFF asks about the unit alone; any other LDEV must exist, and a missing one is also
    // answered with RC_NOUNIT.
    if (m.ldev != 0xFFFF && !a->ldevs.count(m.ldev)) return RC_NOUNIT;
    m.unitid = unit;
    put_unit(m, *a);
    return 0;
}

int32_t getgrp(sim_instance &in, rdevt_msg &m)
{
    // The map has one bit per MU#, 0 to 67, so MU# 66 is bit 2 of byte 8. The MU# loop is
    // outermost, so the lowest requested MU# with a match wins, whatever the order of the groups.
    for (int b = 0; b < 68; b++) {
        if (!(m.mumap[b / 8] & (1 << (b % 8)))) continue;
        for (const auto &g : in.groups)
            for (const auto &d : g.devs)
                if (d.serial == static_cast<uint32_t>(m.serial) && d.ldev == m.ldev && d.mu == b) {
                    put(m.group, sizeof m.group, g.name);
                    put(m.pvol, sizeof m.pvol, d.name);
                    return 0;
                }
    }
    return RC_NOGROUP;
}

// EVT_TARGET and EVT_STATUS: one device of the group per request, by cursor.
int32_t walk(sim_model &md, sim_instance &in, rdevt_msg &m, bool status)
{
    sim_group *g = sim_group_get(in, fakemgr_field(m.group, sizeof m.group));
    if (!g) return RC_NOGROUP;
    const std::string pvol = fakemgr_field(m.pvol, sizeof m.pvol);
    const sim_devsel devs = sim_devs_select(g, pvol);
    if (!pvol.empty() && devs.size() == 0) return RC_NOLDEV;
    const int next = m.devcur;
    // A cursor outside the list ends the walk with success and devcur 0. With three devices,
    // cursors 0, 1 and 2 return 1, 2 and 3, and a request with 3 returns 0.
    if (next < 0 || next >= static_cast<int>(devs.size())) {
        m.devcur = 0;
        return 0;
    }
    const sim_dev &d = devs[static_cast<size_t>(next)];
    // Advanced before the LDEV lookup, so a requester that continues after RC_NOLDEV moves on to
    // the next device.
    m.devcur = next + 1;
    const sim_ldev *l = sim_ldev_get(md, d.serial, d.ldev);
    if (!l) return RC_NOLDEV;
    put(m.pvol, sizeof m.pvol, d.name);
    m.serial = static_cast<int32_t>(d.serial);
    m.port = l->port;
    m.tid = l->tid;
    m.lun = l->lun;
    m.mu = d.mu;
    m.ldev = static_cast<uint16_t>(d.ldev);
    m.unitid = sim_unit_of(in, d.serial);
    m.rsgid = static_cast<uint16_t>(l->rsgid);
    if (status) {
        int st, attr, fence;
        sim_status_read(md, d.serial, d.ldev, d.mu, &st, &attr, &fence);
        m.fence = static_cast<uint8_t>(fence);
        m.status = static_cast<uint8_t>(st);
        m.attr = static_cast<uint8_t>(attr);
    }
    return 0;
}

int32_t statdv(sim_model &md, sim_instance &in, rdevt_msg &m)
{
    // unitid is an index into the instance's unit list and must be checked before the lookup
    // below.
    if (m.unitid < 0 || m.unitid >= static_cast<int>(in.units.size())) return RC_NOUNIT;
    sim_array *a = sim_array_get(md, in.units[static_cast<size_t>(m.unitid)]);
    if (!a) return RC_NOUNIT;
    put_unit(m, *a);
    m.serial = static_cast<int32_t>(a->serial);
    m.rsgid = 0;
    // The group id comes from the first LDEV found on the port and stays 0 if there is none.
    for (const auto &[n, l] : a->ldevs)
        if (l.port == m.port) {
            m.rsgid = static_cast<uint16_t>(l.rsgid);
            break;
        }
    m.mubyte = static_cast<uint8_t>(a->alpa);
    if (m.port == -1) {
        m.mubyte = 0;
        return 0;
    }
    // A request that already names an LDEV needs no lookup and keeps the array's alpa in mubyte.
    if (m.ldev != 0xFFFF) return 0;
    // The LDEV behind the port, target and LUN, read with GETLDEV as a manager reads it: none
    // is expected where the request names no target (the port's own address), one where it
    // names one.
    uint8_t b[SQ_LEN] = {};
    b[SQ_SUBCMD] = 0xA0;
    sq_put32(b, SQ_SERIAL, static_cast<int32_t>(a->serial));
    sq_put32(b, SQ_P1, m.port);
    sq_put32(b, SQ_P2, m.tid);
    sq_put32(b, SQ_P3, m.lun);
    sq_put32(b, SQ_P4, m.mu);
    const uint16_t none = 0xFFFF;
    std::memcpy(b + SQ_OBJNO, &none, 2);
    // The answer comes back in the buffer that carried the request; r points at its parameter
    // area.
    const int rc = sim_exec(md, b, SQ_LEN);
    if (rc < 0) return rc;
    const uint8_t *r = b + SQ_PARM;
    m.mubyte = r[258];
    // Count and LDEV number are big-endian: bytes 0x01, 0x02 read as 258.
    const int count = r[0] << 8 | r[1];
    // Only the low 16 bits count, so -1 and 0xFFFF both mean no target.
    const bool no_target = (m.tid & 0xFFFF) == 0xFFFF;
    if (count == 0) return no_target ? 0 : RC_NOLDEV;
    if (no_target) return RC_EXISTLDEV;
    m.ldev = static_cast<uint16_t>(r[2] << 8 | r[3]);
    return 0;
}

// With an empty devfile this reads the matching device's file name; otherwise it stores the given
// one. The result is 1 once every device of all the instance's groups has a file name, and 0 while
// one lacks it.
int32_t setgetgrp(sim_instance &in, rdevt_msg &m)
{
    std::memset(m.mumap, 0, sizeof m.mumap);
    const std::string file = fakemgr_field(m.devfile, sizeof m.devfile);
    for (auto &g : in.groups)
        for (auto &d : g.devs) {
            if (d.serial != static_cast<uint32_t>(m.serial) || d.ldev != m.ldev || d.mu != m.mubyte) continue;
            if (file.empty())
                put(m.devfile, sizeof m.devfile, d.devfile);
            else
                d.devfile = file;
            put(m.group, sizeof m.group, g.name);
            // Scanned after the store above, so naming the last unnamed device already returns 1.
            for (const auto &g2 : in.groups)
                for (const auto &d2 : g2.devs)
                    if (d2.devfile.empty()) return 0;
            return 1;
        }
    return RC_NOLDEV;
}

// The array of the group's first device stands for the whole group. When this returns false, m is
// untouched.
bool put_grpver(sim_model &md, const sim_group &g, rdevt_msg &m)
{
    if (g.devs.empty()) return false;
    sim_array *a = sim_array_get(md, g.devs.front().serial);
    if (!a) return false;
    put_unit(m, *a);
    return true;
}

int32_t getgrpver(sim_model &md, sim_instance &in, rdevt_msg &m)
{
    sim_group *g = sim_group_get(in, fakemgr_field(m.group, sizeof m.group));
    if (!g || !put_grpver(md, *g, m)) return RC_NOGROUP;
    return 0;
}

int32_t getgrpverall(sim_model &md, sim_instance &in, rdevt_msg &m)
{
    const int cur = m.grpcur;
    if (cur < 0 || cur >= static_cast<int>(in.groups.size())) {
        m.grpcur = 0;
        return 0;
    }
    const sim_group &g = in.groups[static_cast<size_t>(cur)];
    put(m.group, sizeof m.group, g.name);
    // The result is ignored so that a group without devices or a known array does not stop the
    // walk; its unit fields stay as the request sent them.
    put_grpver(md, g, m);
    m.grpcur = cur + 1;
    return 0;
}

constexpr int32_t EVT_ALLSND = 1; // every recorded event, not only the new ones
constexpr int32_t EVT_RESEVT = 2; // forget the events recorded so far
constexpr int32_t EVT_NOWAIT = 4; // answer at once, "no event" when there is none

// Answers the stream from the events after the instance's cursor (or all). False when there
// is nothing to send yet and the request waits. Called with the model locked.
bool answer_events(fakemgr_ctx &ctx, const rdevt_msg &req, bool all, bool nowait)
{
    sim_model &md = *ctx.model;
    sim_instance &in = *ctx.inst;
    // Points into the model's events and the instance's groups, so a hit is usable only while the
    // model stays locked.
    struct hit {
        const sim_event *e;
        const sim_group *g;
        const sim_dev *d;
    };
    std::vector<hit> hits;
    // An event gives one hit per matching device entry, so a device defined in two groups is
    // reported twice.
    for (size_t i = all ? 0 : in.evt_seen; i < md.events.size(); i++) {
        const sim_event &e = md.events[i];
        for (const auto &g : in.groups)
            for (const auto &d : g.devs)
                if (d.serial == e.serial && d.ldev == e.ldev && d.mu == e.mu) hits.push_back(hit{&e, &g, &d});
    }
    // Moves to the end even without a hit, so events of other devices are not scanned again on the
    // next turn.
    in.evt_seen = md.events.size();
    if (hits.empty() && !nowait) return false;
    if (hits.empty()) {
        rdevt_msg m = req;
        const int32_t none = 0;
        // The first four bytes of r168 carry the event kind; the "no event" answer puts 0 there.
        std::memcpy(m.r168, &none, 4);
        m.opcode = EVT_LAST;
        fakemgr_reply(ctx, &m, 0, 0, L_RDEVT_SZ);
        return true;
    }
    for (size_t i = 0; i < hits.size(); i++) {
        rdevt_msg m = req;
        const hit &h = hits[i];
        put(m.group, sizeof m.group, h.g->name);
        const int32_t kind = h.e->kind;
        std::memcpy(m.r168, &kind, 4);
        m.fence = static_cast<uint8_t>(h.e->oldst);  // 172: old raw status
        m.status = static_cast<uint8_t>(h.e->newst); // 173: new raw status
        // With three hits the opcodes are 0, 0, EVT_LAST, which tells the requester where to stop
        // reading.
        m.opcode = i + 1 == hits.size() ? EVT_LAST : 0;
        put(m.pvol, sizeof m.pvol, h.d->name);
        const sim_ldev *l = sim_ldev_get(md, h.d->serial, h.d->ldev);
        // An event whose LDEV is no longer in the model is still reported, with port -1 and zeros
        // for its address.
        m.port = l ? l->port : -1;
        m.tid = l ? l->tid : 0;
        m.lun = l ? l->lun : 0;
        m.mu = h.d->mu;
        m.ldev = static_cast<uint16_t>(h.d->ldev);
        m.unitid = sim_unit_of(in, h.d->serial);
        m.rsgid = static_cast<uint16_t>(l ? l->rsgid : 0);
        fakemgr_reply(ctx, &m, 0, 0, L_RDEVT_SZ);
    }
    return true;
}

void event_stream(fakemgr_ctx &ctx, const rdevt_msg &req)
{
    const int32_t mode = req.opcode;
    // Only this instance's cursor moves; the model's events stay for other instances. Combined
    // with EVT_ALLSND, the scan still starts at the first event.
    if (mode & EVT_RESEVT) ctx.inst->evt_seen = ctx.model->events.size();
    const bool all = (mode & EVT_ALLSND) != 0;
    if (answer_events(ctx, req, all, (mode & EVT_NOWAIT) != 0)) return;
    // req is captured by value because the handler's copy is gone when a deferred turn runs. The
    // turn locks the model itself, so it must not run while the handler still holds that lock.
    fakemgr_defer(ctx, [req](fakemgr_ctx &c) {
        // Without an instance there is nothing to answer from, so true ends the wait without a
        // reply.
        if (!c.inst) return true;
        std::lock_guard<std::mutex> g(c.model->mu);
        // Later turns drop the "all" flag: the first pass found nothing, so only events recorded
        // since then can end the wait.
        return answer_events(c, req, false, false);
    });
}

} // namespace

void fakemgr_h_rdevt(fakemgr_ctx &ctx, uint8_t *msg, int /*len*/)
{
    rdevt_msg m;
    std::memcpy(&m, msg, sizeof m);
    int32_t rc;
    {
        std::lock_guard<std::mutex> g(ctx.model->mu);
        sim_model &md = *ctx.model;
        sim_instance &in = *ctx.inst;
        // Taken before the dispatch, so a fault also pre-empts the event stream; its code is
        // returned with the message unchanged.
        const int fault = sim_fault_take(md, "rdevt", static_cast<uint32_t>(m.serial), -1);
        if (fault) {
            rc = fault;
        } else if ((m.opcode & ~7) == 0) {
            // Opcodes 0 to 7 land here. The stream sends its own replies, so the common reply
            // below must be skipped.
            event_stream(ctx, m);
            return;
        } else {
            switch (m.opcode) {
            case EVT_GETUID: rc = getuid(md, in, m); break;
            case EVT_GETGRP: rc = getgrp(in, m); break;
            case EVT_TARGET: rc = walk(md, in, m, false); break;
            case EVT_STATUS: rc = walk(md, in, m, true); break;
            case EVT_STATDV: rc = statdv(md, in, m); break;
            case EVT_SETGETGRP: rc = setgetgrp(in, m); break;
            case EVT_GETGRPVER: rc = getgrpver(md, in, m); break;
            case EVT_GETGRPVERALL: rc = getgrpverall(md, in, m); break;
            default: rc = -1;
            }
        }
    }
    // Copied back on errors too, which is how a cursor advanced by a failing walk reaches the
    // requester.
    std::memcpy(msg, &m, sizeof m);
    fakemgr_reply(ctx, msg, 0, rc, L_RDEVT_SZ);
}
