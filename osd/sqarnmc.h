// Platform layer sqarnmc: the local message channel over mailslots, events and waits.
//
// Divisions: names (the manager, client and prefix mailslot names); mailslots (an AF_UNIX
// datagram socket per mailslot under the emulation root's mailslot/, bound by its owner;
// every send leaves from the sender's own bound socket, so the receiver learns the sender
// from the kernel); endpoints (client and manager set-up, the peer slots); I/O (send with
// retries, receive with the liveness test of the manager); events and waits (eventfd).
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/lcm.h"

constexpr int LCM_NSLOTS = 20;
constexpr int LCM_RDTMO_MS = 2000; // read time-out of every mailslot
constexpr uint32_t LCM_VALID = 0xABFDE;

// One peer of an endpoint: a write handle (a descriptor of the own socket, 0 when none)
// and the peer's address.
struct lcm_slot {
    int32_t wh;
    lcm_addr peer;
    int32_t open;
    int32_t stuck; // manager: a reply to this peer timed out on its full queue
    // The peer's host socket address, found when the slot was opened, so that a send does
    // not map the name again (salen 0: not found, the send maps it).
    alignas(4) unsigned char sa[110];
    uint32_t salen;
};

struct lcm_hdl {
    int32_t own;   // own mailslot socket, -1 when closed
    lcm_addr peer; // current peer
    int32_t connected;
    lcm_addr me;  // own address
    int32_t role; // 0 client, 1 manager
    int32_t nslots;
    lcm_slot slot[LCM_NSLOTS];
    int32_t evict;
    int32_t rr;
    uint32_t valid; // LCM_VALID once the manager side set the endpoint up
    int32_t reqevt; // manager: request and response events (-1 none)
    int32_t rspevt;
    lcm_addr from;    // sender of the last message received, as the kernel told it
                      // (empty name when it was no mailslot of the root)
    int32_t rcvcount; // byte count of the last message received
    int32_t mgruid;   // client: owner of the manager's socket, checked at connect
                      // (-1 before); every reply must come from a process of it
    int32_t silence;  // client: ticks a wait for the manager gives up after (0 never)
    // Credentials of the process that sent the last message received, as the kernel passed
    // them with the datagram (-1 each when none came).
    int32_t fromuid;
    int32_t fromgid;
    int32_t frompid;
    int32_t admitgid; // manager: the group of its socket, which may send to it (-1 unknown)
    // on the host's clock: its socket blocks and each receive waits LCM_RDTMO_MS in recvmsg
    // itself (SO_RCVTIMEO), one call where a poll would take two
    int32_t rcvtimed;
    int32_t lastslot; // the slot that scmcgetslot gave last, looked at first
};

// Process-wide: the manager's address (kept by both sides) and the client prefix.
extern lcm_addr lcm_mgraddr;
extern lcm_addr lcm_cliprefix;

// Names (Windows form) into buf of LCM_NAMESZ bytes.
void scmc_mgrname(int dom, int inst, char *buf);
void scmc_cliname(int dom, int inst, char *buf);
void scmc_prefixname(int dom, int inst, char *buf);

// CreateMailslotA: the bound socket of a mailslot name (mode: who may send to it), or -1
// with the last error (183 when a live socket holds the name). Close removes the file.
int scmc_mailslot_create(const char *name, int mode);
void scmc_mailslot_close(int fd);

