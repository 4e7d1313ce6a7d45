// Fuzz target: the stand-in manager's volume checks (type 11) and Q-Marker waits (type 12)
// over arbitrary requests: sub-functions, names without terminators, MU#s, masks, time-outs
// and intervals; the waits they keep are turned a few times and dropped.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/mgr_scenario.h"
#include "lib/qarnmdc.h"
#include "standin/mgrsim/mgrsim.h"

namespace {

const char *const SCENARIO = R"(
array serial=64015 type=0x21 hver=9
array serial=64016 type=0x21 hver=9 dead=1
ldev serial=64015 ldev=256 port=CL1-A
ldev serial=64015 ldev=257 port=CL1-B
ldev serial=64016 ldev=256 port=CL1-A
pair pserial=64015 pldev=256 sserial=64015 sldev=257 mu=h0 status=copy copyreads=2 ctgid=4 fence=async
pair pserial=64015 pldev=257 sserial=64016 sldev=256 mu=0 status=pair suspend=1
qmarker serial=64015 ctgid=4 inc=1 qm=0xfffffff0 pseq=0x10 step=3 breakafter=9
volinfo serial=64015 ldev=256 minap=255 blocked=1
instance units=64015,64016
instance inst=1 units=64015
group name=G1 addr=127.0.0.2 next=127.0.0.3:31002
dev group=G1 name=d1 serial=64015 ldev=256 mu=h0
dev group=G1 name=d2 serial=64015 ldev=257 mu=h0
group name=G1 inst=1 addr=127.0.0.1
dev group=G1 inst=1 name=d1 serial=64015 ldev=257 mu=h0
group name=G2 addr=127.0.0.2
dev group=G2 name=e1 serial=64016 ldev=256 mu=0
paired group=G2 answer=lost montmo=1
)";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz_mgr m(SCENARIO);
    uint8_t buf[LCM_MSGMAX] = {};
    const size_t n = size < sizeof buf ? size : sizeof buf;
    std::memcpy(buf, data, n);
    if (n < LCM_HDRSZ + 8) return 0;
    lcm_msghdr h = lcm_gethdr(buf);
    h.type = (data[0] & 1) ? L_WTSYN : L_WTEVT;
    lcm_puthdr(buf, h);
    m.serve(buf, static_cast<int>(n));
    return 0;
}
