// WWNs, logins, iSCSI initiators and CHAP users of the array model: GET_LUN_WWN in its five
// forms, GET_PPC_LOGIN_LN (logged in to a port) and GET_PPC_CONF_LN (configured on it), and
// SET_LUN_WWN. A CHAP secret is kept as the request brought it, scrambled with its key; the
// lists return user names scrambled with the model's own key.
//
// SET_LUN_WWN tells its object by its fields: a key byte in block byte 252 makes a CHAP
// user (a target's when the operation byte is 9), a text from block byte 26 behind two zero
// bytes an iSCSI name, anything else a WWN. An array with resource-group requests answers
// the login and configuration lists in their 64-character form.
#include <algorithm>
#include <cstring>

#include "lib/authmsg.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sim_ext.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35;

std::string text_at(const uint8_t *p, size_t n)
{
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
}

void put_text(uint8_t *dst, const std::string &s, size_t n)
{
    std::memcpy(dst, s.data(), std::min(s.size(), n));
}

// Entry i of a list of `count` entries, `per` a page, on the request's page.
template <class F> void page_of(const sim_req &rq, size_t count, int per, F put)
{
    size_t from = size_t(sim_cfg_page(rq)) * size_t(per);
    for (size_t i = 0; i < size_t(per) && from + i < count; i++) put(from + i, i);
}

int get_lun_wwn(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    const int form = b[1];
    std::string name = text_at(b + 4, form == 0 ? 16 : 64);
    sim_hgrp *g = sim_cfg_hgrp_named(*rq.array, sq_get32(rq.b, SQ_P1), name);
    if (!g) return EX_CMDRJE;
    std::memset(b, 0, 512);
    b[1] = uint8_t(form);
    std::vector<const sim_chap *> chaps;
    for (const sim_chap &c : g->chaps)
        if (c.target == (form == 4)) chaps.push_back(&c);
    switch (form) {
    case 0:
        put_be32(b + 20, uint32_t(g->wwns.size()));
        page_of(rq, g->wwns.size(), 60,
                [&](size_t k, size_t i) { std::memcpy(b + 24 + 8 * i, g->wwns[k].first.data(), 8); });
        break;
    case 1:
        put_be32(b + 20, uint32_t(g->wwns.size()));
        page_of(rq, g->wwns.size(), 6, [&](size_t k, size_t i) {
            std::memcpy(b + 24 + 80 * i, g->wwns[k].first.data(), 8);
            put_text(b + 24 + 80 * i + 8, g->wwns[k].second, 64);
        });
        break;
    case 2:
        put_be32(b + 20, uint32_t(g->iscsi.size()));
        page_of(rq, g->iscsi.size(), 1, [&](size_t k, size_t) { put_text(b + 24, g->iscsi[k], 223); });
        break;
    case 3:
    case 4:
        put_be32(b + 20, uint32_t(chaps.size()));
        page_of(rq, chaps.size(), 1, [&](size_t k, size_t) {
            uint8_t plain[224] = {};
            put_text(plain, chaps[k]->user, 223);
            b[24] = chaps[k]->key ? 1 : 0;
            auth_scramble(b + 28, plain, 224, SIM_CFG_KEY);
            b[252] = SIM_CFG_KEY;
        });
        break;
    default: return EX_CMDRJE;
    }
    return 0;
}

