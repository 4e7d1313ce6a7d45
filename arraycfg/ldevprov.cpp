// LDEV provisioning: create an LDEV (in a parity group or external group, in a pool, or in
// one of two kinds that name neither), delete it, and change one of its attributes (LDEVPROV,
// extended code 6 of SET_CLI_PARAM). Before a creation in a parity group or a pool the
// request looks up that place's resource group and applies the permission test to it.
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/qarndg_dbg.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"
#include "pairop/pairreq.h"

using namespace parm_ldevprov;

namespace {

// Turns a request context into one LDEVPROV message and sends it. Each entry point starts with
// prov_req, which lays down the common bytes and the presets, then writes its own fields over them
// and ends in prov_send. Option bits of the context select the fields, and where branches are
// chained the first match decides the form. Refusals and permission look-ups come before
// prov_send, so a refused request never sends its LDEVPROV message.
constexpr int EXT_LDEVPROV = 6;

// The request of the three: the login pair, the lock-pass flag, the LDEV and the presets.
void prov_req(lcmd_msg *m, const areq_ctx *c, uint8_t action, uint8_t subop)
{
    areq_cli_req(m, c, AREQ_SET_CLI, EXT_LDEVPROV, action, true);
    uint8_t *b = m->parm;
    b[LOCKPASS3] = areq_lockpass();
    b[SUBOP] = subop;
    put_be16(b + LDEV, c->ldev);
    // The presets go in before the caller's own fields, so a field of this range that the caller
    // leaves alone goes out as 0xFF. Calling prov_req later would wipe fields already set.
    std::memset(b + PRESET, 0xFF, PRESET_LEN);
}

// Folds every non-negative result of areq_cli_set into 0, so callers see 0 or a negative code. The
// lock-pass line is logged on failure only.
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
    // Without a login table the answer is no. The unit number indexes the table directly, so it
    // must be a valid index.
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
    // The LDEV look-up writes into a scratch result, so the caller's own result does not receive
    // the fields of the pool's LDEV.
    areq_res scratch = areq_scratch(*r);
    scratch.sel_once = -2;
    scratch.exec_serial = rec.rsp_serial;
    if (int rc =
            lcmd_ldev_map_res(&scratch, get_be16(rec.l.poolinfo + parm_poolinfo::LDEV), c->unit_id, name);
        rc < 0)
        return rc;
    return areq_rsgperm(c, scratch.ldev_rsg);
}

// Replaces the sub-operation that prov_req wrote, so it must run after it. Selector 8 is sent as 1
// and 9 as 2; with another selector the message stays as it was.
void put_sel1_form(uint8_t *b, const areq_ctx *c)
{
    if ((c->opt2 & 0x20) && (c->sel1 == 8 || c->sel1 == 9)) {
        b[SUBOP] = 15;
        b[SEL1_89] = c->sel1 == 8 ? 1 : 2;
    }
}

void put_id(uint8_t *b, const areq_ctx *c)
{
    if (c->opt2 & 0x2000000) {
        b[ID_ON] = 1;
        b[ID] = c->id_byte;
    }
}

} // namespace

