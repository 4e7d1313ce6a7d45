// Executor dispatch: one operation type to one executor. No log line and no request for a
// type that names no operation.
#include "pairop/pairop.h"
#include "lib/exitcode.h"


// Sorts an operation type into the kind of executor that serves it, and pairop_exec then calls
// that executor with the record unchanged. The cases are listed one by one because a cascaded type
// can't be mapped by taking 100 off: 3 shares the create executor while 103 has its own, and 12 is
// a create in split state while 112 is a remote split.
pairop_kind pairop_kind_of(int type)
{
    switch (type) {
    case PT_CREATE_CM1:
    case PT_CREATE:
    case PT_RESYNC:
    case PT_SWAPRESYNC_REMOTE:
    case PT_SWAPRESYNC:
    case PT_CREATE24: return PX_CREATE;
    case PT_SPLIT_P:
    case PT_SPLIT:
    case PT_SPLIT7:
    case PT_SPLIT_PSUE:
    case PT_SPLIT_SSWS:
    case PT_SWAPSUSP:
    case PT_SPLIT_RB:
    case PT_SPLIT_P25: return PX_SPLIT;
    case PT_DELETE_P:
    case PT_DELETE_S: return PX_DELETE;
    case PT_SPLIT_SKIPPSUE: return PX_SPLIT11;
    case PT_CREATE_SPLIT: return PX_CREATESPLIT;
    case PT_CAS_CREATE_CM1:
    case PT_CAS_CREATE:
    case PT_CAS_CREATE24: return PX_CAS_CREATE;
    case PT_CAS_RESYNC:
    case PT_CAS_SWAPRESYNC: return PX_CAS_RESYNC;
    case PT_CAS_SPLIT_P:
    case PT_CAS_SPLIT:
    case PT_CAS_SPLIT7:
    case PT_CAS_SWAPSUSP:
    case PT_CAS_SPLIT_RB:
    case PT_CAS_SPLIT_P25: return PX_CAS_SPLIT;
    case PT_CAS_DELETE_P:
    case PT_CAS_DELETE_S: return PX_CAS_DELETE;
    case PT_CAS_SPLIT_REMOTE: return PX_CAS_RSPLIT;
    // Numbers without a case, such as 4, 10 or 113, end here, so a new type stays refused until it
    // is listed above.
    default: return PX_NONE;
    }
}

int pairop_exec(const char *cmdname, pairop_rec *op)
{
    switch (pairop_kind_of(op->type)) {
    case PX_CREATE: return pairop_create(cmdname, op);
    case PX_SPLIT: return pairop_split(cmdname, op);
    case PX_DELETE: return pairop_delete(cmdname, op);
    case PX_SPLIT11: return pairop_split11(cmdname, op);
    case PX_CREATESPLIT: return pairop_createsplit(cmdname, op);
    case PX_CAS_CREATE: return pairop_casc_create(cmdname, op);
    case PX_CAS_RESYNC: return pairop_casc_resync(cmdname, op);
    case PX_CAS_SPLIT: return pairop_casc_split(cmdname, op);
    case PX_CAS_DELETE: return pairop_casc_delete(cmdname, op);
    case PX_CAS_RSPLIT: return pairop_casc_split112(cmdname, op);
    // With no default label, a compiler that checks enum switches can report a kind added without
    // a call here.
    case PX_NONE: break;
    }
    return EX_UNWCMD;
}
