// The manager's start-up read of an instance's configuration, for `mgrsim --verify-conf`:
// the instance's qarnm.conf written below the emulation root and read and verified by the
// manager side against the command devices that disksim serves, then the units and the
// completed devices printed.
#pragma once
#include <cstdio>

#include "standin/arraysim/arraysim.h"

#include <string>

// The Windows name the configuration of an instance is written to: C:\QARNM\etc\qarnm.conf
// for the unnumbered instance, qarnmN.conf there for instance N, so that the managers of two
// instances in one emulation root each read their own.
std::string mgrsim_conf_path(const sim_instance &in);

// Reads the instance's configuration as the manager's start-up does (qarnmcfgopen, which
// clears cfg_probing once the read is done): QARNM_CONF names mgrsim_conf_path, and windir
// gets the system's value when the environment has none. 0, or -1.
int mgrsim_conf_read(const sim_instance &in);

// Writes the instance's qarnm.conf to mgrsim_conf_path below the emulation root. 0, or -1
// with the reason on err.
int mgrsim_conf_write(sim_model &m, const sim_instance &in, std::FILE *err);

// Prints one line per unit ("unit N serial=S type=T cmdlba=0xL maxldev=M vmaxldev=V", with
// " not-ready" for a unit that did not answer) and per device ("dev GROUP NAME serial=S
// ldev=L unit=U port=P tid=T lun=N", "devb" for the second groups loaded from the arrays) on
// out and returns 0; returns 1 when the read fails, the manager's log on err.
int mgrsim_verify(sim_model &m, const sim_instance &in, std::FILE *out, std::FILE *err);
