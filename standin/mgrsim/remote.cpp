// The remote endpoint of a running mgrsim.
#include "standin/mgrsim/remote.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "lib/names.h"
#include "lib/qarndg_dbg.h"
#include "lib/version.h"
#include "mgr/cmddev/ipcmd.h"
#include "mgr/monitor/monwait.h"
#include "mgr/server/peerlink.h"
#include "mgr/server/remotecmd.h"
#include "osd/clockseam.h"
#include "osd/sqarnmp.h"

namespace {
std::thread rcv;

// MGRSIM_RCMD_CORPUS names a folder: each remote command this manager serves is written
// there, as a line of hex of its datagram in the file of this process (rcmd-PID.hex), before
// it is served; scripts/rcmd-corpus makes the remote command test's corpus of them.
std::string corpus_file;
uint8_t *corpus_rcmdrf(uint8_t *msg, int32_t handle, int32_t value, int local)
{
    int32_t len = 0;
    std::memcpy(&len, msg + offsetof(rcm_msghdr, len), sizeof len);
    const int32_t size = len >= 0 && len <= RCM_MSGMAX - RCM_HDRSZ ? RCM_HDRSZ + len : RCM_HDRSZ;
    std::string line;
    char hex[3];
    for (int32_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", msg[i]);
        line += hex;
    }
    std::ofstream(corpus_file, std::ios::app) << line << '\n';
    return cmr_rcmdrf(msg, handle, value, local);
}
} // namespace

void mgrsim_remote_corpus(const char *scenario)
{
    const char *dir = std::getenv("MGRSIM_RCMD_CORPUS");
    if (!dir || !*dir || !scenario) return;
    const std::string stem = std::string(dir) + "/rcmd-" + std::to_string(osd_getpid());
    std::ifstream in(scenario, std::ios::binary);
    std::ofstream(stem + ".scn", std::ios::binary) << in.rdbuf();
    corpus_file = stem + ".hex";
    std::ofstream(corpus_file) << "# inst=" << inst_get() << '\n';
}

bool mgrsim_remote_open()
{
    if (mgraddr_port(mgr_addr()) == 0) return false;
    if (cmr_repcre() != 0) return false;
    cmdr_rscregister();
    cmr_rcmdregister();
    if (!corpus_file.empty()) cmr_entf(R_RCMD, corpus_rcmdrf, cmr_rcmdaf);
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
