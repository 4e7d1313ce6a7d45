// One SHOWPAIR carried to an array through the manager's command exchange, for
// `mgrsim --showpair`: the instance's qarnm.conf read into the manager's tables, then the
// exchange (qarnwrrd_chk), which opens and identifies the unit's command device, writes the
// command block at the unit's command LBA, reads the reply back, checks and accepts it, and
// moves on to the unit's next command device when one fails (the manager's log, standard
// error here, tells the move). The arrays are those that disksim serves below the same
// emulation root.
#pragma once
#include <cstdio>

#include "standin/arraysim/arraysim.h"

// SHOWPAIR of the LDEV under the MU# (the model's form: 0..63 in-system copy, 64 + n remote
// copy) on unit `unit` of the instance. Prints the accepted reply (status, attribute and the
// command device that answered) on out and returns 0; prints why on err and returns 1 when
// the unit or the exchange fails (for a command the array refuses, the request's error area:
// the unit's serial, the LDEV and the sense).
int mgrsim_showpair(sim_model &m, const sim_instance &in, int unit, int ldev, int mu, std::FILE *out,
                    std::FILE *err);
