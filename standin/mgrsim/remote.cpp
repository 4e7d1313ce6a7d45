// The remote endpoint of a running mgrsim.
#include "standin/mgrsim/remote.h"

#include <thread>

#include "lib/names.h"
#include "mgr/cmddev/ipcmd.h"
#include "mgr/monitor/monwait.h"
#include "mgr/server/peerlink.h"
#include "mgr/server/remotecmd.h"
#include "osd/clockseam.h"

namespace {
std::thread rcv;
}

bool mgrsim_remote_open()
{
    if (mgraddr_port(mgr_addr()) == 0) return false;
    if (cmr_repcre() != 0) return false;
    cmdr_rscregister();
    cmr_rcmdregister();
    cmr_entf(R_WTEVT, ymon_r_wtevt, ymon_r_wtevt_ack);
    return true;
}

void mgrsim_remote_start()
{
    if (!cmr_gethdl() || rcv.joinable()) return;
    rcv = std::thread([] {
        clock_thread_hostpoll(true);
        cmr_recv(1);
    });
}

void mgrsim_remote_step() { cmr_recv(0); }

void mgrsim_remote_stop()
{
    cmr_rcmdreset();
    cmr_repdel();
    if (rcv.joinable()) rcv.join();
}
