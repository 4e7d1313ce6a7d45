// LDEV provisioning: create an LDEV (in a parity group or external group, in a pool, or in
// one of two kinds that name neither), delete it, and change one of its attributes (LDEVPROV,
// extended code 6 of SET_CLI_PARAM). Before a creation in a parity group or a pool the
// request looks up that place's resource group and applies the permission test to it.
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/qarndg_dbg.h"
#include "osd/byteorder.h"
#include "pairop/pairreq.h"

namespace {

constexpr int EXT_LDEVPROV = 6;

// The request of the three: the login pair, the lock-pass flag, the LDEV and the presets.
void prov_req(lcmd_msg *m, const areq_ctx *c, uint8_t action, uint8_t subop)
{
    areq_cli_req(m, c, AREQ_SET_CLI, EXT_LDEVPROV, action, true);
    uint8_t *b = m->parm;
    b[3] = areq_lockpass();
    b[4] = subop;
    put_be16(b + 16, c->ldev);
    std::memset(b + 110, 0xFF, 9);
}

int prov_send(lcmd_msg *m, areq_res *r, const char *name, const char *op)
{
    int rc = areq_cli_set(m, r, name, op);
    if (rc < 0) {
        areq_lockpass_log();
        return rc;
    }
    return 0;
}

// Whether the array of the context's unit takes the capacity byte: a login with an array
// serial whose first capability byte has bit 0x02.
bool cap_supported(const areq_ctx *c)
{
    if (!c->auth_tbl) return false;
    const auth_unit &u = c->auth_tbl[c->unit_id];
    return u.serial != 0 && (u.arrinfo[0] & 0x02);
}

// The pool's resource group through the pool's own LDEV: GETPOOLINFO, then LDEV_MAP on the
// array that answered. 0, -55, or a look-up's failure.
int pool_perm(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    pairvol rec;
    std::memset(&rec, 0, sizeof rec);
    rec.sel_serial = c->serial_sel;
    if (int rc = lcmd_getpoolinfo(&rec, c->pool_id, c->unit_id, name); rc < 0) return rc;
    areq_res scratch = areq_scratch(*r);
    scratch.sel_once = -2;
    scratch.exec_serial = rec.rsp_serial;
    if (int rc = lcmd_ldev_map_res(&scratch, get_be16(rec.l.poolinfo + 52), c->unit_id, name); rc < 0)
        return rc;
    return areq_rsgperm(c, scratch.ldev_rsg);
}

void put_sel1_form(uint8_t *b, const areq_ctx *c)
{
    if ((c->opt2 & 0x20) && (c->sel1 == 8 || c->sel1 == 9)) {
        b[4] = 15;
        b[204] = c->sel1 == 8 ? 1 : 2;
    }
}

void put_id(uint8_t *b, const areq_ctx *c)
{
    if (c->opt2 & 0x2000000) {
        b[120] = 1;
        b[121] = c->id_byte;
    }
}

} // namespace

int lcmd_ldevprov_reg(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    prov_req(&m, c, 1, 0);
    uint8_t *b = m.parm;
    if (c->opt2 & 0x4) put_be16(b + 32, c->lp_word);
    if (c->opt1 & 0x40) areq_put_text(b + 34, 18, c->obj_name);
    if (c->opt1 & 0x8000) {
        if (c->lp_val1 == ~uint64_t(0))
            std::memset(b + 56, 0xFF, 8);
        else
            put_be48(b + 58, c->lp_val1);
        b[54] = c->lp_val1_kind;
    }
    b[65] |= 0x04;
    if (c->opt2 & 0x400000) {
        b[64] |= 0x40;
        put_be16(b + 176, 0xFFFF);
        b[207] = 1;
        put_be16(b + 208, c->lp_ref);
        if (c->opt1 & 0x800000) b[187] = 1;
        put_id(b, c);
        put_sel1_form(b, c);
    } else if (c->opt1 & 0x40000) {
        b[64] |= 0x40;
        if (areq_rsglookup(c)) {
            int rc = pool_perm(r, name);
            if (rc < 0) return rc;
        }
        put_be16(b + 176, c->pool_id);
        if (c->opt1 & 0x800000) b[187] = 1;
        put_id(b, c);
        put_sel1_form(b, c);
        if (c->opt3 & 0x4) {
            b[212] = c->pair_b1;
            b[213] = c->pair_b2;
        }
        if (c->opt3 & 0x8000) {
            if (!cap_supported(c)) return AREQ_NOSUP;
            b[214] = c->cap_byte;
        }
    } else if (c->opt1 & 0x2) {
        b[64] |= 0x08;
        put_id(b, c);
    } else {
        put_be16(b + 70, c->pg_num1);
        put_be16(b + 72, c->pg_num2);
        if (areq_rsglookup(c)) {
            int rc = lcmd_raidgrpprv_perm(r, (c->opt2 & 0x2) != 0, name);
            if (rc < 0) return rc;
        }
        b[74] = (c->opt2 & 0x2) ? 2 : 1;
        if (c->opt2 & 0x8) {
            b[110] = b[111] = 0;
            put_be48(b + 112, c->lp_val2);
        }
    }
    if (c->opt2 & 0x200) b[210] = 1;
    if (c->opt2 & 0x10) b[118] = c->opt_byte;
    return prov_send(&m, r, name, "SET_CLI_PARAM/LDEVPROV/REG");
}

