// One SHOWPAIR carried to an array through the manager's command-device layer, for
// `mgrsim --showpair`: the instance's qarnm.conf read into the manager's tables, the unit's
// command device opened and identified, the command block written at the unit's command LBA
// and the reply read back, checked and accepted. The arrays are those that disksim serves
// below the same emulation root.
#pragma once
#include <cstdio>

#include "standin/arraysim/arraysim.h"

// SHOWPAIR of the LDEV under the MU# (the model's form: 0..63 in-system copy, 64 + n remote
// copy) on unit `unit` of the instance. Prints the accepted reply (status and attribute) on
// out and returns 0; prints why on err and returns 1 when the unit, its device or the
// exchange fails (for a refused command, the sense kept at offset 480 of the I/O buffer).
int mgrsim_showpair(sim_model &m, const sim_instance &in, int unit, int ldev, int mu, std::FILE *out,
                    std::FILE *err);
