// Scenario parser: keyword lines with key=value attributes.
#include "standin/scenario.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// The ranges of the number attributes, both ends included. A value is checked against its
// attribute's range when the line is read, so that a value beyond what the model keeps does
// not wrap into another one (4294967296 into 0, -1 into a size of 2^64 - 1).
constexpr scn_range FLAG{0, 1};                 // read as off (0) or on
constexpr scn_range BYTE{0, 0xFF};              // one byte of a reply or request
constexpr scn_range WORD{0, 0xFFFF};            // a 16-bit field
constexpr scn_range U32{0, 0xFFFFFFFF};         // a 32-bit field: serials, masks, sequence numbers
constexpr scn_range U48{0, 0xFFFFFFFFFFFF};     // a 48-bit capacity
constexpr scn_range BLOCKS{0, INT64_MAX};       // a count of blocks
constexpr scn_range I32{INT32_MIN, INT32_MAX};  // a signed word: return codes, virtual serials
constexpr scn_range NAT{0, INT32_MAX};          // counts and ticks
constexpr scn_range NAT_OR_NONE{-1, INT32_MAX}; // the same, -1 none (or for ever)
constexpr scn_range INST{-1, 2047};             // an instance number, -1 the unnumbered one
constexpr scn_range LDEV{0, 0xFFFF};            // an LDEV number a record names
constexpr scn_range LDEV_OR_NONE{-1, 0xFFFF};   // the same, -1 none or any
constexpr scn_range OWN_LDEV{0, 65279};         // an array's own LDEV number (the highest it has)
constexpr scn_range ID_OR_NONE{-1, 0xFF};       // a CTGID or journal id, -1 none
constexpr scn_range EXIT{0, 0xFF};              // an exit status

struct num {
    const char *name;
    scn_range range;
};

// One keyword's entry: its number attributes with their ranges, then the others.
scn_kind kind(const char *keyword, std::initializer_list<num> nums, std::initializer_list<const char *> texts)
{
    scn_kind k{keyword, {}};
    for (const num &n : nums) k.attrs.push_back({n.name, SCN_NUM, n.range});
    for (const char *t : texts) k.attrs.push_back({t, SCN_TEXT, {}});
    return k;
}

} // namespace

