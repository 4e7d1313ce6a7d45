/*
 * Carries datagrams between two managers on loopback UDP ports, so that a test can drop, hold,
 * repeat or count them on the way. One thread waits on four sockets: manager A sends to faces 1
 * and 2, which stand for B, and B sends to faces 0 and 3, which stand for A. A datagram is logged,
 * matched against the rules, then sent on, dropped or queued in held_ for a later pass of the
 * loop. The mutex guards the rules, log and queue shared with the test's thread, and a pipe
 * interrupts the wait.
 */
#include "tests/support/udprelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "lib/wire/rcm.h"

namespace {

// The steady clock keeps hold times right when the wall clock is changed.
int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// The header's type word, in the byte order its family tag shows.
int32_t type_of(const std::vector<uint8_t> &m)
{
    // A datagram shorter than a header is logged as ANY, so a rule or count for a specific type
    // passes it over.
    if (m.size() < RCM_HDRSZ) return udp_relay::ANY;
    uint32_t t;
    std::memcpy(&t, m.data() + offsetof(rcm_msghdr, type), 4);
    uint16_t tag;
    std::memcpy(&tag, m.data(), 2);
    // These are the tags 2 and 6 with their bytes swapped, so the writer used the other byte order
    // and the type needs swapping too. On a little-endian host the bytes 00 02 read as 0x0200.
    if (tag == 0x0200 || tag == 0x0600) t = __builtin_bswap32(t);
    return static_cast<int32_t>(t);
}

enum { SEEN, DELIVERED, DROPPED };

} // namespace

