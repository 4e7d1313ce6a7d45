// Resource groups: the lists of an array's resource groups (GETRSRCGRP, extended code 4 of
// GET_CLI_PARAM, in a name form and a detail form), and creating, renaming and deleting
// groups, moving objects into a group and out of it again, and changing a group's settings
// (SETRSRCGRP, extended code 4 of SET_CLI_PARAM). Before a move the object's current group is
// looked up and must pass the login's permission test.
//
// The replies carry their page count in block bytes 0-1 and their entry count in block bytes
// 16-17; the lists keep no more entries than the pages they read hold.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_rsrcgrp;

namespace {

constexpr int32_t EXT_RSRCGRP = 4;

// The most pages a list of 16-bit numbered objects can fill at `per` entries a page.
int max_pages(int per) { return AREQ_COUNTMAX / per + 1; }

// The object a move names, by the first option bit that holds; 0 none.
enum obj_kind : uint8_t { K_NONE = 0, K_LDEV = 1, K_PGRP = 2, K_EXTGRP = 3, K_PORT = 4, K_HGRP = 5 };

obj_kind kind_of(const areq_ctx *c)
{
    if (c->opt1 & 0x8) return K_LDEV;
    if (c->opt2 & 0x1) return K_PGRP;
    if (c->opt2 & 0x2) return K_EXTGRP;
    if (c->opt1 & 0x200000) return K_HGRP;
    if (c->opt1 & 0x1) return K_PORT;
    return K_NONE;
}

uint16_t port_number(int port) { return uint16_t(port % 10000); }

// The object's current resource group into *g; *tested false when there is nothing to test
// (a parity-group list without the group). 0 or the look-up's failure.
int current_group(areq_res *r, obj_kind k, const char *name, int *g, bool *tested)
{
    const areq_ctx *c = r->ctx;
    *tested = true;
    areq_res s = areq_scratch(*r);
    int rc = 0;
    switch (k) {
    case K_LDEV:
        rc = lcmd_ldev_map_res(&s, c->ldev, c->unit_id, name);
        *g = s.ldev_rsg;
        break;
    case K_PGRP:
    case K_EXTGRP: {
        areq_ctx cc = *c;
        cc.opt2 |= 0x1;
        cc.op_code = k == K_EXTGRP ? 0x30E0 : 0x30D0;
        s.ctx = &cc;
        rc = lcmd_raidgrpprv_get(&s, name);
        *tested = rc >= 0 && s.count > 0;
        *g = s.pg_rsg;
        break;
    }
    case K_HGRP:
        s.at_port = c->port;
        s.at_hgrp = c->host_grp;
        rc = lcmd_get_lun_hst_page(&s, name);
        *g = get_be16(s.reply + 4);
        break;
    case K_PORT:
        rc = lcmd_get_lun_port(&s, name);
        *g = s.port_rsg;
        break;
    case K_NONE: break;
    }
    areq_free(&s);
    return rc < 0 ? rc : 0;
}

void set_req(lcmd_msg *m, const areq_res *r)
{
    areq_cli_req(m, r->ctx, AREQ_SET_CLI, EXT_RSRCGRP, 0, true);
    areq_put_partition(m, r);
}

// The object's number in the move request.
void put_object(uint8_t *b, const areq_ctx *c, obj_kind k)
{
    b[OBJKIND] = k;
    switch (k) {
    case K_LDEV: put_be16(b + OBJID, c->ldev); break;
    case K_PGRP:
    case K_EXTGRP:
        put_be16(b + OBJID, c->pg_num1);
        put_be16(b + OBJID2, c->pg_num2);
        break;
    case K_HGRP:
        put_be16(b + OBJID, port_number(c->port));
        put_be16(b + OBJID2, c->host_grp);
        break;
    case K_PORT: put_be16(b + OBJID, port_number(c->port)); break;
    case K_NONE: break;
    }
}

// A move into the group (reg) or back to group 0: the look-up and the permission test when
// they apply, then the request. *found receives the object's current group (0 without a
// look-up).
int move_prep(areq_res *r, obj_kind k, const char *name, int *found)
{
    *found = 0;
    if (!areq_rsglookup(r->ctx)) return 0;
    bool tested = false;
    int g = 0;
    if (int rc = current_group(r, k, name, &g, &tested); rc < 0) return rc;
    *found = g;
    return tested ? areq_rsgperm(r->ctx, g) : 0;
}

int set_send(lcmd_msg *m, areq_res *r, const char *name, const char *op)
{
    int rc = areq_cli_set(m, r, name, op);
    return rc < 0 ? rc : 0;
}

// The second port or LDEV of the object-type 15 and 16 forms.
uint16_t alt_object(const areq_ctx *c, obj_kind k)
{
    return k == K_LDEV ? c->alt_ldev : uint16_t(c->alt_port);
}

} // namespace

