// The manager's configuration tables: one static record, qarnm_conf, and the records reached
// from it (groups with their devices, remote-instance addresses and LDEV-group entries;
// command devices; the unit table with its virtual storage machines; the user unit ids of
// QARNM_VCMD), with their accessors. The reader of qarnm.conf (cfg/cfgparse.cpp) builds them,
// the command-device read fills the unit records, the array loading adds to them; afterwards
// the manager's main thread reads and updates them without locks.
//
// Lists: every list is circular and doubly linked through a sentinel that is a whole record of
// the element's type, embedded in the owner; a walk ends when it comes back to the sentinel,
// and appending puts the new record before the sentinel (the tail).
//
// Memory: records come from the module's arena (cfg_newdev and its siblings, cfg_calloc) and
// are never freed while the manager runs; cfg_clear starts a new read without freeing what an
// earlier read built, so pointers into it stay valid. cfg_reset frees everything (tests).
//
// Names: lookups take names as the address of a record's name field; a record is reached from
// such an address without a search. An address that is no record's field falls back to a text
// comparison, so a caller's own buffer is never taken for a record.
//
// Indexes: a user unit id (what commands and the configuration name) maps to an internal unit
// index through the QARNM_VCMD table (unit_index); without that table both are the same. An
// index outside the unit table reads the spare record after the last unit, which is not
// ready, so no accessor reads beyond the table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lib/mgraddr.h"

// ---------------------------------------------------------------------------------------
// Records

constexpr int CFG_NAMESZ = 32;        // group, device and LDEV-group names (31 characters)
constexpr int CFG_IPSZ = 65;          // an address text as written (64 characters)
constexpr int CFG_SERVSZ = 64;        // a service text as written (63 characters)
constexpr int CFG_CMDNAMESZ = 64;     // working name of a command device (63 characters)
constexpr int CFG_CMDWRITTENSZ = 128; // a command-device name as written (127 characters)
constexpr int CFG_DEVINFOSZ = 468;    // room of a device's port/LU information
constexpr int CFG_DEVINFOLEN = 466;   // bytes of the GETLDEV reply kept there

// Choice states of a remote-instance address (cfg/cfginst.cpp).
constexpr int32_t INST_PREFERRED = 0;
constexpr int32_t INST_PASSED = 1; // also the sentinel's state: never chosen
constexpr int32_t INST_USABLE = 2;
constexpr int32_t INST_GIVENUP = -1;

// A device of a group (QARNM_DEV, QARNM_LDEV, or loaded from the array).
struct cfg_dev {
    cfg_dev *next;
    cfg_dev *prev;
    char name[CFG_NAMESZ];
    int32_t port; // port code + (host group + 1) * 10000; 0 until resolved (QARNM_LDEV)
    int32_t tid;
    int32_t lun;
    int32_t mun;                 // MU# 0..63
    int32_t mu_kind;             // 0 none given, 1 plain, 2 journal form ("h")
    int32_t serial;              // -1 for a device given by port
    int32_t ldev;                // CU * 256 + LDEV
    int32_t unit;                // user unit id; -1 for QARNM_LDEV until the array tells
    uint8_t info[CFG_DEVINFOSZ]; // first 466 bytes of the array's GETLDEV reply
    cfg_dev *uid_prev;           // uid chain; both null for a device outside the chain
    cfg_dev *uid_next;
    int32_t jnl_flag; // 1 when a journal number was given
    int32_t jnl;      // 0..255
    int32_t vserial;  // virtual serial (from the array)
    int32_t vldev;    // virtual LDEV number (from the array)
};

// A remote-instance address of a group (QARNM_INST, QARNM_INSTP), or an allow-list entry
// (QARNM_ALLOW_INST).
struct cfg_inst {
    cfg_inst *next;
    cfg_inst *prev;
    mgr_sockaddr addr;        // family 2 or 23 as the records keep them, port in network order
    int32_t state;            // INST_*: new entries start usable
    char ip[CFG_IPSZ];        // address text as written
    char service[CFG_SERVSZ]; // service text as written
};

