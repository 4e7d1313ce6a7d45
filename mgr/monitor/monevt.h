// The monitor's polling, its events and its clients: one volume's status read per timer
// tick, status changes and lost communication turned into queued events (with the event-log
// reports of suspensions, validation-check errors and unreachable devices), the stop of the
// manager when the arrays stay unreachable, and the L_RDEVT requests of the commands: the
// registration of a client for the next events, delivered by the passes after each poll, and
// the sub-requests that read what the monitor knows (groups, devices, units, statuses).
//
// Main thread only: the poll timer runs from the timer queue, the handler from the local
// message server's dispatch step.
#pragma once
#include <cstdint>

#include "lib/wire/rdevt.h"
#include "mgr/monitor/montbl.h"

// Consecutive failed reads (of any entry of either table) that stop the manager.
constexpr int MON_FAILMAX = 1000;

// Registration flags (the first word of the request head of a registration).
constexpr int32_t MON_REG_ALL = 1;    // every queued event, not only the first
constexpr int32_t MON_REG_CLEAR = 2;  // empty the queue after the delivery pass
constexpr int32_t MON_REG_NOWAIT = 4; // answer at once when no event is queued
// Reply codes written to that word.
constexpr int32_t MON_EVT_LAST = 0x100;
constexpr int32_t MON_EVT_MORE = 0x101;

// Event results (offset 168).
enum : int32_t {
    MON_EV_NONE = 0,
    MON_EV_CHANGED = 1,
    MON_EV_LOST = 2,
    MON_EV_NOMEM = 3,
    MON_EV_NOENTRY = 4,
    MON_EV_NOSCAN = 5,
};

// The poll timer's callback (arg: the table): one poll step, then the timer of the next
// table (the other one at half the interval while both exist).
void mon_polltimer(void *table);
// One poll step on the table and, with clients registered, one delivery pass.
void mon_polling(mon_table *t);
// One delivery pass: every registered client answered from the event queue (or dropped when
// its process is gone), then the queue trimmed as the answered clients asked.
void mon_sendevent(mon_table *t);
// The consecutive-failure counter (tests read it; mon_reset clears it).
int mon_failcount();
void mon_setfailcount(int n);

// Registered clients of a table.
int mon_clientcount(const mon_table *t);
// Entries in a table's event queue.
int mon_eventcount(const mon_table *t);

// The L_RDEVT handler of the local message server (message type 9).
uint8_t *ymon_l_rdevt(uint8_t *msg, int32_t value);

// The registration part of the handler: the message is kept (null returned) or answered.
uint8_t *mon_register(rdevt_msg *m, int32_t value);
// Frees every client record of a table (mon_reset).
void mon_dropclients(mon_table *t);
