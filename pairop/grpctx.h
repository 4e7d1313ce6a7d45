// Group context: the devices of one group as the local manager defines them, one pair-volume
// entry per device, and the local and remote journal-node lists; built by the group reads
// (L_RDCFG answered by a stream, R_RDCFG per device) and released at the end of every step.
//
// The context lives in one process and never goes on the wire; the group-read records do
// (lib/wire/rdcfg.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/rdcfg.h"
#include "pairop/pairop.h"

// ---- the in-memory context -----------------------------------------------------------------

struct jnlnode {
    jnlnode *prev;
    jnlnode *next;
    int32_t serial;   // -1 in a head
    int32_t first;    // index of the first entry with this key; -1 in a head
    int32_t marked;
    int32_t jnlid;
    uint8_t jnlflag;
    uint8_t l_bmstat, r_bmstat, l_promostat, r_promostat;
};

struct pairvol {
    char devname[32];
    int32_t l_stat, l_raw, l_fence, l_voltype;
    int32_t r_stat, r_raw, r_fence, r_voltype;
    int32_t r_ownserial, r_pairserial;
    int32_t r_serial, r_defw72;
    int32_t r_port, r_tid, r_lun, r_muno;
    int32_t r_ps92, r_ps94;
    int32_t r_defw94;
    int32_t l_ownserial, l_pairserial;
    int32_t r_ps32;
    int32_t r_ps100, r_ps101, r_ps102;
    int32_t l_ps18, l_ps96, l_ps97, l_ps98;
    int32_t r_ps18, r_ps96, r_ps97, r_ps98;
    int32_t l_serial, l_defw72;
    int32_t l_port, l_tid, l_lun, l_muno;
    int32_t l_loopid;
    int32_t l_ps92, l_ps94;
    int32_t l_ps100, l_ps101, l_ps102;
    int32_t r_loopid;
    int32_t l_ps32;
    int32_t l_defw94;
    int32_t l_unit, r_unit;
    int32_t l_fctbl, r_fctbl;
    int32_t l_muno_cfg, r_muno_cfg;
    int32_t l_defw92, r_defw92;
    uint8_t l_ldev[466];
    uint8_t r_ldev[466];
    uint8_t xalf;
    uint8_t l_ps41, r_ps41;
    uint8_t l_ps40, r_ps40;
    uint8_t l_ps50, r_ps50;
    char l_product[13], r_product[13];
    uint8_t l_ps120, r_ps120;
    uint8_t l_ps121, r_ps121;
    uint8_t l_ps296, r_ps296;
    uint8_t l_ps122, r_ps122;
    uint8_t l_ctgid, r_ctgid;
    uint8_t l_jnlfirst, r_jnlfirst;
    uint8_t l_ctqm, r_ctqm;
    uint8_t l_crmark, r_crmark;
    uint8_t l_jnlflag, r_jnlflag;
    uint8_t l_jnlpair, r_jnlpair;
    uint8_t l_mode, r_mode;
    uint8_t l_xdkc, r_xdkc;
    uint8_t l_noperm, r_noperm;
    char l_cfggrp[32], l_cfgdev[32];
    char r_cfggrp[32], r_cfgdev[32];
    char l_cfgtext[64], r_cfgtext[64];
    uint8_t l_dkctype, r_dkctype;
    uint8_t l_mumax_r, l_mumax_x;
    uint8_t r_mumax_r, r_mumax_x;
    uint8_t l_ps425[9], r_ps425[9];
    uint8_t l_ps214, r_ps214;
    uint32_t l_ps164, r_ps164;
    uint8_t l_ps163, r_ps163;
    char l_ps168[32], r_ps168[32];
    int32_t l_jnlgid;
    uint8_t l_ps160, r_ps160;
    uint8_t l_jnlinfo[506], r_jnlinfo[506];
    uint8_t l_seqdata[404], r_seqdata[404];
    int32_t l_poolid, r_poolid;
    int32_t l_poolref, r_poolref;
    uint8_t l_poolinfo[506], r_poolinfo[506];
    uint8_t hd_attr;
    uint8_t hd_b16, hd_b24, hd_b32, hd_b12, hd_b38;
    uint8_t l_ps161, r_ps161;
    uint8_t l_ps123, r_ps123;
    uint8_t hd_drflag;
    int32_t hd_rtime;
    uint64_t hd_size;
    uint64_t hd_size2;
    int32_t hd_w40, hd_w44, hd_w48, hd_w52;
    uint8_t hd_b68;
    uint8_t l_ps104, l_ps105, r_ps104, r_ps105;
    uint16_t l_ld268, r_ld268;
    uint64_t l_cap, l_cap2;
    int32_t l_ld382, r_ld382;
    int32_t l_jnlid, r_jnlid;
    uint8_t l_ctqmdata[406], r_ctqmdata[406];
    int32_t l_ld434, l_ld436, l_rsgid;
    int32_t r_ld434, r_ld436, r_rsgid;
    int32_t map_rsgid;
    uint16_t l_ps434, r_ps434;
    int32_t l_ps246, l_ps247;
    int32_t r_ps246, r_ps247;
    int32_t l_ps250, r_ps250;
    uint8_t l_ps251, r_ps251;
    int32_t rsp_serial, r_rsp_serial;
    int32_t sel_serial;
    int32_t rsp_unit, r_rsp_unit;
    uint8_t l_vldev[14], l_vldev2[14];
    uint8_t r_vldev[14], r_vldev2[14];
};

