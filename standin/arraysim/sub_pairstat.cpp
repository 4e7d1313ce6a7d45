// Pair status (SHOWPAIR, SHOWPAIRP) and LDEV data (GETLDEV) of the array model, answered in
// the reply layouts the pair operations decode.
#include <cstring>
#include <utility>

#include "lib/general.h"
#include "lib/exitcode.h"
#include "lib/wire/byteorder.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr const char kProduct[] = "SIM-VOL";

void put_serial(uint8_t *p, uint32_t serial)
{
    if (int2ebcdic_buf(p, int32_t(serial)) != EBCDIC_SERLEN) memset(p, 0, EBCDIC_SERLEN);
}

} // namespace

int sim_sub_showpair(sim_req &rq)
{
    if (!rq.ldev) return EX_ENLDEV;
    uint8_t *p = rq.b + SQ_PARM;
    memset(p, 0, 512);
    int mu = sim_req_mu(rq.b);
    int status = 0, attr = 0, fence = 0;
    sim_status_read(*rq.model, rq.array->serial, rq.ldev->ldev, mu, &status, &attr, &fence);
    const sim_pairvol *pv = sim_pair_get(*rq.model, rq.array->serial, rq.ldev->ldev, mu);

    p[0] = uint8_t(status);
    p[1] = attr == SIM_ATTR_SVOL ? 0x80 : 0;
    // The volume's own LDEV number, low byte, by which the manager knows the reply is its.
    p[2] = p[3] = uint8_t(rq.ldev->ldev);
    put_serial(p + 6, rq.array->serial);
    int f = fence % 10;
    p[46] = f == 1 ? 0x04 : f == 2 ? 0x40 : 0;
    if (pv) {
        put_serial(p + 20, pv->peer_serial);
        if (f == 4 || pv->jnlid >= 0)
            p[42] = 0x80;
        else if (pv->ctgid >= 0)
            p[42] = 0x01;
        p[43] = pv->ctgid >= 0 ? uint8_t(pv->ctgid) : 0;
        // Both volumes of the pair, by which in-system requests name the other one: the
        // P-VOL's LDEV# at 92 and address at 96, the S-VOL's at 94 and 100.
        if (const sim_ldev *peer = sim_ldev_get(*rq.model, pv->peer_serial, pv->peer_ldev)) {
            const bool svol = attr == SIM_ATTR_SVOL;
            const sim_ldev &pl = svol ? *peer : *rq.ldev, &sl = svol ? *rq.ldev : *peer;
            for (auto [at, l] : {std::pair<int, const sim_ldev *>{92, &pl}, {94, &sl}}) {
                put_be16(p + at, uint16_t(l->ldev));
                uint8_t *a = p + (at == 92 ? 96 : 100);
                a[0] = uint8_t(l->port);
                a[1] = uint8_t(l->tid);
                a[2] = uint8_t(l->lun);
                a[3] = uint8_t(l->lun >> 8);
            }
        }
    }
    memcpy(p + 60, kProduct, sizeof kProduct);
    const sim_volflags &v = rq.ldev->vf;
    p[41] = v.excl;
    p[104] = v.dub;
    p[105] = v.migration;
    p[120] = v.altname;
    p[123] = v.prot;
    return 0;
}

// GETLDEV for any target of a port (the manager's loop-id probe): the port's LDEVs.
static int getldev_port(sim_req &rq)
{
    uint8_t *p = rq.b + SQ_PARM;
    memset(p, 0, 512);
    int32_t port = sq_get32(rq.b, SQ_P1);
    int n = 0;
    for (const auto &[num, l] : rq.array->ldevs)
        if (l.port >= 0 && l.port == port && n < 127) put_be16(p + 2 + 2 * n++, uint16_t(l.ldev));
    put_be16(p + 0, uint16_t(n));
    p[258] = uint8_t(rq.array->alpa);
    return 0;
}

int sim_sub_getldev(sim_req &rq)
{
    if (sq_get32(rq.b, SQ_P2) == 0xFFFF) return getldev_port(rq);
    if (!rq.ldev) return EX_ENLDEV;
    uint8_t *p = rq.b + SQ_PARM;
    memset(p, 0, 512);
    const sim_ldev &l = *rq.ldev;
    put_be16(p + 0, 1);
    put_be16(p + 2, uint16_t(l.ldev));
    p[258] = uint8_t(rq.array->alpa);
    put_be16(p + 266, l.vf.subno);
    put_be16(p + 268, uint16_t(l.lun));
    put_be16(p + 274, uint16_t(l.size >> 32));
    put_be32(p + 276, uint32_t(l.size));
    // Each 48-bit capability value: its upper 16 bits at 406 (402), its lower 32 at 356 (352).
    put_be32(p + 352, uint32_t(l.vf.cap2));
    put_be32(p + 356, uint32_t(l.vf.cap));
    put_be16(p + 360, l.vf.nlun);
    put_be16(p + 382, uint16_t(l.vf.slpr));
    put_be16(p + 402, uint16_t(l.vf.cap2 >> 32));
    put_be16(p + 406, uint16_t(l.vf.cap >> 32));
    put_be16(p + 434, l.vf.prsgid);
    put_be16(p + 436, l.vf.hrsgid);
    put_be16(p + 438, uint16_t(l.rsgid));
    sim_ctg_reply(rq, p);
    return 0;
}
