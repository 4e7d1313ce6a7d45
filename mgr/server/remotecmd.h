// The remote command and the remote group read: a command's R_CMD or R_RDCFG (local
// types 6 and 8) goes, by the address choice of its group, to the paired manager as the
// remote message R_RCMD or R_RRDCFG (lib/wire/rcm.h); the paired manager serves it with its
// own local handlers of L_CMD and L_RDCFG, in process, and answers; the answer completes
// the command's request as a late local reply.
//
// The requesting side keeps each request under a 32-bit id, sent as the datagram's handle,
// until its answer or its time-out; an answer counts only from the address the request was
// sent to. A paired manager that does not answer within the MON time-out gets the same
// request once more (the request or its answer may have been lost), then is given up for
// the group's next address, under the same id, since two addresses may reach the one paired
// manager; when none is left the command gets EX_ENORMT.
//
// The serving side carries out a remote command only by one rule (may_run in remotecmd.cpp),
// deny by default:
// 1. its sub-command has a row in rcmd_table (lib/wire/rcmdtab.h), the codes that the
//    executor sends as an R_CMD, each row saying what it may change and what it only reads;
//    every other code, the array configuration codes among them, is refused;
// 2. what the array will change, as it resolves the block and its parameters, is the named
//    group's own: the block addresses a device of the group (its own LU path, array, unit,
//    fibre table, selector and LDEV number; in the in-system form the P-VOL of its pair as the
//    array reports it; a journal or pool read on its array), the pair under the descriptor's
//    MU# and copy kind is the one that the device's line names (the cascade forms: the line of
//    a group of this side on the named group's volumes, entry by entry), a request of the
//    whole consistency group (or a Q-Marker order) runs only where every member on this side's
//    arrays is the group's, and a create pairs the device only with a volume of the paired
//    site's array (none of an array that holds a device of this side) or, in the in-system and
//    cascade forms, a device of the group's at its own address, with the group's CTG id or a
//    free one and the group's journal; reads may name any MU#;
// 3. the sender is the group's paired manager, known by the entry of the group's instance
//    list that its source address matches (every address of the list names the one paired
//    manager) together with the run tag it sends;
// 4. it runs at most once for that requester, across its addresses, restarts and the record.
// The group read likewise answers only the group's paired manager. Others are refused, logged
// in the refusal runs.
//
// The serving side remembers, per requester (rule 3), the ids of the
// remote commands it ran, and runs no id twice: a copy of a request it served (the
// network's duplicate, or the requester's second try) gets the kept answer again for twenty
// time-outs, and is refused after that, as is an id older than those it remembers. The
// requester's ids start from the clock and grow; each run of a requester sends a tag of its
// own in the value word, so a requester started again is a new run and not refused, and
// the copies of its earlier runs are. With a record file (cmr_rcmdrecord) this memory lasts
// across a restart of the serving manager: each request is on the disk before it runs and
// its answer before it is sent. A copy of a request served is answered from memory before
// the rule's check, which its first copy passed.
//
// Main thread only (the dispatch steps of both servers and the timer queue).
#pragma once
#include <cstdint>

// The tries of a remote request at each paired address of its group: the first and one copy.
constexpr int32_t CMR_RCMD_TRIES = 2;
// The ticks armed for each try: the MON time-out (3000 while the configuration names none)
// with the floor of host time of every wait for another manager (cmr_answerticks).
int32_t cmr_rcmdtryticks();

// Local handlers of R_CMD and R_RDCFG (cm_entf).
uint8_t *cm_rcmdf(uint8_t *msg, int32_t value);
uint8_t *cm_rrdcfgf(uint8_t *msg, int32_t value);
// Request and answer handlers of R_RCMD and R_RRDCFG (cmr_entf).
uint8_t *cmr_rcmdrf(uint8_t *msg, int32_t handle, int32_t value, int local);
uint8_t *cmr_rcmdaf(uint8_t *msg, int32_t handle, int32_t value, int local);
uint8_t *cmr_rrdcfgrf(uint8_t *msg, int32_t handle, int32_t value, int local);
uint8_t *cmr_rrdcfgaf(uint8_t *msg, int32_t handle, int32_t value, int local);

// Registers the four remote handlers in the remote table and the two local ones in the
// local table (after both endpoints exist). 0, or -1.
int cmr_rcmdregister();
// Requests waiting for the paired manager.
int cmr_rcmdpending();
// Forgets the waiting requests (their timers disarmed) and the kept answers, closes the record
// file, and takes the next id from the clock again, as a manager started again does (tests).
void cmr_rcmdreset();
// Keeps the memory of the requests served in the record file at path (a Windows name; null
// or empty: in memory only), read back first: a manager started again refuses the copies of
// what it served before as it did then. A record that does not read (another file, or damaged
// within) is left as it is, and every remote command is refused, logged, until it is removed.
// One that cannot be made, opened or written (at start or later), or that is removed or
// replaced while the manager runs, is written whole from memory at the next request; until
// that succeeds every remote command is refused, one line logged when the refusals begin and
// one when they end. 0, or -1 logged.
int cmr_rcmdrecord(const char *path);
