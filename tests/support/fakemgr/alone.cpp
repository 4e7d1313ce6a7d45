// A mgrsim alone (its instance names no service=): one mgrsim answers for both sites there,
// so a check or wait that the paired manager must answer (through R_WTEVT) has no manager to
// go to. The checks and waits on the own volumes go to the manager side's handler; those
// through the paired site, the remote command and group read and the event read stay with
// the fake's handlers, which answer them from this process's model.
#include "tests/support/fakemgr/alone.h"

#include <cstring>

#include "lib/wire/wtevt.h"
#include "mgr/monwait.h"
#include "tests/support/fakemgr/fakemgr.h"

namespace {
mgrsim_server g_alone;

void alone_types()
{
    for (int t : {R_CMD, R_RDCFG, L_RDEVT}) cm_entf(t, mgrsim_adapter);
    cm_entf(L_WTEVT, mgrsim_wtevt_alone);
}

const char *who_serves(int t, cm_handler h)
{
    if (t == CM_NOREPLY_TYPE) return "none (never answered)";
    if (h == mgrsim_adapter) return mgrsim_handler_get(t) ? "stand-in" : "none";
    if (h == mgrsim_wtevt_alone) return "real, stand-in through the paired site";
    if (h && h != cm_lrcvf_noent) return "real";
    return "none";
}
} // namespace

void mgrsim_alone_entries(sim_model &model, int inst, int dom)
{
    mgrsim_attach(g_alone, &model, inst, dom);
    // The program's main loop runs its timers, among them the kept requests' polls.
    g_alone.running = true;
    alone_types();
}

uint8_t *mgrsim_wtevt_alone(uint8_t *msg, int32_t value)
{
    int32_t mode;
    std::memcpy(&mode, msg + offsetof(wtevt_msg, subfn), sizeof mode);
    if (mode == WTEVT_CHECK || mode == WTEVT_LWAIT || mode == WTEVT_LWAIT_S) return ymon_l_wtevt(msg, value);
    return mgrsim_adapter(msg, value);
}

void mgrsim_handlers_print_ways(std::FILE *out)
{
    cm_handler paired[CM_NTYPES];
    mgrsim_setup();
    mgrsim_real_entries();
    for (int t = 0; t < CM_NTYPES; t++) paired[t] = cm_lrcvf_get(t);
    alone_types();
    for (int t = 0; t < CM_NTYPES; t++) {
        const char *alone = who_serves(t, cm_lrcvf_get(t));
        const char *two = who_serves(t, paired[t]);
        std::fprintf(out, "%2d %-8s ", t, mgrsim_type_name(t));
        if (std::strcmp(alone, two) == 0)
            std::fprintf(out, "%s\n", alone);
        else
            std::fprintf(out, "%s (paired), %s (alone)\n", two, alone);
    }
}
