// The pieces that the pair-operation executors share: the local and remote preparation of an
// entry, the cross checks of its two halves, the status names of the messages, the deferred
// ("planning") sending of a consistency group, the status wait, and the consistency-group id
// allocation. The executors themselves (create, split, delete, ...) are declared in
// pairop/pairop.h; each lives in its own exec_*.cpp.
#pragma once
#include <cstdint>

#include "pairop/grpctx.h"

// ---- the group context's lifetime ----------------------------------------------------------

// Owns a group context for one executor call and releases it on every return path.
struct px_ctx {
    grpctx *g = nullptr;
    px_ctx() = default;
    px_ctx(const px_ctx &) = delete;
    px_ctx &operator=(const px_ctx &) = delete;
    ~px_ctx() { pairlist_free(g); }
    void reset(grpctx *n = nullptr)
    {
        pairlist_free(g);
        g = n;
    }
    grpctx *operator->() const { return g; }
};

// Keeps the record's target as it was on entry, whatever path the step takes out.
struct px_target_keep {
    pairop_rec *op;
    int32_t saved;
    explicit px_target_keep(pairop_rec *o) : op(o), saved(o->target) {}
    px_target_keep(const px_target_keep &) = delete;
    px_target_keep &operator=(const px_target_keep &) = delete;
    ~px_target_keep() { op->target = saved; }
};

// ---- volume preparation --------------------------------------------------------------------
// Each returns 0 or the code that ends the walk (the failing request's code, or -29 no LDEV
// behind the device, -43 no permission), having logged its line.

// The local read: the record's MU# into the entry, GETLDEV, the LDEV count, SHOWPAIRP.
int px_local_read(grpctx *g, int i);
// The local no-permission byte.
int px_local_perm(grpctx *g, int i);
// The local read, then its no-permission byte.
int px_local_prep(grpctx *g, int i);

// The remote read: R_RDCFG and GETLDEV, the LDEV count, SHOWPAIRP.
int px_remote_read(grpctx *g, int i);
// The remote no-permission byte.
int px_remote_perm(grpctx *g, int i);
// The remote read, then its no-permission byte.
int px_remote_prep(grpctx *g, int i);

// A snapshot volume: LDEV byte 315 set to 1 and no identification text from byte 316.
bool px_snapshot_vol(const uint8_t *ldev);

// Cross checks of the two halves: DKC types (-34); for in-system copy the serials (-38),
// MU#0 on the S-VOL (-36) and the remote volume's resource group (-55).
int px_cross_check(grpctx *g, int i);

// ---- checks of more than one executor -------------------------------------------------------

// The LDEV group that a create names (the record's ldevgrp) decides which side becomes the
// P-VOL: pside becomes 1 or 2 by the side whose group bears that name, and the name is
// cleared; EX_ENOGRP with its line when neither side's group does.
int px_ldevgrp_designation(grpctx *g);
// A split of a volume-migration volume: its line and EX_UNWOPT.
int px_migration_refused(const grpctx *g);
// The refusals of a split of one half's volume: a volume-migration, SMPL or S-VOL volume,
// each with its line; 0 when none applies. SIDE_LOCAL: the local split; SIDE_REMOTE: the
// cascaded split of the remote volume.
int px_split_refusals(grpctx *g, int i, int side);

// ---- status names --------------------------------------------------------------------------

// The name that messages print for the raw status of one half (SIDE_LOCAL or SIDE_REMOTE
// of pairop/cmdmsg.h): the alternative name where the half or the display setting asks for
// it, "UNDEF" for a raw status without a row.
const char *px_statname(const grpctx *g, int i, int side);
inline const char *px_lstatname(const grpctx *g, int i) { return px_statname(g, i, 1); }
inline const char *px_rstatname(const grpctx *g, int i) { return px_statname(g, i, 2); }

// ---- deferred sending ----------------------------------------------------------------------

// Exclusion bits of the consistency-flag byte, by operation.
enum : uint8_t {
    PX_EXCL_RESYNC = 0x01,
    PX_EXCL_SPLIT = 0x02,
    PX_EXCL_DELETE = 0x04,
    PX_EXCL_SWAP = 0x08,    // swap resync, types 14 and 15
    PX_EXCL_SVSPLIT = 0x10, // S-VOL-side splits, types 16, 17 and 23
};

// The planning rule before the request for entry i on side `side` (SIDE_LOCAL or
// SIDE_REMOTE): sets the planning flag when it is clear, the entry is not an in-system copy,
// the side's mode byte has bit 0x80 or 0x01 and its consistency-flag byte lacks `excl`.
void px_plan(grpctx *g, int i, int side, uint8_t excl);

using px_req = int (*)(grpctx *g, int i);

// Per entry: lfn for each entry whose local create mark is set, rfn for each whose remote
// mark is set, in table order; the first failure ends it.
int px_send_crmarks(grpctx *g, px_req lfn, px_req rfn);
// True when the deferred requests go per journal node: the last side is local and entry 0
// has its local CTQM bit, or the last side is remote and entry 0 has its remote CTQM bit.
bool px_by_nodes(const grpctx *g);
// Per journal node: lfn for the recorded entry of every marked node of the local list, then
// rfn for every marked node of the remote list; the first failure ends it.
int px_send_nodes(grpctx *g, px_req lfn, px_req rfn);

// ---- a pair request whose answer was lost ----------------------------------------------------

// The state of one half before a pair request: its volume type and family status.
struct px_before {
    int32_t voltype;
    int32_t stat;
};

// The pair request of the operation for entry i went to `side` (SIDE_LOCAL or SIDE_REMOTE)
// and failed with rc. When the answer may have been lost (pairop_answer_lost), that half's
// status is read again: 0 when it shows the operation's step done and did not before the
// request (`before`), else rc. A step whose effect the arrays hold is done, whatever its
// answer said; one that cannot be told from the status read stays failed.
int px_after_lost(grpctx *g, int i, int side, int rc, px_before before, const char *opname);

