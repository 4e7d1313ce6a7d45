// Virtual storage machines and virtual units, as the configuration reading builds them once
// all command devices have been read: the user unit ids from the virtual serials that the
// command devices report, the machines and their virtual LUNs read from every capable array,
// the virtual units added to the unit table (which is replaced, its list heads re-linked),
// and the mapping of the user unit ids onto units.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgint.h"
#include "cfg/qarnmcfg.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "osd/byteorder.h"

namespace {

constexpr int32_t NOTREADY = 999999;

bool not_ready(int i) { return unit_serialx(i) == NOTREADY; }

// What getvlundata keeps while it reads the machines of one physical unit.
struct host_ctx {
    int idx;
    int rc;
};

void trace_vlun(const cfg_vlun &v, int32_t vserial)
{
    const uint8_t *b = v.b;
    const char *port = "-";
    if (!(b[2] == 0xFF && b[3] == 0xFF)) {
        const char *n = port_name(b[2] + 10000 * (b[3] + 1), 0);
        port = n ? n : "-";
    }
    CFG_TRACE(4, "[getvlundata] vldev#(%d) vport(%s) vlun(%d) vssid(%x) ha(%d) on vDKC(vSer#:%d)\n",
              get_be16(b), port, get_be16(b + 4), get_be16(b + 6), b[8], vserial);
}

int one_machine(void *ctx, const cli_rsgrp &e)
{
    auto &h = *static_cast<host_ctx *>(ctx);
    cfg_unit &u = *unit_rec(h.idx);
    const int32_t userial = unit_serialx(h.idx);
    if (u.vserial != -1 && u.vserial != e.vserial) {
        CFG_TRACE(
            4, "[getvlundata] vSer#:%d(RSGID#(%d)) of DKC(Ser#:%d) is different from vSer#%d(CMD in VDKC).\n",
            e.vserial, e.id, userial, u.vserial);
        return 0;
    }
    for (cfg_vdkc *v = u.vdkc_list.next; v != &u.vdkc_list; v = v->next)
        if (v->vserial == e.vserial) {
            CFG_TRACE(4,
                      "[getvlundata] VLUN data on vDKC(vSer#:%d) of DKC(Ser#:%d) has already been got. / "
                      "RSGID#(%d).\n",
                      e.vserial, userial, e.id);
            return 0;
        }
    cfg_vdkc *v = cfg_newvdkc();
    if (!v) {
        qarndg_logf("ERROR: Not enough memory to set vdkc info.\n");
        return -1;
    }
    v->vserial = e.vserial;
    v->used = 0;
    v->vdkc_maxldev = e.maxldev;
    cfg_append_vdkc(&u.vdkc_list, v);
    u.vdkc_count++;
    CFG_TRACE(4, "[getvlundata] get all VLUN data on vDKC(vSer#:%d/RSG#:%d) of DKC(Ser#:%d).\n", e.vserial,
              e.id, userial);
    int32_t total = 0;
    cfg_vlun *tab = nullptr;
    const int rc = cli_vlun_list(h.idx, e.vserial, &total, &tab);
    if (rc == -2) qarndg_logf("ERROR: Not enough memory to set vluninfo.\n");
    if (rc != 0) return -1;
    v->host_unit = h.idx;
    v->vlun_count = total;
    v->vluns = tab;
    if (total == 0) {
        CFG_TRACE(4, "[getvlundata] No VLUN data on vDKC(vSer#:%d) of DKC(Ser#:%d).\n", e.vserial, userial);
        return 0;
    }
    for (int32_t i = 0; i < total; ++i) trace_vlun(tab[i], e.vserial);
    return 0;
}

// The unit table grown to hold the new virtual units; the records of the U old units keep
// their machine lists (re-linked to the new heads), their virtual-unit lists start empty.
int grow_table(int U, const int32_t *serials, int K)
{
    const int N = U + K;
    auto *t = static_cast<cfg_unit *>(cfg_calloc(sizeof(cfg_unit) * size_t(N + 1)));
    if (!t) {
        qarndg_logf("ERROR: cannot alloc memory :%d\n", ENOMEM);
        return -1;
    }
    cfg_unit *old = qarnm_conf.units;
    for (int i = 0; i < U; ++i) {
        std::memcpy(static_cast<void *>(&t[i]), &old[i], sizeof(cfg_unit));
        unit_fixheads(&t[i], &old[i]);
    }
    for (int i = U; i <= N; ++i) unit_init(&t[i]);
    qarnm_conf.units = t;
    // The old records are never read again: clear them, so that a link into them that was
    // left behind would show at once instead of reading stale data.
    std::memset(static_cast<void *>(old), 0, sizeof(cfg_unit) * size_t(U + 1));
    for (int n = U; n < N; ++n) {
        const int host = unit_byvserial(serials[n - U]);
        if (host >= 0) {
            std::memcpy(static_cast<void *>(&t[n]), &t[host], sizeof(cfg_unit));
        }
        int2ebcdic_buf(t[n].serial, serials[n - U]);
        t[n].serial[12] = t[n].serial[13] = 0;
    }
    cfg_nunits() = N;
    for (int n = U; n < N; ++n) unit_reset(n);
    return 0;
}

} // namespace

