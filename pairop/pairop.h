// The pair-operation record and the executor entry.
//
// `sitegrab` and `siteyield` fill one `pairop_rec` per step and call `pairop_exec`, which
// dispatches by operation type to the executor of that type. The executors themselves live in
// their own modules; this header only names them.
#pragma once
#include <cstdint>

#include "lib/names.h" // the fence levels

struct auth_unit;

// Option bits of pairop_rec::flags that the executor and its requests test.
enum : uint32_t {
    PO_BUILDONLY = 0x8,   // requests are built and logged, never sent
    PO_CREATE = 0x10,     // create command
    PO_FENCECHG = 0x20,   // resync carries the fence
    PO_PACE = 0x40,       // pace given
    PO_LOCAL = 0x200,     // local only: the remote side is not read
    PO_XRESYNC96 = 0x400, // in-system resync: request byte 96
    PO_REQARG2 = 0x800,
    PO_CTGID = 0x1000, // ctgid designated
    PO_REQARG3 = 0x2000,
    PO_SYNCCTG = 0x4000, // SYNC-CTG
    PO_MSCAS = 0x40000,
    PO_OTIME = 0x80000,
    PO_JP = 0x100000, // -jp given
    PO_JS = 0x200000, // -js given
    PO_POOLID = 0x400000,
};

// Operation types (pairop_rec::type). A cascaded type is its plain type plus 100 and works
// on two groups (op[0] and op[1]).
enum pairop_type : int32_t {
    PT_CREATE_CM1 = 1,         // create, CREATEPAIR copy mode 1
    PT_CREATE = 2,             // create, copy mode 0
    PT_RESYNC = 3,             // resync ("duomend")
    PT_SPLIT_P = 5,            // split of a P-VOL that refuses COPY ("-P")
    PT_SPLIT = 6,              // split
    PT_SPLIT7 = 7,             // split whose request is flagged as those of types 17 and 23 are
    PT_DELETE_P = 8,           // delete from the P-VOL side ("duobreak -S")
    PT_DELETE_S = 9,           // delete from the S-VOL side ("-R")
    PT_SPLIT_SKIPPSUE = 11,    // split that checks both sides and skips PSUE volumes
    PT_CREATE_SPLIT = 12,      // create in split state ("duoform -split")
    PT_SPLIT_PSUE = 13,        // local split of the P-VOL side that also accepts PSUE
    PT_SWAPRESYNC_REMOTE = 14, // swap resync carried out by the remote S-VOL ("swapresync")
    PT_SWAPRESYNC = 15,        // swap resync of the local S-VOL ("resync -swaps")
    PT_SPLIT_SSWS = 16,        // split to SSWS with both sides examined
    PT_SWAPSUSP = 17,          // swap suspend of the local S-VOL to SSWS ("duobreak -RS")
    PT_SPLIT_RB = 23,          // split from the S-VOL side without waiting ("duobreak -RB")
    PT_CREATE24 = 24,          // create, copy mode 0 with CREATEPAIR byte 61 set to 16
    PT_SPLIT_P25 = 25,         // split of a P-VOL that refuses COPY ("-P")
    PT_CAS_CREATE_CM1 = 101,   // cascaded forms of the types above
    PT_CAS_CREATE = 102,
    PT_CAS_RESYNC = 103,
    PT_CAS_SPLIT_P = 105,
    PT_CAS_SPLIT = 106,
    PT_CAS_SPLIT7 = 107,
    PT_CAS_DELETE_P = 108,
    PT_CAS_DELETE_S = 109,
    PT_CAS_SPLIT_REMOTE = 112, // cascaded split on the remote side
    PT_CAS_SWAPRESYNC = 115,
    PT_CAS_SWAPSUSP = 117,
    PT_CAS_SPLIT_RB = 123,
    PT_CAS_CREATE24 = 124,
    PT_CAS_SPLIT_P25 = 125,
};

// Operation target kinds.
enum { PO_TGT_GROUP = 1, PO_TGT_VOLUME = 2 };

struct pairop_rec {
    uint32_t flags;
    int32_t type;
    int32_t target;  // 1 the whole group, 2 the one pair volume `volume`
    uint8_t mode;    // 1 in-system copy, 0 remote copy
    auth_unit *auth; // indexed by the manager's unit number, or null
    int32_t muno;    // -1 none, 0-63 in-system MU#, 64 + n remote-copy MU# n
    char group[32];
    char volume[64];
    char ldevgrp[60];
    int32_t pside; // 1 local becomes P-VOL, 2 remote does
    int32_t fence;
    uint8_t pace;
    uint16_t reqarg1;
    uint8_t reqarg2;
    int32_t timeout; // ticks; -1 without limit
    int32_t ctgid;
    uint8_t reqarg3;
    uint8_t hdata[33];
    uint8_t mopt;
    uint8_t pjnlid;
    uint8_t sjnlid;
    uint8_t poolid;
    int16_t otime;
    uint8_t otime2, otime3;
    uint8_t mscas;
    uint8_t mscasarg;
    char mscasname[32];
    uint8_t reqarg4;
    uint8_t reqarg5;
};

// Runs one pair operation; 0 when done, else the negative exit code of the first failure.
// A cascaded type reads a second record that follows `op` in memory (op[1]).
// A pair request whose answer was lost counts as done when its volume, read again, shows
// the step carried out (pairop/exec_shared.cpp), and the operation goes on.
int pairop_exec(const char *cmdname, pairop_rec *op);

// True when a failure of a request may hide a step that the array carried out: the exchange
// with the manager broke off, a reply did not belong to the request, the command device or
// the paired manager did not answer. A refusal counts too: a manager sends a command block
// again after a transfer that broke off, and the array refuses the second copy of a step it
// has already carried out.
bool pairop_answer_lost(int rc);

// Which executor serves a type; PX_NONE for a type that names no operation.
enum pairop_kind {
    PX_NONE,
    PX_CREATE,
    PX_SPLIT,
    PX_DELETE,
    PX_SPLIT11,
    PX_CREATESPLIT,
    PX_CAS_CREATE,
    PX_CAS_RESYNC,
    PX_CAS_SPLIT,
    PX_CAS_DELETE,
    PX_CAS_RSPLIT,
};
pairop_kind pairop_kind_of(int type);

// The executors, one per kind (each in its own module).
int pairop_create(const char *cmdname, pairop_rec *op);
int pairop_split(const char *cmdname, pairop_rec *op);
int pairop_delete(const char *cmdname, pairop_rec *op);
int pairop_split11(const char *cmdname, pairop_rec *op);
int pairop_createsplit(const char *cmdname, pairop_rec *op);
int pairop_casc_create(const char *cmdname, pairop_rec *op);
int pairop_casc_resync(const char *cmdname, pairop_rec *op);
int pairop_casc_split(const char *cmdname, pairop_rec *op);
int pairop_casc_delete(const char *cmdname, pairop_rec *op);
int pairop_casc_split112(const char *cmdname, pairop_rec *op);

// The authentication row of a unit in the operation's table (the process's table of
// lib/auth.h): 0 with *row set, null when the operation carries no table; -37 (EX_ENOUNT)
// when the unit number, which comes from a manager reply, is outside the table.
int pairop_auth_row(const pairop_rec *op, int unit, const auth_unit **row);
// Resource-group test of a volume on a unit: 0 when permitted, -55 (EX_EGPERM) when not.
// A unit without a login (no row, or serial 0) passes as group 0 would; with a login, group
// n passes only when its bit of the map is set, and a group of 1024 or more, for which the
// map has no bit, fails.
int pairop_rsg_check(const auth_unit *row, int rsgid);
