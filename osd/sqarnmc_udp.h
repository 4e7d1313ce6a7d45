// UDP transport between managers (module sqarnmc): the manager's remote endpoint, the wait
// for readable or writable sockets, sending a datagram to the current peer (mapping the
// peer between IPv4 and IPv6 to suit the own socket) and receiving one datagram, whose
// fixed header is corrected when the sender used the other byte order.
//
// The messaging above it (request types, handlers, the send queue) is the manager side's.
// Addresses are 32-byte records in the system's layout (lib/mgraddr.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/mgraddr.h"
#include "lib/wire/rcm.h"

// Poll bits of a poll entry.
constexpr uint16_t SCMC_RD = 0x1;
constexpr uint16_t SCMC_WR = 0x4;
constexpr int SCMC_SETMAX = 64; // sockets per set

struct scmc_pollent {
    int32_t sock;  // -1: none (the entry is skipped)
    uint16_t preq; // requested: SCMC_RD, SCMC_WR
    uint16_t pres; // result; set by scmcpoll, cleared by the caller
};

// The remote endpoint; it begins with its poll entry, so an endpoint is its own entry.
struct rcm_hdl : scmc_pollent {
    uint32_t valid; // RCM_VALID while the manager side uses the endpoint
    int32_t valid2; // second word of the manager side (0)
    int32_t spare;
    int32_t incr;      // number of the last IP-command-device request; 0 at creation
    mgr_sockaddr own;  // own address
    mgr_sockaddr peer; // destination of the next send; sender of the last datagram
    int32_t reqevt;    // request and response events (-1: none)
    int32_t rspevt;
};

// The peer of the last send (process-wide).
extern mgr_sockaddr rcm_lastpeer;

// scmcrio modes.
constexpr int RCM_RCVWAIT = 1; // receive, waiting without limit
constexpr int RCM_SEND = 2;    // send, waiting out a full buffer
constexpr int RCM_RCVNOW = 5;  // receive what is there now
constexpr int RCM_SENDONE = 6; // send once, result ignored
constexpr int RCM_RCVTMO = 8;  // receive within the time-out

constexpr int32_t RCM_POLLTICKS = 200; // step of the waits in modes 1 and 2

// Creates the endpoint: events, a datagram socket of the address's family bound to it.
// 0, or -1 with the failure logged or reported.
[[nodiscard]] int scmcrepcr(rcm_hdl *hdl, const mgr_sockaddr *addr);
// Waits up to ticks (negative: no limit) for the requested bits of the entries; sets result
// bits of the ready ones and returns how many are ready, 0 on time-out or interruption, or
// a negative value on failure (reported).
[[nodiscard]] int scmcpoll(scmc_pollent *ents, int count, int32_t ticks);
// Sends (modes 2, 6) or receives (modes 1, 5, 8) one datagram. msg holds RCM_MSGMAX bytes.
// ticks: the time-out left, lowered by the time spent (may be null except in mode 8).
// 0, -1, or -3 when the socket is gone.
[[nodiscard]] int scmcrio(int mode, rcm_hdl *hdl, void *msg, int32_t *ticks);
// Closes the endpoint's socket (marked -1); 0 for a null endpoint.
int scmcclosesock(rcm_hdl *hdl);
// The host name into buf (size bytes, terminated): 0, or -1 with the socket error (WSAEFAULT
// for a buffer that cannot hold it).
int scmcgethostname(char *buf, int size);

// The address as text (dotted IPv4 or IPv6 text; 64 bytes) and the port as a service name
// (at most 30 characters) or decimal number (31 bytes), as the reports show them.
void scmc_addrtext(const mgr_sockaddr *a, char *buf, size_t size);
void scmc_servtext(const mgr_sockaddr *a, char *buf, size_t size);
// The port (host order) that the system's service database gives for a UDP service name, or
// -1 when it knows none.
int scmc_servport(const char *name);

// 1 when the host of the record (IPv4, else IPv6) is an address of this machine: the system
// lets a socket bind to it (on any port). 0 otherwise.
int scmc_islocaladdr(const mgr_sockaddr *a);

// Checks a received datagram of n bytes in msg, as the receive does after reading it:
// corrects the type, result and length words of a sender of the other byte order, and
// returns 0 when the datagram holds a whole header and exactly its body, else -1.
int rcm_checkmsg(void *msg, long n);

// Faults of a receive that outside input causes: a datagram that is no whole message, and
// the error with which a closed port (or an unreachable host) answered an earlier send, as a
// later receive reports it. senders names where they came from: the datagram's sender, or
// the destinations of the sends that the errors answer; unknown is set when the kernel named
// none for an error, or more than the record holds.
constexpr int SCMC_FLT_MSG = 1;
constexpr int SCMC_FLT_ASYNC = 2;
constexpr int SCMC_FLT_SENDERS = 8;
struct scmc_rcvfault {
    int kind;
    int32_t code; // the socket error of SCMC_FLT_ASYNC
    int nsenders;
    bool unknown;
    mgr_sockaddr senders[SCMC_FLT_SENDERS];
};
// The owner of an endpoint may take these faults over, so that a stranger's flood does not
// write a record per datagram: a hook that returns true has taken the fault, and the receive
// writes nothing (the owner writes the record later with scmc_rcvfault_write, or counts it).
// Called on the receiving thread. Every other failure of a receive, a fault of the socket
// itself, is written at once. Null: every fault is written at once.
using scmc_faulthook = bool (*)(const rcm_hdl *hdl, const scmc_rcvfault *f);
extern scmc_faulthook scmc_rcvfault_hook;
// Writes the record of a receive fault, as the receive writes it when no hook takes it.
void scmc_rcvfault_write(const scmc_rcvfault *f);

// The send and receive calls, replaceable by tests to inject failures. They return as the
// system calls do (-1 with errno set); to and from are native socket addresses.
struct scmc_udp_calls {
    long (*sendto)(int sock, const void *buf, size_t len, int flags, const void *to, unsigned tolen);
    long (*recvfrom)(int sock, void *buf, size_t len, int flags, void *from, unsigned *fromlen);
};
extern scmc_udp_calls scmc_udp;
extern const scmc_udp_calls scmc_udp_host; // the host's calls