int vdkc_collect(int32_t **list, int32_t vserial, int *count, int *room)
{
    for (int i = 0; i < unit_count(); ++i)
        if (unit_serialx(i) == vserial) return 0;
    for (int i = 0; i < *count; ++i)
        if ((*list)[i] == vserial) return 0;
    if (*count == *room) {
        const int r = *room ? *room * 2 : 8;
        auto *n = static_cast<int32_t *>(cfg_calloc(sizeof(int32_t) * size_t(r)));
        if (!n) return -1;
        if (*count) std::memcpy(n, *list, sizeof(int32_t) * size_t(*count));
        *list = n;
        *room = r;
    }
    (*list)[(*count)++] = vserial;
    return 0;
}

int qarnmcfgvseqnum()
{
    const int n = unit_count();
    // A unit that did not answer reports nothing; it takes part in no comparison.
    int first = -1, with = 0;
    for (int i = 0; i < n; ++i) {
        if (not_ready(i)) continue;
        const int32_t v = unit_vserial(i);
        if (first < 0) first = i;
        const int32_t v0 = unit_vserial(first);
        if (v != v0 && (v == -1 || v0 == -1)) {
            qarndg_logf(
                "ERROR : Cmddev defined no vdkc seqnum conflicts with cmddev defined a vdkc seqnum.\n");
            return -1;
        }
        if (v != -1) ++with;
    }
    if (with == 0) return 0;
    if (qarnm_conf.vcmd_count > 0) {
        qarndg_logf("ERROR: cannot define QARNM_VCMD, if VDKC seqnum is defined in CMDDEV.\n");
        return -1;
    }
    auto *t = static_cast<cfg_vcmd *>(cfg_calloc(sizeof(cfg_vcmd) * size_t(n)));
    if (!t) {
        qarndg_logf("ERROR: cannot alloc memory :%d\n", ENOMEM);
        return -1;
    }
    qarndg_logf("Num of VDKC seqnum from CMDDEV : %d\n", with);
    qarnm_conf.vcmd = t;
    qarnm_conf.vcmd_count = n;
    for (int i = 0; i < n; ++i) {
        // A unit that did not answer keeps its own place (and stays not ready).
        t[i].serial = not_ready(i) ? NOTREADY : unit_vserial(i);
        t[i].unit = not_ready(i) ? i : n;
        if (not_ready(i)) continue;
        qarndg_logf("vseqnum(vid:%d) of the cmddev(uid:%d) is %d.\n", i, i, t[i].serial);
        for (int j = 0; j < i; ++j)
            if (t[j].serial == t[i].serial) {
                qarndg_logf(
                    "vseqnum of the cmddev(uid:%d) is matched with one of other unit cmddev(uid:%d).\n", i,
                    j);
                return -1;
            }
    }
    return 0;
}

