// WWN, login and iSCSI initiator requests: the WWNs of a host group (alone, with nicknames,
// as iSCSI names, with the CHAP users of initiators and targets), the WWNs logged in to or
// configured on a port, and the change of a host group's WWNs, iSCSI names and CHAP users.
//
// A CHAP user name and secret leave this process only scrambled, and every buffer that held
// them, plain or scrambled, is wiped before it is given back.
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/authmsg.h"
#include "lib/qarndg.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_lunwwn;

namespace {

constexpr uint8_t SC_WWN = 0xC9, SC_CONF = 0xD8, SC_LOGIN = 0xD9, SC_SETWWN = 0xE4;

// How one list is read: entry size, entries a page, the page rule, the allocation.
struct list_form {
    const char *op;
    size_t ent;
    int per;
    enum { PLUS1, CEIL, EACH } rule;
    size_t alloc_page; // bytes a page allocated (EACH: bytes an entry)
};

// The CHAP user entry of one reply: block bytes 24-27, the user name unscrambled with the
// key byte of block byte 252, the key byte.
void chap_entry(uint8_t *dst, const uint8_t *b)
{
    std::memcpy(dst, b + CHAP_LEAD, 4);
    auth_unscramble(dst + 4, b + AUTH_PA_CHAPUSER, 224, b[AUTH_PA_CHAPKEY1]);
    dst[228] = b[AUTH_PA_CHAPKEY1];
}

// Reads a list whose first reply is `first` (the request `req` repeated for the later pages).
int read_form(areq_res *r, const lcmd_msg &req, const lcmd_msg &first, const list_form &f, const char *name,
              bool chap)
{
    int n = areq_count(first);
    if (!areq_count_ok(n)) return areq_badcount(name, f.op, n);
    r->count = n;
    areq_ids(r, &first);
    if (f.rule == list_form::EACH) {
        if (n == 0) {
            areq_no_list(r);
            return 0;
        }
        uint8_t *l = static_cast<uint8_t *>(std::calloc(size_t(n), f.alloc_page));
        if (!l) return AREQ_NOMEM;
        areq_put_list(r, l, size_t(n) * f.alloc_page);
        lcmd_msg m = first;
        for (int i = 0; i < n; i++) {
            if (i > 0) {
                m = req;
                m.desc.p4 = i;
                int rc = areq_send(&m, name, f.op);
                if (rc < 0) {
                    areq_drop_list(r);
                    return rc;
                }
            }
            if (chap)
                chap_entry(r->list + CHAP_ENT * size_t(i), m.parm);
            else
                std::memcpy(r->list + f.ent * size_t(i), m.parm + LIST, f.ent);
        }
        return 0;
    }
    int pages = f.rule == list_form::PLUS1 ? areq_pages_plus1(n, f.per) : areq_pages_ceil(n, f.per);
    int alloc = n / f.per + 1;
    uint8_t *l = static_cast<uint8_t *>(std::calloc(size_t(alloc), f.alloc_page));
    if (!l) return AREQ_NOMEM;
    areq_put_list(r, l, size_t(alloc) * f.alloc_page);
    size_t len = f.ent * size_t(f.per);
    std::memcpy(r->list, first.parm + LIST, len);
    // Page p lands at p * len; the allocation of n / per + 1 pages holds every page read.
    int rc = areq_next_pages(req, pages, r->list, len, LIST, name, f.op);
    if (rc < 0) {
        areq_drop_list(r);
        return rc;
    }
    return 0;
}

int wwn_list(areq_res *r, const char *name, uint8_t form, const list_form &f)
{
    lcmd_msg m;
    areq_port_req(&m, r, SC_WWN);
    m.parm[FORM] = form;
    if (form == 0)
        areq_put_text(m.parm + GRPNAME, 16, r->grp_name);
    else
        areq_put_text(m.parm + GRPNAME, 64, r->grp_name);
    lcmd_msg req = m;
    int rc = areq_send(&m, name, f.op);
    if (rc < 0) return rc;
    return read_form(r, req, m, f, name, form == 3 || form == 4);
}

const list_form F_LOGIN48 = {"GET_PPC_LOGIN_LN", 48, 10, list_form::CEIL, 480};
const list_form F_LOGIN144 = {"GET_PPC_LOGIN_LN/64", 144, 3, list_form::CEIL, 432};
const list_form F_CONF48 = {"GET_PPC_CONF_LN", 48, 10, list_form::CEIL, 480};
const list_form F_CONF144 = {"GET_PPC_CONF_LN/64", 144, 3, list_form::CEIL, 432};

// The /64 form from the first reply of the plain request.
int ext_list(areq_res *r, const char *name, const lcmd_msg *first, uint8_t sc, const list_form &f)
{
    lcmd_msg req;
    areq_port_req(&req, r, sc);
    req.parm[LOGIN_FORM] = 1;
    req.desc.mode = CMD_M_PAIR | (req.desc.mode & CMD_M_SELECT);
    r->login_form = 1;
    return read_form(r, req, *first, f, name, false);
}

int login_or_conf(areq_res *r, const char *name, uint8_t sc)
{
    const bool conf = sc == SC_CONF;
    const list_form &f48 = conf ? F_CONF48 : F_LOGIN48;
    lcmd_msg m;
    areq_port_req(&m, r, sc);
    m.parm[LOGIN_FORM] = 1;
    lcmd_msg req = m;
    int rc = areq_send(&m, name, f48.op);
    if (rc < 0) return rc;
    if (conf) r->ppc_info = m.parm[PPC_INFO];
    if (m.parm[REPLY_FORM64] == 1) return ext_list(r, name, &m, sc, conf ? F_CONF144 : F_LOGIN144);
    r->login_form = 0;
    return read_form(r, req, m, f48, name, false);
}

} // namespace

