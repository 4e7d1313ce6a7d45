// GET_CLI_PARAM (0xF2) lists of the array model's virtual storage machines, one page per
// request: the virtual LUNs of a machine (extended code 3, with a continuation value and
// "not ready yet" answers) and resource groups in the detail form (4); and the scenario
// records of copy groups, LDEV groups and resource groups. Numbers in the block are
// big-endian; P4 is the page.
#include <algorithm>
#include <cstring>

#include "lib/exitcode.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sim_cfg.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/scenario.h"

namespace {

constexpr int HDR = 18; // resource-group entries start here
constexpr int RG_ENT = 64, RG_PAGE = 7;
constexpr size_t RG_NAME_ENT = 38, RG_NAMES_PAGE = 12;
constexpr int VL_AT = 24, VL_ENT = 12, VL_PAGE = 40;
constexpr uint16_t VL_LAST = 0xFFFE, VL_NOTREADY = 0xFFFF;

std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= s.size() && !s.empty()) {
        size_t c = s.find(',', at);
        out.push_back(s.substr(at, c == std::string::npos ? std::string::npos : c - at));
        if (c == std::string::npos) break;
        at = c + 1;
    }
    return out;
}

bool fail(std::string *err, const std::string &what)
{
    if (err) *err = what;
    return false;
}

// A 32-byte name field: NUL padded, not necessarily terminated.
void put_name(uint8_t *f, const std::string &s) { std::memcpy(f, s.data(), std::min<size_t>(s.size(), 32)); }

void page_header(uint8_t *b, size_t total, size_t per)
{
    put_be16(b, uint16_t(std::max<size_t>(1, (total + per - 1) / per)));
    put_be16(b + 16, uint16_t(total));
}

// The continuation value is the index of the next entry; the list is the machine's LDEVs in
// virtual LDEV order.
int getvdkcinfo(sim_array &a, uint8_t *b)
{
    const int32_t vserial = int32_t(get_be32(b + 16));
    const uint32_t from = get_be32(b + 10);
    if (a.cli.vdkc_busy > 0) {
        --a.cli.vdkc_busy;
        put_be16(b, VL_NOTREADY);
        return 0;
    }
    std::vector<const sim_ldev *> ls;
    for (const auto &[n, l] : a.ldevs)
        if (l.vserial == vserial && vserial) ls.push_back(&l);
    std::sort(ls.begin(), ls.end(), [](auto x, auto y) { return x->vldev < y->vldev; });
    std::memset(b, 0, 512);
    const size_t end = std::min<size_t>(ls.size(), size_t(from) + VL_PAGE);
    for (size_t i = from; i < end; i++) {
        const sim_ldev &l = *ls[i];
        uint8_t *e = b + VL_AT + VL_ENT * (i - from);
        put_be16(e, uint16_t(l.vldev));
        if (l.port < 0) {
            e[2] = e[3] = 0xFF;
        } else {
            e[2] = uint8_t(l.port % 10000);
            e[3] = uint8_t(l.port >= 10000 ? l.port / 10000 - 1 : 0);
            put_be16(e + 4, uint16_t(l.lun));
        }
        put_be16(e + 6, uint16_t(l.vssid));
        e[8] = uint8_t(l.ha);
    }
    put_be16(b, end >= ls.size() ? VL_LAST : 0);
    put_be32(b + 10, uint32_t(end));
    put_be16(b + 14, uint16_t(ls.size()));
    return 0;
}

// The name form (action 0): the groups, or the one named by block bytes 16-47, 12 a page of
// 38 bytes: the name, then the id (bytes 32-33) and the virtual serial (34-37).
int getrsrcgrp_names(sim_array &a, uint8_t *b, int page)
{
    const std::string want(reinterpret_cast<const char *>(b + 16), strnlen(reinterpret_cast<const char *>(b + 16), 32));
    std::vector<const sim_rsgrp *> rs;
    for (const sim_rsgrp &r : a.cli.rsgrps)
        if (want.empty() || r.name == want) rs.push_back(&r);
    std::memset(b, 0, 512);
    page_header(b, rs.size(), RG_NAMES_PAGE);
    for (size_t i = 0, k = size_t(page) * RG_NAMES_PAGE; i < RG_NAMES_PAGE && k + i < rs.size(); i++) {
        uint8_t *e = b + HDR + RG_NAME_ENT * i;
        put_name(e, rs[k + i]->name);
        put_be16(e + 32, uint16_t(rs[k + i]->id));
        put_be32(e + 34, uint32_t(rs[k + i]->vserial));
    }
    return 0;
}

