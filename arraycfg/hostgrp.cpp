// Host group and host requests: the host groups of a port (by short or long name, as iSCSI
// targets, across all ports), one host group looked up, host groups created, changed and
// deleted, a host group's option and host mode, the hosts of a host group, LU paths.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/qarndg.h"
#include "lib/wire/cfgreq.h"
#include "lib/wire/text.h"
#include "osd/byteorder.h"

using namespace parm_lunhst;
namespace grp = parm_lungrp;

namespace {

// The first two codes go into the requests that read, the last two into the ones that change
// something. The set_req helper below must be given one of the last two, since it adds the login
// pair and mode bits.
constexpr uint8_t SC_GRP = 0xD7, SC_HST = 0xE1, SC_SETGRP = 0xE3, SC_SETHST = 0xE5;

// Allocates `pages` pages of `len` bytes into r->list, copies page 0 from block byte 24 and
// reads the rest. 0, -11 or the failing page's result (the list then freed).
int read_list(areq_res *r, const lcmd_msg &req, const lcmd_msg &first, int pages, size_t len,
              const char *name, const char *op)
{
    uint8_t *l = static_cast<uint8_t *>(std::calloc(size_t(pages), len));
    if (!l) return AREQ_NOMEM;
    // From here the buffer belongs to r->list, so the failure path below frees it through
    // areq_drop_list and not with a plain free.
    areq_put_list(r, l, size_t(pages) * len);
    std::memcpy(l, first.parm + LIST, len);
    // Page 0 is already in place from `first`. `req` must be the request as it was before sending,
    // because areq_send puts the reply into the same message.
    int rc = areq_next_pages(req, pages, l, len, LIST, name, op);
    if (rc < 0) {
        areq_drop_list(r);
        return rc;
    }
    return 0;
}

// The lookup of host group `host_grp` in the table of form `form`: 0, -51 or the result.
int grp_lookup(areq_res *r, const char *name, int form, lcmd_msg *first)
{
    // `first` is the reply to a form 1 request the caller has already sent; its count is used and
    // one exchange is saved. With null, the function asks for the count itself. A second request
    // then fetches the page that holds the wanted entry.
    const areq_ctx *c = r->ctx;
    const bool ex = form == 1;
    const char *op = ex ? "GET_LUN_GRP_LN/EX" : "GET_LUN_GRP_LN";
    lcmd_msg m;
    areq_port_req(&m, r, SC_GRP);
    m.parm[grp::FORM] = uint8_t(form);
    // Kept because areq_send overwrites m with the reply, and the page request further down needs
    // the untouched block.
    lcmd_msg req = m;
    int rc = first ? 0 : areq_send(&m, name, op);
    if (rc < 0) return rc;
    if (first) m = *first;
    int n = areq_count(m);
    const int per = ex ? 7 : 30;
    const size_t ent = ex ? HGRP_ENT1 : HGRP_ENT0;
    // Host group numbers index the table from 0, so with n = 5 the last valid one is 4, and an
    // empty table gives -51 for every number.
    if (c->host_grp >= n) return AREQ_NOOBJ;
    m = req;
    // Host group 65 is entry 5 of page 2 in the short form (30 a page) and entry 2 of page 9 in
    // the long form (7 a page).
    m.desc.p4 = c->host_grp / per;
    if ((rc = areq_send(&m, name, op)) < 0) return rc;
    // The names start at block byte 24: 472 bytes cover 7 names of 64, 504 bytes cover 30 names of
    // 16.
    std::memcpy(r->reply, m.parm, ex ? 472 : 504);
    text_copy(r->grp_name, sizeof r->grp_name, m.parm + LIST + ent * size_t(c->host_grp % per), ent);
    areq_ids(r, &m);
    return 0;
}

// The plain list of host group names, 30 a page.
int grp_list0(areq_res *r, const char *name)
{
    const char *op = "GET_LUN_GRP_LN";
    lcmd_msg m;
    areq_port_req(&m, r, SC_GRP);
    lcmd_msg req = m;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    int n = areq_count(m);
    int pages = areq_pages_plus1(n, 30);
    if (pages < 0) return areq_badcount(name, op, n);
    // The count is stored before the pages are read, so after a failure go by the result and not
    // by r->count.
    r->count = n;
    r->name_len = 16;
    if ((rc = read_list(r, req, m, pages, 30 * HGRP_ENT0, name, op)) < 0) return rc;
    areq_ids(r, &m);
    return 0;
}

} // namespace

