// Journals and pools: create, delete and change them (SET_JNLINFO, SET_POOLINFO and the
// pool's monitor and reallocation controls), read one pool (GETPOOLINFO) and one journal
// group (GETJNLGINFO).
//
// A registration or deletion carries its LDEVs in 64 slots and their count beside them. A
// count the slots cannot hold, or a negative one, is refused (-3) before anything is sent:
// the array would otherwise read a count that does not match the LDEVs it was given.
#include <algorithm>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

namespace {

namespace jn = parm_jnl;
namespace pl = parm_pool;

constexpr uint8_t SC_JNLGINFO = 0x80, SC_POOLINFO = 0x81;
constexpr int EXT_POOL = 7, EXT_JNL = 8;
constexpr size_t MSG_JNLSTAT = 240; // the journal status byte of a GETJNLGINFO reply (message byte)

bool count_ok(int n) { return n >= 0 && n <= AREQ_LDEVSLOTS; }
static_assert(AREQ_LDEVSLOTS <= AREQ_GRPLDEVMAX, "the context holds every slot");

// LDEV i of the context in the first two bytes of 4-byte slot i from block byte `at`.
void put_ldev_slots(uint8_t *b, size_t at, const areq_ctx *c, int n)
{
    for (int i = 0; i < n; i++) put_be16(b + at + 4 * size_t(i), areq_ldev_at(c, i));
}

// A SET of the family: the login pair, the partition byte, the action and sub-operation.
void set_req(lcmd_msg *m, const areq_res *r, int ext, uint8_t action, uint8_t subop)
{
    areq_cli_req(m, r->ctx, AREQ_SET_CLI, ext, action, true);
    areq_put_partition(m, r);
    m->parm[parm_cfg::SUBOP] = subop;
}

void jnl_req(lcmd_msg *m, const areq_res *r, uint8_t action, uint8_t subop)
{
    set_req(m, r, EXT_JNL, action, subop);
    m->desc.mode |= r->ctx->mode_bits;
    put_be16(m->parm + jn::ID, r->ctx->small_id);
}

void pool_req(lcmd_msg *m, const areq_res *r, uint8_t action, uint8_t subop)
{
    set_req(m, r, EXT_POOL, action, subop);
    put_be16(m->parm + pl::ID, r->ctx->pool_id);
}

// Sends a SET: 0 on success.
int send_set(lcmd_msg *m, areq_res *r, const char *name, const char *op)
{
    int rc = areq_cli_set(m, r, name, op);
    return rc < 0 ? rc : 0;
}

// The journal's LDEV count (16 bits) and its slots.
void put_jnl_ldevs(uint8_t *b, const areq_ctx *c)
{
    put_be16(b + jn::NLDEV, uint16_t(c->ldev_cnt));
    put_ldev_slots(b, jn::LDEVS, c, c->ldev_cnt);
}

// The pool's LDEV count (one byte) and its slots.
void put_pool_ldevs(uint8_t *b, const areq_ctx *c)
{
    b[pl::NLDEV] = uint8_t(c->ldev_cnt);
    put_ldev_slots(b, pl::LDEVS, c, c->ldev_cnt);
}

void put_pool_values(uint8_t *b, const areq_ctx *c)
{
    b[pl::V1] = 0;
    b[pl::V1 + 1] = c->pl_v1;
    if (c->pl_v2 != 0xFF) {
        b[pl::V2] = 0;
        b[pl::V2 + 1] = c->pl_v2;
    }
}

// The selector forms of pool form 2 (bit 0x4000000 of opt2).
void put_pool_sel(uint8_t *b, uint8_t sel)
{
    static const uint8_t pair[8][2] = {{0, 0}, {0, 0}, {1, 2}, {2, 1}, {1, 1}, {2, 2}, {0, 0}, {0, 0}};
    if (sel <= 1) {
        b[pl::SEL1] = uint8_t(sel + 1);
    } else if (sel <= 5) {
        b[pl::SELPAIR] = pair[sel][0];
        b[pl::SELPAIR + 1] = pair[sel][1];
    } else if (sel <= 7) {
        b[pl::SEL2] = uint8_t(sel - 5);
    }
}

// Pool form 4 by its mode word: each mode carries the bytes of the modes below it.
void put_pool_mode(uint8_t *b, const areq_ctx *c)
{
    switch (c->pl_mode) {
    case 4:
        put_be32(b + pl::N1, uint32_t(c->pl_n1));
        put_be32(b + pl::N2, uint32_t(c->pl_n2));
        [[fallthrough]];
    case 3:
        b[pl::MB2] = c->pl_mb2;
        b[pl::MB1] = c->pl_mb1;
        [[fallthrough]];
    case 2: put_be16(b + pl::MODE, c->pl_mode); break;
    default: break;
    }
    if (c->opt2 & 0x1000000) b[pl::B1] = c->pl_b1;
}

// Pool form 12: up to four LDEVs with their SSIDs and bytes.
int put_pool_form12(uint8_t *b, const areq_ctx *c)
{
    if (c->ldev_cnt < 0) return AREQ_INVARG;
    constexpr int most = int(pl::FORM12_MAX);
    put_be16(b + pl::NLDEV16, uint16_t(std::min(c->ldev_cnt, most)));
    for (int i = 0; i < most; i++) {
        if (i < c->ldev_cnt) put_be16(b + pl::LDEVS + 4 * i, areq_ldev_at(c, i));
        if (c->opt3 & 0x1) put_be16(b + pl::SSIDS + 2 * i, i < c->ssid_cnt ? c->ssid_list[i] : 0);
        b[pl::BYTES + i] = (c->opt3 & 0x2) && i < c->pl_cnt2 ? c->pl_bytes[i] : 0xFF;
    }
    return 0;
}

} // namespace

