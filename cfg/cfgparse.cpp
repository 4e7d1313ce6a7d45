// The reader of qarnm.conf: the two passes over the file, the keyword lines, the columns and
// the number rule, and one parser per section, each reporting a bad line with its message
// and the line as read. Opening the file and verifying the result against the arrays is
// the configuration reading's business, not this file's.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "cfg/cfgint.h"
#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "osd/sqarndl.h"
#include "osd/sqarnmc_udp.h"
#include "osd/sqarnwin.h"

namespace {

// Names the place of the error, together with __LINE__, when read_error records a failed read.
constexpr const char *SRC = "qarnmcfg";

// The order is part of the contract: qarnmcfgkeyword returns position plus one, and the passes
// compare that number with the CFG_SEC_ constants. QARNM_MON gives 1 and QARNM_VCMD gives 11, so a
// new word must go in at the place that its constant names.
constexpr const char *const keywords[] = {
    "QARNM_MON",  "QARNM_DEV",        "QARNM_INST",  "QARNM_CMD",    "QARNM_LDEV", "QARNM_INSTP",
    "QARNM_CTQM", "QARNM_ALLOW_INST", "QARNM_LDEVG", "QARNM_INSTID", "QARNM_VCMD",
};

// Column widths (characters; the buffers hold one more).
constexpr size_t W_NAME = 31;
constexpr size_t W_NUM = 31;
constexpr size_t W_ADDR = 64;
constexpr size_t W_SERV = 63;
constexpr size_t W_CMD = 127;

// Base of the port used when the file has no QARNM_MON line; the instance number is added to it.
// Instance 5 gives 31006, and 2047, the highest that QARNM_INSTID accepts, gives 33048, which
// still fits 16 bits.
constexpr int MON_DEFPORT = 31001;
// This and DEF_TIMEOUT serve twice: for a file without a QARNM_MON line, and for a QARNM_MON line
// that leaves the column out.
constexpr int32_t DEF_POLL = 1000;
constexpr int32_t DEF_TIMEOUT = 3000;
// The same top value as the CU:LDEV form reaches with its own limits: 254 * 256 + 255 = 65279.
constexpr int32_t LDEV_MAX = 65279;

// Values of the reader that outlive one read: the process takes one QARNM_MON line only.
struct parse_state {
    // Set by the first QARNM_MON data line even if that line turns out bad; cfgparse_reset clears
    // it.
    bool mon_taken = false;
    int vcmd_next = 0;     // next entry of the QARNM_VCMD table to fill
    bool mon_seen = false; // a QARNM_MON line in this read
    // Service texts by port for the registration lines: the service database is read once
    // per port and process, not once per line.
    std::unordered_map<uint16_t, std::string> servtext;
};
// The one instance, shared by both passes and the section parsers; nothing here locks it.
parse_state ps;

bool trace_on() { return (qarndg_trc.ctl.flags & TRC_ON) != 0; }

// Line ends count as white space, so the newline that fgets leaves in the buffer ends the last
// column and never becomes part of it.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const char *skip_ws(const char *p)
{
    while (*p && is_ws(*p)) p++;
    return p;
}

// The next column: white space skipped, then up to width characters up to white space. The
// characters beyond the width stay for the next column. False when the line has no more.
bool column(const char *&p, char *out, size_t width)
{
    // p is the caller's own position, so successive calls walk along the line. At the end it rests
    // on the terminator, and further calls keep returning false.
    p = skip_ws(p);
    size_t n = 0;
    while (*p && !is_ws(*p) && n < width) out[n++] = *p++;
    // Terminated even when nothing was found, so a missing column reads as an empty string. out
    // must have room for width + 1 characters.
    out[n] = '\0';
    return n > 0;
}

// The number rule: an optional sign, then "0x"/"0X" and hexadecimal digits, or decimal digits
// (a leading zero stays decimal). The value saturates at the 32-bit limits, so a range check
// reports it; *ovf says so. Returns the end of the number (text itself when none).
const char *number(const char *text, int32_t *value, bool *ovf = nullptr, int base = 0)
{
    const char *p = text;
    // Kept apart from the digits so that the sign is applied once, after the loop.
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    // With base 0 the prefix decides between decimal and hexadecimal; with base 16 the digits are
    // hexadecimal with or without a prefix.
    int b = 10;
    if (base == 16 || base == 0) {
        // The prefix counts only with a hexadecimal digit behind it. A bare "0x" is read as the
        // number 0 that ends at the 'x', which num_column then reports as trailing text.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) {
            p += 2;
            b = 16;
        } else if (base == 16) {
            b = 16;
        }
    }
    // Marks the start after sign and prefix, so that a lone "-" or "+" is recognised below as no
    // number at all.
    const char *digits = p;
    int64_t v = 0;
    bool over = false;
    for (;; p++) {
        int d;
        const char c = *p;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (b == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (b == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // After an overflow the digits are still consumed, though no longer added up, so the
        // returned end lies behind the whole number and the caller's test for trailing text stays
        // right.
        if (!over) {
            v = v * b + d;
            // The bound is one above INT32_MAX because the sign is not applied yet: 2147483648
            // must survive here to become a valid -2147483648. As v is at most 2^31 before each
            // step, the 64-bit product cannot overflow.
            if (v > INT32_MAX + int64_t(1)) over = true;
        }
    }
    // Returning text itself, before any sign, is what qarnmcfgnonum recognises as "nothing
    // consumed".
    if (p == digits) {
        *value = 0;
        if (ovf) *ovf = false;
        return text;
    }
    if (neg) v = -v;
    // Catches the one value that the loop lets through on the positive side: 2147483648 without a
    // sign becomes INT32_MAX and counts as overflow, while with a minus sign it is exactly
    // INT32_MIN and does not.
    if (over || v > INT32_MAX || v < INT32_MIN) {
        over = true;
        v = neg ? INT32_MIN : INT32_MAX;
    }
    *value = static_cast<int32_t>(v);
    if (ovf) *ovf = over;
    return p;
}

// NUM_TRAIL still leaves the leading number in *value, so callers must look at the result before
// they use the value.
enum num_result { NUM_OK, NUM_NONE, NUM_TRAIL };

// A whole column as a number: NUM_NONE when nothing was consumed, NUM_TRAIL when other text
// follows it.
num_result num_column(const char *text, int32_t *value, bool *ovf = nullptr)
{
    // A caller that passes no ovf has to rely on its own range check: an overlong number arrives
    // as NUM_OK with the value held at the 32-bit limit.
    const char *end = number(text, value, ovf);
    if (qarnmcfgnonum(text, end)) return NUM_NONE;
    return *end ? NUM_TRAIL : NUM_OK;
}

// Reports a bad line: the message (prefixed, or as a plain line), then the line as read.
void vreport(const cfg_line *l, int status, bool plain, const char *fmt, va_list ap)
{
    // The plain form leaves out the log's prefix.
    if (plain)
        qarndg_vlognf(fmt, ap);
    else
        qarndg_vlogf(fmt, ap);
    // fgets leaves the newline in place except on a last line without one or a line that fills the
    // buffer. Adding it here keeps the next log entry on a line of its own.
    const size_t n = std::strlen(l->raw);
    if (n > 0 && l->raw[n - 1] == '\n')
        qarndg_lognf("%s", l->raw);
    else
        qarndg_lognf("%s\n", l->raw);
    *l->status = status;
}

// Reporting does not stop the parsing: the caller must return by itself, and the pass goes on with
// the next line. The status is overwritten each time, so after several bad lines it holds that of
// the last one. The attribute lets the compiler check the arguments against the format.
__attribute__((format(printf, 3, 4))) void bad(const cfg_line *l, int status, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vreport(l, status, false, fmt, ap);
    va_end(ap);
}

// Takes no status, since its messages are all about bad lines; the format is therefore the second
// argument in the attribute.
__attribute__((format(printf, 2, 3))) void bad_plain(const cfg_line *l, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vreport(l, CFG_ST_BADLINE, true, fmt, ap);
    va_end(ap);
}

// Copies at most size - 1 characters: a working name longer than its field is cut.
void copy(char *dst, size_t size, const char *src)
{
    // size must be at least 1, as size - 1 would otherwise wrap. Callers pass the sizeof of the
    // destination array.
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// ---------------------------------------------------------------------------------------
// Addresses and services

// Four decimal parts of 0 to 255 joined by dots, nothing else.
bool dotted_v4(const char *text, uint8_t out[4])
{
    // out is filled part by part, so after false it may hold some of the address and must not be
    // used.
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        // A part takes at most three digits, so v stays below 1000. In "1234.0.0.1" the fourth
        // digit stands where the dot is expected and the text is refused; leading zeros are
        // decimal, "010" being 10.
        int v = 0, n = 0;
        while (*p >= '0' && *p <= '9' && n < 3) v = v * 10 + (*p++ - '0'), n++;
        if (n == 0 || v > 255) return false;
        out[i] = static_cast<uint8_t>(v);
        if (i < 3 && *p++ != '.') return false;
    }
    return *p == '\0';
}

// A usable service: a non-zero decimal port, or a name the service database knows.
bool service_port(const char *text, uint16_t *port)
{
    const char *p = text;
    // Counting stops as soon as the value exceeds 65535, which keeps any length of digits from
    // overflowing.
    long v = 0;
    while (*p >= '0' && *p <= '9' && v <= 65535) v = v * 10 + (*p++ - '0');
    // Text made up wholly of digits is settled here and never looked up as a name: "0" and "65536"
    // are refused at once.
    if (p != text && *p == '\0') {
        if (v < 1 || v > 65535) return false;
        *port = static_cast<uint16_t>(v);
        return true;
    }
    // A negative answer means that the name is not known. *port is written on success alone, which
    // lets callers preset it to 0.
    const int s = scmc_servport(text);
    if (s < 0) return false;
    *port = static_cast<uint16_t>(s);
    return true;
}

// addr must point to 4 bytes. The structure is cleared first so that the fields not set here are
// zero.
void set_v4(mgr_sockaddr *a, const uint8_t *addr, uint16_t port)
{
    std::memset(a, 0, sizeof *a);
    mgraddr_setfamily(a, MGRADDR_AF_INET);
    mgraddr_setport(a, port);
    std::memcpy(mgraddr_v4(a), addr, 4);
}

// Like set_v4, but addr must point to 16 bytes.
void set_v6(mgr_sockaddr *a, const uint8_t *addr, uint16_t port)
{
    std::memset(a, 0, sizeof *a);
    mgraddr_setfamily(a, MGRADDR_AF_INET6);
    mgraddr_setport(a, port);
    std::memcpy(mgraddr_v6(a), addr, 16);
}

// Both failures are errors; they tell which branch of the address rule refused. addr_entry words
// its message by them, while qarnmcfgmon and cfg_addr_rule treat them alike.
enum addr_result { ADDR_OK, ADDR_WRONG1, ADDR_WRONG2 };

// The address rule after the dotted form: a name the resolver knows, else IPv6 text.
addr_result addr_resolve(const char *ip, const char *serv, mgr_sockaddr *out)
{
    uint16_t port = 0;
    // The resolver's first address is the one used; further addresses of the same name are not
    // tried.
    if (const ip6_hostent *h = ip6_gethostbyname(ip)) {
        const char *first = h->h_addr_list ? h->h_addr_list[0] : nullptr;
        if (first && service_port(serv, &port)) {
            // Family and length must both agree before 4 bytes are read from the resolver's
            // answer. An answer that fits neither this test nor the 16-byte one below falls
            // through to the IPv6 text.
            if (h->h_addrtype == SDL_AF_INET && h->h_length == 4) {
                set_v4(out, reinterpret_cast<const uint8_t *>(first), port);
                return ADDR_OK;
            }
            // Any family other than SDL_AF_INET counts as IPv6 as long as the address is 16 bytes
            // long.
            if (h->h_addrtype != SDL_AF_INET && h->h_length == 16) {
                set_v6(out, reinterpret_cast<const uint8_t *>(first), port);
                return ADDR_OK;
            }
        }
    }
    uint8_t a6[16];
    // Reached also when the name was found but its address or the service was of no use. A bad
    // service fails here a second time, so it ends in ADDR_WRONG2.
    if (ip6_pton(SDL_AF_INET6, ip, a6) == 1 && service_port(serv, &port)) {
        set_v6(out, a6, port);
        return ADDR_OK;
    }
    return ADDR_WRONG2;
}

// Dotted text is decided right here: with a bad service it returns ADDR_WRONG1 and does not go on
// to the resolver, so numeric IPv4 addresses cost no name lookup.
addr_result addr_rule(const char *ip, const char *serv, mgr_sockaddr *out)
{
    uint8_t a4[4];
    uint16_t port = 0;
    if (dotted_v4(ip, a4)) {
        if (!service_port(serv, &port)) return ADDR_WRONG1;
        set_v4(out, a4, port);
        return ADDR_OK;
    }
    return addr_resolve(ip, serv, out);
}

// The returned pointer belongs to the map entry. Map entries do not move when others are added,
// and cfgparse_reset keeps them, so the text stays valid across reads.
const char *service_text(const mgr_sockaddr *a)
{
    const uint16_t port = mgraddr_port(a);
    auto it = ps.servtext.find(port);
    if (it != ps.servtext.end()) return it->second.c_str();
    char t[64];
    scmc_servtext(a, t, sizeof t);
    // Running out of memory for the cache must not lose the log line: the text is then returned
    // from a static buffer, valid until the next such failure overwrites it.
    try {
        return ps.servtext.emplace(port, t).first->second.c_str();
    } catch (const std::bad_alloc &) {
        static char last[64];
        std::memcpy(last, t, sizeof t);
        return last;
    }
}

// Families other than MGRADDR_AF_INET are compared as 16-byte addresses; the one block of zeros
// serves both lengths.
bool zero_addr(const mgr_sockaddr *a)
{
    static const uint8_t z[16] = {};
    if (mgraddr_family(a) == MGRADDR_AF_INET) return std::memcmp(mgraddr_v4(a), z, 4) == 0;
    return std::memcmp(mgraddr_v6(a), z, 16) == 0;
}

// The port and address checks after the address rule; tail ends the messages.
bool addr_usable(const cfg_line *l, const mgr_sockaddr *a, const char *ip, const char *serv, bool allow)
{
    // Only the allow list names its section in these messages; the other callers get an empty
    // tail.
    const char *tail = allow ? " in QARNM_ALLOW_INST" : "";
    // A port written as digits cannot be 0 here, because service_port refuses it; the test covers
    // what a service name was resolved to.
    if (mgraddr_port(a) == 0) {
        bad_plain(l, "ERROR:qarnmcfgcre[Can't set to sin_port from %s]: line %d%s\n", serv, l->lineno, tail);
        return false;
    }
    if (zero_addr(a)) {
        bad_plain(l, "ERROR:qarnmcfgcre[Can't set to sin_addr from %s]: line %d%s\n", ip, l->lineno, tail);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Columns shared by the device sections

// MU#: a number 0..63 (kind 1), or "h" and a number 0..63 (kind 2). False after a report.
bool mu_column(const cfg_line *l, const char *text, const char *sec, int32_t *mun, int32_t *kind)
{
    // A column left out is valid and gives kind 0, which differs from a written "0", kind 1.
    if (!*text) {
        *mun = 0;
        *kind = 0;
        return true;
    }
    // The letter is case-sensitive. "h3" gives number 3 with kind 2, "3" gives number 3 with kind
    // 1, and "h" alone is reported as a missing JV-MUN.
    const bool jv = text[0] == 'h';
    const char *t = jv ? text + 1 : text;
    int32_t v = 0;
    switch (num_column(t, &v)) {
    case NUM_NONE:
        if (jv)
            bad(l, CFG_ST_BADLINE, "ERROR: No Numeric JV-MUN exists in %s: line %d\n", sec, l->lineno);
        else
            bad(l, CFG_ST_BADLINE, "ERROR: No Numeric MUNO exists in %s: line %d\n", sec, l->lineno);
        return false;
    case NUM_TRAIL:
        bad(l, CFG_ST_BADLINE, "ERROR: No Number in MUN exists in %s: line %d\n", sec, l->lineno);
        return false;
    case NUM_OK: break;
    }
    // Saturated values fall outside this range too, so no overflow flag is needed. *mun and *kind
    // are written after this test, which leaves them untouched when a report was made.
    if (v < 0 || v > 63) {
        if (jv)
            bad(l, CFG_ST_BADLINE,
                "ERROR: A value which is not within the limits of JV-MUN exists in %s: line %d\n", sec,
                l->lineno);
        else
            bad(l, CFG_ST_BADLINE,
                "ERROR: A value which is not within the limits of MUNO exists in %s: line %d\n", sec,
                l->lineno);
        return false;
    }
    *mun = v;
    *kind = jv ? 2 : 1;
    return true;
}

// serial[:journal]. False after a report.
bool serial_column(const cfg_line *l, const char *text, const char *sec, int32_t *serial, int32_t *jflag,
                   int32_t *jnl)
{
    bool ovf = false;
    const char *end = number(text, serial, &ovf);
    // No range check follows for the serial, so the overflow flag has to be tested here. The one
    // character allowed behind the number is the colon that introduces the journal.
    if (qarnmcfgnonum(text, end) || ovf || (*end && *end != ':')) {
        bad(l, CFG_ST_BADLINE, "ERROR: Wrong Serial#(%s) exists in %s: line %d\n", text, sec, l->lineno);
        return false;
    }
    *jflag = 0;
    *jnl = 0;
    // Without a colon the flag stays 0, which tells "no journal given" from journal 0. "64015:7"
    // yields serial 64015, flag 1 and journal 7.
    if (*end != ':') return true;
    int32_t j = 0;
    // "64015:" with nothing behind the colon ends in NUM_NONE and is an error, not a missing
    // journal.
    switch (num_column(end + 1, &j)) {
    case NUM_NONE:
        bad(l, CFG_ST_BADLINE, "ERROR: No Numeric JNL# exists in %s: line %d\n", sec, l->lineno);
        return false;
    case NUM_TRAIL:
        bad(l, CFG_ST_BADLINE, "ERROR: No Number in JNL# exists in %s: line %d\n", sec, l->lineno);
        return false;
    case NUM_OK: break;
    }
    if (j < 0 || j > 255) {
        bad(l, CFG_ST_BADLINE,
            "ERROR: A value which is not within the limits of JNL# exists in %s: line %d\n", sec, l->lineno);
        return false;
    }
    *jflag = 1;
    *jnl = j;
    return true;
}

// Group and device columns of QARNM_DEV and QARNM_LDEV. False after a report.
// The two texts of the reserved-word message for a group name.
constexpr const char *RESERVED_GRP = "ERROR: A reserved string is used as groupname, or extra character(s) "
                                     "exist(s) behind a reserved string.: line %d\n";
// Used by the instance and QARNM_CTQM lines, the first text by QARNM_DEV, QARNM_LDEV and
// QARNM_LDEVG; they differ in wording alone.
constexpr const char *RESERVED_GRP2 = "ERROR: Reserved string is used as groupname, or extra character(s) "
                                      "exist(s) behind reserved string.: line %d\n";

// The next column, required: false after reporting missing (a format of the section name,
// when it has a %s, and the line number) when the line has no more.
bool need(const cfg_line *l, const char *&p, char *out, size_t width, const char *missing,
          const char *sec = nullptr)
{
    if (column(p, out, width)) return true;
    // sec has to be null exactly when the format has no %s, otherwise the line number would be
    // taken for a string.
    if (sec)
        bad(l, CFG_ST_BADLINE, missing, sec, l->lineno);
    else
        bad(l, CFG_ST_BADLINE, missing, l->lineno);
    return false;
}

// A group column that is no reserved word. False after a report.
bool group_column(const cfg_line *l, const char *&p, char *grp, const char *sec, const char *reserved)
{
    if (!need(l, p, grp, W_NAME, "ERROR: No groupname line exists in %s: line %d\n", sec)) return false;
    // This also catches a keyword line with something behind the word: "QARNM_INST x" is no
    // keyword line for keyword_line, so it arrives as data of the section before it and is
    // reported here.
    if (!qarnmcfgkeyword(grp)) return true;
    bad(l, CFG_ST_BADLINE, reserved, l->lineno);
    return false;
}

// Group and device columns of QARNM_DEV and QARNM_LDEV. False after a report.
bool grp_dev_columns(const cfg_line *l, const char *&p, const char *sec, char *grp, char *dev)
{
    // The device column is read only after the group was accepted, so a line brings at most one
    // report.
    return group_column(l, p, grp, sec, RESERVED_GRP) &&
        need(l, p, dev, W_NAME, "ERROR: No devicename line exists in %s: line %d\n", sec);
}

// An address entry from the address and service columns of QARNM_INST, QARNM_INSTP and
// QARNM_ALLOW_INST; null after a report. The entry is logged by the caller.
cfg_inst *addr_entry(const cfg_line *l, const char *ip, const char *serv, const char *sec, bool allow)
{
    mgr_sockaddr a;
    const addr_result r = addr_rule(ip, serv, &a);
    if (r == ADDR_WRONG1) {
        bad(l, CFG_ST_BADLINE, "ERROR: A wrong ipaddr or servicename line exists in %s: line %d\n", sec,
            l->lineno);
        return nullptr;
    }
    if (r == ADDR_WRONG2) {
        bad(l, CFG_ST_BADLINE, "ERROR:A wrong ipaddr or servicename line exists in %s: line %d\n", sec,
            l->lineno);
        return nullptr;
    }
    // The address is checked before an entry is allocated, so a refused line leaves no entry
    // behind.
    if (!addr_usable(l, &a, ip, serv, allow)) return nullptr;
    cfg_inst *e = cfg_newinst();
    if (!e) {
        if (allow)
            bad(l, CFG_ST_NOMEM,
                "ERROR: Not enough memory to read config data: line %d in QARNM_ALLOW_INST\n", l->lineno);
        else
            bad(l, CFG_ST_NOMEM, "not enough memory: line %d\n", l->lineno);
        return nullptr;
    }
    // The entry keeps the resolved address and, beside it, address and service as written in the
    // file.
    e->addr = a;
    copy(e->ip, sizeof e->ip, ip);
    copy(e->service, sizeof e->service, serv);
    // The entry is not in any list yet; the caller has to attach it.
    return e;
}

// Appends a parsed device unless its name is taken in list A.
void add_device(const cfg_line *l, const char *sec, const char *grp, const cfg_dev &proto)
{
    // The test takes the device name alone, so a name used in one group cannot be used again in
    // another.
    if (cfg_devname_used(proto.name)) {
        bad(l, CFG_ST_BADLINE, "ERROR: A bad devicename or groupname exists in %s : %s : %s: line %d\n", sec,
            proto.name, grp, l->lineno);
        return;
    }
    cfg_dev *d = cfg_newdev();
    if (!d) {
        bad(l, CFG_ST_NOMEM, "ERROR: Not enough memory to read config data: line %d\n", l->lineno);
        return;
    }
    // Overwrites the whole record, so it has to come before cfg_adddev, which enters the record in
    // the index and in the group's ring.
    std::memcpy(static_cast<void *>(d), &proto, sizeof proto);
    int st = 0;
    if (cfg_adddev(grp, d, &st) != 0)
        bad(l, CFG_ST_NOMEM, "ERROR: Not enough memory to read config data: line %d\n", l->lineno);
}

// The fibre address table in force (-1 counts as table 1).
int fctbl_in_force() { return dbg_fctbl == -1 ? 1 : dbg_fctbl; }

// Highest target ID accepted, inclusive. Table numbers other than 1, 2 and 4 share the limit 15,
// and an unset table (-1) gets 125 through table 1.
int tid_limit()
{
    switch (fctbl_in_force()) {
    case 1: return 125;
    case 2: return 30;
    case 4: return 511;
    default: return 15;
    }
}

// The unit id behind the port text: the decimal number from its sixth character, when that
// is a digit, else 0; -1 when it does not fit.
int32_t port_unit(const char *port)
{
    // "CL1-A" has five characters and gives 0, "CL1-A2" gives 2, and "CL1-A-3" gives 0 because its
    // sixth character is no digit.
    if (std::strlen(port) < 6 || port[5] < '0' || port[5] > '9') return 0;
    int64_t v = 0;
    for (const char *p = port + 5; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        // Tested after each digit, so the 64-bit value never comes near its own limit. qarnmcfgdev
        // turns the -1 into a wrong-port report.
        if (v > INT32_MAX) return -1;
    }
    return static_cast<int32_t>(v);
}

} // namespace

// Makes the reader ready for a fresh configuration; without it, the QARNM_MON line of a second
// read would be reported as a repeated definition.
void cfgparse_reset()
{
    // The service texts stay: the service database does not change under a running process.
    std::unordered_map<uint16_t, std::string> keep;
    // The map is swapped out and back instead of copied, so the strings stay where they are and
    // pointers handed out by service_text remain good.
    keep.swap(ps.servtext);
    ps = parse_state{};
    ps.servtext.swap(keep);
}

// Returns the 1-based section number, or 0 for null and for other text. The comparison is exact
// and case-sensitive, so "qarnm_dev" is an ordinary name.
int qarnmcfgkeyword(const char *text)
{
    if (!text) return 0;
    for (int i = 0; i < static_cast<int>(sizeof keywords / sizeof keywords[0]); i++)
        if (std::strcmp(text, keywords[i]) == 0) return i + 1;
    return 0;
}

// Works because number returns its start pointer when it finds no digits; a sign alone therefore
// counts as no number.
int qarnmcfgnonum(const char *start, const char *end) { return start == end ? 1 : 0; }

// ---------------------------------------------------------------------------------------
// Groups

int cfg_devname_used(const char *name) { return cfg_index_dev(name) ? 1 : 0; }

// Finds the group or creates it, so the first line that names a group, in whatever section, brings
// it into being, and the order of the sections in the file does not matter. status may be null and
// is written on failure only.
cfg_group *cfg_getgrp(const char *name, int *status)
{
    if (cfg_group *g = cfg_index_grp(name)) return g;
    cfg_group *g = cfg_newgrp(name);
    // The index entry comes first: if it fails, the group is not in the ring either, and the two
    // never disagree.
    if (!g || cfg_index_addgrp(g) != 0) {
        if (status) *status = CFG_ST_NOMEM;
        return nullptr;
    }
    ring_append(&qarnm_conf.grp_head, g);
    return g;
}

// The device enters the index before the group's ring, so on failure it is not in the ring. The
// group itself may have been created all the same.
int cfg_adddev(const char *group, cfg_dev *d, int *status)
{
    cfg_group *g = cfg_getgrp(group, status);
    if (!g) return -1;
    if (cfg_index_adddev(d) != 0) {
        if (status) *status = CFG_ST_NOMEM;
        return -1;
    }
    cfg_append_dev(&g->dev_head, d);
    return 0;
}

int cfg_addinst(const char *group, cfg_inst *e, int *status)
{
    cfg_group *g = cfg_getgrp(group, status);
    if (!g) return -1;
    // An entry counts as usable from the start; nothing has been tried against the address at this
    // point.
    e->state = INST_USABLE;
    cfg_append_inst(&g->inst_head, e);
    return 0;
}

// Replaces the former value. qarnmcfginst calls this for each line whose columns pass, with 0 when
// there is no path ID, so the group's last such line decides.
int cfg_setpathid(const char *group, int32_t path_id, int *status)
{
    cfg_group *g = cfg_getgrp(group, status);
    if (!g) return -1;
    g->path_id = path_id;
    return 0;
}

int cfg_addldevg(const char *group, cfg_ldevg *e, int *status)
{
    cfg_group *g = cfg_getgrp(group, status);
    if (!g) return -1;
    // The first entry's name becomes the group's own; later entries join the ring without changing
    // it.
    if (g->ldevg_name[0] == '\0') copy(g->ldevg_name, sizeof g->ldevg_name, e->name);
    cfg_append_ldevg(&g->ldevg_head, e);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Sections of pass 1

void qarnmcfgmon(const cfg_line *l)
{
    // Runs in pass 1, and its effects on the configuration are held back until every check has
    // passed.
    const char *p = l->text;
    char ip[W_ADDR + 1], serv[W_SERV + 1], pollt[W_NUM + 1], tmot[W_NUM + 1];
    const bool have_ip = column(p, ip, W_ADDR);
    // The reserved-word test belongs to the later lines: the first line is taken whatever it
    // holds, and a reserved word in its address column is a wrong address below.
    const bool reserved = have_ip && qarnmcfgkeyword(ip);
    if (ps.mon_taken) {
        if (reserved)
            bad(l, CFG_ST_BADLINE,
                "ERROR: A reserved string is used as hostname, or extra character(s) exist(s) behind a "
                "reserved string.: line %d\n",
                l->lineno);
        else
            bad(l, CFG_ST_BADLINE, "ERROR: Multi QARNM_MON definitions exist.: line %d\n", l->lineno);
        return;
    }
    // Set before the checks, so a faulty first line still uses up the single definition and a
    // second line is reported as a repetition.
    ps.mon_taken = true;
    if (!have_ip) {
        bad(l, CFG_ST_BADLINE, "ERROR: No ipaddr exists in QARNM_MON: line %d\n", l->lineno);
        return;
    }
    if (!need(l, p, serv, W_SERV, "ERROR: No servicename exists in QARNM_MON: line %d\n")) return;
    // The defaults stand for columns left out. A line with address and service alone thus runs
    // with 1000 and 3000.
    int32_t poll = DEF_POLL, timeout = DEF_TIMEOUT;
    // The timeout is looked for only behind a poll value, because the columns are told apart by
    // position alone.
    if (column(p, pollt, W_NUM)) {
        if (num_column(pollt, &poll) != NUM_OK) {
            bad(l, CFG_ST_BADLINE, "ERROR: A bad poll-value exists in QARNM_MON: line %d\n", l->lineno);
            return;
        }
        if (column(p, tmot, W_NUM) && num_column(tmot, &timeout) != NUM_OK) {
            bad(l, CFG_ST_BADLINE, "ERROR: A bad timeout-value exists in QARNM_MON: line %d\n", l->lineno);
            return;
        }
    }
    mgr_sockaddr a;
    uint16_t port = 0;
    // The two words ask for the any-address of IPv6 or IPv4. They are compared exactly and never
    // given to the resolver.
    const bool none6 = std::strcmp(ip, "NONE6") == 0;
    const bool none4 = std::strcmp(ip, "NONE") == 0;
    addr_result r;
    if (reserved) {
        // No host bears a reserved word's name: it is not looked up.
        r = ADDR_WRONG1;
    } else if (none6 || none4) {
        static const uint8_t any[16] = {};
        // On a bad service port keeps its 0 and the address built below is discarded, because r is
        // tested before a is used.
        r = service_port(serv, &port) ? ADDR_OK : ADDR_WRONG1;
        if (none6)
            set_v6(&a, any, port);
        else
            set_v4(&a, any, port);
    } else {
        r = addr_rule(ip, serv, &a);
    }
    if (r != ADDR_OK) {
        bad(l, CFG_ST_BADLINE, "ERROR: A wrong ipaddr or servicename line exists in QARNM_MON: line %d\n",
            l->lineno);
        return;
    }
    if (mgraddr_port(&a) == 0) {
        bad_plain(l, "ERROR:qarnmcfgcre[Can't set to sin_port from %s]: line %d\n", serv, l->lineno);
        return;
    }
    if (zero_addr(&a)) {
        if (mgraddr_family(&a) == MGRADDR_AF_INET6 && !none6) {
            bad_plain(l, "ERROR:qarnmcfgcre[Can't set to sin6_addr from %s]: line %d\n", ip, l->lineno);
            return;
        }
        if (mgraddr_family(&a) == MGRADDR_AF_INET && !none4) {
            bad_plain(l, "ERROR:qarnmcfgcre[Can't set to sin_addr from %s]: line %d\n", ip, l->lineno);
            return;
        }
    }
    // From here on nothing can fail, so a bad line leaves the configuration as it was.
    cfg_conf &c = qarnm_conf;
    c.own_addr = a;
    *mgr_addr() = a;
    c.poll = poll;
    c.timeout = timeout;
    copy(c.mon_ip, sizeof c.mon_ip, ip);
    copy(c.mon_service, sizeof c.mon_service, serv);
    // A head that points to itself is an empty ring. List and counters must be emptied in pass 1,
    // since the QARNM_CMD lines of pass 2 append to them; mon_defaults does the same when there is
    // no QARNM_MON line.
    c.cmd_head.next = c.cmd_head.prev = &c.cmd_head;
    cfg_nunits() = 0;
    c.cmd_count = 0;
}

void qarnmcfginstid(const cfg_line *l)
{
    const char *p = l->text;
    char t[W_NUM + 1];
    if (!need(l, p, t, W_NUM, "ERROR: No instance-number-line exists in QARNM_INSTID:line %d\n")) return;
    int32_t n = 0;
    if (num_column(t, &n) != NUM_OK) {
        bad(l, CFG_ST_BADLINE, "ERROR: A bad interval-value exists in QARNM_INSTID: line %d\n", l->lineno);
        return;
    }
    // Covers overflow too, as number holds such values at the 32-bit limits.
    if (n < 0 || n > 2047) {
        bad(l, CFG_ST_BADLINE,
            "ERROR: Instance number(inst) must be 0 <= inst <= 2047  in QARNM_INSTID: line %d\n", l->lineno);
        return;
    }
    // Done in pass 1, so the number is in place when mon_defaults derives the port from it,
    // wherever the section stands in the file. With several lines the last valid one counts.
    inst_setcfg(n);
    if (trace_on())
        qarndg_trace(4, 20, 510, TRC_END, "[qarnmcfginstid] use instance number %d for instance %d.\n",
                     inst_cfg(), inst_get());
}

// ---------------------------------------------------------------------------------------
// Sections of pass 2

void qarnmcfgvcmd(const cfg_line *l)
{
    const char *p = l->text;
    char t[W_NUM + 1];
    column(p, t, W_NUM);
    // Decimal only: the text must be the serial and nothing else.
    const char *q = t;
    // number is not used because it would accept hexadecimal: here "0x10" stops at the 'x' and is
    // refused.
    if (*q == '+' || *q == '-') q++;
    int64_t v = 0;
    const char *digits = q;
    while (*q >= '0' && *q <= '9' && v <= INT32_MAX) v = v * 10 + (*q++ - '0');
    if (t[0] == '-') v = -v;
    // Refuses text without digits, trailing characters and values outside 32 bits. The loop above
    // stops just past INT32_MAX, so v cannot overflow.
    if (q == digits || *q || v > INT32_MAX || v < INT32_MIN) {
        bad(l, CFG_ST_BADLINE, "ERROR: A bad Serial# value exists in QARNM_VCMD: line %d\n", l->lineno);
        return;
    }
    cfg_conf &c = qarnm_conf;
    // The table was sized from the lines counted in pass 1. The test keeps pass 2 inside it even
    // if the file has grown in between.
    if (ps.vcmd_next >= c.vcmd_count || !c.vcmd) return;
    c.vcmd[ps.vcmd_next].serial = static_cast<int32_t>(v);
    qarndg_logf("Set Serial# of Unit#(%d) [%d].\n", ps.vcmd_next, static_cast<int32_t>(v));
    // Advances for accepted lines only, so the filled entries stay consecutive.
    ps.vcmd_next++;
}

void qarnmcfgcmd(const cfg_line *l)
{
    cfg_conf &c = qarnm_conf;
    // One data line is one unit, and all command devices on it share its number. The number is
    // taken before the names are read, so a bad line uses one up as well.
    const int unit = cfg_nunits()++;
    const char *p = l->text;
    char name[W_CMD + 1];
    while (column(p, name, W_CMD)) {
        // Ends the line, but the devices read before the reserved word stay in the list.
        if (qarnmcfgkeyword(name)) {
            bad(l, CFG_ST_BADLINE,
                "ERROR: A reserved string is used as CMDDEV name, or extra character(s) exist(s) behind a "
                "reserved string.: line %d\n",
                l->lineno);
            return;
        }
        cfg_cmddev *d = cfg_newcmddev();
        if (!d) {
            bad(l, CFG_ST_NOMEM, "ERROR: Not enough memory to read config data: line %d\n", l->lineno);
            return;
        }
        d->unit = unit;
        copy(d->name_as_written, sizeof d->name_as_written, name);
        const char *work = name;
        // The prefix is 17 characters long once the escapes are resolved. A name that already has
        // it is used as it stands; others go to cmdtophdr, and a null answer keeps the name as
        // written.
        if (std::strncmp(name, "\\\\.\\PhysicalDrive", 17) != 0) {
            if (const char *conv = cmdtophdr(name)) {
                work = conv;
                qarndg_logf("converted CMDDEV filename %s to %s\n", name, conv);
            }
        }
        copy(d->name, sizeof d->name, work);
        // Appended in file order, so the list follows the lines and, within a line, the columns.
        cfg_append_cmddev(d);
        c.cmd_count++;
    }
}

void qarnmcfgdev(const cfg_line *l)
{
    static const char *const sec = "QARNM_DEV";
    const char *p = l->text;
    char grp[W_NAME + 1], dev[W_NAME + 1], port[W_NUM + 1], tid[W_NUM + 1], lun[W_NUM + 1], mu[W_NUM + 1];
    if (!grp_dev_columns(l, p, sec, grp, dev)) return;
    if (!need(l, p, port, W_NUM, "ERROR: No port number line exists in QARNM_DEV: line %d\n")) return;
    const int code = port_parse(port);
    // The same column feeds two readings: port_parse gives the port code and port_unit the number
    // behind the port text. Either one being negative condemns the column.
    const int32_t unit = port_unit(port);
    if (code < 0 || unit < 0) {
        bad(l, CFG_ST_BADLINE, "ERROR: Wrong port number(%s) exists in QARNM_DEV: line %d\n", port,
            l->lineno);
        return;
    }
    // A code from 10000 up also carries a host group, as port + 10000 * (group + 1): 20003 is
    // group 1, port 3. Group numbers from 255 up are refused; a code below 10000 has no group.
    if (code >= 10000 && code / 10000 - 1 >= 255) {
        bad(l, CFG_ST_BADLINE, "ERROR: Hostgroup is invalid.: line %d\n", l->lineno);
        return;
    }
    if (!need(l, p, tid, W_NUM, "ERROR: No target ID line exists in QARNM_DEV: line %d\n")) return;
    int32_t t = 0;
    if (num_column(tid, &t) != NUM_OK) {
        bad(l, CFG_ST_BADLINE, "ERROR: No Number in TID exists in QARNM_DEV: line %d\n", l->lineno);
        return;
    }
    const int tmax = tid_limit();
    if (t < 0 || t > tmax) {
        bad(l, CFG_ST_BADLINE,
            "ERROR: A value which is not within the limits of TID exists in QARNM_DEV:%d,MAX%d: line %d\n", t,
            tmax, l->lineno);
        return;
    }
    if (!need(l, p, lun, W_NUM, "ERROR: No LUN line exists in QARNM_DEV: line %d\n")) return;
    int32_t n = 0;
    if (num_column(lun, &n) != NUM_OK) {
        bad(l, CFG_ST_BADLINE, "ERROR: No Number in LUN exists in QARNM_DEV: line %d\n", l->lineno);
        return;
    }
    // The limit depends on the address table first and on the host group second: 7 under table 4,
    // 2047 for a port with a host group, 4095 for a plain port.
    const int lmax = fctbl_in_force() == 4 ? 7 : code >= 10000 ? 2047 : 4095;
    if (n < 0 || n > lmax) {
        bad(l, CFG_ST_BADLINE,
            "ERROR: A value which is not within the limits of LUN exists in QARNM_DEV:%d,MAX%d: line %d\n", n,
            lmax, l->lineno);
        return;
    }
    cfg_dev d{};
    // The MU column is optional; the empty text makes mu_column return kind 0.
    if (!column(p, mu, W_NUM)) mu[0] = '\0';
    if (!mu_column(l, mu, sec, &d.mun, &d.mu_kind)) return;
    copy(d.name, sizeof d.name, dev);
    d.port = code;
    d.tid = t;
    d.lun = n;
    // This section gives no serial, and -1 marks that; QARNM_LDEV does the same with the unit.
    d.serial = -1;
    d.unit = unit;
    add_device(l, sec, grp, d);
}

void qarnmcfgldev(const cfg_line *l)
{
    static const char *const sec = "QARNM_LDEV";
    const char *p = l->text;
    char grp[W_NAME + 1], dev[W_NAME + 1], ser[W_NUM + 1], lt[W_NUM + 1], mu[W_NUM + 1];
    if (!grp_dev_columns(l, p, sec, grp, dev)) return;
    if (!need(l, p, ser, W_NUM, "ERROR: No Serial# line exists in QARNM_LDEV: line %d\n")) return;
    cfg_dev d{};
    if (!serial_column(l, ser, sec, &d.serial, &d.jnl_flag, &d.jnl)) return;
    if (!need(l, p, lt, W_NUM, "ERROR: No CUID:LDEV# or LDEV# exists in the line of QARNM_LDEV: line %d\n"))
        return;
    int32_t cu = 0;
    bool ovf = false;
    // A first reading in hexadecimal, meant for the part before a colon. Without a colon its
    // result is dropped and the text is read again by the usual number rule.
    const char *end = number(lt, &cu, &ovf, 16);
    if (!qarnmcfgnonum(lt, end) && *end == ':') {
        int32_t ld = 0;
        bool ovf2 = false;
        const char *end2 = number(end + 1, &ld, &ovf2, 16);
        // The overflow flags are not tested, because a saturated value fails the range checks
        // below.
        if (qarnmcfgnonum(end + 1, end2) || *end2) {
            bad(l, CFG_ST_BADLINE, "ERROR: A bad CUID:LDEV#(%s) exists in QARNM_LDEV: line %d\n", lt,
                l->lineno);
            return;
        }
        if (cu < 0 || cu > 254) {
            bad(l, CFG_ST_BADLINE,
                "ERROR: A value of CUID(%s) is not within a limit of CU:LDEV format in QARNM_LDEV: line %d\n",
                lt, l->lineno);
            return;
        }
        if (ld < 0 || ld > 255) {
            bad(l, CFG_ST_BADLINE,
                "ERROR: A value of LDEV#(%s) is not within a limit of CU:LDEV format in QARNM_LDEV: line "
                "%d\n",
                lt, l->lineno);
            return;
        }
        // Both parts are hexadecimal: "1A:2F" is 26 * 256 + 47 = 6703.
        d.ldev = cu * 256 + ld;
    } else {
        int32_t ld = 0;
        // Here the number rule applies, so "10" is ten, "0x1A" is 26, and "1A" is an error because
        // a letter follows the decimal 1.
        if (num_column(lt, &ld) != NUM_OK) {
            bad(l, CFG_ST_BADLINE, "ERROR: Bad LDEV#(%s)  exists in QARNM_LDEV: line %d\n", lt, l->lineno);
            return;
        }
        if (ld < 0 || ld > LDEV_MAX) {
            bad(l, CFG_ST_BADLINE,
                "ERROR: A value which is not within the limits of LDEV# exists in QARNM_LDEV:%d,MAX%d: line "
                "%d\n",
                ld, LDEV_MAX, l->lineno);
            return;
        }
        d.ldev = ld;
    }
    if (!column(p, mu, W_NUM)) mu[0] = '\0';
    if (!mu_column(l, mu, sec, &d.mun, &d.mu_kind)) return;
    copy(d.name, sizeof d.name, dev);
    // The line names the volume by serial and LDEV number, so there is no unit to give; port,
    // target ID and LUN keep the zeros of the initialisation.
    d.unit = -1;
    add_device(l, sec, grp, d);
}

void qarnmcfgldevg(const cfg_line *l)
{
    static const char *const sec = "QARNM_LDEVG";
    const char *p = l->text;
    char grp[W_NAME + 1], lgrp[W_NAME + 1], ser[W_NUM + 1], mu[W_NUM + 1];
    // The chain stops at the first column that fails, and that column has already been reported.
    if (!group_column(l, p, grp, sec, RESERVED_GRP) ||
        !need(l, p, lgrp, W_NAME, "ERROR: No localgroupname line exists in QARNM_LDEVG: line %d\n") ||
        !need(l, p, ser, W_NUM, "ERROR: No Serial# line exists in QARNM_LDEVG: line %d\n"))
        return;
    cfg_ldevg e{};
    if (!serial_column(l, ser, sec, &e.serial, &e.jnl_flag, &e.jnl)) return;
    if (!column(p, mu, W_NUM)) mu[0] = '\0';
    if (!mu_column(l, mu, sec, &e.mun, &e.mu_kind)) return;
    copy(e.name, sizeof e.name, lgrp);
    // Allocated after all columns are accepted, so a bad line costs no entry.
    cfg_ldevg *r = cfg_newldevg();
    if (!r) {
        bad(l, CFG_ST_NOMEM, "ERROR: Not enough memory to read config data: line %d\n", l->lineno);
        return;
    }
    *r = e;
    int st = 0;
    if (cfg_addldevg(grp, r, &st) != 0)
        bad(l, CFG_ST_NOMEM,
            "SKIP THIS LINE: A bad localgrpname or groupname exists in QARNM_LDEVG : %s : %s: line %d\n",
            lgrp, grp, l->lineno);
}

void qarnmcfginst(const cfg_line *l, int section)
{
    // Both sections report as QARNM_INST.
    static const char *const sec = "QARNM_INST";
    const char *p = l->text;
    char grp[W_NAME + 1], ip[W_ADDR + 1], serv[W_SERV + 1], pid[W_NUM + 1];
    if (!group_column(l, p, grp, sec, RESERVED_GRP2) ||
        !need(l, p, ip, W_ADDR, "ERROR: No ipaddr line exists in QARNM_INST:line %d\n") ||
        !need(l, p, serv, W_SERV, "ERROR: No servicename line exists in QARNM_INST: line %d\n"))
        return;
    // 0 stands for "no path ID", which is why a written 0 is refused below.
    int32_t path = 0;
    // Only QARNM_INSTP lines have this column; on QARNM_INST lines the rest is not read. A column
    // that starts with '#' is taken as a comment and counts as left out.
    if (section == CFG_SEC_INSTP && column(p, pid, W_NUM) && pid[0] != '#') {
        if (num_column(pid, &path) != NUM_OK || path == 0) {
            bad(l, CFG_ST_BADLINE, "ERROR: 0 or No Numeric PATH ID exists in QARNM_INST: line %d\n",
                l->lineno);
            return;
        }
        if (path < 1 || path > 255) {
            bad(l, CFG_ST_BADLINE,
                "ERROR: A value which is not within the limits of PATH ID exists in QARNM_INST: line %d\n",
                l->lineno);
            return;
        }
    }
    int st = 0;
    // Creates the group if need be, before the address is resolved. A line with a wrong address
    // therefore still leaves its group and path ID behind.
    if (cfg_setpathid(grp, path, &st) != 0) {
        bad(l, CFG_ST_NOMEM, "not enough memory: line %d\n", l->lineno);
        return;
    }
    if (section == CFG_SEC_INSTP && trace_on())
        qarndg_trace(4, 20, 510, TRC_END, "[QARNM_INSTP] line[%d] grp = %s PATHID = %d are registerd.\n",
                     l->lineno, grp, path);
    cfg_inst *e = addr_entry(l, ip, serv, sec, false);
    if (!e) return;
    char at[64];
    scmc_addrtext(&e->addr, at, sizeof at);
    qarndg_logf("grpname:[%s] ipaddr:[%s] port:[%s] are registered.\n", grp, at, service_text(&e->addr));
    // The result can be ignored: cfg_setpathid has already found or created the group, and that
    // lookup is the one step in cfg_addinst that can fail.
    cfg_addinst(grp, e, &st);
}

void qarnmcfgallow(const cfg_line *l)
{
    const char *p = l->text;
    char ip[W_ADDR + 1], serv[W_SERV + 1];
    if (!need(l, p, ip, W_ADDR, "ERROR: No ipaddr line exists in QARNM_ALLOW_INST:line %d\n") ||
        !need(l, p, serv, W_SERV, "ERROR: No servicename line exists in QARNM_ALLOW_INST: line %d\n"))
        return;
    cfg_inst *e = addr_entry(l, ip, serv, "QARNM_ALLOW_INST", true);
    if (!e) return;
    char at[64];
    scmc_addrtext(&e->addr, at, sizeof at);
    qarndg_logf("ipaddr:[%s],port:[%s] is allowed.\n", at, service_text(&e->addr));
    // Allowed addresses belong to no group and go into a list of the configuration itself.
    cfg_append_inst(&qarnm_conf.allow_head, e);
}

void qarnmcfgctqm(const cfg_line *l)
{
    const char *p = l->text;
    char grp[W_NAME + 1], it[W_NUM + 1], mode[W_NUM + 1];
    if (!group_column(l, p, grp, "QARNM_CTQM", RESERVED_GRP2)) return;
    // -1 stands for an interval that the line does not give.
    int32_t interval = -1;
    if (column(p, it, W_NUM) && num_column(it, &interval) != NUM_OK) {
        bad(l, CFG_ST_BADLINE, "ERROR: A bad interval-value exists in QARNM_CTQM: line %d\n", l->lineno);
        return;
    }
    // Mode 2 is "freeze/run", also the default when the column is missing; mode 1 is "run". Other
    // words are errors.
    int32_t m = 2;
    if (column(p, mode, W_NUM)) {
        if (std::strcmp(mode, "run") == 0)
            m = 1;
        else if (std::strcmp(mode, "freeze/run") != 0) {
            bad(l, CFG_ST_BADLINE, "ERROR: Invalid mode value exists in QARNM_CTQM: line %d\n", l->lineno);
            return;
        }
    }
    int st = 0;
    // A group that no other section has named yet is created here, so QARNM_CTQM may come before
    // the device lines.
    cfg_group *g = cfg_getgrp(grp, &st);
    if (!g) {
        bad(l, CFG_ST_NOMEM, "ERROR: Not enough memory to read config data: line %d\n", l->lineno);
        return;
    }
    g->ctqm_interval = interval;
    g->ctqm_mode = m;
    if (trace_on())
        qarndg_trace(4, 20, 510, TRC_END, "[QARNM_CTQM] grp = %s interval = %d mode = %s are registered.\n",
                     g->name, g->ctqm_interval, g->ctqm_mode == 2 ? "DEFAULT(freeze/run)" : "RUN");
}

// ---------------------------------------------------------------------------------------
// The two passes

namespace {

// The section a keyword line opens, or 0 for a data line.
int keyword_line(const char *text)
{
    size_t n = 0;
    while (text[n] && !is_ws(text[n])) n++;
    const char *rest = text + n;
    // The word must stand alone up to the line end. Even a blank behind it makes the line a data
    // line, which the reserved-word tests of the sections then report.
    if (!(*rest == '\0' || std::strcmp(rest, "\n") == 0 || std::strcmp(rest, "\r\n") == 0)) return 0;
    char word[32];
    // The longest keyword has 16 characters, so a word that does not fit this buffer cannot be
    // one.
    if (n >= sizeof word) return 0;
    std::memcpy(word, text, n);
    word[n] = '\0';
    return qarnmcfgkeyword(word);
}

// Reads the file once, handing each data line to fn with its section. Lines before the
// first keyword line of the file belong to no section and are passed over.
template <typename F> void one_pass(std::FILE *f, int *status, F fn)
{
    char buf[CFG_LINESZ];
    int lineno = 0;
    int section = CFG_SEC_NONE;
    while (std::fgets(buf, sizeof buf, f)) {
        // Counted before blank and comment lines are skipped, so the numbers in the reports match
        // the file.
        lineno++;
        const char *text = skip_ws(buf);
        if (*text == '\0' || *text == '#') continue;
        if (int k = keyword_line(text)) {
            // The section stays open until the next keyword line; the same section may be opened
            // more than once.
            section = k;
            continue;
        }
        // Both text pointers lead into buf, which the next fgets overwrites, so a parser has to
        // copy whatever it keeps.
        const cfg_line l{text, buf, lineno, status};
        // The status is not looked at between lines: the pass runs to the end, so one read reports
        // all of its bad lines.
        fn(section, &l);
    }
}

// The read error of a pass that stopped before the end of the file, reported; 0 when none.
int read_error(std::FILE *f)
{
    // fgets returns null both at the end of the file and on an error; the stream's flags tell
    // which it was.
    if (std::feof(f) && !std::ferror(f)) return 0;
    // errno is saved before the reporting calls can change it, and EIO stands in for 0, so an
    // error is never returned as "none".
    const int e = errno ? errno : EIO;
    qarndg_seterr(QDG_ERR_CALL, SRC, __LINE__, "feof", "read(conf_file) failed\n");
    qarndg_errreport();
    return e;
}

void mon_defaults()
{
    cfg_conf &c = qarnm_conf;
    qarndg_logf("Cannot find QARNM_MON config data, so that QARNM set default values.\n");
    // Uses the instance number as pass 1 left it, so this must not run before that pass is over.
    const int port = MON_DEFPORT + inst_cfg();
    static const uint8_t any[4] = {};
    set_v4(&c.own_addr, any, static_cast<uint16_t>(port));
    *mgr_addr() = c.own_addr;
    c.poll = DEF_POLL;
    c.timeout = DEF_TIMEOUT;
    copy(c.mon_ip, sizeof c.mon_ip, "NONE");
    std::snprintf(c.mon_service, sizeof c.mon_service, "%d", port);
    c.cmd_head.next = c.cmd_head.prev = &c.cmd_head;
    cfg_nunits() = 0;
    c.cmd_count = 0;
}

} // namespace

// The return value is 0 on every path; the outcome is in *status, which callers must check. Pass 1
// settles the own address and instance number and counts the QARNM_VCMD lines, and pass 2 reads
// the remaining sections against that.
int qarnmcfgetent(std::FILE *f, int *status)
{
    cfg_conf &c = qarnm_conf;
    *status = CFG_ST_OK;
    ps.mon_seen = false;
    // The lines are counted first so that the table can be allocated once, at full size, before
    // pass 2 fills it.
    int vcmd_lines = 0;
    one_pass(f, status, [&](int section, const cfg_line *l) {
        if (section == CFG_SEC_MON) {
            ps.mon_seen = true;
            qarnmcfgmon(l);
        } else if (section == CFG_SEC_INSTID) {
            qarnmcfginstid(l);
        } else if (section == CFG_SEC_VCMD) {
            vcmd_lines++;
        }
    });
    if (int e = read_error(f)) *status = e;
    // After a bad line or a read error in pass 1 the second pass is not run, so its sections go
    // unreported in that case.
    if (*status != CFG_ST_OK) return 0;
    // Can be decided only now, since a QARNM_MON or QARNM_INSTID section may stand anywhere in the
    // file.
    if (!ps.mon_seen) mon_defaults();
    if (trace_on())
        qarndg_trace(4, 20, 510, TRC_END,
                     "[qarnmcfgetent] QARNM_MON set the following values.[%s][%s][%d][%d]\n", c.mon_ip,
                     c.mon_service, c.poll, c.timeout);
    c.vcmd_count = vcmd_lines;
    c.vcmd = nullptr;
    // Puts the fill position back to the start for the new table.
    ps.vcmd_next = 0;
    if (vcmd_lines > 0) {
        c.vcmd = static_cast<cfg_vcmd *>(cfg_calloc(sizeof(cfg_vcmd) * static_cast<size_t>(vcmd_lines)));
        if (!c.vcmd) {
            qarndg_logf("ERROR: cannot alloc memory :%d\n", ENOMEM);
            c.vcmd_count = 0;
            *status = CFG_ST_NOMEM;
            return 0;
        }
    }
    c.vldev_seen = 0;
    // A successful fseek also clears the end-of-file flag that pass 1 left, without which
    // read_error could not judge the second pass by it.
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        qarndg_logf("ERROR: cannot seek top of this file %d\n", errno);
        *status = CFG_ST_SEEK;
        return 0;
    }
    if (trace_on()) qarndg_trace(4, 20, 510, TRC_END, "[qarnmcfgetent] fseek(top) OK.\n");
    one_pass(f, status, [](int section, const cfg_line *l) {
        switch (section) {
        case CFG_SEC_DEV: qarnmcfgdev(l); break;
        case CFG_SEC_INST:
        case CFG_SEC_INSTP: qarnmcfginst(l, section); break;
        case CFG_SEC_CMD: qarnmcfgcmd(l); break;
        case CFG_SEC_LDEV: qarnmcfgldev(l); break;
        case CFG_SEC_CTQM: qarnmcfgctqm(l); break;
        case CFG_SEC_ALLOW: qarnmcfgallow(l); break;
        case CFG_SEC_LDEVG: qarnmcfgldevg(l); break;
        case CFG_SEC_VCMD: qarnmcfgvcmd(l); break;
        // QARNM_MON and QARNM_INSTID lines end up here; pass 1 has dealt with them.
        default: break;
        }
    });
    // The number of units is known only after all QARNM_CMD lines were read, hence the allocation
    // after the pass.
    if (cfg_unittab_alloc() != 0) {
        qarndg_logf("ERROR: cannot alloc memory :%d\n", ENOMEM);
        *status = CFG_ST_NOMEM;
        return 0;
    }
    // Until the arrays tell, a QARNM_VCMD entry names the spare record after the last unit.
    for (int i = 0; i < c.vcmd_count; i++) c.vcmd[i].unit = cfg_nunits();
    if (trace_on()) qarndg_trace(4, 20, 510, TRC_END, "[qarnmcfgetent] read(conf_file) OK.\n");
    // Checked last, so a read error replaces the status of any bad line before it.
    if (int e = read_error(f)) *status = e;
    return 0;
}

int cfg_addr_rule(const char *ip, const char *serv, mgr_sockaddr *out)
{
    // Gives other code the same address rule as the file's own lines, with both kinds of failure
    // folded into -1.
    return addr_rule(ip, serv, out) == ADDR_OK ? 0 : -1;
}
