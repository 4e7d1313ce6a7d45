// The array model: scenario loading, look-ups, status reads and fault injection.
// The array sub-commands that change the model live in sub_*.cpp beside it.
#include "standin/arraysim/arraysim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "lib/names.h"
#include "standin/scenario.h"

namespace {

bool fail(std::string *err, int line, const std::string &what)
{
    if (err) *err = "line " + std::to_string(line) + ": " + what;
    return false;
}

std::vector<std::string> split_list(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string w;
    while (std::getline(ss, w, sep))
        if (!w.empty()) out.push_back(w);
    return out;
}

bool need(const scn_record &r, const char *key, std::string *err)
{
    return r.has(key) || fail(err, r.line, std::string(r.keyword) + " needs " + key + "=");
}

int parse_port(const std::string &v)
{
    if (v.empty()) return -1;
    int64_t n = 0;
    if (v[0] >= '0' && v[0] <= '9') return scn_number(v, &n) && n >= 0 && n <= INT32_MAX ? int(n) : -1;
    return port_parse(v.c_str());
}

// The instance of a record (inst= and dom=, both optional), created on first mention.
sim_instance &inst_for(sim_model &m, const scn_record &r)
{
    const int inst = static_cast<int>(r.num("inst", -1));
    const int dom = static_cast<int>(r.num("dom", 0));
    if (sim_instance *in = sim_inst_get(m, inst, dom)) return *in;
    sim_instance in;
    in.inst = inst;
    in.dom = dom;
    m.instances.push_back(in);
    return m.instances.back();
}

// Hex text (pairs of digits) into at most max bytes; the count, or -1 when malformed.
int hex_bytes(const std::string &hex, uint8_t *out, size_t max)
{
    auto val = [](char c) {
        return c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'  ? c - 'a' + 10
            : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                    : -1;
    };
    if (hex.size() % 2 || hex.size() / 2 > max) return -1;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int h = val(hex[i]), l = val(hex[i + 1]);
        if (h < 0 || l < 0) return -1;
        out[i / 2] = uint8_t(h << 4 | l);
    }
    return int(hex.size() / 2);
}

bool load_array(sim_model &m, const scn_record &r, std::string *err)
{
    if (!need(r, "serial", err)) return false;
    sim_array a;
    a.serial = static_cast<uint32_t>(r.num("serial"));
    a.type = static_cast<int>(r.num("type", 0));
    a.mver = static_cast<int>(r.num("mver", 0));
    a.hver = static_cast<int>(r.num("hver", 0));
    a.rmu = static_cast<int>(r.num("rmu", 4));
    a.imu = static_cast<int>(r.num("imu", 3));
    a.maxlun = static_cast<int>(r.num("maxlun", 2047));
    a.maxldev = static_cast<int>(r.num("maxldev", 65279));
    a.blockval = static_cast<int>(r.num("blockval", 256));
    a.blockbyte = static_cast<int>(r.num("blockbyte", 0));
    a.level1 = static_cast<int>(r.num("level1", 0));
    a.level2 = static_cast<int>(r.num("level2", 0));
    a.capbits = static_cast<uint32_t>(r.num("cap", 0));
    a.grpreq = r.num("grpreq", 0) != 0;
    a.unitkind = static_cast<int>(r.num("unitkind", 0));
    a.needlogin = r.num("login", 0) != 0;
    a.dead = r.num("dead", 0) != 0;
    a.notready = r.num("notready", 0) != 0;
    a.latency = static_cast<int>(r.num("latency", 0));
    a.cli.vdkc_busy = static_cast<int>(r.num("vdkcbusy", 0));
    a.alpa = static_cast<int>(r.num("alpa", 0));
    a.raidtype = static_cast<int>(r.num("raid", 3));
    a.cmddev = r.get("cmddev");
    sim_sysdata &sd = a.sd;
    sd.raidtype = static_cast<int>(r.num("raidtype", 3));
    sd.mixport = static_cast<int>(r.num("mixport", 0));
    sd.cmdlba = static_cast<int>(r.num("cmdlba", 0));
    sd.level = static_cast<int>(r.num("level", 0));
    sd.slprflag = static_cast<int>(r.num("slprflag", 0));
    if (r.has("slprmap") && hex_bytes(r.get("slprmap"), sd.slprmap, sizeof sd.slprmap) < 0)
        return fail(err, r.line, "slprmap must be up to 32 hex bytes");
    sd.vserial = static_cast<int32_t>(r.num("vserial", 0));
    sd.ident = r.get("ident").substr(0, 12);
    sd.usedinst = static_cast<int>(r.num("usedinst", 0));
    sd.attinst = static_cast<int>(r.num("attinst", 0));
    sd.sameinst = static_cast<int>(r.num("sameinst", 0));
    sd.clock = static_cast<uint32_t>(r.num("clock", 0));
    sd.maxctg = static_cast<int>(r.num("maxctg", 0));
    sd.maxjnlg = static_cast<int>(r.num("maxjnlg", 0));
    if (m.arrays.count(a.serial)) return fail(err, r.line, "array defined twice");
    m.arrays[a.serial] = a;
    return true;
}

