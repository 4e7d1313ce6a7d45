// Pair-status names, fibre address conversion tables, port names, and the process's
// instance and domain numbers.
#include "lib/names.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/general.h"
#include "lib/qarndg.h"

// Turns raw status codes, fibre loop addresses and port numbers into names or table entries, and
// holds the instance and domain numbers. The fibre and port tables are computed at compile time,
// while the state that changes at run time, apart from evt_dspside, sits in the one record ns: the
// status cache, the text buffers, the environment values and the manager's address. Returned texts
// may lie in those buffers, so a later call can overwrite them, and nothing here locks. The
// instance and domain getters pass through env_read, which looks at the environment at the first
// need and keeps the values until names_reset.
int evt_dspside = 0;

// ---------------------------------------------------------------------------------------
// Pair-status names

const pairstat_ent pairstat_tbl[PAIRSTAT_ROWS] = {
    {"smpl", "SMPL", "SMPL", PSM_SMPL, 1},  {"copy", "COPY", "RCPY", PSM_COPY, 2},
    {"pair", "PAIR", "PFUL", PSM_PAIR, 3},  {"psus", "PSUS", "PFUS", PSM_PSUS, 4},
    {"psuse", "PSUE", "PSUE", PSM_PSUE, 5}, {"psue", "PSUE", "PSUE", PSM_PSUE, 5},
    {"udef", "PDUB", "PDUB", PSM_PDUB, 6},  {"ssus", "SSUS", "SSWS", PSM_SSUS, 8},
};

namespace {

// The member initialisers are the start state: names_reset assigns a fresh object, so a new field
// needs its initial value here.
struct names_state {
    // One-entry cache of pairstat_bybit, keyed by the code.
    int bybit_code = -1;
    int bybit_row = -1;
    const pairstat_ent *bybit_tbl = nullptr;
    // Room for all 15 names: 15 times 4 characters, 14 commas and the terminator make 75 of the 76
    // bytes. A longer name in pairstat_tbl would need a larger buffer.
    char statlist[PAIRSTAT_NCODES * 5 + 1] = {};
    char label[8] = {};
    char pname[32] = {};
    bool env_read = false;
    int inst = -1;
    bool inst_bad = false; // QARNMINST is set but names no instance
    int dom = 0;
    int inst_cfg = -1;
    bool fctbl_warned = false;
    mgr_sockaddr ownaddr = {};
};
names_state ns;

void env_read()
{
    if (ns.env_read) return;
    ns.env_read = true;
    const char *v = std::getenv("QARNMINST");
    ns.inst = -1;
    ns.inst_bad = false;
    if (v) {
        int n = strtonum(v, 10);
        ns.inst = n >= 0 ? n : -1;
        ns.inst_bad = n < 0;
    }
    // A domain that is no number (or negative) is taken as the default domain, so that it
    // cannot put a sign into the mailslot names.
    const char *d = std::getenv("QARNMDOM");
    ns.dom = 0;
    if (d) {
        int n = strtonum(d, 10);
        ns.dom = n >= 0 ? n : 0;
    }
}

} // namespace

// Keyed by content, not by the word's address: callers reuse one buffer for every word.
int pairstat_byname(const pairstat_ent *tbl, const char *word)
{
    if (tbl == nullptr || word == nullptr) return -1;
    for (int i = 0; i < PAIRSTAT_ROWS; i++)
        if (std::strcmp(tbl[i].keyword, word) == 0) return i;
    return -1;
}

int pairstat_bybit(const pairstat_ent *tbl, int code)
{
    if (tbl == nullptr || code < 0 || code >= PAIRSTAT_NCODES) return -1;
    if (code == ns.bybit_code && tbl == ns.bybit_tbl) return ns.bybit_row;
    int row = -1;
    for (int i = 0; i < PAIRSTAT_ROWS; i++) {
        // The first match wins where masks overlap: code 4 is in both PSM_PSUS and PSM_SSUS, and
        // the earlier PSUS row takes it. The range check above keeps the shift within the word.
        if (tbl[i].mask & (1u << code)) {
            row = i;
            break;
        }
    }
    ns.bybit_code = code;
    ns.bybit_tbl = tbl;
    ns.bybit_row = row;
    return row;
}