// The keywords and attributes that the format names, with the kind of each value and the
// range of each number (SCENARIO.md and duoscenario(5) list them): any other keyword or
// attribute is an error, so that a misspelt one is not read as absent (a record dropped, a
// default used in its place), and so is a number attribute whose value is not a number or
// lies outside its range. A text attribute is a name, a list, or a name or a number (status=,
// mu=, port=): the reader of its keyword checks it.
const std::vector<scn_kind> &scn_kinds()
{
    static const std::vector<scn_kind> kinds = {
        kind("sra_array", {{"inst", INST}}, {"serial", "model", "micro"}),
        kind("sra_group", {{"inst", INST}}, {"name", "kind", "serial"}),
        kind("sra_vol", {{"inst", INST}},
             {"serial", "ldev", "group", "mu", "pwwn", "lu", "ps", "status", "fence", "peer_serial",
              "peer_ldev", "m", "ctg", "lwwn", "pairvol"}),
        kind("sra_tcopy", {},
             {"serial", "ldev", "mu", "status", "group", "pwwn", "lwwn", "tldev", "tps", "tstatus", "tlu",
              "tpwwn", "tlwwn", "ctg", "cmode"}),
        kind("sra_inst", {{"num", INST}, {"up", FLAG}, {"rc", EXIT}}, {}),
        kind("sra_rc", {{"piped", FLAG}, {"rc", EXIT}, {"silent", FLAG}}, {"tool", "match"}),
        kind("sra_raw", {{"only", FLAG}}, {"tool", "match", "line"}),
        kind("array", {{"serial", U32},    {"type", BYTE},      {"mver", BYTE},       {"hver", BYTE},
                       {"rmu", BYTE},      {"imu", BYTE},       {"maxlun", WORD},     {"maxldev", NAT},
                       {"blockval", WORD}, {"blockbyte", BYTE}, {"level1", BYTE},     {"level2", BYTE},
                       {"cap", U32},       {"grpreq", FLAG},    {"unitkind", {0, 2}}, {"login", FLAG},
                       {"dead", FLAG},     {"alpa", BYTE},      {"raid", BYTE},       {"notready", FLAG},
                       {"vdkcbusy", NAT},  {"raidtype", BYTE},  {"mixport", BYTE},    {"cmdlba", WORD},
                       {"level", BYTE},    {"slprflag", BYTE},  {"vserial", I32},     {"usedinst", WORD},
                       {"attinst", WORD},  {"sameinst", WORD},  {"clock", U32},       {"maxctg", WORD},
                       {"maxjnlg", WORD},  {"latency", NAT}},
             {"cmddev", "slprmap", "ident"}),
        kind("ldev", {{"serial", U32},  {"ldev", OWN_LDEV},      {"tid", BYTE},       {"lun", WORD},
                      {"rsgid", WORD},  {"size", BLOCKS},        {"attrs", U32},      {"cmddev", FLAG},
                      {"vserial", I32}, {"vldev", LDEV_OR_NONE}, {"vssid", WORD},     {"ha", BYTE},
                      {"excl", BYTE},   {"dub", BYTE},           {"migration", BYTE}, {"altname", BYTE},
                      {"prot", BYTE},   {"svoldisable", FLAG},   {"slpr", BYTE},      {"sub", WORD},
                      {"nlun", WORD},   {"prsgid", WORD},        {"hrsgid", WORD},    {"ldcap", U48},
                      {"ldcap2", U48},  {"hdattr", BYTE},        {"hdsize", U48},     {"hdsize2", U48},
                      {"hd12", BYTE},   {"hd16", BYTE},          {"hd24", BYTE},      {"hd32", BYTE},
                      {"hd38", BYTE},   {"hddr", BYTE},          {"hdrtime", U32}},
             {"port", "seqdata"}),
        kind("login", {{"serial", U32}, {"polls", NAT_OR_NONE}, {"fail", I32}},
             {"user", "password", "rsgids", "nocap"}),
        kind("pair",
             {{"pserial", U32},
              {"pldev", LDEV},
              {"sserial", U32},
              {"sldev", LDEV},
              {"ctgid", ID_OR_NONE},
              {"jnl", ID_OR_NONE},
              {"sjnl", ID_OR_NONE},
              {"copyreads", NAT},
              {"suspend", NAT_OR_NONE}},
             {"mu", "status", "fence", "suspendin", "suspendto"}),
        kind("instance",
             {{"inst", INST},
              {"dom", NAT},
              {"fctbl", BYTE},
              {"mgrinfo", U32},
              {"poll", NAT_OR_NONE},
              {"montmo", NAT}},
             {"units", "logdir", "addr", "service", "cmddev", "vcmd", "allow"}),
        kind("group", {{"inst", INST}, {"dom", NAT}, {"ctqmint", NAT_OR_NONE}, {"ctqm", {0, 0x3F}}},
             {"name", "kind", "addr", "service", "next"}),
        kind("dev", {{"serial", U32}, {"ldev", LDEV}, {"inst", INST}, {"dom", NAT}, {"noperm", FLAG}},
             {"group", "name", "mu", "devfile"}),
        kind("event", {{"serial", U32}, {"ldev", LDEV}}, {"mu", "kind", "old", "new"}),
        kind("copygroup", {{"serial", U32}}, {"name", "ldevg", "mu", "jnl"}),
        kind("ldevgroup", {{"serial", U32}}, {"name", "devs"}),
        kind("rsgroup", {{"serial", U32}, {"id", WORD}, {"vserial", I32}, {"maxldev", NAT}}, {"name"}),
        kind("fault",
             {{"serial", U32},
              {"ldev", LDEV_OR_NONE},
              {"rc", I32},
              {"count", NAT_OR_NONE},
              {"after", NAT},
              {"lost", FLAG},
              {"hold", FLAG}},
             {"op"}),
        kind("cfgarray", {{"serial", U32}, {"cache", NAT}}, {"slpr", "mpbusy"}),
        kind("cfgport",
             {{"serial", U32},
              {"slpr", BYTE},
              {"rsgid", WORD},
              {"attr2", BYTE},
              {"attr3", BYTE},
              {"attr4", BYTE},
              {"attr5", BYTE},
              {"attr7", BYTE},
              {"aux", BYTE}},
             {"port", "type"}),
        kind("cfghgrp", {{"serial", U32}, {"hg", BYTE}, {"rsgid", WORD}, {"mode", WORD}},
             {"port", "name", "target"}),
        kind("cfgwwn", {{"serial", U32}, {"hg", BYTE}}, {"port", "wwn", "nick"}),
        kind("cfglun", {{"serial", U32}, {"hg", BYTE}, {"lun", WORD}, {"ldev", LDEV}}, {"port"}),
        kind("cfgiscsi", {{"serial", U32}, {"hg", BYTE}}, {"port", "name"}),
        kind("cfgchap", {{"serial", U32}, {"hg", BYTE}, {"target", FLAG}}, {"port", "user", "secret"}),
        kind("cfglogin", {{"serial", U32}}, {"port", "wwn", "iscsi"}),
        kind("cfgitarget", {{"serial", U32}, {"tcp", WORD}}, {"addr", "name"}),
        kind("cfgdrive", {{"serial", U32}, {"count", NAT}, {"spare", FLAG}}, {"loc", "pg"}),
        kind("cfgpgrp", {{"serial", U32}, {"ext", FLAG}, {"level", BYTE}, {"drives", NAT}, {"rsgid", WORD}},
             {"pg"}),
        kind("cfgexttgt", {{"serial", U32}, {"luns", NAT}, {"blocks", BLOCKS}}, {"port", "wwn"}),
        kind("cfgsnap",
             {{"serial", U32}, {"ldev", LDEV}, {"mu", WORD}, {"count", NAT}, {"svol", LDEV_OR_NONE}},
             {"set", "status"}),
        kind("journal", {{"serial", U32}, {"jnl", BYTE}, {"ldev", LDEV_OR_NONE}, {"status", BYTE}}, {}),
        kind("pool", {{"serial", U32},       {"pool", WORD},         {"kind", BYTE}, {"hwm", BYTE},
                      {"usage", BYTE},       {"ldev", LDEV_OR_NONE}, {"b36", BYTE},  {"b198", BYTE},
                      {"status", BYTE},      {"tiered", BYTE},       {"mf", BYTE},   {"warn", BYTE},
                      {"vcap", NAT_OR_NONE}, {"tlcap", BLOCKS},      {"count", U32}, {"avail", BLOCKS},
                      {"cap", BLOCKS},       {"pm", BYTE},           {"pm2", BYTE},  {"tier", BYTE},
                      {"tiermon", BYTE},     {"bm1", BYTE},          {"bm2", BYTE},  {"num", NAT_OR_NONE},
                      {"trcap", BLOCKS},     {"rcnt", NAT},          {"dm", BYTE},   {"stip", BYTE},
                      {"sscnt", U32},        {"snapused", BLOCKS}},
             {"name"}),
        kind("ctqm",
             {{"serial", U32},
              {"ctg", ID_OR_NONE},
              {"jnl", ID_OR_NONE},
              {"latest", U32},
              {"committed", U32},
              {"rcv", U32},
              {"dfw", U32},
              {"pstat", BYTE},
              {"sstat", BYTE},
              {"promo", BYTE},
              {"spromo", BYTE},
              {"lock", FLAG},
              {"inc", BYTE},
              {"suspend", BYTE},
              {"lag", NAT},
              {"suspendafter", NAT_OR_NONE}},
             {}),
        kind("paircopy", {{"reads", NAT_OR_NONE}, {"serial", U32}}, {}),
        kind("qmarker",
             {{"serial", U32},
              {"ctgid", BYTE},
              {"state", BYTE},
              {"inc", BYTE},
              {"qm", U32},
              {"pseq", U32},
              {"step", U32},
              {"breakafter", NAT_OR_NONE},
              {"incafter", NAT_OR_NONE}},
             {}),
        kind("volinfo",
             {{"serial", U32},
              {"ldev", LDEV},
              {"minap", {-1, 254}},
              {"blocked", BYTE},
              {"pace", {0, 127}},
              {"jid", BYTE},
              {"flags", BYTE}},
             {"mu"}),
        kind("paired", {{"rc", I32}, {"montmo", NAT}}, {"group", "answer"}),
        kind("ctqmseq",
             {{"serial", U32},
              {"ctg", ID_OR_NONE},
              {"jnl", ID_OR_NONE},
              {"stopstat", BYTE},
              {"answers", NAT_OR_NONE}},
             {"rcv"}),
        kind("ctg",
             {{"serial", U32},
              {"max", BYTE},
              {"xmax", BYTE},
              {"max313", BYTE},
              {"map", FLAG},
              {"pick", FLAG},
              {"nopickid", BYTE}},
             {"used"}),
        kind("disk",
             {{"drive", {0, 999}},
              {"code", NAT},
              {"digit", FLAG},
              {"serial", U32},
              {"ldev", LDEV},
              {"cmddev", FLAG},
              {"addlen", BYTE},
              {"attr", U32},
              {"mu", NAT},
              {"portno", NAT},
              {"sensekey", BYTE},
              {"asc", BYTE},
              {"ascq", BYTE},
              {"sysserial", I32},
              {"adapter", NAT},
              {"bus", NAT},
              {"path", NAT},
              {"target", NAT},
              {"lun", NAT},
              {"claimed", FLAG},
              {"injectkey", BYTE},
              {"injectasc", BYTE},
              {"injectcount", NAT_OR_NONE}},
             {"family", "port", "vendor", "product", "inquiry", "page83", "fault", "sysdata", "sysserialhex",
              "inject", "injecton"}),
        kind("adapter", {{"port", NAT}, {"initiator", NAT}}, {}),
        kind("volume", {{"serial", U32}, {"writeprotect", FLAG}, {"described", FLAG}},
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
// attribute whose value is not a number or lies outside its range, is left out of the record.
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
        else if (a->kind == SCN_NUM && (n < a->range.lo || n > a->range.hi))
            errs.add(rec.line,
                     key + "=" + scn_quote(val) + " is out of " + std::to_string(a->range.lo) + ".." +
                         std::to_string(a->range.hi));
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

int scn_read_file(const std::string &path, std::string *text, std::string *err)
{
    // A read that fails part-way (a directory, which opens but does not read) is refused
    // like a file that does not open: read as the text it gave so far, it would be a
    // scenario of no records.
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (err) *err = "cannot read " + path + ": " + std::strerror(errno);
        return -1;
    }
    text->clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    const int e = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (e != 0) {
        if (err) *err = "cannot read " + path + ": " + std::strerror(e);
        return -1;
    }
    return 0;
}

int scn_load(const std::string &path, scenario &out, std::string *err)
{
    std::string text;
    if (scn_read_file(path, &text, err) != 0) return -1;
    return scn_parse(text, out, err);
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
