// UDP transport between managers. Divisions: addresses (system records <-> native socket
// addresses, texts); endpoint creation; poll; send; receive and datagram check.
//
// The socket stays unconnected, so datagrams of every manager reach it. An unreachable
// peer is still seen: the socket asks for its errors (IP_RECVERR), so a port-unreachable
// answer to an earlier send makes the next receive fail, as it does on the original host.
#include "osd/sqarnmc_udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/errqueue.h>

#include <cerrno>
#include <cstdio>

#include "lib/qarndg.h"
#include "osd/clockseam.h"
#include "osd/sqarndl.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"
#include "osd/winerr.h"

mgr_sockaddr rcm_lastpeer;
scmc_faulthook scmc_rcvfault_hook = nullptr;

namespace {

constexpr const char *SRC = "sqarnmc";

long host_sendto(int sock, const void *buf, size_t len, int flags, const void *to, unsigned tolen)
{
    return ::sendto(sock, buf, len, flags, static_cast<const sockaddr *>(to), tolen);
}

long host_recvfrom(int sock, void *buf, size_t len, int flags, void *from, unsigned *fromlen)
{
    socklen_t fl = *fromlen;
    const long n = ::recvfrom(sock, buf, len, flags, static_cast<sockaddr *>(from), &fl);
    *fromlen = fl;
    return n;
}

} // namespace

const scmc_udp_calls scmc_udp_host = {host_sendto, host_recvfrom};
scmc_udp_calls scmc_udp = scmc_udp_host;

