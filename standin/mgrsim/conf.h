// The qarnm.conf of a scenario's instance, and a reader that prints what a qarnm.conf holds
// as the manager's tables see it (mgrsim --print-conf, mgrsim --read-conf). The mapping from
// the scenario's records to the file's sections is documented in standin/SCENARIO.md.
#pragma once
#include <cstdio>
#include <string>

#include "standin/arraysim/arraysim.h"

// The text of the instance's qarnm.conf.
std::string mgrsim_conf_text(sim_model &m, const sim_instance &in);

// Reads the file through the manager's configuration reader and writes one line per group,
// device, instance address, allowed manager and command device to out; the reader's log
// lines go to err. 0, or 1 when the read reported a bad line or failed.
int mgrsim_conf_print(const char *path, std::FILE *out, std::FILE *err);
