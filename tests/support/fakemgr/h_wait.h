// Stand-in manager handlers of the volume check (L_WTEVT, type 11: answered at once, by
// polling the array model until the wanted status, a suspension or the time-out, or through
// the group's paired site) and of the Q-Marker wait (L_WTSYN, type 12: from the model's
// consistency-group tables). Waits are kept requests of the server, timed in ticks of the
// process clock, so DUO_TIMESCALE runs them fast.
#pragma once
#include <cstdint>

#include "tests/support/fakemgr/fakemgr.h"

void fakemgr_reg_wait();

void fakemgr_h_wtevt(fakemgr_ctx &ctx, uint8_t *msg, int len);
void fakemgr_h_wtsyn(fakemgr_ctx &ctx, uint8_t *msg, int len);

// The tick (10 ms) of the process clock that the waits are timed by.
int64_t fakemgr_tick();

// A request's time-out less the ticks spent, held at the lowest value instead of wrapping
// (a requester may send any time-out).
int32_t fakemgr_spend(int32_t timeout, int32_t ticks);
