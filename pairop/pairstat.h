// Pair status and LDEV requests (SHOWPAIRP/SHOWPAIR, GETLDEV) in local and remote form,
// decoded into one half of a pair-volume entry; the status families and the fence and
// volume-type names.
#pragma once
#include <cstdint>

#include "pairop/grpctx.h"

// Status families.
enum {
    FAM_SMPL = 0,
    FAM_COPY = 1,
    FAM_PAIR = 2,
    FAM_PSUS = 3,
    FAM_PSUE = 4,
    FAM_PDUB = 6,
    FAM_SSUS = 7,
    FAM_SSWS = 15,
};

// The family of a raw status for a volume type (0 P-VOL, 1 S-VOL). A raw status outside
// 0 to 14 (a byte of an array reply) is PDUB, the family of undefined states.
int pairstat_family(int voltype, int raw);

// Fence name of a level ("NEVER ", ..., "ASYNC "); "DATA  " for a level outside 0 to 4,
// as every other value is shown in the command output.
const char *fence_name(int fence);
// Volume-type name ("P-VOL", "S-VOL", "SMPL", ..., 21 names); "SMPL" outside the table.
const char *voltype_name(int voltype);

extern const char *const fence_names[5];
extern const char *const voltype_names[21];

struct cmd_desc;

// Reply decoders, as the requests below apply them: a pair-status reply (parameter area of
// 512 bytes and reply descriptor) into one half of an entry, `full` for SHOWPAIRP and the
// remote SHOWPAIR (every byte), else the reduced local SHOWPAIR; an LDEV reply likewise.
// Neither replaces the MU# nor applies the ASYNC fence rule.
void pairstat_decode(pairvol *e, int side, const uint8_t *parm, const cmd_desc *d, bool full);
void ldev_decode(pairvol *e, int side, const uint8_t *parm, const cmd_desc *d);

// Group forms: entry i of the context; 0, or the negative result (logged, entry unchanged).
int lcmd_showpairp(grpctx *g, int i);
int rcmd_showpairp(grpctx *g, int i);
int lcmd_showpair(grpctx *g, int i);
int rcmd_showpair(grpctx *g, int i);
int lcmd_getldev(grpctx *g, int i);
int rcmd_getldev(grpctx *g, int i);

// Loop forms: the request for entries 0 to count - 1; the first non-zero result, else 0.
int lcmd_showpair_all(grpctx *g);
int rcmd_showpair_all(grpctx *g);
int lcmd_getldev_all(grpctx *g);
int rcmd_getldev_all(grpctx *g);

// Single-volume forms: the path given, serial -1 (any array) and fibre table -1, into the
// local half of a record. With rec->sel_serial not -1 the request carries that serial
// selector, and sel_serial is reset to 0 afterwards.
int lcmd_showpair_rec(pairvol *rec, int port, int tid, int lun, int muno, uint8_t mode, int ldev, int unit,
                      const char *cmdname);
int lcmd_getldev_at(pairvol *rec, int port, int tid, int lun, int muno, uint8_t mode, int unit,
                    const char *cmdname);
// As lcmd_getldev_at without the selector and with fibre table 100.
int lcmd_getldev_at2(pairvol *rec, int port, int tid, int lun, int muno, uint8_t mode, int unit,
                     const char *cmdname);
