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
    static fuzz_mgr m(FUZZ_MGR_SCENARIO);
    const int32_t rtype = lcm_gethdr(buf).type;
    if (n >= LCM_HDRSZ && (rtype == L_RDEVT || rtype == L_DEBUG)) {
        m.serve(buf, static_cast<int>(n));
    }
    return 0;
}
