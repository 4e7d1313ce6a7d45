// The handler table of the stand-in manager and the registration of every handler file.
#include "tests/support/fakemgr/fakemgr.h"

#if __has_include("tests/support/fakemgr/h_pairop.h")
#include "tests/support/fakemgr/h_pairop.h"
#define FAKEMGR_HAVE_PAIROP 1
#endif
#if __has_include("tests/support/fakemgr/h_wait.h")
#include "tests/support/fakemgr/h_wait.h"
#define FAKEMGR_HAVE_WAIT 1
#endif

namespace {
// Static storage starts out null, so a type from 0 to 15 that was not registered reads back just
// like one outside the range.
fakemgr_handler table[16];
}

void fakemgr_register(int type, fakemgr_handler h)
{
    if (type >= 0 && type < 16) table[type] = h;
}

fakemgr_handler fakemgr_handler_get(int type) { return type >= 0 && type < 16 ? table[type] : nullptr; }

// Each registration overwrites its slot, so a second run puts these handlers back over
// replacements. Slots it does not name keep what they hold.
void fakemgr_setup()
{
    fakemgr_register(L_DEBUG, fakemgr_h_debug);
    fakemgr_register(L_RDEVT, fakemgr_h_rdevt);
#ifdef FAKEMGR_HAVE_PAIROP
    fakemgr_reg_pairop();
#endif
#ifdef FAKEMGR_HAVE_WAIT
    fakemgr_reg_wait();
#endif
}
