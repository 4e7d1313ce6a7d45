// The command exchange on a unit: a request (cmd_req) built into a command block, written at
// the unit's command LBA on its current command device, read back from the same LBA,
// checked against what was written and copied into the request; a device that fails is
// given up for the unit's next one until one answers or none is left. The entry functions
// check the unit of a request, rewrite a few codes and choose the physical unit that takes
// it (a virtual storage machine lives inside a physical array): mgr/cmddev/cmdentry.h.
//
// Results: 0, or a negative exit code: -3 a port the array type cannot have, -8 a reply
// that does not belong to the command, -10 no primary volume found, -11 no memory, -19 no
// device of the unit took the command, -35 the array refused it (the request's error area
// holds the serial, the object number and the sense; no other device is tried), -37 the
// unit is not usable, -38 another array's request, -46 a host-group port on an array
// without them, -49 a storage partition the unit does not allow.
//
// Main thread only: the exchange uses the one I/O buffer of mgr/cmddev/cmddev.h.
#pragma once
#include <cstdint>

#include "lib/wire/cmdblk.h"

// The write-then-read exchange. rq.unit is the internal unit index; serial is what the
// command's parameters carry (placed where the code wants it).
int qarnwrrd(cmd_req &rq, int len, int32_t serial);
// The write-only exchange; -19 when no device took the block.
int qarnwrt(cmd_req &rq, int len, int32_t serial);
// Learns the loop id of the request's port (P1) with a GETLDEV of any target, the first
// time the port is used; 0 at once when the loop id is known.
int qarngetportflag(cmd_req &rq, int len);
// The offset of a port among the world-wide names of its array.
int port_index_of(int32_t port, int uid);
