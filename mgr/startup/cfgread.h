// Reading and verifying the manager's configuration at start: qarnm.conf located and read in
// its two passes, every command device of every unit probed by reading its system data
// block, the devices of a unit checked to agree (array serial, virtual serial, storage
// partitions), the virtual units built, the groups and devices completed from the arrays,
// the groups checked, and the multi-array groups with their uid chains marked. 0 when the
// configuration is usable, -1 otherwise, with the reasons in the manager's log.
#pragma once

// Locates the file (QARNM_CONF, else "\qarnm.conf" behind windir, which must be set) and
// reads it.
int qarnmcfgopen();
// Reads and verifies the file at path (a Windows name).
int qarnmcfgrdf(const char *path);
