// The monitor's sync wait: the wait of a command until the asynchronous remote copy has
// sent its data up to a Q-Marker (L_WTSYN, type 12). The consistency-group table of the
// array that holds the group's first device (or the named one) gives the Q-Marker to reach
// and the consistency group's state; the waits of all commands share one 10-tick timer that
// reads the tables of the units with waiters again.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "lib/wire/cmdblk.h"
#include "lib/wire/wtevt.h"
#include "mgr/monitor/montbl.h"
#include "osd/sqarnmp.h"

constexpr uint8_t MON_GETSEQ = 0x22;                  // GETSEQDATA of CTGIDs 0..63; + CTGID / 64 for the rest
constexpr int MON_SEQLEN = 404;                       // block bytes a GETSEQDATA takes
constexpr int MON_SEQENT = 7;                         // block byte of the first entry of a reply
constexpr int MON_CTGENTSZ = 6;                       // state, Q-Marker high byte, Q-Marker (big-endian)
constexpr int MON_CTGPART = 64;                       // entries per read
constexpr int MON_CTGTBLSZ = MON_CTGS * MON_CTGENTSZ; // 1536 bytes: the whole table
constexpr int32_t MON_SYNCTICKS = 10;                 // the shared timer's period

struct mon_syncwaiter {
    mon_link link; // table 0's sync-waiter list
    int32_t unit;  // internal index of the unit whose table the wait reads
    alignas(8) uint8_t msg[L_WTSYN_SZ];
    // When the wait began and its time-out then: it ends by the clock, however long the
    // timer's passes take to read the tables.
    osd_tstamp since;
    int32_t tmo;
};

// L_WTSYN handler: the message to answer now, or null (answered later).
uint8_t *ymon_l_wtsyn(uint8_t *msg, int32_t value);
// Reads the table of the wait's device and fills the wait's fields; *unit_out the internal
// index of its unit. 0, or a negative exit code (-34 after the table was read: the P-VOL's
// consistency group is not in use).
int mon_wtsyn_auto(wtsyn_msg *m, int *unit_out);
// Reads the whole table with the request (code 0x22, len block bytes) and the reads of the
// further parts below the unit's consistency-group limit into tbl (zeros above it); the first
// reply stays in the request's block. 0, or the first failed read's result.
int mon_getctgtbl(cmd_req &rq, int len, uint8_t (&tbl)[MON_CTGTBLSZ]);
// Reads a unit's table again; the entries keep their old values when the read fails.
void mon_ctgrefresh(mon_unitctg *u);
// Completes the waits of a unit (internal index) that its table has decided, or of every
// unit on a timer pass (-1), which also spends their time-outs.
void mon_wtsyn_check(mon_table *t, int unit);
// The shared timer (argument: table 0).
void mon_wtsyn_poll(void *table);

// The queued sync waits (tests and reports).
int mon_synccount();
// Drops every sync wait unanswered, with the waiter counts and the timer (tests).
void mon_syncdrop();