// ---- status wait ---------------------------------------------------------------------------

// Polls the watched half of every entry (the local one when the last side is 1) until each
// shows st1 or st2, a volume turns PSUE or PDUB (-22), or the record's time-out passes (-23).
// 0 at once for a build-only operation and for a kind-2 -mscas split.
int pairop_waitstat(grpctx *g, int st1, int st2);
// The one-target form (family 5 is reported by no status read).
int pairop_waitstat5(grpctx *g, int st);

// ---- consistency-group ids -----------------------------------------------------------------
// The GETLDEV reply bytes of the consistency-group id data (offsets in the parameter area).
enum : int {
    CTG_QPICKED = 259, // remote copy: the array picked an id
    CTG_QID = 260,     // remote copy: the picked id, 255 when all are used
    CTG_QMAX = 261,    // remote copy: the largest id; 0 none offered
    CTG_XPICKED = 270,
    CTG_XID = 271,
    CTG_XMAX = 272,
    CTG_MAPFLAG = 273, // bit 7: the map below is valid
    CTG_MAP = 280,     // 32 bytes, id n under 0x80 >> (n % 8) of byte n / 8
    CTG_MAX313 = 313,  // largest id outside journal groups; 0 none
};
constexpr int CTG_MAPSZ = 32;

// 1 when 0 <= id <= the reply's largest id (byte 261) and the id's bit is clear, else 0.
int ctg_is_free(const uint8_t *reply, int id);
// The lowest free id from start up to byte 261, else -1.
int ctg_next_free(const uint8_t *reply, int start);

int lcmd_getctgid(grpctx *g, int i);
int rcmd_getctgid(grpctx *g, int i);
// side: the fallback when an array reports no map, 0 local (lcmd_getctgid), 1 remote.
int getctgid_from_bitmap(grpctx *g, int i, int side);
int getctgid_from_allbitmap(grpctx *g);
int getctgid_from_casbitmap(grpctx *g, grpctx *cas, int i);
int getctgid_cas_allbitmap(grpctx *g, grpctx *cas);
int checkctgid_fg(grpctx *g, int i);

// ---- split, delete and Q-marker commit (exec_split.cpp, exec_delete.cpp, exec_commit.cpp) --

// The refusal report of the split steps: "Invalid voltype" for a type outside 0 and 1, else
// the "pairstatus or voltype is not for duobreak." line with both halves' types and statuses.
void px_split_report(grpctx *g, int i);

// The consistency Q-marker commit of a split or delete, on the side that `last_side` names
// (1 the local journal list and L_CMD requests, any other value the remote list and R_CMD).
// Each returns 0 or the first failing request's code.

// Sleeps 10 ms for a time-out below 300 ticks, else 100 ms.
int ctqm_pause(int32_t timeout);
// Reads every node's CTQM data, stores the status and commission-status copies, sets the
// commission state (1 to 4) and clears the commit flag for states 3 and 4.
int ctqm_promostat(grpctx *g);
// For the types that lock, GETCTQMDATA/LK for entry 0: -34 when the array refuses.
int ctqm_lock(grpctx *g);
// The commit loop: commit orders up to the smallest received Q-marker until every node has
// received everything (0), the time-out passes (-23) or a request fails.
int ctqm_commit_local(grpctx *g);
int ctqm_commit_remote(grpctx *g);
// Promote orders to the marked nodes whose commission-status copy is 1.
int ctqm_order_promo(grpctx *g);
// Stop orders to every marked node.
int ctqm_order_all(grpctx *g);
// 0 when every node reports one SVOLDFWCTQM, else -31 after listing them.
int ctqm_samedfw(grpctx *g);

// Commission states of the group context.
enum : int32_t {
    CTQM_CS_UNKNOWN = 0,
    CTQM_CS_SUSPENDING = 1, // already suspending in the beginning
    CTQM_CS_ESUS = 2,       // ESUS or FSUS in the beginning
    CTQM_CS_NOCOMMIT = 3,   // could not be committed in the beginning
    CTQM_CS_UNMARKED = 4,   // a node of the side is not marked (already PSUS)
    CTQM_CS_BADSTAT = 5,    // the commit loop found a status it does not accept
    CTQM_CS_BADPROMO = 6,   // the commit loop found a commission status other than 1
};

// The commission procedure after a successful pass with the planning flag set: state 0,
// `ctqm_promostat`, `ctqm_lock`, stop orders, the pair requests (lreq / rreq by the side),
// the commit loop while the commit flag is 1, promote orders. `del` selects the delete's
// skip rule instead of the split's.
int ctqm_commission(grpctx *g, bool del, px_req lreq, px_req rreq);
// The report line of a split that ended without commit, by commission state (none for 0, 5
// and 6); `cascade` takes the cascaded split's wording.
void ctqm_report(const grpctx *g, bool cascade);

// ---- cascaded operations (exec_cascade_create.cpp, exec_cascade_split.cpp) -----------------
// They act, through the remote manager, on the pair that each entry's remote volume forms
// under the operation's MU# (the cascaded pair). The executors are declared in pairop/pairop.h.

// The cascaded MU# rule for entry i, after its remote group read: the in-system copy byte
// becomes 1 for an MU# below 64, else 0, and the remote MU# the MU# less 64 from 64 up.
void px_casc_mu(grpctx *g, int i);

// The remote half of entry i for a cascaded resync or split: its group read, the MU# rule,
// LDEV (an entry with no LU fails -29), status, MU#, CTGID and permission checks. 0, or the
// first failing step's result.
int px_casc_remote_read(grpctx *g, int i);
