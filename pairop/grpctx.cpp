// Group reads and the lifetime of a group context: the local read (one L_RDCFG answered by a
// stream of replies, read twice: once to count, once to fill), the remote read of one device
// (R_RDCFG), the journal-node lists, and the move of a remote half into a local half.
#include "pairop/grpctx.h"

#include <cstdlib>
#include <cstring>

#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "lib/wire/text.h"

// ---- journal nodes -------------------------------------------------------------------------

static void jnl_init_head(jnlnode *h)
{
    memset(h, 0, sizeof *h);
    h->prev = h->next = h;
    h->serial = -1;
    h->first = -1;
}

static void jnl_free_list(jnlnode *h)
{
    if (!h->next)
        return;
    for (jnlnode *n = h->next; n != h;) {
        jnlnode *next = n->next;
        free(n);
        n = next;
    }
    h->prev = h->next = h;
}

// A node matches on the serial and bit 0 of the journal flag; the journal id counts only
// when that bit is set, so devices without a journal share one node per array.
jnlnode *ctqm_find_req(jnlnode *head, int32_t serial, uint8_t jnlflag, int32_t jnlid)
{
    for (jnlnode *n = head->next; n && n != head; n = n->next) {
        if (n->serial != serial || (n->jnlflag & 1) != (jnlflag & 1))
            continue;
        if ((jnlflag & 1) && uint8_t(n->jnlid) != uint8_t(jnlid))
            continue;
        return n;
    }
    return nullptr;
}

jnlnode *ctqm_find_lreq(grpctx *g, int32_t serial, uint8_t jnlflag, int32_t jnlid)
{
    return ctqm_find_req(&g->l_jnl, serial, jnlflag, jnlid);
}

jnlnode *ctqm_find_rreq(grpctx *g, int32_t serial, uint8_t jnlflag, int32_t jnlid)
{
    return ctqm_find_req(&g->r_jnl, serial, jnlflag, jnlid);
}

int jnl_add(jnlnode *head, int32_t serial, int32_t first, uint8_t jnlflag, uint8_t jnlid, bool *added)
{
    *added = false;
    if (ctqm_find_req(head, serial, jnlflag, jnlid))
        return 0;
    auto *n = static_cast<jnlnode *>(calloc(1, sizeof(jnlnode)));
    if (!n)
        return -11; // EX_ENOMEM
    n->serial = serial;
    n->first = first;
    n->jnlid = jnlid;
    n->jnlflag = jnlflag;
    n->prev = head->prev;
    n->next = head;
    head->prev->next = n;
    head->prev = n;
    *added = true;
    return 0;
}

// ---- context -------------------------------------------------------------------------------

grpctx *grpctx_new(pairop_rec *op, const char *cmdname, const char *grpname)
{
    auto *g = static_cast<grpctx *>(calloc(1, sizeof(grpctx)));
    if (!g)
        return nullptr;
    g->op = op;
    g->cmdname = cmdname;
    text_set(g->grpname, grpname);
    g->l_ctgid = g->l_ctgmax = g->r_ctgid = g->r_ctgmax = -1;
    g->ref_ctgid = g->ref_mode = g->fg_result = -1;
    g->grp_lctgid = g->grp_rctgid = -1;
    g->first_marked = GRP_NOMARK;
    jnl_init_head(&g->l_jnl);
    jnl_init_head(&g->r_jnl);
    return g;
}

int grpctx_alloc_table(grpctx *g, int n)
{
    free(g->pv);
    g->count = 0;
    g->pv = static_cast<pairvol *>(calloc(size_t(n > 0 ? n : 1), sizeof(pairvol)));
    if (!g->pv)
        return -11; // EX_ENOMEM
    g->count = n;
    return 0;
}

void pairlist_free(grpctx *g)
{
    if (!g)
        return;
    free(g->pv);
    jnl_free_list(&g->l_jnl);
    jnl_free_list(&g->r_jnl);
    free(g);
}

// ---- local group read ----------------------------------------------------------------------

