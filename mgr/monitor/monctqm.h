// The consistency Q-Marker engine: a remote-copy group that runs CTQM over the consistency
// groups of two or more arrays (or journals) is kept consistent by a cycle every interval,
// which reads each member's CTQM state, commits the lowest Q-Marker that every member has
// received, sends the next Q-Marker to all of them, and orders them to suspend together when
// one of the consistency groups is suspended.
//
// Main thread only: the cycles are timers of the timer queue (lib/timerq.h).
#pragma once
#include <cstdint>

#include "mgr/monitor/montbl.h"

constexpr uint32_t CTQM_UNKNOWN = 0xFFFFFFFFu;
constexpr int32_t CTQM_INC_UNKNOWN = -1;

// Command codes and block lengths of the engine's exchanges.
constexpr int CTQM_READLEN = 406;
constexpr int CTQM_WRITELEN = 472;

// Sub-operations of the order block. CTQM_SUSPEND_ALL is written as 6, to every member.
enum : uint8_t {
    CTQM_FREEZE = 1,
    CTQM_SEND_RUN = 2,
    CTQM_SEND_FRZ = 4,
    CTQM_COMMIT = 5,
    CTQM_SUSPEND = 6,
    CTQM_STOP = 8,
    CTQM_SUSPEND_ALL = 0x6A,
};

// Offsets of the GETCTQMDATA reply block and of the SETCTQMORDER block.
enum : int {
    CQ_BYTE0 = 0,
    CQ_CTGSTAT = 1,
    CQ_INC = 2,
    CQ_SENT = 3,
    CQ_COMMITTED = 7,
    CQ_KEPT = 391,
    CQ_RECEIVED = 394,
    CQ_FURTHER = 398,
    CQ_SUSPEND = 404,
    CQ_LOCK = 405,
    CO_SUBOP = 1,
    CO_ARG = 4,
    CO_VALUE = 5,
};

// CTG status bits: bit 0 a member's consistency group is normal, 0x80 its read failed.
constexpr uint8_t CTG_NORMAL = 0x01;
constexpr uint8_t CTG_READFAIL = 0x80;

// One array (or journal) of a group's consistency: the member device's request head and what
// its last read answered.
struct ctqm_member {
    mon_link link;
    cmd_reqhead req;
    uint8_t suspend;
    uint8_t byte0;
    uint8_t ctgstat;
    int32_t inc;
    uint32_t sent;
    uint32_t committed;
    uint8_t lock;
    uint8_t kept[3];
    uint32_t received;
    uint32_t further;
};

// Sets up every CTQM group of the table and arms its cycle: 0, or -1 (logged) for a member
// that cannot be found, whose partition the unit does not allow, or no memory, and for a
// group on arrays too old for it.
int mon_ctqminit(mon_table *t);
// One cycle of a group; re-arms itself after the group's interval.
void mon_ctqmexe(mon_grprec *g);
// Reads every member; the result of the last read.
int mon_ctqmread(mon_grprec *g);
// Folds the members' values into the group; 0.
int mon_ctqmcalc(mon_grprec *g);
// Writes one order to the members it concerns; 0, or the result of the last failed write.
int mon_ctqmwrite(mon_grprec *g, uint8_t subop, uint8_t arg, uint32_t value);
// Disarms the group's cycle and frees its members (the monitor's reset).
void mon_ctqmfree(mon_grprec *g);
// The member of a member-list link.
ctqm_member *mon_ctqment(mon_link *l);