// The attributes of an `ldev` record that its status, LDEV and hard-data replies report.
bool load_volflags(const scn_record &r, sim_ldev &l, std::string *err)
{
    sim_volflags &v = l.vf;
    v.excl = uint8_t(r.num("excl", 0));
    v.dub = uint8_t(r.num("dub", 0));
    v.migration = uint8_t(r.num("migration", 0));
    v.altname = uint8_t(r.num("altname", 0));
    v.prot = uint8_t(r.num("prot", r.num("svoldisable", 0) ? 0x08 : 0));
    v.slpr = static_cast<int>(r.num("slpr", 0));
    v.subno = uint16_t(r.num("sub", 0));
    v.nlun = uint16_t(r.num("nlun", 0));
    v.prsgid = uint16_t(r.num("prsgid", 0));
    v.hrsgid = uint16_t(r.num("hrsgid", 0));
    v.cap = static_cast<uint64_t>(r.num("ldcap", 0)) & 0xFFFFFFFFFFFFull;
    v.cap2 = static_cast<uint64_t>(r.num("ldcap2", 0)) & 0xFFFFFFFFFFFFull;
    if (r.has("seqdata")) {
        v.seqdata.assign(404, 0);
        const int n = hex_bytes(r.get("seqdata"), v.seqdata.data(), v.seqdata.size());
        if (n < 0) return fail(err, r.line, "seqdata must be up to 404 hex bytes");
        v.seqdata.resize(size_t(n));
    }
    sim_harddata &h = l.hd;
    h.attr = uint8_t(r.num("hdattr", 0));
    h.size = static_cast<uint64_t>(r.num("hdsize", 0)) & 0xFFFFFFFFFFFFull;
    h.size2 = static_cast<uint64_t>(r.num("hdsize2", 0)) & 0xFFFFFFFFFFFFull;
    h.b12 = uint8_t(r.num("hd12", 0));
    h.b16 = uint8_t(r.num("hd16", 0));
    h.b24 = uint8_t(r.num("hd24", 0));
    h.b32 = uint8_t(r.num("hd32", 0));
    h.b38 = uint8_t(r.num("hd38", 0));
    h.drflag = uint8_t(r.num("hddr", 0));
    h.rtime = static_cast<uint32_t>(r.num("hdrtime", 0));
    return true;
}

bool load_ldev(sim_model &m, const scn_record &r, std::string *err)
{
    if (!need(r, "serial", err) || !need(r, "ldev", err)) return false;
    sim_array *a = sim_array_get(m, static_cast<uint32_t>(r.num("serial")));
    if (!a) return fail(err, r.line, "ldev of an unknown array");
    sim_ldev l;
    // The format's range of the attribute is 0 to SIM_LDEV_MAX.
    l.ldev = static_cast<int>(r.num("ldev"));
    l.port = parse_port(r.get("port"));
    if (r.has("port") && l.port < 0) return fail(err, r.line, "bad port " + r.get("port"));
    l.tid = static_cast<int>(r.num("tid", 0));
    l.lun = static_cast<int>(r.num("lun", 0));
    l.rsgid = static_cast<int>(r.num("rsgid", 0));
    if (!load_volflags(r, l, err)) return false;
    l.size = static_cast<uint64_t>(r.num("size", 2097152));
    l.attrs = static_cast<uint32_t>(r.num("attrs", 0));
    l.cmddev = r.num("cmddev", 0) != 0;
    l.vserial = static_cast<int32_t>(r.num("vserial", 0));
    l.vldev = static_cast<int>(r.num("vldev", l.vserial ? l.ldev : -1));
    l.vssid = static_cast<int>(r.num("vssid", 0));
    l.ha = static_cast<int>(r.num("ha", 0));
    a->ldevs[l.ldev] = l;
    return true;
}

