// The stand-in manager's world of the fuzz targets that send it requests: one array with a
// pair, one instance, one group of two devices; and a log writer that drops every line.
#pragma once
#include <cstdint>

inline int32_t fuzz_quiet(const char *) { return 1; }

inline const char *const FUZZ_MGR_SCENARIO = R"(
array serial=64015 grpreq=1 cap=0xc0 cmddev=\\.\CMD-64015-0
ldev serial=64015 ldev=256 port=CL1-A rsgid=3
ldev serial=64015 ldev=257 port=CL1-B rsgid=1024
pair pserial=64015 pldev=256 sserial=64015 sldev=257 mu=0 status=copy copyreads=1
instance units=64015
group name=G1 next=127.0.0.3:31002
dev group=G1 name=d1 serial=64015 ldev=256 mu=0
dev group=G1 name=d2 serial=64015 ldev=257 mu=0
)";
