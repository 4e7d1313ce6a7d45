// External volumes of the array model (ELDEVPROV, extended code 10 of SET_CLI_PARAM and
// GET_CLI_PARAM) and the port settings of external connections (PORTATTR, extended code 16;
// PORTOPT, 24).
//
// A registration (action 1) makes the external group of block bytes 16-19 (also a parity
// group of the external kind, so that LDEVs can be made in it) for the volume behind the
// local port of bytes 32-33 and the remote WWN of bytes 34-41, which a `cfgexttgt` record must
// name; the path (port, WWN) joins the path group of the id in bytes 78-79. Action 2
// sub-operation 5 deletes the volume; action 3 restores (1) or disconnects (2) it, changes a
// setting (0, 3, 4, 10, 11, 12: the sub-operation's byte kept), and adds (9), removes (8),
// checks (6, path normal) or disconnects (7) a path of the path group.
//
// The GETs (block byte 4 the form): form 2 with bytes 28-29 0xFFFF lists the external groups
// (N at 38-39, four 112-byte entries a page from byte 40: 0-3 the group's numbers, 4-5 port,
// 6-13 WWN, 14-15 path group, 16-17 host mode, 18 state (1 normal, 2 disconnected), 20-37
// name); form 2 with a path group lists its volumes, one a page (N at 0-1; from byte 40 the
// numbers, 4-5 the path group, 6 the state, 8-25 the name; byte 203 the paths, then 56-byte
// path records from 204: 0-1 port, 2-9 WWN, 10 state). Form 0 lists the remote WWNs seen from
// a port (P4 the position, bytes 0-1 the next one), form 1 the LUs behind a WWN (bytes 34-35
// the position, 36-37 the next one): three 16-byte entries a page from byte 40 (a WWN and its
// LU count; an LU number and its blocks), byte 39 their count.
//
// Refusals (-35): an unknown target, group, volume, path or port, a group or path already
// there.
#include <algorithm>
#include <cstring>

#include "osd/byteorder.h"
#include "standin/arraysim/sim_cfg.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/scenario.h"

