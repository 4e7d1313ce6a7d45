// Choosing among a unit's command devices: the current one, the others in list order with
// one wrap per cycle, a working one found by reading system data blocks, a switch to
// another device, and closing the unit's device. Devices are named by the address of their
// record's name field (cfg/qarnmcfg.h); the unit record keeps the open handle and the
// working name of the device opened last (fd, curdev).
//
// qarnccmdaltrec (the same as qarnccmdalt by internal index, without the physical-unit
// check) lives with the configuration tables, which use it for the capability bits.
#pragma once

// The next device of the unit in the rotation, or null at the end of a cycle. Without d it
// starts at the unit's current device (else its first); with d, whose current mark it
// clears, it takes d's unit and the devices after d, then wraps once to the unit's first.
const char *qarnccmdnext(const char *d, int idx);
// Another device of the unit of a user unit id, with wrap; null for a virtual unit, an id
// outside the units, or a unit with no other device.
const char *qarnccmdalt(const char *d, int uid);
// Without d: the unit's open device (curdev, possibly none). With d: the next device after
// d that has answered before and is not the open one, or null.
const char *qarncmddev(const char *d, int uid);
// A working device other than the current one (the same one after a full cycle), left
// closed with fd -1; null when no device answers.
const char *qarnccmdswitch(int uid);
// A working device of the unit, left open and current; null when no device answers.
const char *qarnccmdsel(int idx);
// Closes the unit's open device.
void qarnccmdclose(int uid);
// The open handle of a user unit id's unit (a virtual unit's host), opening a working
// device when the unit has none; -1 when no device answers.
int unit_openfd(int uid);

// qarnread for a device that the rotation moves to at run time: a device that answers with
// the system data block of another array than the one its unit has shown is not taken (the
// unit's records are put back, the device closed): -8. Otherwise qarnread's result.
int qarnread_same(const char *d);
