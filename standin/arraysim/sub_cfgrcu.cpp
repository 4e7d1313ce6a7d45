// Remote connections of the array model (RCUPATH, extended code 12 of SET_CLI_PARAM and
// GET_CLI_PARAM): the remote arrays an array connects to, with their paths (local and remote
// port) and SSIDs, and the remote ports reached over IP.
//
// A connection is its remote serial (block bytes 16-27, or 20-31 of the path list, EBCDIC)
// and model, named by byte 28 (1: by the id of bytes 30-31; 0: by the numbers of 32-35 and up
// to four SSIDs). The SETs (block byte 2 the action, 4 the sub-operation, 5 the SSID form):
// REMOTEDKC registers (with its first path, bytes 52-55), deletes and changes (bytes 44-51
// kept) a connection, its SSID form adds or removes SSIDs, REMOTEPATH adds and removes paths,
// REMOTEPORT registers and deletes a remote port (ports 52-55, address kind 59 and 60-75,
// TCP port 56-57 unless byte 58 is 1).
//
// The lists count pages in bytes 0-1 (0 when empty) and the entries of a page in 16-17:
// remote ports, 12 a page of 40 bytes from byte 20 (0-3 serial, 4 model, 5 address kind, 6-7
// and 8-9 the ports, 10-11 the TCP port or 0xFFFF, 12-27 the address); connections, 12 a page
// of 40 bytes from 20 (0-3 serial, 4 model, 5 the naming byte, 6-7 id, 8-11 numbers, 12 paths,
// 13 SSIDs, 14-21 the SSIDs, 22-29 the settings); the paths of one connection, 8 a page of 8
// bytes from 52 (0-1 local port, 2-3 remote port, 4 state 1), with byte 33 the model, 40-43
// the serial, 44-45 the id, 46-47 the path count and 48 the naming byte.
//
// Refusals (-35): a connection, path, SSID or remote port already there or unknown, a fifth
// SSID.
#include <algorithm>
#include <cstring>

#include "lib/general.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sim_cfg.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35;
constexpr size_t ENT = 40, PATH_ENT = 8;
constexpr int PER = 12, PATHS_PER = 8;

// The connection a request names (serial at `ser`, naming byte at `by`: 1 by id).
sim_rcu key_of(const uint8_t *b, size_t ser, bool by_id, size_t id_at, size_t nums_at)
{
    sim_rcu k;
    k.serial = uint32_t(std::max(0, ebcdic2int(b + ser)));
    k.by_id = by_id;
    k.id = get_be16(b + id_at);
    k.num1 = get_be16(b + nums_at);
    k.num2 = get_be16(b + nums_at + 2);
    return k;
}

bool same(const sim_rcu &x, const sim_rcu &y)
{
    return x.serial == y.serial && x.by_id == y.by_id &&
        (x.by_id ? x.id == y.id : x.num1 == y.num1 && x.num2 == y.num2);
}

sim_rcu *find(sim_array &a, const sim_rcu &k)
{
    for (sim_rcu &c : a.cfg.rcu.conns)
        if (same(c, k)) return &c;
    return nullptr;
}

int remotedkc(sim_array &a, const uint8_t *b)
{
    const int action = b[2];
    sim_rcu k = key_of(b, 16, b[28] == 1, 30, 32);
    sim_rcu *c = find(a, k);
    const std::pair<int, int> path{get_be16(b + 52), get_be16(b + 54)};
    if (b[5] == 1) { // SSIDs of a connection named by its numbers
        k.by_id = false;
        if (!(c = find(a, k))) return EX_CMDRJE;
        for (int i = 0; i < 4; i++) {
            const int s = get_be16(b + 36 + 2 * i);
            if (!s) continue;
            auto it = std::find(c->ssids.begin(), c->ssids.end(), s);
            if (action == 1 && it == c->ssids.end() && c->ssids.size() < 4)
                c->ssids.push_back(s);
            else if (action == 2 && it != c->ssids.end())
                c->ssids.erase(it);
            else
                return EX_CMDRJE;
        }
        return 0;
    }
    if (action == 1) {
        if (c) return EX_CMDRJE;
        k.model = b[29];
        for (int i = 0; i < 4 && !k.by_id; i++)
            if (int s = get_be16(b + 36 + 2 * i)) k.ssids.push_back(s);
        k.paths.push_back(path);
        a.cfg.rcu.conns.push_back(k);
        return 0;
    }
    if (!c) return EX_CMDRJE;
    if (action == 2) {
        a.cfg.rcu.conns.erase(a.cfg.rcu.conns.begin() + (c - a.cfg.rcu.conns.data()));
        return 0;
    }
    std::memcpy(c->settings, b + 44, 8);
    return 0;
}

