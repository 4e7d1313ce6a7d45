// The debug message (L_DEBUG, type 10) between a command and its manager: the trace
// control it carries, its sub-functions and the manager information word. Host byte order.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/lcm.h"

// Trace control block, 72 bytes; carried at offset 588 of the debug message.
struct trcctl {
    uint32_t flags;   // TRC_*
    uint8_t level;    // 0 to 15
    uint8_t mask[64]; // bit n in byte n/8 under 1 << (n % 8)
    uint8_t unused[3];
};
static_assert(sizeof(trcctl) == 72);
static_assert(offsetof(trcctl, level) == 4);
static_assert(offsetof(trcctl, mask) == 5);

constexpr uint32_t TRC_DEFAULT = 0x1; // set by the manager's defaults
constexpr uint32_t TRC_ON = 0x2;      // tracing on
constexpr uint32_t TRC_HOOK = 0x4;    // trace text to the writer hooks, not the file
constexpr uint32_t TRC_BUF = 0x8;     // trace file buffered
constexpr int TRC_MAXLVL = 15;

// Debug message, type 10, 696 bytes, host byte order.
struct dbgmsg {
    lcm_msghdr hdr;
    int32_t sub;       // 128: sub-function 1 to 11
    int32_t mgrpid;    // 132
    int32_t unitlevel; // 136
    char cmddev[64];   // 140: reply to 6 and 7
    char group[32];    // 204: request of 8 and 9
    char addr[64];     // 236: reply to 8 and 9
    char service[32];  // 300: reply to 8 and 9
    char logdir[256];  // 332: every reply
    trcctl trc;        // 588: reply to 1, 2; request of 3, 4
    uint32_t ringpos;  // 660
    uint32_t ringsize; // 664
    int32_t fctbl;     // 668
    int32_t unitcount; // 672
    int32_t unitindex; // 676: request of 6 and 7
    uint32_t mgrinfo;  // 680
    int32_t attached;  // 684
    int32_t used;      // 688
    int32_t same;      // 692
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

// The most units a manager reports: the user unit id travels in one byte of a command
// device's request, so no configuration names more. A debug reply with a unit count outside
// 0 to this is refused as an invalid reply (the count sizes the authentication table).
constexpr int32_t DBG_MAXUNITS = 256;

// Manager information word bits.
constexpr uint32_t MGRINFO_PROMOD = 0x1;
constexpr uint32_t MGRINFO_ALLREG = 0x2;
constexpr uint32_t MGRINFO_CAPLUNM = 0x10000;
constexpr uint32_t MGRINFO_RSGCHK = 0x80000000u; // resource-group checks apply
