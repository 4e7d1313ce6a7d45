// The mgrsim program's server: the manager side's local message server and the remote
// endpoint, and the main loop over their request events and the timer queue.
#include <cstdio>
#include <thread>

#include "lib/qarnmdc.h"
#include "lib/timerq.h"
#include "mgr/server/debugsrv.h"
#include "mgr/server/lcmsrv.h"
#include "osd/clockseam.h"
#include "osd/sqarndl.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"
#include "standin/mgrsim/mgrsim.h"
#include "standin/mgrsim/remote.h"

namespace {
// The closing of a received signal ends with the signal raised again under its default
// action. mgrsim ends through its own return instead, which puts its files away and exits
// 0: the hook only notes the raise.
void note_reraise(int sig, void *arg) { static_cast<mgrsim_manager *>(arg)->stopsig = sig; }

bool halted(const mgrsim_manager &m) { return m.stop || (m.halted && m.halted()); }
} // namespace

int mgrsim_manager_open(mgrsim_manager &m, int inst, int dom, bool remote)
{
    // A fresh timer queue before anything arms a timer: the monitor's start arms its poll
    // timer between the open and the run.
    tm_init();
    m.inst = inst;
    m.dom = dom;
    if (cm_lepcre() != 0) return -1;
    m.ep = cm_lephdl();
    if (remote) mgrsim_remote_open();
    return 0;
}

void mgrsim_manager_close(mgrsim_manager &m)
{
    if (!m.ep) return;
    mgrsim_remote_stop();
    cm_lepdel();
    m.ep = nullptr;
}

int mgrsim_manager_run(mgrsim_manager &m)
{
    // The receive threads serve as the loop does: a fake clock of an in-process test moves
    // only while they all wait.
    mgrsim_remote_start();
    std::thread rcv = clock_serve_thread([] {
        int mode = 1;
        cm_recv(&mode);
    });
    bool signalled = false;
    while (!halted(m)) {
        const int32_t ticks = tm_dispatch();
        if (halted(m)) break;
        const int r = scmcwaitreq(ticks);
        if (m.stop) break;
        if (r == 1) {
            int mode = 0;
            cm_recv(&mode);
        } else if (r == 2) {
            mgrsim_remote_step();
        } else if (r == 3) {
            signalled = true;
            break;
        }
    }
    // The local receive thread ends before its endpoint closes.
    cm_lepstop();
    rcv.join();
    if (signalled) {
        // The manager's own closing: its log line, the endpoints, the debug package and the
        // log; the re-raise at its end only noted.
        const osd_raise_fn prev = osd_raise_hook(note_reraise, &m);
        qarnmshutdown_main();
        osd_raise_hook(prev, nullptr);
    }
    mgrsim_remote_stop();
    return 0;
}

void mgrsim_manager_stop(mgrsim_manager &m)
{
    m.stop = true;
    if (scmc_reqevt[0] >= 0) scmc_evtset(scmc_reqevt[0]);
}

namespace {
const char *const type_names[CM_NTYPES] = {nullptr,   "L_QRY1",  "L_QRY1P", nullptr,   nullptr,   "L_CMD",
                                           "R_CMD",   "L_RDCFG", "R_RDCFG", "L_RDEVT", "L_DEBUG", "L_WTEVT",
                                           "L_WTSYN", nullptr,   nullptr,   nullptr};
} // namespace

const char *mgrsim_type_name(int type)
{
    return type >= 0 && type < CM_NTYPES && type_names[type] ? type_names[type] : "-";
}

void mgrsim_handlers_print(std::FILE *out)
{
    for (int t = 0; t < CM_NTYPES; t++) {
        const cm_handler h = cm_lrcvf_get(t);
        const char *who = t == CM_NOREPLY_TYPE ? "none (never answered)"
            : h && h != cm_lrcvf_noent         ? "real"
                                               : "none";
        std::fprintf(out, "%2d %-8s %s\n", t, mgrsim_type_name(t), who);
    }
}
