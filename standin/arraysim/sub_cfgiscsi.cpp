// iSCSI ping, target discovery and the target registry of the array model (extended codes 22
// ISCSI_PING and 23 ISCSI_TARG of GET_CLI_PARAM and SET_CLI_PARAM).
//
// The addresses the array can reach are those of the scenario's `cfgitarget` records, each
// offering its targets. A ping or a connection test that starts (no id in block bytes 12-15)
// answers status 0 with a new id, or 1 when the address (or the target) is unknown; its
// follow-ups with the id answer 2 (running) for the first read and then 0 (done), or 3 for an
// id the array did not give. A target query starts with status 0 (1 for an unknown address);
// the list reads (query id 1) answer the number of targets in block bytes 0-1 and target P4
// from block byte 59 (its name, then the TCP port big-endian at entry byte 224).
//
// The registry: GET_HDL answers the handle of a (port, address, name), registering the target
// when it is new; the CHAP user of a target and of an initiator port is kept scrambled with
// the model's key, a secret as the request brought it (scrambled, with its key). The lists
// return user names scrambled with the model's key and never a secret, only its flag. The
// conversions answer a WWN for an iSCSI name (the same one each time) and the name back.
#include <algorithm>
#include <cstring>
#include <string>

#include "lib/authmsg.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35;
constexpr uint8_t ST_OK = 0, ST_START_FAILED = 1, ST_RUNNING = 2, ST_FAILED = 3;

std::string addr_key(const uint8_t *kind_and_addr) // the kind byte and 16 address bytes
{
    return std::string(reinterpret_cast<const char *>(kind_and_addr), 17);
}

std::string text_at(const uint8_t *p, size_t n)
{
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
}

void put_text(uint8_t *dst, const std::string &s, size_t n)
{
    std::memcpy(dst, s.data(), std::min(s.size(), n));
}

const std::vector<sim_itarget> *offered(sim_array &a, const std::string &addr)
{
    auto it = a.cfg.iscsi.reach.find(addr);
    return it == a.cfg.iscsi.reach.end() ? nullptr : &it->second;
}

// A running ping or connection test: its id in the reply, the status of this read.
uint8_t follow_up(sim_array &a, uint32_t id)
{
    auto it = a.cfg.iscsi.runs.find(id);
    if (it == a.cfg.iscsi.runs.end()) return ST_FAILED;
    if (it->second > 0) {
        it->second--;
        return ST_RUNNING;
    }
    return ST_OK;
}

uint32_t start(sim_array &a)
{
    const uint32_t id = ++a.cfg.iscsi.last_id;
    a.cfg.iscsi.runs[id] = 1; // one read running, then done
    return id;
}

int iscsi_ping(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    sim_array &a = *rq.array;
    const uint8_t sub = b[4];
    const uint32_t id = get_be32(b + 12);
    const std::string addr = addr_key(b + 23);
    const std::string tname = text_at(b + 104, 223);
    const int page = sim_cfg_page(rq);
    const std::vector<sim_itarget> *t = offered(a, addr);
    uint8_t out[512] = {};
    uint8_t st = ST_OK;
    switch (sub) {
    case 0:
    case 2:
        if (id != 0) {
            st = follow_up(a, id);
            put_be32(out + 12, id);
        } else if (!t || (sub == 2 && std::none_of(t->begin(), t->end(), [&](auto &x) {
                              return x.name == tname;
                          }))) {
            st = ST_START_FAILED;
        } else {
            put_be32(out + 12, start(a));
        }
        break;
    case 1:
        if (id == 0) {
            st = t ? ST_OK : ST_START_FAILED;
        } else if (!t) {
            st = ST_FAILED;
        } else {
            put_be16(out, uint16_t(t->size()));
            put_be32(out + 12, id);
            if (page >= 0 && size_t(page) < t->size()) {
                put_text(out + 59, (*t)[size_t(page)].name, 223);
                put_be16(out + 59 + 224, uint16_t((*t)[size_t(page)].tcp));
            }
        }
        break;
    default: return EX_CMDRJE;
    }
    out[56] = st;
    std::memcpy(b, out, 512);
    return 0;
}

sim_ireg *reg_of(sim_array &a, uint32_t handle)
{
    for (sim_ireg &r : a.cfg.iscsi.regs)
        if (r.handle == handle) return &r;
    return nullptr;
}

// The registered targets on port p (0xFF: every port), in order.
std::vector<sim_ireg *> regs_on(sim_array &a, int p)
{
    std::vector<sim_ireg *> out;
    for (sim_ireg &r : a.cfg.iscsi.regs)
        if (p == 0xFF || r.port == p) out.push_back(&r);
    return out;
}

// The CHAP fields of a registration into a CHAP record: the user kept under the model's key.
void take_chap(sim_ichap &c, const uint8_t *b)
{
    uint8_t user[AUTH_CHAPUSERSZ];
    if (b[54]) {
        auth_unscramble(user, b + ISCSI_PA_CHAPUSER, AUTH_CHAPUSERSZ, b[ISCSI_PA_CHAPKEY1]);
        auth_scramble(c.user, user, AUTH_CHAPUSERSZ, SIM_CFG_KEY);
        auth_wipe(user, sizeof user);
        c.has_user = true;
    }
    if (b[55]) {
        std::memcpy(c.secret, b + ISCSI_PA_CHAPSECRET, AUTH_CHAPSECRETSZ);
        c.key = b[ISCSI_PA_CHAPKEY2];
        c.has_secret = true;
    }
}

