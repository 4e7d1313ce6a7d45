// Host queries: a command asks its manager about the manager's own host and one unit (host
// name, version, monitor address, the unit's serial and identity), answered at once, or about
// the host of a group's paired manager, one paired instance after the other: the question goes
// to that manager as R_QRY1 and is answered when its R_RQRY1A comes, or with -14 when the
// monitor time-out runs out first.
//
// A forwarded query waits in table 0's query queue (mon_tbl[0].queries) under a 32-bit id,
// which is the handle of its datagram; an answer is taken only for a waiting id and only from
// the address the question went to. The cursor of the local message is the ordinal of the
// paired instance asked (1 for the group's first address), checked against the group's list.
//
// Main thread only, like every handler.
#pragma once
#include <cstdint>

#include "lib/mgraddr.h"
#include "lib/timerq.h"
#include "lib/wire/qry.h"
#include "mgr/monitor/montbl.h"

// A forwarded query: its place in the queue, the kept copy of the local message, the
// datagram sent and where it went.
struct mon_qryrec {
    mon_link link; // first: the queue's links
    int32_t id;    // the datagram's handle
    tm_entry tm;   // the monitor time-out
    mgr_sockaddr to;
    int32_t sent; // 1 when the send was handed to cmr_snd (it holds a credit or a queue place)
    uint8_t msg[L_QRY1_SZ];
    uint8_t dgram[R_QRY1_SZ];
};

// Handler of L_QRY1 (the own host) and L_QRY1P (the paired host of a group).
uint8_t *ymon_l_qry1(uint8_t *msg, int32_t value);
// The monitor time-out of a forwarded query: answers it with -14 and frees it.
void mon_lqrytmo(void *rec);
// R_QRY1 on the paired manager: the answer of this host, returned as R_RQRY1A.
uint8_t *ymon_r_qry1(uint8_t *msg, int32_t handle, int32_t value, int local);
// R_RQRY1A: completes the waiting query of the handle; returns none.
uint8_t *ymon_r_rqry1a(uint8_t *msg, int32_t handle, int32_t value, int local);

// Registers the three handlers in the local and the remote table.
int ymon_qry_entry();
// Fills the answer about this host into a buffer whose field at message offset o lies at
// buf + o - shift (0 for the local message, QRY_SHIFT for the datagram).
void ymon_qryfill(uint8_t *buf, int shift);

// The number of forwarded queries waiting.
int ymon_qrycount();
// Frees every waiting query without answering it, and its timer (tests).
void ymon_qryreset();