int lcmd_ldevprov_del(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    const bool form12 = c->op_code == 0x2071;
    prov_req(&m, c, form12 ? 3 : 2, form12 ? 0x12 : 0);
    return prov_send(&m, r, name, "SET_CLI_PARAM/LDEVPROV/DEL");
}

int lcmd_ldevprov_set(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    prov_req(&m, c, 3, 0);
    uint8_t *b = m.parm;
    uint8_t &sub = b[4];
    if (c->obj_type == 10 && (c->opt2 & 0x40)) {
        if (c->sel2 < 4) {
            sub = 1;
            b[169] = c->sel2;
        } else if (c->sel2 == 4) {
            sub = 2;
            if (c->opt2 & 0x80) {
                b[122] = 2;
                put_be32(b + 124, uint32_t(c->lp_num));
            } else {
                b[122] = 1;
            }
        } else if (c->sel2 == 5) {
            sub = 2;
            b[122] = 3;
        } else {
            sub = 3;
        }
    } else if (c->obj_type != 4) {
        return AREQ_OPTINV;
    } else if (c->opt2 & 0x20) {
        const uint8_t s = c->sel1;
        if (s < 3) {
            sub = 4;
            b[171] = s;
        } else if (s == 3) {
            sub = 5;
            b[65] |= 0x10;
        } else if (s == 4) {
            sub = 5;
            b[67] |= 0x10;
        } else if (s == 5) {
            sub = 9;
            b[182] = 1;
            if (c->lp_b3) {
                b[182] = 0;
                b[188] = c->lp_b3;
            }
            if (c->lp_b1) {
                b[186] = c->lp_b1;
                b[182] = 1;
            }
            if (c->lp_b2) {
                b[182] = 1;
                b[186] = c->lp_b2;
                if (c->lp_b4[0] != 0xFF) {
                    b[189] = 1;
                    std::memcpy(b + 190, c->lp_b4, 4);
                } else {
                    b[189] = 0;
                }
            }
        } else if (s == 6) {
            sub = 9;
            b[182] = 2;
        } else if (s == 7) {
            sub = 10;
            b[183] = 1;
        } else if (s == 8 || s == 9) {
            sub = 15;
            b[204] = s == 8 ? 1 : 2;
        }
    } else if (c->opt1 & 0x40) {
        sub = 6;
        areq_put_text(b + 132, 32, c->obj_name);
    } else if (c->opt2 & 0x10) {
        sub = 8;
        b[118] = c->opt_byte;
    } else if (c->opt2 & 0x80000) {
        sub = 0;
    } else if (c->opt2 & 0x4) {
        sub = 11;
        put_be16(b + 32, c->lp_word);
    } else if (c->opt1 & 0x2000) {
        sub = 12;
        b[184] = c->sw2 == 1 ? 2 : c->sw2 == 0 ? 1 : 0;
        b[185] = c->sw2_val;
    } else if (c->opt2 & 0x2000000) {
        sub = 13;
        b[120] = 1;
        b[121] = c->id_byte;
    } else if (c->opt2 & 0x1000) {
        sub = 14;
        if (c->ext_serial) {
            b[196] = 1;
            b[197] = c->small_id;
            b[198] = c->ext_model;
            put_be32(b + 200, c->ext_serial);
        } else {
            b[196] = 2;
        }
    } else if (c->opt1 & 0x800) {
        sub = 16;
        b[206] = c->sw1 == 1 ? 1 : 0;
    } else if ((c->opt3 & 0xC) || (c->opt1 & 0x8000000)) {
        sub = 17;
        b[212] = c->pair_b1;
        b[213] = c->pair_b2;
    } else if (c->opt3 & 0x8000) {
        if (!cap_supported(c)) return AREQ_NOSUP;
        sub = 17;
        b[214] = c->cap_byte;
    }
    return prov_send(&m, r, name, "SET_CLI_PARAM/LDEVPROV/SET");
}