int remotepath(sim_array &a, const uint8_t *b)
{
    sim_rcu *c = find(a, key_of(b, 16, b[28] == 1, 30, 32));
    if (!c) return EX_CMDRJE;
    const std::pair<int, int> path{get_be16(b + 52), get_be16(b + 54)};
    auto it = std::find(c->paths.begin(), c->paths.end(), path);
    if (b[2] == 1) {
        if (it != c->paths.end()) return EX_CMDRJE;
        c->paths.push_back(path);
    } else {
        if (it == c->paths.end()) return EX_CMDRJE;
        c->paths.erase(it);
    }
    return 0;
}

int remoteport(sim_array &a, const uint8_t *b)
{
    sim_rport p;
    p.serial = uint32_t(std::max(0, ebcdic2int(b + 16)));
    p.model = b[29];
    p.port = get_be16(b + 52);
    p.port2 = get_be16(b + 54);
    auto &ports = a.cfg.rcu.ports;
    auto it = std::find_if(ports.begin(), ports.end(), [&](const sim_rport &q) {
        return q.serial == p.serial && q.port == p.port && q.port2 == p.port2;
    });
    if (b[2] == 2) {
        if (it == ports.end()) return EX_CMDRJE;
        ports.erase(it);
        return 0;
    }
    if (it != ports.end()) return EX_CMDRJE;
    p.kind = b[59];
    std::memcpy(p.addr, b + 60, 16);
    p.tcp = b[58] == 1 ? -1 : get_be16(b + 56);
    ports.push_back(p);
    return 0;
}

int set_rcupath(sim_req &rq)
{
    sim_array &a = *rq.array;
    const uint8_t *b = sim_cfg_parm(rq);
    switch (b[4]) {
    case 0: return remotedkc(a, b);
    case 1: return remotepath(a, b);
    case 2: return remoteport(a, b);
    default: return EX_CMDRJE;
    }
}

// Page `page` of n entries, `per` a page: the page count and this page's entries.
template <class Fill>
void page_of(uint8_t *b, size_t n, int per, int page, size_t from, size_t ent, Fill fill)
{
    put_be16(b, uint16_t((n + size_t(per) - 1) / size_t(per)));
    size_t k = 0;
    for (size_t i = size_t(page) * size_t(per); k < size_t(per) && i < n; i++, k++)
        fill(b + from + ent * k, i);
    put_be16(b + 16, uint16_t(k));
}

int get_rcupath(sim_req &rq)
{
    sim_array &a = *rq.array;
    uint8_t *b = sim_cfg_parm(rq);
    const int page = sim_cfg_page(rq);
    const int action = b[2], sub = b[4];
    if (action == 0 && sub == 2) {
        const auto &ps = a.cfg.rcu.ports;
        std::memset(b, 0, 512);
        page_of(b, ps.size(), PER, page, 20, ENT, [&](uint8_t *e, size_t i) {
            put_be32(e, ps[i].serial);
            e[4] = ps[i].model;
            e[5] = ps[i].kind;
            put_be16(e + 6, uint16_t(ps[i].port));
            put_be16(e + 8, uint16_t(ps[i].port2));
            put_be16(e + 10, uint16_t(ps[i].tcp < 0 ? 0xFFFF : ps[i].tcp));
            std::memcpy(e + 12, ps[i].addr, 16);
        });
        return 0;
    }
    if (action == 1 && sub == 0) {
        const auto &cs = a.cfg.rcu.conns;
        std::memset(b, 0, 512);
        page_of(b, cs.size(), PER, page, 20, ENT, [&](uint8_t *e, size_t i) {
            const sim_rcu &c = cs[i];
            put_be32(e, c.serial);
            e[4] = c.model;
            e[5] = c.by_id ? 1 : 0;
            put_be16(e + 6, uint16_t(c.id));
            put_be16(e + 8, uint16_t(c.num1));
            put_be16(e + 10, uint16_t(c.num2));
            e[12] = uint8_t(c.paths.size());
            e[13] = uint8_t(c.ssids.size());
            for (size_t s = 0; s < c.ssids.size() && s < 4; s++)
                put_be16(e + 14 + 2 * s, uint16_t(c.ssids[s]));
            std::memcpy(e + 22, c.settings, 8);
        });
        return 0;
    }
    if (action == 1 && sub == 1) {
        const sim_rcu *c = find(a, key_of(b, 20, b[32] == 1, 34, 36));
        if (!c) return EX_CMDRJE;
        std::memset(b, 0, 512);
        b[33] = c->model;
        put_be32(b + 40, c->serial);
        put_be16(b + 44, uint16_t(c->id));
        put_be16(b + 46, uint16_t(c->paths.size()));
        b[48] = c->by_id ? 1 : 0;
        page_of(b, c->paths.size(), PATHS_PER, page, 52, PATH_ENT, [&](uint8_t *e, size_t i) {
            put_be16(e, uint16_t(c->paths[i].first));
            put_be16(e + 2, uint16_t(c->paths[i].second));
            e[4] = 1;
        });
        return 0;
    }
    return EX_CMDRJE;
}

} // namespace

void sim_sub_reg_cfgrcu()
{
    sim_cli_register(0xF5, 12, set_rcupath);
    sim_cli_register(0xF2, 12, get_rcupath);
}