int lcmd_get_lun_grp_ln(areq_res *r, const char *name) { return grp_lookup(r, name, 0, nullptr); }

// Asks for long names first and falls back to the short table when the array does not answer in
// that form. name_len tells the caller which kind it got: 16 unless the long lookup succeeds, then
// 64.
int lcmd_get_lun_grp_ln_ex(areq_res *r, const char *name)
{
    r->name_len = 16;
    lcmd_msg m;
    areq_port_req(&m, r, SC_GRP);
    m.parm[grp::FORM] = 1;
    int rc = areq_send(&m, name, "GET_LUN_GRP_LN/EX");
    if (rc < 0) return rc;
    // The reply in m is not passed on here: the short table is asked for its own count.
    if (m.parm[grp::REPLY_FORM] == 0) return grp_lookup(r, name, 0, nullptr);
    if ((rc = grp_lookup(r, name, 1, &m)) == 0) r->name_len = 64;
    return rc;
}

int lcmd_get_lun_grp_ln_all(areq_res *r, const char *name) { return grp_list0(r, name); }

int lcmd_get_lun_grp_ln_ex_all(areq_res *r, const char *name)
{
    const char *op = "GET_LUN_GRP_LN/EX";
    r->name_len = 16;
    lcmd_msg m;
    areq_port_req(&m, r, SC_GRP);
    m.parm[grp::FORM] = 1;
    lcmd_msg req = m;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    // The short list is then requested from the start; grp_list0 sets count and name_len itself.
    if (m.parm[grp::REPLY_FORM] == 0) return grp_list0(r, name);
    int n = areq_count(m);
    int pages = areq_pages_plus1(n, 7);
    if (pages < 0) return areq_badcount(name, op, n);
    r->count = n;
    if ((rc = read_list(r, req, m, pages, 7 * HGRP_ENT1, name, op)) < 0) return rc;
    // Set after the pages are in, so a failed read leaves name_len at 16.
    r->name_len = 64;
    areq_ids(r, &m);
    return 0;
}

// Each target has a page of its own, so the count is also the number of pages and no rounding is
// needed. An empty port returns 0 with no list, and name_len then stays 16.
int lcmd_get_lun_grp_ln_iscsiname(areq_res *r, const char *name)
{
    const char *op = "GET_LUN_GRP_LN/ISCSINAME";
    r->name_len = 16;
    lcmd_msg m;
    areq_port_req(&m, r, SC_GRP);
    m.parm[grp::FORM] = 2;
    lcmd_msg req = m;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    int n = areq_count(m);
    if (!areq_count_ok(n)) return areq_badcount(name, op, n);
    r->count = n;
    // The ids are taken before the empty case returns, so they are filled with or without targets.
    areq_ids(r, &m);
    if (n == 0) {
        areq_no_list(r);
        return 0;
    }
    if ((rc = read_list(r, req, m, n, HGRP_ENT2, name, op)) < 0) return rc;
    r->name_len = 223;
    return 0;
}

int lcmd_get_lun_grp_ln_allhgrp(areq_res *r, const char *name)
{
    const char *op = "GET_LUN_GRP_LN/ALLHGRP";
    const areq_ctx *c = r->ctx;
    // The form starts with no list; what `list` held is the caller's and is not freed.
    areq_no_list(r);
    lcmd_msg m;
    areq_port_req(&m, r, SC_GRP);
    // Replaces the port that areq_port_req took from the context with the one the caller put in
    // at_port.
    m.desc.p1 = r->at_port;
    m.parm[grp::FORM] = 3;
    uint16_t first = 0, last = 0;
    // Limits the request to the range of resource groups that the login table gives for this unit.
    auth_rgrange(c->auth_tbl, c->unit_id, &first, &last);
    put_be16(m.parm + grp::RG_FIRST, first);
    put_be16(m.parm + grp::RG_LAST, last);
    lcmd_msg req = m;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    // An array that answers in another form does not know this request, and its counts must not be
    // read as if it did.
    if (m.parm[grp::REPLY_FORM] != 3) return AREQ_NOSUP;
    int n = areq_count(m);
    int n2 = int32_t(get_be32(m.parm + grp::COUNT2));
    if (!areq_count_ok(n) || !areq_count_ok(n2)) return areq_badcount(name, op, areq_count_ok(n) ? n2 : n);
    r->count = n;
    r->count2 = n2;
    areq_ids(r, &m);
    if (n == 0 && n2 == 0) return 0;
    // Both counts share the same pages, so the larger one decides: 13 and 4 give 13 / 6 + 1 = 3
    // pages. An exact multiple such as 12 also gives 3, the last page being spare.
    return read_list(r, req, m, std::max(n, n2) / 6 + 1, 6 * HGRP_ENT3, name, op);
}