int getvlundata()
{
    const int U = unit_count();
    CFG_TRACE(4, "[getvlundata] check support VLUN\n");
    for (int i = 0; i < U; ++i) {
        cfg_unit &u = *unit_rec(i);
        u.vdkc_count = 0;
        if (not_ready(i) || u.level < 24 || unit_capgrpx(i) == 0) continue;
        CFG_TRACE(4, "[getvlundata] get all VDKC data from DKC(Ser#:%d).\n", unit_serialx(i));
        host_ctx h{i, 0};
        if (cli_rsgrp_list(i, one_machine, &h) != 0) return -1;
    }
    int S = 0;
    for (int i = 0; i < U; ++i) S += unit_rec(i)->vdkc_count;
    if (S == 0) {
        unit_setnotready(U);
        unit_reset(U);
        return 0;
    }
    int32_t *serials = nullptr;
    int K = 0, room = 0;
    for (int i = 0; i < U; ++i) {
        cfg_unit &u = *unit_rec(i);
        for (cfg_vdkc *v = u.vdkc_list.next; v != &u.vdkc_list; v = v->next)
            if (vdkc_collect(&serials, v->vserial, &K, &room) != 0) {
                qarndg_logf("ERROR: Not enough memory to set vseqdata.\n");
                return -1;
            }
    }
    if (grow_table(U, serials, K) != 0) return -1;
    const int N = unit_count();
    for (int i = 0; i < U; ++i) {
        cfg_unit &u = *unit_rec(i);
        for (cfg_vdkc *v = u.vdkc_list.next; v != &u.vdkc_list; v = v->next)
            for (int j = 0; j < N; ++j)
                if (unit_serialx(j) == v->vserial) {
                    cfg_append_vdkcv(&unit_rec(j)->vdkc_vlist, v);
                    break;
                }
    }
    unit_setnotready(N);
    unit_reset(N);
    for (int m = 0; m < N; ++m) {
        cfg_unit &u = *unit_rec(m);
        int32_t best = 0;
        for (cfg_vdkc *v = u.vdkc_vlist.vnext; v != &u.vdkc_vlist; v = v->vnext) {
            CFG_TRACE(4, "[getvlundata] DKC(vSer#:%d)\n", v->vserial);
            CFG_TRACE(4, "[getvlundata] maxldev is %d.\n", v->vdkc_maxldev);
            for (int32_t k = 0; k < v->vlun_count; ++k)
                CFG_TRACE(4, "[getvlundata] DKC(vSer#:%d) VLUN(vLdev#:%d)\n", v->vserial,
                          get_be16(v->vluns[k].b));
            if (v->vdkc_maxldev > best) best = v->vdkc_maxldev;
        }
        u.vmaxldev = best;
        if (best != 0)
            CFG_TRACE(4, "[getvlundata] maxldev of DKC(vSer#:%d) is updated to %d.\n", unit_serialx(m), best);
    }
    return 0;
}

int qarnmcfgvunit()
{
    const int n = unit_count();
    for (int i = 0; i < qarnm_conf.vcmd_count; ++i) {
        cfg_vcmd &e = qarnm_conf.vcmd[i];
        if (e.serial == NOTREADY && e.unit < n) continue; // a unit that did not answer
        e.unit = n;
        for (int j = 0; j < n; ++j) {
            const int32_t s = unit_serialx(j);
            if (s != NOTREADY && s == e.serial) {
                e.unit = j;
                qarndg_logf("Found serial#(%d) of unitid(%d) in vunitid(%d).\n", s, i, j);
            }
        }
        if (e.unit == n) {
            qarndg_logf("Not Found Seqnum(#%d) from all defined CMDDEV(s).\n", e.serial);
            return -1;
        }
    }
    return 0;
}
