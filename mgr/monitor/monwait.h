// The monitor's event wait: the volume check and the wait for a wanted status of the
// commands (L_WTEVT, type 11), answered at once, by polling the own volumes, or through the
// manager of the group's paired host (R_WTEVT, remote type 5, and its acknowledgement,
// type 13), with the wait records, their states and their timers.
//
// A forwarded wait carries a 32-bit id of its record in the datagram's handle word and a
// handle number that grows with every new wait and every resend; an acknowledgement is
// taken only when both match a queued wait and it comes from the address the wait was last
// sent to. The ids start from the clock at each start of the manager, so a late answer of
// an earlier run matches no wait of this one. Waiting for the final answer, an answer of
// result 0 that reports a device not yet in a wanted status (a copy of the first answer) is
// dropped: it ends no wait.
//
// Main thread only: the handlers run from the local and remote dispatch steps, the timers
// from the timer queue.
#pragma once
#include <cstdint>

#include "cfg/qarnmcfg.h"
#include "lib/wire/rcm.h"
#include "lib/wire/wtevt.h"
#include "mgr/monitor/monstat.h"
#include "mgr/monitor/montbl.h"
#include "osd/sqarnmp.h"

// Wait states.
constexpr int32_t W_LRESPW = 1;   // forwarded, waiting for the paired manager's acknowledgement
constexpr int32_t W_RWAITSND = 2; // a paired manager's wait, polled here
constexpr int32_t W_LWAITSND = 3; // a local wait, polled here
constexpr int32_t W_LRWAIT = 4;   // forwarded, waiting for the paired manager's final answer

// Codes the monitor leaves in the attribute byte.
constexpr uint8_t WE_NOMEM = 9, WE_NOADDR = 10, WE_TIMEOUT = 11, WE_NOANSWER = 12, WE_SUSPEND = 13;
constexpr uint8_t WA_POLL = 0xFF; // the attribute byte of a poll that continues

constexpr int32_t MON_DEFINTERVAL = 300; // ticks between polls when a request gives none

struct mon_waiter {
    mon_link link; // the table's waitmsg_queue
    int32_t state;
    uint32_t id; // the handle word of its datagrams
    // States 1, 3 and 4: the kept message, the address in use, the retry budget, the handle
    // number, the last error and the outgoing datagram. State 2: the received datagram.
    alignas(8) uint8_t msg[L_WTEVT_SZ];
    cfg_inst *inst;
    int32_t budget;
    int32_t hdlno;
    int32_t lasterr;
    bool credit; // the outgoing datagram holds a send credit
    alignas(8) uint8_t dgram[R_WTEVT_SZ];
    // States 2 and 3: when the polling began and the time-out it had then. The wait ends by
    // the clock, however long its polls take.
    osd_tstamp since;
    int32_t tmo;
};

// L_WTEVT handler: the message to answer now, or null (answered later).
uint8_t *ymon_l_wtevt(uint8_t *msg, int32_t value);
// R_WTEVT handler: the datagram as the acknowledgement, or null (nothing sent).
uint8_t *ymon_r_wtevt(uint8_t *dgram, int32_t handle, int32_t value, int local);
// R_WTEVT_ACK handler; returns null.
uint8_t *ymon_r_wtevt_ack(uint8_t *dgram, int32_t handle, int32_t value, int local);

// The timers, with the wait record as argument.
void mon_lresptmo(void *waiter);
void mon_lwaitsnd(void *waiter);
void mon_rwaitsnd(void *waiter);
void mon_lwaittmo(void *waiter);

// The poll interval of a body: its interval, or 300 ticks when that is 0 or less.
int32_t mon_interval(const wtevt_body *body);
// The queued wait records (tests and reports).
int mon_waitcount();
mon_waiter *mon_waitfirst();
// Drops every wait record unanswered, its timer disarmed (tests).
void mon_waitdrop();
