// The command-device protocol's wire layouts, shared by the manager side (mgr/) and the
// simulated arrays (standin/): the system data block, the command block's header forms, the
// request record cmd_req, the error area, the release block, and the tables of command codes
// that decide header form, serial placement, reply acceptance and write-then-read pairing.
// Numbers inside the blocks are big-endian; cmd_req is in host byte order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------------------
// Addresses

constexpr int CMDBLK_SZ = 512;
constexpr uint32_t SYSDATA_LBA0 = 0xF001; // + instance; 0xF000 without an instance
constexpr uint32_t CMD_LBA0 = 0x8000;     // + QARNMINST + 1 when set
constexpr int CMD_MAXINST = 2048;

// The system data LBA of an instance (-1: none).
constexpr uint32_t sysdata_lba(int inst) { return uint32_t(int(SYSDATA_LBA0) + inst); }

// ---------------------------------------------------------------------------------------
// System data block (sysdata_blk: 512 bytes at the system data LBA; the manager never writes it)

enum : int {
    SD_SIG = 0, // 45: NUL-terminated signature
    SD_SIGLEN = 45,
    SD_SERIAL = 48, // 14: 12 EBCDIC digits and 2 more bytes
    SD_LEVEL = 62,
    SD_VERSION = 63,
    SD_ID4 = 64,      // 4
    SD_WORD = 68,     // 4
    SD_SSID16 = 72,   // 16 SSIDs of 2 bytes
    SD_DEVADDR = 104, // port, target, LUN (2 bytes, low byte first)
    SD_LIMITS = 108,  // 8
    SD_LOOPID = 116,
    SD_CAPS = 117,   // bits 7, 6, 5, 4
    SD_CMDLBA = 118, // 2
    SD_RAIDTYPE = 121,
    SD_MIXPORT = 122,
    SD_UNITNUM = 124, // 2
    SD_MAXLDEV = 126, // 2
    SD_MAXLUN = 130,  // 2
    SD_MAXQARN = 132,
    SD_MAXXALF = 133,
    SD_MAXCTG = 134,  // 2
    SD_MAXJNLG = 136, // 2
    SD_VAL2 = 138,    // 2
    SD_VAL3 = 140,    // 2
    SD_SLPRFLAG = 142,
    SD_SLPRMAP = 144,  // 32
    SD_VAL = 176,      // 2
    SD_USEDINST = 178, // 2
    SD_ATTINST = 180,  // 2
    SD_SAMEINST = 182, // 2
    SD_BYTE = 203,
    SD_CLOCK = 204,   // 4, seconds since 1970
    SD_VSERIAL = 208, // 12 EBCDIC digits
    SD_IDENT = 220,   // 12 characters
    SD_SSIDTAB = 256, // up to 128 SSIDs of 2 bytes
};
constexpr int SD_SSIDMAX = 128;

inline constexpr char SYSDATA_SIG01[] = "ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE 01";
inline constexpr char SYSDATA_SIGZM[] = "ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE ZM";
static_assert(sizeof(SYSDATA_SIG01) == SD_SIGLEN && sizeof(SYSDATA_SIGZM) == SD_SIGLEN);

// The array type a signature field names: 0, 1, or -1. It is compared as a whole,
// terminator included: a signature followed by anything is not one.
inline int sysdata_sigtype(const uint8_t *blk)
{
    if (std::memcmp(blk + SD_SIG, SYSDATA_SIG01, SD_SIGLEN) == 0) return 0;
    if (std::memcmp(blk + SD_SIG, SYSDATA_SIGZM, SD_SIGLEN) == 0) return 1;
    return -1;
}

// ---------------------------------------------------------------------------------------
// Command block (512 bytes at the command LBA; written as 1024 bytes for array type 1)

enum : int {
    CB_HDR8 = 8,   // standard and extended headers
    CB_HDR12 = 12, // mixport header
    CB_PORTB = 0,  // standard: port mod 64, LUN bits 8-9 in bits 6-7; 12-byte: LUN >> 8
    CB_TID = 1,
    CB_LUN = 2,
    CB_MU = 3,
    CB_FLAGS = 4,  // request flags OR 0x40 (OR 0x50 in the 12-byte header)
    CB_CODE = 5,   // command code; the reply has 0xFF (or the code, see below)
    CB_OBJNO = 6,  // 2
    CB_HGRP = 8,   // 12-byte: port / 10000
    CB_PORTW = 10, // 12-byte: port mod 10000
};
constexpr uint8_t CB_FLAG_STD = 0x40;
constexpr uint8_t CB_FLAG_MIX = 0x50;
constexpr uint8_t CB_FLAG_HDR12 = 0x10; // cleared in the reply to an 8-byte header
constexpr uint8_t CB_REPLY_CODE = 0xFF;