// Works on a pair and not on an areq_res, so it builds a context holding just the unit. The pair
// is written after the send has succeeded; a failure leaves it as it was.
int lcmd_get_lun_grp(pairvol *pv, int port, int unit, const char *name)
{
    areq_ctx c;
    c.unit_id = unit;
    lcmd_msg m;
    areq_init(&m, &c, SC_GRP);
    m.desc.p1 = port;
    int rc = areq_send(&m, name, "GET_LUN_GRP");
    if (rc < 0) return rc;
    pv->l.ld_w434 = get_be16(m.parm + grp::RSGID);
    pv->rsp_serial = m.desc.serial;
    pv->rsp_unit = unit;
    return 0;
}

// The ending of the SETs that send the lock-pass flag: build-only check, send, lines.
static int set_send(lcmd_msg *m, const areq_res *r, const char *name, const char *op, bool lockpass)
{
    // A build-only run ends here with 0: the request has been put together and checked but does
    // not reach the array.
    if (r->ctx->flags & AREQ_BUILDONLY) return 0;
    int rc = areq_send(m, name, op);
    if (rc < 0) {
        if (lockpass) areq_lockpass_log();
        return rc;
    }
    return 0;
}

// A SET of the host group family: the port, the partition byte, the login, the selector and
// the mode bits.
static void set_req(lcmd_msg *m, const areq_res *r, uint8_t sc)
{
    areq_port_req(m, r, sc);
    areq_put_login(m, r->ctx);
    // Or-ed in, so mode bits already set while the request was built stay.
    m->desc.mode |= r->ctx->mode_bits;
}

int lcmd_set_lun_grp(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, r, SC_SETGRP);
    uint8_t *b = m.parm;
    put_be16(b + grp::HOSTGRP, c->host_grp);
    b[grp::TYPECODE] = areq_typecode(c->obj_type);
    b[LOCKPASS] = areq_lockpass();
    // Names go along with type code 2 alone, and the iSCSI name further needs port type 4, so
    // r->port_type has to be filled in before this call.
    if (b[grp::TYPECODE] == 2) {
        areq_put_text(b + grp::NAME, AREQ_NAMESZ, c->obj_name);
        if (r->port_type == 4) areq_put_text(b + grp::ISCSINAME, AREQ_ISCSISZ - 1, c->iscsi_name);
    }
    return set_send(&m, r, name, "SET_LUN_GRP", true);
}

int lcmd_set_lun_hst_attr(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, r, SC_SETHST);
    put_be16(m.parm + HOSTGRP, c->host_grp);
    m.parm[OPER] = 8;
    // Three states: 1 sends 1, 0 sends 2, and any other value sends 0.
    m.parm[ATTR] = c->sw1 == 1 ? 1 : c->sw1 == 0 ? 2 : 0;
    return set_send(&m, r, name, "SET_LUN_HST", false);
}

