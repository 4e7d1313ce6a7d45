// The configuration objects of the array model: the scenario keywords that fill them, the
// LU paths and ports derived from the LDEVs, and the look-ups the sub_cfg*.cpp files share.
#include "standin/arraysim/sim_cfg.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "lib/authmsg.h"
#include "lib/names.h"
#include "standin/arraysim/arraysim.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/scenario.h"

// Turns scenario records into each array's ports, host groups and other settings, and sends the
// two CLI parameter sub-commands to the handlers registered for them. sim_load_cfg first derives
// ports and LU paths from the LDEVs, then passes each record to load_one, which finds or makes its
// objects through resolve, port_make and hgrp_make. The sim_cfg_ look-ups search the same maps but
// create nothing. sim_sub_reg_cfg calls the registration function of each family, and handlers
// given to sim_cli_register land in the table that cli_param searches on each request.
void sim_sub_reg_cfgport();
void sim_sub_reg_cfghgrp();
void sim_sub_reg_cfgwwn();
void sim_sub_reg_cfgppc();
void sim_sub_reg_cfgldev();
void sim_sub_reg_cfggrp();
void sim_sub_reg_cfgsnap();
void sim_sub_reg_cfgiscsi();
void sim_sub_reg_cfgsys();
void sim_sub_reg_cfgpool();
void sim_sub_reg_cfgpgrp();
void sim_sub_reg_cfgldevprov();
void sim_sub_reg_cfgrsg();
void sim_sub_reg_cfgeldev();
void sim_sub_reg_cfgrcu();

