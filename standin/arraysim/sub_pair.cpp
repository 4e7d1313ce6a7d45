// Pair create, split and delete in the array model (CREATEPAIR, SUSPPAIR, ERASEPAIR): the
// request bytes name the volumes and the kind of change, the model checks the volumes' state
// as an array would and changes both pair volumes. A resync, swap resync, split or delete of
// a consistency-group volume acts on every volume of the array in its group when the bytes
// ask for the whole group, as the executor expects when it sends one request for the group.
// A partner on an array that is down is never changed: a create or resync that needs it is
// rejected, a split or delete changes only the addressed volume (a P-VOL that loses its
// partner is suspended with an error). Also the scenario record `paircopy` and the
// registration of the pair, journal and CTQM sub-commands.
#include <cstring>
#include <vector>

#include "lib/exitcode.h"
#include "lib/general.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/scenario.h"

int sim_sub_getjnlginfo(sim_req &rq);
int sim_sub_getpoolinfo(sim_req &rq);
int sim_sub_ldev_map(sim_req &rq);
int sim_sub_setctqmorder(sim_req &rq);
int sim_sub_getctqmdata(sim_req &rq);
int sim_sub_getctqmdata_lk(sim_req &rq);

namespace {


struct vol {
    uint32_t serial;
    int ldev;
    sim_pairvol *pv;
};

// The second volume of a create: the array of bytes 18-29, the LDEV at the address of bytes
// 52-55, else the LDEV number of bytes 30-31.
sim_ldev *create_svol(sim_req &rq, const uint8_t *p, sim_array **sa)
{
    *sa = sim_array_get(*rq.model, uint32_t(ebcdic2int(p + 18)));
    if (!*sa) return nullptr;
    if (sim_ldev *l = sim_ldev_at_addr(**sa, p + 52)) return l;
    auto it = (*sa)->ldevs.find(get_be16(p + 30));
    return it == (*sa)->ldevs.end() ? nullptr : &it->second;
}

// A CTGID is taken when a pair of the array under it goes to another array.
bool ctgid_taken(const sim_array &a, int ctgid, int mu, uint32_t peer)
{
    for (const auto &[n, l] : a.ldevs)
        for (const auto &[m, pv] : l.pairs)
            if (pv.ctgid == ctgid && (m >= 64) == (mu >= 64) && pv.peer_serial != peer) return true;
    return false;
}

// A create or resync of a pair: the CTQM state of its group on each of the pair's arrays
// leaves its suspension once no pair of the group there is left suspended.
void resumed(sim_model &m, uint32_t serial, int ldev, int mu)
{
    const sim_pairvol *pv = sim_pair_get(m, serial, ldev, mu);
    if (!pv || mu < 64) return;
    const sim_pairvol *peer = sim_pair_get(m, pv->peer_serial, pv->peer_ldev, mu);
    const uint32_t ps = pv->peer_serial;
    const int pkey = peer ? sim_ctqm_key(peer->jnlid, peer->ctgid) : -1;
    sim_ctqm_resumed(m, serial, sim_ctqm_key(pv->jnlid, pv->ctgid), mu);
    if (peer) sim_ctqm_resumed(m, ps, pkey, mu);
}

// The copy pace of a create or resync request (byte 32): the pace, or the pace byte that a
// volume check reported (pace plus 128); 0 gives none, and the pair keeps its own (3 for a
// new pair).
int request_pace(const uint8_t *p, int own) { return (p[32] & 0x7F) ? (p[32] & 0x7F) : own; }

int do_create(sim_req &rq, const uint8_t *p, int mu)
{
    sim_ldev &pl = *rq.ldev;
    if (pl.pairs.count(mu)) return EX_INVSTP;
    sim_array *sa = nullptr;
    sim_ldev *sl = create_svol(rq, p, &sa);
    if (!sl) return EX_ENLDEV;
    if (sa->dead) return EX_CMDRJE;
    if (sa == rq.array && sl == &pl) return EX_EVOLCE;
    if (sl->pairs.count(mu)) return EX_INVSTP;
    if (sl->size != pl.size) return EX_ENQSIZ;
    bool jnl = (p[33] & 0x04) != 0;
    if (jnl && (!rq.array->ext.journals.count(p[99]) || !sa->ext.journals.count(p[100]))) return EX_ENOOBJ;
    bool incg = (p[89] & 0x80) || (p[33] & 0x40);
    int ctgid = incg ? p[41] : -1;
    if (ctgid >= 0 && ctgid_taken(*rq.array, ctgid, mu, sa->serial)) return EX_CMDRJE;

    bool xalf = (rq.b[SQ_MODE] & 0x01) != 0;
    sim_pairvol pv;
    pv.mu = mu;
    pv.status = SIM_COPY;
    pv.copy_reads = rq.array->ext.copyreads;
    pv.fence = (!xalf && (p[33] & 0x40)) ? 4 : p[1] >> 2;
    pv.ctgid = ctgid;
    pv.attr = SIM_ATTR_PVOL;
    pv.jnlid = jnl ? p[99] : -1;
    pv.peer_serial = sa->serial;
    pv.peer_ldev = sl->ldev;
    pv.pace = request_pace(p, pv.pace);
    pl.pairs[mu] = pv;
    pv.attr = SIM_ATTR_SVOL;
    pv.jnlid = jnl ? p[100] : -1;
    pv.peer_serial = rq.array->serial;
    pv.peer_ldev = pl.ldev;
    sl->pairs[mu] = pv;
    resumed(*rq.model, rq.array->serial, pl.ldev, mu);
    return 0;
}

bool suspended(int st)
{
    return st == SIM_PSUS || st == SIM_SSUS || st == SIM_PSUE || st == SIM_PDUB || st == SIM_PFUS ||
        st == SIM_SSWS;
}

// A status change of one volume, recorded for the monitor's event stream.
void set_one(sim_model &m, uint32_t serial, int ldev, int mu, int st)
{
    sim_pairvol *v = sim_pair_get(m, serial, ldev, mu);
    if (!v || v->status == st) return;
    m.events.push_back(sim_event{serial, ldev, mu, 1, v->status, st});
    v->status = st;
}

void copy_both(sim_model &m, uint32_t serial, int ldev, int mu, int reads)
{
    sim_set_status(m, serial, ldev, mu, SIM_COPY);
    sim_pairvol *pv = sim_pair_get(m, serial, ldev, mu);
    pv->copy_reads = reads;
    if (sim_pairvol *peer = sim_pair_get(m, pv->peer_serial, pv->peer_ldev, mu)) peer->copy_reads = reads;
}

// The exclusion bits of the consistency-flag byte: an operation whose bit the addressed volume
// has is sent once per volume, so the array carries it out on that volume alone.
constexpr uint8_t EXCL_RESYNC = 0x01, EXCL_SPLIT = 0x02, EXCL_DELETE = 0x04, EXCL_SWAP = 0x08, EXCL_SSPLIT = 0x10;

// The volumes a request acts on: the addressed one, or, for a request for the whole group of
// a consistency-group volume whose consistency-flag byte lacks the operation's exclusion bit,
// every volume of the array with the addressed volume's CTGID and attribute under the MU#.
std::vector<vol> members(sim_req &rq, int mu, bool group, uint8_t excl)
{
    std::vector<vol> out;
    sim_pairvol *pv = sim_pair_get(*rq.model, rq.array->serial, rq.ldev->ldev, mu);
    if (!pv) return out;
    if (!group || pv->ctgid < 0 || (rq.ldev->vf.excl & excl)) {
        out.push_back({rq.array->serial, rq.ldev->ldev, pv});
        return out;
    }
    int ctg = pv->ctgid, attr = pv->attr;
    for (auto &[n, l] : rq.array->ldevs) {
        auto it = l.pairs.find(mu);
        if (it != l.pairs.end() && it->second.ctgid == ctg && it->second.attr == attr)
            out.push_back({rq.array->serial, l.ldev, &it->second});
    }
    return out;
}

// Resync: back through COPY from a suspended state; a pair already copying or paired is
// left as it is. A swap resync first turns the S-VOL into the P-VOL. Every volume the
// request acts on is checked before any changes, so a refused request changes none.
int do_resync(sim_req &rq, const uint8_t *p, int mu, bool swap)
{
    // Byte 200 bit 7 is a request for one pair volume; a resync also says so by byte 42 bit 6,
    // a swap resync carries the same byte 42 for both.
    const bool group = !(p[200] & 0x80) && (swap || !(p[42] & 0x40));
    std::vector<vol> vs = members(rq, mu, group, swap ? EXCL_SWAP : EXCL_RESYNC);
    if (vs.empty()) return EX_INVSTP;
    for (const vol &v : vs) {
        if (v.pv->attr != (swap ? SIM_ATTR_SVOL : SIM_ATTR_PVOL)) return EX_INVSTP;
        if (sim_array_down(*rq.model, v.pv->peer_serial)) return EX_CMDRJE; // no copy without the partner
        // Only an S-VOL that a swap suspend took over is swapped back: an S-VOL in any other
        // state (a split one, one still copying) refuses the whole request.
        if (swap && (v.pv->status != SIM_SSWS || !sim_pair_get(*rq.model, v.pv->peer_serial, v.pv->peer_ldev, mu)))
            return EX_INVSTP;
    }
    for (const vol &v : vs) {
        sim_pairvol *pv = v.pv;
        sim_pairvol *peer = sim_pair_get(*rq.model, pv->peer_serial, pv->peer_ldev, mu);
        if (swap) {
            pv->attr = SIM_ATTR_PVOL;
            peer->attr = SIM_ATTR_SVOL;
            std::swap(pv->jnlid, peer->jnlid);
        } else if (!suspended(pv->status)) {
            continue;
        }
        // A swap resync carries fence 0 and keeps the pair's own fence.
        if (!swap && pv->fence != 4) {
            pv->fence = p[1] >> 2;
            if (peer) peer->fence = pv->fence;
        }
        pv->pace = request_pace(p, pv->pace);
        if (peer) peer->pace = pv->pace;
        copy_both(*rq.model, v.serial, v.ldev, mu, rq.array->ext.copyreads);
    }
    for (const vol &v : vs) resumed(*rq.model, v.serial, v.ldev, mu);
    return 0;
}

} // namespace

