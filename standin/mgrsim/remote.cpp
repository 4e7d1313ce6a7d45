// The remote endpoint of a running mgrsim.
#include "standin/mgrsim/remote.h"

#include <thread>

#include <string>

#include "lib/names.h"
#include "lib/qarndg_dbg.h"
#include "mgr/ipcmd.h"
#include "mgr/monwait.h"
#include "mgr/rcmdsrv.h"
#include "mgr/rcmsrv.h"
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
    // The memory of the remote commands served outlasts the process: a file of the instance
    // in its log folder (which instances given one QARNM_LOG share).
    if (*qarndg_logdir()) {
        const int inst = inst_get();
        const std::string file = inst >= 0 ? "\\qarnm_rcmd" + std::to_string(inst) + ".rec" : "\\qarnm_rcmd.rec";
        cmr_rcmdrecord((std::string(qarndg_logdir()) + file).c_str());
    }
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
