// Platform layer sqarnmc: the local message channel over mailslots, events and waits.
//
// Divisions: names; mailslot sockets; endpoint set-up and close; peer slots; send;
// receive; waits and events. A mailslot is an AF_UNIX datagram socket bound at
// <root>/mailslot/NAME (through a descriptor of the folder below a long root,
// hostroot_sockaddr). A write handle is the endpoint's own socket, so that every datagram
// leaves from the sender's bound address and the receiver's recvfrom names the real sender;
// a header's sender field is never trusted alone. A slot only borrows it: opening and closing
// a slot cost no system call, and closing the own socket closes every slot.
#include "osd/sqarnmc.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/names.h"
#include "lib/qarndg.h"
#include "osd/clockseam.h"
#include "osd/hostroot.h"
#include "osd/sqarnmp.h"
#include "osd/winerr.h"

lcm_addr lcm_mgraddr;
lcm_addr lcm_cliprefix;

namespace {

const char SRC[] = "sqarnmc";
const char MSPREFIX[] = "\\\\.\\mailslot\\";

struct sqarnmc_state {
    int once_create; // "#CreateMailslot" of a client reported once
    int once_death;  // "QARNM death detected" logged once
};
sqarnmc_state st;

void setaddr(lcm_addr *a, const char *name)
{
    std::memset(a, 0, sizeof *a);
    a->family = LCM_FAMILY;
    std::snprintf(a->name, sizeof a->name, "%s", name);
}

// The host socket path of a mailslot name; false (last error set) when it has none.
bool slotpath(const char *name, sockaddr_un *sa, socklen_t *len)
{
    std::string p;
    unsigned n = 0;
    if (hostroot_map(name, p) != 0 || hostroot_sockaddr(p, sa, &n) != 0) return false;
    *len = static_cast<socklen_t>(n);
    return true;
}

// True when the sender's address names its socket in the mailslot folder. An address of the
// descriptor form (a long root) names the entry but not the folder that the sender's
// descriptor stood for: it stands for the socket of that name in the mailslot folder only when
// that socket belongs to the sending process's user, as the kernel tells, so that no process
// can send in the name of another user's socket.
bool sender_named(const char *path, const char *name, long uid)
{
    if (!hostroot_sockaddr_byfd(path)) return true;
    std::string p;
    struct stat sb;
    return name[0] && uid >= 0 && hostroot_map(name, p) == 0 && ::lstat(p.c_str(), &sb) == 0 &&
        S_ISSOCK(sb.st_mode) && static_cast<long>(sb.st_uid) == uid;
}

// 0 when a live socket listens at the path; else the last error (2 missing or stale).
int probe_path(const sockaddr_un *sa, socklen_t len)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return winerr_set_errno(errno), static_cast<int>(GetLastError());
    const int r = ::connect(fd, reinterpret_cast<const sockaddr *>(sa), len);
    const int e = errno;
    ::close(fd);
    if (r == 0) return 0;
    winerr_set_errno(e);
    return static_cast<int>(GetLastError());
}

// CreateMailslot: binds the socket, replacing a stale file left by a dead process. Every
// send and receive on it passes MSG_DONTWAIT but the timed receive of an endpoint on the
// host's clock (bound_receives), whose socket alone is made blocking.
int mailslot_create(const char *name, mode_t mode, bool blocking = false)
{
    sockaddr_un sa;
    socklen_t len;
    // The mailslot folder is made only when it is found missing: by the bind below, or here
    // for a long root, which reaches the folder through a descriptor of it.
    if (!slotpath(name, &sa, &len)) {
        hostroot_sub("mailslot");
        if (!slotpath(name, &sa, &len)) return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return winerr_set_errno(errno);
    // The bind is tried first: the path is usually free, and only a taken one is looked at.
    int r = ::bind(fd, reinterpret_cast<const sockaddr *>(&sa), len);
    if (r != 0 && errno == ENOENT) {
        hostroot_sub("mailslot");
        r = ::bind(fd, reinterpret_cast<const sockaddr *>(&sa), len);
    }
    struct stat sb;
    if (r != 0 && errno == EADDRINUSE && ::lstat(sa.sun_path, &sb) == 0) {
        if (!S_ISSOCK(sb.st_mode) || probe_path(&sa, len) == 0) {
            ::close(fd);
            SetLastError(ERROR_ALREADY_EXISTS);
            return -1;
        }
        ::unlink(sa.sun_path);
        r = ::bind(fd, reinterpret_cast<const sockaddr *>(&sa), len);
    }
    if (r != 0) {
        const int e = errno;
        ::close(fd);
        return winerr_set_errno(e);
    }
    ::chmod(sa.sun_path, mode);
    return fd;
}

void mailslot_remove(int fd)
{
    sockaddr_un sa;
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0 &&
        len > offsetof(sockaddr_un, sun_path) && sa.sun_path[0])
        ::unlink(sa.sun_path);
    ::close(fd);
}

