// Manager link client calls (placeholder bodies; filled in next).
#include "lib/qarnmdc.h"

#include <cstring>

int32_t lcm_msgsize(int32_t type) {
    switch (type) {
    case L_CMD: return L_CMD_SZ;
    case R_CMD: return R_CMD_SZ;
    case L_RDCFG: return L_RDCFG_SZ;
    case R_RDCFG: return R_RDCFG_SZ;
    case L_RDEVT: return L_RDEVT_SZ;
    case L_DEBUG: return L_DEBUG_SZ;
    case L_WTEVT: return L_WTEVT_SZ;
    case L_WTSYN: return L_WTSYN_SZ;
    default: return -1;
    }
}
lcm_msghdr lcm_gethdr(const void* msg) { lcm_msghdr h; std::memcpy(&h, msg, sizeof h); return h; }
void lcm_puthdr(void* msg, const lcm_msghdr& h) { std::memcpy(msg, &h, sizeof h); }
int32_t lcm_getresult(const void* msg) { int32_t r; std::memcpy(&r, static_cast<const char*>(msg) + 120, 4); return r; }
void lcm_setresult(void* msg, int32_t r) { std::memcpy(static_cast<char*>(msg) + 120, &r, 4); }
int cm_open() { return -1; }
int cm_opennosig() { return -1; }
int cm_close() { return 0; }
int cm_sndrcv(void*, int32_t, int32_t, int32_t, void*) { return -1; }
int cm_rcv(int32_t, void*) { return -1; }
void cm_sighandler(int) {}
int cm_isopen() { return 0; }
int cm_fdwait(int) { return -1; }
int cm_stdinrd(cm_rdrec*) { return 0; }
cm_rdrec* cm_rdrec_get() { static cm_rdrec r; return &r; }
void cm_reset() {}
