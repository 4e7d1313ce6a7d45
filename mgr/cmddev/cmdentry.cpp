// The entries of the command exchange: the unit checks of a request and the choice of the
// physical unit that takes it.
#include "mgr/cmddev/cmdentry.h"

#include <cstring>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "mgr/cmddev/exchange.h"
#include "osd/byteorder.h"

namespace {

constexpr int32_t NOTREADY_SERIAL = 999999;
constexpr int32_t SEL_BYSERIAL = -2; // address the unit whose serial the request carries
constexpr int32_t SEL_ANYDEV = -3;   // any command device of the unit

bool trace_on() { return (qarndg_trc.ctl.flags & TRC_ON) != 0; }

// The unit checks of both entries: the user unit id replaced by the internal index. 0, or
// -37 for an id outside the user units, a unit that is not ready, or no such unit.
int check_unit(cmd_req &rq)
{
    const int32_t uid = rq.unit;
    if (uid < 0 || uid >= unit_count_user()) return EX_ENOUNT;
    if (unit_serial(uid) == NOTREADY_SERIAL) return EX_ENOUNT;
    const int u = unit_index(uid);
    if (u < 0 || u >= unit_count()) return EX_ENOUNT;
    rq.unit = u;
    return 0;
}

// The virtual LDEV number that a request addresses, -1 for none.
int vldev_of(const cmd_req &rq)
{
    const uint8_t *p = rq.parm;
    switch (rq.code) {
    case 0xE5: return p[6] == 1 || p[6] == 2 || p[6] == 4 || p[6] == 5 ? get_be16(p + 30) : -1;
    case 0xF5:
        if (rq.p1 != 5) return -1;
        return get_be16(p + 116) == 0xFFFF ? get_be16(p + 120) : get_be16(p + 116);
    case 0xF2: return rq.p1 == 5 ? get_be16(p + 4) : -1;
    case 0x10:
    case 0x12:
    case 0x13:
    case 0x20:
    case 0x26:
    case 0x27:
    case 0xCB:
    case 0xCC:
    case 0xD4:
    case 0xD5:
    case 0xDB: return rq.objno;
    default: return -1;
    }
}

void set_unit(cmd_req &rq, int u)
{
    rq.unit = u;
    rq.serial = unit_serialx(u);
}

// The write-only exchange names the host of the volume it moves to in the request itself.
void wt_name_host(cmd_req &rq, int u)
{
    uint8_t *p = rq.parm;
    if (rq.code != 0xF5 || rq.p1 != 5 || (p[2] != 1 && p[2] != 3) || qarnm_conf.vcmd_count <= 0) return;
    int w = get_be16(p + 120);
    if (w == 0xFFFF) return;
    cfg_vdkc *cur = nullptr;
    int h = vdkc_findlun(u, w, -1, &cur, nullptr);
    if (h < 0) h = vdkc_findlun(u, -1, -1, &cur, nullptr);
    // A physical unit holds its own volumes: a machine on another array that carries its
    // serial is not where they are.
    if (h < 0 || (u < unit_count_phys() && h != u)) return;
    put_be32(p + 372, uint32_t(unit_serialx(h)));
    int rt = unit_raidtype(h);
    p[376] = uint8_t(rt < 0x20 ? rt + 1 : 0x33 - rt);
}

int select(cmd_req &rq, int len, bool wt)
{
    // Callers that hold an internal index come here directly: it is checked as a user id is.
    if (rq.unit < 0 || rq.unit >= unit_count()) return EX_ENOUNT;
    auto exchange = [&](int32_t serial) { return wt ? qarnwrt(rq, len, serial) : qarnwrrd(rq, len, serial); };
    int u = rq.unit;
    const int32_t S = rq.serial;
    if (len < CMDBLK_SZ || !(rq.flags & 0x40)) std::memset(rq.parm + CR_SELECTOR, 0, 4);
    int32_t G = int32_t(get_be32(rq.parm + CR_SELECTOR));
    if (G == -1) G = 0;
    int v = vldev_of(rq);
    if (trace_on())
        qarndg_trace(4, 21, TRC_END,
                     wt ? "[QARNWRT] GETSV:%d vldevno:%d vportno:%d vunitid:%d\n"
                        : "[QARNWRRD] GETSV:%d vldevno:%d vportno:%d vunitid:%d\n",
                     G ? G : -1, v, -1, u);
    if (wt) wt_name_host(rq, u);
    const bool physical = u < unit_count_phys();
    bool search = false, own_tried = false;
    int rc = EX_ENOUNT;
    if (qarnm_conf.vcmd_count <= 0) {
        // No virtual storage machines: the unit itself.
    } else if (G == SEL_ANYDEV && !wt) {
        v = -1;
        search = !physical;
    } else if (G == SEL_BYSERIAL) {
        u = unit_byserial(S);
        if (u < 0) return EX_ENOUNT;
    } else if (G != 0) {
        if (!physical) {
            int h = unit_byserial(G);
            if (h < 0) {
                qarndg_logf("not found CMDDEV for seqnum(%d)\n", G);
                return EX_ENOUNT;
            }
            set_unit(rq, h);
            rc = exchange(unit_serialx(h));
        } else {
            set_unit(rq, u);
            if (unit_byvserial(G) < 0) {
                qarndg_logf("not found CMDDEV for seqnum(%d)\n", G);
                return EX_ENOUNT;
            }
            rc = exchange(G);
        }
        if (!wt && rq.code == 0xDB) rq.flags = 0x40;
        return rc;
    } else if (physical) {
        // A physical unit takes its own requests on its own command devices: a machine on
        // another array whose virtual serial is the unit's serial (its record joins the unit)
        // stands in only when none of those devices takes the request.
        set_unit(rq, u);
        rc = exchange(0);
        if (!wt && rq.code == 0xDB) rq.flags = 0;
        own_tried = true;
        search = rc == EX_CMDIOE || rc == EX_OPTINV;
    } else {
        search = true;
    }

    if (search) {
        // Each machine that hosts the volume in turn; a machine tried once in this selection
        // is not tried again, so a selection whose hosts all fail ends.
        cfg_vdkc *cur = nullptr;
        int h = vdkc_findlun(u, v, -1, &cur, nullptr);
        if (h < 0 && v != -1) {
            v = -1;
            h = vdkc_findlun(u, -1, -1, &cur, nullptr);
        }
        cfg_vdkc *const first = cur;
        std::vector<const cfg_vdkc *> tried;
        while (h >= 0 && cur) {
            for (const cfg_vdkc *t : tried)
                if (t == cur) h = -1;
            if (h < 0) break;
            tried.push_back(cur);
            set_unit(rq, h);
            rc = exchange(unit_serialx(u));
            if (rc == EX_CMDRJE) return rc;
            if (rc == 0) {
                vdkc_clearused(cur);
                if (!wt && rq.code == 0xDB) rq.flags = 0x40;
                return 0;
            }
            vdkc_setused(cur);
            h = vdkc_findlun(u, v, -1, &cur, first);
        }
    }
    if (u < unit_count_phys() && !own_tried) {
        set_unit(rq, u);
        rc = exchange(0);
        if (!wt && rq.code == 0xDB) rq.flags = 0;
    }
    if (rc != 0 && rc != -35)
        qarndg_logf("not found CMDDEV for seqnum(%d), vldev#(%d), vport#(%d)\n", unit_serialx(u), v, -1);
    return rc;
}

} // namespace

int qarnwrrd_chk(cmd_req &rq, int len)
{
    if (int rc = check_unit(rq)) return rc;
    if (rq.code == CC_GETCTQMLK) {
        rq.code = CC_GETCTQM;
        rq.parm[4] = 1;
    } else if (rq.code == CC_GETCTQM) {
        rq.parm[4] = 0;
    }
    return qarnwrrd_sel(rq, len);
}

int qarnwrt_chk(cmd_req &rq, int len)
{
    if (int rc = check_unit(rq)) return rc;
    return qarnwrt_sel(rq, len);
}

int qarnwrrd_sel(cmd_req &rq, int len)
{
    int rc = select(rq, len, false);
    // The serial of the unit that answered, as its command device told it.
    rq.serial = unit_serialx(rq.unit);
    return rc;
}

int qarnwrt_sel(cmd_req &rq, int len)
{
    int rc = select(rq, len, true);
    rq.serial = unit_serialx(rq.unit);
    return rc;
}