// An LDEV-group entry of a group (QARNM_LDEVG).
struct cfg_ldevg {
    cfg_ldevg *next;
    cfg_ldevg *prev;
    char name[CFG_NAMESZ]; // LDEV-group name on the array
    int32_t serial;
    int32_t mun;
    int32_t mu_kind;
    int32_t jnl_flag;
    int32_t jnl;
};

// A group: in list A (named by the file) or list B (a second group of the same name loaded
// from the arrays). Its sentinels: the device ring (whose uid links are the sentinel of the
// uid chain), the instance list (state INST_PASSED) and the LDEV-group list.
struct cfg_group {
    cfg_group *next; // list A
    cfg_group *prev;
    cfg_dev dev_head;
    cfg_inst inst_head;
    char name[CFG_NAMESZ];
    int32_t multi;         // devices on more than one array, or of different journals
    int32_t path_id;       // 0, or 1..255 from QARNM_INSTP
    int32_t ctqm_mode;     // 0 none, 1 "run", 2 "freeze/run"
    int32_t ctqm_interval; // ticks; -1 when QARNM_CTQM gives none
    cfg_group *next_b;     // list B; both at grp_head for a group in no list B
    cfg_group *prev_b;
    cfg_ldevg ldevg_head;
    char ldevg_name[CFG_NAMESZ]; // name of the first LDEV-group entry, empty when none
};

// A command device (one name of a QARNM_CMD line), in file order.
struct cfg_cmddev {
    cfg_cmddev *next;
    cfg_cmddev *prev;
    int32_t current;     // 1 for the device its unit uses now
    int32_t unit;        // internal unit index: the number of the QARNM_CMD line, from 0
    int32_t cap_protect; // capability bits of the system data block: 7 (protect mode),
    int32_t cap_6;       // 6,
    int32_t cap_5;       // 5,
    int32_t cap_grp;     // 4 (copy-group and LDEV-group requests)
    uint8_t dev_port;    // the device's own port (255 until read), target id and LUN
    uint8_t dev_tid;
    uint16_t dev_lun;
    char name[CFG_CMDNAMESZ]; // working name used to open the device
    uint8_t loop_id;          // fibre loop id (0 = not fibre)
    uint8_t ready;            // 0xff once a read of the system data block has succeeded
    char name_as_written[CFG_CMDWRITTENSZ];
};

// A virtual LUN of a virtual storage machine, kept in the array's byte order: 0-1 virtual
// LDEV (big-endian), 2 port, 3 host group (255 in both: no port), 4-5 virtual LUN, 6-7
// virtual SSID, 8 HA flag, 9-11 reserved.
struct cfg_vlun {
    uint8_t b[12];
};
static_assert(sizeof(cfg_vlun) == 12);

// A virtual storage machine found on a physical unit.
struct cfg_vdkc {
    cfg_vdkc *next; // vdkc_list of the host
    cfg_vdkc *prev;
    cfg_vdkc *vnext; // vdkc_vlist of the virtual unit that stands for it
    cfg_vdkc *vprev;
    int32_t vserial;
    int32_t host_unit; // internal index of the host
    int32_t vlun_count;
    int32_t used; // 1 while a search has claimed it
    int32_t vdkc_maxldev;
    cfg_vlun *vluns;
};

