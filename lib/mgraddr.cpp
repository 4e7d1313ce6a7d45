// Predicates of socket-address records: the same host, the same sender (host and port), a
// loopback host. A record in the datagram header's form (family tag 6) counts as IPv6.
#include "lib/mgraddr.h"

#include <cstdint>
#include <cstring>

#include "lib/wire/rcm.h"

namespace {

// The 16-byte IPv6 form of a record or header address (family 2, or 6 or 23 for IPv6):
// IPv4 as its IPv4-mapped address. False for another family.
bool as_v6(const mgr_sockaddr *a, uint8_t out[16])
{
    const uint16_t f = mgraddr_family(a);
    if (f == MGRADDR_AF_INET) {
        static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        std::memcpy(out, prefix, 12);
        std::memcpy(out + 12, mgraddr_v4(a), 4);
        return true;
    }
    if (f == MGRADDR_AF_INET6 || f == RCM_TAG_INET6) {
        std::memcpy(out, mgraddr_v6(a), 16);
        return true;
    }
    return false;
}

bool same_host(const mgr_sockaddr *a, const mgr_sockaddr *b)
{
    uint8_t x[16], y[16];
    return as_v6(a, x) && as_v6(b, y) && std::memcmp(x, y, 16) == 0;
}

bool same_sender(const mgr_sockaddr *a, const mgr_sockaddr *b)
{
    return mgraddr_port(a) == mgraddr_port(b) && same_host(a, b);
}

bool is_loopback(const mgr_sockaddr *a)
{
    static const uint8_t loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t loop4[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    uint8_t x[16];
    return as_v6(a, x) && (std::memcmp(x, loop6, 16) == 0 || std::memcmp(x, loop4, 16) == 0);
}

} // namespace

int cmr_samesender(const mgr_sockaddr *a, const mgr_sockaddr *b) { return same_sender(a, b); }
int cmr_isloopback(const mgr_sockaddr *a) { return is_loopback(a); }
int cmr_samehost(const mgr_sockaddr *a, const mgr_sockaddr *b) { return same_host(a, b); }
