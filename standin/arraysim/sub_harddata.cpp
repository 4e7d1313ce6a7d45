// Hard data and sequence data of the array model: GETHARDDATA (0xCC) reports a volume's
// data-protection attributes, SETHARDDATA (0xCB) sets them, and GETSEQDATA (0x22 + CTGID / 64)
// reports the sequence data of the volume's consistency group.
#include <cstring>

#include "lib/exitcode.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sub_exec.h"

namespace {

void put48(uint8_t *p, uint64_t v)
{
    put_be16(p, uint16_t(v >> 32));
    put_be32(p + 2, uint32_t(v));
}

uint64_t get48(const uint8_t *p) { return uint64_t(get_be16(p)) << 32 | get_be32(p + 2); }

int getharddata(sim_req &rq)
{
    if (!rq.ldev) return EX_ENLDEV;
    uint8_t *p = rq.b + SQ_PARM;
    std::memset(p, 0, 512);
    const sim_harddata &h = rq.ldev->hd;
    p[0] = h.attr;
    put48(p + 2, h.size);
    put_be32(p + 8, uint32_t(h.size2));
    put_be16(p + 14, uint16_t(h.size2 >> 32));
    p[12] = h.b12;
    p[16] = h.b16;
    p[24] = h.b24;
    p[32] = h.b32;
    p[38] = h.b38;
    p[61] = rq.ldev->vf.prot;
    p[62] = h.drflag;
    put_be32(p + 64, h.rtime);
    put_be32(p + 69, rq.array->serial);
    return 0;
}

// Takes the values of the parameter area; a retention setting (byte 60) also sets the
// protection flags (byte 61), which then stay under retention for its time (bytes 64-67).
int setharddata(sim_req &rq)
{
    if (!rq.ldev) return EX_ENLDEV;
    const uint8_t *p = rq.b + SQ_PARM;
    sim_harddata &h = rq.ldev->hd;
    h.attr = p[0];
    h.size = get48(p + 2);
    h.size2 = uint64_t(get_be16(p + 14)) << 32 | get_be32(p + 8);
    h.b12 = p[12];
    h.b16 = p[16];
    h.b24 = p[24];
    h.b32 = p[32];
    h.b38 = p[38];
    if (p[60] == 1) {
        rq.ldev->vf.prot = p[61];
        h.drflag = p[61];
        h.rtime = get_be32(p + 64);
    }
    return 0;
}

// The state a CTG's table entry reports: its scenario state, but not the normal state 1 while
// the CTG's pairs on the array are error-suspended (a suspended group sends no more data).
int table_state(sim_model &m, const sim_qment &e)
{
    return e.state == 1 && sim_ctg_error_suspended(m, e.serial, e.ctgid) ? 0 : e.state;
}

// The sequence data of the volume's consistency group, under the request's MU#. A volume
// with scenario sequence data answers it (zeros outside its group's range of 64 ids);
// otherwise the reply is the array's consistency-group table as its `qmarker` records give
// it: bytes 0, 1 and 3..6 the volume's CTGID, that group's state and the P-VOL's sequence,
// then from byte 7 the 64 entries of the code's range (state, Q-Marker high byte, Q-Marker).
// Each read of the first range moves the table on by one refresh, after its answer.
int getseqdata(sim_req &rq)
{
    if (!rq.ldev) return EX_ENLDEV;
    uint8_t *p = rq.b + SQ_PARM;
    std::memset(p, 0, 512);
    const sim_pairvol *pv = sim_pair_get(*rq.model, rq.array->serial, rq.ldev->ldev, sim_req_mu(rq.b));
    const int base = (rq.b[SQ_SUBCMD] - 0x22) * 64;
    const std::vector<uint8_t> &sd = rq.ldev->vf.seqdata;
    if (!sd.empty()) {
        if (pv && pv->ctgid >= 0 && pv->ctgid / 64 == base / 64) std::memcpy(p, sd.data(), sd.size());
        return 0;
    }
    const uint32_t serial = rq.array->serial;
    if (pv && pv->ctgid >= 0) {
        p[0] = static_cast<uint8_t>(pv->ctgid);
        if (const sim_qment *e = sim_qm_get(*rq.model, serial, pv->ctgid)) {
            p[1] = static_cast<uint8_t>(table_state(*rq.model, *e));
            put_be32(p + 3, e->pseq);
        }
    }
    for (sim_qment &e : rq.model->wait.ctgs) {
        if (e.serial != serial || e.ctgid < base || e.ctgid >= base + 64) continue;
        uint8_t *q = p + 7 + (e.ctgid - base) * 6;
        q[0] = static_cast<uint8_t>(table_state(*rq.model, e));
        q[1] = static_cast<uint8_t>(e.inc);
        put_be32(q + 2, e.qm);
    }
    if (base == 0)
        for (sim_qment &e : rq.model->wait.ctgs)
            if (e.serial == serial) sim_qm_refresh(*rq.model, e);
    return 0;
}

} // namespace

void sim_sub_reg_harddata()
{
    sim_sub_register(0xCC, getharddata, "GETHARDDATA");
    sim_sub_register(0xCB, setharddata, "SETHARDDATA");
    for (uint8_t c = 0x22; c <= 0x25; ++c) sim_sub_register(c, getseqdata, "GETSEQDATA");
}
