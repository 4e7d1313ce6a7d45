// Fuzz target: the strict number readers, the EBCDIC serial codec and the port-name codec
// on arbitrary text. Any input must give a value or the error value, never an overrun.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/general.h"
#include "lib/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *t = text.c_str();
    for (int base : {0, 8, 10, 16, 36, 1, -3})
        (void)strtonum(t, base), (void)strtounum(t, base), (void)strtonum64(t, base),
            (void)strtonum_dash(t, base);

    int port = port_number(t);
    if (port < -1 || port > 255) std::abort();
    int code = port_parse(t);
    if (code != -1 && (code % 10000 > 255 || code < 0)) std::abort();
    if (code >= 0 && port_name(code, 1) == nullptr) std::abort();

    unsigned char ser[EBCDIC_SERLEN] = {};
    std::memcpy(ser, data, size < sizeof ser ? size : sizeof ser);
    (void)ebcdic2int(ser);

    if (size >= 4) {
        int32_t v;
        std::memcpy(&v, data, 4);
        const unsigned char *e = int2ebcdic(v);
        if (e && v >= 0 && ebcdic2int(e) != v) std::abort();
    }
    return 0;
}
