// Inquiry answers from a disk: the standard-data and page 83h readers on arbitrary bytes,
// verbose and not, must stay within the answer and never fail.
#include <cstddef>
#include <cstdint>

#include "lib/qarndg.h"
#include "osd/sqarnwin.h"

static int32_t drop(const char *) { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        qarndg_setlogout(drop, drop);
        return true;
    }();
    (void)once;
    sdev_info in{};
    bool verbose = size && (data[0] & 1);
    sdev_parse_std(data, size, verbose, &in);
    sdev_info in2{};
    sdev_parse_83(data, size, verbose, &in2);
    return 0;
}