int sim_sub_createpair(sim_req &rq)
{
    if (!rq.ldev) return EX_ENLDEV;
    const uint8_t *p = rq.b + SQ_PARM;
    if (p[0] != 0x62) return EX_INVCMD;
    int mu = sim_req_mu(rq.b);
    if ((p[1] & 3) != 3) return do_create(rq, p, mu);
    return do_resync(rq, p, mu, (p[42] & 4) != 0);
}

// An S-VOL that a swap suspend may take to SSWS: paired, split or suspended; one still in
// its initial copy holds data that is not yet consistent.
bool swap_suspendable(int st)
{
    return st == SIM_PAIR || st == SIM_PFUL || st == SIM_PSUS || st == SIM_SSUS || st == SIM_PSUE ||
        st == SIM_PDUB || st == SIM_PFUS || st == SIM_SSWS;
}

// Split: P-VOL PSUS and S-VOL SSUS; a swap suspend (byte 42 bits 1-0 = 2) of an S-VOL gives
// SSWS there and PSUS on its P-VOL. A swap suspend of the group takes every S-VOL of the
// group, whichever one it names and whatever suspension it is in, and is refused, changing
// none, when one of them cannot be taken (still copying).
int sim_sub_susppair(sim_req &rq)
{
    if (!rq.ldev) return EX_ENLDEV;
    const uint8_t *p = rq.b + SQ_PARM;
    if (p[0] != 0x63) return EX_INVCMD;
    int mu = sim_req_mu(rq.b);
    // An S-VOL-side split (byte 42 bits 1-0 not 0) has an exclusion bit of its own.
    const uint8_t excl = (p[42] & 3) ? EXCL_SSPLIT : EXCL_SPLIT;
    std::vector<vol> vs = members(rq, mu, (p[42] & 0x80) || (p[94] & 0x80), excl);
    if (vs.empty()) return EX_INVSTP;
    bool swap = (p[42] & 3) == 2;
    if (swap) {
        if (vs[0].pv->attr != SIM_ATTR_SVOL) return EX_INVSTP;
        for (const vol &v : vs)
            if (!swap_suspendable(v.pv->status)) return EX_INVSTP;
    }
    int sst = swap ? SIM_SSWS : SIM_SSUS;
    // A plain split of the group passes over another volume that an error suspended (it
    // keeps PSUE), unless the split is the one that takes PSUE to PSUS (byte 41 bit 6).
    const bool takes_psue = swap || (p[41] & 0x40) != 0;
    for (vol &v : vs) {
        if (v.ldev != rq.ldev->ldev && v.pv->status == SIM_PSUE && !takes_psue) continue;
        uint32_t ps = v.pv->peer_serial;
        int pl = v.pv->peer_ldev;
        bool own_p = v.pv->attr == SIM_ATTR_PVOL;
        // A pair already split stays as it is: its S-VOL keeps SSUS, or SSWS after a swap.
        if (!swap && own_p && v.pv->status == SIM_PSUS) continue;
        v.pv->copy_reads = 0;
        if (sim_array_down(*rq.model, ps)) {
            set_one(*rq.model, v.serial, v.ldev, mu, own_p ? SIM_PSUE : sst);
            if (own_p) sim_ctg_error_suspend(*rq.model, v.serial, v.ldev, mu);
            continue;
        }
        if (sim_pairvol *peer = sim_pair_get(*rq.model, ps, pl, mu)) peer->copy_reads = 0;
        set_one(*rq.model, v.serial, v.ldev, mu, own_p ? SIM_PSUS : sst);
        set_one(*rq.model, ps, pl, mu, own_p ? sst : SIM_PSUS);
    }
    return 0;
}

