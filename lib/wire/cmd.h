// Local and remote command messages (L_CMD, type 5; R_CMD, type 6): the device descriptor,
// the 512-byte parameter area, the descriptor mode bits, the sub-command codes and the
// serial selectors. The header and descriptor are in host byte order, the parameter area
// is big-endian (osd/byteorder.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/lcm.h"

// Device descriptor, host byte order. Reply-only fields are named for what the reply holds.
struct cmd_desc {
    char name[32]; // written as an empty string
    uint8_t subcmd;
    uint8_t rsv33[3];
    char devname[32];
    int32_t serial; // -1 when the request names no serial; reply: the executing array
    uint8_t rsv72[4];
    int32_t p1;     // port number (with a host group: + (hg + 1) * 10000)
    int32_t p2;     // target ID
    int32_t p3;     // LUN
    int32_t p4;     // MU#, or the request's own argument
    uint16_t objno; // LDEV number, journal id or pool id
    uint8_t rsv94[2];
    uint8_t mode;   // CMD_M_* bits
    uint8_t noperm; // reply: non-zero when the login has no permission on the volume
    uint8_t rsv98;
    uint8_t slpr;  // storage partition number, low byte
    int32_t fctbl; // 0-4, 100 none, -1 the manager's default
    int32_t unit;  // unit id; reply: the executing array's unit
    uint8_t rsv108[4];
    uint8_t mu_qarn; // reply: remote-copy MU# count
    uint8_t mu_xalf; // reply: in-system-copy MU# count
    uint8_t dkctype; // array type byte, 0xFF when none is known
    uint8_t rsv115;
};
static_assert(sizeof(cmd_desc) == 116);
static_assert(offsetof(cmd_desc, subcmd) == 32);
static_assert(offsetof(cmd_desc, devname) == 36);
static_assert(offsetof(cmd_desc, serial) == 68);
static_assert(offsetof(cmd_desc, p1) == 76);
static_assert(offsetof(cmd_desc, p2) == 80);
static_assert(offsetof(cmd_desc, p3) == 84);
static_assert(offsetof(cmd_desc, p4) == 88);
static_assert(offsetof(cmd_desc, objno) == 92);
static_assert(offsetof(cmd_desc, mode) == 96);
static_assert(offsetof(cmd_desc, noperm) == 97);
static_assert(offsetof(cmd_desc, slpr) == 99);
static_assert(offsetof(cmd_desc, fctbl) == 100);
static_assert(offsetof(cmd_desc, unit) == 104);
static_assert(offsetof(cmd_desc, mu_qarn) == 112);
static_assert(offsetof(cmd_desc, mu_xalf) == 113);
static_assert(offsetof(cmd_desc, dkctype) == 114);

enum : uint8_t {
    CMD_M_XALF = 0x01,   // in-system copy volume
    CMD_M_CTGQ = 0x02,   // one form of the consistency-group id query
    CMD_M_PAIR = 0x20,   // pair and authentication requests
    CMD_M_SELECT = 0x40, // a serial selector stands in parameter bytes 508-511
};

// Sub-command codes.
enum : uint8_t {
    SC_CREATEPAIR = 0x10,
    SC_GETCTQMDATA_LK = 0x11,
    SC_SUSPPAIR = 0x12,
    SC_ERASEPAIR = 0x13,
    SC_SUSPPAIR2 = 0x1A,
    SC_SHOWPAIR = 0x20,
    SC_SHOWPAIRP = 0x21,
    SC_GETSEQDATA = 0x22, // plus CTGID / 64
    SC_GETCTQMDATA = 0x26,
    SC_SETCTQMORDER = 0x27,
    SC_GETJNLGINFO = 0x80,
    SC_GETPOOLINFO = 0x81,
    SC_GETLDEV = 0xA0,
    SC_SETHARDDATA = 0xCB,
    SC_GETHARDDATA = 0xCC,
    SC_LDEV_MAP = 0xD4,
    SC_GET_USR_AUTH = 0xF4,
    SC_SET_USR_AUTH = 0xF7,
};

// Opcodes in parameter byte 0 of the pair requests.
enum : uint8_t { OPC_CREATEPAIR = 0x62, OPC_SUSPPAIR = 0x63, OPC_ERASEPAIR = 0x64 };

// Offsets in the parameter area of the pair requests. The volume-naming bytes stand in the
// same places in CREATEPAIR, SUSPPAIR and ERASEPAIR; the rest differs per request. A serial
// field holds 12 EBCDIC digits, an LDEV-number field is big-endian, an address field holds
// port, target, LUN low byte and LUN high byte.
namespace parm_pair {
constexpr size_t OPCODE = 0;
constexpr size_t PLDEV_LO = 2;       // P volume's LDEV number, low byte
constexpr size_t SLDEV_LO = 3;       // S volume's LDEV number, low byte
constexpr size_t SERIAL1 = 4;        // first array serial
constexpr size_t LDEVNO1 = 16;       // first LDEV number
constexpr size_t SERIAL2 = 18;       // second array serial
constexpr size_t LDEVNO2 = 30;       // second LDEV number
constexpr size_t VLDEV = 136;        // virtual LDEV description, 14 bytes
constexpr size_t VLDEV_LDEVNO = 150; // the LDEV number that goes with it
constexpr size_t LOGIN_SEQNO = 468;  // login sequence number of the local unit, big-endian
constexpr size_t LOGIN_HANDLE = 470; // login handle of the local unit, big-endian
} // namespace parm_pair

