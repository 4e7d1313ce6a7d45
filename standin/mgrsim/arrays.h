// The arrays of a running mgrsim, found behind their command devices: the array host
// (`disksim -a` on the same scenario) serves every array's command devices, and the manager
// reads and commands them there as it does real arrays.
//
// Which devices the host serves, for each array of the scenario:
//  - a `disk` record of the scenario that is the array's command device;
//  - an array without such a record gets one command device per name of its `cmddev` (one
//    when it has none), at the drive a `\\.\PhysicalDriveN` name gives, else at the first
//    free drive from 900 on (dsk_cmddevs, standin/disksim/disksim.h); the instance's
//    qarnm.conf then names those drives.
// A unit that the instance reaches through names of its own (an instance's cmddev=: another
// manager's IP command device) needs no device here.
#pragma once
#include <cstdio>

#include "standin/arraysim/arraysim.h"
#include "standin/scenario.h"

// Works out the drives of the arrays' command devices as the array host chose them (the
// model's cmddev names of arrays without a disk record become those drives) and checks that
// each device the instance reaches is served. 0, or -1 with the reason on err.
int mgrsim_arrays_find(const scenario &scn, sim_model &m, const sim_instance &in, std::FILE *err);
// True when a process answers on devices/PhysicalDriveN of the emulation root.
bool mgrsim_drive_served(int drive);
