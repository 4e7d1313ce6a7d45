// Datagram validation of the UDP transport: any bytes, of any length, as one received
// datagram. A datagram is accepted only when it holds a whole header and exactly the body
// its (corrected) length word announces.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "osd/sqarnmc_udp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The receive reads at most RCM_MSGMAX bytes and learns the real size.
    uint8_t msg[RCM_MSGMAX];
    const size_t kept = size < sizeof msg ? size : sizeof msg;
    std::memcpy(msg, data, kept);
    const long n = static_cast<long>(size);
    if (rcm_checkmsg(msg, n) != 0) return 0;

    if (n < RCM_HDRSZ || n > RCM_MSGMAX) std::abort();
    rcm_msghdr h;
    rcm_gethdr(msg, &h);
    if (h.len < 0 || static_cast<long>(h.len) + RCM_HDRSZ != n) std::abort();
    // The body is untouched, and a corrected header stays accepted.
    if (std::memcmp(msg + RCM_HDRSZ, data + RCM_HDRSZ, size - RCM_HDRSZ) != 0) std::abort();
    const uint16_t tag = mgraddr_family(&h.addr);
    if (tag != 0x0200 && tag != 0x0600 && rcm_checkmsg(msg, n) != 0) std::abort();
    return 0;
}
