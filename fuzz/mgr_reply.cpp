// Fuzz target: the manager link's reply check over arbitrary datagrams, and the stand-in
// manager's answers to arbitrary debug and query requests (opcodes, cursors, names).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/mgr_scenario.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "standin/mgrsim/mgrsim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] {
        qarndg_setlogout(fuzz_quiet, fuzz_quiet);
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
        sim_load_text(model, FUZZ_MGR_SCENARIO, nullptr);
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
