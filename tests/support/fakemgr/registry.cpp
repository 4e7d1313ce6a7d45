// The handler table of the stand-in manager and the registration of every handler file.
#include "tests/support/fakemgr/fakemgr.h"

#if __has_include("tests/support/fakemgr/h_pairop.h")
#include "tests/support/fakemgr/h_pairop.h"
#define MGRSIM_HAVE_PAIROP 1
#endif
#if __has_include("tests/support/fakemgr/h_wait.h")
#include "tests/support/fakemgr/h_wait.h"
#define MGRSIM_HAVE_WAIT 1
#endif

namespace {
mgrsim_handler table[16];
}

void mgrsim_register(int type, mgrsim_handler h)
{
    if (type >= 0 && type < 16) table[type] = h;
}

mgrsim_handler mgrsim_handler_get(int type) { return type >= 0 && type < 16 ? table[type] : nullptr; }

void mgrsim_setup()
{
    mgrsim_register(L_DEBUG, mgrsim_h_debug);
    mgrsim_register(L_RDEVT, mgrsim_h_rdevt);
#ifdef MGRSIM_HAVE_PAIROP
    mgrsim_reg_pairop();
#endif
#ifdef MGRSIM_HAVE_WAIT
    mgrsim_reg_wait();
#endif
}
