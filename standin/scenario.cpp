// Scenario parser: keyword lines with key=value attributes.
#include "standin/scenario.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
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
    int64_t n = 0;
    return scn_number(get(key), &n) ? n : def;
}

bool scn_number(const std::string &text, int64_t *out)
{
    size_t i = 0;
    const bool neg = !text.empty() && text[0] == '-';
    if (neg) ++i;
    const bool hex = text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X');
    if (hex) i += 2;
    if (i >= text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        const unsigned base = hex ? 16 : 10;
        if (v > (UINT64_MAX - unsigned(d)) / base) return false;
        v = v * base + unsigned(d);
    }
    // A hexadecimal value may fill all 64 bits (a mask); a decimal one is a signed number.
    if (!hex && v > uint64_t(INT64_MAX) + (neg ? 1 : 0)) return false;
    *out = neg ? int64_t(0 - v) : int64_t(v);
    return true;
}

std::string scn_quote(const std::string &text)
{
    constexpr size_t readable = 40;
    return text.size() <= readable ? text : text.substr(0, readable) + "...";
}

const scn_attr *scn_kind::attr(const std::string &name) const
{
    for (const scn_attr &a : attrs)
        if (a.name == name) return &a;
    return nullptr;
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

namespace {

// One keyword's entry: its number attributes, then the others.
scn_kind kind(const char *keyword, std::initializer_list<const char *> nums,
              std::initializer_list<const char *> texts)
{
    scn_kind k{keyword, {}};
    for (const char *n : nums) k.attrs.push_back({n, SCN_NUM});
    for (const char *t : texts) k.attrs.push_back({t, SCN_TEXT});
    return k;
}

} // namespace

// The keywords and attributes that the format names, with the kind of each value (SCENARIO.md
// and duoscenario(5) list them): any other keyword or attribute is an error, so that a
// misspelt one is not read as absent (a record dropped, a default used in its place), and so
// is a number attribute whose value is not a number. A text attribute is a name, a list, or a
// name or a number (status=, mu=, port=): the reader of its keyword checks it.
const std::vector<scn_kind> &scn_kinds()
{
    static const std::vector<scn_kind> kinds = {
        kind("sra_array", {"inst"}, {"serial", "model", "micro"}),
        kind("sra_group", {"inst"}, {"name", "kind", "serial"}),
        kind("sra_vol", {"inst"},
             {"serial", "ldev", "group", "mu", "pwwn", "lu", "ps", "status", "fence", "peer_serial", "peer_ldev",
              "m", "ctg", "lwwn", "pairvol"}),
        kind("sra_tcopy", {},
             {"serial", "ldev", "mu", "status", "group", "pwwn", "lwwn", "tldev", "tps", "tstatus", "tlu", "tpwwn",
              "tlwwn", "ctg", "cmode"}),
        kind("sra_inst", {"num", "up", "rc"}, {}),
        kind("sra_rc", {"piped", "rc", "silent"}, {"tool", "match"}),
        kind("sra_raw", {"only"}, {"tool", "match", "line"}),
        kind("array",
             {"serial", "type", "mver", "hver", "rmu", "imu", "maxlun", "maxldev", "blockval", "blockbyte",
              "level1", "level2", "cap", "grpreq", "unitkind", "login", "dead", "alpa", "raid", "notready",
              "vdkcbusy", "raidtype", "mixport", "cmdlba", "level", "slprflag", "vserial", "usedinst", "attinst",
              "sameinst", "clock", "maxctg", "maxjnlg", "latency"},
             {"cmddev", "slprmap", "ident"}),
        kind("ldev",
             {"serial", "ldev", "tid", "lun", "rsgid", "size", "attrs", "cmddev", "vserial", "vldev", "vssid", "ha",
              "excl", "dub", "migration", "altname", "prot", "svoldisable", "slpr", "sub", "nlun", "prsgid",
              "hrsgid", "ldcap", "ldcap2", "hdattr", "hdsize", "hdsize2", "hd12", "hd16", "hd24", "hd32", "hd38",
              "hddr", "hdrtime"},
             {"port", "seqdata"}),
        kind("login", {"serial", "polls", "fail"}, {"user", "password", "rsgids", "nocap"}),
        kind("pair", {"pserial", "pldev", "sserial", "sldev", "ctgid", "jnl", "sjnl", "copyreads", "suspend"},
             {"mu", "status", "fence", "suspendin", "suspendto"}),
        kind("instance", {"inst", "dom", "fctbl", "mgrinfo", "poll", "montmo"},
             {"units", "logdir", "addr", "service", "cmddev", "vcmd", "allow"}),
        kind("group", {"inst", "dom", "ctqmint", "ctqm"}, {"name", "kind", "addr", "service", "next"}),
        kind("dev", {"serial", "ldev", "inst", "dom", "noperm"}, {"group", "name", "mu", "devfile"}),
        kind("event", {"serial", "ldev"}, {"mu", "kind", "old", "new"}),
        kind("copygroup", {"serial"}, {"name", "ldevg", "mu", "jnl"}),
        kind("ldevgroup", {"serial"}, {"name", "devs"}),
        kind("rsgroup", {"serial", "id", "vserial", "maxldev"}, {"name"}),
        kind("fault", {"serial", "ldev", "rc", "count", "after", "lost", "hold"}, {"op"}),
        kind("cfgarray", {"serial", "cache"}, {"slpr", "mpbusy"}),
        kind("cfgport", {"serial", "slpr", "rsgid", "attr2", "attr3", "attr4", "attr5", "attr7", "aux"},
             {"port", "type"}),
        kind("cfghgrp", {"serial", "hg", "rsgid", "mode"}, {"port", "name", "target"}),
        kind("cfgwwn", {"serial", "hg"}, {"port", "wwn", "nick"}),
        kind("cfglun", {"serial", "hg", "lun", "ldev"}, {"port"}),
        kind("cfgiscsi", {"serial", "hg"}, {"port", "name"}),
        kind("cfgchap", {"serial", "hg", "target"}, {"port", "user", "secret"}),
        kind("cfglogin", {"serial"}, {"port", "wwn", "iscsi"}),
        kind("cfgitarget", {"serial", "tcp"}, {"addr", "name"}),
        kind("cfgdrive", {"serial", "count", "spare"}, {"loc", "pg"}),
        kind("cfgpgrp", {"serial", "ext", "level", "drives", "rsgid"}, {"pg"}),
        kind("cfgexttgt", {"serial", "luns", "blocks"}, {"port", "wwn"}),
        kind("cfgsnap", {"serial", "ldev", "mu", "count", "svol"}, {"set", "status"}),
        kind("journal", {"serial", "jnl", "ldev", "status"}, {}),
        kind("pool",
             {"serial", "pool", "kind", "hwm", "usage", "ldev", "b36", "b198", "status", "tiered", "mf", "warn",
              "vcap", "tlcap", "count", "avail", "cap", "pm", "pm2", "tier", "tiermon", "bm1", "bm2", "num", "trcap",
              "rcnt", "dm", "stip", "sscnt", "snapused"},
             {"name"}),
        kind("ctqm",
             {"serial", "ctg", "jnl", "latest", "committed", "rcv", "dfw", "pstat", "sstat", "promo", "spromo", "lock",
              "inc", "suspend", "lag", "suspendafter"},
             {}),
        kind("paircopy", {"reads", "serial"}, {}),
        kind("qmarker", {"serial", "ctgid", "state", "inc", "qm", "pseq", "step", "breakafter", "incafter"}, {}),
        kind("volinfo", {"serial", "ldev", "minap", "blocked", "pace", "jid", "flags"}, {"mu"}),
        kind("paired", {"rc", "montmo"}, {"group", "answer"}),
        kind("ctqmseq", {"serial", "ctg", "jnl", "stopstat", "answers"}, {"rcv"}),
        kind("ctg", {"serial", "max", "xmax", "max313", "map", "pick", "nopickid"}, {"used"}),
        kind("disk",
             {"drive", "code", "digit", "serial", "ldev", "cmddev", "addlen", "attr", "mu", "portno", "sensekey",
              "asc", "ascq", "sysserial", "adapter", "bus", "path", "target", "lun", "claimed", "injectkey",
              "injectasc", "injectcount"},
             {"family", "port", "vendor", "product", "inquiry", "page83", "fault", "sysdata", "sysserialhex",
              "inject", "injecton"}),
        kind("adapter", {"port", "initiator"}, {}),
        kind("volume", {"serial", "writeprotect", "described"},
             {"name", "target", "letter", "mount", "extent", "label", "fs"}),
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

// Reads the attributes of a line from i into rec; each error of the line goes to errs, and the line is read on
// after it where it can be: an attribute that the keyword does not name, or a number
// attribute whose value is not a number, is left out of the record.
void parse_attrs(const std::string &line, size_t i, scn_record &rec, const scn_kind &kind, scn_errors &errs)
{
    for (;;) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i >= line.size() || line[i] == '#') return;
        std::string key, val;
        while (i < line.size() && line[i] != '=' && !is_blank(line[i])) key += line[i++];
        if (key.empty()) {
            errs.add(rec.line, "attribute without a name");
            while (i < line.size() && !is_blank(line[i])) ++i;
            continue;
        }
        bool closed = true;
        if (i < line.size() && line[i] == '=') {
            ++i;
            if (i < line.size() && line[i] == '"') {
                ++i;
                closed = false;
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
            } else {
                while (i < line.size() && !is_blank(line[i])) val += line[i++];
            }
        }
        const scn_attr *a = kind.attr(key);
        int64_t n = 0;
        if (!a)
            errs.add(rec.line, "unknown attribute " + scn_quote(key) + "= of " + rec.keyword);
        else if (a->kind == SCN_NUM && !scn_number(val, &n))
            errs.add(rec.line, key + "=" + scn_quote(val) + " is not a number");
        else
            rec.attrs.emplace_back(std::move(key), std::move(val));
        if (!closed) {
            errs.add(rec.line, "unterminated quote");
            return;
        }
    }
}

} // namespace

