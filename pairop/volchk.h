// Volume checks of the pair-operation steps: fence, volume type, size, MU#, consistency
// mode and id, and the status forms; each failing check writes one log line and returns its
// exit code. Also the small accessors by which the steps read an entry.
#pragma once
#include "pairop/grpctx.h"

int chk_fence(grpctx *g, int i);
int chk_fence_cas(grpctx *g, int i);
int chk_voltype(grpctx *g, int i);
int chk_voltype_cas(grpctx *g, int i);
int chk_volsize(grpctx *g, int i);
int chk_volsize_cas(grpctx *g, int i);
int chk_muno(grpctx *g, int i);
int chk_rmuno(grpctx *g, int i);
int chk_muno_create(grpctx *g, int i);
int chk_rmuno_create(grpctx *g, int i);
int chk_rmuno_cas(grpctx *g, int i);
int chk_lctg(grpctx *g, int i);
int chk_rctg(grpctx *g, int i);
int chk_lctg_cas(grpctx *g, int i);

// List forms over the whole context. chk_fence_list and chk_voltype_list: the first failing
// entry's line and code, else 0; the status forms: entry 0's value when every entry agrees,
// else their line and -27.
int chk_fence_list(grpctx *g);
int chk_voltype_list(grpctx *g);
int chk_lstat_same(grpctx *g);
int chk_rstat_same(grpctx *g);
int chk_lstat_family(grpctx *g);
int chk_rstat_family(grpctx *g);
int calc_currency(grpctx *g);

// The MU rule: 1 when MU# m of an entry (in-system copy when xalf bit 0 is set) is below
// the count its array offers for that kind.
bool muno_valid(int m, uint8_t xalf, int rcount, int xcount);

// Status name of a raw status: the alternate name of its row when alt is 1, "UNDEF" when
// no row holds it.
const char *pv_statname(int raw, int alt);

// Accessors.
int pv_lstat(const grpctx *g, int i);
int pv_rstat(const grpctx *g, int i);
int pv_lraw(const grpctx *g, int i);
int pv_rraw(const grpctx *g, int i);
int pv_lvoltype(const grpctx *g, int i);
int pv_rvoltype(const grpctx *g, int i);
int pv_lfence(grpctx *g, int i);
int pv_rfence(grpctx *g, int i);
// The LDEV count of the volume.
int pv_lluse(const grpctx *g, int i);
int pv_rluse(const grpctx *g, int i);
const char *pv_lportname(const grpctx *g, int i);
const char *pv_rportname(const grpctx *g, int i);
