// What a paired manager may ask of this side's arrays with a remote command (R_CMD): the
// sub-commands that the pair-operation executor sends to the paired site, each with what it
// may change there and what it only reads, and the parameter bytes by which the array
// chooses the objects it acts on beyond the block's own volume. A sub-command with no row
// is refused by the serving side (mgr/server/remotecmd.cpp), the array configuration codes
// among them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/cmd.h"

// What a row's request does to the arrays.
enum rcmd_acts : uint8_t {
    RCA_READ_DEV = 1, // reads the volume of a device of the group, under any MU#
    RCA_READ_ARRAY,   // reads a journal or pool of the array of a device of the group
    RCA_CREATE,       // creates the device's pair, or resyncs it (its CTG with it)
    RCA_SPLIT,        // splits the device's pair (its CTG with it), or creates it split
    RCA_DELETE,       // deletes the device's pair (its CTG with it)
    RCA_CTQM_ORDER,   // orders the Q-Marker state of the CTG or journal of the device's pair
};

struct rcmd_row {
    uint8_t first, last; // the codes of the row
    const char *name;
    rcmd_acts acts;
    const char *changes; // what the request may change on this side's arrays
    const char *reads;   // what it only reads
};

// One row per code or range the executor sends as an R_CMD (pairop/req_*.cpp, ctgid.cpp,
// pairstat.cpp, ldevpath.cpp). GETLDEV is also the CTG id read (the query bit of the mode);
// GETSEQDATA is a range: SC_GETSEQDATA plus the CTG id / 64.
inline constexpr rcmd_row rcmd_table[] = {
    {SC_CREATEPAIR, SC_CREATEPAIR, "CREATEPAIR", RCA_CREATE,
     "the device's pair under the group's MU# and copy kind; with a resync of the whole CTG, "
     "every member, all of them devices of the group",
     "the second volume (bytes 18-31, 52-55), the CTG id (41, with 33 and 89), the journals (99-100)"},
    {SC_SUSPPAIR, SC_SUSPPAIR, "SUSPPAIR", RCA_SPLIT,
     "the device's pair under the group's MU# and copy kind; with the CTG bits (42, 94) every "
     "member, all of them devices of the group; with no pair there, the pair with the second volume",
     "the second volume (bytes 18-29, 48-51)"},
    {SC_SUSPPAIR2, SC_SUSPPAIR2, "SUSPPAIR", RCA_SPLIT,
     "as SUSPPAIR", "as SUSPPAIR"},
    {SC_ERASEPAIR, SC_ERASEPAIR, "ERASEPAIR", RCA_DELETE,
     "the device's pair under the group's MU# and copy kind; with the CTG bit (32) every member, "
     "all of them devices of the group",
     "nothing else"},
    {SC_SETCTQMORDER, SC_SETCTQMORDER, "SETCTQMORDER", RCA_CTQM_ORDER,
     "the Q-Marker state of the CTG or journal of the device's pair under the group's MU#, all "
     "of whose members are devices of the group",
     "nothing else"},
    {SC_SHOWPAIR, SC_SHOWPAIRP, "SHOWPAIR", RCA_READ_DEV, "nothing", "the device's volume under any MU#"},
    {SC_GETLDEV, SC_GETLDEV, "GETLDEV", RCA_READ_DEV, "nothing", "the device's volume, the CTG ids of its array"},
    {SC_GETCTQMDATA_LK, SC_GETCTQMDATA_LK, "GETCTQMDATA/LK", RCA_READ_DEV, "nothing",
     "the Q-Marker state of the device's pair"},
    {SC_GETCTQMDATA, SC_GETCTQMDATA, "GETCTQMDATA", RCA_READ_DEV, "nothing",
     "the Q-Marker state of the device's pair"},
    {SC_GETSEQDATA, SC_GETSEQDATA + 3, "GETSEQDATA", RCA_READ_DEV, "nothing",
     "the sequence data of the device's pair"},
    {SC_GETJNLGINFO, SC_GETJNLGINFO, "GETJNLGINFO", RCA_READ_ARRAY, "nothing",
     "a journal of the device's array"},
    {SC_GETPOOLINFO, SC_GETPOOLINFO, "GETPOOLINFO", RCA_READ_ARRAY, "nothing", "a pool of the device's array"},
};

// The row of a sub-command, or null: refused.
inline const rcmd_row *rcmd_row_of(uint8_t subcmd)
{
    for (const rcmd_row &r : rcmd_table)
        if (subcmd >= r.first && subcmd <= r.last) return &r;
    return nullptr;
}

// The parameter bytes the array reads beyond the block's volume, as the rows name them.
namespace rcmd_parm {
constexpr size_t OPCODE = parm_pair::OPCODE;
// CREATEPAIR: byte 1's low bits 3 make it a resync; the second volume's array, address and
// LDEV number; the CTG (byte 41, taken when byte 89 bit 7 or byte 33 bit 6 is set); the
// journals (taken with byte 33 bit 2); a resync of one volume (byte 200 bit 7, or byte 42
// bit 6 unless a swap, byte 42 bit 2).
constexpr size_t C_KIND = parm_create::COPYMODE;
constexpr uint8_t C_RESYNC = 0x03;
constexpr size_t C_SERIAL2 = parm_pair::SERIAL2;
constexpr size_t C_LDEV2 = parm_pair::LDEVNO2;
constexpr size_t C_ADDR2 = parm_create::ADDR2;
constexpr size_t C_CTGID = parm_create::CTGID;
constexpr size_t C_JNLFLAGS = parm_create::JNLFLAGS;
constexpr uint8_t C_JNLFLAGS_CTG = 0x40, C_JNLFLAGS_JNL = 0x04;
constexpr size_t C_SYNCCTG = parm_create::SYNC_CTG;
constexpr uint8_t C_SYNCCTG_BIT = 0x80;
constexpr size_t C_PJNL = parm_create::PJNLID;
constexpr size_t C_SJNL = parm_create::SJNLID;
constexpr size_t C_CTGBITS = parm_create::CTGBITS;
constexpr uint8_t C_ONEVOL_BIT42 = 0x40, C_SWAP_BIT42 = 0x04;
constexpr size_t C_ONEVOL = parm_create::ONEVOL;
constexpr uint8_t C_ONEVOL_BIT = 0x80;
// SUSPPAIR: the CTG bits; with no pair under the MU#, the second volume of a pair made split.
constexpr size_t S_CTGBITS = parm_split::CTGBITS;
constexpr uint8_t S_CTG_BIT = 0x80;
constexpr size_t S_SYNCCTG = parm_split::SYNC_CTG;
constexpr size_t S_SERIAL2 = parm_pair::SERIAL2;
constexpr size_t S_ADDR2 = parm_split::ADDR2;
// ERASEPAIR: the CTG bit.
constexpr size_t D_CTGBITS = parm_delete::CTGBITS;
constexpr uint8_t D_CTG_BIT = 0x40;
} // namespace rcmd_parm