// The same for an endpoint's own socket, whose name gives its path without asking the socket.
void mailslot_remove(int fd, const lcm_addr &me)
{
    sockaddr_un sa;
    socklen_t len;
    if (me.name[0] && slotpath(me.name, &sa, &len)) {
        ::unlink(sa.sun_path);
        ::close(fd);
        return;
    }
    mailslot_remove(fd);
}

int32_t hdr_length(const void *msg)
{
    int32_t v;
    std::memcpy(&v, static_cast<const char *>(msg) + 124, 4);
    return v;
}

// The process id after the last underscore of a client name.
int name_pid(const char *name)
{
    const char *u = std::strrchr(name, '_');
    return u ? std::atoi(u + 1) : 0;
}

int32_t ticks_since(int64_t start_us) { return static_cast<int32_t>((clock_mono_us() - start_us) / 10000); }

// The user that the installation names for the manager (QARNM_MGRUSER: a name or a
// number), or -1.
long named_mgruid()
{
    const char *v = std::getenv("QARNM_MGRUSER");
    if (!v || !*v) return -1;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end == 0 && n >= 0) return n;
    const passwd *pw = ::getpwnam(v);
    return pw ? static_cast<long>(pw->pw_uid) : -1;
}

// The owner of the manager's socket when it may be the manager (root, the process's own
// user, or the named one); -1 for any other owner or no socket.
long manager_owner(const lcm_addr *addr)
{
    sockaddr_un sa;
    socklen_t len;
    struct stat sb;
    if (!slotpath(addr->name, &sa, &len) || ::lstat(sa.sun_path, &sb) != 0 || !S_ISSOCK(sb.st_mode))
        return -1;
    const long uid = static_cast<long>(sb.st_uid);
    if (uid == 0 || uid == static_cast<long>(::geteuid()) || uid == named_mgruid()) return uid;
    qarndg_logf("ERROR:scmclcon[%s is owned by uid %ld, not by the manager]\n", addr->name, uid);
    return -1;
}

long host_send(int fd, const void *buf, size_t len, const void *to, unsigned tolen)
{
    return ::sendto(fd, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL, static_cast<const sockaddr *>(to), tolen);
}

// One datagram from fd, with its sender and the kernel's credentials of the sender; flags
// as recvmsg takes them besides MSG_TRUNC and MSG_CMSG_CLOEXEC.
long recv_flags(int fd, void *buf, size_t len, char *from, size_t fromsz, long *uid, long *pid, long *gid,
                int flags)
{
    sockaddr_un sa;
    std::memset(&sa, 0, sizeof sa);
    iovec iov{buf, len};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(ucred))];
    msghdr mh{};
    mh.msg_name = &sa;
    mh.msg_namelen = sizeof sa;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    *uid = *pid = *gid = -1;
    if (fromsz) from[0] = 0;
    const ssize_t n = ::recvmsg(fd, &mh, MSG_TRUNC | MSG_CMSG_CLOEXEC | flags);
    if (n < 0) return n;
    if (mh.msg_namelen > offsetof(sockaddr_un, sun_path) && fromsz) {
        sa.sun_path[sizeof sa.sun_path - 1] = 0;
        const size_t take = std::min(std::strlen(sa.sun_path), fromsz - 1);
        std::memcpy(from, sa.sun_path, take);
        from[take] = 0;
    }
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cr;
            std::memcpy(&cr, CMSG_DATA(c), sizeof cr);
            *uid = static_cast<long>(cr.uid);
            *pid = static_cast<long>(cr.pid);
            *gid = static_cast<long>(cr.gid);
        }
    }
    return n;
}

long host_recv(int fd, void *buf, size_t len, char *from, size_t fromsz, long *uid, long *pid, long *gid)
{
    return recv_flags(fd, buf, len, from, fromsz, uid, pid, gid, MSG_DONTWAIT);
}

// 1 when the user of uid belongs to gid by the group database (primary or supplementary).
bool user_in_group(long uid, long gid)
{
    passwd pw, *res = nullptr;
    char buf[4096];
    if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buf, sizeof buf, &res) != 0 || !res) return false;
    if (static_cast<long>(pw.pw_gid) == gid) return true;
    gid_t groups[256];
    int n = 256;
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups, &n) < 0) return false;
    for (int i = 0; i < n; i++)
        if (static_cast<long>(groups[i]) == gid) return true;
    return false;
}

} // namespace

const scmc_ms_calls scmc_ms_host = {host_send, host_recv};
scmc_ms_calls scmc_ms = scmc_ms_host;