// "None" of first_marked: kept apart from every entry index, since a group of 256 devices or
// more has a real entry 255.
constexpr int32_t GRP_NOMARK = -1;

struct grpctx {
    int32_t count;
    char grpname[32];
    char l_ldevgrp[32];
    char r_ldevgrp[32];
    pairop_rec *op;
    const char *cmdname;
    int32_t l_ctgid, l_ctgmax;
    int32_t r_ctgid, r_ctgmax;
    int32_t ref_ctgid, ref_mode;
    int32_t fg_result;
    int32_t grp_lctgid, grp_rctgid;
    int32_t first_marked;   // GRP_NOMARK none
    uint8_t planning;
    uint8_t marked;
    uint8_t last_side;
    uint8_t has_ctg;
    int32_t commit;
    int32_t commission;
    jnlnode l_jnl;
    jnlnode r_jnl;
    pairvol *pv;
};

// ---- interfaces ----------------------------------------------------------------------------

int rdcfg_local(grpctx **out, pairop_rec *op, const char *cmdname);
int rdcfg_local_cascade(grpctx **out, pairop_rec *op, const char *cmdname);
int rdcfg_remote(grpctx *g, int i);
int rdcfg_remote_all(grpctx *g);
int pv_copy_remote_to_local(grpctx *dst, const grpctx *src, int i);
void pairlist_free(grpctx *g);

jnlnode *ctqm_find_req(jnlnode *head, int32_t serial, uint8_t jnlflag, int32_t jnlid);
jnlnode *ctqm_find_lreq(grpctx *g, int32_t serial, uint8_t jnlflag, int32_t jnlid);
jnlnode *ctqm_find_rreq(grpctx *g, int32_t serial, uint8_t jnlflag, int32_t jnlid);

// A new, empty context for `op` (no entries, empty journal lists), or null when memory runs
// out; the group reads use it, and so can a caller that builds entries itself (tests, the
// single-volume steps).
grpctx *grpctx_new(pairop_rec *op, const char *cmdname, const char *grpname);
// Gives the context a cleared table of n entries; -11 when memory runs out.
int grpctx_alloc_table(grpctx *g, int n);
// Appends a node for the key unless one has it; *added tells which. -11 when memory runs out.
int jnl_add(jnlnode *head, int32_t serial, int32_t first, uint8_t jnlflag, uint8_t jnlid, bool *added);