int getrsrcgrp(sim_array &a, uint8_t *b, int page)
{
    if (b[2] == 0) return getrsrcgrp_names(a, b, page);
    std::memset(b, 0, 512);
    const auto &rs = a.cli.rsgrps;
    page_header(b, rs.size(), RG_PAGE);
    for (size_t i = 0, k = size_t(page) * RG_PAGE; i < RG_PAGE && k + i < rs.size(); i++) {
        uint8_t *e = b + HDR + RG_ENT * i;
        const sim_rsgrp &r = rs[k + i];
        put_name(e, r.name);
        put_be16(e + 36, uint16_t(r.id));
        if (r.vserial) {
            e[48] = 1;
            put_be16(e + 50, uint16_t(r.maxldev));
            put_be32(e + 52, uint32_t(r.vserial));
        }
    }
    return 0;
}

int get_vdkcinfo(sim_req &rq)
{
    const int rc = getvdkcinfo(*rq.array, rq.b + SQ_PARM);
    return rc;
}

int get_rsrcgrp(sim_req &rq)
{
    const int rc = getrsrcgrp(*rq.array, rq.b + SQ_PARM, sim_cfg_page(rq));
    return rc;
}

// The two mirror-unit bytes of a copy group's place: "h3" the "h" kind, "3" plain, "-" none.
bool mu_bytes(const std::string &w, uint8_t *out)
{
    if (w.empty() || w == "-") return true;
    const bool h = w[0] == 'h';
    char *end = nullptr;
    const long n = std::strtol(w.c_str() + (h ? 1 : 0), &end, 10);
    if (*end || n < 0 || n > (h ? 255 : 0xFFFD)) return false;
    if (h) {
        out[0] = 0xFE;
        out[1] = uint8_t(n);
    } else {
        put_be16(out, uint16_t(n));
    }
    return true;
}

sim_array *array_for(sim_model &m, const scn_record &r, std::string *err)
{
    if (!r.has("serial") || !r.has("name")) {
        fail(err, r.keyword + " needs serial= and name=");
        return nullptr;
    }
    sim_array *a = sim_array_get(m, uint32_t(r.num("serial")));
    if (!a) fail(err, r.keyword + " of an unknown array");
    return a;
}

} // namespace

bool sim_load_cpygrp(sim_model &m, const scn_record &r, std::string *err)
{
    sim_array *a = array_for(m, r, err);
    if (!a) return false;
    sim_cpygrp g;
    const auto ls = split(r.get("ldevg")), mus = split(r.get("mu")), js = split(r.get("jnl"));
    if (ls.empty() || ls.size() > 2) return fail(err, "copygroup needs ldevg= with one or two names");
    for (size_t i = 0; i < ls.size(); i++) {
        g.lg[i] = ls[i];
        if (i < mus.size() && !mu_bytes(mus[i], g.mu[i])) return fail(err, "copygroup: bad mu " + mus[i]);
        if (i < js.size() && !js[i].empty() && js[i] != "-")
            put_be16(g.jnl[i], uint16_t(std::atoi(js[i].c_str())));
    }
    a->cfg.cpygrps[r.get("name")] = g;
    return true;
}

bool sim_load_ldevgrp(sim_model &m, const scn_record &r, std::string *err)
{
    sim_array *a = array_for(m, r, err);
    if (!a) return false;
    sim_ldevgrp &g = a->cfg.ldevgrps[r.get("name")];
    for (const auto &w : split(r.get("devs"))) {
        const size_t c = w.find(':');
        if (c == std::string::npos) return fail(err, "ldevgroup devs= takes name:ldev,...");
        g.members.emplace_back(w.substr(0, c), int(std::strtol(w.c_str() + c + 1, nullptr, 0)));
    }
    return true;
}

bool sim_load_rsgrp(sim_model &m, const scn_record &r, std::string *err)
{
    if (!r.has("serial") || !r.has("id")) return fail(err, "rsgroup needs serial= and id=");
    sim_array *a = sim_array_get(m, uint32_t(r.num("serial")));
    if (!a) return fail(err, "rsgroup of an unknown array");
    sim_rsgrp g;
    g.id = int(r.num("id"));
    g.name = r.get("name", "RSG" + std::to_string(g.id));
    g.vserial = int32_t(r.num("vserial", 0));
    g.maxldev = int(r.num("maxldev", 0));
    a->cli.rsgrps.push_back(g);
    return true;
}

void sim_sub_reg_cli()
{
    sim_cli_register(0xF2, 3, get_vdkcinfo);
    sim_cli_register(0xF2, 4, get_rsrcgrp);
}
