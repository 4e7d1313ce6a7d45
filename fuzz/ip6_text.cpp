// The own IPv6 text reader (used when the name-service library is not loaded) on any text:
// what it accepts, the own writer turns back into a text that reads to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "osd/sqarndl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    uint8_t a[16];
    if (ip6_pton_own(text.c_str(), a) != 1) return 0;
    char buf[IP6_TEXTSZ];
    if (!ip6_ntop_own(a, buf, sizeof buf)) std::abort();
    if (std::strlen(buf) > 39) std::abort();
    uint8_t b[16];
    if (ip6_pton_own(buf, b) != 1 || std::memcmp(a, b, 16) != 0) std::abort();
    return 0;
}
