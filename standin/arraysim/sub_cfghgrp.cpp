// Host groups and hosts of the array model: GET_LUN_GRP_LN in its four forms (names of 16
// and 64 characters, iSCSI targets, the host groups of all ports within a resource-group
// range), GET_LUN_HST (the LU paths of a host group), SET_LUN_GRP (create, rename, delete)
// and SET_LUN_HST (option, host mode, LU paths).
//
// An array without resource-group requests (`grpreq=0`) does not know the 64-character and
// all-ports forms: it answers them with form byte 0.
//
// The LU path forms of SET_LUN_HST carry the host group and LUN in the 48-bit value: block
// bytes 10-11 the host group, 12-13 the LUN.
#include <algorithm>
#include <cstring>

#include "osd/byteorder.h"
#include "standin/arraysim/sim_ext.h"
#include "standin/arraysim/sub_exec.h"

namespace {

// The handlers below return this before they write to the parameter block or change a group.
constexpr int EX_CMDRJE = -35;

// Writes no terminator and no padding, so the reply must be zeroed first; a name that fills its
// field ends without a zero byte.
void put_name(uint8_t *dst, const std::string &s, size_t n)
{
    std::memcpy(dst, s.data(), std::min(s.size(), n));
}

// The highest host group number plus one, not the count: groups 0 and 5 give 6. The map's ordering
// makes its last key the highest.
int table_size(const sim_cport &p) { return p.hgrps.empty() ? 0 : p.hgrps.rbegin()->first + 1; }

// A slot stands for a host group number, so page 1 of form 1 covers groups 7 to 13, and a missing
// group leaves its slot zero.
int grp_names(sim_req &rq, sim_cport &p, uint8_t *b, int form)
{
    const int per = form == 1 ? 7 : 30;
    const size_t ent = form == 1 ? 64 : 16;
    int n = table_size(p);
    int page = sim_cfg_page(rq);
    put_be32(b + 20, uint32_t(n));
    for (int i = 0; i < per; i++) {
        auto it = p.hgrps.find(page * per + i);
        if (it != p.hgrps.end()) put_name(b + 24 + ent * size_t(i), it->second.name, ent);
    }
    b[2] = uint8_t(form);
    return 0;
}

// Gives one target a page; the page counts only groups with a target name, so it is not a host
// group number.
int grp_targets(sim_req &rq, sim_cport &p, uint8_t *b)
{
    std::vector<const sim_hgrp *> t;
    for (auto &[n, g] : p.hgrps)
        if (!g.target.empty()) t.push_back(&g);
    put_be32(b + 20, uint32_t(t.size()));
    b[2] = 2;
    size_t i = size_t(sim_cfg_page(rq));
    if (i < t.size()) {
        put_name(b + 24, t[i]->target, 223);
        put_be16(b + 24 + 224, uint16_t(t[i]->num));
        put_name(b + 24 + 226, t[i]->name, 64);
    }
    return 0;
}

int grp_all(sim_req &rq, uint8_t *b, int first, int last)
{
    std::vector<std::pair<int, const sim_hgrp *>> all;
    int ports = 0;
    for (auto &[pn, p] : rq.array->cfg.ports) {
        bool any = false;
        // The range is one above the stored id: first 1, last 1 selects rsgid 0. Two zeros select
        // every group.
        for (auto &[n, g] : p.hgrps)
            if ((first == 0 && last == 0) || (g.rsgid + 1 >= first && g.rsgid + 1 <= last)) {
                all.emplace_back(pn, &g);
                any = true;
            }
        // Adds one for a port with at least one matching group, however many match.
        ports += any;
    }
    b[2] = 3;
    put_be32(b + 16, uint32_t(ports));
    put_be32(b + 20, uint32_t(all.size()));
    size_t from = size_t(sim_cfg_page(rq)) * 6;
    for (size_t i = 0; i < 6 && from + i < all.size(); i++) {
        uint8_t *e = b + 24 + 80 * i;
        put_be16(e, uint16_t(all[from + i].first));
        put_be16(e + 2, uint16_t(all[from + i].second->num));
        put_be16(e + 4, uint16_t(all[from + i].second->rsgid));
        put_name(e + 8, all[from + i].second->name, 64);
    }
    return 0;
}

int get_lun_grp_ln(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    const int form = b[1];
    const int code = sq_get32(rq.b, SQ_P1);
    sim_cport *p = sim_cfg_port(*rq.array, code);
    // Form 3 walks all ports, so it alone goes on without a known port.
    if (!p && form != 3) return EX_CMDRJE;
    // Read before the clearing below, which wipes bytes 6-9 and spares only bytes 0 and 1.
    const int first = get_be16(b + 6), last = get_be16(b + 8);
    std::memset(b + 2, 0, 510);
    int rc = 0;
    if (form == 3)
        rc = rq.array->grpreq ? grp_all(rq, b, first, last) : 0;
    else if (form == 1 && !rq.array->grpreq)
        rc = grp_names(rq, *p, b, 0);
    else if (form == 2)
        rc = grp_targets(rq, *p, b);
    else
        rc = grp_names(rq, *p, b, form);
    if (p)
        if (sim_hgrp *g = sim_cfg_hgrp(*rq.array, code, code >= 10000 ? code / 10000 - 1 : 0))
            put_be16(b + 6, uint16_t(g->rsgid));
    return rc;
}

int get_lun_hst(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    sim_hgrp *g = sim_cfg_hgrp(*rq.array, sq_get32(rq.b, SQ_P1), get_be16(b + 2));
    if (!g) return EX_CMDRJE;
    // Must be read before the block is cleared, since the reply reuses byte 19 for the group's
    // option.
    const bool hmo = b[19] == 1;
    std::memset(b, 0, 512);
    put_be16(b + 4, uint16_t(g->rsgid));
    b[19] = g->option;
    if (hmo) {
        b[18] = 1;
        put_name(b + 20, g->name, 32);
    } else {
        put_name(b + 6, g->name, 12);
        put_be32(b + 20, uint32_t(g->luns.size()));
        // Position i runs over the whole map, so on page 1 path 60 lands in slot 0; the count at
        // byte 20 stays the total.
        size_t from = size_t(sim_cfg_page(rq)) * 60, i = 0;
        for (auto &[lun, ldev] : g->luns) {
            if (i >= from && i < from + 60) {
                put_be16(b + 24 + 8 * (i - from), uint16_t(lun));
                put_be16(b + 26 + 8 * (i - from), uint16_t(ldev));
            }
            i++;
        }
    }
    return 0;
}

int set_lun_grp(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    const int code = sq_get32(rq.b, SQ_P1);
    sim_cport *p = sim_cfg_port(*rq.array, code);
    if (!p) return EX_CMDRJE;
    const int hg = get_be16(b + 2);
    auto it = p->hgrps.find(hg);
    if (sim_cfg_delete(rq)) {
        // Host group 0 cannot be deleted.
        if (it == p->hgrps.end() || hg == 0) return EX_CMDRJE;
        p->hgrps.erase(it);
        sim_lumap_changed(rq.array->cfg);
        return 0;
    }
    // Without 2 in byte 22 nothing is changed; the reply only tells whether the group exists.
    if (b[22] != 2) return it == p->hgrps.end() ? EX_CMDRJE : 0;
    std::string name(reinterpret_cast<const char *>(b + 24),
                     strnlen(reinterpret_cast<const char *>(b + 24), 64));
    if (name.empty()) return EX_CMDRJE;
    // Names are unique within a port. The group itself is passed over, so setting its present name
    // again succeeds.
    for (auto &[n, g] : p->hgrps)
        if (n != hg && g.name == name) return EX_CMDRJE;
    // Creates the group if absent; on a rename its LU paths, option and mode stay.
    sim_hgrp &g = p->hgrps[hg];
    g.num = hg;
    g.name = name;
    if (p->type == 4)
        g.target.assign(reinterpret_cast<const char *>(b + 88),
                        strnlen(reinterpret_cast<const char *>(b + 88), 223));
    return 0;
}

int set_lun_hst(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    const int code = sq_get32(rq.b, SQ_P1);
    const int op = b[6];
    if (op == 4 || op == 5) {
        sim_hgrp *g = sim_cfg_hgrp(*rq.array, code, get_be16(b + 10));
        const int lun = get_be16(b + 12);
        if (!g) return EX_CMDRJE;
        if (sim_cfg_delete(rq)) {
            // Erase returns 0 for a LUN without a path, which is refused.
            if (!g->luns.erase(lun)) return EX_CMDRJE;
            sim_lumap_changed(rq.array->cfg);
            return 0;
        }
        const int ldev = get_be16(b + 30);
        // A LUN in use is refused, not remapped; the same LDEV may still take a second LUN.
        if (g->luns.count(lun) || !rq.array->ldevs.count(ldev)) return EX_CMDRJE;
        g->luns[lun] = ldev;
        sim_lumap_changed(rq.array->cfg);
        return 0;
    }
    sim_hgrp *g = sim_cfg_hgrp(*rq.array, code, get_be16(b + 2));
    if (!g) return EX_CMDRJE;
    if (op == 8)
        g->option = b[18];
    else
        g->mode = get_be16(b + 24);
    return 0;
}

} // namespace

void sim_sub_reg_cfghgrp()
{
    sim_sub_register(0xD7, get_lun_grp_ln, "GET_LUN_GRP_LN");
    sim_sub_register(0xE1, get_lun_hst, "GET_LUN_HST");
    sim_sub_register(0xE3, set_lun_grp, "SET_LUN_GRP");
    sim_sub_register(0xE5, set_lun_hst, "SET_LUN_HST");
}
