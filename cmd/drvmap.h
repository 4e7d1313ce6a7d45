// The drive mapping: a physical drive named on the command line turned into the array serial
// and LDEV of its inquiry data, the device-search record of a drive, a device line of the
// disk identification tool, and the walk over device names from the command line or input.
//
// drive2ldev itself is declared in cmd/duoctl.h, where execute finds it.
#pragma once
#include <cstdint>

#include "osd/sqarnwin.h"
#include "pairop/ldevpath.h"

struct unit_info;

// The inquiry record of a drive: the layer's sdev_info and the device name it stands for.
struct drv_inqrec {
    char devname[64];
    sdev_info info;
};

// The inquiry of the drive a text names (the number of its last "\Dsk" component, else of
// the whole text); a static record overwritten by each call, or null with its log line.
drv_inqrec *drive_inquiry(const char *drive);

// Fills rec from the drive and runs the LDEV path search: its result, -29 when the inquiry
// fails, -37 when the serial's unit index is not below unitcount, -18 when the fibre table
// gives a negative target, or a query error. info: the unit's information (may be null).
int dev_findpair(const char *cmdname, int unitcount, const char *drive, dev_search *rec, unit_info *info);
// Fills rec from a "DISKIDENT:" line that passes its check, or from the drive any other text
// names: 0, -29, -37 or a query error.
int diskident_parse(const char *label, int unitcount, const char *text, dev_search *rec, unit_info *info);
// The next device name of the argument vector from *pos (argc above 0), or of the lines of
// standard input (argc 0); null at the end. *pos = -1 restarts the walk.
const char *get_argv(int *pos, int argc, char **argv);
// Forgets the walk of get_argv (tests).
void drvmap_reset();
