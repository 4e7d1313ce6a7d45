// The array requests of the pair operations: create, split and delete of a pair volume
// (CREATEPAIR, SUSPPAIR, ERASEPAIR), the consistency Q-marker orders and data (SETCTQMORDER,
// GETCTQMDATA, GETCTQMDATA/LK), and the journal-group, pool and LDEV map queries.
//
// Each request builds one L_CMD or R_CMD (pairop/cmdmsg.h), sends it and reads the reply in
// place; it does not wait for states or retry. The executors decide what to do next.
#pragma once
#include <cstdint>

#include "pairop/grpctx.h"

// ---- pair create, split, delete ------------------------------------------------------------
// Entry i of the context; 0 (also while planning or building only), the manager's negative
// result, or a negative exit code of the request's own checks.

int lcmd_createpair(grpctx *g, int i);
int rcmd_createpair(grpctx *g, int i);
int lcmd_createpair_all(grpctx *g);
int rcmd_createpair_all(grpctx *g);

int lcmd_susppair(grpctx *g, int i);
int rcmd_susppair(grpctx *g, int i);
int lcmd_susppair_all(grpctx *g);
int rcmd_susppair_all(grpctx *g);

int lcmd_erasepair(grpctx *g, int i);
int rcmd_erasepair(grpctx *g, int i);
int lcmd_erasepair_all(grpctx *g);
int rcmd_erasepair_all(grpctx *g);

// ---- consistency Q-marker ------------------------------------------------------------------
// Entry i is the first entry of a journal node. The orders are built but not sent under the
// build-only flag; the data requests always go out.

int lcmd_setctqmorder(grpctx *g, int i); // stop order
int rcmd_setctqmorder(grpctx *g, int i);
int lcmd_setctqmorder_promo(grpctx *g, int i); // promote order
int rcmd_setctqmorder_promo(grpctx *g, int i);
int lcmd_setctqmorder_des(grpctx *g, int i, uint32_t ctqm); // commit up to ctqm
int rcmd_setctqmorder_des(grpctx *g, int i, uint32_t ctqm);
// Fills l_ctqmdata / r_ctqmdata of entry i; the record keeps its content on failure.
int lcmd_getctqmdata(grpctx *g, int i);
int rcmd_getctqmdata(grpctx *g, int i);
// 0 when the group may be committed now, -34 (EX_INVVOL) when the array refuses.
int lcmd_getctqmdata_lk(grpctx *g, int i);
int rcmd_getctqmdata_lk(grpctx *g, int i);

// Order modes, arguments and the fields of the 406-byte CTQM data record.
enum : uint8_t { CTQM_ORD_DES = 5, CTQM_ORD_PROMO = 6, CTQM_ORD_STOP = 8 };
constexpr int CTQM_DATASZ = 406;
enum : int {
    CTQM_PSTAT = 1,      // primary status: 1 NML, 2 NSUS
    CTQM_LATEST = 3,     // LATESTCTQM, 32-bit big-endian
    CTQM_COMMITTED = 7,  // COMMITTEDCTQM
    CTQM_PPROMO = 11,    // primary commission status: 1 can be committed
    CTQM_SSTAT = 392,    // secondary status
    CTQM_SVOLRCV = 394,  // SVOLRCVCTQM
    CTQM_SVOLDFW = 398,  // SVOLDFWCTQM
    CTQM_SPROMO = 402,   // secondary commission status
    CTQM_LKREFUSE = 405, // GETCTQMDATA/LK reply: 1 refuses the commit
};
constexpr uint8_t CTQM_NML = 1, CTQM_NSUS = 2;

// ---- journal group, pool, LDEV map ---------------------------------------------------------
// The explicit forms take a scratch record (a pairvol, usually cleared by the caller) and fill
// its local half; rec->sel_serial other than -1 goes out as the serial selector and is then 0.

int lcmd_getjnlginfo(pairvol *rec, int jnlid, int muarg, int unit, const char *cmdname);
int lcmd_getpoolinfo(pairvol *rec, uint16_t poolid, int unit, const char *cmdname);
// LDEV -1 clears l_rsgid and map_rsgid without a request. With sel_serial -2 the request
// goes to the array whose serial the record's last reply gave (rsp_serial).
int lcmd_ldev_map_dev(pairvol *rec, int ldev, int unit, const char *cmdname);

int lcmd_getjnlginfo_ent(grpctx *g, int i);
int rcmd_getjnlginfo(grpctx *g, int i);
int lcmd_getpoolinfo_ent(grpctx *g, int i);
int rcmd_getpoolinfo(grpctx *g, int i);

// Reply bytes of GETJNLGINFO and GETPOOLINFO that the operations read.
enum : int {
    JNLG_STATUS = 0,   // 0xFF: no such journal group
    JNLG_NVOL = 48,    // journal volumes, 0 none
    JNLG_VOLLDEV = 52, // LDEV of the journal volume, 16-bit big-endian
    POOL_KIND = 1,
    POOL_HWM = 6,
    POOL_USAGE = 7,
    POOL_B36 = 36,
    POOL_NVOL = 50,    // 16-bit big-endian
    POOL_VOLLDEV = 52, // 16-bit big-endian
    POOL_B198 = 198,
    INFO_ID = 504,       // journal-group or pool id, 16-bit big-endian
    LDEVMAP_RSGID = 456, // resource group of the LDEV, 16-bit big-endian
};
constexpr int INFO_SZ = 506;