// The error area that a refused command leaves in the request's parameter block.
enum : int { EA_SERIAL = 464, EA_OBJNO = 472, EA_SENSE = 480 };
constexpr int EA_SENSEMAX = 24;

// Release block: zeros with bytes 6-7 the command LBA, written at the system data LBA.
constexpr int RB_CMDLBA = 6;

// ---------------------------------------------------------------------------------------
// The request record: an L_CMD payload from its sub-command byte on (host byte order)

// The fields of the request's head, bytes 0 to 79: what addresses a volume. They are spelled
// once here for the two records that carry them: the request itself and its head alone
// (cmd_reqhead), which the monitor keeps for each volume it watches.
#define CMD_REQHEAD_FIELDS                                                                                   \
    uint8_t code; /* 0   sub-command */                                                                      \
    uint8_t pad1[3];                                                                                         \
    char devname[32]; /* 4   not read by the exchange */                                                     \
    int32_t serial;   /* 36  -1 = any */                                                                     \
    int32_t ssid;     /* 40  the SSID of the LDEV (monitor) */                                               \
    int32_t p1;       /* 44  port number for port-addressed codes */                                         \
    int32_t p2;       /* 48  target id, 0xFFFF = none */                                                     \
    int32_t p3;       /* 52  LUN */                                                                          \
    int32_t p4;       /* 56  MU# */                                                                          \
    uint16_t objno;   /* 60  LDEV# */                                                                        \
    uint8_t pad3[2];                                                                                         \
    uint8_t flags;  /* 64  0x40 also marks the serial selector valid; the monitor's bit 0 */                 \
                    /*     in-system copy, 0x20 a monitor request */                                         \
    uint8_t noperm; /* 65  the monitor's name lookup: 0, 1 or 0xD5 not permitted, 0xDB no */                 \
                    /*     such unit */                                                                      \
    uint8_t ctqm;   /* 66  the monitor's: 1 when the device's group runs CTQM */                             \
    uint8_t slpr;   /* 67 */                                                                                 \
    int32_t fctbl;  /* 68  -1 configured, 100 none, else 0 to 4 */                                           \
    int32_t unit;   /* 72  user unit id on entry, then the unit index */                                     \
    uint16_t word;  /* 76  the monitor's: unused, zero */                                                    \
    uint16_t info;  /* 78  the monitor's: the device's second information value */

struct cmd_req {
    CMD_REQHEAD_FIELDS
    uint8_t pad5[4];
    uint8_t parm[512]; // 84  overwritten by the reply
};
struct cmd_reqhead {
    CMD_REQHEAD_FIELDS
};
#undef CMD_REQHEAD_FIELDS
static_assert(sizeof(cmd_req) == 596);
static_assert(offsetof(cmd_req, devname) == 4);
static_assert(offsetof(cmd_req, serial) == 36);
static_assert(offsetof(cmd_req, ssid) == 40);
static_assert(offsetof(cmd_req, p1) == 44);
static_assert(offsetof(cmd_req, p4) == 56);
static_assert(offsetof(cmd_req, objno) == 60);
static_assert(offsetof(cmd_req, flags) == 64);
static_assert(offsetof(cmd_req, noperm) == 65);
static_assert(offsetof(cmd_req, ctqm) == 66);
static_assert(offsetof(cmd_req, slpr) == 67);
static_assert(offsetof(cmd_req, fctbl) == 68);
static_assert(offsetof(cmd_req, unit) == 72);
static_assert(offsetof(cmd_req, word) == 76);
static_assert(offsetof(cmd_req, info) == 78);
static_assert(offsetof(cmd_req, parm) == 84);
static_assert(sizeof(cmd_reqhead) == offsetof(cmd_req, pad5) && offsetof(cmd_reqhead, info) == 78);

// The head of a request, and a request of that head (the rest zero).
inline cmd_reqhead cmd_headof(const cmd_req &rq)
{
    cmd_reqhead h;
    std::memcpy(&h, &rq, sizeof h);
    return h;
}
inline cmd_req cmd_reqof(const cmd_reqhead &h)
{
    cmd_req rq{};
    std::memcpy(&rq, &h, sizeof h);
    return rq;
}
constexpr int CR_SELECTOR = 508; // parm offset of the big-endian serial selector
constexpr int CR_TID_NONE = 0xFFFF;

// ---------------------------------------------------------------------------------------
// Command codes