// A unit: an array as seen through one QARNM_CMD line (physical units first), or a virtual
// storage machine (virtual units from phys_units up). Host byte order except serial and the
// SSID table. The two list heads are sentinel records (next/prev for vdkc_list, vnext/vprev
// for vdkc_vlist), so a copied record must have its heads fixed (unit_fixheads).
struct cfg_unit {
    uint8_t serial[14]; // 12 EBCDIC digits and two more bytes; 999999 = not ready
    uint8_t *ssid_tab;  // 1024 big-endian SSIDs (2048 bytes), null until the first read
    int32_t maxldev;
    int32_t unitnum; // LDEVs per SSID
    uint8_t sdata4[4];
    int32_t sdata_word;
    uint8_t sdata_limits[8]; // four big-endian 16-bit values
    uint8_t level;           // microcode level; level and version stand side by side
    uint8_t version;
    int32_t fd;               // open handle of the current command device, -1 closed
    int32_t cycle;            // wrap counter of the command-device rotation
    uint16_t loop_ports[256]; // fibre loop id per port, 0xffff unknown
    int32_t cmd_lba;
    int32_t io_state;
    int32_t maxqarn;
    int32_t maxxalf;
    int32_t maxlun;
    int32_t maxctg;
    int32_t type; // array type: 0 or 1 from the system data block, 255 unknown
    int32_t maxjnlg;
    int32_t sdata_val;
    int32_t raidtype;
    int32_t sdata_val2;
    int32_t sdata_val3;
    const char *curdev; // working name of the command device open now, null none
    uint8_t mixport;
    uint8_t slprflag;
    uint8_t slpr_map[32];
    int32_t used_inst;
    int32_t att_inst;
    int32_t same_inst;
    uint8_t wwn[8];
    uint8_t sdata_byte;
    int32_t vdkc_count;
    cfg_vdkc vdkc_list;  // sentinel: machines hosted here
    cfg_vdkc vdkc_vlist; // sentinel: machines this virtual unit stands for
    int32_t vmaxldev;    // LDEV count of a virtual unit (0 = use maxldev)
    uint16_t sdata_short;
    int32_t vserial; // virtual serial the command device reports (-1 none)
    char ident[12];
};

// A QARNM_VCMD line: line n names user unit id n.
struct cfg_vcmd {
    int32_t serial;
    int32_t unit; // internal index with that serial; unit_count() until found
};

// The whole configuration.
struct cfg_conf {
    mgr_sockaddr own_addr; // QARNM_MON (also kept in mgr_addr())
    int32_t poll;          // ticks; below 0 turns polling off
    int32_t timeout;       // ticks
    cfg_group grp_head;    // sentinel of list A (next/prev) and list B (next_b/prev_b)
    cfg_cmddev cmd_head;   // sentinel of the command devices; its unit field is nunits
    cfg_inst allow_head;   // sentinel of the allow list
    char mon_ip[CFG_IPSZ];
    char mon_service[CFG_SERVSZ];
    cfg_unit *units;
    int32_t cmd_count;
    int32_t phys_units;
    int32_t vcmd_count;
    cfg_vcmd *vcmd;
    int32_t vldev_seen;
};
extern cfg_conf qarnm_conf;

// Calls f with every group of either list (a second group of a name too).
template <typename F> void cfg_each_group(F f)
{
    const cfg_group *head = &qarnm_conf.grp_head;
    for (const cfg_group *g = head->next; g && g != head; g = g->next) f(*g);
    for (const cfg_group *g = head->next_b; g && g != head; g = g->next_b) f(*g);
}

// nunits lives in the command-device sentinel's unit field.
inline int32_t &cfg_nunits() { return qarnm_conf.cmd_head.unit; }

// ---------------------------------------------------------------------------------------
// Module life and allocation

// Clears qarnm_conf and re-links its sentinels, keeping what earlier reads built alive.
void cfg_clear();
// Frees every record and table and clears the process-wide values of the reader (tests).
void cfg_reset();

// Zeroed memory from the arena, or null when memory is exhausted.
void *cfg_calloc(size_t size);
// New zeroed records with their sentinels linked to themselves; null when memory is
// exhausted. Only these make records that the name lookups recognise.
cfg_group *cfg_newgrp(const char *name);
cfg_dev *cfg_newdev();
cfg_inst *cfg_newinst();
cfg_ldevg *cfg_newldevg();
cfg_cmddev *cfg_newcmddev();
cfg_vdkc *cfg_newvdkc();

// The record whose name field is at the address, or null when the address is no such field.
cfg_dev *cfg_devrec(const char *name);
cfg_group *cfg_grprec(const char *name);
cfg_cmddev *cfg_cmdrec(const char *name);

// Test seam: the number of allocations that succeed before memory runs out (-1: no limit).
void cfg_set_alloc_limit(long n);

