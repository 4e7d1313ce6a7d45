// The event wait of a mgrsim alone (its instance names no service=): one mgrsim answers for
// both sites there, so a check or wait that the paired manager must answer (through R_WTEVT)
// has no manager to go to. The checks and waits on the own volumes go to the manager side's
// handler; those through the paired site stay with the older handler, which answers them from
// this process's model. One of two managers serves every mode by the manager side (real.cpp).
#include <cstring>

#include "lib/wire/wtevt.h"
#include "mgr/monwait.h"
#include "standin/mgrsim/mgrsim.h"

uint8_t *mgrsim_wtevt_alone(uint8_t *msg, int32_t value)
{
    int32_t mode;
    std::memcpy(&mode, msg + offsetof(wtevt_msg, subfn), sizeof mode);
    if (mode == WTEVT_CHECK || mode == WTEVT_LWAIT || mode == WTEVT_LWAIT_S) return ymon_l_wtevt(msg, value);
    return mgrsim_adapter(msg, value);
}
