// Opening and identifying a command device: the thin device layer of every command-device
// transfer (open, close, seek, timed read and write, block dumps) over the local SCSI layer,
// the read of a device's system data block into its unit and command-device records
// (qarnread), the lighter test read, and the release of a floating command LBA.
//
// A unit record's fd is an ordinal into this module's table of open devices, never an
// address, or the descriptor (-1024..-2) of an IP command device (names "\\.\IPCMD-" and
// "IPCMD-", mgr/cmddev/ipcmd.h), whose transfers go to the manager that serves it.
#pragma once
#include <cstdint>

struct wdev;

// The process-wide I/O buffer, 1024 bytes aligned to 512, that every transfer goes through.
uint8_t *qarn_iobuf();

int qarnpprc_open(const char *name, int unit); // handle, or -1
void qarnpprc_close(int handle, int unit);
int qarnpprc_seek(int handle, int64_t offset, int unit); // 0, or -1
int qarnpprc_write(int handle, uint8_t *buf, int len, int unit, int switched);
int qarnpprc_read(int handle, uint8_t *buf, int len, int unit, int switched);
wdev *qarnpprc_dev(int handle); // the open device of a handle, null for none

void qarnpprc_dumpout(const char *title, const uint8_t *blk);
void qarnpprc_dumpin(const char *title, const uint8_t *blk);
void qarnpprc_dumpok(const char *title, const uint8_t *blk);
void qarnpprc_dump(const char *title, const uint8_t *blk);

// 1 when the name is that of an IP command device.
int cmd_isipname(const char *name);

// Reads the system data block of the command device (its working name) into its records.
// 0; -19 cannot open, seek or read; -8 no system data block; -11 no memory.
int qarnread(const char *name);
// Reads the block at the unit's command LBA (at its system data LBA when the unit has no open
// handle) into the unit's test block and leaves the device open and current; 0, or -19.
int qarntestread(const char *name);
// The test block of a user unit id's unit as the first device of its rotation that reads
// well left it, each failing device logged; null for an id outside the units or when no
// device reads. Nothing in the manager reads it; it is kept for tools that probe a unit.
const uint8_t *qarnreaddata(int uid);
// Hands the unit's floating command LBA back; 0, or -35 when the array refuses it.
int qarnrelownlba(int unit, const char *name);
int qarnrelallba(); // every physical unit; returns their number

// The flag that the configuration reader sets while it probes the devices it has already
// converted.
extern int cfg_probing;

void cmddev_reset(); // closes every handle (tests, one-shot programs)