namespace parm_create {
using namespace parm_pair;
constexpr size_t COPYMODE = 1;    // copy mode + 4 x fence
constexpr size_t PACE = 32;       // copy pace
constexpr size_t JNLFLAGS = 33;   // journal flags
constexpr size_t UNITSLOT = 37;   // entry index / the half's divisor + reqarg1, else 32
constexpr size_t PLDEV_HI = 40;   // P volume's LDEV number, high byte
constexpr size_t CTGID = 41;      // consistency-group id
constexpr size_t CTGBITS = 42;    // target and consistency bits
constexpr size_t SVOLATTR = 45;   // byte 312 of the S half's LDEV reply
constexpr size_t ADDR1 = 48;      // first volume address
constexpr size_t ADDR2 = 52;      // second volume address
constexpr size_t MODE24 = 61;     // 16 for the create of type 24
constexpr size_t SYNC_CTGID = 88; // CTGID of a SYNC-CTG pair
constexpr size_t SYNC_CTG = 89;   // 0x80 for a SYNC-CTG pair
constexpr size_t OTIME_KIND = 90; // 0x80 with an o-time, 0xC0 without
constexpr size_t OTIME = 91;      // o-time, big-endian
constexpr size_t OTIME2 = 93;
constexpr size_t OTIME3 = 94;
constexpr size_t MOPT = 95;    // the -m mode
constexpr size_t XRESYNC = 96; // resync kind of an in-system copy entry
constexpr size_t REQARG2 = 97;
constexpr size_t REQARG3 = 98;
constexpr size_t PJNLID = 99;     // P-VOL journal id
constexpr size_t SJNLID = 100;    // S-VOL journal id
constexpr size_t JNLID_PAD = 101; // 4 bytes cleared with the journal ids
constexpr size_t POOLID = 105;
constexpr size_t NEXTJNL = 107; // the -jp journal id + 1, 0 given as 255
constexpr size_t REQARG4_LEAD = 120;
constexpr size_t REQARG4 = 121;
constexpr size_t ONEVOL = 200; // 0x80 for a request on one pair volume
} // namespace parm_create

namespace parm_split {
using namespace parm_pair;
constexpr size_t SPLITKIND = 1;
constexpr size_t PLDEV_HI = 40;   // P volume's LDEV number, high byte
constexpr size_t SWAPBITS = 41;   // 0x80 swap suspend, + 0x40 for type 13
constexpr size_t CTGBITS = 42;    // consistency bits
constexpr size_t ADDR1 = 44;      // first volume address
constexpr size_t ADDR2 = 48;      // second volume address
constexpr size_t SYNC_CTGID = 93; // CTGID of a SYNC-CTG volume
constexpr size_t SYNC_CTG = 94;   // 0x80 for a group of SYNC-CTG volumes
constexpr size_t MOPT = 95;
constexpr size_t PACE = 96; // copy pace
constexpr size_t REQARG2 = 97;
constexpr size_t REQARG3 = 98;
constexpr size_t POOLID = 99;
constexpr size_t MSCAS = 100; // 0x40 or 0xC0 for the two -mscas kinds
constexpr size_t MSCASARG = 101;
constexpr size_t MSCASNAME = 102; // up to 32 bytes
constexpr size_t REQARG4 = 134;
} // namespace parm_split

namespace parm_delete {
using namespace parm_pair;
constexpr size_t FORM = 1;      // 0 P-side form, 0x40 S-side form
constexpr size_t CTGBITS = 32;  // 0x40 for a group of consistency-group volumes
constexpr size_t PLDEV_HI = 33; // P volume's LDEV number, high byte
constexpr size_t ADDR1 = 36;    // first volume address
constexpr size_t ADDR2 = 40;    // second volume address
constexpr size_t SYNC_CTGID = 48;
constexpr size_t SYNC_CTG = 49; // 0x80 for a group of SYNC-CTG volumes under Q-Marker commits
constexpr size_t REQARG5 = 74;
} // namespace parm_delete

// SETCTQMORDER.
namespace parm_ctqmorder {
constexpr size_t MODE = 1;
constexpr size_t ARG = 4;
constexpr size_t VALUE = 5; // 32-bit big-endian
} // namespace parm_ctqmorder

// GETPOOLINFO.
namespace parm_poolinfo {
constexpr size_t REQKIND = 1; // 2 in every pool request
} // namespace parm_poolinfo

// The pair-status reply (SHOWPAIR): the raw status, and the P-VOL of a pair as the array
// reports it (port and target bytes, LUN low byte first).
namespace parm_showpair {
constexpr size_t STATUS = 0;     // raw status; PS_RAW_SMPL for no pair under the MU#
constexpr size_t PVOL_LDEV = 92; // 16 bits, big-endian
constexpr size_t PVOL_PORT = 96;
constexpr size_t PVOL_TID = 97;
constexpr size_t PVOL_LUN = 98; // 16 bits, low byte first
} // namespace parm_showpair
constexpr uint8_t PS_RAW_SMPL = 0;

// Serial selectors of parameter bytes 508-511.
enum : int32_t { SEL_NONE = 0, SEL_SERIAL = -2, SEL_UNIT = -3 };

constexpr size_t CMD_PARMSZ = 512;

struct lcmd_msg {
    lcm_msghdr hdr;
    cmd_desc desc;
    uint8_t parm[CMD_PARMSZ];
};
static_assert(sizeof(lcmd_msg) == 756);
static_assert(offsetof(lcmd_msg, desc) == 128);
static_assert(offsetof(lcmd_msg, parm) == 244);

struct rcmd_msg {
    lcm_msghdr hdr;
    char grpname[92]; // routing prefix: the group name, the rest zero
    cmd_desc desc;
    uint8_t parm[CMD_PARMSZ];
};
static_assert(sizeof(rcmd_msg) == 848);
static_assert(offsetof(rcmd_msg, grpname) == 128);
static_assert(offsetof(rcmd_msg, desc) == 220);
static_assert(offsetof(rcmd_msg, parm) == 336);
