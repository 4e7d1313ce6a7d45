// Trace control and trace files (placeholder bodies; filled in next).
#include "lib/qarndg_trc.h"

#include <cstring>

trc_state qarndg_trc;
void qarndg_trc_reset() { std::memset(&qarndg_trc, 0, sizeof qarndg_trc); }
int qarndg_trace(int, ...) { return 0; }
int qarndg_trcf(const char*, ...) { return 0; }
int qarndg_vtrcf(const char*, va_list) { return 0; }
int qarndg_trcnf(const char*, ...) { return 0; }
int qarndg_vtrcnf(const char*, va_list) { return 0; }
int qarndg_trcput(const char*) { return 0; }
int qarndg_trcmode() { return 0; }
int qarndg_trcwrap(void*, bfile*, const void*, int count) { return count; }
int qarndg_trcsync(int) { return 0; }
int qarndg_dump(int, const char*, const void*, int) { return 0; }
int qarndg_logflush() { return 0; }
int qarndg_trcflush() { return 0; }
