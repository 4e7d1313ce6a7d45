// Parity groups and external groups of the array model: the RAIDGRPPRV lists (GET_CLI_PARAM,
// extended code 17) and setting (SET_CLI_PARAM 17), and SET_PGRP and DEL_PGRP (extended code
// 20), over the groups of the scenario's `cfgpgrp` records.
//
// The lists answer the group of the request's numbers (block bytes 16-19), or every group of
// the kind (byte 5: 1 parity groups, 2 external groups) when the first number is 0xFFFF.
// Entries: bytes 0-1 and 2-3 the numbers, 4 the level code, 5 the drives, 6-7 the resource
// group, 8 the id byte and 9 the on/off setting; the options list the id and setting only.
#include <cstdlib>
#include <cstring>

#include "osd/byteorder.h"
#include "standin/arraysim/sim_cfg.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/scenario.h"

namespace {

constexpr int EX_CMDRJE = -35;

std::vector<const sim_pgrp *> selected(const sim_array &a, const uint8_t *b)
{
    const bool ext = b[5] == 2;
    const int n1 = get_be16(b + 16), n2 = get_be16(b + 18);
    std::vector<const sim_pgrp *> out;
    for (const auto &[k, g] : a.cfg.pgrps)
        if (g.external == ext && (n1 == 0xFFFF || (g.num1 == n1 && g.num2 == n2))) out.push_back(&g);
    return out;
}

int raidgrp_get(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    const std::vector<const sim_pgrp *> v = selected(*rq.array, b);
    const int form = b[4];
    const size_t ent = form == 1 ? 24 : form == 2 ? 32 : 48;
    const size_t per = form == 1 ? 19 : form == 2 ? 14 : 9;
    std::memset(b, 0, 512);
    put_be16(b + 22, uint16_t(v.size()));
    if (!v.empty()) put_be16(b + 24, uint16_t(v.front()->rsgid));
    const size_t from = size_t(sim_cfg_page(rq)) * per;
    for (size_t i = 0; i < per && from + i < v.size(); i++) {
        const sim_pgrp &g = *v[from + i];
        uint8_t *e = b + 32 + ent * i;
        put_be16(e, uint16_t(g.num1));
        put_be16(e + 2, uint16_t(g.num2));
        if (form == 2) {
            e[4] = g.id;
            e[5] = g.on;
            continue;
        }
        e[4] = uint8_t(g.level);
        e[5] = uint8_t(g.drives);
        put_be16(e + 6, uint16_t(g.rsgid));
        e[8] = g.id;
        e[9] = g.on;
    }
    return 0;
}

int raidgrp_set(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    auto it = rq.array->cfg.pgrps.find({b[20] != 1, get_be16(b + 16), get_be16(b + 18)});
    if (it == rq.array->cfg.pgrps.end()) return EX_CMDRJE;
    if (b[4] == 1) it->second.id = b[22];
    if (b[4] == 2) it->second.on = b[21];
    return 0;
}

int pgrp(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    auto &groups = rq.array->cfg.pgrps;
    if (b[2] == 2) {
        if (!groups.erase({false, get_be16(b + 16), get_be16(b + 18)})) return EX_CMDRJE;
        return 0;
    }
    static const struct {
        int code, drives;
    } levels[] = {{2, 4},  {4, 4},  {3, 4},  {6, 8},  {7, 8},   {14, 8},   {28, 8},   {15, 16}, {80, 3},
                  {81, 5}, {82, 6}, {83, 7}, {84, 9}, {144, 6}, {145, 10}, {146, 12}, {147, 14}};
    int drives = 0;
    for (const auto &l : levels)
        if (l.code == b[14]) drives = l.drives;
    const int count = b[15];
    if (!drives || count < 1 || count > 4) return EX_CMDRJE;
    std::vector<sim_pgrp> made;
    for (int i = 0; i < count; i++) {
        const uint8_t *rec = b + 16 + 80 * i;
        sim_pgrp g;
        g.num1 = get_be16(rec);
        g.num2 = get_be16(rec + 2);
        g.level = b[14];
        g.drives = drives;
        g.on = b[339];
        for (int j = 0; j < drives && 8 + 4 * j + 4 <= 80; j++)
            g.drive_locs.emplace_back(get_be16(rec + 8 + 4 * j), get_be16(rec + 10 + 4 * j));
        if (groups.count({false, g.num1, g.num2})) return EX_CMDRJE;
        made.push_back(g);
    }
    for (const sim_pgrp &g : made) groups[{false, g.num1, g.num2}] = g;
    return 0;
}

} // namespace

bool sim_load_cfgpgrp(sim_array &a, const scn_record &r, std::string *err)
{
    const std::string pg = r.get("pg");
    const size_t dash = pg.find(',');
    if (dash == std::string::npos) {
        if (err) *err = "line " + std::to_string(r.line) + ": cfgpgrp needs pg=N,M";
        return false;
    }
    sim_pgrp g;
    g.num1 = int(std::strtol(pg.substr(0, dash).c_str(), nullptr, 0));
    g.num2 = int(std::strtol(pg.substr(dash + 1).c_str(), nullptr, 0));
    g.external = r.num("ext", 0) != 0;
    g.level = int(r.num("level", 7));
    g.drives = int(r.num("drives", 8));
    g.rsgid = int(r.num("rsgid", 0));
    a.cfg.pgrps[{g.external, g.num1, g.num2}] = g;
    return true;
}

void sim_sub_reg_cfgpgrp()
{
    sim_cli_register(0xF2, 17, raidgrp_get);
    sim_cli_register(0xF5, 17, raidgrp_set);
    sim_cli_register(0xF5, 20, pgrp);
}
