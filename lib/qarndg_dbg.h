// Debug package start and stop: the debug message L_DEBUG, the command side's start from
// the manager's debug reply, the manager side's start from its environment, the
// maintenance requests of cmc_debugopt, and the stop.
//
// The trace itself is in lib/qarndg_trc.h, the log lines in lib/qarndg.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/qarndg_trc.h"
#include "lib/qarnmdc.h"

struct bfile;

// Debug message, type 10, 696 bytes, host byte order.
struct dbgmsg {
    lcm_msghdr hdr;
    int32_t sub;            // 128: sub-function 1 to 11
    int32_t mgrpid;         // 132
    int32_t unitlevel;      // 136
    char cmddev[64];        // 140: reply to 6 and 7
    char group[32];         // 204: request of 8 and 9
    char addr[64];          // 236: reply to 8 and 9
    char service[32];       // 300: reply to 8 and 9
    char logdir[256];       // 332: every reply
    trcctl trc;             // 588: reply to 1, 2; request of 3, 4
    uint32_t ringpos;       // 660
    uint32_t ringsize;      // 664
    int32_t fctbl;          // 668
    int32_t unitcount;      // 672
    int32_t unitindex;      // 676: request of 6 and 7
    uint32_t mgrinfo;       // 680
    int32_t attached;       // 684
    int32_t used;           // 688
    int32_t same;           // 692
};
static_assert(sizeof(dbgmsg) == 696);
static_assert(offsetof(dbgmsg, sub) == 128);
static_assert(offsetof(dbgmsg, cmddev) == 140);
static_assert(offsetof(dbgmsg, group) == 204);
static_assert(offsetof(dbgmsg, addr) == 236);
static_assert(offsetof(dbgmsg, service) == 300);
static_assert(offsetof(dbgmsg, logdir) == 332);
static_assert(offsetof(dbgmsg, trc) == 588);
static_assert(offsetof(dbgmsg, ringpos) == 660);
static_assert(offsetof(dbgmsg, fctbl) == 668);
static_assert(offsetof(dbgmsg, unitindex) == 676);
static_assert(offsetof(dbgmsg, mgrinfo) == 680);
static_assert(offsetof(dbgmsg, same) == 692);

// Sub-functions.
constexpr int32_t DBG_GETCMDTRC = 1;
constexpr int32_t DBG_GETMGRTRC = 2;
constexpr int32_t DBG_SETCMDTRC = 3;
constexpr int32_t DBG_SETMGRTRC = 4;
constexpr int32_t DBG_SHUTDOWN = 5;
constexpr int32_t DBG_CMDDEV = 6;
constexpr int32_t DBG_NEXTCMDDEV = 7;
constexpr int32_t DBG_INSTADDR = 8;
constexpr int32_t DBG_NEXTINSTADDR = 9;
constexpr int32_t DBG_STOPIO = 10;
constexpr int32_t DBG_DETACH = 11;

// Manager information word bits.
constexpr uint32_t MGRINFO_PROMOD = 0x1;
constexpr uint32_t MGRINFO_ALLREG = 0x2;
constexpr uint32_t MGRINFO_CAPLUNM = 0x10000;
constexpr uint32_t MGRINFO_RSGCHK = 0x80000000u; // resource-group checks apply

// Values kept from the first successful debug reply; each starts at -1 and is set only
// while it is still -1 (dbg_fctbl is set by the manager itself from QARNMFCTBL).
extern int32_t dbg_mgrpid;
extern int32_t dbg_unitlevel;
extern int32_t dbg_fctbl;
extern int32_t dbg_unitcount;
extern int32_t dbg_mgrinfo;

// Package state: the log directory, the log file and its name, the commands' trace control
// and ring kept by a manager, the scan-device text. The trace state is qarndg_trc.
struct dbg_state {
    char logdir[256];          // manager's domain log directory (Windows form)
    char logname[300];         // "%s\qarnm_log.txt"
    bfile* logfile;            // null until the package starts
    trcctl cmdtrc;             // manager: trace control kept for commands
    trcring cmdring;           // manager: ring kept for commands
    char scandev[256];         // QARNCM_SET_SCANDEV, at most 255 characters
    uint32_t gflags;           // manager's global flags (0x10000 QARNMCAPLUNM)
    int promod;                // manager: QARNMPROMOD set
    int started;               // 1 between a successful init and qarndg_exit
};
extern dbg_state qarndg_dbg;
// Tests: forgets the package state and the kept reply values (files are not closed).
void qarndg_dbg_reset();

// Option record of cmc_debugopt.
struct dbgopt {
    uint32_t req;              // DBGOPT_* flags
    char logdir[100];
    int cmd_on, cmd_buf, cmd_level;
    uint8_t cmd_mask[64];
    int cmd_ringkb;
    int mgr_on, mgr_buf, mgr_level;
    uint8_t mgr_mask[64];
    int mgr_ringkb;
    int unitindex;
    char cmddev[100];
    char nextcmddev[100];
    int attached, used, same;
    char group[32];
    char addr[64];
    char service[32];          // at most 30 characters
    char nextaddr[64];
    char nextservice[32];
};
constexpr uint32_t DBGOPT_CMDON = 0x1;
constexpr uint32_t DBGOPT_CMDBUF = 0x2;
constexpr uint32_t DBGOPT_CMDMASK = 0x4;
constexpr uint32_t DBGOPT_CMDRING = 0x8;
constexpr uint32_t DBGOPT_MGRON = 0x100;
constexpr uint32_t DBGOPT_MGRBUF = 0x200;
constexpr uint32_t DBGOPT_MGRMASK = 0x400;
constexpr uint32_t DBGOPT_STOPIO = 0x200000;
constexpr uint32_t DBGOPT_DETACH = 0x400000;
constexpr uint32_t DBGOPT_CMDDEV = 0x1000000;
constexpr uint32_t DBGOPT_NEXTCMDDEV = 0x2000000;
constexpr uint32_t DBGOPT_INSTADDR = 0x4000000;
constexpr uint32_t DBGOPT_NEXTINSTADDR = 0x8000000;
constexpr uint32_t DBGOPT_CMDTRC = 0x10000000;
constexpr uint32_t DBGOPT_MGRTRC = 0x20000000;
constexpr uint32_t DBGOPT_SHUTDOWN = 0x40000000;

// One L_DEBUG request. `text` (or null) receives the log directory, the command device
// name (6, 7) or the address text (8, 9); `buf` the trace control (1, 2; given for 3, 4)
// or the service text (8, 9, 32 bytes); `rec` the ring position and size (two words) or,
// for 6 to 9, the record of the request (unit index, group, counts). Returns 0 or -1.
// `textsz` bounds the copy into `text`.
int cmc_debugf(int sub, char* text, size_t textsz, void* buf, void* rec);
int qarndg_cmdinit();
int qarndg_mgrinit();
int cmc_debugopt(dbgopt* opt);
int qarndg_exit();
// The manager's log directory (Windows form, empty until the package started).
const char* qarndg_logdir();
// The log directory with its last component cut off; static buffer.
const char* mgr_logparent();
