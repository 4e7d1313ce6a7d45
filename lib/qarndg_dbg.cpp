// Debug package start and stop (placeholder bodies; filled in next).
#include "lib/qarndg_dbg.h"

#include <cstring>

int32_t dbg_mgrpid = -1;
int32_t dbg_unitlevel = -1;
int32_t dbg_fctbl = -1;
int32_t dbg_unitcount = -1;
int32_t dbg_mgrinfo = -1;
dbg_state qarndg_dbg;

void qarndg_dbg_reset() {
    std::memset(&qarndg_dbg, 0, sizeof qarndg_dbg);
    dbg_mgrpid = dbg_unitlevel = dbg_fctbl = dbg_unitcount = dbg_mgrinfo = -1;
}
int cmc_debugf(int, char*, size_t, void*, void*) { return -1; }
int qarndg_cmdinit() { return -1; }
int qarndg_mgrinit() { return -1; }
int cmc_debugopt(dbgopt*) { return -1; }
int qarndg_exit() { return 0; }
const char* qarndg_logdir() { return qarndg_dbg.logdir; }
const char* mgr_logparent() {
    static char buf[256];
    std::strncpy(buf, qarndg_dbg.logdir, sizeof buf - 1);
    char* a = std::strrchr(buf, '\\');
    char* b = std::strrchr(buf, '/');
    char* cut = a > b ? a : b;
    if (cut) *cut = 0;
    return buf;
}