// ---------------------------------------------------------------------------------------
// Names

void scmc_mgrname(int dom, int inst, char *buf)
{
    if (inst_isset())
        std::snprintf(buf, LCM_NAMESZ, "%slcmep%d%d", MSPREFIX, dom, inst);
    else
        std::snprintf(buf, LCM_NAMESZ, "%slcmep", MSPREFIX);
}

void scmc_cliname(int dom, int inst, char *buf)
{
    const unsigned secs = static_cast<unsigned>(clock_real_us() / 1000000);
    if (inst_isset())
        std::snprintf(buf, LCM_NAMESZ, "%slcmcl%d%d_%x_%d", MSPREFIX, dom, inst, secs, osd_getpid());
    else
        std::snprintf(buf, LCM_NAMESZ, "%slcmcl_%x_%d", MSPREFIX, secs, osd_getpid());
}

void scmc_prefixname(int dom, int inst, char *buf)
{
    if (inst_isset())
        std::snprintf(buf, LCM_NAMESZ, "%slcmcl%d%d_", MSPREFIX, dom, inst);
    else
        std::snprintf(buf, LCM_NAMESZ, "%slcmcl_", MSPREFIX);
}

void scmc_pathname(const char *path, char *out)
{
    hostroot_slotname_to(path, out, LCM_NAMESZ);
}

void scmc_reset()
{
    st = sqarnmc_state{};
    std::memset(&lcm_mgraddr, 0, sizeof lcm_mgraddr);
    std::memset(&lcm_cliprefix, 0, sizeof lcm_cliprefix);
}

int scmc_mailslot_create(const char *name, int mode)
{
    return mailslot_create(name, static_cast<mode_t>(mode));
}
void scmc_mailslot_close(int fd)
{
    if (fd >= 0) mailslot_remove(fd);
}

// ---------------------------------------------------------------------------------------
// Endpoint set-up and close

void scmc_hdlinit(lcm_hdl *ep)
{
    std::memset(ep, 0, sizeof *ep);
    ep->own = -1;
    ep->reqevt = ep->rspevt = -1;
    ep->mgruid = -1;
    ep->fromuid = ep->fromgid = ep->frompid = -1;
    ep->admitgid = -1;
}

