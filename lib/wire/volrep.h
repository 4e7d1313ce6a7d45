// Offsets in the 512-byte parameter area of the two volume reads' replies: the pair status
// (SHOWPAIR and SHOWPAIRP, sub-commands 0x20 and 0x21) and the LDEV data behind an LU
// address (GETLDEV, 0xA0). The pair operations, the manager's exchange and monitor, the
// configuration reading and the array model all read or write these bytes by these names.
// Numbers wider than a byte are big-endian (osd/byteorder.h), but for the two LUNs of the
// pair-status reply, whose low byte comes first; texts are NUL-padded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

// A field of a reply: its offset and its width in bytes.
struct volrep_field {
    size_t at, len;
};
// True when the fields are given in ascending order, none overlaps the next and the last
// ends within `end`: the compile-time proof of a layout of offsets.
constexpr bool volrep_layout_ok(std::initializer_list<volrep_field> fields, size_t end)
{
    size_t next = 0;
    for (const volrep_field &f : fields) {
        if (f.at < next || f.len == 0) return false;
        next = f.at + f.len;
    }
    return next <= end;
}

// The pair-status reply.
namespace parm_showpair {
constexpr size_t RAW = 0;     // the raw pair status, 0 not paired
constexpr size_t VOLTYPE = 1; // VOLTYPE_SVOLBIT: a secondary volume
constexpr uint8_t VOLTYPE_SVOLBIT = 0x80;
constexpr size_t PLDEV_LO = 2;            // a P-VOL's own LDEV number, its low byte
constexpr size_t SLDEV_LO = 3;            // an S-VOL's own LDEV number, its low byte
constexpr size_t OWNSERIAL = 6;           // the answering volume's array, 12 EBCDIC digits
constexpr size_t PS18 = 18;               // 16-bit
constexpr size_t PAIRSERIAL = 20;         // the partner's array, 12 EBCDIC digits
constexpr size_t PS32 = 32;               // 16-bit
constexpr size_t PACE = 40;               // passed on: the copy pace plus 128
constexpr size_t EXCL = 41;               // the consistency flags: per-operation exclusion bits
constexpr size_t MODE = 42;               // MODE_ASYNC, MODE_SYNCCTG
constexpr uint8_t MODE_ASYNC = 0x80;      // an asynchronous consistency group: the ASYNC fence
constexpr uint8_t MODE_SYNCCTG = 0x01;    // a consistency-group member of synchronous copy
constexpr size_t CTGID = 43;              // the consistency-group id
constexpr size_t FENCE = 46;              // FENCE_DATABIT, FENCE_STATUSBIT
constexpr uint8_t FENCE_DATABIT = 0x40;   // the data fence
constexpr uint8_t FENCE_STATUSBIT = 0x04; // the status fence, unless the data fence is set too
constexpr size_t PS50 = 50;
constexpr size_t MUSTART = 51; // a secondary: the MU# + 1 where the search for its primary starts
constexpr size_t PRODUCT = 60; // text; 12 characters are kept
constexpr size_t PRODUCT_LEN = 12;
constexpr size_t PVOL_LDEV = 92;                            // the primary's LDEV number, 16-bit
constexpr size_t SVOL_LDEV = 94;                            // the secondary's
constexpr size_t PVOL_ADDR = 96;                            // the primary's address, ADDR_* below
constexpr size_t SVOL_ADDR = 100;                           // the secondary's
constexpr size_t ADDR_PORT = 0, ADDR_TID = 1, ADDR_LUN = 2; // in an address; the LUN low byte first
constexpr size_t ADDR_LEN = 4;
constexpr size_t DUB = 104; // DUB_BITS: raw status 10 (PDUB)
constexpr uint8_t DUB_BITS = 0xC0;
constexpr size_t FLAGS = 105;           // FLAGS_* below
constexpr uint8_t FLAGS_BLOCKED = 0x01; // the LDEV is blocked
constexpr uint8_t FLAGS_SUSPMAP = 0x02; // the exchange maps the raw status to 12, 13 or 14
constexpr uint8_t FLAGS_JNL = 0x10;     // a journal volume
constexpr uint8_t FLAGS_MIGR = 0x20;    // a volume-migration volume
constexpr size_t MNEC = 108;            // the validation counters, 32-bit each
constexpr size_t SCEC = 112;
constexpr size_t BNEC = 116;
constexpr size_t ALTNAME = 120; // 1 the alternate status name; bit 0 with raw 1: status 11
constexpr size_t PS121 = 121;
constexpr size_t PS122 = 122;
constexpr size_t PROT = 123;  // bit 3: the S-VOL is disabled
constexpr size_t CFEC = 124;  // the fourth validation counter, 32-bit
constexpr size_t WORDS = 128; // three further 32-bit words, passed on
constexpr size_t NWORDS = 3;
constexpr size_t JNLGID = 160;  // the volume's journal group, passed on
constexpr size_t PATH = 161;    // the number of paths plus one, 0 not reported
constexpr size_t POOLREF = 162; // the pool reference
constexpr size_t PS163 = 163;
constexpr size_t PS164 = 164; // 32-bit
constexpr size_t PS168 = 168; // 32 bytes
constexpr size_t PS168_LEN = 32;
constexpr size_t PS214 = 214;
constexpr size_t VLDEV = 216;      // the virtual-LDEV description, VLDEV_LEN bytes
constexpr size_t VLDEV_WORD = 220; // 32-bit inside it: 0 means no description
constexpr size_t VLDEV2 = 232;     // the partner's virtual-LDEV description
constexpr size_t VLDEV_LEN = 14;
constexpr size_t PS246 = 246;
constexpr size_t PS247 = 247;
constexpr size_t PS250 = 250;
constexpr size_t PS251 = 251;
// The manager fills the rest from its own tables (the monitor's names of the volume).
constexpr size_t PS296 = 296;   // cleared by the manager
constexpr size_t CFGGRP = 297;  // the group name, NAME_LEN
constexpr size_t CFGDEV = 329;  // the device name, NAME_LEN
constexpr size_t CFGTEXT = 361; // the device file name, TEXT_LEN
constexpr size_t NAME_LEN = 32, TEXT_LEN = 64;
constexpr size_t MUBITMAP = 425; // the MU bitmap of the volume, MUBITMAP_LEN bytes
constexpr size_t MUBITMAP_LEN = 9;
constexpr size_t LEVEL = 434; // the unit's level, then its version (the 16-bit micro word)

// clang-format off
static_assert(volrep_layout_ok({{RAW, 1},         {VOLTYPE, 1},     {PLDEV_LO, 1},   {SLDEV_LO, 1},
                                {OWNSERIAL, 12},  {PS18, 2},        {PAIRSERIAL, 12}, {PS32, 2},
                                {PACE, 1},        {EXCL, 1},        {MODE, 1},       {CTGID, 1},
                                {FENCE, 1},       {PS50, 1},        {MUSTART, 1},    {PRODUCT, PRODUCT_LEN},
                                {PVOL_LDEV, 2},   {SVOL_LDEV, 2},   {PVOL_ADDR, ADDR_LEN},
                                {SVOL_ADDR, ADDR_LEN}, {DUB, 1},    {FLAGS, 1},      {MNEC, 4},
                                {SCEC, 4},        {BNEC, 4},        {ALTNAME, 1},    {PS121, 1},
                                {PS122, 1},       {PROT, 1},        {CFEC, 4},       {WORDS, 4 * NWORDS},
                                {JNLGID, 1},      {PATH, 1},        {POOLREF, 1},    {PS163, 1},
                                {PS164, 4},       {PS168, PS168_LEN}, {PS214, 1},    {VLDEV, VLDEV_LEN},
                                {VLDEV2, VLDEV_LEN}, {PS246, 1},    {PS247, 1},      {PS250, 1},
                                {PS251, 1},       {PS296, 1},       {CFGGRP, NAME_LEN}, {CFGDEV, NAME_LEN},
                                {CFGTEXT, TEXT_LEN}, {MUBITMAP, MUBITMAP_LEN}, {LEVEL, 2}},
                               512));
// clang-format on
static_assert(ADDR_LUN + 2 == ADDR_LEN && VLDEV_WORD + 4 <= VLDEV + VLDEV_LEN);
static_assert(CFGGRP == PS296 + 1 && MUBITMAP == CFGTEXT + TEXT_LEN && LEVEL == MUBITMAP + MUBITMAP_LEN);
} // namespace parm_showpair