bool load_login(sim_model &m, const scn_record &r, std::string *err)
{
    if (!need(r, "serial", err) || !need(r, "user", err)) return false;
    sim_array *a = sim_array_get(m, static_cast<uint32_t>(r.num("serial")));
    if (!a) return fail(err, r.line, "login of an unknown array");
    sim_login l;
    l.user = r.get("user");
    l.password = r.get("password");
    for (const auto &w : split_list(r.get("rsgids"), ',')) {
        int64_t id = 0;
        if (!scn_number(w, &id) || id < 0 || id > 0xFFFF) return fail(err, r.line, "bad rsgid " + scn_quote(w));
        l.rsgids.push_back(static_cast<int>(id));
    }
    std::memset(l.capmask, 0xff, sizeof l.capmask);
    for (const auto &w : split_list(r.get("nocap"), ',')) {
        int64_t bit = -1;
        if (!scn_number(w, &bit) || bit < 0 || bit >= 512) return fail(err, r.line, "bad nocap bit " + scn_quote(w));
        l.capmask[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
    }
    l.polls = static_cast<int>(r.num("polls", 0));
    l.fail = static_cast<int>(r.num("fail", 0));
    a->logins.push_back(l);
    return true;
}

// The status that a pair's P-VOL (pvol) or S-VOL has when the pair is in the state that a
// `pair` record's status names, as an array gives the two sides: a split leaves the P-VOL
// PSUS and the S-VOL SSUS, a swap suspend the S-VOL SSWS and the P-VOL PSUS, a split of a full
// side file the P-VOL PFUS and the S-VOL SSUS; every other state is the same on both.
int side_status(int status, bool pvol)
{
    switch (status) {
    case SIM_PSUS:
    case SIM_SSUS: return pvol ? SIM_PSUS : SIM_SSUS;
    case SIM_SSWS: return pvol ? SIM_PSUS : SIM_SSWS;
    case SIM_PFUS: return pvol ? SIM_PFUS : SIM_SSUS;
    default: return status;
    }
}

// A pair that is copying or paired: one whose data still goes to its partner.
bool active_status(int status) { return status == SIM_COPY || status == SIM_PAIR || status == SIM_PFUL; }

// The array gives up a partner array that it cannot reach: every pair of it copying or paired
// with a volume there is suspended by an error (with its asynchronous or journal CTG), on the
// array's own volumes; the array that is down keeps what it held. Only the reads that count
// towards this partner end: a pair whose partner is on another lost array goes on counting
// towards giving that one up.
void give_up(sim_model &m, uint32_t serial, uint32_t lost)
{
    sim_array *a = sim_array_get(m, serial);
    if (!a) return;
    for (auto &[n, l] : a->ldevs)
        for (auto &[mu, pv] : l.pairs) {
            if (pv.peer_serial != lost) continue;
            pv.unreached_reads = 0;
            if (!active_status(pv.status)) continue;
            sim_pair_error_suspend(m, serial, l.ldev, mu);
            sim_ctg_error_suspend(m, serial, l.ldev, mu);
        }
}

bool load_pair(sim_model &m, const scn_record &r, std::string *err)
{
    for (const char *k : {"pserial", "pldev", "sserial", "sldev", "mu"})
        if (!need(r, k, err)) return false;
    const uint32_t ps = static_cast<uint32_t>(r.num("pserial"));
    const uint32_t ss = static_cast<uint32_t>(r.num("sserial"));
    const int pl = static_cast<int>(r.num("pldev"));
    const int sl = static_cast<int>(r.num("sldev"));
    const int mu = sim_mu_parse(r.get("mu"));
    if (mu < 0) return fail(err, r.line, "bad mu " + r.get("mu"));
    sim_ldev *p = sim_ldev_get(m, ps, pl);
    sim_ldev *s = sim_ldev_get(m, ss, sl);
    if (!p || !s) return fail(err, r.line, "pair of an unknown LDEV");
    // A volume holds one pair at each MU#: a second record for one of its volumes at that
    // MU# (the same pair written twice among them) would silently replace the first.
    if (p->pairs.count(mu) || s->pairs.count(mu))
        return fail(err, r.line, "a second pair at mu " + r.get("mu") + " of LDEV " +
                                     std::to_string(p->pairs.count(mu) ? pl : sl));
    const int status = r.has("status") ? sim_status_byname(r.get("status")) : SIM_PAIR;
    const int fence = r.has("fence") ? sim_fence_byname(r.get("fence")) : 0;
    if (status < 0) return fail(err, r.line, "bad status " + r.get("status"));
    if (fence < 0) return fail(err, r.line, "bad fence " + r.get("fence"));
    // An asynchronous pair is always a member of a consistency group.
    if (fence % 10 == 4 && r.num("ctgid", -1) < 0) return fail(err, r.line, "an asynchronous pair needs ctgid=");
    sim_pairvol pv;
    pv.mu = mu;
    pv.status = status;
    pv.fence = fence;
    pv.ctgid = static_cast<int>(r.num("ctgid", -1));
    pv.jnlid = static_cast<int>(r.num("jnl", -1));
    pv.copy_reads = static_cast<int>(r.num("copyreads", 0));
    pv.suspend_after = static_cast<int>(r.num("suspend", -1));
    pv.suspend_in = r.has("suspendin") ? sim_status_byname(r.get("suspendin")) : -1;
    if (r.has("suspendin") && pv.suspend_in < 0) return fail(err, r.line, "bad suspendin " + r.get("suspendin"));
    const std::string to = r.has("suspendto") ? r.get("suspendto") : "psue";
    if (to != "psue" && to != "psus") return fail(err, r.line, "bad suspendto " + to);
    pv.suspend_split = to == "psus";
    pv.attr = SIM_ATTR_PVOL;
    pv.peer_serial = ss;
    pv.peer_ldev = sl;
    pv.status = side_status(status, true);
    p->pairs[mu] = pv;
    pv.attr = SIM_ATTR_SVOL;
    pv.status = side_status(status, false);
    pv.peer_serial = ps;
    pv.peer_ldev = pl;
    pv.jnlid = static_cast<int>(r.num("sjnl", pv.jnlid));
    s->pairs[mu] = pv;
    return true;
}

bool load_instance(sim_model &m, const scn_record &r, std::string *err)
{
    sim_instance &in = inst_for(m, r);
    for (const auto &w : split_list(r.get("units"), ',')) {
        int64_t n = 0;
        // A serial beyond 32 bits names no array (it would wrap into another's).
        const bool serial_ok = scn_number(w, &n) && n >= 0 && n <= int64_t(UINT32_MAX);
        const uint32_t serial = serial_ok ? static_cast<uint32_t>(n) : 0;
        if (!serial_ok || !sim_array_get(m, serial))
            return fail(err, r.line, "unit of an unknown array " + scn_quote(w));
        in.units.push_back(serial);
    }
    in.addr = r.get("addr", in.addr);
    in.service = r.get("service", in.service);
    if (r.has("cmddev")) in.cmddevs = split_list(r.get("cmddev"), ',');
    if (r.has("vcmd")) {
        in.vcmd.clear();
        for (const auto &w : split_list(r.get("vcmd"), ',')) {
            char *end = nullptr;
            const unsigned long s = std::strtoul(w.c_str(), &end, 10);
            if (end == w.c_str() || *end || s == 0 || s > 0x7FFFFFFF)
                return fail(err, r.line, "vcmd takes decimal serials: " + w);
            in.vcmd.push_back(static_cast<uint32_t>(s));
        }
    }
    if (r.has("allow")) in.allow.clear();
    for (const auto &w : split_list(r.get("allow"), ',')) {
        const auto colon = w.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == w.size())
            return fail(err, r.line, "allow needs addr:port");
        in.allow.emplace_back(w.substr(0, colon), w.substr(colon + 1));
    }
    in.poll = static_cast<int>(r.num("poll", in.poll));
    in.montmo = static_cast<int>(r.num("montmo", in.montmo));
    in.logdir = r.get("logdir", in.logdir);
    in.fctbl = static_cast<int>(r.num("fctbl", in.fctbl));
    in.mgrinfo_extra = static_cast<uint32_t>(r.num("mgrinfo", in.mgrinfo_extra));
    return true;
}