udp_relay::udp_relay(uint16_t port_a, uint16_t port_b) : mgr_port_{port_a, port_b}
{
    for (face &f : face_) {
        f.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (f.fd < 0 || ::bind(f.fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            ::getsockname(f.fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            continue;
        f.port = ntohs(a.sin_port);
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    // Started last, because the thread polls the sockets and the pipe set up above.
    thread_ = std::thread([this] { run(); });
}

udp_relay::~udp_relay()
{
    {
        std::lock_guard<std::mutex> l(mu_);
        stop_ = true;
    }
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    // The descriptors may be closed only after the join, as the thread polls them until it sees
    // stop_.
    thread_.join();
    for (face &f : face_)
        if (f.fd >= 0) ::close(f.fd);
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

void udp_relay::add(const rule &r)
{
    std::lock_guard<std::mutex> l(mu_);
    rules_.push_back(rule_state{r, 0});
}

void udp_relay::clear()
{
    std::lock_guard<std::mutex> l(mu_);
    // Datagrams already held stay queued and the log is kept, since the queue refers to its
    // records by index.
    rules_.clear();
}

int udp_relay::count(int leg, int32_t type, int what) const
{
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    for (const record &r : log_) {
        if ((leg != ANY && r.leg != leg) || (type != ANY && r.type != type)) continue;
        // One record can hold two deliveries, from a doubled datagram or from a late copy after
        // the first, yet it is seen once.
        n += what == SEEN ? 1 : what == DELIVERED ? r.delivered : r.dropped ? 1 : 0;
    }
    return n;
}

int udp_relay::seen(int leg, int32_t type) const { return count(leg, type, SEEN); }
int udp_relay::delivered(int leg, int32_t type) const { return count(leg, type, DELIVERED); }
int udp_relay::dropped(int leg, int32_t type) const { return count(leg, type, DROPPED); }

int udp_relay::held() const
{
    std::lock_guard<std::mutex> l(mu_);
    return static_cast<int>(held_.size());
}

int udp_relay::held(int leg, int32_t type) const
{
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    for (const pending &p : held_) n += (leg == ANY || p.leg == leg) && (type == ANY || log_[p.rec].type == type);
    return n;
}

void udp_relay::release()
{
    {
        std::lock_guard<std::mutex> l(mu_);
        // A due time of 0 is already past, so the next pass sends these on. Those waiting to be
        // overtaken keep their own marker. The pipe is written afterwards because poll may be
        // waiting without a timeout.
        for (pending &p : held_)
            if (p.due_us == HOLD_TO_RELEASE) p.due_us = 0;
    }
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
}

void udp_relay::second_source(bool on)
{
    std::lock_guard<std::mutex> l(mu_);
    second_source_ = on;
}

// Sends what the leg carries on to its manager, from the face given, with that face as the
// header's sender (mu_ held).
void udp_relay::forward(int from_face, int leg, const std::vector<uint8_t> &bytes)
{
    const face &from = face_[from_face];
    const sockaddr_in to = loopback(mgr_port_[leg == LEG_AB ? 1 : 0]);
    std::vector<uint8_t> m = bytes;
    // An answer to the address in the header then comes back through the relay instead of going
    // round it. Datagrams too short for a header go on unchanged.
    if (m.size() >= RCM_HDRSZ) {
        mgr_sockaddr a;
        std::memcpy(&a, m.data(), sizeof a);
        mgraddr_setport(&a, from.port);
        const uint32_t ip = htonl(INADDR_LOOPBACK);
        std::memcpy(mgraddr_v4(&a), &ip, 4);
        std::memcpy(m.data(), &a, sizeof a);
    }
    (void)::sendto(from.fd, m.data(), m.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

// Takes one datagram from a face that the leg's sender sends to (mu_ held).
void udp_relay::take(int leg, int in_face)
{
    const face &in = face_[in_face];
    // The extra byte keeps an oversized datagram from being cut to exactly the largest valid size.
    std::vector<uint8_t> m(RCM_MSGMAX + 1);
    sockaddr_in src{};
    socklen_t len = sizeof src;
    const ssize_t n =
        ::recvfrom(in.fd, m.data(), m.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&src), &len);
    if (n < 0) return;
    m.resize(static_cast<size_t>(n));
    // Only the leg's own manager sends to this face.
    if (src.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
        ntohs(src.sin_port) != mgr_port_[leg == LEG_AB ? 0 : 1])
        return;
    // Kept for the way back: after A writes to face 2, what B sends leaves from face 2 as well.
    if (leg == LEG_AB) b_face_ = in_face;
    // What A sends goes on from A's face (its second one for B's second address, with the
    // second source face on); what B sends, from the face of B that A last sent to.
    const int out_face = leg == LEG_BA ? b_face_ : second_source_ && in_face == 2 ? 3 : 0;
    record rec{leg, type_of(m)};
    const rule *fired = nullptr;
    // The first rule that fires ends the search, so later rules do not count that datagram. With
    // two equal rules of nth 1, the first datagram fires rule one; the second is number 2 there,
    // goes on to rule two as its number 1 and fires it.
    for (rule_state &s : rules_) {
        if ((s.r.leg != ANY && s.r.leg != leg) || (s.r.type != ANY && s.r.type != rec.type)) continue;
        // The word is compared as the host reads the raw bytes, without the swap done for the
        // type. A datagram that ends before the word does not match.
        if (s.r.at >= 0) {
            int32_t w;
            if (size_t(s.r.at) + 4 > m.size()) continue;
            std::memcpy(&w, m.data() + s.r.at, 4);
            if (w != s.r.word) continue;
        }
        ++s.matched;
        if (s.r.nth == 0 || s.r.nth == s.matched) {
            fired = &s.r;
            break;
        }
    }
    log_.push_back(rec);
    record &r = log_.back();
    if (fired && fired->what == act::drop) {
        r.dropped = true;
        return;
    }
    if (fired && (fired->what == act::hold || fired->what == act::late)) {
        // A negative hold_ms is itself the marker for an open-ended wait; otherwise 50 ms becomes
        // now plus 50000 us. A held datagram stops here, while a late one is also sent at once and
        // its queued copy follows.
        const int64_t due =
            fired->hold_ms < 0 ? int64_t(fired->hold_ms) : now_us() + int64_t(fired->hold_ms) * 1000;
        held_.push_back(pending{due, leg, log_.size() - 1, m, out_face});
        if (fired->what == act::hold) return;
    }
    const int times = fired && fired->what == act::twice ? 2 : 1;
    for (int i = 0; i < times; i++) forward(out_face, leg, m);
    r.delivered += times;
    // What waited for this one to overtake it goes on now.
    for (pending &p : held_)
        if (p.due_us == HOLD_TO_NEXT && p.leg == leg && log_[p.rec].type == rec.type && p.rec != log_.size() - 1)
            p.due_us = 0;
}

void udp_relay::run()
{
    for (;;) {
        // With nothing due, poll waits until a datagram or a byte in the pipe arrives.
        int timeout = -1;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (stop_) return;
            const int64_t now = now_us();
            for (auto it = held_.begin(); it != held_.end();) {
                if (it->due_us < 0) {
                    ++it; // waits for the one that overtakes it
                } else if (it->due_us <= now) {
                    forward(it->from_face, it->leg, it->bytes);
                    log_[it->rec].delivered++;
                    it = held_.erase(it);
                } else {
                    // Rounded up, so 1500 us waits 2 ms. Rounding down would turn the last
                    // fraction of a millisecond into a timeout of 0 and a busy loop.
                    const int64_t ms = (it->due_us - now + 999) / 1000;
                    timeout = timeout < 0 ? int(ms) : std::min(timeout, int(ms));
                    ++it;
                }
            }
        }
        pollfd p[5] = {{face_[1].fd, POLLIN, 0}, {face_[0].fd, POLLIN, 0}, {wake_[0], POLLIN, 0},
                       {face_[2].fd, POLLIN, 0}, {face_[3].fd, POLLIN, 0}};
        if (::poll(p, 5, timeout) <= 0) continue;
        if (p[2].revents & POLLIN) {
            char b[16];
            (void)!::read(wake_[0], b, sizeof b);
        }
        // The lock is not held during poll, so the test can change rules or read counts meanwhile.
        // Anything made due by these calls goes out at the top of the next pass.
        std::lock_guard<std::mutex> l(mu_);
        if (p[0].revents & POLLIN) take(LEG_AB, 1);
        if (p[3].revents & POLLIN) take(LEG_AB, 2);
        if (p[1].revents & POLLIN) take(LEG_BA, 0);
        if (p[4].revents & POLLIN) take(LEG_BA, 3);
    }
}