// Allocates and initialises the unit table of nunits + 1 records (the last one a spare, not
// ready); 0, or -1 when memory is exhausted.
int cfg_unittab_alloc();
// Initial values of a unit record (fd -1, loop ports unknown, type 255, empty lists).
void unit_init(cfg_unit *u);
// Re-links the list heads of a unit record copied from old to a new place: vdkc_list keeps
// its records, vdkc_vlist is emptied.
void unit_fixheads(cfg_unit *u, const cfg_unit *old);

// List appends (at the tail, before the sentinel).
void cfg_append_dev(cfg_dev *head, cfg_dev *d);
void cfg_append_inst(cfg_inst *head, cfg_inst *e);
void cfg_append_ldevg(cfg_ldevg *head, cfg_ldevg *e);
void cfg_append_cmddev(cfg_cmddev *c);
void cfg_append_vdkc(cfg_vdkc *head, cfg_vdkc *v);  // through next/prev
void cfg_append_vdkcv(cfg_vdkc *head, cfg_vdkc *v); // through vnext/vprev

// ---------------------------------------------------------------------------------------
// User unit ids

int unit_index(int uid);  // internal index of a user unit id
int unit_userid(int idx); // user unit id of an internal index, -1 when none
int unit_kind(int uid);   // 0 no QARNM_VCMD table, 2 physical, 1 virtual
int unit_vphys(int idx);  // host of a virtual unit, -1 when none
void unit_reset(int idx); // fd -1, curdev none, both lists empty

// ---------------------------------------------------------------------------------------
// Unit accessors: by user unit id (_u), by internal index, and address-of (_p)

cfg_unit *unit_rec(int idx);
int unit_count();      // nunits
int unit_count_phys(); // phys_units
int unit_count_user(); // vcmd_count when above 0, else nunits

int32_t unit_fd(int idx);
void unit_setfd(int idx, int32_t fd);
uint8_t *unit_ssidtab(int idx);
uint8_t **unit_ssidtab_p(int idx);
int32_t unit_maxldev_u(int uid); // a virtual unit's vmaxldev when set, else maxldev
int32_t unit_maxldev(int idx);
int32_t *unit_maxldev_p(int idx);
int32_t unit_unitnum(int idx);
int32_t *unit_unitnum_p(int idx);
uint8_t *unit_blkid(int idx);
uint8_t *unit_blkid_u(int uid);
int32_t unit_blkword(int uid);
int32_t *unit_blkwordaddr(int idx);
uint8_t *unit_limits4(int idx);
uint8_t *unit_limits4_u(int uid);
int unit_limits4max(int uid); // the largest of the four big-endian values
uint8_t unit_level(int uid);
uint8_t *unit_level_u(int uid); // level, version
uint8_t *unit_levelx(int idx);
int32_t unit_cmdlba_u(int uid);
int32_t unit_cmdlba(int idx);
int32_t *unit_cmdlba_p(int idx);
int32_t *unit_openclr_p(int idx);
int32_t unit_maxqarn_u(int uid);
int32_t unit_maxqarn(int idx);
int32_t *unit_maxqarn_p(int idx);
int32_t unit_maxxalf_u(int uid);
int32_t unit_maxxalf(int idx);
int32_t *unit_maxxalf_p(int idx);
int32_t unit_maxlun_u(int uid);
int32_t unit_maxlun(int idx);
int32_t *unit_maxlun_p(int idx);
int32_t unit_maxctg_u(int uid);
int32_t unit_maxctg(int idx);
int32_t *unit_maxctg_p(int idx);
int32_t unit_maxjnlg_u(int uid);
int32_t unit_maxjnlg(int idx);
int32_t *unit_maxjnlg_p(int idx);
int32_t unit_blkval_u(int uid);
int32_t unit_blkval(int idx);
int32_t *unit_blkval_p(int idx);
int32_t unit_type_u(int uid);
int32_t unit_type(int idx);
int32_t *unit_type_p(int idx);
int32_t unit_raidtype_u(int uid);
int32_t unit_raidtype(int idx);
int32_t *unit_raidtype_p(int idx);
const char *unit_curdev_u(int uid);
const char *unit_curdev(int idx);
const char **unit_curdev_p(int idx);
uint8_t unit_mixport_u(int uid);
uint8_t unit_mixport(int idx);
uint8_t *unit_mixport_p(int idx);
int32_t unit_blkval2_u(int uid);
int32_t *unit_blkval2_p(int idx);
int32_t unit_blkval3_u(int uid);
int32_t *unit_blkval3_p(int idx);
uint8_t unit_slprflag_u(int uid);
uint8_t unit_slprflag(int idx);
uint8_t *unit_slprflag_p(int idx);
uint8_t *unit_slprmap_u(int uid);
uint8_t *unit_slprmap(int idx);
int32_t unit_usedinst_u(int uid);
int32_t unit_usedinst(int idx);
int32_t *unit_usedinst_p(int idx);
int32_t unit_attinst_u(int uid);
int32_t unit_attinst(int idx);
int32_t *unit_attinst_p(int idx);
int32_t unit_sameinst_u(int uid);
int32_t unit_sameinst(int idx);
int32_t *unit_sameinst_p(int idx);
uint8_t unit_blkbyte_u(int uid);
uint8_t *unit_blkbyte_p(int idx);
uint16_t unit_blkshort_u(int uid);
uint16_t *unit_blkshort_p(int idx);
int32_t unit_vserial_u(int uid); // a virtual unit reads its host's value
int32_t unit_vserial(int idx);
int32_t *unit_vserial_p(int idx);
char *unit_ident_u(int uid);
char *unit_ident_p(int idx);
uint8_t *unit_wwn_p(int idx);