bool load_group(sim_model &m, const scn_record &r, std::string *err)
{
    if (!need(r, "name", err)) return false;
    sim_instance &in = inst_for(m, r);
    if (sim_group_get(in, r.get("name"))) return fail(err, r.line, "group defined twice");
    sim_group g;
    g.name = r.get("name");
    const std::string kind = r.get("kind", "qarn");
    if (kind == "xalf" || kind == "1")
        g.kind = 1;
    else if (kind == "qarn" || kind == "0")
        g.kind = 0;
    else
        return fail(err, r.line, "bad kind " + kind);
    g.addr = r.get("addr");
    g.service = r.get("service");
    g.ctqmbits = uint8_t(r.num("ctqm", 0) & 0x3F);
    g.ctqmint = static_cast<int>(r.num("ctqmint", -1));
    for (const auto &w : split_list(r.get("next"), ',')) {
        const auto colon = w.rfind(':');
        if (colon == std::string::npos) return fail(err, r.line, "next needs addr:service");
        g.nextaddrs.emplace_back(w.substr(0, colon), w.substr(colon + 1));
    }
    in.groups.push_back(g);
    return true;
}

bool load_dev(sim_model &m, const scn_record &r, std::string *err)
{
    for (const char *k : {"group", "name", "serial", "ldev"})
        if (!need(r, k, err)) return false;
    sim_instance &in = inst_for(m, r);
    sim_group *g = sim_group_get(in, r.get("group"));
    if (!g) return fail(err, r.line, "dev of an unknown group " + r.get("group"));
    sim_dev d;
    d.name = r.get("name");
    // A manager takes a device name once in its whole configuration (any group of the
    // instance): the second is refused here, at its own line, not at a line of the
    // configuration that the manager's file would have.
    for (const sim_group &o : in.groups)
        if (!sim_devs_named(o, d.name).empty())
            return fail(err, r.line,
                        "dev " + scn_quote(d.name) + " defined twice in the instance" +
                            (o.name == g->name ? "" : " (in group " + scn_quote(o.name) + ")"));
    d.serial = static_cast<uint32_t>(r.num("serial"));
    d.ldev = static_cast<int>(r.num("ldev"));
    d.mu = r.has("mu") ? sim_mu_parse(r.get("mu")) : (g->kind == 1 ? 0 : 64);
    if (d.mu < 0) return fail(err, r.line, "bad mu " + r.get("mu"));
    d.devfile = r.get("devfile");
    d.noperm = r.num("noperm", 0) != 0;
    // A device named by the virtual serial and LDEV of a virtual storage machine: the array
    // that hosts the machine is the instance's unit, and a user unit id of the instance's
    // QARNM_VCMD section names the machine.
    uint32_t host = d.serial;
    if (!sim_ldev_named(m, d.serial, d.ldev, &host)) return fail(err, r.line, "dev of an unknown LDEV");
    if (host != d.serial && std::find(in.vcmd.begin(), in.vcmd.end(), d.serial) == in.vcmd.end())
        return fail(err, r.line, "dev of a virtual LDEV whose serial the instance's vcmd does not name");
    if (sim_unit_of(in, host) < 0) in.units.push_back(host);
    g->devs.push_back(d);
    return true;
}