namespace {

// The reply buffer of a stream; the request is rebuilt from `req` for the second pass.
struct rdcfg_stream {
    grpctx *g;
    rdcfg_msg req;
    rdcfg_msg rsp;
};

int rd_fail(const grpctx *g, int rc)
{
    qarndg_logf("[%s] L_RDCFG ERROR :rc = %d\n", g->cmdname, rc);
    return rc;
}

int rd_first(rdcfg_stream &s)
{
    rdcfg_msg m = s.req;
    int rc = cm_sndrcv(&m, 0, L_RDCFG, L_RDCFG_SZ, &s.rsp);
    return rc < 0 ? rd_fail(s.g, rc) : 0;
}

int rd_next(rdcfg_stream &s)
{
    int rc = cm_rcv(L_RDCFG, &s.rsp);
    return rc < 0 ? rd_fail(s.g, rc) : 0;
}

// Reads on to the reply marked last, so that the rest of a stream does not spoil the next
// exchange on the same mailslot.
void rd_drain(rdcfg_stream &s)
{
    while (s.rsp.rec.marker != RDCFG_LAST) {
        if (cm_rcv(L_RDCFG, &s.rsp) < 0)
            return;
    }
}

// The group changed between the two passes: a table that mixes two streams or misses
// entries must not reach the executor as if it were the whole group.
int rd_changed(rdcfg_stream &s)
{
    qarndg_logf("[%s] L_RDCFG group(%s) changed between the reads\n", s.g->cmdname, s.g->grpname);
    rd_drain(s);
    return rd_fail(s.g, -1);
}

int fill_local(grpctx *g, int j, const rdcfg_rec &d)
{
    pairvol &e = g->pv[j];
    const pairop_rec *op = g->op;
    // The entry is still as grpctx_alloc_table cleared it: each is filled once.
    text_copy(e.devname, sizeof e.devname, d.devname, sizeof d.devname);
    e.l_serial = d.serial;
    e.l_defw72 = d.w72;
    e.l_port = d.port;
    e.l_tid = d.tid;
    e.l_lun = d.lun;
    e.l_muno = d.muno;
    e.l_muno_cfg = -1;
    e.r_muno_cfg = -1;
    e.l_defw94 = d.w94;
    e.xalf = op->mode;
    e.l_unit = d.unit;
    e.l_xdkc = d.mode & 0x80;
    e.l_jnlfirst = d.mode & 0x40;
    bool added = false;
    if (int rc = jnl_add(&g->l_jnl, d.serial, j, d.jnlflag, d.jnlid, &added); rc < 0)
        return rc;
    if (added)
        e.l_jnlfirst = 0x40;
    e.l_ctqm = op->muno == -1 ? (d.mode & 0x3F) : 0;
    e.l_fctbl = d.fctbl;
    e.l_defw92 = d.w92;
    e.l_jnlflag = d.jnlflag;
    e.l_jnlid = d.jnlid;
    e.l_jnlpair = ((op->flags & (PO_JP | PO_JS)) == (PO_JP | PO_JS) || d.jnlflag != 0) ? 1 : 0;
    return 0;
}

int rd_read(grpctx *g, const pairop_rec *op, const char *vol, bool top)
{
    rdcfg_stream s{};
    s.g = g;
    text_set(s.req.rec.grpname, g->grpname);
    if (op->target != PO_TGT_GROUP && vol)
        text_copy(s.req.rec.devname, sizeof s.req.rec.devname, vol, strnlen(vol, 64));

    // First pass: count the replies since the last restart, the last one included.
    if (int rc = rd_first(s); rc < 0)
        return rc;
    int n = 1;
    while (s.rsp.rec.marker != RDCFG_LAST) {
        if (int rc = rd_next(s); rc < 0)
            return rc;
        if (s.rsp.rec.marker == RDCFG_RESTART)
            n = 0;
        ++n;
    }
    if (strncmp(s.rsp.rec.grpname, g->grpname, sizeof g->grpname) != 0)
        return -9; // EX_ENOENT
    if (int rc = grpctx_alloc_table(g, n); rc < 0)
        return rc;

    // Second pass: the same request again, one entry per reply.
    if (int rc = rd_first(s); rc < 0)
        return rc;
    if (top)
        text_copy(g->l_ldevgrp, sizeof g->l_ldevgrp, s.rsp.rec.ldevgrp, sizeof s.rsp.rec.ldevgrp);
    for (int j = 0;; ++j) {
        if (j > 0 && s.rsp.rec.marker == RDCFG_RESTART)
            return rd_changed(s);
        if (int rc = fill_local(g, j, s.rsp.rec); rc < 0)
            return rc;
        if (j == n - 1)
            break;
        if (s.rsp.rec.marker == RDCFG_LAST)
            return rd_changed(s);
        if (int rc = rd_next(s); rc < 0)
            return rc;
    }
    if (s.rsp.rec.marker != RDCFG_LAST)
        return rd_changed(s);
    return 0;
}

int rd_build(grpctx **out, pairop_rec *op, const char *cmdname, const char *grp, const char *vol,
             bool top)
{
    *out = nullptr;
    grpctx *g = grpctx_new(op, cmdname, grp);
    if (!g)
        return -11; // EX_ENOMEM
    int rc = rd_read(g, op, vol, top);
    if (rc < 0) {
        pairlist_free(g);
        return rc;
    }
    *out = g;
    return 0;
}

} // namespace

