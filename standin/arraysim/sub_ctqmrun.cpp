// The consistency Q-Marker cycle as an array answers it: sent Q-Markers reach the S-VOL side
// read by read, a scripted suspension of the group's pairs, and the send, freeze and
// suspension orders. A group whose CTGID also has a consistency-group table entry (`qmarker`)
// shows the sent Q-Marker as its P-VOL sequence and the committed one as its current
// Q-Marker, so a Q-Marker wait sees what the cycle did.
#include <cstring>

#include "osd/byteorder.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/scenario.h"

namespace {

// The key of q among its array's groups; -1 when it is not one of them.
int key_of(const sim_array &a, const sim_ctqm &q)
{
    for (const auto &[key, g] : a.ext.ctqms)
        if (&g == &q) return key;
    return -1;
}

// Every pair of the array in the group of that key goes PSUE, on both its volumes (a volume
// on an array that is down keeps its state).
void suspend_pairs(sim_model &m, sim_array &a, int key)
{
    for (auto &[n, l] : a.ldevs)
        for (auto &[mu, pv] : l.pairs)
            if (sim_ctqm_key(pv.jnlid, pv.ctgid) == key) sim_pair_error_suspend(m, a.serial, l.ldev, mu);
}

sim_qment *table_entry(sim_req &rq, const sim_ctqm &q)
{
    const int key = key_of(*rq.array, q);
    if (key < 0 || key > 255) return nullptr; // a journal group has no table entry
    return sim_qm_get(*rq.model, rq.array->serial, key);
}

} // namespace

void sim_load_ctqmrun(sim_ctqm &q, const scn_record &r)
{
    sim_ctqmrun &e = q.run;
    e.inc = int(r.num("inc", e.inc)) & 0xFF;
    e.suspend = int(r.num("suspend", e.suspend)) & 0xFF;
    e.lag = int(r.num("lag", e.lag));
    e.suspendafter = int(r.num("suspendafter", e.suspendafter));
}

void sim_ctqmrun_read(sim_req &rq, sim_ctqm &q)
{
    sim_ctqmrun &e = q.run;
    if (e.suspendafter > 0 && --e.suspendafter == 0) {
        sim_ctqm_set_status(q, SIM_CTQM_SUSPENDING, -1);
        suspend_pairs(*rq.model, *rq.array, key_of(*rq.array, q));
    }
    // Nothing sent reaches an S-VOL on an array that is down: what was received stays.
    if (q.stopped || sim_group_unreached(*rq.model, rq.array->serial, key_of(*rq.array, q))) return;
    // Each sent Q-Marker reaches the S-VOL side `lag` reads after its send, in order.
    while (!e.pending.empty() && e.pending.front().second <= 0) {
        q.svolrcv = e.pending.front().first;
        e.pending.erase(e.pending.begin());
    }
    for (auto &p : e.pending) --p.second;
}

bool sim_ctqmrun_order(sim_req &rq, sim_ctqm &q, const uint8_t *p)
{
    sim_ctqmrun &e = q.run;
    std::array<uint8_t, 9> blk;
    std::memcpy(blk.data(), p, blk.size());
    e.orders.push_back(blk);
    const uint8_t sub = p[1], arg = p[4];
    const uint32_t value = get_be32(p + 5);
    switch (sub) {
    case 1: e.frozen = true; return true;
    case 2:
    case 4:
        if (!e.cycling && e.rcv_held) q.svolrcv = e.rcv_before;
        e.rcv_held = false;
        e.frozen = false;
        e.cycling = true;
        q.latest = value;
        e.pending.emplace_back(value, e.lag);
        if (sim_qment *t = table_entry(rq, q)) t->pseq = value;
        return true;
    case 6:
        if (arg != 8) return false; // the promote of the pair operations
        q.stopped = false;
        sim_ctqm_set_status(q, SIM_CTQM_SUSPENDED, SIM_CTQM_SUSPENDED);
        suspend_pairs(*rq.model, *rq.array, key_of(*rq.array, q));
        return true;
    default: return false;
    }
}

bool sim_ctqmrun_commit_clears(sim_ctqm &q)
{
    sim_ctqmrun &e = q.run;
    if (q.stopped) return true;
    if (e.cycling) return false;
    e.rcv_before = q.svolrcv;
    e.rcv_held = true;
    return true;
}

void sim_ctqmrun_committed(sim_req &rq, sim_ctqm &q)
{
    if (q.committed == 0xFFFFFFFFu) return;
    if (sim_qment *t = table_entry(rq, q)) t->qm = q.committed;
}