bool load_event(sim_model &m, const scn_record &r, std::string *err)
{
    for (const char *k : {"serial", "ldev", "mu"})
        if (!need(r, k, err)) return false;
    sim_event e;
    e.serial = static_cast<uint32_t>(r.num("serial"));
    e.ldev = static_cast<int>(r.num("ldev"));
    e.mu = sim_mu_parse(r.get("mu"));
    e.kind = r.get("kind", "status") == "ioerr" ? 2 : 1;
    e.oldst = sim_status_byname(r.get("old", "copy"));
    e.newst = sim_status_byname(r.get("new", "pair"));
    if (e.mu < 0 || e.oldst < 0 || e.newst < 0) return fail(err, r.line, "bad event");
    m.events.push_back(e);
    return true;
}

bool load_fault(sim_model &m, const scn_record &r, std::string *err)
{
    if (!need(r, "op", err)) return false;
    sim_fault f;
    f.op = r.get("op");
    f.serial = static_cast<uint32_t>(r.num("serial", 0));
    f.ldev = static_cast<int>(r.num("ldev", -1));
    f.rc = static_cast<int>(r.num("rc", -1));
    f.count = static_cast<int>(r.num("count", -1));
    f.after = static_cast<int>(r.num("after", 0));
    f.lost = r.num("lost", 0) != 0;
    f.hold = r.num("hold", 0) != 0;
    m.faults.push_back(f);
    return true;
}

} // namespace

int sim_load_text(sim_model &m, const std::string &text, std::string *err)
{
    // Every record is read, so that all the file's errors are reported, in line order: those
    // of the reader and those of the records it could read.
    scenario sc;
    scn_errors errs;
    scn_parse(text, sc, errs);
    m.arrays.clear();
    m.instances.clear();
    m.faults.clear();
    m.events.clear();
    m.wait = sim_waitext{};
    m.status_reads = 0;
    // Arrays first, then what refers to them, so a file may list them in any order.
    static const struct {
        const char *kw;
        bool (*fn)(sim_model &, const scn_record &, std::string *);
    } order[] = {{"array", load_array},
                 {"ldev", load_ldev},
                 {"login", load_login},
                 {"pair", load_pair},
                 {"instance", load_instance},
                 {"group", load_group},
                 {"dev", load_dev},
                 {"fault", load_fault},
                 {"journal", sim_load_journal},
                 {"pool", sim_load_pool},
                 {"ctqm", sim_load_ctqm},
                 {"ctqmseq", sim_load_ctqmseq},
                 {"paircopy", sim_load_paircopy},
                 {"event", load_event},
                 {"copygroup", sim_load_cpygrp},
                 {"ldevgroup", sim_load_ldevgrp},
                 {"rsgroup", sim_load_rsgrp},
                 {"qmarker", sim_load_qmarker},
                 {"volinfo", sim_load_volinfo},
                 {"paired", sim_load_paired},
                 {"ctg", sim_load_ctg}};
    for (const auto &o : order)
        for (const scn_record *r : sc.all(o.kw)) {
            std::string e;
            if (!o.fn(m, *r, &e)) errs.add(r->line, e);
        }
    sim_load_cfg(m, sc, errs);
    if (!errs.any()) return 0;
    if (err) *err = errs.text();
    return -1;
}