void scmc_hdlinit(lcm_hdl *ep); // an empty endpoint record (no handles)
// Connects the client: its own mailslot (which takes the kernel's credentials of every
// sender) and the manager's, whose socket must be owned by root, by the process's own user
// or by the user that QARNM_MGRUSER names; any other owner is no manager. A client
// receive then drops every datagram that is not from the manager's socket and a process
// of that owner, with one log line, and waits on.
[[nodiscard]] int scmclcon(int dom, int inst, lcm_hdl *ep);
[[nodiscard]] int scmclepcr(lcm_hdl *ep);
int scmcisalive(int dom, int inst);
int scmcprobe(const lcm_addr *addr, int failval, int *once);
void scmcclose(lcm_hdl *ep);
void scmcclclose(lcm_hdl *ep, int go);
void scmcepclose(lcm_hdl *ep);
lcm_slot *scmcgetslot(lcm_hdl *ep);
// The next open slot round robin: at most LCM_NSLOTS steps from the round-robin index, which
// moves on past each slot looked at; null when no slot is open.
lcm_slot *scmcnextslot(lcm_hdl *ep);
int scmcslotclose(lcm_hdl *ep, lcm_slot *slot);
[[nodiscard]] int scmcopenpipe(lcm_hdl *ep, lcm_slot *slot);
// Modes of the mailslot calls: scmclio takes them all, scmcrdpipe the receives, scmcwrpipe
// the sends; scmcfdwt waits within the time-out in LCM_RCVTMO, else while the manager lives.
constexpr int LCM_RCVWAIT = 1;  // receive while the manager lives, waiting out a closed mailslot
constexpr int LCM_SEND = 2;     // send, waiting out a full queue
constexpr int LCM_RCVNOW = 5;   // receive what arrives within one read step
constexpr int LCM_SENDONE = 6;  // send once
constexpr int LCM_RCVTMO = 8;   // receive within the time-out
constexpr int LCM_RCVLIVE = 16; // receive while the manager lives; a closed mailslot ends it

// Writes count bytes through the slot (from the endpoint's own socket).
[[nodiscard]] int scmcwrpipe(int mode, lcm_hdl *ep, lcm_slot *slot, const void *msg, int count);
// Reads one message into buf, which must hold LCM_MSGMAX bytes. 0, -1, -2 or -3.
[[nodiscard]] int scmcrdpipe(int mode, lcm_hdl *ep, void *buf, int32_t *timeout);
// The receives take msg (LCM_MSGMAX bytes); the sends send it.
// The manager waits out a client's full queue once (about LCM_WRRETRY_TICKS); after that
// wait has timed out, its further replies are dropped at once, one log line each, until a
// send finds room again (the client reads again), so a client that never reads costs the
// others one wait, not one per reply.
[[nodiscard]] int scmclio(int mode, lcm_hdl *ep, void *msg, int32_t *timeout);
// Wakes a receive that waits on the endpoint's mailslot (its reads find no data from then
// on); the manager's stop calls it before it closes the endpoint.
void scmcepwake(lcm_hdl *ep);
// 1 when the credentials that came with the endpoint's last message show a sender that may
// control the manager: root, the manager's own user, or a member of the group of its socket
// (the sender's group, or the user's groups in the system's group database). 0 for any
// other sender and for a message without credentials.
int scmc_credok(const lcm_hdl *ep);
// Waits for an event to be signalled while the manager lives.
int scmcfdwt(int mode, lcm_hdl *ep, int handle, int32_t *timeout);
int scmcwsinit();

// Events (unnamed, auto-reset) on eventfd.
[[nodiscard]] int scmc_evtcreate();     // descriptor or -1
int scmc_evtset(int evt); // 0 or -1
// Sets the event from a signal handler: safe there, and leaves errno and the last error as
// they were.
void scmc_evtset_insignal(int evt);
void scmc_evtclose(int evt);
// Waits up to ms (through the clock seam): 0 signalled, 1 timed out, -1 failed.
[[nodiscard]] int scmc_evtwait(int evt, int ms);

// Mailslot names that a kernel sender address maps to: the Windows name of a socket path
// in the root's mailslot/, into out (LCM_NAMESZ); empty when it is none.
void scmc_pathname(const char *path, char *out);

// The send and receive of one mailslot datagram, replaceable by tests to lose or forge
// datagrams. They return as the system calls do (a byte count, or -1 with errno set).
// send: count bytes from fd (a write handle) to the native socket address to. recv: one
// datagram from fd into buf (len bytes; the datagram's real size is returned), its
// sender's socket path into from (fromsz bytes, empty when the sender is unbound) and the
// kernel's credentials of the sending process into *uid, *pid and *gid (-1 when none came).
struct scmc_ms_calls {
    long (*send)(int fd, const void *buf, size_t len, const void *to, unsigned tolen);
    long (*recv)(int fd, void *buf, size_t len, char *from, size_t fromsz, long *uid, long *pid, long *gid);
};
extern scmc_ms_calls scmc_ms;
extern const scmc_ms_calls scmc_ms_host; // the host's calls

// Send-retry bound of the manager side, in ticks (a stopped client must not block it).
constexpr int LCM_WRRETRY_TICKS = 200;

void scmc_reset(); // once-flags and manager address (tests)