namespace {

// ---------------------------------------------------------------------------------------
// Addresses

union native_addr {
    sockaddr sa;
    sockaddr_in in4;
    sockaddr_in6 in6;
    sockaddr_storage ss;
};

const uint8_t V4MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The native form of a record; its length, or 0 for a family that is neither IPv4 nor IPv6.
socklen_t to_native(const mgr_sockaddr *a, native_addr *n)
{
    std::memset(n, 0, sizeof *n);
    const uint16_t fam = mgraddr_family(a);
    if (fam == MGRADDR_AF_INET) {
        n->in4.sin_family = AF_INET;
        std::memcpy(&n->in4.sin_port, a->b + 2, 2);
        std::memcpy(&n->in4.sin_addr, mgraddr_v4(a), 4);
        return sizeof n->in4;
    }
    if (fam == MGRADDR_AF_INET6) {
        n->in6.sin6_family = AF_INET6;
        std::memcpy(&n->in6.sin6_port, a->b + 2, 2);
        std::memcpy(&n->in6.sin6_flowinfo, a->b + 4, 4);
        std::memcpy(&n->in6.sin6_addr, mgraddr_v6(a), 16);
        std::memcpy(&n->in6.sin6_scope_id, a->b + 24, 4);
        return sizeof n->in6;
    }
    return 0;
}

void from_native(const native_addr *n, mgr_sockaddr *a)
{
    std::memset(a, 0, sizeof *a);
    if (n->sa.sa_family == AF_INET) {
        mgraddr_setfamily(a, MGRADDR_AF_INET);
        std::memcpy(a->b + 2, &n->in4.sin_port, 2);
        std::memcpy(mgraddr_v4(a), &n->in4.sin_addr, 4);
    } else if (n->sa.sa_family == AF_INET6) {
        mgraddr_setfamily(a, MGRADDR_AF_INET6);
        std::memcpy(a->b + 2, &n->in6.sin6_port, 2);
        std::memcpy(a->b + 4, &n->in6.sin6_flowinfo, 4);
        std::memcpy(mgraddr_v6(a), &n->in6.sin6_addr, 16);
        std::memcpy(a->b + 24, &n->in6.sin6_scope_id, 4);
    }
}

bool is_unspecified(const mgr_sockaddr *a)
{
    static const uint8_t zero[16] = {};
    if (mgraddr_family(a) == MGRADDR_AF_INET) return std::memcmp(mgraddr_v4(a), zero, 4) == 0;
    return std::memcmp(mgraddr_v6(a), zero, 16) == 0;
}

bool is_v4mapped(const mgr_sockaddr *a)
{
    return mgraddr_family(a) == MGRADDR_AF_INET6 && std::memcmp(mgraddr_v6(a), V4MAPPED, 12) == 0;
}

// Turns the peer into the form the own socket can send to: an IPv4 peer of an IPv6 socket
// into its IPv4-mapped address, an IPv4-mapped peer of an IPv4 socket back into IPv4.
void map_peer(const mgr_sockaddr *own, mgr_sockaddr *peer)
{
    const uint16_t ofam = mgraddr_family(own);
    mgr_sockaddr m{};
    if (ofam == MGRADDR_AF_INET6 && mgraddr_family(peer) == MGRADDR_AF_INET) {
        mgraddr_setfamily(&m, MGRADDR_AF_INET6);
        mgraddr_setport(&m, mgraddr_port(peer));
        std::memcpy(mgraddr_v6(&m), V4MAPPED, 12);
        std::memcpy(mgraddr_v6(&m) + 12, mgraddr_v4(peer), 4);
        *peer = m;
    } else if (ofam == MGRADDR_AF_INET && is_v4mapped(peer)) {
        mgraddr_setfamily(&m, MGRADDR_AF_INET);
        mgraddr_setport(&m, mgraddr_port(peer));
        std::memcpy(mgraddr_v4(&m), mgraddr_v6(peer) + 12, 4);
        *peer = m;
    }
}

// ---------------------------------------------------------------------------------------
// The error queue: the destinations whose sends failed

// Adds a destination whose send an error answers to the fault's senders; one of no known
// family, or more than the record holds, is an unknown sender.
void add_sender(scmc_rcvfault *f, const native_addr *n, socklen_t len)
{
    if (!f) return;
    mgr_sockaddr a;
    from_native(n, &a);
    if (len == 0 || (mgraddr_family(&a) != MGRADDR_AF_INET && mgraddr_family(&a) != MGRADDR_AF_INET6)) {
        f->unknown = true;
        return;
    }
    for (int i = 0; i < f->nsenders; i++)
        if (std::memcmp(&f->senders[i], &a, sizeof a) == 0) return;
    if (f->nsenders == SCMC_FLT_SENDERS) {
        f->unknown = true;
        return;
    }
    f->senders[f->nsenders++] = a;
}

// Reads the errors the kernel queued for the socket (ICMP answers to earlier sends), noting
// in f (when given) the destinations of the sends they answer. Returns the errno of the last
// one, or 0 when the queue was empty.
int drain_errqueue(int sock, scmc_rcvfault *f = nullptr)
{
    int last = 0;
    for (int i = 0; i < 64; i++) {
        uint8_t data[RCM_MSGMAX];
        uint8_t ctl[512];
        native_addr from;
        iovec iov{data, sizeof data};
        msghdr mh{};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = ctl;
        mh.msg_controllen = sizeof ctl;
        if (::recvmsg(sock, &mh, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
        add_sender(f, &from, mh.msg_namelen);
        last = ECONNREFUSED;
        for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
            if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
                sock_extended_err ee;
                std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
                if (ee.ee_errno) last = static_cast<int>(ee.ee_errno);
            }
        }
    }
    return last;
}

// The socket error code of an asynchronous error: an unreachable port is reported as a
// reset connection, as the original host does for datagram sockets.
int async_sockerr(int e) { return winerr_from_sock_errno(e, errctx::udp_peer); }

// ---------------------------------------------------------------------------------------
// Send

int send_record(const rcm_hdl *hdl)
{
    char at[64], st[32];
    scmc_addrtext(&hdl->peer, at, sizeof at);
    scmc_servtext(&hdl->peer, st, sizeof st);
    qarndg_seterr(QDG_ERR_CALL, SRC, __LINE__, "@sendto", "remote send to QARNM 'addr=%s,port=%s'\n", at, st);
    qarndg_errreport();
    return -1;
}

// One sendto; 0, or -1 with the socket error set (a full buffer is WSAENOBUFS).
int send_one(const rcm_hdl *hdl, const void *msg, size_t len)
{
    native_addr to;
    const socklen_t tl = to_native(&hdl->peer, &to);
    if (tl == 0) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return -1;
    }
    if (scmc_udp.sendto(hdl->sock, msg, len, MSG_DONTWAIT | MSG_NOSIGNAL, &to, tl) >= 0) return 0;
    return winerr_set_sock_errno(errno, errctx::udp_send);
}

