// Requests on single volumes outside the step walk: the LDEV path search (which port, target
// ID and LUN reach an LDEV, with a cache of every path read that lasts for the process), the
// hard-data requests (GETHARDDATA, SETHARDDATA: data-protection attributes) and the
// sequence-data requests (GETSEQDATA of a volume's consistency group).
//
// The device-search record is filled by the drive mapping (cmd/drvmap.cpp) and read and
// updated by the path search.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pairop/grpctx.h"

struct auth_unit;
struct drv_inqrec; // the drive mapping's inquiry record (cmd/drvmap.h)

// A path that the search found: valid for the life of the process.
struct ldev_path {
    int32_t port;
    int32_t tid;
    int32_t lun;
};

// Flags of dev_search::flags.
enum : uint32_t {
    DS_F_ADDSUB = 0x8,    // append "-<sub number>" to the name text
    DS_F_FINDPAIR = 0x10, // filled by dev_findpair
    DS_F_START = 0x20,    // a start target is given
    DS_F_40 = 0x40,       // cleared by dev_findpair
    DS_F_SUBNO = 0x80,    // the sub number must match
};

constexpr size_t DS_NAMESZ = 64; // room of the name text, terminator included

// The device-search record.
struct dev_search {
    uint32_t flags;
    auth_unit *auth;      // the authentication table, indexed by unit, or null
    int32_t nauth;        // entries of auth (a unit at or past it has no row)
    int32_t ldev;         // LDEV number sought
    char name[DS_NAMESZ]; // port-name text of the inquiry (with "-%d" under DS_F_ADDSUB)
    int32_t loopid;
    int32_t unit;   // the manager's unit index
    int32_t serial; // array serial
    int32_t selser; // serial selector (set by the caller)
    int32_t port;   // port number
    int32_t start_tid;
    int32_t last_tid;
    int32_t last_lun;
    const ldev_path *result; // the path found, or null
    const drv_inqrec *inq;   // the inquiry record
    uint16_t subno;          // sub number (the inquiry's MU#)
};

// Searches (or answers from the cache) the path of the record's LDEV on its port: 0 with
// rec->result set to a path or null, -11 when memory runs out, or a failed GETLDEV's result.
// A port of 10000 or more (a host-group port) goes to ldev_path_search_hg.
int ldev_path_search(const char *cmdname, dev_search *rec);
int ldev_path_search_hg(const char *cmdname, dev_search *rec);
// Forgets the path cache (tests).
void ldevpath_reset();

// The layout of pairop_rec::hdata (host byte order): the values SETHARDDATA sends in place of
// those GETHARDDATA read, each under its flag bit of pairop_rec::flags.
enum : size_t {
    HD_ATTR = 0,    // u8, flag 0x1000000
    HD_B16 = 1,     // u8, flag 0x2000000
    HD_B24 = 2,     // u8, flag 0x4000000
    HD_B32 = 3,     // u8, flag 0x8000000
    HD_B38 = 4,     // u8, flag 0x40000000
    HD_B12 = 5,     // u8, flag 0x10000000
    HD_SIZE = 8,    // u64, flag 0x20000000 (lower 48 bits sent)
    HD_SIZE2 = 16,  // u64, flag 0x20000000
    HD_INFLAG = 24, // u8, flag 0x80000000
    HD_RTIME = 28,  // u32, flag 0x80000000
};
enum : uint32_t {
    HDF_ATTR = 0x1000000,
    HDF_B16 = 0x2000000,
    HDF_B24 = 0x4000000,
    HDF_B32 = 0x8000000,
    HDF_B12 = 0x10000000,
    HDF_SIZES = 0x20000000,
    HDF_B38 = 0x40000000,
    HDF_RETENTION = 0x80000000,
};

// SETHARDDATA of entry i: 0, -12 (an attribute with bit 7 or 6 and no byte 12), -48 (a
// protection under retention would be cleared) or the manager's negative result.
int lcmd_setharddata(grpctx *g, int i);
// GETHARDDATA of entry i, or of the path given into rec: 0 or the manager's result.
int lcmd_getharddata(grpctx *g, int i);
int lcmd_getharddata_at(pairvol *rec, int port, int tid, int lun, int muno, uint8_t mode, int ldev, int unit,
                        const char *cmdname);
// GETSEQDATA of entry i into l_seqdata (r_seqdata): 0 or the manager's result.
int lcmd_getseqdata(grpctx *g, int i);
int rcmd_getseqdata(grpctx *g, int i);
