// The debug-control handler (common fields, sub-functions, the guard of those that change the
// manager) and the manager's shutdown (inline, and the two halves of a received signal).
#include "mgr/server/debugsrv.h"


#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cfg/qarnmcfg.h"
#include "lib/cmdlog.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "lib/wire/debug.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/cmddev/cmdrot.h"
#include "mgr/cmddev/ipcmd.h"
#include "mgr/cmddev/scsiio.h"
#include "mgr/monitor/montbl.h"
#include "mgr/server/lcmsrv.h"
#include "mgr/server/peerlink.h"
#include "osd/sqarndl.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmc_udp.h"
#include "osd/sqarnmp.h"

namespace {

// ---------------------------------------------------------------------------------------
// Debug handler

bool trace_on() { return (qarndg_trc.ctl.flags & TRC_ON) != 0; }

// A text into a fixed field: at most size - 1 characters and the terminator.
void put_text(char *field, size_t size, const char *text)
{
    std::memset(field, 0, size);
    std::snprintf(field, size, "%s", text ? text : "");
}

// The sub-functions that change the manager, which only an admitted sender may ask for.
bool changes_manager(int32_t sub)
{
    switch (sub) {
    case DBG_SETCMDTRC:
    case DBG_SETMGRTRC:
    case DBG_SHUTDOWN:
    case DBG_NEXTCMDDEV:
    case DBG_NEXTINSTADDR:
    case DBG_STOPIO:
    case DBG_DETACH: return true;
    default: return false;
    }
}

// The common fields of every answer; returns the flags word.
uint32_t fill_common(dbgmsg &d)
{
    uint32_t flags = 0;
    if (qarndg_dbg.promod) flags |= MGRINFO_PROMOD;
    if (mon_unregcount() <= 0) flags |= MGRINFO_ALLREG;
    const int n = unit_count_user();
    int level = 0xFF, version = 0xFF;
    for (int u = 0; u < n; u++) {
        const uint8_t *lv = unit_level_u(u);
        if (lv[0] < level) level = lv[0];
        if (lv[1] < version) version = lv[1];
        if (!qarndg_dbg.promod && unit_capbit7(u)) flags |= MGRINFO_PROMOD;
        // Once found, the capability is not asked for again.
        if (!(qarndg_dbg.gflags & MGRINFO_RSGCHK) && unit_capgrp(u) > 0)
            qarndg_dbg.gflags |= MGRINFO_RSGCHK | MGRINFO_CAPLUNM;
    }
    d.unitcount = n;
    put_text(d.logdir, sizeof d.logdir, qarndg_logdir());
    d.mgrpid = osd_getpid();
    d.unitlevel = n > 0 ? (level << 8 | version) : 0;
    d.fctbl = dbg_fctbl;
    return flags | qarndg_dbg.gflags;
}

// Sub-functions 6 and 7: the unit's command device (7: after a switch to the next one that
// answers). An index that names no unit has no command device: an empty name, as for a unit
// without one, and the unit tables are not read.
int32_t cmddev_of(dbgmsg &d, bool next)
{
    std::memset(d.cmddev, 0, sizeof d.cmddev);
    d.attached = d.used = d.same = 0;
    const int32_t uid = d.unitindex;
    if (uid < 0 || uid >= unit_count_user()) return 0;
    const char *name = next ? qarnccmdswitch(uid) : qarncmddev(nullptr, uid);
    if (!name) return 0;
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.62s%s", name, unit_capbit7(uid) ? "*" : "");
    put_text(d.cmddev, sizeof d.cmddev, shown);
    // The unit keeps the counts as the reply carries them: the attached instances and the
    // used and same instances less one each (taken so from the system data block).
    d.attached = unit_attinst_u(uid);
    d.used = unit_usedinst_u(uid);
    d.same = unit_sameinst_u(uid);
    return 0;
}

// Sub-functions 8 and 9: the group's paired address (9: after giving up the current one).
void instaddr_of(dbgmsg &d, bool next)
{
    char group[sizeof d.group + 1];
    std::memcpy(group, d.group, sizeof d.group);
    group[sizeof d.group] = 0;
    std::memset(d.addr, 0, sizeof d.addr);
    std::memset(d.service, 0, sizeof d.service);
    const cfg_inst *e = next ? cfg_switchinst(group) : cfg_pickinst(group, nullptr, INST_PICK_FIRST);
    if (!e) return;
    scmc_servtext(&e->addr, d.service, 31);
    scmc_addrtext(&e->addr, d.addr, sizeof d.addr);
}

void put_trace(const char *text)
{
    if (trace_on()) qarndg_trace(1, 23, TRC_END, "%s", text);
}

// ---------------------------------------------------------------------------------------
// Shutdown

struct stop_state {
    bool shutting = false; // the inline shutdown ran
    bool closed = false;   // the endpoints and logs are closed
    int evt = -1;          // the stop event
    std::atomic<int> pending{0};
};
stop_state ss;
static_assert(std::atomic<int>::is_always_lock_free);

// Closes the remote endpoint and the IP command device's client socket, the local endpoint,
// the debug package and the manager log, once.
void close_all()
{
    if (ss.closed) return;
    ss.closed = true;
    cmr_repdel();
    ipsc_closeep();
    cm_lepstop();
    cm_lepdel();
    qarndg_exit();
    mgr_logwrite(nullptr);
}

} // namespace