namespace {

// On the host's clock, with the host's receive, an endpoint's socket is made blocking and
// bounds each receive itself: the wait and the datagram in one call.
bool receives_timed() { return clock_is_host() && scmc_ms.recv == host_recv; }

// The bound of a blocking socket's receives, LCM_RDTMO_MS as a poll would wait. Without it
// the socket may not block: it is made non-blocking again and waits by poll.
void bound_receives(lcm_hdl *ep)
{
    const int ms = clock_host_ms(LCM_RDTMO_MS);
    const timeval tv{ms / 1000, (ms % 1000) * 1000};
    ep->rcvtimed = ::setsockopt(ep->own, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    if (!ep->rcvtimed) (void)::fcntl(ep->own, F_SETFL, O_NONBLOCK);
}

} // namespace

int scmclcon(int dom, int inst, lcm_hdl *ep)
{
    qarndg_errclear(true);
    const int reqevt = ep->reqevt, rspevt = ep->rspevt, silence = ep->silence;
    scmc_hdlinit(ep);
    ep->reqevt = reqevt;
    ep->rspevt = rspevt;
    ep->silence = silence;
    char name[LCM_NAMESZ];
    scmc_mgrname(dom, inst, name);
    setaddr(&ep->peer, name);
    lcm_mgraddr = ep->peer;
    scmc_cliname(dom, inst, name);
    setaddr(&ep->me, name);

    // Any manager may answer a client (it can run as another user); a reply is accepted
    // only from the manager's socket, which the receive path checks. On the host's clock,
    // with the host's receive, the socket blocks and bounds each receive itself.
    const bool timed = receives_timed();
    const int fd = mailslot_create(ep->me.name, 0666, timed);
    if (fd < 0) {
        if (!st.once_create) {
            st.once_create = 1;
            qarndg_seterr(QDG_ERR_CALL | QDG_ERR_NOFMT, SRC, __LINE__, "#CreateMailslot");
            qarndg_errreport();
        }
        return -1;
    }
    ep->own = fd;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    if (timed) bound_receives(ep);
    long owner = -1;
    if (scmcprobe(&ep->peer, 0, &st.once_death) != 0 || (owner = manager_owner(&ep->peer)) < 0) {
        if (!st.once_death) {
            qarndg_logf("%d:QARNM death detected or access is denied.\n", osd_getpid());
            st.once_death = 1;
        }
        mailslot_remove(ep->own, ep->me);
        ep->own = -1;
        return -1;
    }
    ep->mgruid = static_cast<int32_t>(owner);
    return 0;
}

int scmclepcr(lcm_hdl *ep)
{
    const bool everycli = std::getenv("QARNM_EVERYCLI") != nullptr;
    scmc_hdlinit(ep);
    ep->role = 1;
    ep->reqevt = scmc_evtcreate();
    if (ep->reqevt < 0) {
        qarndg_seterr(QDG_ERR_CALL, SRC, __LINE__, "#CreateEvent", "Local req event");
        qarndg_errreport();
        return -1;
    }
    ep->rspevt = scmc_evtcreate();
    if (ep->rspevt < 0) {
        qarndg_seterr(QDG_ERR_CALL, SRC, __LINE__, "#CreateEvent", "Local resp event");
        qarndg_errreport();
        scmc_evtclose(ep->reqevt);
        ep->reqevt = -1;
        return -1;
    }
    char name[LCM_NAMESZ];
    scmc_mgrname(dom_get(), inst_get(), name);
    setaddr(&ep->me, name);
    lcm_mgraddr = ep->me;
    const bool timed = receives_timed();
    const int fd = mailslot_create(ep->me.name, everycli ? 0666 : 0660, timed);
    if (fd < 0) {
        qarndg_seterr(QDG_ERR_CALL | QDG_ERR_NOFMT, SRC, __LINE__, "#CreateMailslot");
        qarndg_errreport();
        return -1;
    }
    ep->own = fd;
    // Every request then carries its sender's credentials, which decide whether the sender
    // may control the manager.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    if (timed) bound_receives(ep);
    {
        sockaddr_un sa;
        socklen_t len;
        struct stat sb;
        if (slotpath(ep->me.name, &sa, &len) && ::lstat(sa.sun_path, &sb) == 0)
            ep->admitgid = static_cast<int32_t>(sb.st_gid);
    }
    scmc_prefixname(dom_get(), inst_get(), name);
    setaddr(&lcm_cliprefix, name);
    return 0;
}

int scmcisalive(int dom, int inst)
{
    qarndg_errclear(true);
    lcm_addr a;
    char name[LCM_NAMESZ];
    scmc_mgrname(dom, inst, name);
    setaddr(&a, name);
    return scmcprobe(&a, 0, nullptr) == 0 ? 1 : 0;
}

int scmcprobe(const lcm_addr *addr, int failval, int *once)
{
    sockaddr_un sa;
    socklen_t len;
    int err;
    if (!slotpath(addr->name, &sa, &len))
        err = static_cast<int>(GetLastError());
    else
        err = probe_path(&sa, len);
    if (err == 0) return 0;
    SetLastError(static_cast<uint32_t>(err));
    if (once && *once == 0) {
        qarndg_seterr(QDG_ERR_CALL | QDG_ERR_NOFMT, SRC, __LINE__, "#CreateFile");
        qarndg_errreport();
    }
    return failval ? failval : -1;
}

namespace {

// Closes a slot's write handle: a descriptor of its own when it has one (the own socket was
// a standard stream's number), nothing when it borrows the own socket.
void slot_release(lcm_hdl *ep, lcm_slot *slot)
{
    if (slot->wh > 0 && slot->wh != ep->own) ::close(slot->wh);
    slot->wh = 0;
    slot->open = 0;
    slot->stuck = 0;
    slot->salen = 0;
}

// Closes the own socket and with it every slot, which writes through it.
void own_close(lcm_hdl *ep)
{
    for (lcm_slot &s : ep->slot) slot_release(ep, &s);
    ep->nslots = 0;
    if (ep->own >= 0) mailslot_remove(ep->own, ep->me);
    ep->own = -1;
}

} // namespace

void scmcclose(lcm_hdl *ep)
{
    own_close(ep);
    ep->connected = 0;
}

void scmcclclose(lcm_hdl *ep, int go)
{
    if (!go) return;
    own_close(ep);
}

void scmcepclose(lcm_hdl *ep)
{
    own_close(ep);
    scmc_evtclose(ep->reqevt);
    scmc_evtclose(ep->rspevt);
    ep->reqevt = ep->rspevt = -1;
}

// ---------------------------------------------------------------------------------------
// Peer slots

lcm_slot *scmcgetslot(lcm_hdl *ep)
{
    // The peer of the last send first: a command's requests come one after another.
    const auto is_peer = [ep](const lcm_slot &s) { return s.wh > 0 && !std::strcmp(s.peer.name, ep->peer.name); };
    if (ep->lastslot >= 0 && ep->lastslot < LCM_NSLOTS && is_peer(ep->slot[ep->lastslot]))
        return &ep->slot[ep->lastslot];
    lcm_slot *s = nullptr;
    for (auto &c : ep->slot)
        if (is_peer(c)) {
            s = &c;
            break;
        }
    if (!s)
        for (auto &c : ep->slot)
            if (c.wh <= 0) {
                s = &c;
                break;
            }
    if (!s) {
        s = &ep->slot[ep->evict];
        scmcslotclose(ep, s);
        ep->evict = (ep->evict + 1) % LCM_NSLOTS;
    }
    ep->lastslot = static_cast<int32_t>(s - ep->slot);
    return s;
}

lcm_slot *scmcnextslot(lcm_hdl *ep)
{
    for (int i = 0; i < LCM_NSLOTS; ++i) {
        if (ep->rr < 0 || ep->rr >= LCM_NSLOTS) ep->rr = 0;
        lcm_slot *s = &ep->slot[ep->rr];
        ep->rr = (ep->rr + 1) % LCM_NSLOTS;
        if (s->wh > 0) return s;
    }
    return nullptr;
}

int scmcslotclose(lcm_hdl *ep, lcm_slot *slot)
{
    if (!slot) {
        if (ep->own < 0) return 0;
        scmcclose(ep);
        return 1;
    }
    if (slot->wh <= 0) return 0;
    slot_release(ep, slot);
    if (ep->nslots > 0) ep->nslots--;
    return 1;
}

namespace {

// Opens the slot to the endpoint's peer; with probe, only once a live socket is found there.
int openslot(lcm_hdl *ep, lcm_slot *slot, bool probe)
{
    sockaddr_un sa;
    socklen_t len;
    if (!slotpath(ep->peer.name, &sa, &len)) return -1;
    static_assert(sizeof sa == sizeof slot->sa);
    if (probe) {
        const int err = probe_path(&sa, len);
        if (err != 0) {
            SetLastError(static_cast<uint32_t>(err));
            return -1;
        }
    }
    if (!slot) return ep->own >= 0 ? 0 : -1;
    if (ep->own < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    // The own socket itself, unless its number is 0, which marks a slot without a handle.
    const int fd = ep->own > 0 ? ep->own : ::fcntl(ep->own, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return winerr_set_errno(errno);
    slot->wh = fd;
    slot->peer = ep->peer;
    slot->open = 1;
    slot->stuck = 0;
    std::memcpy(slot->sa, &sa, sizeof sa);
    slot->salen = len;
    ep->nslots++;
    return 0;
}

} // namespace

int scmcopenpipe(lcm_hdl *ep, lcm_slot *slot) { return openslot(ep, slot, true); }

// ---------------------------------------------------------------------------------------
// Send

namespace {

// A full queue is waited out for about two seconds of the clock, and for at least this much
// of the host's own time as well: under a fast clock (DUO_TIMESCALE) two seconds are a couple
// of host milliseconds, in which a loaded machine may not run the reading process at all. A
// fake clock's waits give a reader a grace of their own, so it applies to the host's clock.
constexpr int64_t ROOM_FLOOR_US = 1000000;
// A manager that lives but stays silent beyond the client's limit (the longest the manager
// may work on the request by its own settings, and a margin) is taken as dead, whether the
// client waits for its answer or for room in its queue. The limit follows the manager's
// clock and its floors of host time, so the client keeps none of its own.
bool silent_since(const lcm_hdl *ep, int64_t start_us)
{
    return ep->silence > 0 && clock_mono_us() - start_us > int64_t{ep->silence} * OSD_TICK_MS * 1000;
}


// How a sender waits for room: the socket that watches the receiver's queue (-2 not yet
// made, -1 none to be had), and the sleep that follows a wake after which the send was
// refused again at once.
struct room_wait {
    int probe = -2;
    bool woke = false;
    int64_t backoff_us = 100;
    ~room_wait()
    {
        if (probe >= 0) ::close(probe);
    }
};

// A wait on one descriptor of up to ms, through the clock seam or, with host, on the host's
// own clock.
int wait_fd(pollfd *p, int ms, bool host)
{
    if (!host) return clock_poll(p, 1, ms);
    for (;;) {
        const int r = ::poll(p, 1, ms);
        if (r >= 0 || errno != EINTR) return r;
    }
}

// Waits up to ms for room to send from fd to the socket at sa: in the sender's own buffer
// when that is what is full, else in the receiver's queue, which only a socket connected to
// the receiver can watch (poll reports it writable once the receiver has read). Where the
// queue cannot be watched, or a wake found no room after all, it sleeps instead, a little
// longer each time, up to a tick.
void wait_room(room_wait &w, int fd, const sockaddr_un &sa, socklen_t len, int ms, bool host)
{
    pollfd own{fd, POLLOUT, 0};
    if (wait_fd(&own, 0, host) != 1) {
        wait_fd(&own, ms, host);
        return;
    }
    if (w.probe == -2) {
        w.probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (w.probe >= 0 && ::connect(w.probe, reinterpret_cast<const sockaddr *>(&sa), len) != 0) {
            ::close(w.probe);
            w.probe = -1;
        }
    }
    if (w.probe >= 0 && !w.woke) {
        pollfd peer{w.probe, POLLOUT, 0};
        w.woke = wait_fd(&peer, ms, host) == 1;
        return;
    }
    w.woke = false;
    const int64_t us = std::min<int64_t>(w.backoff_us, int64_t(ms) * 1000);
    if (host) {
        timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
    } else
        clock_sleep_us(us);
    w.backoff_us = std::min<int64_t>(w.backoff_us * 2, int64_t(OSD_TICK_MS) * 1000);
}

} // namespace

int scmcwrpipe(int mode, lcm_hdl *ep, lcm_slot *slot, const void *msg, int count)
{
    sockaddr_un sa;
    socklen_t len = slot->salen;
    if (len > 0)
        std::memcpy(&sa, slot->sa, sizeof sa);
    else if (!slotpath(slot->peer.name, &sa, &len))
        return -1;
    // The manager waits out a full client queue, but only about two seconds (and
    // ROOM_FLOOR_US of host time): a stopped client must not block the manager for good. A
    // client waits for a busy manager as long as the manager lives, up to its silence limit:
    // a manager that lives but reads nothing (stopped) must not hold a command for good. The
    // wait ends as soon as the queue has room.
    constexpr int64_t BOUND_US = int64_t(LCM_WRRETRY_TICKS) * OSD_TICK_MS * 1000;
    const int64_t floor_us = clock_is_host() ? ROOM_FLOOR_US : 0;
    room_wait w;
    int64_t since = clock_mono_us(), host_since = clock_host_us();
    const int64_t first = since;
    for (;;) {
        const long n = scmc_ms.send(slot->wh, msg, static_cast<size_t>(count), &sa, len);
        if (n > 0) return 0;
        winerr_set_errno(n == 0 ? EAGAIN : errno, errctx::ms_send);
        if (mode != LCM_SEND) return -1;
        const uint32_t le = GetLastError();
        const bool full = n == 0 || le == ERROR_INVALID_USER_BUFFER || le == ERROR_NOT_ENOUGH_MEMORY ||
            le == ERROR_NOT_ENOUGH_QUOTA;
        if (full && ep && ep->role == 0 && silent_since(ep, first)) {
            SetLastError(le); // as for a manager that has gone: the caller logs it dead
            return -1;
        }
        if (full) {
            int64_t waited = clock_mono_us() - since;
            int64_t host_left = floor_us - (clock_host_us() - host_since);
            if (waited >= BOUND_US && host_left <= 0 && ep && ep->role == 0 &&
                scmcprobe(&slot->peer, 0, nullptr) == 0) {
                since = clock_mono_us();
                host_since = clock_host_us();
                waited = 0;
                host_left = floor_us;
            }
            if (waited < BOUND_US) {
                wait_room(w, slot->wh, sa, len, int((BOUND_US - waited + 999) / 1000), false);
                continue;
            }
            if (host_left > 0) {
                wait_room(w, slot->wh, sa, len, int((host_left + 999) / 1000), true);
                continue;
            }
        }
        qarndg_seterr(QDG_ERR_CALL, SRC, __LINE__, "#WriteFile", "local pipe write to process '%s'\n",
                      slot->peer.name);
        qarndg_errreport();
        SetLastError(le); // the caller tells a full queue from a gone peer by it
        return -1;
    }
}

static int lio_send(int mode, lcm_hdl *ep, const void *msg)
{
    lcm_slot *slot = scmcgetslot(ep);
    if (!slot) {
        qarndg_logf("ERROR:scmclio[Can't allocate PIPE for Client(PID=%d)]\n", name_pid(ep->peer.name));
        return -1;
    }
    const int32_t length = hdr_length(msg);
    if (length < 0 || length > LCM_MSGMAX - LCM_HDRSZ) return -1;
    const int count = length + LCM_HDRSZ;
    if (ep->role == 1 && slot->wh > 0 && slot->stuck) {
        if (scmcwrpipe(LCM_SENDONE, ep, slot, msg, count) == 0) {
            slot->stuck = 0;
            return 0;
        }
        if (GetLastError() == ERROR_NOT_ENOUGH_QUOTA) {
            qarndg_logf("ERROR:scmclio[Client(PID=%d) does not read its replies: reply dropped]\n",
                        name_pid(slot->peer.name));
            return -1;
        }
        // Gone or broken rather than full: the usual reopening below.
    }
    int r = -1;
    // The first send to a peer is tried without probing it first: a peer that is gone
    // refuses it, and the second attempt probes before it says so.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (slot->wh <= 0 && openslot(ep, slot, attempt == 1) != 0) {
            if (ep->role == 1)
                qarndg_logf("ERROR:scmclio[Connect to failed for Client(PID=%d) on openpipe]\n",
                            name_pid(ep->peer.name));
            else
                qarndg_logf("ERROR:scmclio[QARNM is dead on openpipe]\n");
            return -1;
        }
        r = scmcwrpipe(attempt == 0 ? LCM_SENDONE : mode, ep, slot, msg, count);
        if (r == 0) return 0;
        const int pid = name_pid(slot->peer.name);
        if (attempt == 1 && ep->role == 1 && GetLastError() == ERROR_NOT_ENOUGH_QUOTA) {
            // Alive but not reading: the slot stays, so that its next reply is dropped at once.
            slot->stuck = 1;
            qarndg_logf("ERROR:scmclio[Client(PID=%d) does not read its replies]\n", pid);
            return r;
        }
        scmcslotclose(ep, slot);
        if (attempt == 1) {
            if (ep->role == 1)
                qarndg_logf("ERROR:scmclio[Client(PID=%d) is dead]\n", pid);
            else
                qarndg_logf("ERROR:scmclio[QARNM is dead on wrpipe]\n");
        }
    }
    return r;
}

// ---------------------------------------------------------------------------------------
// Receive

int scmcrdpipe(int mode, lcm_hdl *ep, void *buf, int32_t *timeout)
{
    const int64_t start = clock_mono_us();
    auto silent = [&] { return silent_since(ep, start); };
    int rc;
    ep->from.family = 0;
    ep->from.name[0] = 0;
    ep->rcvcount = 0;
    ep->fromuid = ep->fromgid = ep->frompid = -1;
    for (;;) {
        if (ep->own < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
        } else {
            char path[sizeof(sockaddr_un::sun_path)];
            long uid, pid, gid;
            long n = -1;
            int pr = 1;
            if (ep->rcvtimed && receives_timed()) {
                // One call waits and takes the datagram; a signal restarts the wait, as
                // clock_poll does, and the socket's bound ends it as poll's time-out would.
                while ((n = recv_flags(ep->own, buf, LCM_MSGMAX, path, sizeof path, &uid, &pid, &gid, 0)) < 0 &&
                       errno == EINTR) {}
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) pr = 0;
            } else {
                pollfd p{ep->own, POLLIN, 0};
                pr = clock_poll(&p, 1, LCM_RDTMO_MS);
                if (pr > 0) n = scmc_ms.recv(ep->own, buf, LCM_MSGMAX, path, sizeof path, &uid, &pid, &gid);
            }
            if (pr > 0) {
                if (n > 0) {
                    ep->rcvcount = static_cast<int32_t>(n);
                    ep->fromuid = static_cast<int32_t>(uid);
                    ep->fromgid = static_cast<int32_t>(gid);
                    ep->frompid = static_cast<int32_t>(pid);
                    ep->from.family = path[0] ? LCM_FAMILY : 0;
                    scmc_pathname(path, ep->from.name);
                    // A sender's address names its socket only as sender_named says. A client
                    // takes only the manager's own datagrams: from its socket and from a
                    // process of the socket's owner, as the kernel tells. Reply
                    // sockets are writable by every user, so anything else is dropped and
                    // the wait goes on.
                    if (!sender_named(path, ep->from.name, uid) ||
                        (ep->role == 0 && ep->mgruid >= 0 &&
                         (std::strcmp(ep->from.name, lcm_mgraddr.name) != 0 || uid != ep->mgruid))) {
                        qarndg_logf("ERROR:scmcrdpipe[dropped a message from '%s' (pid %ld, uid "
                                    "%ld)]\n",
                                    ep->from.name[0] ? ep->from.name : path, pid, uid);
                        ep->from.family = 0;
                        ep->from.name[0] = 0;
                        ep->rcvcount = 0;
                        ep->fromuid = ep->fromgid = ep->frompid = -1;
                        continue;
                    }
                    if (n >= LCM_HDRSZ && n <= LCM_MSGMAX && hdr_length(buf) == n - LCM_HDRSZ) {
                        rc = 0;
                    } else {
                        qarndg_logf("ERROR:scmcrdpipe[invalid rbyte(%d)]\n", static_cast<int>(n));
                        rc = -2;
                    }
                    break;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    winerr_set_errno(errno);
                } else {
                    SetLastError(ERROR_NO_DATA);
                }
            } else if (pr == 0) {
                SetLastError(ERROR_SEM_TIMEOUT);
            } else {
                winerr_set_errno(errno);
            }
        }
        const uint32_t le = GetLastError();
        if (le == ERROR_SEM_TIMEOUT || le == ERROR_NO_DATA || le == ERROR_ACCESS_DENIED) {
            if (mode == LCM_RCVTMO) {
                if (*timeout <= 0) {
                    rc = -1;
                    break;
                }
                *timeout -= 200;
                continue;
            }
            if (mode == LCM_RCVNOW) {
                rc = -1;
                break;
            }
            if (mode == LCM_RCVWAIT || mode == LCM_RCVLIVE) {
                if (scmcprobe(&lcm_mgraddr, 0, nullptr) != 0 || silent()) {
                    qarndg_logf("ERROR:scmcrdpipe[QARNM is dead]\n");
                    rc = -1;
                    break;
                }
                continue;
            }
            rc = -1;
            break;
        }
        if (le == ERROR_INVALID_HANDLE || le == ERROR_HANDLE_EOF) {
            if (mode == LCM_RCVWAIT && ep->own >= 0 && !silent()) {
                osd_sleep(200);
                continue;
            }
            rc = -3;
            break;
        }
        qarndg_seterr(QDG_ERR_CALL, SRC, __LINE__, "#ReadFile", "local pipe read to process '%s'\n",
                      ep->peer.name);
        qarndg_errreport();
        rc = -2;
        break;
    }
    if (timeout) {
        if (mode == LCM_RCVTMO)
            *timeout = 0;
        else
            *timeout -= ticks_since(start);
    }
    return rc;
}