obj_ent *lcmd_getrsrcgrp_names(const char *name, int unit, uint8_t kind, const char *grp, const areq_ctx *c)
{
    const char *op = "GET_CLI_PARAM/GETRSRCGRP";
    lcmd_msg m;
    areq_init(&m, c, AREQ_GET_CLI);
    m.desc.unit = unit;
    m.desc.p1 = EXT_RSRCGRP;
    areq_put_selector(&m, c->serial_sel);
    if (grp) areq_put_text(m.parm + NAME, 32, grp);
    const lcmd_msg req = m;
    if (areq_send(&m, name, op) < 0) return nullptr;
    const int pages = std::max(1, int(get_be16(m.parm + PAGES)));
    const int n = get_be16(m.parm + NENT);
    if (pages > max_pages(RSG_NAMES_PER)) {
        areq_badpages(name, op, pages);
        return nullptr;
    }
    // Room for every page's entries and the end entry.
    const size_t slots = size_t(pages) * RSG_NAMES_PER;
    obj_ent *l = static_cast<obj_ent *>(std::calloc(slots + 1, sizeof(obj_ent)));
    if (!l) return nullptr;
    for (int page = 0;; page++) {
        for (int i = 0; i < RSG_NAMES_PER; i++) {
            const uint8_t *e = m.parm + ENTS + RSG_NAME_ENT * size_t(i);
            obj_ent &o = l[size_t(page) * RSG_NAMES_PER + size_t(i)];
            std::memcpy(o.name, e, 32);
            o.term = 0;
            o.kind = kind;
            std::memcpy(o.data, e + 32, 6);
        }
        if (page + 1 >= pages) break;
        m = req;
        m.desc.p4 = page + 1;
        if (areq_send(&m, name, op) < 0) {
            std::free(l);
            return nullptr;
        }
    }
    // The end entry after the entries the reply counts, never past those converted.
    obj_ent &end = l[std::min(size_t(n), slots)];
    std::memset(&end, 0, sizeof end);
    end.kind = OBJ_END;
    return l;
}

int lcmd_getrsrcgrp_detail(areq_res *r, const char *name)
{
    const char *op = "GET_CLI_PARAM/GETRSRCGRP/DETAIL";
    lcmd_msg m;
    areq_cli_req(&m, r->ctx, AREQ_GET_CLI, EXT_RSRCGRP, 1, true);
    const lcmd_msg req = m;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    const int pages = std::max(1, int(get_be16(m.parm + PAGES)));
    if (pages > max_pages(RSG_DETAIL_PER)) return areq_badpages(name, op, pages);
    const size_t page_bytes = RSG_DETAIL_ENT * RSG_DETAIL_PER;
    // What rg_detail held is the caller's: a new list replaces the pointer.
    r->rg_detail = static_cast<uint8_t *>(std::calloc(size_t(pages), page_bytes));
    if (!r->rg_detail) return AREQ_NOMEM;
    // The count never names more entries than the pages hold.
    r->count = std::min(int(get_be16(m.parm + NENT)), pages * RSG_DETAIL_PER);
    std::memcpy(r->rg_detail, m.parm + ENTS, page_bytes);
    if ((rc = areq_next_pages(req, pages, r->rg_detail, page_bytes, ENTS, name, op, &m)) < 0) {
        std::free(r->rg_detail);
        r->rg_detail = nullptr;
        r->count = 0;
        return rc;
    }
    areq_ids(r, &m);
    return 0;
}

