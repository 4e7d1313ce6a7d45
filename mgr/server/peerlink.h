// Messages between managers: the manager's remote endpoint over the UDP transport, the
// table of request and reply handlers by message type, the receive thread's body, the
// dispatch step of the main thread, requests sent under an optional limit of outstanding
// requests with a queue for the rest, late replies, and the list of hosts that may send
// command blocks to this manager.
//
// Threads: the receive thread reads each datagram into cmr_rcvbuf and sets the remote
// request event; the main thread (woken through scmcwaitreq, slot 2) runs one dispatch step,
// which always ends by setting the response event. Handlers, sends, the send count and the
// queue run on the main thread; nothing is locked.
//
// The sender of a datagram is the one the kernel names, never the address its header
// claims: a datagram whose header names another sender is dropped, one whose header names
// none gets the kernel's name written in, so the local flag, the allow check, replies and
// late replies all rest on the real source.
#pragma once
#include <cstdint>

#include "lib/wire/rcm.h"
#include "osd/sqarnmc_udp.h"

struct cfg_group;

// A handler takes the received datagram, its handle and value words and the local flag
// (1 when the sender is this manager's own host and port). A request handler returns the
// buffer to send back as the reply (its result, length and body set) or null to answer
// later with cmr_rspsnd; a reply handler returns null (a buffer it returns is not sent).
using cmr_handler = uint8_t *(*)(uint8_t *msg, int32_t handle, int32_t value, int local);

// The receive buffer: every datagram is read into it and usually answered in place.
alignas(16) extern uint8_t cmr_rcvbuf[RCM_MSGMAX];

// Creates the remote endpoint on the manager's own address (mgr_addr()), resets every
// handler to the default, puts the request event into the main loop's wait (slot 1) and
// reads QARNMTRFCTL. 0, or -1 logged.
int cmr_repcre();
// Sets the handlers of request type 0..7 and of its reply (null: the default again); -1
// (logged, table unchanged) for another type.
int cmr_entf(int type, cmr_handler req, cmr_handler rsp);
// Mode 1: the receive thread's loop, until the endpoint is closed or goes bad. Any other
// mode: one dispatch step for the datagram in cmr_rcvbuf, whose sender is the endpoint's
// peer (as the last receive left it). Returns 0.
int cmr_recv(int mode);
// Sends a request of type 0..7 and size bytes (header included) to `to`, or queues it
// while the limit of outstanding requests is reached (msg and to must then stay valid
// until it is sent or dropped). 0 or -1 logged.
int cmr_snd(void *msg, int32_t handle, int32_t value, int32_t type, int32_t size, const mgr_sockaddr *to);
// Ends a request (its reply came, or timedout = 1: its time-out ran out): frees its credit
// and sends the oldest queued request. Does nothing without a limit.
void cmr_sndwq(int32_t handle, int32_t value, int timedout);
// The late reply to a request received earlier (its header as the dispatch step left it):
// handle, value, result and length (size - 56) into reply, type = the request's + 8, sent
// to the request's sender. 0 or -1 logged.
int cmr_rspsnd(void *reply, int32_t handle, int32_t value, int32_t result, int32_t size, const void *request);
// Null when the sender may send command blocks (the allow list names its address and port;
// an IPv4 address and its IPv4-mapped IPv6 form are the same), else the 16-byte reject
// sense. An empty list allows no one.
const uint8_t *cmr_chkallow(const mgr_sockaddr *sender);
// 1 when a group's remote-instance address (QARNM_INST, QARNM_INSTP) is the sender's
// address and port.
int cmr_ispaired(const mgr_sockaddr *sender);
// 1 when the sender is one of the group's paired-instance addresses (its QARNM_INST or
// QARNM_INSTP lines), else 0.
int cmr_grppaired(const cfg_group *g, const mgr_sockaddr *sender);
// 1 when the sender of a received datagram (its header, as the dispatch step left it) is a
// paired instance; else 0, logged as a refused `what` (through cmr_refusal).
int cmr_frompaired(const uint8_t *msg, const char *what);
// The same for the group of that name (in either list, a second group of a name too): 1 when
// the sender is one of its paired instances; else 0, logged as a refused `what`.
int cmr_grpfrompaired(const uint8_t *msg, const char *group, const char *what);

// Refusals of outside input on the endpoint (short or malformed datagrams, refused senders,
// answers for no request, a type without a handler, the errors of a stranger's closed port),
// so that a flood writes a bounded log. Every refusal is told here, by its sender and its
// kind (a text with static storage that names it in the count line), before its line is
// written. The refusals of one sender and kind form a run: the first is logged with its own
// line, the later ones are counted, and the count is logged at most once a minute (on the
// tick clock, through the timer queue) and a last time when a minute passes without one,
// which ends the run. A configured peer (this manager, a paired instance of a group, a client
// of the allow list) has each of its faults logged; its runs only mark the first for the
// event log. Past CMR_RUNSMAX runs, strangers' refusals share one run.
constexpr int CMR_RF_LOG = 1;   // write the refusal's line
constexpr int CMR_RF_EVENT = 2; // and report it to the event log (the first of a configured peer's run)
constexpr int CMR_RUNSMAX = 64;
constexpr int32_t CMR_RUNTICKS = 6000; // a minute
int cmr_refusal(const mgr_sockaddr *from, const char *kind);
// The refusal of a received datagram, by the sender its header names (as the dispatch step
// left it): 1 when its line is to be written.
int cmr_refused(const uint8_t *msg, const char *kind);
// The runs of refusals now kept (tests).
int cmr_refusalruns();
// Closes the endpoint's socket, which ends the receive thread, and wakes the thread if it
// waits for the main thread.
void cmr_repdel();
// The endpoint record (null before cmr_repcre and after cmr_repdel).
rcm_hdl *cmr_gethdl();

// The default handler of a request: reports the missing handler and answers -1.
uint8_t *cmr_rrcvf_noent(uint8_t *msg, int32_t handle, int32_t value, int local);

// Send control, for the reports and the tests.
int32_t cmr_sndcnt();
int32_t cmr_qcnt();
int32_t cmr_trfmax();

// The allow list of the configuration in file order: the entry after prev (null: the
// first), or null after the last.
const mgr_sockaddr *cfg_nextallow(const mgr_sockaddr *prev);