int scmclio(int mode, lcm_hdl *ep, void *msg, int32_t *timeout)
{
    switch (mode) {
    case LCM_RCVWAIT:
    case LCM_RCVNOW:
    case LCM_RCVTMO:
    case LCM_RCVLIVE: {
        const int r = scmcrdpipe(mode, ep, msg, timeout);
        if (r == -2) {
            qarndg_logf("ERROR:scmclio[RCV_ERROR:my_addr = %s]\n", ep->me.name);
            return -1;
        }
        return r;
    }
    case LCM_SEND:
    case LCM_SENDONE: return lio_send(mode, ep, msg);
    default: return -1;
    }
}

// ---------------------------------------------------------------------------------------
// Waits and events

int scmcfdwt(int mode, lcm_hdl * /*ep*/, int handle, int32_t *timeout)
{
    for (;;) {
        const int64_t start = clock_mono_us();
        const int ms = mode == LCM_RCVTMO ? (*timeout > 0 ? *timeout * 10 : 0) : 2000;
        const int w = scmc_evtwait(handle, ms);
        if (w == 0) {
            if (timeout) *timeout -= ticks_since(start);
            return 0;
        }
        if (w < 0) {
            qarndg_seterr(QDG_ERR_CALL | QDG_ERR_NOFMT, SRC, __LINE__, "#WaitForSingle");
            qarndg_errreport();
            return -1;
        }
        if (mode == LCM_RCVTMO) {
            *timeout = 0;
            return -1;
        }
        if (scmcprobe(&lcm_mgraddr, 0, nullptr) != 0) {
            qarndg_logf("ERROR:scmcfdwt[QARNM is dead]\n");
            return -1;
        }
    }
}

