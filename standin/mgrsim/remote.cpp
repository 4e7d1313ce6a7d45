// The remote endpoint of a running mgrsim.
#include "standin/mgrsim/remote.h"

#include <thread>

#include <string>

#include "lib/names.h"
#include "lib/qarndg_dbg.h"
#include "lib/version.h"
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
    // The memory of the remote commands served outlasts the process: a file of the instance
    // and host beside the manager's log folder (which every start of the manager makes
    // fresh), in the folder that QARNM_LOG names or the default one.
    const std::string logdir = qarndg_logdir();
    if (const size_t cut = logdir.find_last_of('\\'); cut != std::string::npos && cut > 0) {
        const int inst = inst_get();
        std::string file = logdir.substr(0, cut) + "\\qarnm_rcmd_" + host_name();
        if (inst >= 0) {
            file += '_';
            file += std::to_string(inst);
        }
        file += ".rec";
        cmr_rcmdrecord(file.c_str());
    }
    cmr_entf(R_WTEVT, ymon_r_wtevt, ymon_r_wtevt_ack);
    return true;
}

void mgrsim_remote_start()
{
    if (!cmr_gethdl() || rcv.joinable()) return;
    rcv = clock_serve_thread([] { cmr_recv(1); });
}

void mgrsim_remote_step() { cmr_recv(0); }

void mgrsim_remote_stop()
{
    cmr_rcmdreset();
    cmr_repdel();
    if (rcv.joinable()) rcv.join();
}
