// Consistency-group id allocation: the array's own choice (GETCTGID), the search for the
// lowest id free on every array concerned from the arrays' 256-bit maps of ids in use, and
// the check of an id that a resync to SYNC-CTG designates. Every query is a GETLDEV request
// whose reply carries the id data; the ids found go into the group context, which the
// create requests read. Nothing here changes an array.
#include <cstring>

#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/qarnmdc.h"
#include "lib/usermsg.h"
#include "lib/wire/text.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairexec.h"
#include "pairop/reqparm.h"

namespace {


// ---- the query -----------------------------------------------------------------------------

// One reply's parameter area.
struct ctg_reply {
    // Whole parameter area, addressed by the CTG_* offsets. It stays uninitialised until query()
    // returns 0, so a caller must test that result before reading it.
    uint8_t p[CMD_PARMSZ];
};

// Q_MAP sets CMD_M_CTGQ in the descriptor mode. Q_DESIG leaves that bit out and, for a remote
// half, also hands over the array type and partition.
enum q_form { Q_MAP, Q_DESIG }; // Q_DESIG: the designated form of the array's choice

// Fills the descriptor of a query from one half of entry i of g (normal form).
void query_desc(cmd_desc *d, const grpctx *g, int i, bool remote, q_form form)
{
    const pairvol &e = g->pv[i];
    d->subcmd = SC_GETLDEV;
    text_set(d->devname, e.devname);
    d->mode = uint8_t(e.xalf | CMD_M_PAIR | (form == Q_MAP ? CMD_M_CTGQ : 0));
    // Array type 0xFF and partition 0 are the values for every local query and for the remote map
    // query; the remote Q_DESIG branch at the end replaces both.
    d->dkctype = 0xFF;
    d->slpr = 0;
    if (!remote) {
        d->serial = e.l.serial;
        d->p1 = e.l.port, d->p2 = e.l.tid, d->p3 = e.l.lun, d->p4 = e.l.muno;
        d->fctbl = e.l.fctbl;
        d->unit = e.l.unit;
        return;
    }
    d->serial = e.r.serial;
    d->p1 = e.r.port, d->p2 = e.r.tid, d->p3 = e.r.lun, d->p4 = e.r.muno;
    // The LDEV number is taken big-endian from the half's stored LDEV data, so that data must have
    // been filled in before a remote query. The local form does not set objno.
    d->objno = get_be16(e.r.ldev + parm_getldev::LDEVS);
    d->fctbl = e.r.fctbl;
    d->unit = e.r.unit;
    if (form == Q_DESIG) {
        d->dkctype = e.r.dkctype;
        d->slpr = uint8_t(e.r.slpr);
    }
}

// Sends the query for entry i of g (an L_CMD for the local half, an R_CMD routed by g's group
// for the remote half) and copies the reply's parameter area into *out. A negative manager
// result is logged with rcfmt ("[cmd] ... :rc = %d") and returned.
int query(grpctx *g, int i, bool remote, q_form form, const char *cmdname, const char *rcfmt, ctg_reply *out)
{
    // Covers the fixed entry 0 of an empty group as well as a journal node whose first entry is
    // out of range. This -1 is returned without a log line.
    if (i < 0 || i >= g->count) return -1;
    int rc;
    if (!remote) {
        lcmd_msg m{};
        query_desc(&m.desc, g, i, false, form);
        rc = cm_sndrcv(&m, 0, L_CMD, L_CMD_SZ, &m);
        // The reply overwrites the request in m, so the parameter area is read from the same
        // message. On a negative result *out is left untouched.
        if (rc >= 0) memcpy(out->p, m.parm, CMD_PARMSZ);
    } else {
        rcmd_msg m;
        rcmd_init(&m, g);
        query_desc(&m.desc, g, i, true, form);
        rc = cm_sndrcv(&m, 0, R_CMD, R_CMD_SZ, &m);
        if (rc >= 0) memcpy(out->p, m.parm, CMD_PARMSZ);
    }
    // A positive manager result counts as success and is turned into 0, so callers can treat any
    // non-zero return as an error.
    if (rc < 0) {
        qarndg_logf(rcfmt, cmdname, rc);
        return rc;
    }
    return 0;
}

// Test this before reading the map bytes: the searches turn to the array's own choice, or fail,
// when the bit is clear.
bool has_map(const ctg_reply &r) { return (r.p[CTG_MAPFLAG] & 0x80) != 0; }
int max261(const ctg_reply &r) { return r.p[CTG_QMAX]; }
// Byte 313 when the array gives it, else byte 261.
int max313(const ctg_reply &r) { return r.p[CTG_MAX313] != 0 ? r.p[CTG_MAX313] : r.p[CTG_QMAX]; }

// Ids run from the top bit of each byte down: id 10 is in byte 1 under mask 0x80 >> 2 = 0x20.
// There is no bounds check here, so the caller must keep id within the map.
bool map_bit(const uint8_t *map, int id) { return (map[id / 8] & (0x80 >> (id % 8))) != 0; }

void dump2(const char *t1, const uint8_t *m1, const char *t2, const uint8_t *m2)
{
    qarndg_dump(1, t1, m1, CTG_MAPSZ);
    qarndg_dump(1, t2, m2, CTG_MAPSZ);
}

// ---- operation kinds -----------------------------------------------------------------------

bool ctg_kind(const pairop_rec *op) { return op->fence == FENCE_ASYNC || (op->flags & PO_SYNCCTG); }

// Narrower than ctg_kind: an asynchronous operation with mode bit 0 set and no PO_SYNCCTG passes
// ctg_kind but not this test, so it gets its id from array_choice and the bitmap searches skip it.
bool bitmap_kind(const pairop_rec *op)
{
    return ((op->mode & 1) == 0 && op->fence == FENCE_ASYNC) || (op->flags & PO_SYNCCTG);
}

bool designated(const pairop_rec *op) { return (op->flags & PO_CTGID) != 0; }

// Both halves must be journal volumes. The answer decides which byte of a reply limits the ids:
// byte 261 for journal pairs, byte 313 (when given) for the others.
bool journal_pair(const pairvol &e) { return e.l.jnlpair && e.r.jnlpair; }

bool spans(const pairvol &e) { return e.l.xdkc || e.r.xdkc; }

// ---- the array's choice --------------------------------------------------------------------

struct choice_texts {
    // Bit 0 of the entry's xalf selects the _x text, otherwise the _q text is used. array_choice
    // passes a fixed argument list per kind, so both texts of a pair, in both tables, must keep
    // the same conversions in the same order.
    const char *maxzero_x, *maxzero_q; // largest id 0
    const char *range_x, *range_q;     // designated id out of range, log
    const char *user_x, *user_q;       // and standard error
    const char *allused_x, *allused_q; // picked id 255
    const char *cannot_x, *cannot_q;   // no id picked
};

// Filled by position, so the strings must stay in the field order of choice_texts; the same holds
// for the other text tables below.
const choice_texts local_choice = {
    "[%s] L_CMD(GETCTGID) ERROR :MAXXALFCTGID is 0. Not support XALFCTGID.\n",
    "[%s] L_CMD(GETCTGID) ERROR :QARNMAXCTGID is 0. Not supported QARNCTGID.\n",
    "[%s] L_CMD(GETCTGID) ERROR :requires '0 <= CTGID(%d) <= MAXXALFCTGID(%d)'.\n",
    "[%s] L_CMD(GETCTGID) ERROR : requires '0 <= CTGID(%d) <= QARNMAXCTGID(%d)'.\n",
    "%s: requires '0 <= XALFCTGID <= %d'\n",
    "%s: requires '0 <= QARNCTGID <= %d'\n",
    "[%s] L_CMD(GETCTGID) ERROR : All XALFCTGID has already been used.\n",
    "[%s] L_CMD(GETCTGID) ERROR : All CTGID has already been used in KRT.\n",
    "[%s] L_CMD(GETCTGID) ERROR : Cannot get a new XALFCTGID. The biggest XALFCTGID is %d.\n",
    "[%s] L_CMD(GETCTGID) ERROR : Cannot get a new CTGID. The biggest CTGID for QARN is %d.\n",
};

const choice_texts remote_choice = {
    "[%s] R_CMD(GETCTGID) ERROR :MAXCTGID is 0. Not support XALFCTGID.\n",
    "[%s] R_CMD(GETCTGID) ERROR :MAXCTGID is 0. Not supported QARNAsync and JV.\n",
    "[%s] R_CMD(GETCTGID) ERROR : requires '0 <= XALFCTGID(%d) <= XALFMAXCTGID(%d)'.\n",
    "[%s] R_CMD(GETCTGID) ERROR : requires '0 <= CTGID(%d) <= MAXCTGID(%d)'.\n",
    "%s: requires '0 <= XALFCTGID <= %d'\n",
    "%s: requires '0 <= CTGID <= %d'\n",
    "[%s] R_CMD(GETCTGID) ERROR : All CTGID has already been used in XALF.\n",
    "[%s] R_CMD(GETCTGID) ERROR : All CTGID has already been used in KRT.\n",
    "[%s] R_CMD(GETCTGID) ERROR : Cannot get a new XALFCTGID. The biggest XALFCTGID is %d.\n",
    "[%s] R_CMD(GETCTGID) ERROR : Cannot get a new CTGID. The biggest CTGID for QARN is %d.\n",
};

// Asks one array for an id and stores id and largest id for that half alone. A designated id is
// only checked against the largest id; otherwise the id the array picked is taken over.
int array_choice(grpctx *g, int i, bool remote)
{
    const pairop_rec *op = g->op;
    // The references let one body serve both halves. An id of -1 means "not chosen yet", so once
    // one entry has obtained an id, the calls for later entries return 0 without another query.
    int32_t &ctgid = remote ? g->r_ctgid : g->l_ctgid;
    int32_t &ctgmax = remote ? g->r_ctgmax : g->l_ctgmax;
    const choice_texts &t = remote ? remote_choice : local_choice;
    // These tests come before the index check, so a call with nothing to do succeeds whatever i
    // is. While the context is planning, the choice is put off.
    if (ctgid != -1 || (op->flags & PO_BUILDONLY) || !ctg_kind(op) || g->planning) return 0;
    if (i < 0 || i >= g->count) return -1;
    const pairvol &e = g->pv[i];
    if (spans(e)) {
        qarndg_logf(remote ? "[%s] R_CMD(GETCTGID) ERROR : Group(%s) crossed Multiple DKC.\n"
                           : "[%s] L_CMD(GETCTGID) ERROR : Group(%s) crossed Multiple DKC.\n",
                    g->cmdname, g->grpname);
        return EX_EXTCTG;
    }
    const bool desig = designated(op);
    ctg_reply r;
    // The query goes out for entry 0 whatever i is; entry i supplies the multiple-array test and
    // the xalf bit that selects the reply bytes.
    if (int rc = query(
            g, 0, remote, desig ? Q_DESIG : Q_MAP, g->cmdname,
            remote ? "[%s] R_CMD(GETCTGID) ERROR :rc = %d\n" : "[%s] L_CMD(GETCTGID) ERROR :rc = %d\n", &r);
        rc != 0)
        return rc;
    const bool x = (e.xalf & 1) != 0;
    const int picked = r.p[x ? CTG_XPICKED : CTG_QPICKED];
    const int id = r.p[x ? CTG_XID : CTG_QID];
    const int max = r.p[x ? CTG_XMAX : CTG_QMAX];
    // A largest id of 0 is read as "these ids are not supported", not as "only id 0 exists".
    if (max == 0) {
        qarndg_logf(x ? t.maxzero_x : t.maxzero_q, g->cmdname);
        return EX_INVCMD;
    }
    // The limit is inclusive: with max 127, id 127 is stored and 128 gives EX_INVARG. On that
    // failure the largest id is already stored, but the id stays -1.
    if (desig) {
        ctgmax = max;
        if (op->ctgid >= 0 && op->ctgid <= max) {
            ctgid = op->ctgid;
            return 0;
        }
        qarndg_logf(x ? t.range_x : t.range_q, g->cmdname, op->ctgid, max);
        umsg_err(x ? t.user_x : t.user_q, g->cmdname, max);
        return EX_INVARG;
    }
    if (picked != 0) {
        ctgid = id;
        ctgmax = max;
        return 0;
    }
    // Without a pick the id byte explains why: 255 means that all ids are taken, any other value
    // is logged as the biggest id. The exit code of the first case depends on the xalf bit.
    if (id == 255) {
        qarndg_logf(x ? t.allused_x : t.allused_q, g->cmdname);
        return x ? EX_ENOCTG : EX_ENXCTG;
    }
    qarndg_logf(x ? t.cannot_x : t.cannot_q, g->cmdname, id);
    return EX_ENOCTG;
}

// ---- bitmap search over two arrays ---------------------------------------------------------

struct pair_texts {
    // Both arguments are strings: the command name, then the name that bitmap_search receives as
    // spansname.
    const char *spans;      // "%s %s": command, group or configured group name
    const char *rc1, *max1; // first query
    const char *rc2, *max2; // second query
    const char *unusable, *none, *above;
    const char *dump1, *dump2;
};

// rc1 and max1 are L_CMD texts and rc2 and max2 R_CMD texts, matching the local-then-remote order
// of the queries in getctgid_from_bitmap.
const pair_texts bitmap_texts = {
    "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR : Group(%s) crossed Multiple DKC.\n",
    "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR :rc = %d\n",
    "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n",
    "[%s] R_CMD(GETCTGIDFROMBITMAP) ERROR :rc = %d\n",
    "[%s] R_CMD(GETCTGIDFROMBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n",
    "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR : Cannot use the designated CTGID(%d).\n",
    "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR : All CTGID has already been used.\n",
    "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR : All CTGID has already been used.\n",
    "local bitmap",
    "remote bitmap",
};

// Both queries are remote here, the primary group's first and the secondary group's second; the
// dump titles follow the same order.
const pair_texts casbitmap_texts = {
    "[%s] L_CMD(GETCTGIDFROMCASBITMAP) ERROR : Group(%s) crossed Multiple DKC.\n",
    "[%s] Primary:R_CMD(GETCTGIDFROMCASBITMAP) ERROR :rc = %d\n",
    "[%s] Primary:R_CMD(GETCTGIDFROMCASBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n",
    "[%s] Secondary:R_CMD(CAS GETCTGIDFROMCASBITMAP) ERROR :rc = %d\n",
    "[%s] Secondary:R_CMD(CAS GETCTGIDFROMCASBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n",
    "[%s] L_CMD(GETCTGIDFROMCASBITMAP) ERROR : Cannot use the designated CTGID(%d).\n",
    "[%s] L_CMD(GETCTGIDFROMCASBITMAP) ERROR : All CTGID has already been used.\n",
    "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR : All CTGID has already been used.\n",
    "Primary bitmap",
    "Secondary bitmap",
};

// One query of a two-array search: which context and half it goes through.
struct pair_query {
    // Supplies the entry 0 that is queried and the group the remote frame is routed to. Errors are
    // still logged under the command name of the group being searched.
    grpctx *via;
    bool remote;
};

// The lowest id free on both replies, or -1.
int common_free(const ctg_reply &a, const ctg_reply &b)
{
    // Takes the next free id of a and tests it on b, moving past it on a miss. With 0 and 1 in use
    // on a and 2 in use on b, it tries 2, restarts at 3 and returns 3. An id above b's largest
    // counts as not free, so the result respects both byte 261 limits.
    for (int start = 0;;) {
        int n = ctg_next_free(a.p, start);
        if (n < 0) return -1;
        if (ctg_is_free(b.p, n)) return n;
        start = n + 1;
    }
}

// The shared steps of getctgid_from_bitmap and getctgid_from_casbitmap; `fallback` is the
// array's choice that stands in when an array reports no map.
int bitmap_search(grpctx *g, int i, pair_query q1, pair_query q2, const pair_texts &t, const char *spansname,
                  int (*fallback)(grpctx *, int))
{
    const pairop_rec *op = g->op;
    // A local id other than -1 ends the call, so after a successful search the later entries reuse
    // its id. Planned entries are skipped here; their id comes from the journal searches once
    // planning is cleared.
    if (g->planning || g->l_ctgid != -1 || !bitmap_kind(op)) return 0;
    if (i < 0 || i >= g->count) return -1;
    const pairvol &e = g->pv[i];
    if (spans(e)) {
        qarndg_logf(t.spans, g->cmdname, spansname);
        return EX_EXTCTG;
    }
    ctg_reply r1, r2;
    if (int rc = query(q1.via, 0, q1.remote, Q_MAP, g->cmdname, t.rc1, &r1); rc != 0) return rc;
    if (max261(r1) == 0) {
        qarndg_logf(t.max1, g->cmdname);
        return EX_INVCMD;
    }
    // One array without a map makes a comparison impossible, so the array's own choice takes over.
    // That choice fills one half only: after rcmd_getctgid the local id is still -1, so the next
    // entry queries again before the fallback finds the remote id set and returns.
    if (!has_map(r1)) return fallback(g, i);
    if (int rc = query(q2.via, 0, q2.remote, Q_MAP, g->cmdname, t.rc2, &r2); rc != 0) return rc;
    if (max261(r2) == 0) {
        qarndg_logf(t.max2, g->cmdname);
        return EX_INVCMD;
    }
    if (!has_map(r2)) return fallback(g, i);

    const bool desig = designated(op);
    int d;
    if (desig) {
        d = op->ctgid;
        // Stored before the checks, so a refused id stays in the context and a further call would
        // return 0 at once. The caller has to stop at the first error.
        g->l_ctgid = g->r_ctgid = d;
        // An id in use on both arrays may be shared: the group already runs under it.
        if (ctg_is_free(r1.p, d) != ctg_is_free(r2.p, d)) {
            // Reached when the id is free on exactly one array. An id above an array's byte 261
            // counts as not free there: with largest ids 127 and 255, id 200 unused on the second
            // array is refused here. With 127 on both, it passes this test and fails the range
            // check below.
            qarndg_logf(t.unusable, g->cmdname, d);
            dump2(t.dump1, r1.p + CTG_MAP, t.dump2, r2.p + CTG_MAP);
            return EX_ENOCTG;
        }
    } else {
        d = common_free(r1, r2);
        if (d < 0) {
            qarndg_logf(t.none, g->cmdname);
            dump2(t.dump1, r1.p + CTG_MAP, t.dump2, r2.p + CTG_MAP);
            return EX_ENOCTG;
        }
        g->l_ctgid = g->r_ctgid = d;
    }

    const bool jp = journal_pair(e);
    // Both arrays must accept the id, so the smaller limit counts. With byte 261 at 255 on both
    // and byte 313 at 127 and 0, a journal pair gets 255; any other pair gets 127, the lower of
    // 127 and the substitute 255.
    int lim;
    if (jp || (r1.p[CTG_MAX313] == 0 && r2.p[CTG_MAX313] == 0))
        lim = max261(r1) < max261(r2) ? max261(r1) : max261(r2);
    else
        lim = max313(r1) < max313(r2) ? max313(r1) : max313(r2);
    g->l_ctgmax = g->r_ctgmax = lim;
    // Needed for a searched id too: common_free goes by byte 261, while lim may come from a lower
    // byte 313. If the lowest common id is 130 and lim is 127, the search ends in EX_ENOCTG below.
    if (d >= 0 && d <= lim) return 0;
    if (desig) {
        qarndg_logf(
            jp ? "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR : requires '0 <= CTGID(%d) <= JVMAXCTGID(%d)'.\n"
               : "[%s] L_CMD(GETCTGIDFROMBITMAP) ERROR : requires '0 <= CTGID(%d) <= QARNMAXCTGID(%d)'.\n",
            g->cmdname, d, lim);
        umsg_err(jp ? "%s: requires '0 <= JVCTGID <= %d'\n" : "%s: requires '0 <= QARNCTGID <= %d'\n",
                 g->cmdname, lim);
        return EX_INVARG;
    }
    qarndg_logf(t.above, g->cmdname);
    dump2(t.dump1, r1.p + CTG_MAP, t.dump2, r2.p + CTG_MAP);
    return EX_ENOCTG;
}

// ---- bitmap search over journals -----------------------------------------------------------

// One walk over a journal list: the queries go through `via` (its group name, the half
// `remote` of each node's first entry) and the candidates' journal test looks at entry 0
// of `jtest`.
struct jnl_walk {
    // Queries go through this context, but limits and the chosen id are kept in the g given to
    // walk_journals, which may be a different context.
    grpctx *via;
    jnlnode *head;
    bool remote;
    const grpctx *jtest;
    const char *rc, *maxzero, *nomap;
};

struct all_texts {
    const char *range_jv, *range_q;
    const char *unusable, *none;
    const char *dump1, *dump2;
};

const all_texts allbitmap_texts = {
    "[%s] L_CMD(GETCTGIDFROMALLBITMAP) ERROR : requires '0 <= CTGID(%d) <= JVMAXCTGID(%d)'.\n",
    "[%s] L_CMD(GETCTGIDFROMALLBITMAP) ERROR : requires '0 <= CTGID(%d) <= QARNMAXCTGID(%d)'.\n",
    "[%s] L_CMD(GETCTGIDFROMALLBITMAP) ERROR : Cannot use the designated CTGID(%d).\n",
    "[%s] L_CMD(GETCTGIDFROMALLBITMAP) ERROR : No CTGID which is free on all DKCs exists.\n",
    "local bitmaps",
    "remote bitmaps",
};

const all_texts casallbitmap_texts = {
    "[%s] R_CMD(GETCTGIDFROMCASALLBITMAP) ERROR : requires '0 <= CTGID(%d) <= JVMAXCTGID(%d)'.\n",
    "[%s] R_CMD(GETCTGIDFROMCASALLBITMAP) ERROR : requires '0 <= CTGID(%d) <= QARNMAXCTGID(%d)'.\n",
    "[%s] R_CMD(GETCTGIDFROMCASALLBITMAP) ERROR : Cannot use the designated CTGID(%d).\n",
    "[%s] R_CMD(GETCTGIDFROMCASALLBITMAP) ERROR : No CTGID which is free on all DKCs exists.\n",
    "remote bitmaps",
    "cascade remote bitmaps",
};

// An empty group counts as not being a journal pair, which also keeps entry 0 from being read when
// there is none.
bool entry0_jnlpair(const grpctx *g) { return g->count > 0 && journal_pair(g->pv[0]); }

// ORs the map of every node's array into `map` and lowers g's local largest id to each
// reply's candidate.
int walk_journals(grpctx *g, const jnl_walk &w, uint8_t *map)
{
    const bool jp = entry0_jnlpair(w.jtest);
    // The list is circular and its head is a marker without a journal of its own, so the walk
    // starts behind it and ends on returning to it. An empty list leaves the map and the largest
    // id as they were.
    for (jnlnode *n = w.head->next; n && n != w.head; n = n->next) {
        ctg_reply r;
        if (int rc = query(w.via, n->first, w.remote, Q_MAP, g->cmdname, w.rc, &r); rc != 0) return rc;
        if (max261(r) == 0) {
            qarndg_logf(w.maxzero, g->cmdname);
            return EX_INVCMD;
        }
        if (!has_map(r)) {
            // A journal search has no fallback to the array's own choice: one array without a map
            // fails the whole search.
            qarndg_logf(w.nomap, g->cmdname);
            return EX_INVCMD;
        }
        // An id stays free only if it is free on each array walked: 0x80 from one and 0x40 from
        // the next give 0xC0, so ids 0 and 1 are both taken.
        for (int k = 0; k < CTG_MAPSZ; ++k) map[k] |= r.p[CTG_MAP + k];
        int cand = jp ? max261(r) : max313(r);
        // Keeps the minimum, with -1 meaning no limit yet: 255 followed by 127 leaves 127. The
        // value lasts across calls, so the second walk of a search goes on lowering the limit of
        // the first.
        if (g->l_ctgmax == -1 || g->l_ctgmax > cand) g->l_ctgmax = cand;
    }
    return 0;
}

// Chooses the id on the two maps (a designated one, else the lowest free on both up to the
// local largest id) for g's local and remote CTGID.
int choose_on_maps(grpctx *g, const uint8_t *m1, const uint8_t *m2, const all_texts &t, bool jp)
{
    const pairop_rec *op = g->op;
    // Still -1 if neither walk met a node and no limit was set before. Every designated id then
    // fails the range test, and the search loop does not run.
    const int lim = g->l_ctgmax;
    if (designated(op)) {
        const int d = op->ctgid;
        g->l_ctgid = g->r_ctgid = d;
        if (d < 0 || d > lim) {
            qarndg_logf(jp ? t.range_jv : t.range_q, g->cmdname, d, lim);
            umsg_err(jp ? "%s: requires '0 <= JVCTGID <= %d'\n" : "%s: requires '0 <= QARNCTGID <= %d'\n",
                     g->cmdname, lim);
            return EX_INVARG;
        }
        // As in bitmap_search, an id in use on both sides or on neither is accepted. Raw bits are
        // enough here because the range was tested first.
        if (map_bit(m1, d) != map_bit(m2, d)) {
            qarndg_logf(t.unusable, g->cmdname, d);
            dump2(t.dump1, m1, t.dump2, m2);
            return EX_ENOCTG;
        }
        return 0;
    }
    // The second bound keeps map_bit inside the map whatever the limit is. With first bytes 0xC0
    // and 0x20, ids 0 to 2 are taken on one side or the other and 3 is chosen.
    for (int d = 0; d <= lim && d < CTG_MAPSZ * 8; ++d)
        if (!map_bit(m1, d) && !map_bit(m2, d)) {
            g->l_ctgid = g->r_ctgid = d;
            return 0;
        }
    g->l_ctgid = g->r_ctgid = -1;
    qarndg_logf(t.none, g->cmdname);
    dump2(t.dump1, m1, t.dump2, m2);
    return EX_ENOCTG;
}

// ---- the check of a designated id ----------------------------------------------------------

// The reference id of one half for the check: the group's id for a one-volume target, the
// entry's id for a SYNC-CTG member of a group target; else r unchanged.
int fg_reference(const grpctx *g, const pairvol &e, bool remote, int r)
{
    // For a one-volume target the entry alone cannot show the group's id, so the caller must have
    // put it into grp_lctgid and grp_rctgid beforehand; the cascaded resync does so, with -1 when
    // it found none.
    if (g->op->target != PO_TGT_GROUP) return remote ? g->grp_rctgid : g->grp_lctgid;
    uint8_t mode = remote ? e.r.mode : e.l.mode;
    if (!(e.xalf & 1) && (mode & 0x01)) return remote ? e.r.ctgid : e.l.ctgid;
    // Handing r back lets the caller chain the halves: a reference found on the local half
    // survives when the remote half has none to offer.
    return r;
}

// Map query for entry 0 that insists on a map, since the designated id cannot be checked without
// one. Index 0 of the text tables is the local half, 1 the remote.
int fg_query(grpctx *g, bool remote, ctg_reply *r)
{
    static const char *const rcfmt[2] = {"[%s] L_CMD(GETCTGID) ERROR :rc = %d\n",
                                         "[%s] R_CMD(GETCTGID) ERROR :rc = %d\n"};
    static const char *const maxfmt[2] = {
        "[%s] L_CMD(GETCTGID) ERROR :MAXCTGID is 0. Not supported CTGID.\n",
        "[%s] R_CMD(GETCTGID) ERROR :MAXCTGID is 0. Not supported CTGID.\n"};
    static const char *const mapfmt[2] = {"[%s] L_CMD(GETCTGID) ERROR :CTGID bitmap is not supported.\n",
                                          "[%s] R_CMD(GETCTGID) ERROR :CTGID bitmap is not supported.\n"};
    const int s = remote ? 1 : 0;
    if (int rc = query(g, 0, remote, Q_MAP, g->cmdname, rcfmt[s], r); rc != 0) return rc;
    if (max261(*r) == 0) {
        qarndg_logf(maxfmt[s], g->cmdname);
        return EX_INVCMD;
    }
    if (!has_map(*r)) {
        qarndg_logf(mapfmt[s], g->cmdname);
        return EX_INVCMD;
    }
    return 0;
}

} // namespace

