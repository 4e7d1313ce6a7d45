// WWN priority of the array model: the WWNs under priority control of a port (PPC_REGISTER,
// PPC_REMOVE, PPC_PRIORITIZE, GET_PPC_PRIORITY, GET_PPC_IO_EXPORT) and of an LDEV
// (LDEV_PPC_REGISTER, LDEV_PPC_REMOVE, GET_LDEV_PPC_PRIORITY, GET_LDEV_PPC_IO).
//
// The replies give in block byte 1 the number of entries and from block byte 24 entries of
// 48 bytes: the WWN text or nickname (32), the on/off byte, the unit byte, the value
// (big-endian, 4 bytes).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "osd/byteorder.h"
#include "standin/arraysim/sim_ext.h"
#include "standin/arraysim/sub_exec.h"

namespace {

// Handlers that keep two kinds of priority list, one per port and one per LDEV, and answer
// requests from them. Each handler finds its list from the request, looks an entry up by its text
// key, then changes the list or writes it back over the request's parameter block. A port entry
// has to be registered before it can be prioritised, while an LDEV entry gets its settings in the
// registration itself. A refused request returns -35 and changes no entry.
constexpr int EX_CMDRJE = -35;
constexpr size_t ENT = 48;

std::string text_at(const uint8_t *p, size_t n)
{
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
}

// Gives 16 lowercase hex digits, the form in which LDEV entries are keyed; find_key compares
// exactly, so registering and removing must both build the key here.
std::string wwn_text(const uint8_t *w)
{
    char t[17];
    std::snprintf(t, sizeof t, "%02x%02x%02x%02x%02x%02x%02x%02x", w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                  w[7]);
    return t;
}

std::vector<sim_ppc>::iterator find_key(std::vector<sim_ppc> &v, const std::string &key)
{
    return std::find_if(v.begin(), v.end(), [&](const sim_ppc &e) { return e.key == key; });
}

void put_list(uint8_t *b, const std::vector<sim_ppc> &v)
{
    std::memset(b, 0, 512);
    b[1] = uint8_t(v.size());
    // Entry i starts at 24 + 48 * i, so the tenth ends exactly at byte 504 and an eleventh is not
    // written.
    for (size_t i = 0; i < v.size() && 24 + ENT * (i + 1) <= 504; i++) {
        uint8_t *e = b + 24 + ENT * i;
        // A key of 32 bytes or more fills the field without a terminating zero; a shorter one is
        // padded by the memset.
        std::memcpy(e, v[i].key.data(), std::min<size_t>(v[i].key.size(), 32));
        e[32] = v[i].on;
        e[33] = v[i].unit;
        put_be32(e + 34, v[i].value);
    }
}

sim_cport *port_of(sim_req &rq) { return sim_cfg_port(*rq.array, sq_get32(rq.b, SQ_P1)); }
uint16_t objno(const sim_req &rq)
{
    uint16_t v;
    std::memcpy(&v, rq.b + SQ_OBJNO, 2);
    return v;
}

int ppc_register(sim_req &rq)
{
    sim_cport *p = port_of(rq);
    const uint8_t *b = sim_cfg_parm(rq);
    std::string key = b[4] ? text_at(b + 4, 15) : text_at(b + 40, 64);
    // The port test must come first, since the lookup dereferences p.
    if (!p || key.empty() || find_key(p->ppc, key) != p->ppc.end()) return EX_CMDRJE;
    sim_ppc e;
    e.key = key;
    e.kind = b[3];
    p->ppc.push_back(e);
    return 0;
}

int ppc_remove(sim_req &rq)
{
    sim_cport *p = port_of(rq);
    const uint8_t *b = sim_cfg_parm(rq);
    if (!p) return EX_CMDRJE;
    auto it = find_key(p->ppc, text_at(b + 4, 64));
    if (it == p->ppc.end()) return EX_CMDRJE;
    p->ppc.erase(it);
    return 0;
}

int ppc_prioritize(sim_req &rq)
{
    sim_cport *p = port_of(rq);
    const uint8_t *b = sim_cfg_parm(rq);
    if (!p) return EX_CMDRJE;
    // A zero byte 4 means the entry is named by the text at byte 30 instead.
    auto it = find_key(p->ppc, b[4] ? text_at(b + 4, 16) : text_at(b + 30, 64));
    if (it == p->ppc.end()) return EX_CMDRJE;
    it->on = b[20];
    it->value = get_be32(b + 24);
    it->unit = b[28];
    return 0;
}

int ppc_get(sim_req &rq)
{
    sim_cport *p = port_of(rq);
    if (!p) return EX_CMDRJE;
    put_list(sim_cfg_parm(rq), p->ppc);
    return 0;
}

int ldev_ppc_register(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    // Tested before the map is indexed, because operator[] would create a list for an unknown
    // LDEV.
    if (!rq.array->ldevs.count(objno(rq))) return EX_CMDRJE;
    auto &v = rq.array->cfg.ldev_ppc[objno(rq)];
    std::string key = wwn_text(b + 24);
    auto it = find_key(v, key);
    // insert may reallocate the vector, so its returned iterator replaces the old one. A WWN
    // already listed just has its settings overwritten.
    if (it == v.end()) it = v.insert(v.end(), sim_ppc{key, 1, 0, 0, 0});
    it->on = b[32];
    it->value = get_be32(b + 33);
    it->unit = b[37];
    return 0;
}

int ldev_ppc_remove(sim_req &rq)
{
    // An LDEV without a list gets an empty one here, so the lookup fails and the request is
    // refused.
    auto &v = rq.array->cfg.ldev_ppc[objno(rq)];
    auto it = find_key(v, wwn_text(sim_cfg_parm(rq) + 24));
    if (it == v.end()) return EX_CMDRJE;
    v.erase(it);
    return 0;
}

int ldev_ppc_get(sim_req &rq)
{
    if (!rq.array->ldevs.count(objno(rq))) return EX_CMDRJE;
    put_list(sim_cfg_parm(rq), rq.array->cfg.ldev_ppc[objno(rq)]);
    return 0;
}

} // namespace

// The handlers are local to this file and are reached only through these registrations; each
// getter serves two codes with the same reply.
void sim_sub_reg_cfgppc()
{
    sim_sub_register(0xC0, ppc_prioritize, "PPC_PRIORITIZE");
    sim_sub_register(0xC1, ppc_remove, "PPC_REMOVE");
    sim_sub_register(0xC2, ppc_register, "PPC_REGISTER");
    sim_sub_register(0xC5, ppc_get, "GET_PPC_PRIORITY");
    sim_sub_register(0xDA, ppc_get, "GET_PPC_IO_EXPORT");
    sim_sub_register(0xD0, ldev_ppc_get, "GET_LDEV_PPC_IO");
    sim_sub_register(0xD1, ldev_ppc_get, "GET_LDEV_PPC_PRIORITY");
    sim_sub_register(0xD2, ldev_ppc_register, "LDEV_PPC_REGISTER");
    sim_sub_register(0xD3, ldev_ppc_remove, "LDEV_PPC_REMOVE");
}
