// What the pair-event commands share: the texts of the status commands (fence names), the
// name fields of the volume-check and Q-Marker-wait messages (lib/wire/wtevt.h), and their
// user output.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/wtevt.h"

// The fence name of every status output: 4 and 14 "ASYNC", 0 and 10 "NEVER", 1 and 11
// "STATUS", any other code "DATA".
const char *evt_fencename(int fence);

// The answer of a failed exchange with the manager (cm_sndrcv, cm_rcv): 0 for rc 0; for a
// positive rc the line "<who> : Return code error(rc = N)." and EX_INVRCD; for a negative one
// "<who> : execution error." and rc itself. A time-out of the local channel (-24) is left
// unreported when quiet_ewslto is set: its caller sends once more and reports it then.
int evt_failed(const char *who, int rc, bool quiet_ewslto = false);

// Copies a name field of a reply (n bytes, not necessarily terminated) into out, which
// holds n + 1 bytes; the copy stops at the first NUL and is always terminated.
void evt_replyname(char *out, const char *field, size_t n);
// Copies a name into a request field of n bytes: at most n - 1 characters, NUL-padded.
void evt_reqname(char *field, size_t n, const char *name);