int rdcfg_local(grpctx **out, pairop_rec *op, const char *cmdname)
{
    return rd_build(out, op, cmdname, op->group, op->volume, true);
}

int rdcfg_local_cascade(grpctx **out, pairop_rec *op, const char *cmdname)
{
    const pairop_rec &cas = op[1];
    return rd_build(out, op, cmdname, cas.group, cas.volume, false);
}

// ---- remote group read ---------------------------------------------------------------------

int rdcfg_remote(grpctx *g, int i)
{
    if (i < 0 || i >= g->count)
        return -1;
    pairvol &e = g->pv[i];
    rrdcfg_msg m{};
    text_set(m.body.grpname, g->grpname);
    text_set(m.body.grpname2, g->grpname);
    text_set(m.body.devname, e.devname);
    int rc = cm_sndrcv(&m, 0, R_RDCFG, R_RDCFG_SZ, &m);
    if (rc < 0) {
        qarndg_logf("[%s] R_RDCFG ERROR :rc = %d\n", g->cmdname, rc);
        qarndg_logf("grpname=%s devname=%s\n", g->grpname, e.devname);
        return rc;
    }
    const rrdcfg_body &d = m.body;
    bool added = false;
    if (int arc = jnl_add(&g->r_jnl, d.serial, i, d.jnlflag, d.jnlid, &added); arc < 0)
        return arc;
    const pairop_rec *op = g->op;
    e.r_serial = d.serial;
    e.r_defw72 = d.w72;
    e.r_port = d.port;
    e.r_tid = d.tid;
    e.r_lun = d.lun;
    e.r_muno = d.muno;
    e.r_muno_cfg = -1;
    e.r_defw94 = d.w94;
    e.r_unit = d.unit;
    e.r_xdkc = d.mode & 0x80;
    e.r_jnlfirst = added ? 0x40 : (d.mode & 0x40);
    text_copy(g->r_ldevgrp, sizeof g->r_ldevgrp, d.ldevgrp, sizeof d.ldevgrp);
    e.r_ctqm = op->muno == -1 ? (d.mode & 0x3F) : 0;
    e.r_fctbl = d.fctbl;
    e.r_defw92 = d.w92;
    e.r_jnlflag = d.jnlflag;
    e.r_jnlid = d.jnlid;
    e.r_jnlpair = ((op->flags & (PO_JP | PO_JS)) == (PO_JP | PO_JS) || d.jnlflag != 0) ? 1 : 0;
    return 0;
}

int rdcfg_remote_all(grpctx *g)
{
    for (int i = 0; i < g->count; ++i)
        if (int rc = rdcfg_remote(g, i); rc != 0)
            return rc;
    return 0;
}

// ---- remote half into local half -----------------------------------------------------------

