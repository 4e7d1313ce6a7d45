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
// 1 for the asynchronous fences: 4 and 14.
int evt_fenceasync(int fence);
// 1 for the fences that carry a consistency-group id: the asynchronous ones, 10, 11 and 12.
int evt_fencectg(int fence);

// Copies a name field of a reply (n bytes, not necessarily terminated) into out, which
// holds n + 1 bytes; the copy stops at the first NUL and is always terminated.
void evt_replyname(char *out, const char *field, size_t n);
// Copies a name into a request field of n bytes: at most n - 1 characters, NUL-padded.
void evt_reqname(char *field, size_t n, const char *name);
