// The handlers that the manager program adds to the manager side's local message server:
// the local command (type 5) and the local group read (type 7), served from the manager's
// own tables and through its command exchange (standin/mgrsim/lcmd.cpp, rdcfg.cpp).
#pragma once
#include <cstdint>

#include "lib/wire/cmdblk.h"

// The exchange that serves a local command's request record (rq.unit a user unit id):
// the pair status reads through the P-VOL search, the codes whose replies carry data
// write-then-read, the others write-only. The exchange's result.
int mgrsim_lcmd_exchange(cmd_req &rq);

// A reply's header words: value 0, the result, the payload length of a message of total bytes.
void mgrsim_put_result(uint8_t *msg, int32_t rc, int32_t total);

// Server-table handlers (cm_handler).
uint8_t *mgrsim_lcmdf(uint8_t *msg, int32_t value);
uint8_t *mgrsim_rdcfgf(uint8_t *msg, int32_t value);