namespace {

// The map is built on the first call, so a handler can be registered at any point of start-up
// without depending on the initialisation order of globals.
std::map<std::pair<uint8_t, int32_t>, sim_cli_fn> &cli_fns()
{
    static std::map<std::pair<uint8_t, int32_t>, sim_cli_fn> m;
    return m;
}

int cli_param(sim_req &rq)
{
    auto it = cli_fns().find({rq.b[SQ_SUBCMD], sq_get32(rq.b, SQ_P1)});
    return it == cli_fns().end() ? -16 : it->second(rq);
}

bool fail(std::string *err, const scn_record &r, const std::string &what)
{
    if (err) *err = "line " + std::to_string(r.line) + ": " + r.keyword + " " + what;
    return false;
}

// Empty items are skipped and base 0 accepts hexadecimal, so "0x10,,8" gives 16 and 8. An item
// with a leading zero is read as octal.
std::vector<int> num_list(const std::string &s)
{
    std::vector<int> out;
    std::stringstream ss(s);
    std::string w;
    while (std::getline(ss, w, ','))
        if (!w.empty()) out.push_back(int(std::strtol(w.c_str(), nullptr, 0)));
    return out;
}

// Text that starts with a digit is taken as a numeric code, anything else goes to port_parse as a
// port name. Empty text gives -1, and resolve refuses every negative result.
int port_code(const std::string &v)
{
    if (v.empty()) return -1;
    if (v[0] >= '0' && v[0] <= '9') return int(std::strtol(v.c_str(), nullptr, 0));
    return port_parse(v.c_str());
}

// Reads two digits per byte, first byte first. On failure w may already hold some of the bytes, so
// use it only after a true result.
bool parse_wwn(const std::string &t, sim_wwn &w)
{
    if (t.size() != 16) return false;
    for (size_t i = 0; i < 8; i++) {
        char *end = nullptr;
        std::string byte = t.substr(2 * i, 2);
        long v = std::strtol(byte.c_str(), &end, 16);
        if (*end) return false;
        w[i] = uint8_t(v);
    }
    return true;
}

// A port code carries the port number in its last four digits: 20005 is port 5. A new port always
// gets host group 0, and an existing one is returned unchanged. The reference stays valid while
// other ports are added, because map nodes do not move.
sim_cport &port_make(sim_array &a, int code)
{
    int p = code % 10000;
    auto [it, fresh] = a.cfg.ports.try_emplace(p);
    sim_cport &cp = it->second;
    if (fresh) {
        cp.num = p;
        cp.attr[1] = uint8_t(cp.type);
        sim_hgrp g0;
        g0.num = 0;
        const char *label = port_label(p);
        g0.name = std::string(label ? label : "PORT") + "-G00";
        cp.hgrps[0] = g0;
    }
    return cp;
}

// The default name is set only on creation, as HG03 for number 3, so a name given earlier survives
// later records for the same group.
sim_hgrp &hgrp_make(sim_cport &cp, int hg)
{
    auto [it, fresh] = cp.hgrps.try_emplace(hg);
    if (fresh) {
        it->second.num = hg;
        char name[32];
        std::snprintf(name, sizeof name, "HG%02d", hg);
        it->second.name = name;
    }
    return it->second;
}

// The array, port and host group a record names (serial=, port=, hg= or a port code with a
// host group).
struct target {
    sim_array *a = nullptr;
    // Stays null when the record has no port=, which resolve accepts if no host group is wanted; a
    // keyword that needs the port must check it.
    sim_cport *port = nullptr;
    sim_hgrp *hg = nullptr;
};

// Makes the port, and with want_hg the host group, if they do not exist yet. An explicit hg= wins
// over the host group in the port code. Without it, code 20005 gives 20005 / 10000 - 1 = 1, and a
// code below 10000 gives host group 0.
bool resolve(sim_model &m, const scn_record &r, std::string *err, target &t, bool want_hg)
{
    t.a = sim_array_get(m, uint32_t(r.num("serial")));
    if (!t.a) return fail(err, r, "of an unknown array");
    if (!r.has("port")) return !want_hg || fail(err, r, "needs port=");
    int code = port_code(r.get("port"));
    if (code < 0) return fail(err, r, "bad port " + r.get("port"));
    t.port = &port_make(*t.a, code);
    if (want_hg) {
        int hg = int(r.num("hg", code >= 10000 ? code / 10000 - 1 : 0));
        t.hg = &hgrp_make(*t.port, hg);
    }
    return true;
}

bool load_one(sim_model &m, const scn_record &r, std::string *err)
{
    const std::string &k = r.keyword;
    target t;
    if (k == "cfgarray") {
        if (!resolve(m, r, err, t, false)) return false;
        t.a->cfg.slpr_ok = num_list(r.get("slpr"));
        t.a->cfg.cache_recs = int(r.num("cache", 0));
        t.a->cfg.mpbusy = num_list(r.get("mpbusy"));
        return true;
    }
    if (k == "cfgport") {
        if (!resolve(m, r, err, t, false) || !t.port) return t.port || fail(err, r, "needs port=");
        t.port->type = r.get("type", "fibre") == "iscsi" ? 4 : int(r.num("type", 1));
        t.port->attr[1] = uint8_t(t.port->type);
        t.port->slpr = int(r.num("slpr", 0));
        t.port->rsgid = int(r.num("rsgid", 0));
        // Byte 1 repeats the port type set above and byte 6 comes from aux=, so both are left out
        // of this loop.
        for (int i : {2, 3, 4, 5, 7})
            t.port->attr[i] = uint8_t(r.num(("attr" + std::to_string(i)).c_str(), 0));
        t.port->attr[6] = uint8_t(r.num("aux", 0));
        return true;
    }
    if (k == "cfgpgrp") return resolve(m, r, err, t, false) && sim_load_cfgpgrp(*t.a, r, err);
    if (k == "cfgexttgt") {
        // Checked before resolve, which would accept a record without a port, because t.port is
        // dereferenced on the next line.
        if (!r.has("port")) return fail(err, r, "needs port=");
        return resolve(m, r, err, t, false) && sim_load_cfgexttgt(*t.a, t.port->num, r, err);
    }
    if (k == "cfgsnap") {
        if (!resolve(m, r, err, t, false)) return false;
        sim_snap sn;
        sn.set = r.get("set");
        sn.pvol = int(r.num("ldev", 0));
        sn.mu = int(r.num("mu", 0));
        sn.svol = int(r.num("svol", -1));
        const std::string st = r.get("status", "pair");
        sn.status = st == "pair" ? 2 : st == "psus" ? 3 : st == "smpl" ? 0 : int(r.num("status", 2));
        // One record can stand for several snapshots with consecutive MU numbers: mu=3 count=2
        // stores MU 3 and MU 4, alike in everything else.
        for (int i = 0, n = int(r.num("count", 1)); i < n; i++, sn.mu++) t.a->cfg.snaps.push_back(sn);
        return true;
    }
    if (k == "cfgitarget") {
        // An address the array reaches, with a target it offers there.
        if (!resolve(m, r, err, t, false)) return false;
        // The kind byte comes first, then the address. An IPv4 address fills only four of the 16
        // address bytes and the rest stay zero, so equal addresses give equal keys.
        uint8_t key[17] = {};
        const std::string addr = r.get("addr");
        if (inet_pton(AF_INET, addr.c_str(), key + 1) == 1)
            key[0] = 0;
        else if (inet_pton(AF_INET6, addr.c_str(), key + 1) == 1)
            key[0] = 1;
        else
            return fail(err, r, "needs addr= an IPv4 or IPv6 address");
        sim_itarget it;
        it.name = r.get("name");
        it.tcp = int(r.num("tcp", 3260));
        // The length is passed explicitly because the key contains zero bytes, at which a plain C
        // string would end.
        t.a->cfg.iscsi.reach[std::string(reinterpret_cast<char *>(key), sizeof key)].push_back(it);
        return true;
    }
    if (k == "cfgdrive") {
        if (!resolve(m, r, err, t, false)) return false;
        std::vector<int> loc = num_list(r.get("loc", "0,0")), pg = num_list(r.get("pg", "1,1"));
        if (loc.size() != 2 || pg.size() != 2) return fail(err, r, "needs loc= and pg= of two numbers");
        // Only the second location number advances: loc=0,4 count=3 gives drives at 0,4, 0,5 and
        // 0,6, all in the same parity group.
        for (int i = 0, n = int(r.num("count", 1)); i < n; i++) {
            sim_drive d;
            d.loc[0] = uint16_t(loc[0]);
            d.loc[1] = uint16_t(loc[1] + i);
            d.pg[0] = uint16_t(pg[0]);
            d.pg[1] = uint16_t(pg[1]);
            d.spare = r.num("spare", 0) != 0;
            t.a->cfg.sys.drives.push_back(d);
        }
        return true;
    }
    // The keywords from here on work on a host group, except cfglogin, whose logins belong to the
    // port itself.
    if (!resolve(m, r, err, t, k != "cfglogin")) return false;
    if (k == "cfghgrp") {
        // Without name= the group keeps the name it has, while the resource group and host mode
        // are overwritten and fall back to 0.
        if (r.has("name")) t.hg->name = r.get("name");
        t.hg->rsgid = int(r.num("rsgid", 0));
        t.hg->mode = uint16_t(r.num("mode", 0));
        t.hg->target = r.get("target");
    } else if (k == "cfgwwn") {
        sim_wwn w;
        if (!parse_wwn(r.get("wwn"), w)) return fail(err, r, "needs wwn= of 16 hexadecimal digits");
        t.hg->wwns.emplace_back(w, r.get("nick"));
    } else if (k == "cfglun") {
        // A LUN holds one LDEV, so a later record for the same LUN replaces the earlier mapping,
        // including one derived from an LDEV.
        t.hg->luns[int(r.num("lun", 0))] = int(r.num("ldev", 0));
    } else if (k == "cfgiscsi") {
        t.hg->iscsi.push_back(r.get("name"));
    } else if (k == "cfgchap") {
        sim_chap c;
        c.user = r.get("user");
        c.target = r.num("target", 0) != 0;
        if (r.has("secret")) {
            // Kept as the requests bring it: scrambled, with its key.
            uint8_t plain[32] = {};
            std::string s = r.get("secret");
            // A secret longer than 32 bytes is cut, and a shorter one is padded with zeros, since
            // the scrambling covers all 32 bytes.
            std::memcpy(plain, s.data(), s.size() < 32 ? s.size() : 32);
            c.key = SIM_CFG_KEY;
            auth_scramble(c.secret, plain, 32, c.key);
            auth_wipe(plain, sizeof plain);
        }
        t.hg->chaps.push_back(c);
    } else if (k == "cfglogin") {
        if (!t.port) return fail(err, r, "needs port=");
        sim_wwn w;
        if (r.has("iscsi"))
            t.port->iscsi_logins.push_back(r.get("iscsi"));
        else if (parse_wwn(r.get("wwn"), w))
            t.port->logins.push_back(w);
        else
            return fail(err, r, "needs wwn= or iscsi=");
    }
    return true;
}

} // namespace

