// Pair status (SHOWPAIR, SHOWPAIRP) and LDEV data (GETLDEV) of the array model, answered in
// the reply layouts the pair operations decode.
#include <cstring>

#include "lib/exitcode.h"
#include "lib/general.h"
#include "lib/wire/volrep.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sim_wait.h"
#include "standin/arraysim/sub_exec.h"

namespace {

namespace sp = parm_showpair;
namespace gl = parm_getldev;

constexpr const char kProduct[] = "SIM-VOL";
static_assert(sizeof kProduct <= sp::PRODUCT_LEN);

void put_serial(uint8_t *p, uint32_t serial)
{
    if (int2ebcdic_buf(p, int32_t(serial)) != EBCDIC_SERLEN) memset(p, 0, EBCDIC_SERLEN);
}

// The 14-byte description of an LDEV's place in a virtual storage machine, as this model
// lays it out: byte 0 is 1 (described), byte 1 the HA byte, 2-3 the SSID there, 4-7 the
// virtual serial, 8-9 the LDEV number there. All zero for an LDEV of no virtual machine,
// so that its first byte tells the reader there is nothing to take.
void put_vldev(uint8_t *p, const sim_ldev *l)
{
    static_assert(sp::VLDEV_LEN == gl::VLDEV_LEN);
    memset(p, 0, sp::VLDEV_LEN);
    if (!l || l->vserial == 0) return;
    p[0] = 1;
    p[1] = uint8_t(l->ha);
    put_be16(p + 2, uint16_t(l->vssid));
    put_be32(p + 4, uint32_t(l->vserial));
    put_be16(p + 8, uint16_t(l->vldev));
}

// A volume of the pair where a pair status reply names the primary or the secondary: its LDEV
// number, and its port, target and LUN as a host addresses it.
void put_pairaddr(uint8_t *p, size_t ldev_at, size_t addr_at, const sim_array *a, const sim_ldev &l)
{
    const int lun = a ? sim_ldev_hostlun(*a, l) : l.lun;
    put_be16(p + ldev_at, uint16_t(l.ldev));
    p[addr_at + sp::ADDR_PORT] = uint8_t(l.port);
    p[addr_at + sp::ADDR_TID] = uint8_t(l.tid);
    put_le16(p + addr_at + sp::ADDR_LUN, uint16_t(lun));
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

    p[sp::RAW] = uint8_t(status);
    p[sp::VOLTYPE] = attr == SIM_ATTR_SVOL ? sp::VOLTYPE_SVOLBIT : 0;
    // The volume's own LDEV number, low byte, by which the manager knows the reply is its: the
    // machine's number of it for a request to a virtual storage machine.
    p[sp::PLDEV_LO] = p[sp::SLDEV_LO] = uint8_t(rq.vserial ? rq.ldev->vldev : rq.ldev->ldev);
    put_serial(p + sp::OWNSERIAL, rq.array->serial);
    int f = fence % 10;
    p[sp::FENCE] = f == 1 ? sp::FENCE_STATUSBIT : f == 2 ? sp::FENCE_DATABIT : 0;
    if (pv) {
        put_serial(p + sp::PAIRSERIAL, pv->peer_serial);
        if (f == 4 || pv->jnlid >= 0)
            p[sp::MODE] = sp::MODE_ASYNC;
        else if (pv->ctgid >= 0)
            p[sp::MODE] = sp::MODE_SYNCCTG;
        p[sp::CTGID] = pv->ctgid >= 0 ? uint8_t(pv->ctgid) : 0;
        // Both volumes of the pair, the primary first: in-system requests name the primary by
        // these, and the primary search matches the secondary's LDEV number.
        if (const sim_ldev *peer = sim_ldev_get(*rq.model, pv->peer_serial, pv->peer_ldev)) {
            const bool svol = attr == SIM_ATTR_SVOL;
            const sim_array *pa = sim_array_get(*rq.model, pv->peer_serial);
            put_pairaddr(p, sp::PVOL_LDEV, sp::PVOL_ADDR, svol ? pa : rq.array, svol ? *peer : *rq.ldev);
            put_pairaddr(p, sp::SVOL_LDEV, sp::SVOL_ADDR, svol ? rq.array : pa, svol ? *rq.ldev : *peer);
            put_vldev(p + sp::VLDEV2, peer);
        }
        // An in-system secondary tells from which MU the search for its primary starts.
        if (attr == SIM_ATTR_SVOL && mu < 64) p[sp::MUSTART] = uint8_t(mu + 1);
    }
    put_vldev(p + sp::VLDEV, rq.ldev);
    memcpy(p + sp::PRODUCT, kProduct, sizeof kProduct);
    const sim_volflags &v = rq.ldev->vf;
    p[sp::EXCL] = v.excl;
    p[sp::DUB] = v.dub;
    p[sp::FLAGS] = v.migration;
    // A volume of a remote-copy pair in a journal (a JV pair) is a journal volume: an array
    // tells it in the migration byte, by which a create tells a JV pair that runs from an
    // asynchronous one without journals.
    if (pv && pv->jnlid >= 0 && mu >= 64) p[sp::FLAGS] |= sp::FLAGS_JNL;
    p[sp::ALTNAME] = v.altname;
    p[sp::PROT] = v.prot;
    // What a volume check reports besides status, attribute and fence (`volinfo`): the copy
    // pace plus 128 (the pace the pair was created or last resynchronised with), the journal
    // id (else the pair's own), the smallest number of paths plus one (0 not reported), a
    // blocked LDEV. A pair whose partner's array is down has no path to it: MINAP 0.
    const sim_volinfo *vi = sim_volinfo_get(*rq.model, rq.array->serial, rq.ldev->ldev, mu);
    p[sp::PACE] = uint8_t(128 + (pv ? pv->pace : vi && vi->pace >= 0 ? vi->pace : 0));
    p[sp::JNLGID] = uint8_t(vi ? vi->jid : pv && pv->jnlid >= 0 ? pv->jnlid : 0);
    if (pv && sim_array_down(*rq.model, pv->peer_serial))
        p[sp::PATH] = 1;
    else
        p[sp::PATH] = uint8_t(vi && vi->minap >= 0 ? vi->minap + 1 : 0);
    if (vi && (vi->blocked & 1)) p[sp::FLAGS] |= sp::FLAGS_BLOCKED;
    return 0;
}

// The GETLDEV reply of an LDEV; a count of 0 with the loop id for none.
int sim_getldev_answer(sim_req &rq, const sim_ldev *ldev)
{
    uint8_t *p = rq.b + SQ_PARM;
    memset(p, 0, 512);
    p[gl::LOOPID] = uint8_t(rq.array->alpa);
    if (!ldev) return 0;
    const sim_ldev &l = *ldev;
    put_be16(p + gl::NLDEV, 1);
    put_be16(p + gl::LDEVS, uint16_t(rq.vserial ? l.vldev : l.ldev)); // as the request knows it
    put_be16(p + gl::SUBNO, l.vf.subno);
    put_be16(p + gl::LD268, uint16_t(l.lun));
    put_be16(p + gl::SIZE_HI, uint16_t(l.size >> 32));
    put_be32(p + gl::SIZE_LO, uint32_t(l.size));
    // Each 48-bit capability value: its upper 16 bits and its lower 32 stand apart.
    put_be32(p + gl::CAP2_LO, uint32_t(l.vf.cap2));
    put_be32(p + gl::CAP_LO, uint32_t(l.vf.cap));
    put_be16(p + gl::NLUN, l.vf.nlun);
    put_be16(p + gl::SLPR, uint16_t(l.vf.slpr));
    put_be16(p + gl::CAP2_HI, uint16_t(l.vf.cap2 >> 32));
    put_be16(p + gl::CAP_HI, uint16_t(l.vf.cap >> 32));
    put_be16(p + gl::PORT_RSG, l.vf.prsgid);
    put_be16(p + gl::INFO2, l.vf.hrsgid);
    put_be16(p + gl::LDEV_RSG, uint16_t(l.rsgid));
    put_vldev(p + gl::VLDEV, &l);
    sim_ctg_reply(rq, p);
    return 0;
}

int sim_sub_getldev(sim_req &rq)
{
    // An address of a port where no LU is mapped answers a count of 0, as a path search
    // expects of the gaps between LUs; the LDEV number is taken only when no port is given.
    const int32_t port = sq_get32(rq.b, SQ_P1);
    if (port >= 0 && rq.ldev && !sim_ldev_at_path(*rq.array, rq.b)) rq.ldev = nullptr;
    if (!rq.ldev && port < 0) return EX_ENLDEV;
    return sim_getldev_answer(rq, rq.ldev);
}
