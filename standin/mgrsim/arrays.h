// The arrays of a running mgrsim behind their command devices: the array model of the
// manager answers command blocks on simulated disks that a thread of mgrsim itself serves,
// so that the manager side reads its configuration and sends its commands as it does to
// real arrays, while the older handlers still read the same model directly.
//
// Which devices mgrsim serves, for each array that is a unit of its instance:
//  - a `disk` record of the scenario that is the array's command device: served by mgrsim,
//    unless its socket already answers (disksim or a test thread serves it over the same
//    emulation root); then the manager uses that device as it finds it;
//  - an array without such a record gets one command device per name of its `cmddev`
//    (one when it has none), at the drive a `\\.\PhysicalDriveN` name gives, else at the
//    first free drive from 900 on; its qarnm.conf then names those drives, so that two
//    managers in one root each reach their own model.
// Only command devices are served and described: data disks and volumes stay disksim's.
// The drives of the arrays without a record follow dsk_cmddevs (standin/disksim/disksim.h).
//
// One of two managers (its instance names its service=) serves none of them: the array host
// (`disksim -a` on the same scenario) serves every array's command devices by the same rule,
// so its qarnm.conf names the drives that the host serves; a device that is not served then
// ends the start with the reason.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "standin/arraysim/arraysim.h"
#include "standin/disksim/disksim.h"
#include "standin/scenario.h"

struct mgrsim_arrays {
    disksim sim;                      // the devices this process serves
    std::vector<std::string> created; // host files it wrote, removed when it stops
    bool serving = false;
};

// Builds, describes and serves the command devices of the instance's arrays, or in one of
// two managers finds them served (the model's cmddev names of arrays without a disk record
// become the drives chosen). 0, or -1 with the reason on err.
int mgrsim_arrays_start(mgrsim_arrays &a, const scenario &scn, sim_model &m, const sim_instance &in,
                        std::FILE *err);
// Stops serving and removes the sockets and descriptions it wrote.
void mgrsim_arrays_stop(mgrsim_arrays &a);
// True when a process answers on devices/PhysicalDriveN of the emulation root.
bool mgrsim_drive_served(int drive);
