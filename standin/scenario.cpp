// Scenario parser: keyword lines with key=value attributes.
#include "standin/scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

const std::string scn_record::empty_;

bool scn_record::has(const char *key) const
{
    for (const auto &a : attrs)
        if (a.first == key) return true;
    return false;
}

const std::string &scn_record::get(const char *key, const std::string &def) const
{
    for (const auto &a : attrs)
        if (a.first == key) return a.second;
    return def;
}

int64_t scn_record::num(const char *key, int64_t def) const
{
    const std::string &v = get(key);
    if (v.empty()) return def;
    char *end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 0);
    return (end && *end == '\0') ? n : def;
}

std::vector<const scn_record *> scenario::all(const char *keyword) const
{
    std::vector<const scn_record *> out;
    for (const auto &r : records)
        if (r.keyword == keyword) out.push_back(&r);
    return out;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

} // namespace

// The keywords and attributes that the format names, one line per keyword (SCENARIO.md and
// duoscenario(5) list them): any other keyword or attribute is an error, so that a misspelt
// one is not read as absent (a record dropped, a default used in its place).
const std::vector<scn_kind> &scn_kinds()
{
    static const std::vector<scn_kind> kinds = {
        {"sra_array", {"serial", "model", "micro", "inst"}},
        {"sra_group", {"name", "kind", "serial", "inst"}},
        {"sra_vol", {"serial", "ldev", "group", "mu", "pwwn", "lu", "ps", "status", "fence", "peer_serial",
                     "peer_ldev", "m", "ctg", "lwwn", "pairvol", "inst"}},
        {"sra_tcopy", {"serial", "ldev", "mu", "status", "group", "pwwn", "lwwn", "tldev", "tps", "tstatus", "tlu",
                       "tpwwn", "tlwwn", "ctg", "cmode"}},
        {"sra_inst", {"num", "up", "rc"}},
        {"sra_rc", {"tool", "match", "piped", "rc", "silent"}},
        {"sra_raw", {"tool", "match", "line", "only"}},
        {"array", {"serial",   "type",     "mver",   "hver",     "rmu",      "imu",      "maxlun",  "maxldev",
                   "blockval", "blockbyte", "level1", "level2",   "cap",      "grpreq",   "unitkind", "login",
                   "dead",     "alpa",     "raid",   "cmddev",   "notready", "vdkcbusy", "raidtype", "mixport",
                   "cmdlba",   "level",    "slprflag", "slprmap", "vserial", "ident",    "usedinst", "attinst",
                   "sameinst", "clock",    "maxctg", "maxjnlg", "latency"}},
        {"ldev", {"serial",  "ldev",   "port",    "tid",       "lun",    "rsgid",  "size",   "attrs",  "cmddev",
                  "vserial", "vldev",  "vssid",   "ha",        "excl",   "dub",    "migration", "altname", "prot",
                  "svoldisable", "slpr", "sub",   "nlun",      "prsgid", "hrsgid", "ldcap",  "ldcap2", "seqdata",
                  "hdattr",  "hdsize", "hdsize2", "hd12",      "hd16",   "hd24",   "hd32",   "hd38",   "hddr",
                  "hdrtime"}},
        {"login", {"serial", "user", "password", "rsgids", "nocap", "polls", "fail"}},
        {"pair", {"pserial", "pldev", "sserial", "sldev", "mu", "status", "fence", "ctgid", "jnl", "sjnl",
                  "copyreads", "suspend", "suspendin", "suspendto"}},
        {"instance", {"inst", "dom", "units", "logdir", "fctbl", "mgrinfo", "addr", "service", "poll", "montmo",
                      "cmddev", "vcmd", "allow"}},
        {"group", {"name", "inst", "dom", "kind", "addr", "service", "next", "ctqmint", "ctqm"}},
        {"dev", {"group", "name", "serial", "ldev", "inst", "dom", "mu", "devfile", "noperm"}},
        {"event", {"serial", "ldev", "mu", "kind", "old", "new"}},
        {"copygroup", {"serial", "name", "ldevg", "mu", "jnl"}},
        {"ldevgroup", {"serial", "name", "devs"}},
        {"rsgroup", {"serial", "id", "name", "vserial", "maxldev"}},
        {"fault", {"op", "serial", "ldev", "rc", "count", "after", "lost", "hold"}},
        {"cfgarray", {"serial", "slpr", "cache", "mpbusy"}},
        {"cfgport", {"serial", "port", "type", "slpr", "rsgid", "attr2", "attr3", "attr4", "attr5", "attr7", "aux"}},
        {"cfghgrp", {"serial", "port", "hg", "name", "rsgid", "mode", "target"}},
        {"cfgwwn", {"serial", "port", "hg", "wwn", "nick"}},
        {"cfglun", {"serial", "port", "hg", "lun", "ldev"}},
        {"cfgiscsi", {"serial", "port", "hg", "name"}},
        {"cfgchap", {"serial", "port", "hg", "user", "secret", "target"}},
        {"cfglogin", {"serial", "port", "wwn", "iscsi"}},
        {"cfgitarget", {"serial", "addr", "name", "tcp"}},
        {"cfgdrive", {"serial", "loc", "count", "pg", "spare"}},
        {"cfgpgrp", {"serial", "pg", "ext", "level", "drives", "rsgid"}},
        {"cfgexttgt", {"serial", "port", "wwn", "luns", "blocks"}},
        {"cfgsnap", {"serial", "set", "ldev", "mu", "count", "status", "svol"}},
        {"journal", {"serial", "jnl", "ldev", "status"}},
        {"pool", {"serial", "pool",  "kind",   "hwm", "usage", "ldev", "b36",   "b198",  "status", "tiered",
                  "mf",     "warn",  "vcap",   "tlcap", "count", "avail", "cap",  "pm",    "pm2",    "tier",
                  "tiermon", "bm1",  "bm2",    "num", "trcap", "rcnt",  "dm",   "stip",  "sscnt",  "snapused",
                  "name"}},
        {"ctqm", {"serial", "ctg", "jnl", "latest", "committed", "rcv", "dfw", "pstat", "sstat", "promo", "spromo",
                  "lock", "inc", "suspend", "lag", "suspendafter"}},
        {"paircopy", {"reads", "serial"}},
        {"qmarker", {"serial", "ctgid", "state", "inc", "qm", "pseq", "step", "breakafter", "incafter"}},
        {"volinfo", {"serial", "ldev", "mu", "minap", "blocked", "pace", "jid", "flags"}},
        {"paired", {"group", "answer", "rc", "montmo"}},
        {"ctqmseq", {"serial", "ctg", "jnl", "rcv", "stopstat", "answers"}},
        {"ctg", {"serial", "max", "xmax", "max313", "map", "pick", "nopickid", "used"}},
        {"disk", {"drive",     "family",  "code",     "digit",     "serial",     "ldev",      "port",
                  "cmddev",    "vendor",  "product",  "addlen",    "attr",       "mu",        "portno",
                  "inquiry",   "page83",  "fault",    "sensekey",  "asc",        "ascq",      "sysdata",
                  "sysserial", "sysserialhex", "adapter", "bus",   "path",       "target",    "lun",
                  "claimed",   "inject",  "injectkey", "injectasc", "injectcount", "injecton"}},
        {"adapter", {"port", "initiator"}},
        {"volume", {"name", "target", "letter", "mount", "extent", "label", "fs", "serial", "writeprotect",
                    "described"}},
    };
    return kinds;
}

