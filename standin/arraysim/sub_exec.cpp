// Dispatch of array sub-commands and the resolution of the array and LDEV a request
// addresses: the array by its serial, the LDEV by its path, else by its LDEV number.
#include "lib/exitcode.h"
#include "lib/wire/cmdblk.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sim_cli.h"
#include "standin/arraysim/sub_exec.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

struct sub_ent {
    sim_subcmd fn;
    const char *opname;
};
sub_ent subs[256];

void register_builtin();

std::once_flag builtin_once;

} // namespace

int32_t sq_get32(const uint8_t *b, int off)
{
    int32_t v;
    memcpy(&v, b + off, 4);
    return v;
}

void sq_put32(uint8_t *b, int off, int32_t v) { memcpy(b + off, &v, 4); }

int sim_req_mu(const uint8_t *b)
{
    int32_t mu = sq_get32(b, SQ_P4);
    if (mu < 0) mu = 0;
    return (b[SQ_MODE] & 0x01) ? mu : 64 + (mu & 3);
}

void sim_sub_register(uint8_t subcmd, sim_subcmd fn, const char *opname) { subs[subcmd] = {fn, opname}; }

namespace {

// The port of an LDEV in the form a host sends it.
int port_in(int port, sim_portform form)
{
    return form == SIM_PORT_CODE ? port : form == SIM_PORT_NUMBER ? port % 10000 : (port % 10000) & 0x3F;
}

// The array's address index, rebuilt when it has gone old (sim_hostidx).
sim_hostidx &index_of(const sim_array &ca)
{
    sim_array &a = const_cast<sim_array &>(ca);
    sim_hostidx &x = a.idx;
    if (x.count == a.ldevs.size()) return x;
    x.bypath.clear();
    x.byportlun.clear();
    for (int f = 0; f < 3; ++f) {
        x.host[f].clear();
        x.hostlun[f].clear();
    }
    // The LDEVs in ascending order, so that emplace keeps the lowest-numbered one.
    for (const auto &[n, l] : a.ldevs) {
        if (l.port < 0) continue;
        x.bypath.emplace(std::make_tuple(l.port, l.tid, l.lun), n);
        x.byportlun.emplace(std::make_pair(l.port, l.lun), n);
        for (int f = 0; f < 3; ++f) {
            const int p = port_in(l.port, sim_portform(f));
            x.host[f].emplace(std::make_tuple(p, l.tid, l.lun), n);
            if (a.alpa != 0) x.hostlun[f].emplace(std::make_pair(p, sim_ldev_hostlun(a, l)), n);
        }
    }
    x.count = a.ldevs.size();
    return x;
}

// The LDEV that an index entry names, provided it is still there with the address the entry
// was made from (ok); else the index is rebuilt and asked once more by again.
template <class Map, class Key, class Ok, class Again>
sim_ldev *entry(sim_array &a, const Map &map, const Key &key, Ok ok, Again again)
{
    const auto it = map.find(key);
    if (it == map.end()) return nullptr;
    const auto l = a.ldevs.find(it->second);
    if (l != a.ldevs.end() && ok(l->second)) return &l->second;
    a.idx.count = SIZE_MAX;
    return again();
}

} // namespace

sim_ldev *sim_ldev_at_path(sim_array &a, const uint8_t *b)
{
    const int32_t port = sq_get32(b, SQ_P1), tid = sq_get32(b, SQ_P2), lun = sq_get32(b, SQ_P3);
    if (port < 0) return nullptr; // no LDEV is mapped on a negative port
    // Target 0xFFFF is how the manager addresses an LU behind a port without a loop id (the
    // fibre conversion gives it no target): the port and the LUN name the LU.
    const bool anytid = (tid & 0xFFFF) == 0xFFFF;
    auto at = [&](const sim_ldev &l) { return l.port == port && (anytid || l.tid == tid) && l.lun == lun; };
    const sim_hostidx &x = index_of(a);
    auto again = [&] { return sim_ldev_at_path(a, b); };
    return anytid ? entry(a, x.byportlun, std::make_pair(int(port), int(lun)), at, again)
                  : entry(a, x.bypath, std::make_tuple(int(port), int(tid), int(lun)), at, again);
}

int sim_ldev_hostlun(const sim_array &a, const sim_ldev &l)
{
    return a.alpa != 0 ? l.lun + 8 * l.tid : l.lun;
}

const sim_ldev *sim_ldev_at_host(const sim_array &ca, sim_portform form, int port, int tid, int lun)
{
    // On a converting loop the reported LUN decides before the model's own target and LUN,
    // which another LU's reported LUN may equal (target 1, LUN 1 is LUN 9, not LUN 1).
    sim_array &a = const_cast<sim_array &>(ca);
    const sim_hostidx &x = index_of(a);
    auto again = [&] { return const_cast<sim_ldev *>(sim_ldev_at_host(a, form, port, tid, lun)); };
    auto here = [&](const sim_ldev &l) { return l.port >= 0 && port_in(l.port, form) == port; };
    if (a.alpa != 0)
        if (sim_ldev *found = entry(a, x.hostlun[form], std::make_pair(port, lun),
                                    [&](const sim_ldev &l) { return here(l) && sim_ldev_hostlun(a, l) == lun; },
                                    again))
            return found;
    return entry(a, x.host[form], std::make_tuple(port, tid, lun),
                 [&](const sim_ldev &l) { return here(l) && l.tid == tid && l.lun == lun; }, again);
}

