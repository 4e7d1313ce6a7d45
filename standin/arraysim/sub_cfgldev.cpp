// LDEV mapping and lists of the array model: LDEV_MAP with the LU path count, LDEV_MAP_ALL_LN
// and LDEV_MAP_ALL (the LU paths of an LDEV, 20 a page), GETLDEV of a port and of an LU,
// LDEV_LIST_EX (bitmap pages of 3840 LDEVs) and LDEV_LIST (240 numbers a page), DKC_CACHE
// (cache records, 7 a page) and MP_BUSY (the processors' busy rates).
//
// An array with resource-group requests lists only the LDEVs of the resource groups that
// the request's range names (block bytes 6-9, counted from 1; 0 and 0: all).
#include <cstdio>
#include <cstring>

#include "osd/byteorder.h"
#include "standin/arraysim/sim_ext.h"
#include "standin/arraysim/sub_exec.h"

int sim_sub_ldev_map(sim_req &rq);
int sim_sub_getldev(sim_req &rq);
int sim_getldev_answer(sim_req &rq, const sim_ldev *ldev);

namespace {

constexpr int EX_ENLDEV = -29;

struct path {
    int port, hg, lun;
};

std::vector<path> paths_of(const sim_array &a, int ldev)
{
    std::vector<path> out;
    for (const auto &[pn, hn, lun] : sim_ldev_paths(a, ldev)) out.push_back({pn, hn, lun});
    return out;
}

uint16_t objno(const sim_req &rq)
{
    uint16_t v;
    std::memcpy(&v, rq.b + SQ_OBJNO, 2);
    return v;
}

int ldev_map(sim_req &rq)
{
    int rc = sim_sub_ldev_map(rq);
    if (rc < 0) return rc;
    uint8_t *b = sim_cfg_parm(rq);
    const sim_ldev &l = rq.array->ldevs.at(objno(rq));
    put_be16(b + 374, uint16_t(paths_of(*rq.array, l.ldev).size()));
    put_be16(b + 368, uint16_t(l.size >> 32));
    put_be32(b + 24, uint32_t(l.size));
    return rc;
}

// 20 LU paths a page from byte 8, 24 bytes each: port, the port's loop id, host group, the
// LUN's low byte, and at 20-21 the whole LUN. Bytes 6-7 count the paths of every page.
int ldev_map_all(sim_req &rq)
{
    if (!rq.array->ldevs.count(objno(rq))) return EX_ENLDEV;
    std::vector<path> ps = paths_of(*rq.array, objno(rq));
    uint8_t *b = sim_cfg_parm(rq);
    std::memset(b, 0, 512);
    put_be16(b, uint16_t((ps.size() + SIM_PATHS_PAGE - 1) / SIM_PATHS_PAGE));
    put_be16(b + 6, uint16_t(ps.size()));
    size_t from = size_t(sim_cfg_page(rq)) * SIM_PATHS_PAGE;
    for (size_t i = 0; i < SIM_PATHS_PAGE && from + i < ps.size(); i++) {
        uint8_t *e = b + 8 + SIM_PATH_ENT * i;
        const path &p = ps[from + i];
        e[0] = uint8_t(p.port);
        e[1] = uint8_t(rq.array->alpa);
        e[2] = uint8_t(p.hg);
        e[3] = uint8_t(p.lun);
        put_be16(e + 20, uint16_t(p.lun));
    }
    return 0;
}

// GETLDEV with no target id (P2 0xFFFF) at LUN 0 reads the port: the manager's probe of a
// port's loop id before its first command there, its read of a host group's LDEVs and a
// command's read of the unit data behind a port. A port with a host group answers the LDEVs
// of the host group in LUN order; a plain port the LU at its LUN 0 when it has no loop id
// (an LU there has those very bytes as its address: the array answers it, count 1, which the
// unit read of such a port reports as an LDEV found where none is expected), else none; all
// with the loop id.
int getldev_port(sim_req &rq, int code)
{
    if (code < 10000 && rq.array->alpa == 0)
        if (const sim_ldev *l = sim_ldev_at_path(*rq.array, rq.b)) return sim_getldev_answer(rq, l);
    uint8_t *b = sim_cfg_parm(rq);
    std::memset(b, 0, 512);
    b[258] = uint8_t(rq.array->alpa);
    if (code < 10000) return 0;
    const sim_hgrp *g = sim_cfg_hgrp(*rq.array, code, code / 10000 - 1);
    int n = 0;
    if (g)
        for (const auto &[lun, ldev] : g->luns)
            if (n < 127) put_be16(b + 2 + 2 * n++, uint16_t(ldev));
    put_be16(b, uint16_t(n));
    return 0;
}

// GETLDEV of an LU. On a plain port the LU of the LDEV placed there. On a port with a host
// group (P1 = port + (host group + 1) x 10000) the LU path of the host group: the LDEV placed
// at that address, else the one the host group maps at the LUN (the LUN the host sends, as
// the array reports it), with the port's resource group and partition.
int getldev(sim_req &rq)
{
    const int code = sq_get32(rq.b, SQ_P1);
    const bool no_target = (sq_get32(rq.b, SQ_P2) & 0xFFFF) == 0xFFFF;
    if (code >= 0 && no_target && sq_get32(rq.b, SQ_P3) == 0) return getldev_port(rq, code);
    if (code < 10000) return sim_sub_getldev(rq);
    sim_hgrp *g = sim_cfg_hgrp(*rq.array, code, code / 10000 - 1);
    if (!g) return EX_ENLDEV;
    const sim_ldev *l = sim_ldev_at_path(*rq.array, rq.b);
    if (!l) {
        auto it = g->luns.find(sq_get32(rq.b, SQ_P3));
        auto ld = it == g->luns.end() ? rq.array->ldevs.end() : rq.array->ldevs.find(it->second);
        if (ld != rq.array->ldevs.end()) l = &ld->second;
    }
    if (!l) return EX_ENLDEV;
    int rc = sim_getldev_answer(rq, l);
    if (rc < 0) return rc;
    const sim_cport &p = *sim_cfg_port(*rq.array, code);
    uint8_t *b = sim_cfg_parm(rq);
    put_be16(b + 384, uint16_t(p.slpr));
    put_be16(b + 434, uint16_t(p.rsgid));
    return rc;
}

// The LDEVs a list request selects, in rising order.
std::vector<int> selected(const sim_req &rq, bool ranged)
{
    const uint8_t *b = rq.b + SQ_PARM;
    const int first = ranged ? get_be16(b + 6) : 0, last = ranged ? get_be16(b + 8) : 0;
    std::vector<int> out;
    for (auto &[n, l] : rq.array->ldevs) {
        if (rq.array->grpreq && (first || last) && (l.rsgid + 1 < first || l.rsgid + 1 > last)) continue;
        if (!l.cmddev || b[3] == 0) out.push_back(n);
    }
    return out;
}

int ldev_list_ex(sim_req &rq)
{
    std::vector<int> v = selected(rq, true);
    uint8_t *b = sim_cfg_parm(rq);
    std::memset(b, 0, 512);
    int pages = v.empty() ? 1 : v.back() / 3840 + 1;
    put_be16(b, uint16_t(pages));
    put_be32(b + 20, uint32_t(v.size()));
    int k = sim_cfg_page(rq);
    for (int n : v)
        if (n / 3840 == k) {
            int j = n % 3840;
            b[24 + j / 8] |= uint8_t(0x80 >> (j % 8));
        }
    return 0;
}

int ldev_list(sim_req &rq)
{
    std::vector<int> v = selected(rq, false);
    uint8_t *b = sim_cfg_parm(rq);
    std::memset(b, 0, 512);
    put_be16(b, uint16_t((v.size() + 239) / 240));
    put_be32(b + 20, uint32_t(v.size()));
    size_t from = size_t(sim_cfg_page(rq)) * 240;
    for (size_t i = 0; i < 240 && from + i < v.size(); i++) put_be16(b + 24 + 2 * i, uint16_t(v[from + i]));
    return 0;
}

int dkc_cache(sim_req &rq)
{
    const int n = rq.array->cfg.cache_recs;
    uint8_t *b = sim_cfg_parm(rq);
    std::memset(b, 0, 512);
    put_be16(b + 4, uint16_t((n + 6) / 7));
    b[23] = uint8_t(n);
    int from = sim_cfg_page(rq) * 7;
    for (int i = 0; i < 7 && from + i < n; i++) {
        uint8_t *e = b + 24 + 64 * i;
        put_be16(e, uint16_t(from + i));
        put_be32(e + 2, uint32_t(1024 * (from + i + 1)));
        std::snprintf(reinterpret_cast<char *>(e + 8), 16, "CACHE-%02d", from + i);
    }
    return 0;
}

int mp_busy(sim_req &rq)
{
    const std::vector<int> &v = rq.array->cfg.mpbusy;
    uint8_t *b = sim_cfg_parm(rq);
    std::memset(b, 0, 512);
    b[0] = uint8_t(v.size());
    for (size_t i = 0; i < v.size() && i < 500; i++) b[4 + i] = uint8_t(v[i]);
    return 0;
}

} // namespace

void sim_sub_reg_cfgldev()
{
    sim_sub_register(0xD4, ldev_map, "LDEV_MAP");
    sim_sub_register(0xDB, ldev_map_all, "LDEV_MAP_ALL_LN");
    sim_sub_register(0xD5, ldev_map_all, "LDEV_MAP_ALL");
    sim_sub_register(0xA0, getldev, "GETLDEV");
    sim_sub_register(0xDE, ldev_list_ex, "LDEV_LIST_EX");
    sim_sub_register(0xD6, ldev_list, "LDEV_LIST");
    sim_sub_register(0xDC, dkc_cache, "DKC_CACHE");
    sim_sub_register(0xE7, mp_busy, "MP_BUSY");
}