int lcmd_jnlinfo_reg(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    if (!count_ok(c->ldev_cnt)) return AREQ_INVARG;
    lcmd_msg m;
    jnl_req(&m, r, 1, 0);
    uint8_t *b = m.parm;
    b[jn::VALUE] = (c->opt2 & 0x10) ? c->opt_byte : 0xFF;
    if (c->opt2 & 0x40000) {
        b[jn::HAS_B1] = 1;
        b[jn::B1] = c->jn_b1;
    } else {
        b[jn::HAS_B1] = 2;
    }
    put_jnl_ldevs(b, c);
    return send_set(&m, r, name, "SET_CLI_PARAM/SET_JNLINFO/REG");
}

int lcmd_jnlinfo_del(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    const bool with_ldevs = c->op_code == 0x2031;
    if (with_ldevs && !count_ok(c->ldev_cnt)) return AREQ_INVARG;
    lcmd_msg m;
    jnl_req(&m, r, 2, with_ldevs ? 0 : 1);
    if (with_ldevs) put_jnl_ldevs(m.parm, c);
    return send_set(&m, r, name, "SET_CLI_PARAM/SET_JNLINFO/DEL");
}

int lcmd_jnlinfo_set(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    uint8_t *b = m.parm;
    if (c->opt2 & 0x10) {
        jnl_req(&m, r, 3, 3);
        b[jn::VALUE] = c->opt_byte;
    } else {
        jnl_req(&m, r, 3, 2);
        std::memset(b + jn::UNSET1, 0xFF, jn::UNSET1_LEN);
        std::memset(b + jn::UNSET2, 0xFF, jn::UNSET2_LEN);
        std::memset(b + jn::UNSET3, 0xFF, jn::UNSET3_LEN);
        put_be16(b + jn::MU, uint16_t(c->mu_num));
        if (c->opt2 & 0x40000) b[jn::B1] = c->jn_b1;
        if (c->opt2 & 0x200) b[jn::SEL] = c->sel3;
        if (c->opt2 & 0x10000) {
            b[jn::W1_ON] = c->jn_w1 ? 1 : 0;
            put_be16(b + jn::W1, c->jn_w1);
        }
        if (c->opt2 & 0x20000) {
            b[jn::W2_ON] = c->jn_w2 ? 1 : 0;
            if (c->jn_w2) put_be16(b + jn::W2, c->jn_w2);
        }
    }
    if (c->opt1 & 0x8000000) b[jn::PARAM] = c->snap_param;
    return send_set(&m, r, name, "SET_CLI_PARAM/SET_JNLINFO/SET");
}

int lcmd_poolinfo_reg(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    if (c->op_code != 0x1050 && c->op_code != 0x1120 && c->op_code != 0x1090) return AREQ_NOOBJ;
    if (!count_ok(c->ldev_cnt)) return AREQ_INVARG;
    lcmd_msg m;
    pool_req(&m, r, 1, 0);
    uint8_t *b = m.parm;
    std::memset(b + pl::NUM, 0xFF, 4);
    if (c->op_code == 0x1090) {
        b[pl::REGKIND] = 2;
    } else {
        b[pl::REGKIND] = 1;
        b[pl::ON] = (c->opt2 & 0x400) ? c->on_off : 0;
    }
    if (c->opt2 & 0x800)
        put_pool_values(b, c);
    else
        std::memset(b + pl::V1, 0xFF, 2);
    put_pool_ldevs(b, c);
    if (c->opt3 & 0x1000) b[pl::FLAG] = c->pl_flag == 1 ? 2 : 3;
    if (c->opt1 & 0x40) areq_put_text(b + pl::NAME, 32, c->obj_name);
    return send_set(&m, r, name, "SET_CLI_PARAM/SET_POOLINFO/REG");
}

