// Exit codes: the 64-entry table of names and the parallel Cause/Action texts, and the
// lookup of a negative result. Printing them is the finish callback's business.
#pragma once
#include <cstddef>

constexpr int EX_NCODES = 64;

// Entry N names the result -N; entries 0 and 59 to 63 are the unknown code.
extern const char* const ex_msgtbl[EX_NCODES];
extern const char* const ex_causetbl[EX_NCODES];

// The table entry of a result: N for -63 <= r <= -1, 0 (the unknown code) for a result
// below -63; a result of 0 or more is no exit code and also gives 0.
int ex_entry(int result);

// The name text of a result ("[EX_REQARG] Required Arg list" for -2).
const char* ex_name(int result);

// 1 when the Cause/Action text of entry n carries the "(QARNM_LOG=%s)" placeholder.
int ex_hasarg(int n);

// The Cause/Action text of a result, with the placeholder (when the entry has one)
// replaced by logparent (null counts as empty). Writes at most size bytes, always
// terminated; returns the length of the whole text.
size_t ex_cause(char* buf, size_t size, int result, const char* logparent);

// The process exit status a result leaves: its low byte.
inline int ex_status(int result) { return result & 255; }
