// Local and remote command messages (L_CMD, R_CMD; the layouts are in lib/wire/cmd.h): the
// send with its one error line, the descriptor of a pair request filled from one half of a
// pair-volume entry, the marking pass of the planning steps, and the compact partner
// address of the pair blocks.
//
// The requests themselves (pair status, LDEV, create, split, ...) build on this module.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/cmd.h"
#include "pairop/grpctx.h"

// One request of either half: the local command message or the remote one.
union cmd_msg {
    lcmd_msg l;
    rcmd_msg rm;
};

// Sides of an entry.
enum { SIDE_LOCAL = 1, SIDE_REMOTE = 2 };

// Sends a built message and reads the reply in place. A negative result is logged once as
// "[cmd] L_CMD(op) ERROR :rc = n" (R_CMD for the remote frame) and returned unchanged.
int lcmd_exchange(const char *cmdname, lcmd_msg *m, const char *opname);
int rcmd_exchange(const char *cmdname, rcmd_msg *m, const char *opname);

// A cleared remote frame routed to the context's group.
void rcmd_init(rcmd_msg *m, const grpctx *g);

// Fills the descriptor of a pair request from one half of entry i: the in-system form
// when the entry is an in-system copy and the operation gives a MU# or is local only.
void cmd_desc_pair(cmd_desc *d, const grpctx *g, int i, int side, uint8_t subcmd);

// 1 when the operation only builds its requests.
inline bool cmd_buildonly(const grpctx *g) { return g->op && (g->op->flags & PO_BUILDONLY); }

// The descriptor of a request on one half of entry e as the pair-status request fills it:
// the half's path, MU#, LDEV, partition, fibre table, unit and array type.
void cmd_desc_half(cmd_desc *d, const pairvol &e, const pv_half &h, uint8_t subcmd);

// The marking pass of a pair request while the context plans (`planning` set): marks the
// entry or its journal node instead of sending. `create` says the request is a create of
// CREATEPAIR types 1, 2 or 24. 0, or -9 when the entry's journal node is missing.
int cmd_mark(grpctx *g, int i, int side, bool create);

// The compact port, target and LUN of one half of an entry, as the pair blocks carry them.
struct cmd_partner {
    uint8_t port;
    uint8_t tid;
    uint16_t lun;
};
cmd_partner cmd_partner_addr(const pairvol &e, int side);

// Serial selector in parameter bytes 508-511 (big-endian) with descriptor mode bit 0x40.
void cmd_put_selector(cmd_desc *d, uint8_t *parm, int32_t sel);
// A serial as 12 EBCDIC digits at p.
void cmd_put_serial(uint8_t *p, int32_t serial);

// Runs fn for entries 0 to count - 1 and returns the first non-zero result, else 0.
int cmd_run_all(grpctx *g, int (*fn)(grpctx *, int));