int sim_load(sim_model &m, const char *path, std::string *err)
{
    std::string text;
    if (scn_read_file(path, &text, err) != 0) return -1;
    return sim_load_text(m, text, err);
}

int sim_unit_type(const sim_array &a) { return (a.type == 1 || a.type == 3) ? 1 : 0; }

sim_array *sim_array_get(sim_model &m, uint32_t serial)
{
    auto it = m.arrays.find(serial);
    return it == m.arrays.end() ? nullptr : &it->second;
}

bool sim_array_down(sim_model &m, uint32_t serial)
{
    const sim_array *a = sim_array_get(m, serial);
    return a && a->dead;
}

sim_ldev *sim_ldev_get(sim_model &m, uint32_t serial, int ldev)
{
    sim_array *a = sim_array_get(m, serial);
    if (!a) return nullptr;
    auto it = a->ldevs.find(ldev);
    return it == a->ldevs.end() ? nullptr : &it->second;
}

sim_ldev *sim_ldev_named(sim_model &m, uint32_t serial, int ldev, uint32_t *array)
{
    if (sim_ldev *l = sim_ldev_get(m, serial, ldev)) {
        if (array) *array = serial;
        return l;
    }
    for (auto &[s, a] : m.arrays)
        for (auto &[n, l] : a.ldevs)
            if (l.vserial != 0 && uint32_t(l.vserial) == serial && l.vldev == ldev) {
                if (array) *array = s;
                return &l;
            }
    return nullptr;
}

sim_instance *sim_inst_get(sim_model &m, int inst, int dom)
{
    for (auto &in : m.instances)
        if (in.inst == inst && (inst < 0 || in.dom == dom)) return &in;
    return nullptr;
}

sim_group *sim_group_get(sim_instance &in, const std::string &name)
{
    for (auto &g : in.groups)
        if (g.name == name) return &g;
    return nullptr;
}

const std::vector<size_t> &sim_devs_named(const sim_group &g, const std::string &name)
{
    static const std::vector<size_t> none;
    // Devices are only ever added to a group, so a changed count is what makes the index old,
    // and the devices added since it was built are all it lacks: the scenario's reading looks
    // a name up before each device it adds, which a rebuild each time would make quadratic.
    if (g.byname_count > g.devs.size()) {
        g.byname.clear();
        g.byname_count = 0;
    }
    for (size_t i = g.byname_count; i < g.devs.size(); i++) g.byname[g.devs[i].name].push_back(i);
    g.byname_count = g.devs.size();
    const auto it = g.byname.find(name);
    return it == g.byname.end() ? none : it->second;
}

sim_devsel sim_devs_select(const sim_group *g, const std::string &pvol)
{
    sim_devsel s;
    s.g = g;
    if (g && !pvol.empty()) s.named = &sim_devs_named(*g, pvol);
    return s;
}

const sim_dev *sim_dev_of(const sim_instance &in, uint32_t serial, int ldev, const sim_group **group)
{
    // Groups and devices are only ever added, so a changed count is what makes the index old.
    size_t count = in.groups.size();
    for (const auto &g : in.groups) count += g.devs.size();
    if (in.byldev_count != count) {
        in.byldev.clear();
        for (size_t i = 0; i < in.groups.size(); i++)
            for (size_t j = 0; j < in.groups[i].devs.size(); j++) {
                const sim_dev &d = in.groups[i].devs[j];
                in.byldev.emplace(std::make_pair(d.serial, d.ldev), std::make_pair(i, j));
            }
        in.byldev_count = count;
    }
    const auto it = in.byldev.find({serial, ldev});
    if (it == in.byldev.end()) return nullptr;
    *group = &in.groups[it->second.first];
    return &in.groups[it->second.first].devs[it->second.second];
}

int sim_unit_of(const sim_instance &in, uint32_t serial)
{
    for (size_t i = 0; i < in.units.size(); i++)
        if (in.units[i] == serial) return static_cast<int>(i);
    return -1;
}

sim_pairvol *sim_pair_get(sim_model &m, uint32_t serial, int ldev, int mu)
{
    sim_ldev *l = sim_ldev_get(m, serial, ldev);
    if (!l) return nullptr;
    auto it = l->pairs.find(mu);
    return it == l->pairs.end() ? nullptr : &it->second;
}