int rio_send(int mode, rcm_hdl *hdl, uint8_t *msg)
{
    uint16_t tag;
    std::memcpy(&tag, msg, 2);
    if (tag != RCM_TAG_INET) {
        tag = RCM_TAG_INET6;
        std::memcpy(msg, &tag, 2);
    }
    map_peer(&hdl->own, &hdl->peer);
    rcm_lastpeer = hdl->peer;
    rcm_msghdr h;
    rcm_gethdr(msg, &h);
    if (h.len < 0 || h.len > RCM_MSGMAX - RCM_HDRSZ) {
        qarndg_logf("ERROR:scmcrio[invalid %s]\n", "@sendto");
        return -1;
    }
    const size_t len = static_cast<size_t>(h.len) + RCM_HDRSZ;
    if (mode == RCM_SENDONE) {
        send_one(hdl, msg, len);
        return 0;
    }
    // A refused port reported here belongs to an earlier datagram; the error is consumed
    // by the failed call, so the send is tried again (a few times at most).
    int stale = 0;
    for (;;) {
        if (send_one(hdl, msg, len) == 0) return 0;
        const int e = WSAGetLastError();
        if (e == WSAEINTR) continue;
        if (e == WSAECONNRESET && ++stale <= 4) continue;
        if (e != WSAENOBUFS) return send_record(hdl);
        // Wait for room, 200 ticks at a time, on the writable bit alone (a readable socket
        // must not turn the wait into a spin).
        hdl->pres = static_cast<uint16_t>(hdl->pres & ~SCMC_WR);
        scmc_pollent w{hdl->sock, SCMC_WR, 0};
        int r;
        while ((r = scmcpoll(&w, 1, RCM_POLLTICKS)) == 0) {}
        if (r < 0) return -1; // the wait failed and was reported
        hdl->pres = static_cast<uint16_t>(hdl->pres | w.pres);
    }
}

// ---------------------------------------------------------------------------------------
// Receive

void lower(int32_t *ticks, const osd_tstamp *start)
{
    if (ticks) *ticks -= osd_elapsed(start);
}

// Modes 1 and 8: waits for the socket to be readable. 1 readable, 0 not, -3 socket gone.
int rio_wait(int mode, rcm_hdl *hdl, int32_t *ticks)
{
    hdl->pres = static_cast<uint16_t>(hdl->pres & ~SCMC_RD);
    hdl->preq = static_cast<uint16_t>(hdl->preq | SCMC_RD);
    if (mode == RCM_RCVTMO) {
        int32_t t = ticks && *ticks > 0 ? *ticks : 0;
        if (scmcpoll(hdl, 1, t) <= 0 || !(hdl->pres & SCMC_RD)) {
            if (ticks) *ticks = 0;
            return 0;
        }
        return 1;
    }
    for (;;) {
        if (hdl->sock < 0) return -3;
        const int r = scmcpoll(hdl, 1, RCM_POLLTICKS);
        if (r > 0 && (hdl->pres & SCMC_RD)) return 1;
        if (r < 0) return 0;
    }
}

// A receive fault of outside input: the owner's hook may take it.
void fault(const rcm_hdl *hdl, const scmc_rcvfault *f)
{
    if (scmc_rcvfault_hook && scmc_rcvfault_hook(hdl, f)) return;
    scmc_rcvfault_write(f);
}