uint8_t *cmc_debugsrv(uint8_t *msg, int32_t value)
{
    if (!cm_lenok(msg, L_DEBUG_SZ)) return msg;
    dbgmsg d;
    std::memcpy(&d, msg, sizeof d);
    const int c = mon_unregcount();
    d.mgrinfo = fill_common(d);
    int32_t rc = 0;
    if (changes_manager(d.sub) && !cm_senderadmitted()) {
        const lcm_hdl *ep = cm_lephdl();
        qarndg_logf("ERROR:cmc_debugsrv[sub-function %d refused: sender uid %d pid %d may not control "
                    "this manager]\n",
                    d.sub, ep ? ep->fromuid : -1, ep ? ep->frompid : -1);
        rc = -1;
    } else {
        switch (d.sub) {
        case DBG_GETCMDTRC:
            d.trc = qarndg_dbg.cmdtrc;
            d.ringpos = qarndg_dbg.cmdring.pos;
            d.ringsize = qarndg_dbg.cmdring.size;
            break;
        case DBG_GETMGRTRC:
            d.trc = qarndg_trc.ctl;
            d.ringpos = qarndg_trc.ring.pos;
            d.ringsize = qarndg_trc.ring.size;
            break;
        case DBG_SETCMDTRC:
            qarndg_dbg.cmdtrc = d.trc;
            qarndg_dbg.cmdring = trcring{d.ringpos, d.ringsize};
            break;
        case DBG_SETMGRTRC:
            qarndg_trc.ctl = d.trc;
            qarndg_trcmode();
            break;
        case DBG_SHUTDOWN: {
            qarnrelallba();
            put_trace("[L_DEBUG] : Received shutdown!!!\n");
            std::memcpy(msg, &d, sizeof d);
            // The command gets its reply before the manager stops.
            cm_rspsnd(msg, value, 0, L_DEBUG_SZ, msg);
            osd_raise(SIGTERM);
            return nullptr;
        }
        case DBG_CMDDEV:
        case DBG_NEXTCMDDEV: rc = cmddev_of(d, d.sub == DBG_NEXTCMDDEV); break;
        case DBG_INSTADDR:
        case DBG_NEXTINSTADDR: instaddr_of(d, d.sub == DBG_NEXTINSTADDR); break;
        case DBG_STOPIO:
            put_trace("[L_DEBUG] : QARNM has been set to EIO for command device!!!\n");
            sctl_setstop(1);
            break;
        case DBG_DETACH:
            put_trace("[L_DEBUG] : QARNM has been detached to the command device!!!\n");
            qarnrelallba();
            break;
        default: rc = -1;
        }
    }
    d.hdr.value = value;
    d.hdr.result = rc;
    d.hdr.length = L_DEBUG_SZ - LCM_HDRSZ;
    if (trace_on())
        qarndg_trace(1, 23, TRC_END, "[Command attached] : opcode = %d,Num_rest = %d : %s", d.sub, c,
                     qarndg_ctime());
    std::memcpy(msg, &d, sizeof d);
    return msg;
}

int qarnmshutdown(int sig)
{
    if (sig == 0) {
        ss.shutting = true;
        qarndg_logf("QARNM Inline Shutdown\n");
        close_all();
        return 0;
    }
    // Signal context: only the record and the wake-up of the main thread.
    ss.pending.store(sig);
    if (ss.evt >= 0) scmc_evtset_insignal(ss.evt);
    return 0;
}

int qarnmshutdown_init()
{
    if (ss.evt < 0) ss.evt = scmc_evtcreate();
    if (ss.evt < 0) {
        qarndg_logf("ERROR:qarnmshutdown[stop event]\n");
        return -1;
    }
    scmc_reqevt[2] = ss.evt;
    return 0;
}

int qarnmshutdown_main()
{
    const int sig = ss.pending.exchange(0);
    if (sig == 0) return 0;
    if (ss.shutting) {
        qarndg_logf("Received signal(SIG=%d) on Shutting down\n", sig);
        return sig;
    }
    qarndg_logf("Received signal(SIG=%d)\n", sig);
    close_all();
    osd_setsignals(OSD_SIG_DFL, osd_coredump);
    osd_raise(sig);
    return sig;
}

int qarnmshutdown_done() { return ss.shutting ? 1 : 0; }

void qarnmshutdown_reset()
{
    if (scmc_reqevt[2] == ss.evt) scmc_reqevt[2] = -1;
    scmc_evtclose(ss.evt);
    ss.evt = -1;
    ss.shutting = ss.closed = false;
    ss.pending.store(0);
}