// Delete: from the P-VOL side (byte 1 = 0) both volumes become SMPL; from the S-VOL side
// only the addressed volume does, and its partner is left suspended.
int sim_sub_erasepair(sim_req &rq)
{
    if (!rq.ldev) return EX_ENLDEV;
    const uint8_t *p = rq.b + SQ_PARM;
    if (p[0] != 0x64) return EX_INVCMD;
    int mu = sim_req_mu(rq.b);
    std::vector<vol> vs = members(rq, mu, (p[32] & 0x40) != 0, EXCL_DELETE);
    if (vs.empty()) return EX_INVSTP;
    bool sside = (p[1] & 0x40) != 0;
    for (vol &v : vs) {
        uint32_t ps = v.pv->peer_serial;
        int pl = v.pv->peer_ldev;
        sim_ldev *own = sim_ldev_get(*rq.model, v.serial, v.ldev);
        sim_ldev *peer = sim_ldev_get(*rq.model, ps, pl);
        own->pairs.erase(mu);
        if (!peer || sim_array_down(*rq.model, ps)) continue;
        if (!sside)
            peer->pairs.erase(mu);
        else
            set_one(*rq.model, ps, pl, mu, SIM_PSUE);
    }
    return 0;
}

bool sim_load_paircopy(sim_model &m, const scn_record &r, std::string *err)
{
    int reads = int(r.num("reads", -1));
    if (reads < 0) {
        if (err) *err = "line " + std::to_string(r.line) + ": paircopy needs reads=";
        return false;
    }
    uint32_t serial = uint32_t(r.num("serial", 0));
    for (auto &[s, a] : m.arrays)
        if (serial == 0 || s == serial) a.ext.copyreads = reads;
    return true;
}

void sim_sub_reg_pairreq()
{
    sim_sub_register(0x10, sim_sub_createpair, "CREATEPAIR");
    sim_sub_register(0x12, sim_sub_susppair, "SUSPPAIR");
    sim_sub_register(0x1A, sim_sub_susppair, "SUSPPAIR");
    sim_sub_register(0x13, sim_sub_erasepair, "ERASEPAIR");
    sim_sub_register(0x80, sim_sub_getjnlginfo, "GETJNLGINFO");
    sim_sub_register(0x81, sim_sub_getpoolinfo, "GETPOOLINFO");
    sim_sub_register(0xD4, sim_sub_ldev_map, "LDEV_MAP");
    sim_sub_register(0x27, sim_sub_setctqmorder, "SETCTQMORDER");
    sim_sub_register(0x26, sim_sub_getctqmdata, "GETCTQMDATA");
    sim_sub_register(0x11, sim_sub_getctqmdata_lk, "GETCTQMDATA/LK");
}