int lcmd_set_lun_hst_mode(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    // The host-mode table must end before the login pair at block byte 472.
    if (c->obj_type != 4 && (c->val_list_n < 0 || c->val_list_n > AREQ_VALMAX)) return AREQ_INVARG;
    lcmd_msg m;
    set_req(&m, r, SC_SETHST);
    uint8_t *b = m.parm;
    put_be16(b + HOSTGRP, c->host_grp);
    // A first value: for object type 4 the branches below may replace it with 6 or 7.
    b[OPER] = areq_typecode(c->obj_type);
    b[HSTBYTE] = c->hst_byte1;
    b[LOCKPASS] = areq_lockpass();
    if (c->obj_type == 4) {
        b[ISCSIAUTH] = c->iscsi_auth;
        // On is sent as 2 and off as 1; without the option bit the byte is left alone.
        if (c->opt2 & 0x400) b[ISCSISW] = c->on_off == 1 ? 2 : 1;
        // This option wins over operation code 0x4022 when both are present. The identifier's
        // length follows id_kind: 32 bytes for 's', none for 'r', 12 for the rest.
        if (c->opt1 & 0x100000) {
            b[OPER] = 6;
            if (c->id_kind == 's')
                std::memcpy(b + IDDATA, c->id_data, 32);
            else if (c->id_kind != 'r')
                std::memcpy(b + IDDATA, c->id_data, 12);
        } else if (c->op_code == 0x4022) {
            b[OPER] = 7;
            put_be16(b + HOSTMODE, c->host_mode);
            areq_put_text(b + ISCSINICK, 32, c->obj_name);
        }
    } else {
        put_be16(b + HOSTMODE, c->host_mode);
        b[SW2] = c->sw2;
        // r->count is the number of two-byte entries in ldev_list here, not a result, so the
        // caller must set it after any read that changed it. A count of 40 sends the first 36, a
        // negative one sends none.
        int n = std::clamp(r->count, 0, 36);
        b[NLDEV] = uint8_t(n);
        std::memcpy(b + LDEVS, r->ldev_list, size_t(n) * 2);
        b[NVAL] = uint8_t(c->val_list_n);
        // Each entry has its own value byte but repeats the same host group and host mode.
        for (int i = 0; i < c->val_list_n; i++) {
            uint8_t *e = b + VALS + VAL_SIZE * i;
            e[0] = uint8_t(c->val_list[i]);
            put_be16(e + VAL_HOSTGRP, c->host_grp);
            put_be16(e + VAL_MODE, c->host_mode);
        }
    }
    return set_send(&m, r, name, "SET_LUN_HST", true);
}

int lcmd_set_lun_hst_path(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, r, SC_SETHST);
    uint8_t *b = m.parm;
    b[OPER] = c->obj_type == 6 ? 5 : 4;
    b[LPKIND] = c->lp_val1_kind;
    // Writes the low 48 bits with the highest byte first: 0x010203040506 becomes 01 02 03 04 05
    // 06.
    for (int i = 0; i < 6; i++) b[LPVALUE + i] = uint8_t(c->lp_val1 >> (8 * (5 - i)));
    b[NLDEV] = 1;
    b[LDEVS] = r->ldev_list[0];
    b[LDEVS + 1] = r->ldev_list[1];
    // Both fields come from the reply of an earlier read, so r->reply must still hold it. Requests
    // such as the host group lookup overwrite that buffer and must not run in between.
    std::memcpy(b + LP_MAPBYTES, r->reply + 368, 2);
    std::memcpy(b + LP_MAPWORD, r->reply + 24, 4);
    return set_send(&m, r, name, "SET_LUN_HST", false);
}

int lcmd_set_lun_hst_path_dev(const grpctx *g, int i, const hst_path_arg &a)
{
    if (!g || i < 0 || i >= g->count) return AREQ_INVARG;
    const pv_half &h = g->pv[i].l;
    areq_ctx c;
    c.unit_id = h.unit;
    lcmd_msg m;
    areq_init(&m, &c, SC_SETHST);
    // Keeps the last four decimal digits of the port: 20003 is sent as 3.
    m.desc.p1 = h.port % 10000;
    m.desc.slpr = uint8_t(h.slpr);
    m.desc.mode |= a.mode_bits;
    uint8_t *b = m.parm;
    b[OPER] = a.path_kind == 2 ? 5 : 4;
    for (int k = 0; k < 6; k++) b[LPVALUE + k] = uint8_t(a.path_value >> (8 * (5 - k)));
    b[NLDEV] = 1;
    std::memcpy(b + LDEVS, h.ldev + 2, 2);
    // One copy fills two fields, which holds as long as LP_MAPWORD lies directly behind the two
    // bytes of LP_MAPBYTES.
    std::memcpy(b + LP_MAPBYTES, h.ldev + 274, 6); // and LP_MAPWORD
    // The login pair only where the manager tests resource groups and the unit's login holds an
    // array serial (the unit logs in to its array); the operation record's login table serves
    // when the arguments name none.
    c.auth_tbl = a.auth_tbl ? a.auth_tbl : g->op ? g->op->auth : nullptr;
    // The test looks at the context, so the unit and the login table must be in it by now.
    if (areq_rsglookup(&c)) areq_put_login(&m, &c);
    // The operation record's build-only flag holds as the argument's does.
    if (a.build_only || cmd_buildonly(g)) return 0;
    int rc = areq_send(&m, g->cmdname ? g->cmdname : "", "SET_LUN_HST");
    return rc < 0 ? rc : 0;
}