// The place is chosen by the first of three option bits that is set: 0x400000, then 0x40000 (a
// pool), then opt1 0x2; with none of them it is a parity or external group. Fields outside the
// branches apply to each place.
int lcmd_ldevprov_reg(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    prov_req(&m, c, 1, 0);
    uint8_t *b = m.parm;
    if (c->opt2 & 0x4) put_be16(b + WORD, c->lp_word);
    if (c->opt1 & 0x40) areq_put_text(b + NAME18, NAME18_MAX, c->obj_name);
    if (c->opt1 & 0x8000) {
        // The field is eight bytes wide but a number fills only its last six, so the all-ones
        // value needs its own case to set all eight. A value of 0x1000 puts 00 00 00 00 10 00 at
        // VAL1 + 2.
        if (c->lp_val1 == ~uint64_t(0))
            std::memset(b + VAL1, 0xFF, 8);
        else
            put_be48(b + VAL1 + 2, c->lp_val1);
        b[VAL1_KIND] = c->lp_val1_kind;
    }
    b[ATTR1] |= 0x04;
    if (c->opt2 & 0x400000) {
        b[PLACE] |= 0x40;
        // This kind names no pool, so 0xFFFF stands in the pool field and no pool permission is
        // looked up.
        put_be16(b + POOL, 0xFFFF);
        b[SECOND] = 1;
        put_be16(b + REF, c->lp_ref);
        if (c->opt1 & 0x800000) b[F187] = 1;
        put_id(b, c);
        put_sel1_form(b, c);
    } else if (c->opt1 & 0x40000) {
        b[PLACE] |= 0x40;
        if (areq_rsglookup(c)) {
            int rc = pool_perm(r, name);
            if (rc < 0) return rc;
        }
        put_be16(b + POOL, c->pool_id);
        if (c->opt1 & 0x800000) b[F187] = 1;
        put_id(b, c);
        put_sel1_form(b, c);
        if (c->opt3 & 0x4) {
            b[PAIR_B1] = c->pair_b1;
            b[PAIR_B2] = c->pair_b2;
        }
        if (c->opt3 & 0x8000) {
            // An array that does not take the byte gets no creation at all, rather than one with
            // the byte left out.
            if (!cap_supported(c)) return AREQ_NOSUP;
            b[CAP] = c->cap_byte;
        }
    } else if (c->opt1 & 0x2) {
        b[PLACE] |= 0x08;
        put_id(b, c);
    } else {
        put_be16(b + PG_NUM1, c->pg_num1);
        put_be16(b + PG_NUM2, c->pg_num2);
        if (areq_rsglookup(c)) {
            // The same option bit picks external or parity group here and in PG_KIND below, so the
            // group tested is the group named in the message. A look-up that lists no group
            // returns 0 and lets the creation go on.
            int rc = lcmd_raidgrpprv_perm(r, (c->opt2 & 0x2) != 0, name);
            if (rc < 0) return rc;
        }
        b[PG_KIND] = (c->opt2 & 0x2) ? 2 : 1;
        if (c->opt2 & 0x8) {
            // The 48-bit write covers only the last six bytes, so the first two are cleared by
            // hand.
            b[VAL2] = b[VAL2 + 1] = 0;
            put_be48(b + VAL2 + 2, c->lp_val2);
        }
    }
    if (c->opt2 & 0x200) b[F210] = 1;
    if (c->opt2 & 0x10) b[VALUE] = c->opt_byte;
    return prov_send(&m, r, name, "SET_CLI_PARAM/LDEVPROV/REG");
}

int lcmd_ldevprov_del(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    // Operation 0x2071 goes out under action 3, the action lcmd_ldevprov_set uses, with
    // sub-operation 0x12; other deletions use action 2.
    const bool form12 = c->op_code == 0x2071;
    prov_req(&m, c, form12 ? 3 : 2, form12 ? 0x12 : 0);
    return prov_send(&m, r, name, "SET_CLI_PARAM/LDEVPROV/DEL");
}