const char *pairstat_dispname(int code)
{
    int row = pairstat_bybit(pairstat_tbl, code);
    if (row < 0) return "UNDEF";
    // Code 11 shares the COPY row but shows RCPY in any case; 12, 13 and 14 show PFUL, PFUS and
    // SSWS while evt_dspside is set, otherwise PAIR, PSUS and SSUS.
    if (code == 11 || (code >= 12 && evt_dspside)) return pairstat_tbl[row].altname;
    return pairstat_tbl[row].name;
}

const char *pairstat_list(uint32_t word)
{
    char *out = ns.statlist;
    size_t at = 0;
    // Bits 15 and up are ignored. For word 0x0805, bits 0, 2 and 11 give SMPL,PAIR,RCPY.
    for (int code = 0; code < PAIRSTAT_NCODES; code++) {
        if (!(word & (1u << code))) continue;
        const char *name = pairstat_dispname(code);
        if (at) out[at++] = ',';
        size_t len = std::strlen(name);
        std::memcpy(out + at, name, len);
        at += len;
    }
    if (at == 0) return "UNDEF";
    out[at] = '\0';
    return out;
}

// ---------------------------------------------------------------------------------------
// Fibre address conversion tables

namespace {

// The 126 valid arbitrated-loop physical addresses in loop-identifier order (n = 0 first).
constexpr unsigned char alpa_by_loopid[126] = {
    0xEF, 0xE8, 0xE4, 0xE2, 0xE1, 0xE0, 0xDC, 0xDA, 0xD9, 0xD6, 0xD5, 0xD4, 0xD3, 0xD2, 0xD1, 0xCE,
    0xCD, 0xCC, 0xCB, 0xCA, 0xC9, 0xC7, 0xC6, 0xC5, 0xC3, 0xBC, 0xBA, 0xB9, 0xB6, 0xB5, 0xB4, 0xB3,
    0xB2, 0xB1, 0xAE, 0xAD, 0xAC, 0xAB, 0xAA, 0xA9, 0xA7, 0xA6, 0xA5, 0xA3, 0x9F, 0x9E, 0x9D, 0x9B,
    0x98, 0x97, 0x90, 0x8F, 0x88, 0x84, 0x82, 0x81, 0x80, 0x7C, 0x7A, 0x79, 0x76, 0x75, 0x74, 0x73,
    0x72, 0x71, 0x6E, 0x6D, 0x6C, 0x6B, 0x6A, 0x69, 0x67, 0x66, 0x65, 0x63, 0x5C, 0x5A, 0x59, 0x56,
    0x55, 0x54, 0x53, 0x52, 0x51, 0x4E, 0x4D, 0x4C, 0x4B, 0x4A, 0x49, 0x47, 0x46, 0x45, 0x43, 0x3C,
    0x3A, 0x39, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x2E, 0x2D, 0x2C, 0x2B, 0x2A, 0x29, 0x27, 0x26,
    0x25, 0x23, 0x1F, 0x1E, 0x1D, 0x1B, 0x18, 0x17, 0x10, 0x0F, 0x08, 0x04, 0x02, 0x01,
};

// A strict descent also proves that no address occurs twice, so fc_build fills 126 different slots
// in every table.
constexpr bool alpa_descending()
{
    for (int i = 1; i < 126; i++)
        if (alpa_by_loopid[i] >= alpa_by_loopid[i - 1]) return false;
    return true;
}
static_assert(alpa_descending(), "loop addresses must be distinct and in loop-id order");

constexpr fctbl_ent fc_entry(int tbl, int n)
{
    int k = 125 - n;
    switch (tbl) {
    case 0: return {n / 16, n % 16};
    case 1: return {n / 16, n};
    // k = 0 (address 0x01) gets {1, 1} rather than the {1, 0} of the formula, the same entry as k
    // = 1. Address 0xEF has n = 0, k = 125 and so {5, 1}.
    case 2: return k == 0 ? fctbl_ent{1, 1} : fctbl_ent{k / 31 + 1, k % 31};
    case 3: return {n / 16, 0};
    default: return {n, FCTBL_NOCONV};
    }
}

constexpr fctbl_set fc_build()
{
    fctbl_set t{};
    for (auto &tbl : t)
        for (auto &e : tbl) e = {-1, -1};
    for (int tbl = 0; tbl < FCTBL_COUNT; tbl++)
        for (int n = 0; n < 126; n++) t[tbl][alpa_by_loopid[n]] = fc_entry(tbl, n);
    return t;
}
} // namespace