// GET_LUN_HST for an explicit address (the page and /HMO forms).
static int hst_at(areq_res *r, const char *name, bool hmo)
{
    const areq_ctx *c = r->ctx;
    const char *op = hmo ? "GET_LUN_HST/HMO" : "GET_LUN_HST";
    lcmd_msg m;
    areq_init(&m, c, SC_HST);
    // Port and host group come from at_port and at_hgrp, not from the context, so a caller can
    // walk over addresses without changing the context.
    m.desc.p1 = r->at_port;
    areq_put_partition(&m, r);
    areq_put_selector(&m, c->serial_sel);
    put_be16(m.parm + HOSTGRP, uint16_t(r->at_hgrp));
    if (hmo) m.parm[HSTBYTE] = 1;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    std::memcpy(r->reply, m.parm, 504);
    r->hst_info = m.parm[HSTBYTE];
    // The shorter identifier fills 12 bytes; clearing first keeps the tail of an earlier 32-byte
    // one from showing.
    std::memset(r->hst_ident, 0, sizeof r->hst_ident);
    if (hmo && m.parm[ATTR] == 1)
        std::memcpy(r->hst_ident, m.parm + IDDATA, 32);
    else
        std::memcpy(r->hst_ident, m.parm + IDENT, 12);
    // This is the array's total and may exceed what the single page in r->reply holds. The other
    // form leaves r->count untouched.
    if (!hmo) r->count = areq_count(m);
    areq_ids(r, &m);
    return 0;
}

int lcmd_get_lun_hst_page(areq_res *r, const char *name) { return hst_at(r, name, false); }
int lcmd_get_lun_hst_hmo(areq_res *r, const char *name) { return hst_at(r, name, true); }

int lcmd_get_lun_hst(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    const char *op = "GET_LUN_HST";
    int once = r->sel_once;
    // The one-time selector is used up before anything is sent, so it is gone even if this call
    // fails, and the next call uses the context's selector again.
    r->sel_once = 0;
    lcmd_msg m;
    areq_init(&m, c, SC_HST);
    m.desc.p1 = c->port;
    areq_put_partition(&m, r);
    if (once != 0) {
        areq_put_selector(&m, once);
        // With the one-time selector the request also names the serial in exec_serial.
        m.desc.serial = r->exec_serial;
    } else {
        areq_put_selector(&m, c->serial_sel);
    }
    put_be16(m.parm + HOSTGRP, c->host_grp);
    lcmd_msg req = m;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    int n = areq_count(m);
    int pages = areq_pages_plus1(n, 60);
    if (pages < 0) return areq_badcount(name, op, n);
    r->count = n;
    r->hst_info = m.parm[HSTBYTE];
    std::memset(r->hst_ident, 0, sizeof r->hst_ident);
    std::memcpy(r->hst_ident, m.parm + IDENT, 12);
    // A page is 480 bytes for 60 hosts, 8 bytes each. The list goes to host_list, apart from
    // r->list, and the caller frees it. A pointer already there is overwritten, not freed.
    r->host_list = static_cast<uint8_t *>(std::calloc(size_t(pages), 480));
    if (!r->host_list) return AREQ_NOMEM;
    std::memcpy(r->host_list, m.parm + LIST, 480);
    if ((rc = areq_next_pages(req, pages, r->host_list, 480, LIST, name, op)) < 0) {
        std::free(r->host_list);
        // Cleared so that the caller's own clean-up does not free the list a second time.
        r->host_list = nullptr;
        return rc;
    }
    areq_ids(r, &m);
    return 0;
}
