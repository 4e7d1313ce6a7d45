// Fuzz target: reading serial, LDEV and port from a device identification text, and the
// model-code matchers on INQUIRY data of any length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/arraymodel.h"
#include "lib/general.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsigned char text[INQ_IDTEXTLEN] = {};
    std::memcpy(text, data, size < sizeof text ? size : sizeof text);
    int32_t serial = 0, ldev = 0;
    const char *port = nullptr;
    const char *extra = nullptr;
    int r = inqtoserial(text, &serial, &ldev, &port, &extra);
    if (r != 0 && r != -1) std::abort();
    if (!port || !extra || std::strlen(port) > 12 || std::strlen(extra) > 16) std::abort();

    // Exact-size copies, so that a read past the end is seen.
    std::vector<unsigned char> exact(data, data + size);
    am_hit h = am_match_std(exact.data(), exact.size());
    if ((h.group == 0) != (h.code == nullptr)) std::abort();
    h = am_match_ident(exact.data(), exact.size());
    if ((h.group == 0) != (h.code == nullptr)) std::abort();
    return 0;
}