constinit const fctbl_set fctbl = fc_build();

int fctbl_select(int tblno)
{
    if (tblno >= 0 && tblno < FCTBL_COUNT) return tblno;
    if (tblno == -1) return 1;
    if (tblno == FCTBL_NONE) return FCTBL_NONE;
    // Another number would index past the tables: convert nothing, and say so once.
    if (!ns.fctbl_warned) {
        ns.fctbl_warned = true;
        qarndg_logf("WARNING: fibre table number %d is not 0 to 4; no address conversion.\n", tblno);
    }
    return FCTBL_NONE;
}

fctbl_ent fctbl_get(int tblno, int alpa)
{
    int t = fctbl_select(tblno);
    if (t == FCTBL_NONE) return {-1, FCTBL_NOCONV};
    if (alpa < 0 || alpa > 255) return {-1, -1};
    return fctbl[t][alpa];
}

// A byte from 1 to 254 that is no loop address, such as 0x03, comes back as -1 when a table is
// selected; callers have to tell that from FCTBL_NOCONV.
int fctbl_target(int tblno, int alpa)
{
    if (alpa <= 0 || alpa >= 255) return FCTBL_NOCONV;
    return fctbl_get(tblno, alpa).target;
}

// ---------------------------------------------------------------------------------------
// Port names

namespace {

constexpr char cluster_char(int c) { return c < 9 ? char('1' + c) : char('A' + c - 9); }
constexpr char letter_char(int p)
{
    return p < 8 ? char('A' + p) : p < 13 ? char('J' + p - 8) : char('P' + p - 13);
}

int cluster_index(char ch)
{
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (ch >= '1' && ch <= '9') return ch - '1';
    if (ch >= 'A' && ch <= 'G') return ch - 'A' + 9;
    return -1;
}

int letter_index(char ch)
{
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (ch >= 'A' && ch <= 'H') return ch - 'A';
    if (ch >= 'J' && ch <= 'N') return ch - 'J' + 8;
    if (ch >= 'P' && ch <= 'R') return ch - 'P' + 13;
    return -1;
}

struct port_names {
    char n[256][8];
};
// Port 26 is cluster 1, letter 10, hence CL2-L. Five characters are written into a zeroed row of
// 8, so each name is terminated.
constexpr port_names port_build()
{
    port_names t{};
    for (int port = 0; port < 256; port++) {
        const char s[] = {'C', 'L', cluster_char(port >> 4), '-', letter_char(port & 15)};
        for (int i = 0; i < 5; i++) t.n[port][i] = s[i];
    }
    return t;
}
constexpr port_names port_tbl = port_build();

} // namespace

const char (&port_nametbl)[256][8] = port_tbl.n;