// The serial as a number (the 12 EBCDIC digits).
int32_t unit_serial(int uid);
int32_t unit_serialx(int idx);
// 1 when the partition is allowed: no partitions, partition 0's bit (all), or its own bit.
int unit_slprok_u(int part, int uid);
int unit_slprok(int part, int idx);
// Serial 999999, level and version 255.
void unit_setnotready(int idx);
// SSID of an LDEV; 0 for an entry of 128 or more, a negative LDEV, or a unit that has no
// SSID table or no LDEVs per SSID (never read).
int unit_ldevssid(int ldev, int uid);
int unit_byserial(int32_t serial);   // first physical unit with the serial, -1
int unit_byvserial(int32_t vserial); // first physical unit hosting the machine, -1
int unit_vhost(int uid);             // unit_byvserial of the unit's serial

// Capability bits of a unit through its current (else first) command device, a virtual unit
// through its host; 0 for the id -1 or a unit without a device.
int unit_capbit7(int uid);
int unit_capbit6(int uid);
int unit_capbit5(int uid);
int unit_capgrp(int uid);
int unit_capgrpx(int idx); // by internal index; -1 when there is no device

// The unit's current device, else its first (d none), or another device of d's unit after
// d, with wrap; the unit's cycle is set to 0. Null when there is none.
const char *qarnccmdaltrec(const char *d, int idx);

// ---------------------------------------------------------------------------------------
// Command-device fields, given the working name (the address of a record's name field)

int32_t cmddev_unit(const char *name);
int32_t cmddev_flag7(const char *name);
int32_t *cmddev_flag7_p(const char *name);
int32_t *cmddev_flag6_p(const char *name);
int32_t *cmddev_flag5_p(const char *name);
int32_t *cmddev_flag4_p(const char *name);
uint8_t cmddev_ready(const char *name);
uint8_t *cmddev_ready_p(const char *name);
uint8_t *cmddev_loopaddr_p(const char *name);
uint8_t *cmddev_addr(const char *name); // dev_port; dev_tid and dev_lun follow
void cmddev_setcur(const char *name, int32_t value);
// By text over the list (working names).
cfg_cmddev *cmddev_find(const char *name);
int cmddev_port(const char *name);     // 255 when absent
int cmddev_tid(const char *name);      // 255 when absent
int cmddev_lun(const char *name);      // 255 when absent
int cmddev_loopaddr(const char *name); // 255 when absent

// ---------------------------------------------------------------------------------------
// Device fields, given the device's name (record address, else found by text); -1 or null
// for an unknown device.