void sim_status_read(sim_model &m, uint32_t serial, int ldev, int mu, int *status, int *attr, int *fence)
{
    m.status_reads++;
    sim_pairvol *pv = sim_pair_get(m, serial, ldev, mu);
    if (!pv) {
        *status = SIM_SMPL;
        *attr = SIM_ATTR_SMPL;
        *fence = 0;
        return;
    }
    sim_pairvol *peer = sim_pair_get(m, pv->peer_serial, pv->peer_ldev, mu);
    auto both = [&](int st) { sim_set_status(m, serial, ldev, mu, st); };
    // No copy reaches a partner whose array is down: the pair does not leave COPY, and after
    // SIM_UNREACHED_READS reads of a volume copying or paired with it the array gives that
    // partner array up.
    const bool unreached = sim_array_down(m, pv->peer_serial);
    pv->unreached_reads = unreached && active_status(pv->status) ? pv->unreached_reads + 1 : 0;
    if (pv->unreached_reads >= SIM_UNREACHED_READS) give_up(m, serial, pv->peer_serial);
    if (pv->status == SIM_COPY && unreached) {
        *status = SIM_COPY;
    } else if (pv->status == SIM_COPY) {
        if (pv->copy_reads > 0) pv->copy_reads--;
        if (peer) peer->copy_reads = pv->copy_reads;
        *status = SIM_COPY;
        if (pv->copy_reads == 0) both(SIM_PAIR);
    } else {
        *status = pv->status;
    }
    // The two sites' managers poll their volumes as their waits go, so the reads of a pair
    // interleave as they come: counting only the reads in one status puts a suspension at
    // one point of a site's steps (after a swap suspend, say).
    if (pv->suspend_after >= 0 && (pv->suspend_in < 0 || pv->suspend_in == *status)) {
        if (pv->suspend_after == 0 && pv->suspend_split) {
            // A split: the P-VOL PSUS, the S-VOL SSUS.
            const bool own_p = pv->attr == SIM_ATTR_PVOL;
            *status = own_p ? SIM_PSUS : SIM_SSUS;
            sim_set_one(m, serial, ldev, mu, *status);
            sim_set_one(m, pv->peer_serial, pv->peer_ldev, mu, own_p ? SIM_SSUS : SIM_PSUS);
            pv->suspend_after = -1;
        } else if (pv->suspend_after == 0) {
            sim_pair_error_suspend(m, serial, ldev, mu);
            *status = SIM_PSUE;
            pv->suspend_after = -1;
            sim_ctg_error_suspend(m, serial, ldev, mu);
        } else {
            pv->suspend_after--;
        }
        if (peer) peer->suspend_after = pv->suspend_after;
    }
    *attr = pv->attr;
    *fence = pv->fence;
}

bool sim_ctg_whole(const sim_pairvol &pv) { return pv.ctgid >= 0 && (pv.fence % 10 == 4 || pv.jnlid >= 0); }

void sim_ctg_error_suspend(sim_model &m, uint32_t serial, int ldev, int mu)
{
    const sim_pairvol *pv = sim_pair_get(m, serial, ldev, mu);
    if (!pv || !sim_ctg_whole(*pv)) return;
    // The group is kept where its P-VOLs are: the pairs of the P-VOL array under the CTGID.
    // When that array is down the S-VOL array suspends its own volumes of those pairs.
    const uint32_t pserial = pv->attr == SIM_ATTR_PVOL ? serial : pv->peer_serial;
    const int ctgid = pv->ctgid;
    const uint32_t walked = sim_array_down(m, pserial) ? serial : pserial;
    sim_array *a = sim_array_get(m, walked);
    if (!a || a->dead) return;
    int key = -1;
    for (auto &[n, l] : a->ldevs) {
        auto it = l.pairs.find(mu);
        if (it == l.pairs.end()) continue;
        sim_pairvol &q = it->second;
        const bool member = q.attr == SIM_ATTR_PVOL ? walked == pserial : q.peer_serial == pserial;
        if (!member || q.ctgid != ctgid || !sim_ctg_whole(q)) continue;
        if (key < 0) key = sim_ctqm_key(q.jnlid, q.ctgid);
        if (active_status(q.status)) sim_pair_error_suspend(m, walked, l.ldev, mu);
    }
    // As at a scripted suspension the group's CTQM status says that a pair suspended, so that
    // a manager's Q-Marker engine orders the members on the other arrays to follow.
    // The array keeps a CTQM state for each CTG it has, the defaults until a `ctqm` record or
    // a request set it; the record is made explicitly here, so that the suspension shows in
    // it, as it does in the record that a first read makes.
    if (key < 0) return;
    auto it = a->ext.ctqms.find(key);
    if (it == a->ext.ctqms.end()) it = a->ext.ctqms.emplace(key, sim_ctqm{}).first;
    sim_ctqm_set_status(it->second, SIM_CTQM_SUSPENDING, -1);
}

