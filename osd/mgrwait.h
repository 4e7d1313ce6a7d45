// What a manager tells its commands of how long it may work on a request before it
// answers: a one-line file beside its mailslot (<root>/mailslot/NAME.wait), written once
// its endpoint exists and removed when the endpoint closes. A command reads it as it
// connects, before its first request, so that even its first wait follows the manager.
//
// The file is taken only as the manager's own: a regular file of the owner of the manager's
// socket that no one else may write. Any other file, or none, gives the defaults.
#pragma once
#include <cstdint>

#include "lib/wire/lcm.h"

struct scmc_waitinfo {
    int32_t montmo; // ticks the manager waits for one answer of its paired manager (floors included)
    int32_t tries;  // tries of a forwarded request at each paired address
    int32_t addrs;  // the most paired addresses of one group (at least 1)
    double scale;   // how many times faster than the host's the manager's clock runs
};

// The defaults of a manager that tells nothing: the default monitor time-out (3000 ticks),
// two tries, one address, and the command's own clock speed.
scmc_waitinfo scmc_waitinfo_default();

// The line of the file, and its reading: 0, or -1 for a line that is not one (wrong form, a
// value out of range).
int scmc_waitinfo_format(const scmc_waitinfo &w, char *buf, int size);
int scmc_waitinfo_parse(const char *line, scmc_waitinfo *w);

// Manager: writes the file of its mailslot (replacing it whole). 0, or -1.
[[nodiscard]] int scmc_waitinfo_publish(const lcm_addr &mgr, const scmc_waitinfo &w);
void scmc_waitinfo_remove(const lcm_addr &mgr);
// Command: the manager's file, when it belongs to owner (the uid of the manager's socket) and
// reads; 0, else -1 and *w the defaults.
int scmc_waitinfo_read(const lcm_addr &mgr, long owner, scmc_waitinfo *w);