int32_t dev_unit(const char *name);
int32_t dev_port(const char *name);
int32_t dev_tid(const char *name);
int32_t dev_lun(const char *name);
int32_t dev_mun(const char *name);
int32_t dev_munkind(const char *name);
uint8_t *dev_info(const char *name);
int dev_infoval_a(const char *name); // big-endian 16 bits at 382 of info
int dev_infoval_b(const char *name); // at 438

// Virtual-machine records.
void vdkc_setused(cfg_vdkc *v);
void vdkc_clearused(cfg_vdkc *v);
int vdkc_used(const cfg_vdkc *v);

// qarnm_conf values.
const char *cfg_monaddr();
const char *cfg_monservice();
int32_t cfg_monpoll();
int32_t cfg_montimeout();

// ---------------------------------------------------------------------------------------
// The reader of qarnm.conf (cfg/cfgparse.cpp)

// Section numbers of the keywords; also what the reserved-word test returns.
enum cfg_section : int {
    CFG_SEC_NONE = 0,
    CFG_SEC_MON = 1,
    CFG_SEC_DEV = 2,
    CFG_SEC_INST = 3,
    CFG_SEC_CMD = 4,
    CFG_SEC_LDEV = 5,
    CFG_SEC_INSTP = 6,
    CFG_SEC_CTQM = 7,
    CFG_SEC_ALLOW = 8,
    CFG_SEC_LDEVG = 9,
    CFG_SEC_INSTID = 10,
    CFG_SEC_VCMD = 11,
};

// Status of a read.
constexpr int CFG_ST_OK = 0;
constexpr int CFG_ST_SEEK = 1;    // the file could not be rewound
constexpr int CFG_ST_BADLINE = 2; // a bad line (the parser has said which)
constexpr int CFG_ST_NOMEM = 3;   // memory exhausted
constexpr int CFG_LINESZ = 4096;  // a line is read in pieces of up to 4095 characters

int qarnmcfgkeyword(const char *text);
int qarnmcfgnonum(const char *start, const char *end);

// The two passes over an open file into the tables (after cfg_clear). *status receives 0,
// CFG_ST_* or a C run-time error number. Returns 0.
int qarnmcfgetent(std::FILE *f, int *status);

// The section parsers: the data line with its leading white space skipped, the line as read
// (for the report) and the status of the read.
struct cfg_line {
    const char *text; // leading white space skipped
    const char *raw;  // as read
    int lineno;
    int *status;
};
void qarnmcfgmon(const cfg_line *l);
void qarnmcfginstid(const cfg_line *l);
void qarnmcfgvcmd(const cfg_line *l);
void qarnmcfgcmd(const cfg_line *l);
void qarnmcfgdev(const cfg_line *l);
void qarnmcfgldev(const cfg_line *l);
void qarnmcfgldevg(const cfg_line *l);
void qarnmcfginst(const cfg_line *l, int section);
void qarnmcfgallow(const cfg_line *l);
void qarnmcfgctqm(const cfg_line *l);

// The group of list A with the name, else a new one at the tail of list A; null with
// *status CFG_ST_NOMEM when memory is exhausted.
cfg_group *cfg_getgrp(const char *name, int *status);
// Append to (or set in) the named group, creating it when needed; 0, or -1 when the group
// cannot be created.
int cfg_adddev(const char *group, cfg_dev *d, int *status);
int cfg_addinst(const char *group, cfg_inst *e, int *status);
int cfg_setpathid(const char *group, int32_t path_id, int *status);
int cfg_addldevg(const char *group, cfg_ldevg *e, int *status);
// 1 when a device of list A has the name.
int cfg_devname_used(const char *name);

// ---------------------------------------------------------------------------------------
// Lookups and iterators (cfg/cfglookup.cpp)

constexpr int CFG_LIST_A = 0;
constexpr int CFG_LIST_B = 1;

cfg_group *cfg_findgrp(const char *name, int list);
cfg_group *cfg_grp(const char *name); // list B by identity, then list A by text
const char *cfg_nextgrp(const char *name, int list);