int pv_copy_remote_to_local(grpctx *dst, const grpctx *src, int i)
{
    if (i < 0 || i >= dst->count || i >= src->count)
        return -1;
    const pairvol &s = src->pv[i];
    pairvol &d = dst->pv[i];
    d.l_stat = s.r_stat;
    d.l_raw = s.r_raw;
    d.l_fence = s.r_fence;
    d.l_voltype = s.r_voltype;
    d.l_ownserial = s.r_ownserial;
    d.l_pairserial = s.r_pairserial;
    d.l_serial = s.r_serial;
    d.l_defw72 = s.r_defw72;
    d.l_port = s.r_port;
    d.l_tid = s.r_tid;
    d.l_lun = s.r_lun;
    d.l_muno = s.r_muno;
    d.l_ps92 = s.r_ps92;
    d.l_ps94 = s.r_ps94;
    d.l_defw94 = s.r_defw94;
    d.l_ps32 = s.r_ps32;
    d.l_ps100 = s.r_ps100;
    d.l_ps101 = s.r_ps101;
    d.l_ps102 = s.r_ps102;
    d.l_ps18 = s.r_ps18;
    d.l_ps96 = s.r_ps96;
    d.l_ps97 = s.r_ps97;
    d.l_ps98 = s.r_ps98;
    d.l_loopid = s.r_loopid;
    d.l_unit = s.r_unit;
    d.l_fctbl = s.r_fctbl;
    d.l_defw92 = s.r_defw92;
    memcpy(d.l_ldev, s.r_ldev, sizeof d.l_ldev);
    d.l_ps41 = s.r_ps41;
    d.l_ps40 = s.r_ps40;
    d.l_ps50 = s.r_ps50;
    text_set(d.l_product, s.r_product);
    d.l_ps120 = s.r_ps120;
    d.l_ps121 = s.r_ps121;
    d.l_ps296 = s.r_ps296;
    d.l_ps122 = s.r_ps122;
    d.l_ctgid = s.r_ctgid;
    d.l_jnlfirst = s.r_jnlfirst;
    d.l_ctqm = s.r_ctqm;
    d.l_jnlflag = s.r_jnlflag;
    d.l_jnlpair = s.r_jnlpair;
    d.l_mode = s.r_mode;
    d.l_xdkc = s.r_xdkc;
    d.l_noperm = s.r_noperm;
    text_set(d.l_cfggrp, s.r_cfggrp);
    text_set(d.l_cfgdev, s.r_cfgdev);
    text_set(d.l_cfgtext, s.r_cfgtext);
    d.l_dkctype = s.r_dkctype;
    d.l_mumax_r = s.r_mumax_r;
    d.l_mumax_x = s.r_mumax_x;
    memcpy(d.l_ps425, s.r_ps425, sizeof d.l_ps425);
    d.l_ps164 = s.r_ps164;
    d.l_ps163 = s.r_ps163;
    text_set(d.l_ps168, s.r_ps168);
    d.l_ps160 = s.r_ps160;
    d.l_ps161 = s.r_ps161;
    d.l_ps123 = s.r_ps123;
    d.l_ps104 = s.r_ps104;
    d.l_ps105 = s.r_ps105;
    d.l_ld268 = s.r_ld268;
    d.l_ld382 = s.r_ld382;
    d.l_jnlid = s.r_jnlid;
    d.l_ld434 = s.r_ld434;
    d.l_ld436 = s.r_ld436;
    d.l_rsgid = s.r_rsgid;
    d.l_ps434 = s.r_ps434;
    d.l_ps246 = s.r_ps246;
    d.l_ps247 = s.r_ps247;
    d.l_ps250 = s.r_ps250;
    d.l_ps251 = s.r_ps251;
    if (s.r_vldev[0] != 0)
        memcpy(d.l_vldev, s.r_vldev, sizeof d.l_vldev);
    if (s.r_vldev2[0] != 0)
        memcpy(d.l_vldev2, s.r_vldev2, sizeof d.l_vldev2);
    return 0;
}