// ---- interfaces ----------------------------------------------------------------------------

int ctg_is_free(const uint8_t *reply, int id)
{
    // 0 means "in use" or "out of range"; callers that need to tell these apart make their own
    // range check. The largest id itself is valid.
    if (id < 0 || id > reply[CTG_QMAX] || id >= CTG_MAPSZ * 8) return 0;
    return map_bit(reply + CTG_MAP, id) ? 0 : 1;
}

int ctg_next_free(const uint8_t *reply, int start)
{
    // The start id is itself a candidate, and a negative start counts as 0. With a first map byte
    // of 0xE0, start 0 gives 3. A start beyond the largest id gives -1.
    for (int id = start < 0 ? 0 : start; id <= reply[CTG_QMAX]; ++id)
        if (!map_bit(reply + CTG_MAP, id)) return id;
    return -1;
}

int lcmd_getctgid(grpctx *g, int i) { return array_choice(g, i, false); }
int rcmd_getctgid(grpctx *g, int i) { return array_choice(g, i, true); }

// side matters only when an array reports no map: 1 falls back to the remote array's choice, any
// other value to the local array's.
int getctgid_from_bitmap(grpctx *g, int i, int side)
{
    return bitmap_search(g, i, {g, false}, {g, true}, bitmap_texts, g->grpname,
                         side == 1 ? rcmd_getctgid : lcmd_getctgid);
}

