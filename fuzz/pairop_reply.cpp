// Fuzz target: array replies of any content decoded into a pair-volume entry (pair status
// and LDEV data on both sides), then every volume check, name and accessor on that entry,
// so that no reply byte used as an index or a text reaches outside its table or field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/qarndg.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairstat.h"
#include "pairop/volchk.h"

namespace {
int32_t quiet(const char *) { return 1; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qarndg_setlogout(quiet, quiet);
    // Input: two replies of 512 + 116 bytes (local, remote), then operation bytes.
    uint8_t buf[2 * (CMD_PARMSZ + sizeof(cmd_desc)) + 16] = {};
    memcpy(buf, data, size < sizeof buf ? size : sizeof buf);
    const uint8_t *lp = buf, *rp = buf + CMD_PARMSZ + sizeof(cmd_desc);
    cmd_desc ld, rd;
    memcpy(&ld, lp + CMD_PARMSZ, sizeof ld);
    memcpy(&rd, rp + CMD_PARMSZ, sizeof rd);
    const uint8_t *ob = buf + 2 * (CMD_PARMSZ + sizeof(cmd_desc));

    pairop_rec op{};
    op.type = ob[0];
    op.fence = int8_t(ob[1]);
    op.pside = ob[2] & 3;
    op.muno = int8_t(ob[3]);
    op.flags = uint32_t(ob[4]) << 12 | uint32_t(ob[5]) << 4;
    op.ctgid = ob[6];
    grpctx *g = grpctx_new(&op, "fuzz", "G");
    if (!g || grpctx_alloc_table(g, 2) != 0) abort();
    for (int i = 0; i < 2; ++i) {
        pairvol *e = &g->pv[i];
        e->xalf = ob[7 + i];
        e->l.muno = int8_t(ob[9 + i]);
        e->r.muno = int8_t(ob[11 + i]);
        pairstat_decode(e, SIDE_LOCAL, lp, &ld, i == 0);
        pairstat_decode(e, SIDE_REMOTE, rp, &rd, true);
        ldev_decode(e, SIDE_LOCAL, lp, &ld);
        ldev_decode(e, SIDE_REMOTE, rp, &rd);
        e->l.stat = pairstat_family(e->l.voltype, e->l.raw + ob[13]);
        e->l.fence = int8_t(ob[14]);
        e->l.fctbl = int8_t(ob[15]);
        e->l.port = e->l.slpr * 100 + e->l.pvol_lun;
        e->l.loopid = e->l.pvol_port;
    }
    for (int i = 0; i < 2; ++i) {
        int (*checks[])(grpctx *, int) = {
            chk_fence,       chk_fence_cas, chk_voltype, chk_voltype_cas, chk_volsize,
            chk_volsize_cas, chk_muno,      chk_rmuno,   chk_muno_create, chk_rmuno_create,
            chk_rmuno_cas,   chk_lctg,      chk_rctg,    chk_lctg_cas,
        };
        for (auto c : checks)
            if (c(g, i) > 0) abort();
        pv_lfence(g, i);
        pv_rfence(g, i);
        pv_lportname(g, i);
        pv_rportname(g, i);
        cmd_partner_addr(g->pv[i], SIDE_LOCAL);
        cmd_partner_addr(g->pv[i], SIDE_REMOTE);
        cmd_desc d{};
        cmd_desc_pair(&d, g, i, SIDE_LOCAL, SC_SUSPPAIR);
        cmd_desc_pair(&d, g, i, SIDE_REMOTE, SC_SUSPPAIR);
        if (strlen(g->pv[i].l.product) > 12 || strlen(g->pv[i].r.cfgtext) > 63) abort();
    }
    chk_lstat_family(g);
    chk_rstat_family(g);
    calc_currency(g);
    pairlist_free(g);
    return 0;
}