// Needs the LDEVs to be in the model already. A record that fails is added to errs with its line,
// and loading goes on with the next.
void sim_load_cfg(sim_model &m, const scenario &sc, scn_errors &errs)
{
    for (auto &[serial, a] : m.arrays)
        for (auto &[n, l] : a.ldevs) {
            // A negative port marks an LDEV without an LU path.
            if (l.port < 0) continue;
            sim_cport &cp = port_make(a, l.port);
            sim_hgrp &g = hgrp_make(cp, l.port >= 10000 ? l.port / 10000 - 1 : 0);
            g.luns[sim_ldev_hostlun(a, l)] = l.ldev;
        }
    // Records are applied keyword by keyword in this order, whatever their order in the scenario.
    // They come after the derived paths so that explicit settings win.
    for (const char *kw : {"cfgarray", "cfgport", "cfghgrp", "cfgwwn", "cfglun", "cfgiscsi", "cfgchap",
                           "cfglogin", "cfgsnap", "cfgitarget", "cfgdrive", "cfgpgrp", "cfgexttgt"})
        for (const scn_record *r : sc.all(kw)) {
            std::string e;
            if (!load_one(m, *r, &e)) errs.add(r->line, e);
        }
}

void sim_sub_reg_cfg()
{
    sim_sub_reg_cfgport();
    sim_sub_reg_cfghgrp();
    sim_sub_reg_cfgwwn();
    sim_sub_reg_cfgppc();
    sim_sub_reg_cfgldev();
    // Both sub-commands share one entry point, as the sub-command byte is part of the key that
    // cli_param looks up.
    sim_sub_register(0xF2, cli_param, "GET_CLI_PARAM");
    sim_sub_register(0xF5, cli_param, "SET_CLI_PARAM");
    sim_sub_reg_cfggrp();
    sim_sub_reg_cfgsnap();
    sim_sub_reg_cfgiscsi();
    sim_sub_reg_cfgsys();
    sim_sub_reg_cfgpool();
    sim_sub_reg_cfgpgrp();
    sim_sub_reg_cfgldevprov();
    sim_sub_reg_cfgrsg();
    sim_sub_reg_cfgeldev();
    sim_sub_reg_cfgrcu();
}