int lcmd_getrsrcgrp(areq_res *r, const char *name)
{
    const char *op = "GET_CLI_PARAM, ext. code:GETRSRCGRP";
    lcmd_msg m;
    areq_cli_req(&m, r->ctx, AREQ_GET_CLI, EXT_RSRCGRP, 0, false);
    areq_put_partition(&m, r);
    const lcmd_msg req = m;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    return areq_full_list(r, m, req, get_be16(m.parm + NENT), RSG_NAMES_PER, RSG_NAME_ENT, ENTS, name, op);
}

int lcmd_rsrcgrp_reg(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, r);
    uint8_t *b = m.parm;
    const obj_kind k = kind_of(c);
    if (k == K_NONE) {
        if (c->opt2 & 0x800000) { // rename
            b[ACTION] = 3;
            b[SUBOP] = 2;
            put_be16(b + GROUP, c->rg_num);
        } else {
            b[ACTION] = 1;
            b[SUBOP] = 0;
            if (c->opt2 & 0x1000) {
                b[MODEL] = c->ext_model;
                put_be32(b + SERIAL, c->ext_serial);
            }
        }
        areq_put_text(b + NAME, 32, c->obj_name);
    } else {
        int found = 0;
        if (int rc = move_prep(r, k, name, &found); rc < 0) return rc;
        put_object(b, c, k);
        const bool second = c->obj_type == 15 && (k == K_LDEV || k == K_PORT);
        if (second) {
            b[ACTION] = 1;
            b[SUBOP] = 6;
            put_be16(b + GROUP, uint16_t(found));
            put_be16(b + ALT, alt_object(c, k));
            if (k == K_LDEV && (c->opt2 & 0x4)) put_be16(b + ALTNUM, c->alt_num);
            if (k == K_LDEV && (c->opt1 & 0x40)) areq_put_text(b + ALTNAME, 18, c->obj_name);
        } else {
            b[ACTION] = 3;
            b[SUBOP] = 1;
            put_be16(b + GROUP, uint16_t(r->rg_id));
        }
    }
    return set_send(&m, r, name,
                    b[ACTION] == 1 ? "SET_CLI_PARAM/SETRSRCGRP/REG" : "SET_CLI_PARAM/SETRSRCGRP/SET/REG");
}

int lcmd_rsrcgrp_del(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, r);
    uint8_t *b = m.parm;
    const obj_kind k = kind_of(c);
    if (k == K_NONE) {
        b[ACTION] = 2;
        b[SUBOP] = 0;
        put_be16(b + GROUP, uint16_t(r->rg_id));
    } else {
        int found = 0;
        if (int rc = move_prep(r, k, name, &found); rc < 0) return rc;
        put_object(b, c, k);
        if (c->obj_type == 16 && (k == K_LDEV || k == K_PORT)) {
            b[ACTION] = 2;
            b[SUBOP] = 7;
            put_be16(b + ALT, alt_object(c, k));
        } else {
            b[ACTION] = 3;
            b[SUBOP] = 1; // back to group 0: bytes 48-49 stay 0
        }
    }
    return set_send(&m, r, name,
                    b[ACTION] == 2 ? "SET_CLI_PARAM/SETRSRCGRP/DEL" : "SET_CLI_PARAM/SETRSRCGRP/SET/DEL");
}

int lcmd_rsrcgrp_set(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, r);
    uint8_t *b = m.parm;
    b[ACTION] = 3;
    put_be16(b + GROUP, uint16_t(r->rg_id));
    if (c->opt2 & 0x1000) {
        b[SUBOP] = 3;
        b[MODEL] = c->ext_model;
        put_be32(b + SERIAL, c->ext_serial);
    } else if (c->opt2 & 0x400) {
        b[SUBOP] = 5;
        b[ON] = c->on_off == 1 ? 1 : 2;
    } else {
        b[SUBOP] = 4;
    }
    return set_send(&m, r, name, "SET_CLI_PARAM/SETRSRCGRP/SET");
}