cfg_dev *cfg_finddev(const char *name); // list B by identity, then list A by text
cfg_dev *cfg_finddev_a(const char *name);
cfg_dev *cfg_finddev_b(const char *name);
cfg_dev *cfg_finddevingrp(cfg_group *g, const char *name);
const char *cfg_devgrpname(const char *name);
// The group whose ring holds the device, found by walking to the ring's sentinel.
cfg_group *cfg_devgroup(cfg_dev *d);

// The monitor's iterators: (group name, device name or null) -> next device name or null.
using cfg_iter_fn = const char *(*)(const char *group, const char *dev);
const char *cfg_nextdev(const char *group, const char *dev);
const char *cfg_nextuiddev(const char *group, const char *dev);

int cfg_ctqmmode(const char *group);
int cfg_ctqminterval(const char *group);
int cfg_ctqmflag(const char *group);

// The host of the virtual machine of unit idx that serves the virtual LDEV on the port (-1
// each: any), spreading over the machines not marked used; *cursor is the record found.
int vdkc_findlun(int idx, int vldev, int port, cfg_vdkc **cursor, const cfg_vdkc *start);

// ---------------------------------------------------------------------------------------
// Remote-instance address choice (cfg/cfginst.cpp)

constexpr int INST_PICK_FIRST = 10; // cfg_pickinst_first
constexpr int INST_PICK_WRAP = 11;  // cfg_pickinst_wrap
constexpr int INST_PICK_NEXT = 12;  // cfg_nextinst

cfg_inst *cfg_pickinst(const char *group, cfg_inst *e, int kind);
int cfg_setinststate(const char *group, const cfg_inst *e, int32_t state);
cfg_inst *cfg_switchinst(const char *group);
// The number of paired-instance addresses of a group (0 for none or no group).
int cfg_inst_count(const cfg_group *g);
// 1 when two addresses name the same manager (family, port and address).
int cfg_sameaddr(const mgr_sockaddr *a, const mgr_sockaddr *b);

// ---------------------------------------------------------------------------------------
// Multi-array groups and the uid chain (cfg/cfgmulti.cpp)

void grp_seqcheck(int list);
int setuidchain(int list);
int grp_link(const char *name, cfg_group *g);

// ---------------------------------------------------------------------------------------
// The exchanges with the arrays that the loading below sends (GET_CLI_PARAM, GETLDEV,
// LDEV_MAP, LDEV_MAP_ALL). The command-device protocol (mgr/) installs them before it reads
// the configuration; tests install their own. A member left null fails with -19.

struct cmd_req;
struct cfg_xchg {
    int (*wrrd_chk)(cmd_req &rq, int len);    // by user unit id, with the unit checks
    int (*wrrd_sel)(cmd_req &rq, int len);    // by internal unit index, without them
    int (*getportflag)(cmd_req &rq, int len); // learns the loop id of the request's port
};
void cfg_setxchg(const cfg_xchg *x); // null: none
int cfg_wrrd_chk(cmd_req &rq, int len);
int cfg_wrrd_sel(cmd_req &rq, int len);
int cfg_getportflag(cmd_req &rq, int len);

// ---------------------------------------------------------------------------------------
// Array object lists: the pages of GET_CLI_PARAM (cfg/cfgobjlist.cpp)

enum : int { CLI_GETCPYGRP = 1, CLI_GETLDEVGRP = 2, CLI_GETVDKCINFO = 3, CLI_GETRSRCGRP = 4 };
constexpr int CLI_CPYGRP_PAGE = 4;  // copy-group entries of 104 bytes from byte 18
constexpr int CLI_LDEVGRP_PAGE = 12; // member entries of 38 bytes
constexpr int CLI_RSRCGRP_PAGE = 7;  // resource-group entries of 64 bytes
constexpr int CLI_VLUN_PAGE = 40;    // virtual LUNs of 12 bytes from byte 24
constexpr int CLI_VLUN_MAX = 65536;  // virtual LUNs one list may hold
constexpr uint16_t CLI_VDKC_LAST = 0xFFFE;
constexpr uint16_t CLI_VDKC_NOTREADY = 0xFFFF;
constexpr int CLI_VDKC_RETRIES = 100; // "not ready yet" answers taken before the list fails
constexpr int CLI_VDKC_PAUSE = 10;    // ticks between them

