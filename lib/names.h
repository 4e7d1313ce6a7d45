// Shared vocabularies: the pair-status table and its names, the fibre address conversion
// tables, the port-name codec, and the process's instance and domain numbers.
#pragma once
#include <array>
#include <cstdint>

#include "lib/mgraddr.h"

// ---------------------------------------------------------------------------------------
// Pair-status names

struct pairstat_ent {
    const char *keyword; // "smpl", "copy", ...
    const char *name;    // display name
    const char *altname; // alternate display name
    uint32_t mask;       // raw status codes (bit n = code n) of the row
    int32_t code;
};
constexpr int PAIRSTAT_ROWS = 8;
constexpr int PAIRSTAT_NCODES = 15; // raw status codes 0..14
extern const pairstat_ent pairstat_tbl[PAIRSTAT_ROWS];

// The rows' masks, and that of the one code SSWS (14), which the SSUS row shares.
constexpr uint32_t PSM_SMPL = 0x0001, PSM_COPY = 0x0802, PSM_PAIR = 0x1004, PSM_PSUS = 0x2098,
                   PSM_PSUE = 0x0340, PSM_PDUB = 0x0400, PSM_SSUS = 0x4030, PSM_SSWS = 0x4000;
// A status word all of whose codes lie in a mask, and one that has any code of it.
constexpr bool psm_within(uint32_t s, uint32_t m) { return (s & ~m) == 0; }
constexpr bool psm_meets(uint32_t s, uint32_t m) { return (s & m) != 0; }

// Volume attributes, as the volume check and the scans report them.
enum : int32_t { VATTR_SMPL = 1, VATTR_PVOL = 2, VATTR_SVOL = 3 };

// Fence levels of a create or fence change. A volume check reports the level of a pair, plus
// FENCE_JV for a volume of the JV kind or in a consistency group (10, 11, 12, 14).
enum : int32_t { FENCE_NEVER = 0, FENCE_STATUS = 1, FENCE_DATA = 2, FENCE_ERROR = 3, FENCE_ASYNC = 4 };
constexpr int32_t FENCE_JV = 10;
// The rules of a reported fence code.
constexpr bool fence_jv(int f) { return f >= FENCE_JV; }
constexpr int fence_level(int f) { return fence_jv(f) ? f - FENCE_JV : f; }
constexpr bool fence_never(int f) { return f == FENCE_NEVER || f == FENCE_JV + FENCE_NEVER; }
constexpr bool fence_status(int f) { return f == FENCE_STATUS || f == FENCE_JV + FENCE_STATUS; }
constexpr bool fence_data(int f) { return f == FENCE_DATA || f == FENCE_JV + FENCE_DATA; }
constexpr bool fence_async(int f) { return f == FENCE_ASYNC || f == FENCE_JV + FENCE_ASYNC; }
// The fences that carry a consistency-group id: the asynchronous ones, 10, 11 and 12.
constexpr bool fence_ctg(int f) { return fence_async(f) || f == 10 || f == 11 || f == 12; }
// The fences for which the manager's group volume check also compares the CTGIDs and serials
// of the later volumes with the first one's (-40, -42). It is fence_ctg without 14 on
// purpose: a group whose first volume reports 14 is compared by attribute and fence alone,
// and its answers stay as the manager gives them.
constexpr bool fence_mon_ctg(int f) { return f == FENCE_ASYNC || f == 10 || f == 11 || f == 12; }

// 1 when QARNMDSPSIDE existed at the start of execute (set by the command side; on a
// manager it stays 0): codes 12 to 14 then show their alternate names.
extern int evt_dspside;

// First row whose keyword equals word exactly, or -1.
int pairstat_byname(const pairstat_ent *tbl, const char *word);
// First row whose mask holds bit code; -1 for codes outside 0..14.
int pairstat_bybit(const pairstat_ent *tbl, int code);
// Display name of a raw code, "UNDEF" outside 0..14.
const char *pairstat_dispname(int code);
// Display names of the set bits 0..14 joined by commas, or "UNDEF"; static buffer.
const char *pairstat_list(uint32_t word);

// ---------------------------------------------------------------------------------------
// Fibre address conversion tables (indexed by a fibre loop address, AL_PA)

struct fctbl_ent {
    int32_t first;
    int32_t target; // FCTBL_NOCONV: keep the configured target ID
};
constexpr int FCTBL_COUNT = 5;
constexpr int FCTBL_NONE = 100;   // table number: no conversion
constexpr int FCTBL_NOCONV = 256; // target number: no conversion
using fctbl_set = std::array<std::array<fctbl_ent, 256>, FCTBL_COUNT>;
extern const fctbl_set fctbl; // fctbl[table][AL_PA]

// The table a table number selects: 0..4 itself, -1 (not yet known) table 1, 100 none;
// any other number is logged once and treated as 100.
int fctbl_select(int tblno);
// The entry for a loop address in the table a number selects; (-1, -1) for a byte that is
// no valid AL_PA, and (-1, FCTBL_NOCONV) when the number selects no table.
fctbl_ent fctbl_get(int tblno, int alpa);
// The converted target number, or FCTBL_NOCONV when the configured target ID stays: no
// table, loop address 0 or 255 or outside a byte, or a table entry that says so.
int fctbl_target(int tblno, int alpa);

// ---------------------------------------------------------------------------------------
// Port names: port = cluster * 16 + letter index; with host group h, (h + 1) * 10000 + port

extern const char (&port_nametbl)[256][8]; // "CL1-A" ... "CLG-R", one per 8 bytes

int port_number(const char *text);         // 0..255, or -1
int port_parse(const char *text);          // port, (h + 1) * 10000 + port, or -1
const char *port_label(int port);          // "CL1-A" for 0..255, else null; static buffer
const char *port_name(int code, int unit); // null when code % 10000 is no port

// ---------------------------------------------------------------------------------------
// Instance and domain (read from the environment once, then kept)

int inst_get();          // QARNMINST, -1 when unset
int inst_isset();        // 1 when an instance is set
void inst_set(int n);    // override; a negative number unsets
// True when QARNMINST is set to a text that is no instance number and no inst_set has chosen
// the instance since: a command then refuses to run rather than take the unnumbered instance.
bool inst_envbad();
int dom_get();           // QARNMDOM, 0 when unset
int inst_cfg();          // configured instance, else inst_get() as a 16-bit value
void inst_setcfg(int n); // the manager's configuration reader: 0..2047, -1 = none

// The manager's own address record (filled by its configuration reader).
mgr_sockaddr *mgr_addr();

void names_reset(); // forget the environment, caches and records (tests)