int scn_parse(const std::string &text, scenario &out, scn_errors &errs)
{
    size_t at = 0;
    int lineno = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        ++lineno;
        size_t i = 0;
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i >= line.size() || line[i] == '#') continue;
        scn_record rec;
        rec.line = lineno;
        while (i < line.size() && !is_blank(line[i]) && line[i] != '#') rec.keyword += line[i++];
        const scn_kind *kind = kind_of(rec.keyword);
        if (!kind) {
            errs.add(lineno, "unknown keyword " + scn_quote(rec.keyword));
            continue;
        }
        parse_attrs(line, i, rec, *kind, errs);
        out.records.push_back(std::move(rec));
    }
    return errs.any() ? -1 : 0;
}

int scn_parse(const std::string &text, scenario &out, std::string *err)
{
    scn_errors errs;
    if (scn_parse(text, out, errs) == 0) return 0;
    if (err) *err = errs.text();
    return -1;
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
    // Long enough for any message of the readers with its quoted text already cut.
    constexpr size_t readable = 160;
    const std::string head = "line " + std::to_string(line) + ": ";
    std::string msg = what.rfind(head, 0) == 0 ? what.substr(head.size()) : what;
    if (msg.size() > readable) msg = msg.substr(0, readable) + "...";
    errs_.emplace_back(line, head + msg);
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
