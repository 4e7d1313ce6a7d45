// Bounds-checked access to the authentication rows of an operation, and the resource-group
// test that the executors apply to a volume.
#include "lib/auth.h"
#include "lib/exitcode.h"
#include "pairop/pairop.h"

int pairop_auth_row(const pairop_rec *op, int unit, const auth_unit **row)
{
    *row = nullptr;
    if (!op->auth) return 0;
    if (unit < 0 || unit >= auth_count()) return EX_ENOUNT;
    *row = &op->auth[unit];
    return 0;
}

int pairop_rsg_check(const auth_unit *row, int rsgid)
{
    if (!row || row->serial == 0) return 0;
    if (rsgid < 0 || rsgid >= AUTH_RSGBITS) return EX_EGPERM;
    return auth_bit(row->rsgmap, rsgid) ? 0 : -55;
}