int getctgid_from_casbitmap(grpctx *g, grpctx *cas, int i)
{
    // The name is fetched before bitmap_search checks i, so the index has to be tested here as
    // well.
    const char *cfggrp = (i >= 0 && i < g->count) ? g->pv[i].r.cfggrp : "";
    // Both queries use remote halves, of g and of cas, yet the id and the limit are stored in g
    // alone.
    return bitmap_search(g, i, {g, true}, {cas, true}, casbitmap_texts, cfggrp, rcmd_getctgid);
}

int getctgid_from_allbitmap(grpctx *g)
{
    if (g->l_ctgid != -1 || !bitmap_kind(g->op)) return 0;
    // Must start zeroed, because the walks OR into them; a leftover bit would make a free id look
    // taken.
    uint8_t lmap[CTG_MAPSZ] = {}, rmap[CTG_MAPSZ] = {};
    const jnl_walk lw = {g,
                         &g->l_jnl,
                         false,
                         g,
                         "[%s] L_CMD(GETCTGIDFROMALLBITMAP) ERROR :rc = %d\n",
                         "[%s] L_CMD(GETCTGIDFROMALLBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n",
                         "[%s] L_CMD(GETCTGIDFROMALLBITMAP) ERROR :CTGID bitmap is not suppored.\n"};
    const jnl_walk rw = {g,
                         &g->r_jnl,
                         true,
                         g,
                         "[%s] R_CMD(GETCTGIDFROMALLBITMAP) ERROR :rc = %d\n",
                         "[%s] R_CMD(GETCTGIDFROMALLBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n",
                         "[%s] R_CMD(GETCTGIDFROMALLBITMAP) ERROR :CTGID bitmap is not suppored.\n"};
    if (int rc = walk_journals(g, lw, lmap); rc != 0) return rc;
    if (int rc = walk_journals(g, rw, rmap); rc != 0) return rc;
    // Runs after both walks because the limit it reads is the minimum over the arrays of both
    // lists.
    return choose_on_maps(g, lmap, rmap, allbitmap_texts, entry0_jnlpair(g));
}

