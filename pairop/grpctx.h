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
#include "lib/wire/volrep.h"
#include "pairop/pairop.h"

// ---- the in-memory context -----------------------------------------------------------------

struct jnlnode {
    jnlnode *prev;
    jnlnode *next;
    int32_t serial; // -1 in a head
    int32_t first;  // index of the first entry with this key; -1 in a head
    int32_t marked;
    int32_t jnlid;
    uint8_t jnlflag;
    uint8_t l_bmstat, r_bmstat, l_promostat, r_promostat;
};

// The volume type of a half (pv_half::voltype).
enum : int32_t { VOLTYPE_PVOL = 0, VOLTYPE_SVOL = 1 };

// One half of a pair-volume entry: the local or the remote volume of a device. The group
// reads fill the definition, the pair-status and LDEV requests the rest.
struct pv_half {
    // Pair status (the pair-status reply; Ldev and serial numbers as that reply gives them).
    int32_t stat;                          // status family
    int32_t raw;                           // raw pair status 0 to 14 (10 when dubflags has bit 7 or 6)
    int32_t fence;                         // 0 NEVER, 1 STATUS, 2 DATA, 4 ASYNC
    int32_t voltype;                       // VOLTYPE_PVOL or VOLTYPE_SVOL
    int32_t ownserial;                     // the answering volume's array
    int32_t own_ldevid;                    // the answering volume's LDEV id, sent with ownserial
    int32_t pairserial;                    // the partner's array
    int32_t pair_ldevid;                   // the partner's LDEV id, sent with pairserial
    int32_t pvol_ldev;                     // LDEV number of the P-VOL of the pair
    int32_t svol_ldev;                     // LDEV number of the S-VOL of the pair
    int32_t pvol_port, pvol_tid, pvol_lun; // path of the P-VOL of the pair
    int32_t svol_port, svol_tid, svol_lun; // path of the S-VOL of the pair
    uint8_t pace;                          // copy pace of the pair
    uint8_t exclflags;                     // PX_EXCL_* bits: operations whose planning passes the group over
    uint8_t mode;                          // bit 7 asynchronous consistency group, bit 0 SYNC-CTG
    uint8_t ctgid;                         // consistency-group id of the volume
    uint8_t dubflags;                      // bit 7 or 6: the status reads as PDUB
    uint8_t migr;                          // bit 5 a volume-migration volume, bit 4 a journal volume
    uint8_t altname;                       // 1 selects the alternate name of the status
    uint8_t protflags;                     // bit 3 disabled as an S-VOL; GETHARDDATA's protection flags
    uint8_t jnlgno;                        // journal group of the volume (the CTQM and journal requests)
    uint8_t argflag;                       // non-zero: the create request carries the request argument
    int32_t ctgflags;                      // bits 7 and 6: whether a CTG volume counts for the group
    uint16_t micro;                        // microcode level of the array, major in the high byte
    char product[13];
    uint8_t noperm;              // reply descriptor: the login has no permission on the volume
    char cfggrp[32], cfgdev[32]; // the volume's group and device in the answering side
    char cfgtext[64];
    int32_t poolref;               // the pool the pool request asks for
    uint8_t vldev[14], vldev2[14]; // virtual-LDEV descriptions
    // Bytes of the pair-status reply that no step reads; kept as the reply gave them.
    struct {
        uint8_t b50, b121, b122, b161, b163, b296, b251;
        int32_t b246, b247;
        uint32_t w164;
        char t168[32];
        uint8_t b425[9];
    } carried;

    // Definition (the group read).
    int32_t serial; // array serial (replaced by GETHARDDATA for the local half)
    int32_t port, tid, lun;
    int32_t muno;        // MU#, replaced by the pair-status reply for in-system copy
    int32_t muno_cfg;    // the defined MU# once a reply replaced muno; -1 until then
    int32_t cfg_ldev;    // the defined LDEV number; carried
    int32_t cfg_aux;     // definition word 72; carried
    int32_t cfg_divisor; // non-zero: divides the entry index for the create request
    int32_t unit;        // the manager's unit index of the array
    int32_t fctbl;       // fibre address conversion table, 100 none
    int32_t jnlid;
    uint8_t jnlflag;  // bit 0 the device belongs to a journal
    uint8_t jnlfirst; // 0x40 when the entry opened a journal node, else the definition's bit
    uint8_t jnlpair;  // 1 with -jp and -js or a journal flag
    uint8_t ctqm;     // CTQM bits of the definition when no MU# is given
    uint8_t xdkc;     // 0x80: the group crosses arrays
    uint8_t crmark;   // create marks of the create requests

    // LDEV (the LDEV reply).
    uint8_t ldev[parm_getldev::KEPT]; // count, then the LDEV numbers, 16-bit big-endian each
    int32_t loopid;           // fibre loop id of the path (0 and 255 none)
    uint16_t ldev_lun;        // the LUN of the compact partner address
    int32_t slpr;             // storage partition number
    int32_t rsgid;            // resource-group id
    int32_t ld_w434, ld_w436; // LDEV words no step reads
    uint8_t dkctype;          // array type
    uint8_t mumax_r, mumax_x; // remote-copy and in-system-copy MU counts of the array

    // Other requests of the volume.
    uint8_t jnlinfo[506];
    uint8_t seqdata[404];
    int32_t poolid;
    uint8_t poolinfo[506];
    uint8_t ctqmdata[406];
};

struct pairvol {
    char devname[32];
    pv_half l, r;
    uint8_t xalf; // bit 0 in-system copy
    // Local volume only: the hard data, the 48-bit values of the LDEV reply, the journal
    // group of the journal request and the resource group of LDEV_MAP.
    uint8_t hd_attr;
    uint8_t hd_b16, hd_b24, hd_b32, hd_b12, hd_b38;
    uint8_t hd_drflag;
    int32_t hd_rtime;
    uint64_t hd_size;
    uint64_t hd_size2;
    int32_t hd_w40, hd_w44, hd_w48, hd_w52;
    uint8_t hd_b68;
    uint64_t cap, cap2;
    int32_t jnlgid;
    int32_t map_rsgid;
    // Serial and unit of the replies of the single-volume requests.
    int32_t rsp_serial, r_rsp_serial;
    int32_t rsp_unit, r_rsp_unit;
    int32_t sel_serial; // serial selector of the single-volume requests, -1 none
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
    int32_t first_marked; // GRP_NOMARK none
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
