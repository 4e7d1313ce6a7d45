// Debug package start and stop: the command side's start from the manager's debug reply,
// the manager side's start from its environment, the maintenance requests of cmc_debugopt,
// and the stop. The debug message L_DEBUG is in lib/wire/debug.h.
//
// The trace itself is in lib/qarndg_trc.h, the log lines in lib/qarndg.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/qarndg_trc.h"
#include "lib/qarnmdc.h"
#include "lib/wire/debug.h"

struct bfile;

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
    char logdir[256];  // manager's domain log directory (Windows form)
    char logname[300]; // "%s\qarnm_log.txt"
    bfile *logfile;    // null until the package starts
    trcctl cmdtrc;     // manager: trace control kept for commands
    trcring cmdring;   // manager: ring kept for commands
    char scandev[256]; // QARNCM_SET_SCANDEV, at most 255 characters
    uint32_t gflags;   // manager's global flags (0x10000 QARNMCAPLUNM)
    int promod;        // manager: QARNMPROMOD set
    int started;       // 1 between a successful init and qarndg_exit
};
extern dbg_state qarndg_dbg;
// Tests: forgets the package state and the kept reply values (files are not closed).
void qarndg_dbg_reset();

// Option record of cmc_debugopt.
struct dbgopt {
    uint32_t req; // DBGOPT_* flags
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
    char service[32]; // at most 30 characters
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
int cmc_debugf(int sub, char *text, size_t textsz, void *buf, void *rec);
int qarndg_cmdinit();
int qarndg_mgrinit();
int cmc_debugopt(dbgopt *opt);
int qarndg_exit();
// The manager's log directory (Windows form, empty until the package started).
const char *qarndg_logdir();
// The log directory with its last component cut off; static buffer.
const char *mgr_logparent();
