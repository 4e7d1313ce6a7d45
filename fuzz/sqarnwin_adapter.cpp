// Adapter inquiry data from the system: the walk over buses and entry chains, and the
// lookup by address, on arbitrary bytes. Offsets and lengths must be checked and every walk
// must end.
#include <cstddef>
#include <cstdint>

#include "osd/sqarnwin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3) return 0;
    int path = data[0] & 3, target = data[1] & 15, lun = data[2] & 7;
    setinqinfo_raw(0, data + 3, size - 3);
    int init = 0;
    getinqinfo(0, 0, path, target, lun, &init);
    int bus = 0;
    int steps = 0;
    for (const SCSI_INQUIRY_DATA *e = nxtinqinfo(0, &bus, nullptr, &init); e;
         e = nxtinqinfo(0, &bus, e, &init)) {
        if (++steps > 1000000) __builtin_trap(); // a walk that never ends
        volatile uint8_t t = e->TargetId;
        (void)t;
    }
    return 0;
}
