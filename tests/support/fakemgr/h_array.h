// What the stand-in manager does around a command that it hands to the array model, as a
// manager does around a command-device exchange: the request's unit id becomes the array's
// serial; the array executes the request by its bytes (serial, port, target, LUN, object
// number); the reply's descriptor then gets the executing array's serial and unit id, its
// MU# counts, its unit type (0 or 1, as its system data block gives it to a manager) and a
// clear no-permission byte, and a pair status or hard data reply the group and device names
// under which the instance configures the volume.
#pragma once
#include <cstdint>

#include "standin/arraysim/arraysim.h"

// Runs the request bytes (the descriptor from its sub-command on, SQ_LEN bytes) for the
// instance `in` (null: no unit ids, no names). Returns the model's result word; on failure
// the descriptor is left as the request had it.
int fakemgr_array_cmd(sim_model &m, const sim_instance *in, uint8_t *b);