// An LDEV-group place of a copy-group entry (name empty: the place is unused).
struct cli_ldevgpart {
    char name[CFG_NAMESZ];
    int32_t mu_kind; // 0 none, 1 plain, 2 the "h" kind
    int32_t mun;
    int32_t jnl_flag;
    int32_t jnl;
};
struct cli_cpygrp {
    char name[CFG_NAMESZ];
    cli_ldevgpart part[2];
};
// A member of an LDEV group: port and host group as the array gives them.
struct cli_member {
    char name[CFG_NAMESZ];
    int32_t ldev;
    int port;
    int hgrp;
    int lun;
};
constexpr int CLI_LUN_PASS = 0xFFFE; // a member passed over without a message
// A resource group of the detail form.
struct cli_rsgrp {
    int id;
    int vsm; // 1: a virtual storage machine
    int32_t maxldev;
    int32_t vserial;
};

// Clears the request record and fills the common fields of a GET_CLI_PARAM request.
void cli_request(cmd_req &rq, int sub, int page, int unit, int32_t serial);
// Page count (bytes 0-1) and list total (bytes 16-17) of a reply.
int cli_pages(const uint8_t *blk);
int cli_total(const uint8_t *blk);
// Entries of page number page of a list of total entries, per a page: per, on the last page
// what the total leaves, kept within 0 and per.
int cli_page_entries(int total, int page, int pages, int per);
void cli_cpygrp_at(const uint8_t *blk, int i, cli_cpygrp *out);
void cli_member_at(const uint8_t *blk, int i, cli_member *out);
void cli_rsgrp_at(const uint8_t *blk, int i, cli_rsgrp *out);
int cli_member_unmapped(const cli_member &m); // port and host group 0xFF, LUN 0xFFFF
int cli_member_portcode(const cli_member &m); // port + 10000 x (host group + 1)

// The pages of GETRSRCGRP for an internal unit index: f is called for every virtual
// storage machine. 0, or -1 (logged) when a page fails.
using cli_rsgrp_fn = int (*)(void *ctx, const cli_rsgrp &e);
int getvdkcdata(cmd_req &rq, int idx, int page);
int cli_rsgrp_list(int idx, cli_rsgrp_fn f, void *ctx);
int getvluninfo(cmd_req &rq, int idx, int32_t vserial, int page);
// The virtual LUNs of a machine: *total the list's count (the smaller of the array's total
// and the entries received), *vluns a table with room for (total / 40 + 1) x 40 entries
// (null for none). 0, -1 (logged) when a page fails or the list overflows, -2 no memory.
int cli_vlun_list(int idx, int32_t vserial, int32_t *total, cfg_vlun **vluns);

// ---------------------------------------------------------------------------------------
// Virtual storage machines and virtual units: the loading (cfg/cfgvdkc.cpp)

// Appends vserial to the list of new virtual serials unless a unit or the list has it.
// list holds *count entries; 0, or -1 when memory is exhausted.
int vdkc_collect(int32_t **list, int32_t vserial, int *count, int *room);
int qarnmcfgvseqnum();
int getvlundata();
int qarnmcfgvunit();

// ---------------------------------------------------------------------------------------
// Groups and devices completed from the arrays (cfg/cfgarray.cpp)

// The target and LUN of an LU path that an array reports, on a port with the loop id.
void cfg_fcconv(int loopid, int rlun, int32_t *tid, int32_t *lun);
int setldevgrpdata();
int qarnmcfgaddphysf(const char *group, cfg_ldevg *e, const cli_member &m, int uid);
int setallldevgrpdata();
cfg_group *cfg_cpygrp(const char *name, int *reason);
cfg_inst *cfg_definst(cfg_group *g);
int qarnmcfgaddphysffromdkc(cfg_group *g, cfg_ldevg *e, const cli_ldevgpart &part, const cli_member &m, int uid,
                            const char *cpygrp);
int cfg_nodevs();
int setldevdata(int list);
cfg_dev *cfg_finddevbyldev(int32_t serial, int32_t ldev);
int cfg_vldevmap(cmd_req &rq);