int lcmd_get_lun_wwn(areq_res *r, const char *name)
{
    return wwn_list(r, name, 0, {"GET_LUN_WWN", 8, 60, list_form::PLUS1, 480});
}

int lcmd_get_lun_wwn_name(areq_res *r, const char *name)
{
    return wwn_list(r, name, 1, {"GET_LUN_WWN/WWN&NAME", 80, 6, list_form::CEIL, 480});
}

int lcmd_get_lun_wwn_iscsiname(areq_res *r, const char *name)
{
    return wwn_list(r, name, 2, {"GET_LUN_WWN/ISCSINAME", 290, 1, list_form::EACH, 290});
}

int lcmd_get_lun_wwn_chapuser_ini(areq_res *r, const char *name)
{
    return wwn_list(r, name, 3, {"GET_LUN_WWN/CHAPUSER/INITIATOR", CHAP_ENT, 1, list_form::EACH, 290});
}

int lcmd_get_lun_wwn_chapuser_targ(areq_res *r, const char *name)
{
    return wwn_list(r, name, 4, {"GET_LUN_WWN/CHAPUSER/TARGET", CHAP_ENT, 1, list_form::EACH, 290});
}

int lcmd_get_ppc_login_ln(areq_res *r, const char *name) { return login_or_conf(r, name, SC_LOGIN); }
int lcmd_get_ppc_conf_ln(areq_res *r, const char *name) { return login_or_conf(r, name, SC_CONF); }

int lcmd_get_ppc_login_ln_ext(areq_res *r, const char *name, const lcmd_msg *first)
{
    return ext_list(r, name, first, SC_LOGIN, F_LOGIN144);
}

int lcmd_get_ppc_conf_ln_ext(areq_res *r, const char *name, const lcmd_msg *first)
{
    r->ppc_info = first->parm[PPC_INFO];
    return ext_list(r, name, first, SC_CONF, F_CONF144);
}

int lcmd_get_ppc_login_ln_iscsiname(areq_res *r, const char *name)
{
    const list_form f = {"GET_PPC_LOGIN_LN/ISCSINAME", 288, 1, list_form::EACH, 288};
    lcmd_msg m;
    areq_port_req(&m, r, SC_LOGIN);
    m.parm[LOGIN_FORM] = 2;
    lcmd_msg req = m;
    int rc = areq_send(&m, name, f.op);
    if (rc < 0) return rc;
    r->login_form = 2;
    return read_form(r, req, m, f, name, false);
}

int lcmd_set_lun_wwn(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_port_req(&m, r, SC_SETWWN);
    areq_put_login(&m, c);
    m.desc.mode |= c->mode_bits;
    uint8_t *b = m.parm;
    put_be16(b + HOSTGRP, c->host_grp);
    b[LOCKPASS] = areq_lockpass();
    const uint8_t code = areq_typecode(c->obj_type);
    b[OPER] = code;
    switch (c->op_code) {
    case 0x1080:
    case 0x2080:
    case 0x4080:
    case 0x4081:
        std::memcpy(b + WWN, c->wwn, 8);
        if (c->opt1 & 0x40) areq_put_text(b + NICKNAME, AREQ_NAMESZ, c->obj_name);
        break;
    case 0x1081:
    case 0x2081:
    case 0x4082:
    case 0x4083:
        b[OPER] = uint8_t(code + 3);
        areq_put_text(b + ISCSINAME, AREQ_ISCSISZ - 1, c->iscsi_name);
        if (c->op_code == 0x4083 && (c->opt1 & 0x40)) areq_put_text(b + ISCSINICK, 32, c->obj_name);
        break;
    case 0x1082:
    case 0x2082:
    case 0x4084:
    case 0x4085: {
        b[OPER] = uint8_t(code + 6);
        uint8_t key1, key2;
        auth_keypair(&key2, &key1);
        b[CHAP_SW] = c->on_off == 1 ? 2 : 1;
        uint8_t plain[AREQ_ISCSISZ] = {};
        areq_put_text(plain, AREQ_ISCSISZ - 1, c->chap_user);
        auth_scramble(b + AUTH_PA_CHAPUSER, plain, AUTH_CHAPUSERSZ, key1);
        b[AUTH_PA_CHAPKEY1] = key1;
        if (c->op_code == 0x4085 && (c->opt1 & 0x40)) {
            areq_put_text(plain, AREQ_SECRETSZ, c->chap_secret);
            auth_scramble(b + AUTH_PA_CHAPSECRET, plain, AUTH_CHAPSECRETSZ, key2);
            b[AUTH_PA_CHAPKEY2] = key2;
        }
        auth_wipe(plain, sizeof plain);
        key1 = key2 = 0;
        break;
    }
    default: break;
    }
    int rc = 0;
    if (!(c->flags & AREQ_BUILDONLY)) {
        rc = areq_send(&m, name, "SET_LUN_WWN");
        if (rc < 0)
            areq_lockpass_log();
        else
            rc = 0;
    }
    auth_wipe(&m, sizeof m);
    return rc;
}
