// Fuzz target: the manager program's local command (type 5) and local group read (type 7)
// over arbitrary requests, as a running mgrsim serves them: the requests of this process
// through the server's table, down through the command exchange to the command devices that
// the array host serves (in this process, from its array model), and the group read from the
// configuration tables it read and completed at start. Descriptors, units, selectors, sub-commands, parameter
// areas, names and lengths of any content. The first input byte picks the type; bit 7 keeps
// the length word of the input instead of the type's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg/qarnmcfg.h"
#include "fuzz/mgr_scenario.h"
#include "lib/qarnmdc.h"
#include "mgr/monitor/montbl.h"
#include "mgr/server/lcmsrv.h"
#include "osd/hostroot.h"
#include "standin/disksim/disksim.h"
#include "standin/mgrsim/mgrsim.h"
#include "standin/scenario.h"
#include "tests/support/freeport.h"

namespace {

const char *const SCENARIO_FORM = R"(
array serial=64015 type=0x21 grpreq=1 cap=0xc0 cmddev=\\.\CMD-64015-0
array serial=64016 type=7 alpa=0xE8
ldev serial=64015 ldev=256 port=CL1-A lun=1 rsgid=3
ldev serial=64015 ldev=257 port=CL1-B lun=2 rsgid=1024
ldev serial=64015 ldev=258 port=CL1-A lun=3
ldev serial=64016 ldev=256 port=CL2-A lun=1
pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 status=copy copyreads=2 fence=async ctgid=4
pair pserial=64015 pldev=257 sserial=64015 sldev=258 mu=0 status=pair
cfghgrp serial=64015 port=CL1-A hg=1 name=ORA1
pool serial=64015 pool=0 kind=1 ldev=256 name=P0
instance units=64015,64016 addr=127.0.0.1 service=%u
group name=G1 addr=127.0.0.2 service=31001 ctqm=2
dev group=G1 name=d1 serial=64015 ldev=256 mu=h0
dev group=G1 name=d2 serial=64016 ldev=256 mu=h0
group name=X1 kind=xalf
dev group=X1 name=x1 serial=64015 ldev=257 mu=0
dev group=X1 name=x2 serial=64015 ldev=258 mu=0
)";

// The manager, started once and never stopped, over the array host, which serves its
// arrays until the process ends. Its address for the other managers is a free port.
struct manager {
    sim_model model, host_model;
    scenario scn;
    disksim host;
    mgrsim_manager srv;
    bool ok = false;

    manager()
    {
        qarndg_setlogout(fuzz_quiet, fuzz_quiet);
        char tmpl[] = "/tmp/duo.fzcmd.XXXXXX";
        if (!mkdtemp(tmpl)) return;
        setenv("DUO_SYSROOT", tmpl, 1);
        unsetenv("QARNMINST");
        hostroot_reset();
        std::FILE *quiet = std::fopen("/dev/null", "w");
        char text[2048];
        std::snprintf(text, sizeof text, SCENARIO_FORM, unsigned(free_fixed_port()));
        if (!quiet || scn_parse(text, scn) != 0 || sim_load_text(model, text, nullptr) != 0 ||
            sim_load_text(host_model, text, nullptr) != 0)
            return;
        if (dsk_host_load(scn, host_model, true, host, nullptr) != 0 || dsk_publish(host) != 0 ||
            dsk_serve_start(host) != 0)
            return;
        ok = mgrsim_start(srv, model, scn, -1, 0, quiet) == 0;
        qarndg_setlogout(fuzz_quiet, fuzz_quiet);
        // Ended in order when the process ends, as a manager that stops.
        running = this;
        std::atexit([] {
            mgrsim_finish(running->srv);
            dsk_serve_stop(running->host);
            mon_reset();
            cfg_reset();
        });
    }
    static manager *running;
};
manager *manager::running = nullptr;

void drop(void *, const uint8_t *, int32_t) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static manager &m = *new manager; // never destroyed: its disk thread serves to the end
    if (!m.ok) std::abort();
    if (size < 1) return 0;
    static uint8_t buf[LCM_MSGMAX];
    std::memset(buf, 0, sizeof buf);
    const size_t n = size - 1 < sizeof buf ? size - 1 : sizeof buf;
    std::memcpy(buf, data + 1, n);
    const int32_t type = data[0] & 1 ? L_RDCFG : L_CMD;
    lcm_msghdr h = lcm_gethdr(buf);
    h.type = type;
    // The length word as the receive leaves it: the bytes after the header, or the type's.
    if (!(data[0] & 0x80))
        h.length = lcm_msgsize(type) - LCM_HDRSZ;
    else
        h.length = n > size_t(LCM_HDRSZ) ? int32_t(n) - LCM_HDRSZ : 0;
    lcm_puthdr(buf, h);
    const cm_sinkent old = cm_setsink({drop, nullptr});
    cm_serve_inproc(buf);
    cm_setsink(old);
    return 0;
}