enum : uint8_t {
    CC_GETCTQMLK = 0x11,
    CC_SHOWPAIR = 0x20,
    CC_SHOWPAIRP = 0x21,
    CC_GETCTQM = 0x26,
    CC_SETCTQMORDER = 0x27,
    CC_GETLDEV = 0xA0,
    CC_LDEVMAP = 0xD4,
    CC_GETCLIPARM = 0xF2,
};

inline constexpr bool cmdw_in(uint8_t c, uint8_t lo, uint8_t hi) { return c >= lo && c <= hi; }

// Code tables. cmd_isext: 1 when the code takes the extended 8-byte header on an array of
// that type. cmd_serial_off: the parameter offset at which the exchange writes the array
// serial, -1 for none. cmd_answers: 1 when a reply to the code carries data that the
// write-then-read exchange accepts. cmd_wtrd: 1 when a write of the code is answered by
// the next read of the same device. cmd_reply_code: the reply's byte 5, the code itself
// for an extended code from 0xB0 to 0xCA, else 0xFF.
inline int cmd_isext(int arraytype, uint8_t code)
{
    if (arraytype == 1) {
        switch (code) {
        case 0xD4:
        case 0xD5:
        case 0xDB:
        case 0xE1:
        case 0xE5:
        case 0xF2:
        case 0xF5: return 1;
        default: return 0;
        }
    }
    switch (code) {
    case 0x80:
    case 0x81:
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC5:
    case 0xC9:
    case 0xDE:
    case 0xE7:
    case 0xF2:
    case 0xF4:
    case 0xF5:
    case 0xF7: return 1;
    default: return cmdw_in(code, 0xD0, 0xDC) || cmdw_in(code, 0xE0, 0xE5);
    }
}

inline int cmd_serial_off(uint8_t code, int32_t p1)
{
    if (code == 0xA0 || cmdw_in(code, 0x22, 0x26)) return 0;
    if (code == 0xDB) return 4;
    if (code == 0x20 || code == 0x27) return 12;
    switch (code) {
    case 0x10:
    case 0x12:
    case 0x13:
    case 0xCB:
    case 0xCC: return 496;
    case 0xAF:
    case 0xB2:
    case 0xB4:
    case 0xC8:
    case 0xC9:
    case 0xDE:
    case 0xF4:
    case 0xF7:
    case 0x80:
    case 0x81: return 500;
    case 0xF2:
    case 0xF5: return p1 == 5 ? 500 : -1;
    default: return cmdw_in(code, 0xD4, 0xD7) || cmdw_in(code, 0xE0, 0xE5) ? 500 : -1;
    }
}

inline int cmd_answers(uint8_t code)
{
    switch (code) {
    case 0x20:
    case 0x80:
    case 0x81:
    case 0xA0:
    case 0xC5:
    case 0xC9:
    case 0xCC:
    case 0xD0:
    case 0xD1:
    case 0xDE:
    case 0xE0:
    case 0xE1:
    case 0xE7:
    case 0xF2:
    case 0xF4: return 1;
    default: return cmdw_in(code, 0x22, 0x26) || cmdw_in(code, 0xD4, 0xDC);
    }
}

namespace cmdw {

constexpr bool wtrd(int c)
{
    const uint8_t one[] = {0x30, 0x40, 0x41, 0x64, 0x6A, 0x6B, 0x6C, 0x71, 0x80, 0x81, 0xA0,
                           0xA1, 0xAA, 0xBB, 0xCC, 0xD0, 0xD1, 0xE0, 0xE1, 0xE6, 0xE7};
    for (uint8_t o : one)
        if (c == o) return true;
    return (c >= 0x20 && c <= 0x26) || (c >= 0xAC && c <= 0xB9) || (c >= 0xC3 && c <= 0xCA) ||
        (c >= 0xD4 && c <= 0xDE) || (c >= 0xF0 && c <= 0xF4);
}

struct wtrd_table {
    uint8_t v[256];
    constexpr wtrd_table() : v{}
    {
        for (int c = 0; c < 256; ++c) v[c] = wtrd(c) ? 1 : 0;
    }
};
inline constexpr wtrd_table wtrd_built;

constexpr int wtrd_count()
{
    int n = 0;
    for (int c = 0; c < 256; ++c) n += wtrd_built.v[c];
    return n;
}
static_assert(wtrd_count() == 66);

} // namespace

inline int cmd_wtrd(uint8_t code) { return cmdw::wtrd_built.v[code]; }

inline uint8_t cmd_reply_code(int ext, uint8_t code)
{
    return ext && cmdw_in(code, 0xB0, 0xCA) ? code : CB_REPLY_CODE;
}