// Digits after the name are accepted and ignored, so CL2-B and cl2-b7 both give 1 * 16 + 1 = 17;
// other trailing text gives -1.
int port_number(const char *text)
{
    if (text == nullptr) return -1;
    size_t digits = 0;
    size_t len = std::strlen(text);
    // From here on text[5] is at worst the terminator, so the digit loop stays inside the string.
    if (len < 5) return -1;
    while (std::isdigit(static_cast<unsigned char>(text[5 + digits]))) digits++;
    if (len != 5 + digits) return -1;
    if (std::toupper(static_cast<unsigned char>(text[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(text[1])) != 'L' || text[3] != '-')
        return -1;
    int c = cluster_index(text[2]);
    int p = letter_index(text[4]);
    if (c < 0 || p < 0) return -1;
    return c * 16 + p;
}

int port_parse(const char *text)
{
    if (text == nullptr) return -1;
    char copy[64];
    size_t len = std::strlen(text);
    if (len >= sizeof copy) return -1;
    std::memcpy(copy, text, len + 1);
    char *dash = std::strchr(copy, '-');
    if (dash == nullptr) return -1;
    char *dash2 = std::strchr(dash + 1, '-');
    if (dash2 == nullptr) return port_number(copy);
    *dash2 = '\0';
    int port = port_number(copy);
    if (port < 0) return -1;
    // Host group: "0x" is hexadecimal; leading zeros stay decimal.
    const char *hg = dash2 + 1;
    int h = (hg[0] == '0' && (hg[1] == 'x' || hg[1] == 'X')) ? strtonum(hg, 16) : strtonum(hg, 10);
    // 214747 is the largest host group whose code fits an int: 214748 * 10000 + 255 is 2147480255,
    // and one group more would overflow.
    if (h < 0 || h > 214747) return -1;
    // CL2-B-3 gives 4 * 10000 + 17 = 40017. The added 1 keeps host group 0 apart from a port
    // without a group.
    return (h + 1) * 10000 + port;
}

const char *port_label(int port)
{
    if (port < 0 || port > 255) return nullptr;
    std::memcpy(ns.label, port_nametbl[port], sizeof ns.label);
    return ns.label;
}

// Code 40017 with unit 5 becomes CL2-B5-3, with unit 0 CL2-B-3; code 17 with unit 0 is CL2-B
// followed by a blank.
const char *port_name(int code, int unit)
{
    if (code < 0) return nullptr;
    const char *label = port_label(code % 10000);
    if (label == nullptr) return nullptr;
    int h = code / 10000;
    if (unit && h)
        std::snprintf(ns.pname, sizeof ns.pname, "%s%d-%d", label, unit, h - 1);
    else if (unit)
        std::snprintf(ns.pname, sizeof ns.pname, "%s%d", label, unit);
    else if (h)
        std::snprintf(ns.pname, sizeof ns.pname, "%s-%d", label, h - 1);
    else
        std::snprintf(ns.pname, sizeof ns.pname, "%s ", label);
    return ns.pname;
}

// ---------------------------------------------------------------------------------------
// Instance and domain

int inst_get()
{
    env_read();
    return ns.inst;
}

int inst_isset()
{
    env_read();
    return ns.inst >= 0;
}

void inst_set(int n)
{
    // The environment is read first; otherwise the next getter would do so and overwrite the
    // number set here.
    env_read();
    ns.inst = n >= 0 ? n : -1;
    ns.inst_bad = false;
}

bool inst_envbad()
{
    env_read();
    return ns.inst_bad;
}

int dom_get()
{
    env_read();
    return ns.dom;
}

int inst_cfg()
{
    if (ns.inst_cfg >= 0) return ns.inst_cfg;
    // The cast wraps larger numbers: 70000 becomes 4464, and 40000 a negative number. -1 stays -1.
    return static_cast<int16_t>(inst_get());
}

void inst_setcfg(int n) { ns.inst_cfg = (n >= 0 && n <= 2047) ? n : -1; }

mgr_sockaddr *mgr_addr() { return &ns.ownaddr; }

void names_reset()
{
    ns = names_state{};
    evt_dspside = 0;
}
