// Group reads and the lifetime of a group context: the local read (one L_RDCFG answered by a
// stream of replies, read twice: once to count, once to fill), the remote read of one device
// (R_RDCFG), the journal-node lists, and the move of a remote half into a local half.
#include "pairop/grpctx.h"

#include <cstdlib>
#include <cstring>

#include "lib/exitcode.h"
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
    if (!h->next) return;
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
        if (n->serial != serial || (n->jnlflag & 1) != (jnlflag & 1)) continue;
        if ((jnlflag & 1) && uint8_t(n->jnlid) != uint8_t(jnlid)) continue;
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
    if (ctqm_find_req(head, serial, jnlflag, jnlid)) return 0;
    auto *n = static_cast<jnlnode *>(calloc(1, sizeof(jnlnode)));
    if (!n) return EX_ENOMEM;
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
    if (!g) return nullptr;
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
    if (!g->pv) return EX_ENOMEM;
    g->count = n;
    return 0;
}

void pairlist_free(grpctx *g)
{
    if (!g) return;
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
        if (cm_rcv(L_RDCFG, &s.rsp) < 0) return;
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

// One half of an entry from its device definition; `added` tells that the entry opened a
// journal node of its side.
void fill_half(pv_half &h, const rdcfg_dev &d, const pairop_rec *op, bool added)
{
    h.serial = d.serial;
    h.cfg_aux = d.aux;
    h.port = d.port;
    h.tid = d.tid;
    h.lun = d.lun;
    h.muno = d.muno;
    h.muno_cfg = -1;
    h.cfg_divisor = d.divisor;
    h.unit = d.unit;
    h.xdkc = d.mode & 0x80;
    h.jnlfirst = added ? 0x40 : (d.mode & 0x40);
    h.ctqm = op->muno == -1 ? (d.mode & 0x3F) : 0;
    h.fctbl = d.fctbl;
    h.cfg_ldev = d.ldev;
    h.jnlflag = d.jnlflag;
    h.jnlid = d.jnlid;
    h.jnlpair = ((op->flags & (PO_JP | PO_JS)) == (PO_JP | PO_JS) || d.jnlflag != 0) ? 1 : 0;
}

int fill_local(grpctx *g, int j, const rdcfg_dev &d)
{
    pairvol &e = g->pv[j];
    // The entry is still as grpctx_alloc_table cleared it: each is filled once.
    text_copy(e.devname, sizeof e.devname, d.devname, sizeof d.devname);
    e.xalf = g->op->mode;
    e.r.muno_cfg = -1;
    bool added = false;
    if (int rc = jnl_add(&g->l_jnl, d.serial, j, d.jnlflag, d.jnlid, &added); rc < 0) return rc;
    fill_half(e.l, d, g->op, added);
    return 0;
}

int rd_read(grpctx *g, const pairop_rec *op, const char *vol, bool top)
{
    rdcfg_stream s{};
    s.g = g;
    text_set(s.req.rec.grpname, g->grpname);
    if (op->target != PO_TGT_GROUP && vol)
        text_copy(s.req.rec.dev.devname, sizeof s.req.rec.dev.devname, vol, strnlen(vol, 64));

    // First pass: count the replies since the last restart, the last one included.
    if (int rc = rd_first(s); rc < 0) return rc;
    int n = 1;
    while (s.rsp.rec.marker != RDCFG_LAST) {
        if (int rc = rd_next(s); rc < 0) return rc;
        if (s.rsp.rec.marker == RDCFG_RESTART) n = 0;
        ++n;
    }
    if (strncmp(s.rsp.rec.grpname, g->grpname, sizeof g->grpname) != 0) return EX_ENOENT;
    if (int rc = grpctx_alloc_table(g, n); rc < 0) return rc;

    // Second pass: the same request again, one entry per reply.
    if (int rc = rd_first(s); rc < 0) return rc;
    if (top) text_copy(g->l_ldevgrp, sizeof g->l_ldevgrp, s.rsp.rec.ldevgrp, sizeof s.rsp.rec.ldevgrp);
    for (int j = 0;; ++j) {
        if (j > 0 && s.rsp.rec.marker == RDCFG_RESTART) return rd_changed(s);
        if (int rc = fill_local(g, j, s.rsp.rec.dev); rc < 0) return rc;
        if (j == n - 1) break;
        if (s.rsp.rec.marker == RDCFG_LAST) return rd_changed(s);
        if (int rc = rd_next(s); rc < 0) return rc;
    }
    if (s.rsp.rec.marker != RDCFG_LAST) return rd_changed(s);
    return 0;
}

int rd_build(grpctx **out, pairop_rec *op, const char *cmdname, const char *grp, const char *vol, bool top)
{
    *out = nullptr;
    grpctx *g = grpctx_new(op, cmdname, grp);
    if (!g) return EX_ENOMEM;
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
    if (i < 0 || i >= g->count) return -1;
    pairvol &e = g->pv[i];
    rrdcfg_msg m{};
    text_set(m.body.grpname, g->grpname);
    text_set(m.body.grpname2, g->grpname);
    text_set(m.body.dev.devname, e.devname);
    int rc = cm_sndrcv(&m, 0, R_RDCFG, R_RDCFG_SZ, &m);
    if (rc < 0) {
        qarndg_logf("[%s] R_RDCFG ERROR :rc = %d\n", g->cmdname, rc);
        qarndg_logf("grpname=%s devname=%s\n", g->grpname, e.devname);
        return rc;
    }
    const rdcfg_dev &d = m.body.dev;
    bool added = false;
    if (int arc = jnl_add(&g->r_jnl, d.serial, i, d.jnlflag, d.jnlid, &added); arc < 0) return arc;
    fill_half(e.r, d, g->op, added);
    text_copy(g->r_ldevgrp, sizeof g->r_ldevgrp, m.body.ldevgrp, sizeof m.body.ldevgrp);
    return 0;
}

int rdcfg_remote_all(grpctx *g)
{
    for (int i = 0; i < g->count; ++i)
        if (int rc = rdcfg_remote(g, i); rc != 0) return rc;
    return 0;
}

// ---- remote half into local half -----------------------------------------------------------

int pv_copy_remote_to_local(grpctx *dst, const grpctx *src, int i)
{
    if (i < 0 || i >= dst->count || i >= src->count) return -1;
    const pv_half &s = src->pv[i].r;
    pv_half &d = dst->pv[i].l;
    const pv_half own = d;
    d = s;
    // The cascaded entry keeps its own defined MU#, create marks, the pair-status bytes that
    // only its own create reads, and what only its own requests fill; a virtual-LDEV
    // description moves only when the remote half has one.
    d.muno_cfg = own.muno_cfg;
    d.crmark = own.crmark;
    d.argflag = own.argflag;
    d.poolref = own.poolref;
    d.poolid = own.poolid;
    memcpy(d.jnlinfo, own.jnlinfo, sizeof d.jnlinfo);
    memcpy(d.seqdata, own.seqdata, sizeof d.seqdata);
    memcpy(d.poolinfo, own.poolinfo, sizeof d.poolinfo);
    memcpy(d.ctqmdata, own.ctqmdata, sizeof d.ctqmdata);
    if (s.vldev[0] == 0) memcpy(d.vldev, own.vldev, sizeof d.vldev);
    if (s.vldev2[0] == 0) memcpy(d.vldev2, own.vldev2, sizeof d.vldev2);
    return 0;
}