// Changes one attribute per request: the tests form a single chain, so their order is the
// precedence when several option bits are set.
int lcmd_ldevprov_set(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    prov_req(&m, c, 3, 0);
    uint8_t *b = m.parm;
    uint8_t &sub = b[SUBOP];
    if (c->obj_type == 10 && (c->opt2 & 0x40)) {
        if (c->sel2 < 4) {
            sub = 1;
            b[SEL2] = c->sel2;
        } else if (c->sel2 == 4) {
            sub = 2;
            if (c->opt2 & 0x80) {
                b[NUM_FORM] = 2;
                put_be32(b + NUM, uint32_t(c->lp_num));
            } else {
                b[NUM_FORM] = 1;
            }
        } else if (c->sel2 == 5) {
            sub = 2;
            b[NUM_FORM] = 3;
        } else {
            sub = 3;
        }
    } else if (c->obj_type != 4) {
        return AREQ_OPTINV;
    } else if (c->opt2 & 0x20) {
        const uint8_t s = c->sel1;
        if (s < 3) {
            sub = 4;
            b[SEL1] = s;
        } else if (s == 3) {
            sub = 5;
            b[ATTR1] |= 0x10;
        } else if (s == 4) {
            sub = 5;
            b[ATTR2] |= 0x10;
        } else if (s == 5) {
            sub = 9;
            b[F9_MODE] = 1;
            // Later tests override earlier ones. With lp_b3 = 5 alone the mode is 0; adding lp_b1
            // = 2 makes it 1 with F9_B12 = 2, and adding lp_b2 = 7 replaces that 2 by 7. F9_B3
            // keeps its 5 throughout.
            if (c->lp_b3) {
                b[F9_MODE] = 0;
                b[F9_B3] = c->lp_b3;
            }
            if (c->lp_b1) {
                b[F9_B12] = c->lp_b1;
                b[F9_MODE] = 1;
            }
            if (c->lp_b2) {
                b[F9_MODE] = 1;
                b[F9_B12] = c->lp_b2;
                // A first byte of 0xFF marks the four-byte value as not given.
                if (c->lp_b4[0] != 0xFF) {
                    b[F9_HAS_B4] = 1;
                    std::memcpy(b + F9_B4, c->lp_b4, 4);
                } else {
                    b[F9_HAS_B4] = 0;
                }
            }
        } else if (s == 6) {
            sub = 9;
            b[F9_MODE] = 2;
        } else if (s == 7) {
            sub = 10;
            b[F10_ON] = 1;
        } else if (s == 8 || s == 9) {
            sub = 15;
            b[SEL1_89] = s == 8 ? 1 : 2;
        }
    } else if (c->opt1 & 0x40) {
        sub = 6;
        areq_put_text(b + NAME, 32, c->obj_name);
    } else if (c->opt2 & 0x10) {
        sub = 8;
        b[VALUE] = c->opt_byte;
    } else if (c->opt2 & 0x80000) {
        sub = 0;
    } else if (c->opt2 & 0x4) {
        sub = 11;
        put_be16(b + WORD, c->lp_word);
    } else if (c->opt1 & 0x2000) {
        sub = 12;
        // The codes are shifted by one: 1 is sent as 2, 0 as 1, and another value as 0.
        b[SW2] = c->sw2 == 1 ? 2 : c->sw2 == 0 ? 1 : 0;
        b[SW2_VAL] = c->sw2_val;
    } else if (c->opt2 & 0x2000000) {
        sub = 13;
        b[ID_ON] = 1;
        b[ID] = c->id_byte;
    } else if (c->opt2 & 0x1000) {
        sub = 14;
        // A zero serial selects form 2, which carries none of the identity fields.
        if (c->ext_serial) {
            b[EXT_FORM] = 1;
            b[EXT_ID] = c->small_id;
            b[EXT_MODEL] = c->ext_model;
            put_be32(b + EXT_SERIAL, c->ext_serial);
        } else {
            b[EXT_FORM] = 2;
        }
    } else if (c->opt1 & 0x800) {
        sub = 16;
        b[SW1] = c->sw1 == 1 ? 1 : 0;
    } else if ((c->opt3 & 0xC) || (c->opt1 & 0x8000000)) {
        sub = 17;
        b[PAIR_B1] = c->pair_b1;
        b[PAIR_B2] = c->pair_b2;
    } else if (c->opt3 & 0x8000) {
        if (!cap_supported(c)) return AREQ_NOSUP;
        sub = 17;
        b[CAP] = c->cap_byte;
    }
    return prov_send(&m, r, name, "SET_CLI_PARAM/LDEVPROV/SET");
}