int rio_recv(int mode, rcm_hdl *hdl, uint8_t *msg, int32_t *ticks, const osd_tstamp *start)
{
    if (hdl->sock < 0) return -3;
    if (mode == RCM_RCVWAIT || mode == RCM_RCVTMO) {
        const int w = rio_wait(mode, hdl, ticks);
        if (w == -3) return -3;
        if (w == 0) return -1;
    }
    if (hdl->sock < 0) {
        lower(ticks, start);
        return -3;
    }
    long n;
    native_addr from;
    for (;;) {
        unsigned fl = sizeof from;
        std::memset(&from, 0, sizeof from);
        n = scmc_udp.recvfrom(hdl->sock, msg, RCM_MSGMAX, MSG_DONTWAIT | MSG_TRUNC, &from, &fl);
        if (n >= 0) break;
        int e = errno;
        if (e == EINTR) continue;
        scmc_rcvfault f{};
        f.kind = SCMC_FLT_ASYNC;
        bool own = false;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            // Nothing to read: either nothing came, or only an error of an earlier send.
            const int q = drain_errqueue(hdl->sock, &f);
            if (q == 0) {
                lower(ticks, start);
                return -1;
            }
            f.code = async_sockerr(q);
        } else if (e == ECONNREFUSED || e == EHOSTUNREACH || e == ENETUNREACH || e == EHOSTDOWN) {
            drain_errqueue(hdl->sock, &f);
            f.code = async_sockerr(e);
        } else {
            // A fault of the socket itself: written, never the owner's to take.
            f.code = winerr_from_sock_errno(e);
            own = true;
        }
        // The kernel keeps the error of a send even when its queue has no room for the
        // error's record, which names the destination.
        if (!own && f.nsenders == 0) f.unknown = true;
        WSASetLastError(f.code);
        if (f.code != WSAECONNABORTED && f.code != WSAENOTSOCK) {
            if (own)
                scmc_rcvfault_write(&f);
            else
                fault(hdl, &f);
        }
        lower(ticks, start);
        return f.code == WSAENOTSOCK ? -3 : -1;
    }
    from_native(&from, &hdl->peer);
    const int rc = rcm_checkmsg(msg, n);
    lower(ticks, start);
    if (rc != 0) {
        scmc_rcvfault f{};
        f.kind = SCMC_FLT_MSG;
        f.nsenders = 1;
        f.senders[0] = hdl->peer;
        fault(hdl, &f);
    }
    return rc;
}

uint32_t bswap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

void swap_word(uint8_t *msg, size_t off)
{
    uint32_t v;
    std::memcpy(&v, msg + off, 4);
    v = bswap32(v);
    std::memcpy(msg + off, &v, 4);
}

} // namespace

void scmc_rcvfault_write(const scmc_rcvfault *f)
{
    if (!f) return;
    if (f->kind == SCMC_FLT_MSG) {
        qarndg_logf("ERROR:scmcrio[invalid %s]\n", "@recvfrom");
        return;
    }
    WSASetLastError(f->code);
    qarndg_callerr(QDG_REPORT, SRC, "@recvfrom", nullptr);
}

// ---------------------------------------------------------------------------------------
// Addresses as text

void scmc_addrtext(const mgr_sockaddr *a, char *buf, size_t size)
{
    if (!buf || size == 0) return;
    buf[0] = '\0';
    char t[64] = "";
    if (mgraddr_family(a) == MGRADDR_AF_INET) {
        if (!inet_ntop(AF_INET, mgraddr_v4(a), t, sizeof t)) t[0] = '\0';
    } else if (!ip6_ntop(SDL_AF_INET6, mgraddr_v6(a), t, sizeof t)) {
        t[0] = '\0';
    }
    std::snprintf(buf, size, "%s", t);
}

void scmc_servtext(const mgr_sockaddr *a, char *buf, size_t size)
{
    if (!buf || size == 0) return;
    const uint16_t port = mgraddr_port(a);
    const servent *se = getservbyport(static_cast<int>(htons(port)), "udp");
    if (se && se->s_name)
        std::snprintf(buf, size, "%.30s", se->s_name);
    else
        std::snprintf(buf, size, "%u", static_cast<unsigned>(port));
}

