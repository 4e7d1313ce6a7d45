// Consistency Q-markers of the array model: the SETCTQMORDER, GETCTQMDATA and
// GETCTQMDATA/LK sub-commands on the CTG or journal group of the addressed volume, and the
// scenario record `ctqm`.
//
// A stop order freezes the group: the S-VOL side has then received everything up to the
// latest Q-marker. A commit order up to a Q-marker commits it and leaves nothing pending
// (SVOLRCVCTQM 0xFFFFFFFF), which ends the commit loop of the pair operations. The orders
// and reads of a manager's Q-Marker cycle are sub_ctqmrun.cpp's.
#include <cstring>

#include "lib/exitcode.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/scenario.h"

namespace {


// The Q-marker state of the addressed volume's group, created with the defaults on first use.
int group_of(sim_req &rq, sim_ctqm **out)
{
    if (!rq.ldev) return EX_ENLDEV;
    const sim_pairvol *pv = sim_pair_get(*rq.model, rq.array->serial, rq.ldev->ldev, sim_req_mu(rq.b));
    if (!pv) {
        // A group whose pairs were deleted after its stop still answers for them.
        if ((*out = sim_ctqmseq_find(*rq.array, rq.ldev->ldev)) != nullptr) return 0;
        return EX_INVSTP;
    }
    int key = sim_ctqm_key(pv->jnlid, pv->ctgid);
    if (key < 0) return EX_INVVOL;
    *out = &rq.array->ext.ctqms[key];
    return 0;
}

} // namespace

bool sim_load_ctqm(sim_model &m, const scn_record &r, std::string *err)
{
    auto bad = [&](const char *what) {
        if (err) *err = "line " + std::to_string(r.line) + ": ctqm " + what;
        return false;
    };
    sim_array *a = sim_array_get(m, uint32_t(r.num("serial")));
    if (!a) return bad("of an unknown array");
    int key = sim_ctqm_key(int(r.num("jnl", -1)), int(r.num("ctg", -1)));
    if (key < 0) return bad("needs ctg= or jnl=");
    sim_ctqm &q = a->ext.ctqms[key];
    q.latest = uint32_t(r.num("latest", q.latest));
    q.committed = uint32_t(r.num("committed", q.committed));
    q.svolrcv = uint32_t(r.num("rcv", q.svolrcv));
    q.svoldfw = uint32_t(r.num("dfw", q.svoldfw));
    q.pstat = int(r.num("pstat", q.pstat));
    q.sstat = int(r.num("sstat", q.sstat));
    q.ppromo = int(r.num("promo", q.ppromo));
    q.spromo = int(r.num("spromo", q.spromo));
    q.lock = r.num("lock", 0) != 0;
    sim_load_ctqmrun(q, r);
    return true;
}

int sim_sub_setctqmorder(sim_req &rq)
{
    sim_ctqm *q = nullptr;
    if (int rc = group_of(rq, &q); rc != 0) return rc;
    const uint8_t *p = rq.b + SQ_PARM;
    uint32_t value = get_be32(p + 5);
    if (p[1] > 8) return EX_INVCMD;
    if (!sim_ctqmrun_order(rq, *q, p)) {
        switch (p[1]) {
        case 8:
            q->stopped = true;
            q->svolrcv = q->latest;
            break;
        case 6: q->stopped = false; break;
        case 5: {
            // Nothing is left pending after the commit of the pair operations; a group that
            // a manager's cycle runs goes on receiving what it sends.
            const bool clears = sim_ctqmrun_commit_clears(*q);
            if (value != 0xFFFFFFFFu) {
                q->committed = value;
                q->svoldfw = value;
                sim_ctqmrun_committed(rq, *q);
            }
            if (clears) q->svolrcv = 0xFFFFFFFFu;
            q->last_value = value;
            break;
        }
        default: return EX_INVCMD;
        }
    }
    q->orders[p[1]]++;
    sim_ctqmseq_order(rq, *q, p[1], value);
    return 0;
}

namespace {

// The 406-byte record; the lock form (GETCTQMDATA/LK, or GETCTQMDATA with parameter byte 4
// set, as the manager sends it) also tells whether another host holds the group.
int answer_data(sim_req &rq, bool lockform)
{
    sim_ctqm *q = nullptr;
    if (int rc = group_of(rq, &q); rc != 0) return rc;
    if (int rc = sim_ctqmseq_read(*rq.array, *q); rc != 0) return rc;
    sim_ctqmrun_read(rq, *q);
    uint8_t *p = rq.b + SQ_PARM;
    lockform = lockform || p[4] == 1;
    memset(p, 0, 512);
    p[1] = uint8_t(q->pstat);
    p[2] = uint8_t(q->run.inc);
    put_be32(p + 3, q->latest);
    put_be32(p + 7, q->committed);
    p[11] = uint8_t(q->ppromo);
    p[392] = uint8_t(q->sstat);
    put_be32(p + 394, q->svolrcv);
    put_be32(p + 398, q->svoldfw);
    p[402] = uint8_t(q->spromo);
    p[404] = uint8_t(q->run.suspend);
    if (lockform) p[405] = q->lock ? 1 : 0;
    return 0;
}

} // namespace

int sim_sub_getctqmdata(sim_req &rq) { return answer_data(rq, false); }
int sim_sub_getctqmdata_lk(sim_req &rq) { return answer_data(rq, true); }

void sim_ctqm_set_status(sim_ctqm &q, int pstat, int sstat)
{
    if (q.pstat_before < 0) {
        q.pstat_before = q.pstat;
        q.sstat_before = q.sstat;
    }
    if (pstat >= 0) q.pstat = pstat;
    if (sstat >= 0) q.sstat = sstat;
}

void sim_ctqm_resumed(sim_model &m, uint32_t serial, int key, int mu)
{
    sim_array *a = sim_array_get(m, serial);
    if (!a || key < 0) return;
    const auto it = a->ext.ctqms.find(key);
    if (it == a->ext.ctqms.end() || it->second.pstat_before < 0) return;
    for (const auto &[n, l] : a->ldevs) {
        const auto pv = l.pairs.find(mu);
        if (pv == l.pairs.end() || sim_ctqm_key(pv->second.jnlid, pv->second.ctgid) != key) continue;
        const int st = pv->second.status;
        if (st != SIM_COPY && st != SIM_PAIR && st != SIM_PFUL) return;
    }
    sim_ctqm &q = it->second;
    q.pstat = q.pstat_before;
    q.sstat = q.sstat_before;
    q.pstat_before = q.sstat_before = -1;
    q.stopped = false;
    q.seq.stopped = false;
    q.seq.reads = 0;
    q.run.frozen = false;
}