const std::vector<std::tuple<int, int, int>> &sim_ldev_paths(const sim_array &ca, int ldev)
{
    static const std::vector<std::tuple<int, int, int>> none;
    sim_array &a = const_cast<sim_array &>(ca);
    sim_hostidx &x = a.idx;
    if (x.lu_gen != a.cfg.lu_gen) {
        x.paths.clear();
        for (const auto &[pn, p] : a.cfg.ports)
            for (const auto &[hn, g] : p.hgrps)
                for (const auto &[lun, l] : g.luns) x.paths[l].emplace_back(pn, hn, lun);
        x.lu_gen = a.cfg.lu_gen;
    }
    const auto it = x.paths.find(ldev);
    return it == x.paths.end() ? none : it->second;
}

sim_ldev *sim_ldev_at_addr(sim_array &a, const uint8_t *addr)
{
    const int port = addr[0], tid = addr[1], lun = addr[2] | (addr[3] << 8);
    if (tid != 0xFF) return const_cast<sim_ldev *>(sim_ldev_at_host(a, SIM_PORT_NUMBER, port, tid, lun));
    for (auto &[n, l] : a.ldevs)
        if (l.port >= 0 && l.port % 10000 == port && sim_ldev_hostlun(a, l) == lun) return &l;
    return nullptr;
}

sim_ldev *sim_ldev_addressed(sim_array &a, const uint8_t *b)
{
    if (sim_ldev *l = sim_ldev_at_path(a, b)) return l;
    uint16_t objno;
    memcpy(&objno, b + SQ_OBJNO, 2);
    auto it = a.ldevs.find(objno);
    return it == a.ldevs.end() ? nullptr : &it->second;
}

int32_t sim_req_vserial(const sim_array &a, const uint8_t *b)
{
    const int off = cmd_serial_off(b[SQ_SUBCMD], sq_get32(b, SQ_P1));
    if (off < 0) return 0;
    const int32_t s = int32_t(get_be32(b + SQ_PARM + off));
    if (s == 0 || s == -1 || uint32_t(s) == a.serial) return 0;
    for (const sim_rsgrp &g : a.cli.rsgrps)
        if (g.vserial == s) return s;
    return 0;
}

sim_ldev *sim_ldev_ofmachine(sim_array &a, int32_t vserial, const uint8_t *b)
{
    // The P1 to P3 of a code addressed by its object number name no LU: an LDEV found there
    // that is none of the machine's does not decide.
    if (sim_ldev *l = sim_ldev_at_path(a, b); l && l->vserial == vserial) return l;
    uint16_t objno;
    memcpy(&objno, b + SQ_OBJNO, 2);
    for (auto &[n, l] : a.ldevs)
        if (l.vserial == vserial && l.vldev == objno) return &l;
    return nullptr;
}

int sim_exec(sim_model &m, uint8_t *b, int len)
{
    std::call_once(builtin_once, register_builtin);
    if (len < SQ_LEN) return EX_INVCMD;
    const sub_ent &s = subs[b[SQ_SUBCMD]];
    if (!s.fn) return -16;
    sim_req rq{&m, b, nullptr, nullptr};
    const int32_t serial = sq_get32(b, SQ_SERIAL);
    rq.array = serial == -1 ? nullptr : sim_array_get(m, uint32_t(serial));
    if (!rq.array) return EX_ENLDEV;
    if (rq.array->dead) return EX_CMDIOE;
    rq.vserial = sim_req_vserial(*rq.array, b);
    // A request to a virtual storage machine reaches the array's own LDEV of the machine's
    // volume, which the sub-commands find by its object number; the number the request gave
    // is put back afterwards. One that names none of the machine's volumes names no LDEV.
    uint16_t objno;
    memcpy(&objno, b + SQ_OBJNO, 2);
    if (rq.vserial) {
        rq.ldev = sim_ldev_ofmachine(*rq.array, rq.vserial, b);
        const uint16_t own = rq.ldev ? uint16_t(rq.ldev->ldev) : uint16_t(0xFFFF);
        memcpy(b + SQ_OBJNO, &own, 2);
    } else {
        rq.ldev = sim_ldev_addressed(*rq.array, b);
    }
    bool lost = false;
    int rc = sim_fault_take(m, s.opname, rq.array->serial, rq.ldev ? rq.ldev->ldev : -1, &lost);
    if (rc == 0) rc = s.fn(rq);
    if (rq.vserial) memcpy(b + SQ_OBJNO, &objno, 2);
    if (lost && rc >= 0) ++m.answers_lost;
    return rc;
}

// Sub-commands of other sub_*.cpp files.
int sim_sub_showpair(sim_req &rq);
int sim_sub_getldev(sim_req &rq);
void sim_sub_reg_pairreq();     // pair, journal and CTQM sub-commands
void sim_sub_reg_splitcreate(); // SUSPPAIR that creates a pair in the split state
int sim_sub_usrauth(sim_req &rq);
void sim_sub_reg_harddata(); // hard data and sequence data

namespace {
void register_builtin()
{
    sim_sub_register(0x20, sim_sub_showpair, "SHOWPAIR");
    sim_sub_register(0x21, sim_sub_showpair, "SHOWPAIRP");
    sim_sub_register(0xA0, sim_sub_getldev, "GETLDEV");
    sim_sub_reg_pairreq();
    sim_sub_reg_splitcreate();
    sim_sub_register(0xF4, sim_sub_usrauth, "GET_USR_AUTH");
    sim_sub_register(0xF7, sim_sub_usrauth, "SET_USR_AUTH");
    sim_sub_reg_cfg();
    sim_sub_reg_harddata();
    sim_sub_reg_cli();
}
} // namespace