int scmc_islocaladdr(const mgr_sockaddr *a)
{
    native_addr n;
    std::memset(&n, 0, sizeof n);
    socklen_t len;
    if (mgraddr_family(a) == MGRADDR_AF_INET) {
        n.in4.sin_family = AF_INET;
        std::memcpy(&n.in4.sin_addr, mgraddr_v4(a), 4);
        len = sizeof n.in4;
    } else {
        n.in6.sin6_family = AF_INET6;
        std::memcpy(&n.in6.sin6_addr, mgraddr_v6(a), 16);
        len = sizeof n.in6;
    }
    const int fd = ::socket(n.sa.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const int ok = ::bind(fd, &n.sa, len) == 0 ? 1 : 0;
    ::close(fd);
    return ok;
}

int scmc_servport(const char *name)
{
    if (!name || !*name) return -1;
    const servent *se = getservbyname(name, "udp");
    if (!se) return -1;
    return ntohs(static_cast<uint16_t>(se->s_port));
}

// ---------------------------------------------------------------------------------------
// Endpoint

int scmcrepcr(rcm_hdl *hdl, const mgr_sockaddr *addr)
{
    hdl->own = *addr;
    if (mgraddr_port(&hdl->own) == 0) {
        qarndg_logf("ERROR:scmcfg[Can't set to sin_port ]\n");
        return -1;
    }
    const bool v4 = mgraddr_family(&hdl->own) == MGRADDR_AF_INET;
    if (v4)
        qarndg_lognf("QARNM set to IPv4 ( INET  value = %d)\n", MGRADDR_AF_INET);
    else
        qarndg_lognf("QARNM set to IPv6 ( INET6 value = %d)\n", MGRADDR_AF_INET6);
    if (is_unspecified(&hdl->own))
        qarndg_logf("WARNING: QARNM had to set in_addr == '0' for my Remote endpoint.\n");

    hdl->sock = -1;
    hdl->incr = 0;
    hdl->reqevt = scmc_evtcreate();
    if (hdl->reqevt < 0) {
        qarndg_seterr(QDG_ERR_CALL, SRC, __LINE__, "#CreateEvent", "Remote req event");
        qarndg_errreport();
        return -1;
    }
    hdl->rspevt = scmc_evtcreate();
    if (hdl->rspevt < 0) {
        qarndg_seterr(QDG_ERR_CALL, SRC, __LINE__, "#CreateEvent", "Remote resp event");
        qarndg_errreport();
        scmc_evtclose(hdl->reqevt);
        hdl->reqevt = -1;
        return -1;
    }
    auto drop_events = [hdl] {
        scmc_evtclose(hdl->reqevt);
        scmc_evtclose(hdl->rspevt);
        hdl->reqevt = hdl->rspevt = -1;
    };

    char at[64], st[32];
    scmc_addrtext(&hdl->own, at, sizeof at);
    scmc_servtext(&hdl->own, st, sizeof st);

    native_addr na;
    const socklen_t nl = to_native(&hdl->own, &na);
    const int fd = nl ? ::socket(na.sa.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0) {
        if (nl)
            winerr_set_sock_errno(errno);
        else
            WSASetLastError(WSAEAFNOSUPPORT);
        qarndg_callerr(QDG_REPORT, SRC, "@socket", nullptr);
        drop_events();
        return -1;
    }
    const int on = 1, off = 0;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    if (!v4) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        // IPv4 peers are reached through their IPv4-mapped addresses.
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, &na.sa, nl) != 0) {
        winerr_set_sock_errno(errno);
        qarndg_seterr(QDG_ERR_CALL, SRC, __LINE__, "@bind", "Check 'IP addr=%s, port=%s'\n", at, st);
        qarndg_errreport();
        ::close(fd);
        drop_events();
        return -1;
    }
    hdl->sock = fd;
    return 0;
}

int scmcgethostname(char *buf, int size)
{
    if (!buf || size <= 0) {
        WSASetLastError(WSAEFAULT);
        return -1;
    }
    if (::gethostname(buf, size_t(size)) != 0) {
        buf[0] = '\0';
        if (errno == ENAMETOOLONG || errno == EINVAL) {
            WSASetLastError(WSAEFAULT);
            return -1;
        }
        return winerr_set_sock_errno(errno);
    }
    // A name that fills the buffer exactly comes back unterminated: it does not fit.
    if (std::memchr(buf, '\0', size_t(size)) == nullptr) {
        buf[0] = '\0';
        WSASetLastError(WSAEFAULT);
        return -1;
    }
    return 0;
}