void put_chap(uint8_t *out, const sim_ichap &c, size_t user_at, size_t key_at)
{
    if (c.has_user) std::memcpy(out + user_at, c.user, AUTH_CHAPUSERSZ);
    out[key_at] = c.has_user ? SIM_CFG_KEY : 0;
}

uint32_t wwn_name_pair(sim_array &a, const std::string &name)
{
    auto &names = a.cfg.iscsi.conv;
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) it = names.insert(names.end(), name);
    return uint32_t(it - names.begin());
}

void put_conv_wwn(uint8_t *dst, uint32_t n)
{
    put_be32(dst, 0x50060E80u);
    put_be32(dst + 4, 0x10000000u + n);
}

int iscsi_get(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    sim_array &a = *rq.array;
    auto &reg = a.cfg.iscsi;
    uint8_t out[512] = {};
    const int port = b[16];
    switch (b[4]) {
    case 0: { // the handle of a target, registered when new
        const std::string addr = addr_key(b + 27), name = text_at(b + 56, 224);
        sim_ireg *r = nullptr;
        for (sim_ireg &x : reg.regs)
            if (x.port == port && x.addr == addr && x.name == name) r = &x;
        if (!r) {
            sim_ireg x;
            x.port = port;
            x.addr = addr;
            x.name = name;
            x.handle = 0x1000 + ++reg.last_id;
            reg.regs.push_back(x);
            r = &reg.regs.back();
        }
        put_be32(out + 12, r->handle);
        break;
    }
    case 1: { // registered targets, one a request: the names by index, the CHAP part by handle
        auto all = regs_on(a, port);
        const size_t i = size_t(sim_cfg_page(rq));
        put_be16(out, uint16_t(all.size()));
        const sim_ireg *rp = b[17] == 1 ? reg_of(a, get_be32(b + 12)) : i < all.size() ? all[i] : nullptr;
        if (!rp) break;
        const sim_ireg &r = *rp;
        put_be32(out + 12, r.handle);
        if (b[17] == 0) {
            out[16] = uint8_t(r.port);
            std::memcpy(out + 27, r.addr.data(), 17);
            put_text(out + 56, r.name, 224);
        } else {
            out[52] = r.auth;
            out[53] = r.on;
            out[54] = r.chap.has_user;
            out[55] = r.chap.has_secret;
            put_chap(out, r.chap, ISCSI_PA_CHAPUSER, ISCSI_PA_CHAPKEY1);
        }
        break;
    }
    case 2:
    case 5: put_conv_wwn(out + 44, wwn_name_pair(a, text_at(b + 56, 224))); break;
    case 3:
    case 6: {
        const uint32_t n = get_be32(b + 48) - 0x10000000u;
        if (get_be32(b + 44) != 0x50060E80u || n >= reg.conv.size()) return EX_CMDRJE;
        std::memcpy(out + 44, b + 44, 8);
        put_text(out + 56, reg.conv[n], 224);
        break;
    }
    case 4: { // the CHAP users of the initiator ports
        std::vector<std::pair<const int, sim_ichap> *> all;
        for (auto &x : reg.ini_chap)
            if (port == 0xFF || x.first == port) all.push_back(&x);
        const size_t i = size_t(sim_cfg_page(rq));
        put_be16(out, uint16_t(all.size()));
        if (i >= all.size()) break;
        out[16] = uint8_t(all[i]->first);
        put_chap(out, all[i]->second, 248, 472);
        out[473] = all[i]->second.has_secret;
        break;
    }
    default: return EX_CMDRJE;
    }
    std::memcpy(b, out, 512);
    return 0;
}

int iscsi_set(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    sim_array &a = *rq.array;
    auto &reg = a.cfg.iscsi;
    switch (b[2]) {
    case 1: {
        sim_ireg *r = reg_of(a, get_be32(b + 12));
        if (!r) return EX_CMDRJE;
        take_chap(r->chap, b);
        r->auth = b[52];
        r->on = b[53];
        return 0;
    }
    case 2: {
        const std::string addr = addr_key(b + 27), name = text_at(b + 56, 224);
        auto it = std::find_if(reg.regs.begin(), reg.regs.end(),
                               [&](auto &x) { return x.port == b[16] && x.addr == addr && x.name == name; });
        if (it == reg.regs.end()) return EX_CMDRJE;
        reg.regs.erase(it);
        return 0;
    }
    case 3: take_chap(reg.ini_chap[b[16]], b); return 0;
    default: return EX_CMDRJE;
    }
}

} // namespace

void sim_sub_reg_cfgiscsi()
{
    sim_cli_register(0xF2, 22, iscsi_ping);
    sim_cli_register(0xF2, 23, iscsi_get);
    sim_cli_register(0xF5, 23, iscsi_set);
}