int getctgid_cas_allbitmap(grpctx *g, grpctx *cas)
{
    // Planning is not tested here, so the caller decides when to run the search; the cascaded
    // create does so after its walk over the entries.
    if (g->l_ctgid != -1 || !bitmap_kind(g->op)) return 0;
    uint8_t casmap[CTG_MAPSZ] = {}, rmap[CTG_MAPSZ] = {};
    // The cascade group's own entry 0 decides which byte limits its arrays, while g's entry 0 does
    // so for the walk over g's journals. Both walks lower the limit in g.
    const jnl_walk cw = {cas,
                         &cas->r_jnl,
                         true,
                         cas,
                         "[%s] R_CMD(CAS GETCTGIDCASALLBITMAP) ERROR :rc = %d\n",
                         "[%s] R_CMD(CAS GETCTGIDCASALLBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n",
                         "[%s] R_CMD(CAS GETCTGIDCASALLBITMAP) ERROR :CTGID bitmap is not suppored.\n"};
    const jnl_walk rw = {g,
                         &g->r_jnl,
                         true,
                         g,
                         "[%s] R_CMD(GETCTGIDCASALLBITMAP) ERROR :rc = %d\n",
                         "[%s] R_CMD(GETCTGIDCASALLBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n",
                         "[%s] R_CMD(GETCTGIDCASALLBITMAP) ERROR :CTGID bitmap is not suppored.\n"};
    if (int rc = walk_journals(g, cw, casmap); rc != 0) return rc;
    if (int rc = walk_journals(g, rw, rmap); rc != 0) return rc;
    // g's map goes first to match the dump titles, "remote bitmaps" and then "cascade remote
    // bitmaps".
    return choose_on_maps(g, rmap, casmap, casallbitmap_texts, entry0_jnlpair(g));
}