namespace {

constexpr int EX_CMDRJE = -35;
constexpr size_t GRP_ENT = 112, PATH_REC = 56, READ_ENT = 16;
constexpr int GRPS_PER = 4, PATHS_SHOWN = 5, READ_PER = 3;

sim_wwn wwn_at(const uint8_t *p)
{
    sim_wwn w;
    std::memcpy(w.data(), p, 8);
    return w;
}

const sim_exttgt *target(const sim_array &a, int port, const sim_wwn &w)
{
    for (const sim_exttgt &t : a.cfg.ev.targets)
        if (t.port == port && t.wwn == w) return &t;
    return nullptr;
}

std::vector<sim_evpath>::iterator path_of(std::vector<sim_evpath> &v, int port, const sim_wwn &w)
{
    return std::find_if(v.begin(), v.end(),
                        [&](const sim_evpath &p) { return p.port == port && p.wwn == w; });
}

int regvol(sim_array &a, const uint8_t *b)
{
    const int n1 = get_be16(b + 16), n2 = get_be16(b + 18), port = get_be16(b + 32);
    const sim_wwn w = wwn_at(b + 34);
    sim_extcfg &x = a.cfg.ev;
    if (!target(a, port, w) || x.vols.count({n1, n2}) || a.cfg.pgrps.count({true, n1, n2})) return EX_CMDRJE;
    sim_extvol v;
    v.port = port;
    v.wwn = w;
    v.ev_id = get_be16(b + 78);
    v.host_mode = get_be16(b + 80);
    v.name.assign(reinterpret_cast<const char *>(b + 84),
                  strnlen(reinterpret_cast<const char *>(b + 84), 18));
    x.vols[{n1, n2}] = v;
    sim_pgrp g;
    g.num1 = n1;
    g.num2 = n2;
    g.external = true;
    a.cfg.pgrps[{true, n1, n2}] = g;
    std::vector<sim_evpath> &paths = x.paths[v.ev_id];
    if (path_of(paths, port, w) == paths.end()) paths.push_back({port, w, 1});
    return 0;
}

int path_set(sim_array &a, const uint8_t *b, int sub)
{
    const int port = get_be16(b + 32);
    const sim_wwn w = wwn_at(b + 34);
    std::vector<sim_evpath> &paths = a.cfg.ev.paths[get_be16(b + 78)];
    auto it = path_of(paths, port, w);
    if (sub == 9) {
        if (it != paths.end() || !target(a, port, w)) return EX_CMDRJE;
        paths.push_back({port, w, 1});
        return 0;
    }
    if (it == paths.end()) return EX_CMDRJE;
    if (sub == 8)
        paths.erase(it);
    else
        it->state = sub == 6 ? 1 : 2;
    return 0;
}

int set_eldevprov(sim_req &rq)
{
    sim_array &a = *rq.array;
    const uint8_t *b = sim_cfg_parm(rq);
    const int action = b[2], sub = b[4];
    if (action == 1) return regvol(a, b);
    if (action == 3 && (sub >= 6 && sub <= 9)) return path_set(a, b, sub);
    const int n1 = get_be16(b + 16), n2 = get_be16(b + 18);
    auto it = a.cfg.ev.vols.find({n1, n2});
    if (it == a.cfg.ev.vols.end()) return EX_CMDRJE;
    sim_extvol &v = it->second;
    if (action == 2) {
        a.cfg.ev.vols.erase(it);
        a.cfg.pgrps.erase({true, n1, n2});
        return 0;
    }
    if (action != 3) return EX_CMDRJE;
    static const struct {
        int sub;
        size_t at;
    } settings[] = {{0, 0}, {3, 82}, {4, 83}, {10, 102}, {11, 106}, {12, 107}};
    if (sub == 1 || sub == 2) {
        v.state = uint8_t(sub);
        return 0;
    }
    for (const auto &s : settings)
        if (s.sub == sub) {
            if (s.at) v.settings[sub] = b[s.at];
            return 0;
        }
    return EX_CMDRJE;
}

int port_setting(sim_req &rq, int ext)
{
    sim_array &a = *rq.array;
    const uint8_t *b = sim_cfg_parm(rq);
    const int port = get_be16(b + 16);
    if (!sim_cfg_port(a, port)) return EX_CMDRJE;
    if (ext == 16)
        a.cfg.ev.port_attr[port] = b[32];
    else
        a.cfg.ev.t10pi[port] = b[4] == 2 ? b[33] : b[32];
    return 0;
}

int set_portattr(sim_req &rq) { return port_setting(rq, 16); }
int set_portopt(sim_req &rq) { return port_setting(rq, 24); }

void put_name(uint8_t *dst, const std::string &n)
{
    std::memcpy(dst, n.data(), std::min<size_t>(n.size(), 18));
}

void groups(const sim_array &a, uint8_t *b, int page)
{
    const auto &vols = a.cfg.ev.vols;
    put_be16(b + 38, uint16_t(vols.size()));
    size_t i = 0;
    for (const auto &[k, v] : vols) {
        const size_t at = i++ - size_t(page) * GRPS_PER;
        if (at >= size_t(GRPS_PER)) continue;
        uint8_t *e = b + 40 + GRP_ENT * at;
        put_be16(e, uint16_t(k.first));
        put_be16(e + 2, uint16_t(k.second));
        put_be16(e + 4, uint16_t(v.port));
        std::memcpy(e + 6, v.wwn.data(), 8);
        put_be16(e + 14, uint16_t(v.ev_id));
        put_be16(e + 16, uint16_t(v.host_mode));
        e[18] = v.state;
        put_name(e + 20, v.name);
    }
}

void volumes(const sim_array &a, uint8_t *b, int id, int page)
{
    std::vector<std::pair<std::pair<int, int>, const sim_extvol *>> vs;
    for (const auto &[k, v] : a.cfg.ev.vols)
        if (v.ev_id == id) vs.push_back({k, &v});
    put_be16(b, uint16_t(vs.size()));
    if (size_t(page) >= vs.size()) return;
    const auto &[k, v] = vs[size_t(page)];
    put_be16(b + 40, uint16_t(k.first));
    put_be16(b + 42, uint16_t(k.second));
    put_be16(b + 44, uint16_t(id));
    b[46] = v->state;
    put_name(b + 48, v->name);
    auto it = a.cfg.ev.paths.find(id);
    if (it == a.cfg.ev.paths.end()) return;
    b[203] = uint8_t(std::min<size_t>(it->second.size(), 255));
    for (size_t i = 0; i < it->second.size() && i < size_t(PATHS_SHOWN); i++) {
        uint8_t *p = b + 204 + PATH_REC * i;
        put_be16(p, uint16_t(it->second[i].port));
        std::memcpy(p + 2, it->second[i].wwn.data(), 8);
        p[10] = it->second[i].state;
    }
}

// The readers: entries from `from`, the next position into `next`.
template <class Fill> void reader(uint8_t *b, size_t total, size_t from, uint8_t *next, Fill fill)
{
    size_t n = 0;
    for (; n < size_t(READ_PER) && from + n < total; n++) fill(b + 40 + READ_ENT * n, from + n);
    b[39] = uint8_t(n);
    put_be16(next, uint16_t(from + n < total ? from + n : 0xFFFF));
}

int get_eldevprov(sim_req &rq)
{
    const sim_array &a = *rq.array;
    uint8_t *b = sim_cfg_parm(rq);
    const int form = b[4], id = get_be16(b + 28), port = get_be16(b + 16);
    const sim_wwn w = wwn_at(b + 20);
    const size_t pos1 = get_be16(b + 34);
    std::memset(b, 0, 512);
    const int page = sim_cfg_page(rq);
    if (form == 2) {
        if (id == 0xFFFF)
            groups(a, b, page);
        else
            volumes(a, b, id, page);
        return 0;
    }
    std::vector<const sim_exttgt *> ts;
    for (const sim_exttgt &t : a.cfg.ev.targets)
        if (t.port == port && (form == 0 || t.wwn == w)) ts.push_back(&t);
    if (form == 0) {
        reader(b, ts.size(), size_t(page), b, [&](uint8_t *e, size_t i) {
            std::memcpy(e, ts[i]->wwn.data(), 8);
            put_be16(e + 8, uint16_t(ts[i]->luns.size()));
        });
        return 0;
    }
    if (ts.empty()) return EX_CMDRJE;
    const sim_exttgt &t = *ts.front();
    reader(b, t.luns.size(), pos1, b + 36, [&](uint8_t *e, size_t i) {
        put_be16(e, uint16_t(t.luns[i].first));
        put_be48(e + 2, t.luns[i].second);
    });
    return 0;
}

} // namespace

bool sim_load_cfgexttgt(sim_array &a, int port, const scn_record &r, std::string *err)
{
    const std::string w = r.get("wwn");
    sim_exttgt t;
    t.port = port % 10000;
    for (size_t i = 0; i < 8; i++) {
        char *end = nullptr;
        const std::string byte = w.size() == 16 ? w.substr(2 * i, 2) : "";
        t.wwn[i] = uint8_t(std::strtoul(byte.c_str(), &end, 16));
        if (byte.empty() || *end) {
            if (err) *err = "line " + std::to_string(r.line) + ": cfgexttgt needs wwn= of 16 hex digits";
            return false;
        }
    }
    const long luns = r.num("luns", 1);
    const uint64_t blocks = uint64_t(r.num("blocks", 2097152));
    for (long i = 0; i < luns && i < 4096; i++) t.luns.emplace_back(int(i), blocks);
    a.cfg.ev.targets.push_back(t);
    return true;
}

void sim_sub_reg_cfgeldev()
{
    sim_cli_register(0xF5, 10, set_eldevprov);
    sim_cli_register(0xF2, 10, get_eldevprov);
    sim_cli_register(0xF5, 16, set_portattr);
    sim_cli_register(0xF5, 24, set_portopt);
}