void sim_pair_error_suspend(sim_model &m, uint32_t serial, int ldev, int mu)
{
    const sim_pairvol *pv = sim_pair_get(m, serial, ldev, mu);
    if (!pv) return;
    const std::pair<uint32_t, int> vols[] = {{serial, ldev}, {pv->peer_serial, pv->peer_ldev}};
    for (const auto &[s, l] : vols) {
        if (sim_array_down(m, s)) continue; // an array that is down keeps what it held
        if (sim_pairvol *v = sim_pair_get(m, s, l, mu)) {
            v->copy_reads = 0;
            v->suspend_after = -1;
        }
        sim_set_one(m, s, l, mu, SIM_PSUE);
    }
}

bool sim_group_unreached(sim_model &m, uint32_t serial, int key, bool ctg_only)
{
    bool any_down = false;
    for (const auto &[s, a] : m.arrays) any_down = any_down || a.dead;
    const sim_array *a = any_down ? sim_array_get(m, serial) : nullptr;
    if (!a) return false;
    for (const auto &[n, l] : a->ldevs)
        for (const auto &[mu, pv] : l.pairs) {
            if (mu < 64 || (ctg_only ? pv.ctgid != key : sim_ctqm_key(pv.jnlid, pv.ctgid) != key)) continue;
            if (sim_array_down(m, pv.peer_serial)) return true;
        }
    return false;
}

bool sim_ctg_error_suspended(sim_model &m, uint32_t serial, int ctgid)
{
    const sim_array *a = sim_array_get(m, serial);
    if (!a) return false;
    for (const auto &[n, l] : a->ldevs)
        for (const auto &[mu, pv] : l.pairs)
            if (mu >= 64 && pv.ctgid == ctgid && sim_ctg_whole(pv) && pv.status == SIM_PSUE) return true;
    return false;
}

int sim_set_status(sim_model &m, uint32_t serial, int ldev, int mu, int status)
{
    sim_pairvol *pv = sim_pair_get(m, serial, ldev, mu);
    if (!pv) return -1;
    const uint32_t ps = pv->peer_serial;
    const int pl = pv->peer_ldev;
    sim_set_one(m, serial, ldev, mu, status);
    sim_set_one(m, ps, pl, mu, status);
    return 0;
}

void sim_set_one(sim_model &m, uint32_t serial, int ldev, int mu, int status)
{
    sim_pairvol *v = sim_pair_get(m, serial, ldev, mu);
    if (!v || v->status == status) return;
    m.events.push_back(sim_event{serial, ldev, mu, 1, v->status, status});
    v->status = status;
}

int sim_fault_take(sim_model &m, const char *op, uint32_t serial, int ldev, bool *lost)
{
    for (auto &f : m.faults) {
        if (f.count == 0 || f.op != op) continue;
        if (f.serial && f.serial != serial) continue;
        if (f.ldev >= 0 && f.ldev != ldev) continue;
        if (f.after > 0) {
            f.after--;
            return 0;
        }
        if (f.count > 0) f.count--;
        if (f.lost) {
            if (lost) *lost = true;
            return 0;
        }
        if (f.hold) {
            ++m.answers_held;
            return 0;
        }
        return f.rc;
    }
    return 0;
}

int sim_status_byname(const std::string &w)
{
    static const struct {
        const char *name;
        int code;
    } names[] = {{"smpl", SIM_SMPL}, {"copy", SIM_COPY}, {"pair", SIM_PAIR}, {"psus", SIM_PSUS},
                 {"ssus", SIM_SSUS}, {"psue", SIM_PSUE}, {"pdub", SIM_PDUB}, {"rcpy", SIM_RCPY},
                 {"pful", SIM_PFUL}, {"pfus", SIM_PFUS}, {"ssws", SIM_SSWS}};
    for (const auto &n : names)
        if (strcasecmp(w.c_str(), n.name) == 0) return n.code;
    int64_t v = -1;
    if (scn_number(w, &v) && v >= 0 && v <= 14) return static_cast<int>(v);
    return -1;
}

int sim_fence_byname(const std::string &w)
{
    static const struct {
        const char *name;
        int code;
    } names[] = {{"never", 0}, {"status", 1}, {"data", 2}, {"async", 4}};
    for (const auto &n : names)
        if (strcasecmp(w.c_str(), n.name) == 0) return n.code;
    int64_t v = -1;
    if (scn_number(w, &v) && v >= 0 && v <= 14) return static_cast<int>(v);
    return -1;
}

int sim_mu_parse(const std::string &w)
{
    if (w.empty()) return -1;
    const bool remote = w[0] == 'h' || w[0] == 'H';
    const std::string digits = remote ? w.substr(1) : w;
    if (digits.empty() || digits.size() > 2) return -1;
    for (char c : digits)
        if (c < '0' || c > '9') return -1;
    const int n = std::atoi(digits.c_str());
    // The remote MU#s are written h0 to h3 only: 64 as a number would be read as h0.
    if (remote) return n <= 3 ? 64 + n : -1;
    return n <= 63 ? n : -1;
}