// The LDEV reply. The configuration and the pair operations keep its first KEPT bytes (the
// port and LU information of a device), so every field read from such a copy lies within them.
namespace parm_getldev {
constexpr size_t NLDEV = 0;    // the number of LDEVs at the address, 16-bit; 0xFF00 and up refused
constexpr size_t LDEVS = 2;    // the LDEV numbers, 16-bit each; the first is the volume's own
constexpr size_t LOOPID = 258; // the fibre loop id of the port (0 and 255: none)
// Bytes 259 to 313 around the next fields carry the consistency-group id data, a layout of its own.
// Of it, the map of the CTG ids in use that a read with the query bit (CMD_M_CTGQ) gets: valid
// when bit 7 of CTGMAP_FLAG is set, id n under 0x80 >> (n % 8) of byte n / 8.
constexpr size_t CTGMAP_FLAG = 273;
constexpr uint8_t CTGMAP_GIVEN = 0x80;
constexpr size_t CTGMAP = 280;
constexpr size_t CTGMAP_LEN = 32;
constexpr size_t SUBNO = 266;    // 16-bit: the sub number of a path
constexpr size_t LD268 = 268;    // 16-bit
constexpr size_t SIZE_HI = 274;  // the volume size: its upper 16 bits
constexpr size_t SIZE_LO = 276;  // and its lower 32
constexpr size_t SIZE_LEN = 6;   // the two together, compared as one
constexpr size_t SVOLATTR = 312; // the byte a create request sends of its S-VOL
constexpr size_t WWNCTL = 314;   // WWNCTL_KEEP1, WWNCTL_KEEP2: no world-wide name completion
constexpr uint8_t WWNCTL_KEEP1 = 2, WWNCTL_KEEP2 = 0x12;
constexpr size_t SNAPMARK = 315;  // 1 with an all-zero SNAPIDENT: a snapshot volume
constexpr size_t SNAPIDENT = 316; // the identification text of that test, 36 bytes
constexpr size_t CAP2_LO = 352;   // the lower 32 bits of the second capacity value
constexpr size_t CAP_LO = 356;    // of the first
constexpr size_t NLUN = 360;      // 16-bit: how many LUNs the port reaches, 0 not said
constexpr size_t SLPR = 382;      // 16-bit: the volume's storage partition
constexpr size_t INFO1 = 384;     // a word whose low byte (PARTNO) is the partition number
constexpr size_t PARTNO = INFO1 + 1;
constexpr size_t CAP2_HI = 402;  // the upper 16 bits of the second capacity value
constexpr size_t CAP_HI = 406;   // of the first
constexpr size_t PORTWWN = 408;  // the port's world-wide name, 8 bytes
constexpr size_t VOLIDENT = 416; // the volume's 16-byte NAA 6 identifier
constexpr size_t PORT_RSG = 434; // 16-bit: the resource group that the pair-volume entry keeps
constexpr size_t INFO2 = 436;    // 16-bit: the host group's resource group
constexpr size_t LDEV_RSG = 438; // 16-bit: the LDEV's resource group
constexpr size_t FLAG1 = 448;
constexpr size_t FLAG2 = 449;
constexpr size_t VLDEV = 452; // the virtual-LDEV description, 14 bytes, when its first byte is not 0
constexpr size_t VLDEV_LEN = 14;
constexpr size_t KEPT = 466; // the bytes a device or a pair volume keeps

// clang-format off
static_assert(volrep_layout_ok({{NLDEV, 2},   {LDEVS, 2},     {LOOPID, 1},    {SUBNO, 2},     {LD268, 2},
                                {SIZE_HI, 2}, {SIZE_LO, 4},   {SVOLATTR, 1},  {WWNCTL, 1},    {SNAPMARK, 1},
                                {SNAPIDENT, 36}, {CAP2_LO, 4}, {CAP_LO, 4},   {NLUN, 2},      {SLPR, 2},
                                {INFO1, 2},   {CAP2_HI, 2},   {CAP_HI, 2},    {PORTWWN, 8},   {VOLIDENT, 16},
                                {PORT_RSG, 2}, {INFO2, 2},    {LDEV_RSG, 2},  {FLAG1, 1},     {FLAG2, 1},
                                {VLDEV, VLDEV_LEN}},
                               KEPT));
// clang-format on
static_assert(VLDEV + VLDEV_LEN == KEPT && SIZE_LO + 4 == SIZE_HI + SIZE_LEN);
} // namespace parm_getldev