// Checks a designated id once per context. It finds the id the group already runs under, queries
// the arrays involved, and accepts the id if it equals that reference or, without a reference, if
// it is free on both maps.
int checkctgid_fg(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    // All three flags have to be set: the check applies to a fence change to SYNC-CTG with a
    // designated id. For anything less it returns 0 without a query.
    const uint32_t need = PO_FENCECHG | PO_SYNCCTG | PO_CTGID;
    if (g->fg_result != -1 || (op->type != PT_RESYNC && op->type != PT_CAS_RESYNC) ||
        (op->flags & need) != need)
        return 0;
    if (i < 0 || i >= g->count) return -1;
    const pairvol &e = g->pv[i];
    const bool cas = op->type == PT_CAS_RESYNC;
    // A cascaded resync queries no local half, so only the remote half is tested for crossing
    // arrays.
    if (cas ? e.r.xdkc != 0 : spans(e)) {
        qarndg_logf("[%s] L_CMD(GETCTGID) ERROR : Group(%s) crossed Multiple DKC.\n", g->cmdname, g->grpname);
        return EX_EXTCTG;
    }
    int ref = -1;
    // Zeroed, unlike the replies elsewhere, because the side that is not queried is still read
    // below.
    ctg_reply lr{}, rr{};
    const bool lq = !cas, rq = !(op->flags & PO_LOCAL);
    if (lq) {
        ref = fg_reference(g, e, false, ref);
        if (int rc = fg_query(g, false, &lr); rc != 0) return rc;
    }
    if (rq) {
        // Called with the local result, so a reference from the remote half replaces the local
        // one, which remains when the remote half offers none.
        ref = fg_reference(g, e, true, ref);
        if (int rc = fg_query(g, true, &rr); rc != 0) return rc;
    }
    // A side not asked counts as an empty map with the other side's largest id.
    if (!lq) lr.p[CTG_QMAX] = rq ? rr.p[CTG_QMAX] : 0;
    if (!rq) rr.p[CTG_QMAX] = lq ? lr.p[CTG_QMAX] : 0;

    const int d = op->ctgid;
    // Also serves as the "already checked" mark, so the calls for later entries return at once. It
    // is set before the tests and therefore does not show that the id was accepted.
    g->fg_result = d;
    // The unasked side has no byte 313, so its copied byte 261 is used: if the remote reply of a
    // cascaded resync gives 127 in byte 261 and 63 in byte 313, the limit is the lower of 127 and
    // 63, hence 63.
    const int lim = max313(lr) < max313(rr) ? max313(lr) : max313(rr);
    if (d < 0 || d > lim) {
        qarndg_logf("[%s] L_CMD(CHECKCTGIDFG) ERROR : requires '0 <= CTGID(%d) <= QARNMAXCTGID(%d)'.\n",
                    g->cmdname, d, lim);
        umsg_err("%s: requires '0 <= QARNCTGID <= %d'\n", g->cmdname, lim);
        return EX_INVARG;
    }
    if (ref != -1 && ref != d) {
        qarndg_logf("[%s] L_CMD(CHECKCTGIDFG) ERROR : A different CTGID(%d) is used in the group. "
                    "(designated CTGID:%d)\n",
                    g->cmdname, ref, d);
        return EX_ENQCTG;
    }
    // A reference that reaches this line equals d, so the group itself may be what holds the id
    // and the maps are not consulted. Without one, the id must be unused on both sides.
    if (ref != -1 || (ctg_is_free(lr.p, d) && ctg_is_free(rr.p, d))) return 0;
    umsg_err("%s: designated CTGID(%d) is already used.\n", g->cmdname, d);
    qarndg_logf("[%s] L_CMD(CHECKCTGIDFG) ERROR : designated CTGID(%d) is already used.\n", g->cmdname, d);
    dump2("local bitmap", lr.p + CTG_MAP, "remote bitmap", rr.p + CTG_MAP);
    return EX_INVARG;
}
