// The array object lists that GET_CLI_PARAM pages out, as the manager reads them at start:
// the request fields, the entries of the copy-group, LDEV-group and resource-group pages,
// the reading of resource groups and of a virtual storage machine's virtual LUNs. The
// sends go through the exchanges that cfg_setxchg installs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cfg/cfgint.h"
#include "cfg/qarnmcfg.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/wire/cmdblk.h"
#include "osd/byteorder.h"
#include "osd/sqarnmp.h"

namespace {

constexpr int ENT_AT = 18;
constexpr int CG_ENT = 104, LG_ENT = 38, RG_ENT = 64, VL_AT = 24, VL_ENT = 12;

cfg_xchg xchg{};

// A name field of 32 bytes: at most 31 characters, terminated here.
void take_name(char *dst, const uint8_t *src)
{
    size_t n = strnlen(reinterpret_cast<const char *>(src), CFG_NAMESZ - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

void take_part(const uint8_t *p, cli_ldevgpart *out)
{
    std::memset(out, 0, sizeof *out);
    take_name(out->name, p);
    if (p[32] == 0xFE) {
        out->mu_kind = 2;
        out->mun = p[33];
    } else if (p[32] != 0xFF) {
        out->mu_kind = 1;
        out->mun = get_be16(p + 32);
    }
    if (p[34] != 0xFF) {
        out->jnl_flag = 1;
        out->jnl = get_be16(p + 34);
    }
}

} // namespace

void cfg_setxchg(const cfg_xchg *x) { xchg = x ? *x : cfg_xchg{}; }
int cfg_wrrd_chk(cmd_req &rq, int len) { return xchg.wrrd_chk ? xchg.wrrd_chk(rq, len) : -19; }
int cfg_wrrd_sel(cmd_req &rq, int len) { return xchg.wrrd_sel ? xchg.wrrd_sel(rq, len) : -19; }
int cfg_getportflag(cmd_req &rq, int len) { return xchg.getportflag ? xchg.getportflag(rq, len) : -19; }

void cli_request(cmd_req &rq, int sub, int page, int unit, int32_t serial)
{
    std::memset(&rq, 0, sizeof rq);
    rq.code = CC_GETCLIPARM;
    rq.p1 = sub;
    rq.p4 = page;
    rq.fctbl = 100;
    rq.unit = unit;
    rq.serial = serial;
}

int cli_pages(const uint8_t *blk) { return get_be16(blk); }
int cli_total(const uint8_t *blk) { return get_be16(blk + 16); }

int cli_page_entries(int total, int page, int pages, int per)
{
    // The array's total is taken only for the last page, and only as far as the page holds.
    int n = page == pages - 1 ? total - per * page : per;
    return std::clamp(n, 0, per);
}

void cli_cpygrp_at(const uint8_t *blk, int i, cli_cpygrp *out)
{
    const uint8_t *e = blk + ENT_AT + CG_ENT * i;
    take_name(out->name, e);
    take_part(e + 32, &out->part[0]);
    take_part(e + 68, &out->part[1]);
}

void cli_member_at(const uint8_t *blk, int i, cli_member *out)
{
    const uint8_t *e = blk + ENT_AT + LG_ENT * i;
    take_name(out->name, e);
    out->ldev = get_be16(e + 32);
    out->port = e[34];
    out->hgrp = e[35];
    out->lun = get_be16(e + 36);
}

void cli_rsgrp_at(const uint8_t *blk, int i, cli_rsgrp *out)
{
    const uint8_t *e = blk + ENT_AT + RG_ENT * i;
    out->id = get_be16(e + 36);
    out->vsm = e[48] == 1;
    out->maxldev = get_be16(e + 50);
    out->vserial = int32_t(get_be32(e + 52));
}

int cli_member_unmapped(const cli_member &m) { return m.port == 0xFF && m.hgrp == 0xFF && m.lun == 0xFFFF; }
int cli_member_portcode(const cli_member &m) { return m.port + 10000 * (m.hgrp + 1); }

int getvdkcdata(cmd_req &rq, int idx, int page)
{
    cli_request(rq, CLI_GETRSRCGRP, page, idx, unit_serialx(idx));
    rq.parm[2] = 1; // the detail form
    if (cfg_wrrd_sel(rq, CMDBLK_SZ) != 0) {
        qarndg_logf("getvdkcdata: DKC(Ser#:%d) cannot execute GET_CLI_PARAM(GETRSRCGRP).\n",
                    unit_serialx(idx));
        return -1;
    }
    return 0;
}

int cli_rsgrp_list(int idx, cli_rsgrp_fn f, void *ctx)
{
    cmd_req rq;
    for (int page = 0, pages = 1, k = 0; page < pages; ++page) {
        if (getvdkcdata(rq, idx, page) != 0) return -1;
        pages = cli_pages(rq.parm);
        const int count = cli_total(rq.parm);
        // The running index counts the entries of every page; it stops at the list's count.
        for (int i = 0; i < CLI_RSRCGRP_PAGE && k < count; ++i, ++k) {
            cli_rsgrp e;
            cli_rsgrp_at(rq.parm, i, &e);
            if (!e.vsm) continue;
            if (int rc = f(ctx, e)) return rc;
        }
    }
    return 0;
}

int getvluninfo(cmd_req &rq, int idx, int32_t vserial, int page)
{
    rq.code = CC_GETCLIPARM;
    rq.p1 = CLI_GETVDKCINFO;
    rq.p2 = rq.p3 = 0;
    rq.p4 = page;
    rq.fctbl = 100;
    rq.unit = idx;
    rq.serial = unit_serialx(idx);
    rq.parm[14] = rq.parm[15] = 0;
    put_be32(rq.parm + 16, uint32_t(vserial));
    if (cfg_wrrd_sel(rq, CMDBLK_SZ) != 0) {
        qarndg_logf("getvluninfo: DKC(Ser#:%d/vSer#:%d) cannot execute GET_CLI_PARAM(GETVDKCINFO).\n",
                    unit_serialx(idx), vserial);
        return -1;
    }
    return 0;
}

int cli_vlun_list(int idx, int32_t vserial, int32_t *total, cfg_vlun **vluns)
{
    *total = 0;
    *vluns = nullptr;
    std::vector<cfg_vlun> got;
    cmd_req rq;
    uint32_t cont = 0;
    int32_t T = 0;
    for (int seq = 0, status = 0; status != CLI_VDKC_LAST; ++seq) {
        std::memset(&rq, 0, sizeof rq);
        put_be32(rq.parm + 10, cont);
        if (getvluninfo(rq, idx, vserial, seq) != 0) return -1;
        // An array that keeps saying "not ready yet" gets a bounded number of paced repeats.
        for (int n = 0; (status = get_be16(rq.parm)) == CLI_VDKC_NOTREADY; ++n) {
            if (n == CLI_VDKC_RETRIES) {
                qarndg_logf("getvluninfo: DKC(Ser#:%d/vSer#:%d) cannot execute GET_CLI_PARAM(GETVDKCINFO).\n",
                            unit_serialx(idx), vserial);
                return -1;
            }
            osd_sleep(CLI_VDKC_PAUSE);
            if (getvluninfo(rq, idx, vserial, seq) != 0) return -1;
        }
        cont = get_be32(rq.parm + 10);
        T = get_be16(rq.parm + 14);
        // The collection holds CLI_VLUN_MAX entries: a page that brings none it can hold is a
        // list longer than any array has; of a page that fills it only what fits is kept.
        if (got.size() >= size_t(CLI_VLUN_MAX)) {
            qarndg_logf("getvluninfo: DKC(Ser#:%d/vSer#:%d) cannot execute GET_CLI_PARAM(GETVDKCINFO).\n",
                        unit_serialx(idx), vserial);
            return -1;
        }
        const int fit = std::min<int>(CLI_VLUN_PAGE, CLI_VLUN_MAX - int(got.size()));
        for (int i = 0; i < fit; ++i) {
            cfg_vlun v;
            std::memcpy(v.b, rq.parm + VL_AT + VL_ENT * i, VL_ENT);
            got.push_back(v);
        }
    }
    const int32_t n = std::min<int32_t>(T, int32_t(got.size()));
    *total = n;
    if (n == 0) return 0;
    *vluns =
        static_cast<cfg_vlun *>(cfg_calloc(size_t(n / CLI_VLUN_PAGE + 1) * CLI_VLUN_PAGE * sizeof(cfg_vlun)));
    if (!*vluns) return -2;
    std::memcpy(*vluns, got.data(), size_t(n) * sizeof(cfg_vlun));
    return 0;
}

bool cfg_trace_on() { return (qarndg_trc.ctl.flags & TRC_ON) != 0; }
