// The local command path of the stand-in manager for the array configuration codes: what
// the manager's exchange decides before and after the array answers, kept in one place so
// that the real local command path can take it over whole.
#pragma once
#include <cstdint>

#include "tests/support/fakemgr/fakemgr.h"

// 1 for the sub-commands this path serves (the configuration codes).
bool fakemgr_cfg_code(uint8_t subcmd);

// Runs one local command of a configuration code against the model (whose lock the caller
// holds) and leaves the reply in msg: the result word.
//  - the partition gate (-49) for the port, host-group and WWN codes, the serial check (-38);
//  - the array sees the first 504 bytes of the parameter area (with the unit's serial at
//    parameter offset 500 for the codes that carry it), never the last 8;
//  - a code on the reply-acceptance list is a write-then-read: the array's 504 bytes replace
//    the first 504 of the area; any other code is write-only: the area comes back as sent;
//  - a refusal (-35) fills the error area (bytes 464-511): the serial, the object number,
//    the sense data.
int fakemgr_cfg_lcmd(fakemgr_ctx &ctx, uint8_t *msg);
