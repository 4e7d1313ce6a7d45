// Fuzz target: the manager link's reply check over arbitrary datagrams, and the stand-in
// manager's answers to arbitrary debug and query requests (opcodes, cursors, names).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "standin/mgrsim/mgrsim.h"

namespace {
int32_t quiet(const char *) { return 1; }

const char *const SCENARIO = R"(
array serial=64015 grpreq=1 cap=0xc0 cmddev=\\.\CMD-64015-0
ldev serial=64015 ldev=256 port=CL1-A rsgid=3
ldev serial=64015 ldev=257 port=CL1-B rsgid=1024
pair pserial=64015 pldev=256 sserial=64015 sldev=257 mu=0 status=copy copyreads=1
instance units=64015
group name=G1 next=127.0.0.3:31002
dev group=G1 name=d1 serial=64015 ldev=256 mu=0
dev group=G1 name=d2 serial=64015 ldev=257 mu=0
)";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] {
        qarndg_setlogout(quiet, quiet);
        return true;
    }();
    (void)init;
    static const char mgr[] = "\\\\.\\mailslot\\lcmep";
    uint8_t buf[LCM_MSGMAX] = {};
    const size_t n = size < sizeof buf ? size : sizeof buf;
    std::memcpy(buf, data, n);
    const int32_t type = n > 0 ? data[0] % 16 : 0;
    const int rc = cm_replycheck(buf, static_cast<int>(size), n > 1 && (data[1] & 1) ? mgr : "", type, mgr);
    if (rc == 0 && (size < LCM_HDRSZ || size > LCM_MSGMAX)) __builtin_trap();

    // The same bytes as a request to the stand-in manager (replies go nowhere).
    static sim_model model;
    static mgrsim_server srv;
    static bool loaded = [] {
        sim_load_text(model, SCENARIO, nullptr);
        mgrsim_setup();
        srv.model = &model;
        return true;
    }();
    (void)loaded;
    const int32_t rtype = lcm_gethdr(buf).type;
    if (n >= LCM_HDRSZ && (rtype == L_RDEVT || rtype == L_DEBUG)) {
        lcm_addr from{};
        from.family = LCM_FAMILY;
        std::memcpy(from.name, "\\\\.\\mailslot\\lcmcl_1_1", 23);
        mgrsim_dispatch(srv, from, buf, static_cast<int>(n));
        srv.deferred.clear();
    }
    return 0;
}
