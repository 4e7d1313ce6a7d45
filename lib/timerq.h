// Timer queue of the manager's single-threaded event loop: timers armed with a callback, an
// argument and a delay in ticks, kept in one process-wide queue ordered by expiry, run one per
// dispatch and disarmed by their argument. Arming and disarming cost the logarithm of the
// number of queued timers.
//
// No locks: arm, dispatch and disarm from the thread that runs the loop only.
#pragma once
#include <cstdint>

#include "osd/sqarnmp.h"

using tm_func = void (*)(void *arg);

// Entry kinds: allocated by the queue (freed when it leaves the queue) or the caller's
// storage (never freed here).
constexpr int32_t TM_ALLOC = 1;
constexpr int32_t TM_USER = 2;

// One armed timer. An entry that is not queued has both links pointing to itself; a queued
// one's point to the queue's head.
struct tm_entry {
    tm_entry *next;
    tm_entry *prev;
    int32_t kind;
    tm_func func;
    void *arg;
    // Ticks since the queue's base time at which the timer is due. 64 bits: a delay of up to
    // 2^31 - 1 ticks added to a count that itself may pass 2^31 (a queue that never empties
    // for about 248 days) can neither wrap nor sort before timers that come due earlier.
    int64_t expiry;
    uint64_t seq = 0;  // arming number: orders timers of the same expiry (set by the queue)
    uint32_t slot = 0;    // place in the queue's heap while queued (set by the queue)
    uint32_t argslot = 0; // place among the timers of its argument while queued (the same)
};

// Result of tm_dispatch when the queue is empty, and when the first timer is already due.
constexpr int32_t TM_IDLE_TICKS = 200;
constexpr int32_t TM_DUE_TICKS = 2;

// Empties the queue (linked entries are forgotten, not freed) and takes the base time.
int tm_init();
// Arms a timer: the callback runs with arg once, after ticks (a negative delay counts as
// 0). With entry given, that storage is used; otherwise one is allocated. Returns the
// queued entry, or null when none could be allocated.
tm_entry *tm_timeout(void *arg, tm_func func, int32_t ticks, tm_entry *entry);
// Runs at most one due timer; returns the ticks the caller may wait before calling again.
int32_t tm_dispatch();
// Disarms the first queued timer with that argument: 0 when there is none, else the ticks
// it still had to run (1 when exactly due, negative when overdue, at most 2^31 ticks).
int32_t tm_untimeout(void *arg);