int lcmd_poolinfo_del(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    const bool with_ldevs = c->op_code == 0x2051;
    if (with_ldevs && !count_ok(c->ldev_cnt)) return AREQ_INVARG;
    lcmd_msg m;
    pool_req(&m, r, 2, with_ldevs ? 3 : 0);
    if (with_ldevs) put_pool_ldevs(m.parm, c);
    return send_set(&m, r, name, "SET_CLI_PARAM/SET_POOLINFO/DEL");
}

int lcmd_poolinfo_set(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    pool_req(&m, r, 3, 0);
    uint8_t *b = m.parm;
    std::memset(b + pl::V1, 0xFF, 2);
    std::memset(b + pl::NUM, 0xFF, 4);
    std::memset(b + pl::N1, 0xFF, pl::MB2 + 1 - pl::N1);
    uint8_t &subop = b[parm_cfg::SUBOP];
    const int o2 = c->opt2, o3 = c->opt3;
    if (c->op_code == 0x1051) {
        subop = 10;
        areq_put_text(b + pl::NAME, 32, c->obj_name);
    } else if (o2 & 0x20) {
        subop = 1;
    } else if ((o2 & 0x800) || (o2 & 0x80000) || ((o2 & 0x4000000) && !(o2 & 0x100000))) {
        subop = 2;
        if (o2 & 0x800) put_pool_values(b, c);
        if (o2 & 0x80000) put_be32(b + pl::NUM, uint32_t(c->pl_num));
        if (o2 & 0x4000000) put_pool_sel(b, c->pl_sel);
    } else if (o2 & 0x100000) {
        subop = 4;
        put_pool_mode(b, c);
    } else if (o2 & 0x400) {
        subop = 11;
        b[pl::SWITCH] = c->on_off == 1 ? 1 : 0;
    } else if ((o3 & 0x4) && c->pair_b1 == 1) {
        subop = 13;
    } else if (o3 & 0x4) {
        subop = 12;
        if (int rc = put_pool_form12(b, c); rc < 0) return rc;
    } else if (o2 & 0x40) {
        subop = c->sel2 == 1 ? 14 : 0;
    } else if (o3 & 0x2000) {
        subop = 16;
        b[pl::YES] = c->pl_yes == 1 ? 1 : 0;
        if (o3 & 0x4000) put_be16(b + pl::W, uint16_t(c->pl_w + 1));
    } else if (o3 & 0x1000) {
        subop = 15;
        b[pl::FLAG] = c->pl_flag == 1 ? 2 : 3;
    }
    return send_set(&m, r, name, "SET_CLI_PARAM/SET_POOLINFO/SET");
}

int lcmd_poolinfo_mon(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    uint8_t subop = 0;
    if (c->opt2 & 0x40) {
        if (c->obj_type == 13) subop = c->sel2 == 6 ? 6 : c->sel2 == 7 ? 5 : 0;
        if (c->obj_type == 14) subop = c->sel2 == 6 ? 8 : c->sel2 == 7 ? 7 : 0;
    }
    pool_req(&m, r, 3, subop);
    return send_set(&m, r, name,
                    c->obj_type == 13 ? "SET_CLI_PARAM/SET_POOLINFO/MON"
                                      : "SET_CLI_PARAM/SET_POOLINFO/REALLOC");
}

int lcmd_getpoolinfo_cfg(areq_res *r, int pool, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_init(&m, c, SC_POOLINFO);
    m.desc.objno = uint16_t(pool);
    areq_put_selector(&m, c->serial_sel);
    int rc = areq_send(&m, name, "GETPOOLINFO");
    if (rc < 0) return rc;
    std::memcpy(r->reply, m.parm, CMD_PARMSZ);
    return 0;
}

int lcmd_getjnlginfo_cfg(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    // The caller's query record rides in `list`; a buffer smaller than one, or not placed as
    // one, cannot be it.
    if (!r->list || r->list_bytes < sizeof(jnlg_query) ||
        reinterpret_cast<uintptr_t>(r->list) % alignof(jnlg_query) != 0)
        return AREQ_INVARG;
    jnlg_query *q = reinterpret_cast<jnlg_query *>(r->list);
    lcmd_msg m;
    areq_init(&m, c, SC_JNLGINFO);
    m.desc.p4 = q->jq_sel;
    m.desc.objno = q->jq_group;
    m.parm[parm_cfg::FORM] = 1;
    areq_put_selector(&m, c->serial_sel);
    int rc = areq_send(&m, name, "GETJNLGINFO, opecode:0x01");
    if (rc < 0) return rc;
    q->jq_serial = m.desc.serial;
    q->jq_status = reinterpret_cast<const uint8_t *>(&m)[MSG_JNLSTAT];
    std::memcpy(q->jq_data, m.parm, sizeof q->jq_data);
    areq_ids(r, &m);
    return 0;
}