int scmcclosesock(rcm_hdl *hdl)
{
    if (!hdl) return 0;
    const int fd = hdl->sock;
    hdl->sock = -1;
    if (fd < 0) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    if (::close(fd) != 0) return winerr_set_sock_errno(errno);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Poll

int scmcpoll(scmc_pollent *ents, int count, int32_t ticks)
{
    // Each set holds SCMC_SETMAX sockets at most, so the entries fit on the stack.
    pollfd fds[2 * SCMC_SETMAX];
    int owner[2 * SCMC_SETMAX];
    unsigned nfds = 0;
    int nrd = 0, nwr = 0;
    for (int i = 0; i < count; i++) {
        scmc_pollent &e = ents[i];
        if (e.sock < 0) continue;
        short ev = 0;
        if ((e.preq & SCMC_RD) && nrd < SCMC_SETMAX) {
            ev |= POLLIN;
            nrd++;
        }
        if ((e.preq & SCMC_WR) && nwr < SCMC_SETMAX) {
            ev |= POLLOUT;
            nwr++;
        }
        if (!ev) continue;
        fds[nfds] = pollfd{e.sock, ev, 0};
        owner[nfds++] = i;
    }
    const int ms = ticks < 0 ? -1 : (ticks > INT32_MAX / OSD_TICK_MS ? INT32_MAX : ticks * OSD_TICK_MS);
    const int r = clock_poll(fds, nfds, ms);
    if (r < 0) {
        const int e = errno;
        if (e == EINTR) return 0;
        qarndg_errclear(true);
        winerr_set_sock_errno(e);
        qarndg_callerr(QDG_REPORT, SRC, "@select", nullptr);
        return -1;
    }
    int ready = 0;
    for (unsigned k = 0; k < nfds; k++) {
        scmc_pollent &e = ents[owner[k]];
        const short rev = fds[k].revents;
        // An error or a closed descriptor counts as ready, so the next call on it reports.
        const short bad = POLLERR | POLLHUP | POLLNVAL;
        if ((fds[k].events & POLLIN) && (rev & (POLLIN | bad))) {
            e.pres = static_cast<uint16_t>(e.pres | SCMC_RD);
            ready++;
        }
        if ((fds[k].events & POLLOUT) && (rev & (POLLOUT | bad))) {
            e.pres = static_cast<uint16_t>(e.pres | SCMC_WR);
            ready++;
        }
    }
    return ready;
}

// ---------------------------------------------------------------------------------------
// Send and receive

int scmcrio(int mode, rcm_hdl *hdl, void *msg, int32_t *ticks)
{
    if (!hdl || !msg) return -1;
    auto *m = static_cast<uint8_t *>(msg);
    switch (mode) {
    case RCM_SEND:
    case RCM_SENDONE: return rio_send(mode, hdl, m);
    case RCM_RCVWAIT:
    case RCM_RCVTMO:
    case RCM_RCVNOW: {
        osd_tstamp start;
        osd_gettime(&start);
        return rio_recv(mode, hdl, m, ticks, &start);
    }
    default: return -1;
    }
}

int rcm_checkmsg(void *msg, long n)
{
    // The header is read only once it has wholly arrived.
    if (n < RCM_HDRSZ || n > RCM_MSGMAX) return -1;
    auto *m = static_cast<uint8_t *>(msg);
    uint16_t tag;
    std::memcpy(&tag, m, 2);
    if (tag == 0x0200 || tag == 0x0600) {
        swap_word(m, offsetof(rcm_msghdr, type));
        swap_word(m, offsetof(rcm_msghdr, result));
        swap_word(m, offsetof(rcm_msghdr, len));
    }
    int32_t len;
    std::memcpy(&len, m + offsetof(rcm_msghdr, len), 4);
    return static_cast<long>(len) + RCM_HDRSZ == n ? 0 : -1;
}
