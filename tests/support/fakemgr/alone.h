// A mgrsim alone (its instance names no service=), while the end-to-end tests still run one:
// one manager that answers for both sites, so the types that the paired manager must answer
// (the remote command and group read, the waits through the paired site) and the event read
// for both sites come from this fake's handlers over the program's own model. Linked into
// the mgrsim program for that way only.
#pragma once
#include <cstdio>

#include "standin/arraysim/arraysim.h"

// After the program's handlers are in the table: this process's fake server answers from
// `model` for the instance, the remote types, the event read and the waits through the
// paired site by its handlers, the event wait's own modes by the manager side.
void mgrsim_alone_entries(sim_model &model, int inst, int dom);
// L_WTEVT of a mgrsim alone: the modes on the own volumes by the manager side, those through
// the paired site by the older handler.
uint8_t *mgrsim_wtevt_alone(uint8_t *msg, int32_t value);
// Writes, per message type 0 to 15, what serves it in a mgrsim alone and in one of two
// managers: one word where both agree, else "real (paired), stand-in (alone)" and the like.
void mgrsim_handlers_print_ways(std::FILE *out);
