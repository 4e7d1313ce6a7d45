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

sim_ldev *sim_ldev_at_path(sim_array &a, const uint8_t *b)
{
    const int32_t port = sq_get32(b, SQ_P1), tid = sq_get32(b, SQ_P2), lun = sq_get32(b, SQ_P3);
    if (port < 0) return nullptr; // no LDEV is mapped on a negative port
    // Target 0xFFFF is how the manager addresses an LU behind a port without a loop id (the
    // fibre conversion gives it no target): the port and the LUN name the LU.
    const bool anytid = (tid & 0xFFFF) == 0xFFFF;
    auto at = [&](sim_ldev &l) { return l.port == port && (anytid || l.tid == tid) && l.lun == lun; };
    auto rebuild = [&] {
        a.bypath.clear();
        for (auto &[n, l] : a.ldevs)
            if (l.port >= 0) a.bypath.emplace(std::make_tuple(l.port, l.tid, l.lun), n);
        a.bypath_count = a.ldevs.size();
    };
    // LDEVs are added and deleted with a count that changes; a path is given at load. An
    // entry that no longer holds, a path not in the index and any target are found by the scan.
    if (!anytid) {
        if (a.bypath_count != a.ldevs.size()) rebuild();
        if (auto it = a.bypath.find({port, tid, lun}); it != a.bypath.end()) {
            if (auto l = a.ldevs.find(it->second); l != a.ldevs.end() && at(l->second)) return &l->second;
            rebuild();
        }
    }
    for (auto &[n, l] : a.ldevs)
        if (at(l)) return &l;
    return nullptr;
}

int sim_ldev_hostlun(const sim_array &a, const sim_ldev &l)
{
    return a.alpa != 0 ? l.lun + 8 * l.tid : l.lun;
}

const sim_ldev *sim_ldev_at_host(const sim_array &a, sim_portform form, int port, int tid, int lun)
{
    // On a converting loop the reported LUN decides before the model's own target and LUN,
    // which another LU's reported LUN may equal (target 1, LUN 1 is LUN 9, not LUN 1).
    const sim_ldev *own = nullptr;
    for (const auto &[n, l] : a.ldevs) {
        if (l.port < 0) continue;
        const int p = form == SIM_PORT_CODE ? l.port
            : form == SIM_PORT_NUMBER       ? l.port % 10000
                                            : (l.port % 10000) & 0x3F;
        if (p != port) continue;
        if (a.alpa != 0 && sim_ldev_hostlun(a, l) == lun) return &l;
        if (!own && l.tid == tid && l.lun == lun) own = &l;
    }
    return own;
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
