// The monitor's tables: one record per pair volume of the configuration (per copy kind and
// MU), found through an index by unit and LDEV#, with the LDEV records of the device files
// that the commands registered and one record per group; built once at the monitor's
// start from the configuration tables, with the protect-mode checks that decide which
// volumes the commands may operate on.
//
// Table 0 is remote copy ("QARN"), table 1 in-system copy ("NEXALF"), built only when a unit
// reports in-system copy. MU slots number both kinds in one range: in-system MU# n is slot
// n (0..63), remote-copy MU# n is slot 64 + n (64..67); slot 68 of an LDEV holds its LDEV
// record. Built and used on the manager's main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/timerq.h"
#include "lib/wire/cmdblk.h"

constexpr int MON_NAMESZ = 32;
constexpr int MON_DEVFILESZ = 64;
constexpr int MON_BITMAPSZ = 9;
constexpr int MON_PAGESZ = 1024; // LDEVs per index page
constexpr int MON_PAGES = 64;    // index pages per unit (LDEV# >> 10)
constexpr int MON_RSLOT0 = 64;   // first remote-copy slot
constexpr int MON_LDEVSLOT = 68; // slot of the LDEV record
constexpr uint16_t MON_LDEVMAX = 0xFF00;
constexpr int MON_QARN_MUS = 4;
constexpr int MON_XALF_MUS = 64;

// Entry states.
constexpr uint32_t MON_ST_NODEF = 0;
constexpr uint32_t MON_ST_DEF = 2;   // defined by a device without MU kind
constexpr uint32_t MON_ST_DEFMU = 3; // defined with an MU kind
constexpr uint32_t MON_ST_LINKED = 4;
constexpr uint32_t MON_ST_READ = 8;
constexpr uint32_t MON_ST_VCVALID = 0x10;

// A link of a circular list whose sentinel is a bare link in the owner.
struct mon_link {
    mon_link *next;
    mon_link *prev;
};

// Appends l at the tail of the list of head; takes l out of its list (l then points to
// itself).
inline void mon_link_append(mon_link *head, mon_link *l)
{
    l->next = head;
    l->prev = head->prev;
    head->prev->next = l;
    head->prev = l;
}
inline void mon_link_remove(mon_link *l)
{
    l->prev->next = l->next;
    l->next->prev = l->prev;
    l->next = l->prev = l;
}

struct mon_entry {
    uint32_t state;
    mon_link poll; // the table's poll list
    char group[MON_NAMESZ];
    cmd_reqhead req;
    int32_t lastres; // 1 read, 2 failed
    uint8_t laststat;
    uint8_t lastattr;
    uint8_t lastflags;
    uint32_t vc[4]; // validation counters
    mon_link evq;   // the table's event queue; to itself while not queued
    int32_t evres;  // 1 status changed, 2 communication lost
    uint8_t evold;
    uint8_t evnew;
    uint8_t evflags;
};

struct mon_ldevrec {
    int32_t serial;
    uint16_t ldev;
    int32_t registered;
    char devfile[MON_DEVFILESZ];
    uint8_t mubitmap[MON_BITMAPSZ]; // slot s: bit s % 8 of byte s / 8
};

struct mon_slots {
    mon_entry *ent[MON_LDEVSLOT];
    mon_ldevrec *ldev;
};

struct mon_page {
    mon_slots *s[MON_PAGESZ];
};

// One per group of list A.
struct mon_grprec {
    mon_link link;
    char name[MON_NAMESZ];
    uint16_t version; // smallest level byte high, smallest version byte low
    uint8_t type;
    uint8_t maxqarn;
    uint8_t maxxalf;
    // The consistency Q-Marker state (mgr/monitor/monctqm.h).
    tm_entry ctqmtm; // the cycle's timer; links to itself while not armed
    int32_t ctqm_interval; // ticks
    int32_t ctqm_mode;     // 1 run, 2 freeze/run, 0 no CTQM
    mon_link members;      // ctqm_member
    uint8_t suspend;       // of the first member's reply
    uint8_t lock;          // likewise: 1 another host's instance holds the group
    uint8_t ctgstat;       // OR of the members' CTG status bytes
    uint8_t suspended;     // the suspend orders were written
    uint32_t sent;         // CTQM_UNKNOWN when unknown
    uint32_t committed;
    uint32_t received;
    int32_t inc; // CTQM_INC_UNKNOWN when unknown
};

// A unit's consistency-group table as the sync waits last read it, with their counts.
struct mon_ctgent {
    int32_t waiters;
    uint8_t state; // 1 normal
    uint8_t inc;   // Q-Marker high byte
    uint32_t qm;
};
constexpr int MON_CTGS = 256;
struct mon_unitctg {
    int32_t waiters;
    char group[MON_NAMESZ]; // of the last wait set up on the unit
    cmd_reqhead req;        // that wait's device, to read the table again
    mon_ctgent ent[MON_CTGS];
};

struct mon_table {
    int32_t kind;
    int32_t waitcount;
    mon_link clients;
    mon_link polls;
    mon_page **index; // unit_count * MON_PAGES; table 1 shares table 0's
    mon_entry *cursor;
    int32_t count;
    mon_link events;
    int32_t interval; // ticks; -1 polling off
    tm_entry polltm;
    mon_link waiters;
    mon_link queries;
    mon_link syncwaiters;
    int32_t units;
    mon_unitctg *unitctg; // units entries
    tm_entry synctm;
    int32_t regcount; // table 0 keeps both counts for both tables
    int32_t ldevcount;
    mon_link groups;
    int64_t bytes; // allocated for this table
};

// The two tables; table 1 is in use only when mon_xalf is set.
extern mon_table mon_tbl[2];
extern bool mon_xalf;
// The poll timer that mon_init arms on table 0 (mon_polltimer); null: none is armed.
extern tm_func mon_polltimer_fn;

int mon_init();
int mon_table_init(mon_table *t);
// Looks the volume of the request head (serial, LDEV#, MU#, kind flag) up; mode 1 registers
// devfile as its device file. group_out: 32 bytes, devfile: 64, mubitmap_out: 9 (or null).
// 0, or -10.
int mon_tblsearch(int mode, char *group_out, cmd_req *req, char *devfile, int *registered_out,
                  uint8_t *mubitmap_out);
int mon_unregcount();
// 0, -37 (no such unit) or -43 (protect mode on and the volume not registered).
int mon_permchk(cmd_req *req);
// Fills the names and the MU bitmap of the volume into the request's block and sets its
// result byte (0, 0xDB no such unit, 0xD5 not permitted); returns the search result.
int mon_grptoppst(cmd_req *req);
// The working name of the unit's command device at that address, or null.
const char *mon_findcmddev(int unit, int port, int tid, int lun);

// The entry of a table at (unit index, LDEV#, MU slot), or null.
mon_entry *mon_entryat(const mon_table *t, int unit, int ldev, int slot);
mon_ldevrec *mon_ldevat(const mon_table *t, int unit, int ldev);
// The entry of a poll-list link.
mon_entry *mon_pollent(mon_link *l);

// Frees both tables (tests).
void mon_reset();
