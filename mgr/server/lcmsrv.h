// The manager side of the local message channel: the manager's endpoint, the table of
// handlers by message type, the receive thread's body, the dispatch step of the main thread
// and the replies sent at once or later.
//
// Threads: the receive thread reads each message into the one receive buffer and signals
// the request event; the main thread (woken through scmcwaitreq, osd/sqarndl.h) runs one
// dispatch step, which always ends by setting the response event. The handlers, their late
// replies and everything they touch run on the main thread; nothing is locked.
//
// The sender of a request is the one the kernel names for the datagram, never the name its
// header claims: the dispatch step writes that name into the request's header before any
// handler sees it, so replies, kept copies and late replies all go to the real sender.
#pragma once
#include <cstdint>

#include "lib/wire/lcm.h"
#include "osd/mgrwait.h"
#include "osd/sqarnmc.h"

// A handler takes the received message and the header's value word and returns the message
// to send back as the reply (its value, result and length words set), or null to send
// nothing now. It reads no further than the received length (cm_reqlen) allows.
using cm_handler = uint8_t *(*)(uint8_t *msg, int32_t value);

constexpr int CM_NTYPES = 16;
constexpr int32_t CM_NOREPLY_TYPE = 15; // a type that calls no handler and gets no answer

// The receive buffer: every message is read into it and usually answered in place.
alignas(16) extern uint8_t cm_rcvbuf[LCM_MSGMAX];

// Creates the manager's endpoint (scmclepcr), resets every handler to cm_lrcvf_noent and
// puts the request event into the main loop's wait (slot 0), then tells the commands how
// long it may work on a request (cm_lepwaitinfo, beside the mailslot). 0, or -1 logged.
int cm_lepcre();
// What the manager tells its commands (osd/mgrwait.h), from the configuration as read: the
// ticks it arms for each try of a request forwarded to the paired manager, its tries at each
// address, the most paired addresses of one group, and the speed of its clock.
scmc_waitinfo cm_lepwaitinfo();
// Replaces the handler of a type 0..15 (null: the default again); -1 (logged, table
// unchanged) for another type. Handlers registered before cm_lepcre are reset by it.
int cm_entf(int type, cm_handler h);
// The handler a type has now (null outside 0..15).
cm_handler cm_lrcvf_get(int type);
// Receive thread body (*mode 1: the loop until the endpoint stops or goes away) or one
// dispatch step (any other mode). Returns 0.
int cm_recv(int *mode);
// The late reply of a handler that returned none: value, result and payload length
// (total - 128) into reply, the peer from request's sender record. 0 or -1.
int cm_rspsnd(void *reply, int32_t value, int32_t rc, int32_t total, const void *request);
// Ends the receive loop: it stops at its next turn, a read or a wait in progress is woken.
// The main thread calls it before joining the receive thread.
void cm_lepstop();
// Closes the endpoint: the mailslot and every peer write handle.
void cm_lepdel();
// The default handler: reports the missing handler (log and event log) and answers -1.
uint8_t *cm_lrcvf_noent(uint8_t *msg, int32_t value);

// The endpoint (null before cm_lepcre and after cm_lepdel).
lcm_hdl *cm_lephdl();
// The byte count of a message, received or a reply: header plus its length word (at most
// INT32_MAX).
int32_t cm_reqlen(const void *msg);
// A handler's length check: true when the request holds at least `size` bytes; otherwise
// logs the short message, sets the result word to -1 and returns false, and the handler
// answers with the request itself.
bool cm_lenok(uint8_t *msg, int32_t size);
// Requests of this process (the remote command and group read that the paired manager
// serves with its own local handlers): a message whose sender record has the family
// CM_INPROC_FAMILY, which no received message can carry, is answered to the sink, whether
// at once or later with cm_rspsnd, and never to a mailslot.
constexpr uint16_t CM_INPROC_FAMILY = 0xFFFF;
struct cm_sinkent {
    void (*fn)(void *ctx, const uint8_t *reply, int32_t total);
    void *ctx;
};
// Installs the sink (fn null: in-process replies are dropped); returns the one before.
cm_sinkent cm_setsink(cm_sinkent s);
// Serves msg (at most LCM_MSGMAX bytes, its header's type, value and length set) as a
// request of this process: its sender becomes the in-process sender and the handler of its
// type runs; a reply it returns goes to the sink.
void cm_serve_inproc(uint8_t *msg);

// 1 when the sender of the message being handled may control the manager, by the
// credentials the kernel passed with it (scmc_credok: root, the manager's user, or a member
// of the group of its socket); 0 for any other sender and for a request of this process.
int cm_senderadmitted();
// 1 when a kernel-named sender may be answered: a terminated name without '/', "..", or a
// control character that begins with the client prefix of this manager.
int cm_senderok(const lcm_addr &from);
