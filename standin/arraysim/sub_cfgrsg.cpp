// Resource groups of the array model (SET_CLI_PARAM, extended code 4; the lists are
// GET_CLI_PARAM 4 of standin/arraysim/sub_cli.cpp): creating a group (block bytes 16-47 its
// name, 73 and 76-79 a virtual storage machine's model and serial), renaming and deleting
// one, moving an LDEV, parity or external group, port or host group (block byte 56 its kind,
// 58-61 its numbers) into the group of bytes 48-49, and a group's settings.
//
// Group 0 always exists and takes back what leaves a group. New groups get the lowest free
// id from 1. Refusals (-35): a name already used or empty, an unknown group or object, and the
// deletion of group 0 or of a group that still holds objects.
#include <algorithm>
#include <cstring>
#include <string>

#include "osd/byteorder.h"
#include "standin/arraysim/sim_cfg.h"
#include "standin/arraysim/sim_cli.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35;

std::string name_at(const uint8_t *f)
{
    return std::string(reinterpret_cast<const char *>(f), strnlen(reinterpret_cast<const char *>(f), 32));
}

sim_rsgrp *group(sim_array &a, int id)
{
    for (sim_rsgrp &g : a.cli.rsgrps)
        if (g.id == id) return &g;
    return nullptr;
}

bool name_used(const sim_array &a, const std::string &n)
{
    return std::any_of(a.cli.rsgrps.begin(), a.cli.rsgrps.end(),
                       [&](const sim_rsgrp &g) { return g.name == n; });
}

// The resource-group field of the object a move names, or null.
int *object_group(sim_array &a, const uint8_t *b)
{
    const int n1 = get_be16(b + 58), n2 = get_be16(b + 60);
    switch (b[56]) {
    case 1: {
        auto it = a.ldevs.find(n1);
        return it == a.ldevs.end() ? nullptr : &it->second.rsgid;
    }
    case 2:
    case 3: {
        auto it = a.cfg.pgrps.find({b[56] == 3, n1, n2});
        return it == a.cfg.pgrps.end() ? nullptr : &it->second.rsgid;
    }
    case 4: {
        sim_cport *p = sim_cfg_port(a, n1);
        return p ? &p->rsgid : nullptr;
    }
    case 5: {
        sim_hgrp *g = sim_cfg_hgrp(a, n1, n2);
        return g ? &g->rsgid : nullptr;
    }
    default: return nullptr;
    }
}

bool in_use(const sim_array &a, int id)
{
    for (const auto &[n, l] : a.ldevs)
        if (l.rsgid == id) return true;
    for (const auto &[k, g] : a.cfg.pgrps)
        if (g.rsgid == id) return true;
    for (const auto &[n, p] : a.cfg.ports) {
        if (p.rsgid == id) return true;
        for (const auto &[h, g] : p.hgrps)
            if (g.rsgid == id) return true;
    }
    return false;
}

int create(sim_array &a, const uint8_t *b)
{
    const std::string n = name_at(b + 16);
    if (n.empty() || name_used(a, n)) return EX_CMDRJE;
    sim_rsgrp g;
    g.id = 1;
    while (group(a, g.id)) g.id++;
    g.name = n;
    g.vserial = int32_t(get_be32(b + 76));
    g.model = b[73];
    a.cli.rsgrps.push_back(g);
    return 0;
}

int set_rsrcgrp(sim_req &rq)
{
    sim_array &a = *rq.array;
    const uint8_t *b = sim_cfg_parm(rq);
    const int id = get_be16(b + 48);
    const int action = b[2], sub = b[4];
    if (action == 1 && sub == 0) return create(a, b);
    if ((action == 1 && sub == 6) || (action == 2 && sub == 7)) return object_group(a, b) ? 0 : EX_CMDRJE;
    if (action == 3 && sub == 1) {
        int *g = object_group(a, b);
        if (!g || (id != 0 && !group(a, id))) return EX_CMDRJE;
        *g = id;
        return 0;
    }
    sim_rsgrp *g = group(a, id);
    if (!g) return EX_CMDRJE;
    if (action == 2) {
        if (in_use(a, id)) return EX_CMDRJE;
        a.cli.rsgrps.erase(a.cli.rsgrps.begin() + (g - a.cli.rsgrps.data()));
        return 0;
    }
    if (action != 3) return EX_CMDRJE;
    switch (sub) {
    case 2: {
        const std::string n = name_at(b + 16);
        if (n.empty() || (n != g->name && name_used(a, n))) return EX_CMDRJE;
        g->name = n;
        return 0;
    }
    case 3:
        g->vserial = int32_t(get_be32(b + 76));
        g->model = b[73];
        return 0;
    case 5: g->on = b[72] == 1 ? 1 : 0; return 0;
    default: return 0;
    }
}

} // namespace

void sim_sub_reg_cfgrsg() { sim_cli_register(0xF5, 4, set_rsrcgrp); }