int scmcwsinit() { return 0; }

int scmc_credok(const lcm_hdl *ep)
{
    if (!ep || ep->fromuid < 0) return 0;
    const long uid = ep->fromuid;
    if (uid == 0 || uid == static_cast<long>(::geteuid())) return 1;
    if (ep->admitgid < 0) return 0;
    if (ep->fromgid >= 0 && ep->fromgid == ep->admitgid) return 1;
    return user_in_group(uid, ep->admitgid) ? 1 : 0;
}

void scmcepwake(lcm_hdl *ep)
{
    if (ep->own >= 0) ::shutdown(ep->own, SHUT_RD);
}

int scmc_evtcreate()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) winerr_set_errno(errno);
    return fd;
}

int scmc_evtset(int evt)
{
    const uint64_t one = 1;
    return ::write(evt, &one, sizeof one) == sizeof one ? 0 : winerr_set_errno(errno);
}

void scmc_evtset_insignal(int evt)
{
    const int saved = errno;
    const uint64_t one = 1;
    const ssize_t w = ::write(evt, &one, sizeof one);
    (void)w;
    errno = saved;
}

void scmc_evtclose(int evt)
{
    if (evt >= 0) ::close(evt);
}

int scmc_evtwait(int evt, int ms)
{
    pollfd p{evt, POLLIN, 0};
    const int r = clock_poll(&p, 1, ms);
    if (r < 0) return winerr_set_errno(errno);
    if (r == 0) return 1;
    uint64_t v;
    if (::read(evt, &v, sizeof v) != sizeof v) return 1; // taken by another waiter
    return 0;
}
