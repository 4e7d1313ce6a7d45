// The IP command device, client side. Divisions: names and addresses; the client endpoint
// and the descriptor table; one command and its answer; the block transfer with its
// retries; the inquiry.
#include "mgr/cmddev/ipcmd.h"


#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cfg/cfgint.h"
#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/version.h"
#include "lib/wire/cmdblk.h"
#include "lib/wire/rcm.h"
#include "mgr/cmddev/cmdrot.h"
#include "osd/byteorder.h"
#include "osd/clockseam.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"
#include "osd/sqarnwin.h"
#include "osd/strprefix.h"

namespace {

constexpr const char *SRC = "qarnmc";
constexpr const char *PREFIX_DEV = "\\\\.\\IPCMD-";
constexpr const char *PREFIX = "IPCMD-";
constexpr int32_t NO_RGID = -2;

// One endpoint serves every descriptor of the process, while each slot holds the device address,
// unit, offset and held block of one open. addr is a single result buffer: the next ip_cmdaddr
// call overwrites it, so a value that must last is copied.
struct client_state {
    rcm_hdl ep{};
    bool have_ep = false;
    std::vector<std::unique_ptr<rscsi_ctx>> slots; // empty until the first open
    bool rgid_read = false;
    int32_t rgid = NO_RGID;
    mgr_sockaddr addr{}; // ip_cmdaddr's result
    client_state()
    {
        // Zero is a valid descriptor, so -1 marks what is not open; ipsc_closeep closes the events
        // only when they are not negative.
        ep.sock = -1;
        ep.reqevt = ep.rspevt = -1;
    }
} cs;

// A variable that is missing or empty gives the unset value; text without leading digits gives 0,
// as strtol does.
int32_t env_number(const char *name, int32_t unset)
{
    const char *v = std::getenv(name);
    if (!v || !*v) return unset;
    return int32_t(std::strtol(v, nullptr, 10));
}

// The unit part of a name: decimal (a leading zero does not make it octal) or hexadecimal
// after 0x, a leading 'h' ignored; 0..255 with nothing after it.
bool parse_unit(const char *s, int *out)
{
    if (*s == 'h' || *s == 'H') ++s;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // Refuses a name that ends after its prefix, such as "h" or "0x".
    if (!*s) return false;
    long v = 0;
    for (; *s; ++s) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(*s)))
            d = std::tolower(static_cast<unsigned char>(*s)) - 'a' + 10;
        else
            return false;
        v = v * base + d;
        // Tested after each digit, so v is at most 255 before the next step and cannot overflow
        // however long the text is. "h0x1F" gives 31, "010" gives 10, "256" is refused.
        if (v > 255) return false;
    }
    *out = int(v);
    return true;
}

bool unspecified(const mgr_sockaddr *a)
{
    static const uint8_t zero[16] = {};
    if (mgraddr_family(a) == MGRADDR_AF_INET) return std::memcmp(mgraddr_v4(a), zero, 4) == 0;
    return std::memcmp(mgraddr_v6(a), zero, 16) == 0;
}

// 1 when the host of the record is an address of this machine: the kernel lets a socket
// bind to it.
bool local_host(const mgr_sockaddr *a) { return cmr_isloopback(a) || scmc_islocaladdr(a) != 0; }

// 1 when a datagram from src may be the answer of the device at `dev`: the device's own
// address, or, for a device given as "NONE"/"NONE6", any address of this machine, on the
// device's port.
bool from_device(const mgr_sockaddr *src, const mgr_sockaddr *dev)
{
    if (!unspecified(dev)) return cmr_samesender(src, dev);
    return mgraddr_port(src) == mgraddr_port(dev) && local_host(src);
}

void text_of(const mgr_sockaddr *a, char *buf, size_t n) { scmc_addrtext(a, buf, n); }

// The sense of a check condition, logged as the local SCSI layer logs it.
void log_ipsense(const sctl_req &r)
{
    qarndg_dump(1, "IP_SCSI SENSE DATA", r.sense, r.sense_len);
    sctl_logsense(r.sense, r.sense_len);
}