// Registering the same pair of codes again replaces the earlier handler.
void sim_cli_register(uint8_t subcmd, int32_t ext, sim_cli_fn fn) { cli_fns()[{subcmd, ext}] = fn; }

// Accepts a full port code as well as a plain number: 10003 finds port 3.
sim_cport *sim_cfg_port(sim_array &a, int port)
{
    auto it = a.cfg.ports.find(port % 10000);
    return it == a.cfg.ports.end() ? nullptr : &it->second;
}

// The host group comes from hg alone; one encoded in the port code is ignored.
sim_hgrp *sim_cfg_hgrp(sim_array &a, int port, int hg)
{
    sim_cport *p = sim_cfg_port(a, port);
    if (!p) return nullptr;
    auto it = p->hgrps.find(hg);
    return it == p->hgrps.end() ? nullptr : &it->second;
}

// Compares names exactly, including case, and returns the lowest-numbered match if several groups
// share a name.
sim_hgrp *sim_cfg_hgrp_named(sim_array &a, int port, const std::string &name)
{
    sim_cport *p = sim_cfg_port(a, port);
    if (!p) return nullptr;
    for (auto &[n, g] : p->hgrps)
        if (g.name == name) return &g;
    return nullptr;
}

bool sim_cfg_slprok(const sim_array &a, int n)
{
    if (a.cfg.slpr_ok.empty()) return true;
    for (int s : a.cfg.slpr_ok)
        if (s == n) return true;
    return false;
}

// The unsigned reading makes one comparison cover negative values too: -1 becomes 4294967295 and
// is cut to 65535, while 3 stays 3.
int sim_cfg_page(const sim_req &rq)
{
    const uint32_t p = uint32_t(sq_get32(rq.b, SQ_P4));
    return p > uint32_t(SIM_CFG_MAXPAGE) ? SIM_CFG_MAXPAGE : int(p);
}
uint8_t *sim_cfg_parm(sim_req &rq) { return rq.b + SQ_PARM; }
bool sim_cfg_delete(const sim_req &rq) { return (rq.b[SQ_MODE] & 0x01) != 0; }