namespace {

// The entry of keyword in the format's table; null when the format does not name it.
const scn_kind *kind_of(const std::string &keyword)
{
    for (const scn_kind &k : scn_kinds())
        if (keyword == k.keyword) return &k;
    return nullptr;
}

// The attribute of rec that the format does not name for its keyword; null when none.
const std::string *unnamed_attr(const scn_kind &k, const scn_record &rec)
{
    for (const auto &a : rec.attrs)
        if (std::find(k.attrs.begin(), k.attrs.end(), a.first) == k.attrs.end()) return &a.first;
    return nullptr;
}

} // namespace

int scn_parse(const std::string &text, scenario &out, std::string *err)
{
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    auto fail = [&](const std::string &why) {
        if (err) *err = "line " + std::to_string(lineno) + ": " + why;
        return -1;
    };
    while (std::getline(in, line)) {
        ++lineno;
        size_t i = 0;
        scn_record rec;
        rec.line = lineno;
        auto skip = [&] {
            while (i < line.size() && is_blank(line[i])) ++i;
        };
        skip();
        if (i >= line.size() || line[i] == '#') continue;
        while (i < line.size() && !is_blank(line[i]) && line[i] != '#') rec.keyword += line[i++];
        const scn_kind *kind = kind_of(rec.keyword);
        if (!kind) return fail("unknown keyword " + rec.keyword);
        for (;;) {
            skip();
            if (i >= line.size() || line[i] == '#') break;
            std::string key, val;
            while (i < line.size() && line[i] != '=' && !is_blank(line[i])) key += line[i++];
            if (key.empty()) return fail("attribute without a name");
            if (i < line.size() && line[i] == '=') {
                ++i;
                if (i < line.size() && line[i] == '"') {
                    ++i;
                    bool closed = false;
                    while (i < line.size()) {
                        if (line[i] == '\\' && i + 1 < line.size()) {
                            val += line[i + 1];
                            i += 2;
                        } else if (line[i] == '"') {
                            ++i;
                            closed = true;
                            break;
                        } else {
                            val += line[i++];
                        }
                    }
                    if (!closed) return fail("unterminated quote");
                } else {
                    while (i < line.size() && !is_blank(line[i])) val += line[i++];
                }
            }
            rec.attrs.emplace_back(std::move(key), std::move(val));
        }
        if (const std::string *bad = unnamed_attr(*kind, rec))
            return fail("unknown attribute " + *bad + "= of " + rec.keyword);
        out.records.push_back(std::move(rec));
    }
    return 0;
}

int scn_load(const std::string &path, scenario &out, std::string *err)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (err) *err = "cannot open " + path;
        return -1;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return scn_parse(ss.str(), out, err);
}

void scn_errors::add(int line, const std::string &what)
{
    const std::string head = "line " + std::to_string(line) + ": ";
    errs_.emplace_back(line, what.rfind(head, 0) == 0 ? what : head + what);
}

std::string scn_errors::text() const
{
    std::vector<std::pair<int, std::string>> sorted = errs_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string out;
    for (const auto &e : sorted) {
        if (!out.empty()) out += '\n';
        out += e.second;
    }
    return out;
}

void scn_report(const char *prog, const std::string &file, const std::string &err)
{
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) std::fprintf(stderr, "%s: %s: %s\n", prog, file.c_str(), line.c_str());
}