// Binds the process's own socket to the any address in the family of the first device opened. The
// port is QARNM_IPSCPORT if set, else IPSC_DEFPORT + 1 + the instance number (instance 0 takes
// IPSC_DEFPORT + 1), else IPSC_DEFPORT. The ip_cmdaddr call here overwrites cs.addr, so the caller
// keeps its own copy of the device address.
int create_endpoint(const mgr_sockaddr *first)
{
    const char *own = mgraddr_family(first) == MGRADDR_AF_INET ? "NONE" : "NONE6";
    char serv[32];
    if (const char *p = std::getenv("QARNM_IPSCPORT"); p && *p)
        std::snprintf(serv, sizeof serv, "%s", p);
    else if (inst_get() >= 0)
        std::snprintf(serv, sizeof serv, "%d", IPSC_DEFPORT + 1 + inst_get());
    else
        std::snprintf(serv, sizeof serv, "%d", IPSC_DEFPORT);
    const mgr_sockaddr *a = ip_cmdaddr(own, serv);
    if (!a) {
        qarndg_logf("ip_scsi_open() : Couldn't my IPaddr(%s)/Port(%s).\n", own, serv);
        return -1;
    }
    rcm_hdl h{};
    h.sock = -1;
    if (scmcrepcr(&h, a) != 0) {
        qarndg_lognf("ERROR:ip_scsi_open() [scmcrepcr failed]\n");
        return -1;
    }
    // Stored after the socket exists, so a failed attempt leaves have_ep false and the next open
    // tries again.
    h.valid = RCM_VALID;
    cs.ep = h;
    cs.have_ep = true;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Names and addresses

int ip_iscmdname(const char *name)
{
    return name && (str_starts(name, PREFIX_DEV) || str_starts(name, PREFIX));
}

// Takes a physical unit index; one out of range gives 0. A unit without a current device is judged
// by the first device qarnccmdnext gives, and one without any name counts as no IP device.
int unit_isipcmd(int idx)
{
    if (idx < 0 || idx >= unit_count_phys()) return 0;
    const char *d = unit_curdev(idx);
    if (!d) d = qarnccmdnext(nullptr, idx);
    return ip_iscmdname(d);
}

// An index from unit_count_phys() upward is a virtual unit and is judged by the physical unit
// behind it.
int unit_isipcmd_u(int uid)
{
    if (uid < 0 || uid >= unit_count_user()) return 0;
    int idx = unit_index(uid);
    if (idx >= unit_count_phys()) idx = unit_vphys(idx);
    return unit_isipcmd(idx);
}

const mgr_sockaddr *ip_cmdaddr(const char *addr, const char *service)
{
    if (!addr || !service) return nullptr;
    mgr_sockaddr a{};
    if (std::strcmp(addr, "NONE6") == 0) {
        // The service rule of an IPv4 address, then the IPv6 any address.
        if (cfg_addr_rule("0.0.0.0", service, &a) != 0) return nullptr;
        // The parse served to get the port. The record is cleared before the family changes, so no
        // IPv4 bytes stay behind and the address is all zeros, the IPv6 any address.
        const uint16_t port = mgraddr_port(&a);
        a = mgr_sockaddr{};
        mgraddr_setfamily(&a, MGRADDR_AF_INET6);
        mgraddr_setport(&a, port);
    } else if (cfg_addr_rule(std::strcmp(addr, "NONE") == 0 ? "0.0.0.0" : addr, service, &a) != 0) {
        return nullptr;
    }
    if (mgraddr_port(&a) == 0) return nullptr;
    cs.addr = a;
    return &cs.addr;
}

// Splits a name into address, port and an optional unit at the first two dashes after the prefix:
// "IPCMD-NONE-5000-0x10" gives "NONE", "5000" and unit 16, and without the last part the unit is
// 0. The address itself therefore cannot hold a dash. A refused name returns null with errno
// ENOENT and leaves *unit alone.
const mgr_sockaddr *ip_scsi_open(const char *name, int *unit)
{
    auto invalid = [](const char *fmt, const char *n) -> const mgr_sockaddr * {
        qarndg_logf(fmt, n);
        errno = ENOENT;
        return nullptr;
    };
    if (!name) return invalid("ip_scsi_open() : Invalid IPCMD(%s).\n", "");
    const char *p = str_starts(name, PREFIX_DEV) ? name + std::strlen(PREFIX_DEV)
        : str_starts(name, PREFIX)               ? name + std::strlen(PREFIX)
                                                 : nullptr;
    const char *dash = p ? std::strchr(p, '-') : nullptr;
    if (!dash) return invalid("ip_scsi_open() : Invalid IPCMD(%s).\n", name);
    const char *dash2 = std::strchr(dash + 1, '-');
    const size_t alen = size_t(dash - p);
    const size_t slen = dash2 ? size_t(dash2 - dash - 1) : std::strlen(dash + 1);
    char addr[CFG_IPSZ], serv[CFG_SERVSZ];
    // A length equal to the array size is refused too, since the terminator needs the last byte.
    if (alen == 0 || alen >= sizeof addr || slen == 0 || slen >= sizeof serv)
        return invalid("ip_scsi_open() : Invalid IPaddr/Port for IPCMD(%s).\n", name);
    std::memcpy(addr, p, alen);
    addr[alen] = '\0';
    std::memcpy(serv, dash + 1, slen);
    serv[slen] = '\0';
    const mgr_sockaddr *a = ip_cmdaddr(addr, serv);
    if (!a) return invalid("ip_scsi_open() : Invalid IPaddr/Port for IPCMD(%s).\n", name);
    // A copy, because create_endpoint resolves the local address through the same cs.addr; the
    // device address is put back before it is returned.
    const mgr_sockaddr dev = *a;
    int u = 0;
    if (dash2 && !parse_unit(dash2 + 1, &u))
        return invalid("ip_scsi_open() : Invalid Unit_ID for IPCMD(%s).\n", name);
    if (!cs.have_ep && create_endpoint(&dev) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    cs.addr = dev;
    *unit = u;
    return &cs.addr;
}

// ---------------------------------------------------------------------------------------
// Descriptors

int ip_sctl_open(const char *name, int mode)
{
    // The environment is read at the first open and the value kept until ipsc_reset; a later
    // change of the variable has no effect before then.
    if (!cs.rgid_read) {
        cs.rgid_read = true;
        cs.rgid = env_number("QARNM_IPCMDRGID", NO_RGID);
        if (cs.rgid >= 0)
            qarndg_logf("%s has been set to '%d', this instance will be performed on RAID Box Mode.\n",
                        "QARNM_IPCMDRGID", cs.rgid);
    }
    int unit = 0;
    const mgr_sockaddr *a = ip_scsi_open(name, &unit);
    if (!a) return -1;
    if (cs.slots.empty()) {
        try {
            // Makes room for the pointers alone; each context is allocated when its slot is taken.
            cs.slots.resize(IPSC_NFD);
        } catch (const std::bad_alloc &) {
            qarndg_logf("ip_sctl_open() : malloc for FDs failed.\n");
            errno = ENOMEM;
            return -1;
        }
    }
    // Takes the lowest free slot, so the number of a closed descriptor is given out again. The
    // caller gets the slot less IPSC_FDBASE, and ipsc_ctx adds the base back.
    for (int i = 0; i < IPSC_NFD; ++i) {
        if (cs.slots[size_t(i)]) continue;
        auto c = std::unique_ptr<rscsi_ctx>(new (std::nothrow) rscsi_ctx{});
        if (!c) {
            qarndg_logf("ip_sctl_open() : malloc for rscsi_ctx failed.\n");
            errno = ENOMEM;
            return -1;
        }
        c->mode = mode;
        c->unit = uint8_t(unit);
        // Copied by value: a points at cs.addr, which the next open changes.
        c->addr = *a;
        cs.slots[size_t(i)] = std::move(c);
        return i - IPSC_FDBASE;
    }
    qarndg_lognf("ERROR:ip_sctl_open() [MAX fd(%d) over]\n", IPSC_NFD);
    errno = EINVAL;
    return -1;
}

// Finds the context of a descriptor. On failure why becomes 1 when the number lies outside the
// table or no table exists yet, and 2 when the slot is free; on success it is not written.
rscsi_ctx *ipsc_ctx(int fd, int *why)
{
    const int slot = fd + IPSC_FDBASE;
    if (slot < 0 || slot >= IPSC_NFD || cs.slots.empty()) {
        if (why) *why = 1;
        return nullptr;
    }
    rscsi_ctx *c = cs.slots[size_t(slot)].get();
    if (!c && why) *why = 2;
    return c;
}

// Frees the slot together with any block still held in it. The endpoint stays open for the other
// descriptors and for later opens.
int ipsc_close(int fd)
{
    if (!ipsc_ctx(fd)) {
        errno = EBADF;
        return -1;
    }
    cs.slots[size_t(fd + IPSC_FDBASE)].reset();
    return 0;
}

// Sets the byte offset of the next transfer: whence 0 is absolute, 1 relative. Any other whence
// leaves -1, which ip_sctl_wtrd refuses until a further seek gives a usable offset.
int32_t ipsc_lseek(int fd, int32_t value, int whence)
{
    rscsi_ctx *c = ipsc_ctx(fd);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    if (whence == 0) {
        c->offset = value;
    } else if (whence == 1) {
        // Added as unsigned, since an overflow of signed numbers is undefined.
        c->offset = int32_t(uint32_t(c->offset) + uint32_t(value));
    } else {
        c->offset = -1;
        errno = EINVAL;
        return -1;
    }
    return c->offset;
}

rcm_hdl *ipsc_hdl() { return cs.have_ep ? &cs.ep : nullptr; }

// Numbers the requests. The number travels in the header's seq field, and ipsc_await accepts an
// answer only with the same one.
int32_t ipsc_nextinc() { return ++cs.ep.incr; }

// Open descriptors outlive the endpoint, but ip_scsi_io fails with EBADF on them until a new open
// creates another one. A second call does nothing.
void ipsc_closeep()
{
    if (!cs.have_ep) return;
    scmcclosesock(&cs.ep);
    if (cs.ep.reqevt >= 0) scmc_evtclose(cs.ep.reqevt);
    if (cs.ep.rspevt >= 0) scmc_evtclose(cs.ep.rspevt);
    cs.ep.reqevt = cs.ep.rspevt = -1;
    cs.have_ep = false;
}

// Back to the state before the first open: all descriptors become invalid and QARNM_IPCMDRGID is
// read again.
void ipsc_reset()
{
    ipsc_closeep();
    cs.slots.clear();
    cs.rgid_read = false;
    cs.rgid = NO_RGID;
}

// ---------------------------------------------------------------------------------------
// One command

int32_t ipsc_allowance(uint32_t timeout_ms)
{
    // Milliseconds to units of 10 ms, rounded down but at least 1: 3000 gives 300, 5 gives 1. With
    // 0, ipsc_await would give up without receiving once.
    const int32_t t = int32_t(timeout_ms / 10);
    return t < 1 ? 1 : t;
}

// Receives until a datagram passes all checks: family, tag and type, then sender, then sequence
// number. Whatever fails one is logged and dropped. ticks is not reset between rounds, so dropped
// datagrams do not renew the allowance. Returns the result field of the answer, which is left in
// msg, or IPSC_TIMEOUT.
int32_t ipsc_await(rcm_hdl *h, const mgr_sockaddr *from, int32_t inc, int32_t ticks, uint8_t *msg,
                   const char *who, const char *peer)
{
    while (ticks > 0) {
        const int r = scmcrio(RCM_RCVTMO, h, msg, &ticks);
        // -3 ends the wait as a timeout; other failures are tried again while ticks remain.
        if (r == -3) break;
        if (r != 0) continue;
        uint16_t tag;
        std::memcpy(&tag, msg, 2);
        // The tag may come in the other byte order: 0x0200 becomes 0x0002 and 0x0600 becomes
        // 0x0006.
        if (tag == 0x0200 || tag == 0x0600) tag = uint16_t((tag >> 8) | (tag << 8));
        const uint16_t sfam = mgraddr_family(&h->peer);
        const int32_t type = get_host32(msg, offsetof(rcm_msghdr, type));
        if (sfam != mgraddr_family(&h->own) || (tag != RCM_TAG_INET && tag != RCM_TAG_INET6) ||
            (type != R_SC_COMMAND && type != R_SC_COMMAND_ACK)) {
            qarndg_logf("ERROR:%s [Invalid conmsg], rcv_sin_family = 0x%04X, rcv_type = 0x%04X\n", who, sfam,
                        unsigned(type) & 0xFFFF);
            continue;
        }
        // Only the device answers: a datagram from anyone else is no answer, whatever it says.
        if (!from_device(&h->peer, from)) {
            char st[64];
            text_of(&h->peer, st, sizeof st);
            qarndg_logf("ERROR:%s [Invalid sender], rcv_addr = %s, rcv_port = %u, expected = %s\n", who, st,
                        unsigned(mgraddr_port(&h->peer)), peer);
            continue;
        }
        const int32_t got = get_host32(msg, offsetof(rcm_msghdr, seq));
        // A late answer to an earlier command that timed out carries an older number; without this
        // test its data would be taken for the present command's.
        if (got != inc) {
            qarndg_logf("ERROR:%s [Invalid incno], send_incno = %d, rcv_incno = %d\n", who, inc, got);
            continue;
        }
        return get_host32(msg, offsetof(rcm_msghdr, result));
    }
    return IPSC_TIMEOUT;
}

// Sends one command and waits for its answer. Returns -1 when nothing was sent, and 0 otherwise,
// even after a timeout: the caller must look at rq->status. For a read, held is the block that
// ipsc_ioctl kept from the write before it, so both halves go in one datagram.
int ip_scsi_io(const mgr_sockaddr *to, sctl_req *rq, int held_len, const uint8_t *held)
{
    if (!cs.have_ep) {
        errno = EBADF;
        return -1;
    }
    const bool read = rq->flags & 1;
    const uint8_t *data = read ? (held_len > 0 ? held : nullptr) : rq->data;
    const int dlen = read ? (held_len > 0 ? held_len : 0) : int(rq->data_len);
    const int cdblen = rq->cdb_len > 16 ? 16 : int(rq->cdb_len);
    // Keeps the copy below within msg; a data_len too large for an int turns negative and is
    // refused here as well.
    if (dlen < 0 || dlen > IPSC_DATAMAX) {
        errno = EINVAL;
        return -1;
    }
    uint8_t msg[RCM_MSGMAX] = {};
    uint8_t *body = msg + RCM_HDRSZ;
    std::memcpy(msg, &cs.ep.own, sizeof cs.ep.own);
    put_host32(msg, offsetof(rcm_msghdr, type), R_SC_COMMAND);
    std::memcpy(body, rq->cdb, size_t(cdblen));
    if (dlen > 0) std::memcpy(body + IPSC_CDBAREA, data, size_t(dlen));
    // With data the length counts the whole CDB area, as the data starts behind it; without data
    // it counts just the CDB bytes. A 10-byte CDB alone gives 10, with 512 bytes of data
    // IPSC_CDBAREA + 512.
    put_host32(msg, offsetof(rcm_msghdr, len), dlen > 0 ? IPSC_CDBAREA + dlen : cdblen);
    const int32_t inc = ipsc_nextinc();
    put_host32(msg, offsetof(rcm_msghdr, seq), inc);
    // Set for each send, because after a receive ipsc_await finds the sender of the datagram in
    // this field.
    cs.ep.peer = *to;
    char at[64];
    text_of(to, at, sizeof at);
    if (scmcrio(RCM_SEND, &cs.ep, msg, nullptr) != 0) {
        qarndg_logf("ERROR: ip_scsi_io[scmcrio(send) failed]\n");
        errno = EIO;
        return -1;
    }
    rq->status = IPSC_WAITING;
    char who[96];
    std::snprintf(who, sizeof who, "ip_scsi_io(To_addr IP = %s)", at);
    // The answer is received into the buffer of the request, so from here on msg no longer holds
    // what was sent.
    int32_t st = ipsc_await(&cs.ep, to, inc, cmr_answerticks(ipsc_allowance(rq->timeout_ms)), msg, who, at);
    if (st == IPSC_TIMEOUT)
        qarndg_logf("ERROR:ip_scsi_io(To_addr IP = %s) [Timeout for initiating IO]\n", at);
    rq->status = st;
    rq->xfer = 0;
    rq->sense_len = 0;
    // The data the answer carries, within what a datagram holds.
    int32_t alen = st == IPSC_TIMEOUT ? 0 : get_host32(msg, offsetof(rcm_msghdr, len)) - IPSC_CDBAREA;
    if (alen < 0) alen = 0;
    // The length comes from the network; the limit keeps the copies below within msg.
    if (alen > RCM_MSGMAX - RCM_HDRSZ - IPSC_CDBAREA) alen = RCM_MSGMAX - RCM_HDRSZ - IPSC_CDBAREA;
    if (st == IPSC_GOOD) {
        if (!read) {
            rq->xfer = uint32_t(dlen);
        } else if (alen > 0 && uint32_t(alen) <= rq->data_len) {
            std::memcpy(rq->data, body + IPSC_CDBAREA, size_t(alen));
            rq->xfer = uint32_t(alen);
        }
        return 0;
    }
    char title[96];
    std::snprintf(title, sizeof title, "CDB sent to IP = %s", at);
    qarndg_dump(1, title, rq->cdb, cdblen);
    if (st == IPSC_CHECK) {
        if (!read && dlen > 0) qarndg_dump(1, "sent DATA", rq->data, dlen);
        // Sense that does not fit is left out; sense_len then stays 0, and ip_sctl_wtrd fails the
        // transfer without a retry.
        if (alen > 0 && alen <= int32_t(sizeof rq->sense)) {
            std::memset(rq->sense, 0, sizeof rq->sense);
            std::memcpy(rq->sense, body + IPSC_CDBAREA, size_t(alen));
            rq->sense_len = alen;
        }
    }
    return 0;
}

// Carries out an inquiry or a general command on a descriptor. A written block whose code passes
// cmd_wtrd is not sent but held in the context, and the next read takes it along. Such a write
// reports success at once, so a failure of the device shows up at the read.
int ipsc_ioctl(int fd, int op, void *request)
{
    rscsi_ctx *c = ipsc_ctx(fd);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    if (op == SC_INQUIRY) {
        sctl_req r{};
        const uint8_t cdb[6] = {0x12, c->unit, 0, 0, 0xFF, 0};
        std::memcpy(r.cdb, cdb, sizeof cdb);
        r.cdb_len = 6;
        r.flags = 1;
        r.data = static_cast<uint8_t *>(request);
        // The buffer given for an inquiry must hold 256 bytes.
        r.data_len = 256;
        r.timeout_ms = uint32_t(inq_timeout());
        if (ip_scsi_io(&c->addr, &r, 0, nullptr) != 0) return -1;
        if (r.status == IPSC_GOOD) return 0;
        errno = r.status == IPSC_NODEV ? ENXIO : EIO;
        return -1;
    }
    if (op != SC_GENERAL) {
        errno = EINVAL;
        return -1;
    }
    auto *r = static_cast<sctl_req *>(request);
    // The unit of the descriptor replaces whatever the caller put in this byte.
    r->cdb[1] = c->unit;
    if (r->flags & 1) {
        if (ip_scsi_io(&c->addr, r, c->held_len, c->held) != 0) return -1;
        // The device has answered the command, so the block is spent. After a timeout, busy or
        // queue full it stays held, and a repeated read sends it again.
        if (r->status == IPSC_GOOD || r->status == IPSC_CHECK) c->held_len = 0;
        return 0;
    }
    if (r->data_len >= 6 && cmd_wtrd(r->data[CB_CODE])) {
        if (r->data_len > sizeof c->held) {
            errno = EINVAL;
            return -1;
        }
        if (c->held_len > 0)
            qarndg_logf("IP_SCSI : WARNING [Duplicated WT(RD) due to be detected 'WT(RD) sequence after "
                        "WT(RD)' ].\n");
        std::memcpy(c->held, r->data, r->data_len);
        c->held_len = int32_t(r->data_len);
        r->xfer = r->data_len;
        r->status = IPSC_GOOD;
        r->sense_len = 0;
        return 0;
    }
    if (c->held_len > 0) {
        qarndg_logf(
            "IP_SCSI : WARNING [Reset WT(RD) due to be detected 'WT only sequence after WT(RD)' ].\n");
        // Dropped so that a later read does not carry a block which this write has overtaken.
        c->held_len = 0;
    }
    return ip_scsi_io(&c->addr, r, 0, nullptr);
}

// ---------------------------------------------------------------------------------------
// Block transfer

int ip_sctl_wtrd(int write, int fd, uint8_t *buf, int len, int mode)
{
    rscsi_ctx *c = ipsc_ctx(fd);
    if (!c) {
        errno = EBADF;
        return -1;
    }
    // Offset and length must be whole 512-byte blocks, as the CDB counts in blocks.
    if (c->offset < 0 || c->offset % 512 || len <= 0 || len % 512) {
        qarndg_logf("SCSI : Block size Error.\n");
        errno = EINVAL;
        return -1;
    }
    const int montmo = sctl_montimeout();
    const int pause = montmo / 30;
    sctl_req r{};
    r.cdb[0] = write ? 0x2A : 0x28;
    // Offset 1048576 is block 2048 (0x800), which gives 0, 0, 8, 0 in bytes 2 to 5.
    put_be32(r.cdb + 2, uint32_t(c->offset) / 512);
    r.cdb[2] = 0;
    put_be16(r.cdb + 7, uint16_t(len / 512));
    if (cs.rgid >= 0) {
        // Bits 8 to 11 of the number go to the upper half of byte 6, the low eight to byte 9; bit
        // 0 of byte 6 is set even for number 0. 0x123 gives 0x11 and 0x23.
        r.cdb[6] = uint8_t(r.cdb[6] | ((cs.rgid / 16) & 0xF0) | 1);
        r.cdb[9] = uint8_t(cs.rgid & 0xFF);
    }
    if (mode == 1) r.cdb[6] = uint8_t(r.cdb[6] | 2);
    r.flags = write ? 0 : 1;
    r.cdb_len = 10;
    r.data = buf;
    r.data_len = uint32_t(len);
    // ipsc_allowance divides by 10 again, so one attempt is allowed half of montmo: 3000 gives
    // 15000 ms, or 1500 units, with a pause of 100.
    r.timeout_ms = uint32_t(montmo / 2) * 10;
    sctl_retry rt{.who = "IP_SCSI", .retry_unknown = false, .pause = pause};
    for (int n = 0; n < SCTL_ATTEMPTS; ++n) {
        if (ipsc_ioctl(fd, SC_GENERAL, &r) != 0) {
            // Saved first, because logging may change errno.
            const int e = errno;
            qarndg_callerr(QDG_REPORT, SRC, "ipsc_ioctl", "ip_sctl_wtrd");
            errno = e ? e : EIO;
            return -1;
        }
        if (r.status == IPSC_GOOD) {
            if (r.xfer == uint32_t(len)) {
                // The offset moves only after a complete transfer, so a failed one can be repeated
                // at the same place.
                c->offset += len;
                errno = 0;
                return len;
            }
            qarndg_logf("IP_SCSI : Data Length Error xferbytes = %d, data_length = %d bytes.\n", int(r.xfer),
                        len);
            errno = EIO;
            return -1;
        }
        // A timeout has no case of its own and counts as unknown, for which rt has retry_unknown
        // off.
        const sctl_answer a = r.status == IPSC_CHECK ? SCTL_ANS_CHECK
            : r.status == IPSC_BUSY                  ? SCTL_ANS_BUSY
            : r.status == IPSC_QFULL                 ? SCTL_ANS_QFULL
            : r.status == IPSC_NODEV                 ? SCTL_ANS_SELTMO
                                                     : SCTL_ANS_UNKNOWN;
        const int key = r.sense[2] & 0x0F;
        if (a == SCTL_ANS_CHECK) {
            qarndg_logf("IP_SCSI : Check Condition.\n");
            if (r.sense_len <= 0) {
                errno = EINVAL;
                return -1;
            }
            log_ipsense(r);
        }
        const sctl_step next = sctl_retry_step(rt, a, key, r.status, n);
        if (next == SCTL_REFUSED) {
            // The sense is handed back inside the caller's buffer, even for a write, whose data is
            // overwritten there. Key 5 with 32 bytes of sense keeps 24, with 18 bytes 16; key 0
            // keeps 16. A buffer that ends before SCTL_SENSE_AT + 24 gets none.
            const size_t keep = key == 0 ? 16 : (r.sense_len >= 24 ? 24 : 16);
            if (len >= SCTL_SENSE_AT + 24) std::memcpy(buf + SCTL_SENSE_AT, r.sense, keep);
            errno = EINVAL;
            return -1;
        }
        if (next == SCTL_FAILED) break;
    }
    errno = EIO;
    return -1;
}

// ---------------------------------------------------------------------------------------
// Inquiry

namespace {

// Bytes from..to of p as a number of the base, stopping at the first character that is no
// digit of it.
int32_t field(const uint8_t *p, int from, int to, int base)
{
    // Without a digit at the start the result is 0, so a field with leading blanks reads as 0.
    int64_t v = 0;
    for (int i = from; i <= to; ++i) {
        const int ch = p[i];
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (base == 16 && std::isxdigit(ch))
            d = std::tolower(ch) - 'a' + 10;
        else
            break;
        v = v * base + d;
    }
    return int32_t(v);
}

// The one result record of ip_sdevinq83; each inquiry that gets an answer overwrites it.
sdev_info inq_rec;

} // namespace

// Opens the device for a single inquiry and closes it again on each path. The result points at
// inq_rec: the caller does not free it and copies what it needs before the next call.
sdev_info *ip_sdevinq83(const char *name)
{
    const int fd = ip_sctl_open(name, 2);
    if (fd == -1) {
        qarndg_callerr(QDG_REPORT, SRC, "ipsc_open", "ip_sdevinq83");
        return nullptr;
    }
    // Zeroed, so bytes the device did not send are no digits and end a field.
    alignas(512) uint8_t d[512] = {};
    if (ipsc_ioctl(fd, SC_INQUIRY, d) != 0) {
        qarndg_callerr(QDG_REPORT, SRC, "ipsc_ioctl", "ip_sdevinq83");
        ipsc_close(fd);
        return nullptr;
    }
    inq_rec = sdev_info{};
    std::memcpy(inq_rec.vendor, d + 8, 8);
    std::memcpy(inq_rec.product, d + 16, 16);
    if (d[0] != 0) {
        qarndg_logf("This device is NOT harddisk[%s] [%s].\n", inq_rec.vendor, inq_rec.product);
        ipsc_close(fd);
        return nullptr;
    }
    const char *blank = std::strchr(inq_rec.product, ' ');
    const size_t end = blank ? size_t(blank - inq_rec.product) : std::strlen(inq_rec.product);
    // The product name is padded with blanks, so the suffix is sought before the first one:
    // "OPEN-V-CM" followed by blanks has end 9 and counts as a command device.
    inq_rec.cmddev = end >= 3 && std::memcmp(inq_rec.product + end - 3, "-CM", 3) == 0;
    const int addlen = d[4];
    // The additional length leaves out the first five bytes, so 51 means bytes 0 to 55 are there,
    // enough for the fields up to byte 50. With less, the record is still returned, its serial,
    // LDEV and port left as cleared.
    if (addlen < 51) {
        qarndg_logf("WARNING : RAID cannot report 'VOLSTAT' for [%s] [%s].\n", inq_rec.vendor,
                    inq_rec.product);
    } else {
        d[50] = uint8_t(std::toupper(d[50]));
        const bool dec = (addlen > 138 && std::memcmp(d + 128, "ZM00", 4) == 0) ||
            (d[36] == '7' && (d[37] == '1' || d[37] == '3' || d[37] == '5' || d[37] == '7'));
        if (dec) {
            inq_rec.serial = field(d, 36, 43, 10);
        } else if (!(d[36] == '5' && (d[37] == '0' || d[37] == '1'))) {
            // Four hexadecimal digits: "1A2B" gives 6699.
            inq_rec.serial = field(d, 40, 43, 16);
        } else {
            // Five hexadecimal digits, plus 100000 for each step of the decimal number in bytes 36
            // to 38 above 500: "502" followed by "0000A" gives 200000 + 10 = 200010. A blank in
            // byte 38 means nothing is added.
            inq_rec.serial = field(d, 39, 43, 16);
            if (d[38] != ' ') inq_rec.serial += (field(d, 36, 38, 10) - 500) * 100000;
        }
        inq_rec.ldev = field(d, 44, 47, 16);
        // The letter was raised to upper case above, so '1' and 'a' give "CL1-A".
        std::snprintf(inq_rec.port, sizeof inq_rec.port, "CL%c-%c", d[49], d[50]);
    }
    ipsc_close(fd);
    return &inq_rec;
}