// The logged-in (login) or configured (conf) WWNs and iSCSI names of a port.
int port_wwns(sim_req &rq, bool conf)
{
    sim_cport *p = sim_cfg_port(*rq.array, sq_get32(rq.b, SQ_P1));
    if (!p) return EX_CMDRJE;
    uint8_t *b = sim_cfg_parm(rq);
    const int form = b[2];
    std::vector<std::pair<sim_wwn, std::string>> w; // WWN and the host group's name
    std::vector<std::string> names;
    if (conf) {
        for (auto &[n, g] : p->hgrps)
            for (auto &e : g.wwns) w.emplace_back(e.first, g.name);
    } else {
        for (auto &e : p->logins) w.emplace_back(e, std::string());
        names = p->iscsi_logins;
    }
    std::memset(b, 0, 512);
    b[2] = uint8_t(form);
    if (conf) b[1] = 1;
    if (form == 2) {
        put_be32(b + 20, uint32_t(names.size()));
        page_of(rq, names.size(), 1, [&](size_t k, size_t) { put_text(b + 24, names[k], 223); });
    } else if (rq.array->grpreq) {
        b[3] = 1;
        put_be32(b + 20, uint32_t(w.size()));
        page_of(rq, w.size(), 3, [&](size_t k, size_t i) {
            std::memcpy(b + 24 + 144 * i, w[k].first.data(), 8);
            put_text(b + 24 + 144 * i + 8, w[k].second, 64);
        });
    } else {
        put_be32(b + 20, uint32_t(w.size()));
        page_of(rq, w.size(), 10, [&](size_t k, size_t i) {
            std::memcpy(b + 24 + 48 * i, w[k].first.data(), 8);
            put_text(b + 24 + 48 * i + 8, w[k].second, 16);
        });
    }
    return 0;
}

int get_ppc_login(sim_req &rq) { return port_wwns(rq, false); }
int get_ppc_conf(sim_req &rq) { return port_wwns(rq, true); }

int set_lun_wwn(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    sim_hgrp *g = sim_cfg_hgrp(*rq.array, sq_get32(rq.b, SQ_P1), get_be16(b + 2));
    if (!g) return EX_CMDRJE;
    const bool del = sim_cfg_delete(rq);
    if (b[252] != 0) {
        uint8_t plain[224];
        auth_unscramble(plain, b + 28, 224, b[252]);
        std::string user = text_at(plain, 223);
        auth_wipe(plain, sizeof plain);
        const bool target = b[6] == 9;
        auto it = std::find_if(g->chaps.begin(), g->chaps.end(),
                               [&](const sim_chap &c) { return c.user == user && c.target == target; });
        if (del) {
            if (it == g->chaps.end()) return EX_CMDRJE;
            g->chaps.erase(it);
            return 0;
        }
        if (it == g->chaps.end()) it = g->chaps.insert(g->chaps.end(), sim_chap{});
        it->user = user;
        it->target = target;
        if (b[253] != 0) {
            std::memcpy(it->secret, b + 284, 32);
            it->key = b[253];
        }
        return 0;
    }
    if (b[24] == 0 && b[25] == 0 && b[26] >= 0x20) {
        std::string name = text_at(b + 26, 223);
        auto it = std::find(g->iscsi.begin(), g->iscsi.end(), name);
        if (del == (it == g->iscsi.end())) return EX_CMDRJE;
        if (del)
            g->iscsi.erase(it);
        else
            g->iscsi.push_back(name);
        return 0;
    }
    sim_wwn w;
    std::memcpy(w.data(), b + 24, 8);
    auto it = std::find_if(g->wwns.begin(), g->wwns.end(), [&](const auto &e) { return e.first == w; });
    if (del) {
        if (it == g->wwns.end()) return EX_CMDRJE;
        g->wwns.erase(it);
        return 0;
    }
    std::string nick = text_at(b + 40, 64);
    if (it != g->wwns.end()) {
        it->second = nick; // a change of the nickname
        return 0;
    }
    g->wwns.emplace_back(w, nick);
    return 0;
}

} // namespace

void sim_sub_reg_cfgwwn()
{
    sim_sub_register(0xC9, get_lun_wwn, "GET_LUN_WWN");
    sim_sub_register(0xD9, get_ppc_login, "GET_PPC_LOGIN_LN");
    sim_sub_register(0xD8, get_ppc_conf, "GET_PPC_CONF_LN");
    sim_sub_register(0xE4, set_lun_wwn, "SET_LUN_WWN");
}
