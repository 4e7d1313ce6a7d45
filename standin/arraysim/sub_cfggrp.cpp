// Copy groups and LDEV groups of the array model: GETCPYGRP and GETLDEVGRP (extended codes 1
// and 2 of GET_CLI_PARAM) list them a page at a time, SETCPYGRP and SETLDEVGRP of
// SET_CLI_PARAM register and delete them. A member of an LDEV group reports the first LU path
// of its LDEV (port, host group, LUN), or 0xFF, 0xFF, 0xFFFF when it has none.
//
// Refusals (-35): a copy group or LDEV group registered twice, one deleted that is not there,
// a copy group naming an LDEV group that does not exist, a member LDEV the array lacks.
#include <algorithm>
#include <cstring>
#include <string>

#include "osd/byteorder.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35;
constexpr int MEMBERS_PER = 12, CPYGRPS_PER = 4;

std::string name_at(const uint8_t *p)
{
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), 32));
}

void put_name(uint8_t *dst, const std::string &s)
{
    std::memcpy(dst, s.data(), std::min<size_t>(s.size(), 32));
}

// The list header: pages of the whole list, entries of the whole list.
void put_head(uint8_t *b, size_t n, int per)
{
    put_be16(b, uint16_t(n == 0 ? 1 : (n + size_t(per) - 1) / size_t(per)));
    put_be16(b + 16, uint16_t(n));
}

void put_member(sim_array &a, uint8_t *e, const std::string &dev, int ldev)
{
    put_name(e, dev);
    put_be16(e + 32, uint16_t(ldev));
    e[34] = e[35] = 0xFF;
    put_be16(e + 36, 0xFFFF);
    for (auto &[pn, p] : a.cfg.ports)
        for (auto &[hn, g] : p.hgrps)
            for (auto &[lun, l] : g.luns)
                if (l == ldev) {
                    e[34] = uint8_t(pn);
                    e[35] = uint8_t(hn);
                    put_be16(e + 36, uint16_t(lun));
                    return;
                }
}

int get_ldevgrp(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    sim_array &a = *rq.array;
    const std::string want = name_at(b + 16);
    std::vector<std::pair<std::string, int>> all;
    for (auto &[n, g] : a.cfg.ldevgrps)
        if (want.empty() || n == want) all.insert(all.end(), g.members.begin(), g.members.end());
    std::memset(b, 0, 512);
    put_head(b, all.size(), MEMBERS_PER);
    const size_t from = size_t(sim_cfg_page(rq)) * MEMBERS_PER;
    for (size_t i = 0; i < MEMBERS_PER && from + i < all.size(); i++)
        put_member(a, b + 18 + 38 * i, all[from + i].first, all[from + i].second);
    return 0;
}

void put_lg(uint8_t *e, const sim_cpygrp &g, int k)
{
    put_name(e, g.lg[k]);
    std::memcpy(e + 32, g.mu[k], 2);
    std::memcpy(e + 34, g.jnl[k], 2);
}

int get_cpygrp(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    const std::string want = name_at(b + 16);
    std::vector<std::pair<const std::string *, const sim_cpygrp *>> all;
    for (auto &[n, g] : rq.array->cfg.cpygrps)
        if (want.empty() || n == want) all.emplace_back(&n, &g);
    std::memset(b, 0, 512);
    put_head(b, all.size(), CPYGRPS_PER);
    const size_t from = size_t(sim_cfg_page(rq)) * CPYGRPS_PER;
    for (size_t i = 0; i < CPYGRPS_PER && from + i < all.size(); i++) {
        uint8_t *e = b + 18 + 104 * i;
        put_name(e, *all[from + i].first);
        put_lg(e + 32, *all[from + i].second, 0);
        put_lg(e + 68, *all[from + i].second, 1);
    }
    return 0;
}

int set_cpygrp(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    auto &groups = rq.array->cfg.cpygrps;
    const std::string name = name_at(b + 16);
    if (b[2] == 2) return groups.erase(name) ? 0 : EX_CMDRJE;
    if (b[2] != 1) return EX_CMDRJE;
    if (name.empty() || groups.count(name)) return EX_CMDRJE;
    sim_cpygrp g;
    for (int k = 0; k < 2; k++) {
        const uint8_t *e = b + 48 + 40 * k;
        g.lg[k] = name_at(e);
        if (!g.lg[k].empty() && !rq.array->cfg.ldevgrps.count(g.lg[k])) return EX_CMDRJE;
        std::memcpy(g.mu[k], e + 32, 2);
        std::memcpy(g.jnl[k], e + 34, 2);
    }
    groups[name] = g;
    return 0;
}

int set_ldevgrp(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    sim_array &a = *rq.array;
    const std::string name = name_at(b + 16);
    const int n = get_be16(b + 114);
    if (n > 96) return EX_CMDRJE; // more slots than reach the array
    auto it = a.cfg.ldevgrps.find(name);
    switch (b[2]) {
    case 1: {
        if (name.empty()) return EX_CMDRJE;
        const std::string dev = name_at(b + 48);
        for (int i = 0; i < n; i++)
            if (!a.ldevs.count(get_be16(b + 118 + 4 * i))) return EX_CMDRJE;
        sim_ldevgrp &g = a.cfg.ldevgrps[name];
        for (int i = 0; i < n; i++) g.members.emplace_back(dev, get_be16(b + 118 + 4 * i));
        return 0;
    }
    case 2:
        if (it == a.cfg.ldevgrps.end()) return EX_CMDRJE;
        if (n == 0) {
            a.cfg.ldevgrps.erase(it);
            return 0;
        }
        for (int i = 0; i < n; i++) {
            auto &mem = it->second.members;
            const int ldev = get_be16(b + 118 + 4 * i);
            auto m = std::find_if(mem.begin(), mem.end(), [&](auto &x) { return x.second == ldev; });
            if (m == mem.end()) return EX_CMDRJE;
            mem.erase(m);
        }
        return 0;
    case 3: return 0;
    default: return EX_CMDRJE;
    }
}

} // namespace

void sim_sub_reg_cfggrp()
{
    sim_cli_register(0xF2, 1, get_cpygrp);
    sim_cli_register(0xF2, 2, get_ldevgrp);
    sim_cli_register(0xF5, 1, set_cpygrp);
    sim_cli_register(0xF5, 2, set_ldevgrp);
}
