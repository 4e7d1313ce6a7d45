// Executor dispatch: one operation type to one executor. No log line and no request for a
// type that names no operation.
#include "pairop/pairop.h"
#include "lib/exitcode.h"


pairop_kind pairop_kind_of(int type)
{
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 14:
    case 15:
    case 24: return PX_CREATE;
    case 5:
    case 6:
    case 7:
    case 13:
    case 16:
    case 17:
    case 23:
    case 25: return PX_SPLIT;
    case 8:
    case 9: return PX_DELETE;
    case 11: return PX_SPLIT11;
    case 12: return PX_CREATESPLIT;
    case 101:
    case 102:
    case 124: return PX_CAS_CREATE;
    case 103:
    case 115: return PX_CAS_RESYNC;
    case 105:
    case 106:
    case 107:
    case 117:
    case 123:
    case 125: return PX_CAS_SPLIT;
    case 108:
    case 109: return PX_CAS_DELETE;
    case 112: return PX_CAS_RSPLIT;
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
    case PX_NONE: break;
    }
    return EX_UNWCMD;
}
