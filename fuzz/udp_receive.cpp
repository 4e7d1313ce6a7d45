// Fuzz target: the UDP receive path of the transport between managers. The receive call
// hands back the input: its first bytes choose the result of the call (a datagram, an error
// number), the sender's address family and length; the rest is the datagram, which the
// receive then checks and corrects (byte order of the sender) and whose sender it maps.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/qarndg.h"
#include "osd/sqarnmc_udp.h"

namespace {
int32_t quiet(const char *) { return 1; }

const uint8_t *in_data;
size_t in_size;

long fake_recvfrom(int, void *buf, size_t len, int, void *from, unsigned *fromlen)
{
    if (in_size < 3) {
        errno = EAGAIN;
        return -1;
    }
    const uint8_t how = in_data[0];
    if (how % 8 == 7) {
        static const int errs[] = {EINTR, ECONNREFUSED, EHOSTUNREACH, ENOTSOCK, EBADF, ENOMEM};
        errno = errs[in_data[1] % 6];
        in_size = 0; // an interrupted call is retried once and then finds nothing
        return -1;
    }
    // The sender: IPv4 or IPv6 (or neither), with a length the kernel could report.
    sockaddr_storage ss{};
    const uint8_t kind = in_data[1];
    size_t slen = 0;
    if (kind % 3 == 0) {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(kind);
        a->sin_addr.s_addr = htonl(0x7F000001u + kind);
        slen = sizeof *a;
    } else if (kind % 3 == 1) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(kind);
        a->sin6_addr.s6_addr[15] = 1;
        if (kind & 0x40) { // an IPv4-mapped sender
            a->sin6_addr.s6_addr[10] = a->sin6_addr.s6_addr[11] = 0xFF;
            a->sin6_addr.s6_addr[12] = 127;
        }
        slen = sizeof *a;
    } else {
        ss.ss_family = static_cast<sa_family_t>(in_data[2]);
        slen = in_data[2] % sizeof ss;
    }
    if (slen > *fromlen) slen = *fromlen;
    std::memcpy(from, &ss, slen);
    *fromlen = static_cast<unsigned>(slen);
    const size_t n = in_size - 3;
    std::memcpy(buf, in_data + 3, n < len ? n : len);
    in_size = 0;
    return static_cast<long>(n); // MSG_TRUNC: the real size
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] {
        qarndg_setlogout(quiet, quiet);
        scmc_udp.recvfrom = fake_recvfrom;
        return true;
    }();
    (void)init;
    if (size > 4096) return 0;
    static uint8_t copy[4096];
    std::memcpy(copy, data, size);
    in_data = copy;
    in_size = size;
    rcm_hdl h{};
    h.sock = 1000; // never a real socket: the call table answers
    h.reqevt = h.rspevt = -1;
    uint8_t msg[RCM_MSGMAX];
    int32_t ticks = 0;
    const int rc = scmcrio(RCM_RCVNOW, &h, msg, &ticks);
    if (rc == 0) {
        const long n = static_cast<long>(size) - 3;
        rcm_msghdr hd;
        rcm_gethdr(msg, &hd);
        if (n < RCM_HDRSZ || n > RCM_MSGMAX || static_cast<long>(hd.len) + RCM_HDRSZ != n) std::abort();
        char text[64];
        scmc_addrtext(&h.peer, text, sizeof text);
    }
    return 0;
}
