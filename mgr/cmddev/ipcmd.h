// The IP command device: command blocks carried to an array through another manager that
// has a path to one of its command devices.
//
// Client side (mgr/cmddev/ipcmd.cpp): a command device named "IPCMD-<address>-<service>[-<unit>]"
// (or with the prefix "\\.\") is opened as a descriptor of a table of its own (-1024..-2,
// never an operating-system handle); each READ(10), WRITE(10) or INQUIRY travels as one
// R_SC_COMMAND datagram from the client's own endpoint and waits inline for its answer,
// which is taken only from the device's address with the request's increment number.
//
// Server side (mgr/server/ipcsrv.cpp): the request handler of R_SC_COMMAND executes the command on
// the unit's own command device (ip_sctl_io, mgr/cmddev/scsiio.h), or passes it on when this
// manager's device for the unit is itself an IP command device, and answers with
// R_SC_COMMAND_ACK.
//
// Body of R_SC_COMMAND and of its answer, behind the 56-byte header: a 16-byte CDB area,
// then the data (a write's data, a held write sent with a read, the data read, or the sense
// of a check condition). The header's length word is 16 + the data length, or the CDB
// length alone when no data follows; the answer's result word is the SCSI status.
//
// Main thread only, like every command-device transfer.
#pragma once
#include <cstdint>

#include "lib/mgraddr.h"
#include "mgr/cmddev/scsiio.h"
#include "osd/sqarnmc_udp.h"

struct sdev_info;

// Status values of a command (the result word of an answer).
constexpr int32_t IPSC_GOOD = 0;
constexpr int32_t IPSC_CHECK = 2;
constexpr int32_t IPSC_BUSY = 8;
constexpr int32_t IPSC_QFULL = 0x28;
constexpr int32_t IPSC_TIMEOUT = 1024;  // no answer in time
constexpr int32_t IPSC_WAITING = 1025;  // the client's own mark while it waits (never sent)
constexpr int32_t IPSC_NODEV = 0x30000; // the server reached no command device, or failed first

constexpr int IPSC_CDBAREA = 16;    // CDB area at the start of the body
constexpr int IPSC_DATAMAX = 1976;  // data of one command: header + CDB area + data <= 2048
constexpr int IPSC_HOLDMAX = 2048;  // the hold buffer of a write held for the next read
constexpr int IPSC_NFD = 1023;      // descriptor slots
constexpr int IPSC_FDBASE = 1024;   // descriptor = slot - 1024
constexpr int IPSC_DEFPORT = 34000; // client port without QARNM_IPSCPORT (+ instance + 1)

// A context of an open IP command device.
struct rscsi_ctx {
    int32_t mode;
    int32_t offset; // current byte offset
    uint8_t unit;   // unit number on the serving manager
    mgr_sockaddr addr;
    int32_t held_len; // a WT(RD) write held for the next read (0: none)
    uint8_t held[IPSC_HOLDMAX];
};

// 1 when the name is that of an IP command device.
int ip_iscmdname(const char *name);
// 1 when the unit's current command device (else its first) is an IP command device: by
// internal index (physical units only), and by user unit id (a virtual unit by its host).
int unit_isipcmd(int idx);
int unit_isipcmd_u(int uid);

// The device address of an address text ("NONE", "NONE6", dotted IPv4, host name, IPv6
// text) and a service (name or non-zero number); null when either is unusable. A static
// record that the next call overwrites.
const mgr_sockaddr *ip_cmdaddr(const char *addr, const char *service);
// Parses a device name into its address (static, as ip_cmdaddr) and unit; creates the
// client endpoint on the first call. Null with errno ENOENT on failure.
const mgr_sockaddr *ip_scsi_open(const char *name, int *unit);
// Opens a device: a descriptor in -1024..-2, or -1 with errno.
int ip_sctl_open(const char *name, int mode);
int ipsc_close(int fd);                                // 0, or -1 with EBADF
int32_t ipsc_lseek(int fd, int32_t value, int whence); // new offset, or -1 with errno
// Operation 10: standard INQUIRY into a 256-byte buffer; 11: executes an sctl_req. 0, or -1
// with errno (EINVAL another operation, EBADF a bad descriptor, ENXIO no unit, EIO).
int ipsc_ioctl(int fd, int op, void *request);
// Sends one command to the device and waits for its answer; status, transferred length and
// sense go into the request. 0, or -1 with errno (EBADF without an endpoint, EIO a failed
// send, EINVAL data beyond what one datagram carries).
int ip_scsi_io(const mgr_sockaddr *to, sctl_req *rq, int held_len, const uint8_t *held);
// One READ(10) or WRITE(10) at the current offset with retries; mode 1 marks a transfer on
// a device that the exchange switched to. Bytes transferred, or -1 with errno.
int ip_sctl_wtrd(int write, int fd, uint8_t *buf, int len, int mode);
// The inquiry record of an IP command device, or null.
sdev_info *ip_sdevinq83(const char *name);

// The context of a descriptor: null with *why 1 for a descriptor outside the table (or no
// table), 2 for a free slot.
rscsi_ctx *ipsc_ctx(int fd, int *why = nullptr);
// The client endpoint (null before the first open) and its next increment number.
rcm_hdl *ipsc_hdl();
int32_t ipsc_nextinc();
// Closes the client endpoint's socket (the manager's remote endpoint goes away).
void ipsc_closeep();
// The allowance of one exchange for a time-out in milliseconds, in ticks (at least 1).
int32_t ipsc_allowance(uint32_t timeout_ms);
// Waits for the answer with the increment number inc on the endpoint, from `from` (an
// address "NONE"/"NONE6" accepts any local sender), within ticks; copies it into msg. The
// answer's result, or IPSC_TIMEOUT. who and peer name the waiter in the messages.
int32_t ipsc_await(rcm_hdl *h, const mgr_sockaddr *from, int32_t inc, int32_t ticks, uint8_t *msg,
                   const char *who, const char *peer);
// Forgets the table and the endpoint (tests).
void ipsc_reset();

// ---------------------------------------------------------------------------------------
// Server side

// Request and reply handlers of R_SC_COMMAND, for cmr_entf.
uint8_t *cmdr_rsccmdrf(uint8_t *msg, int32_t handle, int32_t value, int local);
uint8_t *cmdr_rsccmdaf(uint8_t *msg, int32_t handle, int32_t value, int local);
// Forwards a request asynchronously to the next device (answered later): 0, or IPSC_NODEV.
int32_t cmdr_rscfwd(const rscsi_ctx *next, uint8_t *msg, const char *sender);
// Forwards a request synchronously and copies the answer into it: the status.
int32_t ip_pass_io(const rscsi_ctx *next, uint8_t *msg, const char *sender);
// Reads QARNM_IPSCPAIO and QARNM_IPCMDSEC and empties the forwarded-request list (at the
// creation of the remote endpoint).
void cmdr_rscinit();
// Forwarded requests waiting for their answer.
int cmdr_rscpending();
// Registers the two handlers of R_SC_COMMAND.
int cmdr_rscregister();
