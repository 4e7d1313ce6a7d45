// The monitor's reads of a volume's pair status and its walk over a group: one SHOWPAIR
// through the command exchange, decoded from the reply block (optionally following an
// in-system S-VOL to its P-VOL or a P-VOL to its S-VOL), the next configured device of a
// group filled into a status request, the evaluation of a whole group against a wanted
// status for the volume check and the event wait, and the status read of the polling.
//
// Cursors that leave the manager (in a client's message or a kept request) are 32-bit ids
// of the monitor's cursor table, never addresses: an id is checked against that table
// before it names a device again. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/wire/cmdblk.h"
#include "lib/wire/wtevt.h"
#include "mgr/monitor/montbl.h"

// Request codes of the status reads: SHOWPAIR, and the two that follow a pair.
constexpr uint8_t MON_RD = 0x20;
constexpr uint8_t MON_RD_SVOL2PVOL = 0x21;
constexpr uint8_t MON_RD_PVOL2SVOL = 0x22;
constexpr uint8_t MON_REQFLAG = 0x20; // set in the flags byte of every monitor request
constexpr int MON_RDLEN = 436;        // block bytes a status read takes

// What a SHOWPAIR reply block says of a volume.
struct mon_volstat {
    int status; // 10 and 11 for the two flagged forms, else the raw status
    int attr;   // VATTR_SMPL, VATTR_PVOL, VATTR_SVOL
    int fence;  // 0, 1, 2, 4, plus 10 for a consistency group
    uint8_t ctgid;
    uint8_t pace, jnlgid; // passed on unread: the copy pace plus 128, the journal group
    uint8_t flags;     // bit 0 the LDEV is blocked; 0x10, 0x20 the volume kind
    uint8_t path;
    uint16_t pldev, sldev; // the pair's P-VOL and S-VOL LDEV#s
    int musearch;          // MU# at which an S-VOL's search for its P-VOL starts
    uint32_t vc[4];        // CfEC, MNEC, SCEC, BNEC
};
void mon_decode(const uint8_t *blk, mon_volstat *out);
// What a device's GETLDEV reply gives each status request of the device: the partition
// number and the second information value (the LDEV's resource group).
struct mon_ldevkey {
    uint8_t slpr;
    uint16_t info;
};
mon_ldevkey mon_ldevkey_of(const uint8_t *ldev);
// "QARN"/"JV" or "NEXALF"/"CWX"/"KD": the kind of volume a reply's flags byte names.
const char *mon_volkind(bool xalf, uint8_t flags);
// "QARN" or "NEXALF": the copy kind of a request.
const char *mon_kindname(const cmd_req &rq);
// The MU slot 0..67 of a request (in-system MU# n is n, remote-copy MU# n is 64 + n).
inline int mon_reqslot(const cmd_req &rq) { return (rq.flags & 0x01) ? rq.p4 : MON_RSLOT0 + rq.p4; }

// One volume's status (req.unit a user unit id, as the commands name units). mode 1 checks
// protect mode first. 0, or a negative exit code (-36 an MU# the unit does not have, -29 a
// pair partner not found, the protect check's or the exchange's result). The request is left
// describing the volume read last, with its reply in the block and its unit and serial as
// they were given.
int mon_getvolstat(int mode, cmd_req *req);

// The status request of a table entry: its request head with code SHOWPAIR.
cmd_req mon_entryreq(const mon_entry *e);

// The error marker of mon_gettarg: a device that names no usable LDEV.
extern const char *const MON_TARGERR;
// The next device of a group into the status request:
// - cursor null: the group named `group` in list `list` (CFG_LIST_A, CFG_LIST_B) into
//   *group_io, then its first device (device empty) or the device of that name;
// - cursor given (a device name as mon_gettarg returned it) with *group_io the group:
//   flags bit 0 clear, the device after it (device empty) or none (device named); bit 0
//   set, the cursor itself.
// Returns the device name (the record's field), null at the end or without group, or
// MON_TARGERR with *err_out -29 after a logged error.
const char *mon_gettarg(cfg_iter_fn it, cmd_req *req, const char *group, const char *device,
                        const char *cursor, cfg_group **group_io, int flags, int *err_out, int list);

// The cursor table: (group, device) as a 32-bit id (never 0) and back. mon_curdev gives
// false for an id the table did not hand out.
uint32_t mon_curid(cfg_group *g, const char *dev);
bool mon_curdev(uint32_t id, cfg_group **g, const char **dev);
// A group of list A or B as a 32-bit id (never 0) and back (null for an unknown id).
uint32_t mon_grpid(cfg_group *g);
cfg_group *mon_grpbyid(uint32_t id);
// Table 0's group records in list order, so that a walk's cursor names one in one step.
const std::vector<const mon_grprec *> &mon_grprecs();
// Forgets every id and the group records (the tables they named are gone).
void mon_curreset();

// Error codes the evaluation leaves in the body's attribute byte.
enum : uint8_t {
    MON_AE_VOLCOMB = 4, // pair volume combination
    MON_AE_READ = 5,    // a status read failed
    MON_AE_UNMATCH = 6, // unmatched status within the group
    MON_AE_NODEV = 7,   // no such device or group
    MON_AE_NOLDEV = 8,  // no LDEV behind a device
};
// The bit of a status in a status bitmap: the status itself, 31 for 15 and more.
inline uint32_t mon_statbit(int status) { return 1u << (status >= 15 || status < 0 ? 31 : status); }

// One pass over the group's devices of the body (from its saved cursors while a poll goes
// on, expected attribute 0xFF): the statuses seen, the first device's attribute, fence,
// CTGID and bytes, and the group's consistency. 0, or a negative exit code.
int mon_waitstat(wtevt_body *body);

// The status read of the polling: one static record, valid until the next call.
struct mon_statrec {
    int32_t result; // 1 read, 2 failed
    uint8_t status;
    uint8_t attr;
    uint8_t flags;
    uint32_t vc[4]; // CfEC, MNEC, SCEC, BNEC
};
const mon_statrec *mon_getstat(const mon_entry *e);
// Reads the first status of every entry of a table and keeps it as the entry's last.
void mon_initstat(mon_table *t);
