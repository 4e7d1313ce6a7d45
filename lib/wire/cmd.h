// Local and remote command messages (L_CMD, type 5; R_CMD, type 6): the device descriptor,
// the 512-byte parameter area, the descriptor mode bits, the sub-command codes and the
// serial selectors. The header and descriptor are in host byte order, the parameter area
// is big-endian (lib/wire/byteorder.h).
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
