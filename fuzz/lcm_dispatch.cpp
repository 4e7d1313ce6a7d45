// Fuzz target: the manager's dispatch step over arbitrary received messages (any type,
// value, length, and a sender the kernel names as a client, a stranger or a name with
// '..'), with the stand-in manager's handlers in the server's table; replies go to client
// sockets that do not exist.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/mgr_scenario.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "mgr/server/lcmsrv.h"
#include "tests/support/fakemgr/fakemgr.h"

namespace {
const char *const SENDERS[] = {"\\\\.\\mailslot\\lcmcl_1_41", "\\\\.\\mailslot\\lcmep07",
                               "\\\\.\\mailslot\\lcmcl_..\\lcmep", ""};

sim_model model;
fakemgr_server srv;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qarndg_setlogout(fuzz_quiet, fuzz_quiet);
    char tmpl[] = "/tmp/duo.fuzz.XXXXXX";
    if (const char *d = mkdtemp(tmpl)) setenv("DUO_SYSROOT", d, 1);
    unsetenv("QARNMINST");
    sim_load_text(model, FUZZ_MGR_SCENARIO, nullptr);
    if (fakemgr_open(srv, &model, -1, 0) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + LCM_HDRSZ || size > 1 + LCM_MSGMAX) return 0;
    lcm_hdl *ep = cm_lephdl();
    const char *from = SENDERS[data[0] % 4];
    ep->from.family = from[0] ? LCM_FAMILY : 0;
    std::snprintf(ep->from.name, sizeof ep->from.name, "%s", from);
    const int n = static_cast<int>(size - 1);
    std::memcpy(cm_rcvbuf, data + 1, static_cast<size_t>(n));
    // What the receive path guarantees: the length word is the bytes after the header.
    lcm_msghdr h = lcm_gethdr(cm_rcvbuf);
    h.length = n - LCM_HDRSZ;
    lcm_puthdr(cm_rcvbuf, h);
    ep->rcvcount = n;
    int mode = 0;
    cm_recv(&mode);
    srv.deferred.clear();
    return 0;
}
