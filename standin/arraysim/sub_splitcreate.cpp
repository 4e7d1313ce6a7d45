// SUSPPAIR as a create: a split request addressed to a volume that has no pair under the
// MU#, naming in bytes 18-29 the array and in bytes 48-51 the address of a second volume
// without one, creates the pair directly in the split state (P-VOL PSUS, S-VOL SSUS) without
// a copy. Every other SUSPPAIR is the split of sub_pair.cpp.
#include "lib/general.h"
#include "lib/exitcode.h"
#include "standin/arraysim/sub_exec.h"

int sim_sub_susppair(sim_req &rq);

namespace {


int susppair_or_create(sim_req &rq)
{
    const uint8_t *p = rq.b + SQ_PARM;
    const int mu = sim_req_mu(rq.b);
    if (!rq.ldev || p[0] != 0x63 || rq.ldev->pairs.count(mu)) return sim_sub_susppair(rq);
    sim_array *sa = sim_array_get(*rq.model, uint32_t(ebcdic2int(p + 18)));
    sim_ldev *sl = sa ? sim_ldev_at_addr(*sa, p + 48) : nullptr;
    if (!sl || sl->pairs.count(mu))
        return sim_sub_susppair(rq); // not a create: the split refuses the unpaired volume
    if (sa->dead) return EX_CMDRJE;
    if (sa == rq.array && sl == rq.ldev) return EX_EVOLCE;
    if (sl->size != rq.ldev->size) return EX_ENQSIZ;
    sim_pairvol pv;
    pv.mu = mu;
    pv.attr = SIM_ATTR_PVOL;
    pv.status = SIM_PSUS;
    pv.peer_serial = sa->serial;
    pv.peer_ldev = sl->ldev;
    rq.ldev->pairs[mu] = pv;
    pv.attr = SIM_ATTR_SVOL;
    pv.status = SIM_SSUS;
    pv.peer_serial = rq.array->serial;
    pv.peer_ldev = rq.ldev->ldev;
    sl->pairs[mu] = pv;
    return 0;
}

} // namespace

void sim_sub_reg_splitcreate() { sim_sub_register(0x12, susppair_or_create, "SUSPPAIR"); }
