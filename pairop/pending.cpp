// Executors whose modules are not built yet. Each answers like a type that names no
// operation, so a caller gets a clear -26 rather than a half-done step. A module that
// builds an executor removes its function from this file.
#include "pairop/pairop.h"

#define PAIROP_PENDING(fn)                                                                         \
    int fn(const char *, pairop_rec *) { return -26; }

PAIROP_PENDING(pairop_cas_create)
PAIROP_PENDING(pairop_cas_resync)
PAIROP_PENDING(pairop_cas_split)
PAIROP_PENDING(pairop_cas_delete)
PAIROP_PENDING(pairop_cas_rsplit)
