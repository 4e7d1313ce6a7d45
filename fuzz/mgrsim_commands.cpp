// Fuzz target: the stand-in manager's handlers of the local and remote commands (types 5
// and 6) and of the group reads (types 7 and 8) over arbitrary requests, down into the
// array model: descriptors, selectors, sub-commands and parameter areas of any content.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/mgr_scenario.h"
#include "lib/qarnmdc.h"
#include "standin/mgrsim/mgrsim.h"

namespace {

const char *const SCENARIO = R"(
array serial=64015 type=0x21 grpreq=1 cap=0xc0 cmddev=\\.\CMD-64015-0
array serial=64016 type=0x21
ldev serial=64015 ldev=256 port=CL1-A lun=1 rsgid=3
ldev serial=64015 ldev=257 port=CL1-B lun=2 rsgid=1024
ldev serial=64016 ldev=256 port=CL2-A lun=1
pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 status=copy copyreads=2 fence=async ctgid=4
pair pserial=64015 pldev=257 sserial=64015 sldev=256 mu=0 status=pair
instance units=64015,64016
instance inst=1 units=64016
group name=G1 addr=127.0.0.2 service=31001 next=127.0.0.3:31002
dev group=G1 name=d1 serial=64015 ldev=256 mu=h0
dev group=G1 name=d2 serial=64015 ldev=257 mu=h0
group name=G1 inst=1 addr=127.0.0.1
dev group=G1 inst=1 name=d1 serial=64016 ldev=256 mu=h0
)";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz_mgr m(SCENARIO);
    if (size < 1) return 0;
    uint8_t buf[LCM_MSGMAX] = {};
    const size_t n = size - 1 < sizeof buf ? size - 1 : sizeof buf;
    std::memcpy(buf, data + 1, n);
    static const int32_t types[] = {L_CMD, R_CMD, L_RDCFG, R_RDCFG};
    const int32_t type = types[data[0] % 4];
    lcm_msghdr h = lcm_gethdr(buf);
    h.type = type;
    h.length = static_cast<int32_t>(lcm_msgsize(type) - LCM_HDRSZ);
    lcm_puthdr(buf, h);
    // The length the server saw: the type's size, or what came when the input is shorter.
    const int len = data[0] & 0x80 ? static_cast<int>(n) : lcm_msgsize(type);
    if (len < LCM_HDRSZ) return 0;
    m.serve(buf, len);
    return 0;
}
