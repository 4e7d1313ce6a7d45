// Parity groups: the lists of parity groups (or external groups) and of their options
// (RAIDGRPPRV), a parity group's setting, and creating and deleting parity groups (SET_PGRP,
// DEL_PGRP). The creation turns a RAID level name into the array's level code and drive count.
//
// A creation fills one 80-byte record per group (four at most) with the drives of the group,
// taken in turn from the context's 32 drive pairs: more groups, or more drives than the pairs
// hold, are refused (-3) before anything is read past them.
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_pgrp;

namespace {

constexpr int EXT_RAIDGRP = 17, EXT_PGRP = 20;
constexpr int PG_MAX = 4, PG_REC = 80;

struct level {
    const char *name;
    int code[3]; // for one, two and four groups; -1 refused; code[0] alone when the others are 0
    int drives;
};

constexpr level levels[] = {
    {"2D2D", {2, 4, -1}, 4},    {"3D1P", {3, 0, 0}, 4},     {"6D2P", {6, 0, 0}, 8},
    {"7D1P", {7, 14, 28}, 8},   {"14D2P", {15, 0, 0}, 16},  {"2D1P", {80, 0, 0}, 3},
    {"4D1P", {81, 0, 0}, 5},    {"5D1P", {82, 0, 0}, 6},    {"6D1P", {83, 0, 0}, 7},
    {"8D1P", {84, 0, 0}, 9},    {"4D2P", {144, 0, 0}, 6},   {"8D2P", {145, 0, 0}, 10},
    {"10D2P", {146, 0, 0}, 12}, {"12D2P", {147, 0, 0}, 14},
};

// The level code of a name for pg_count groups, or -1.
int level_code(const level &l, int count)
{
    if (l.code[1] == 0) return l.code[0];
    switch (count) {
    case 1: return l.code[0];
    case 2: return l.code[1];
    case 4: return l.code[2];
    default: return -1;
    }
}

struct list_form {
    const char *op;
    uint8_t subop;
    size_t ent;
    int per;
};

// The two lists: parity groups (short or long entries) and their options.
int pg_list(areq_res *r, const char *name, const list_form &f, bool keep_rsg)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_cli_req(&m, c, AREQ_GET_CLI, EXT_RAIDGRP, 1, false);
    areq_put_partition(&m, r);
    uint8_t *b = m.parm;
    b[SUBOP] = f.subop;
    b[KIND] = b[KIND2] = c->op_code == 0x30D0 ? 1 : 2;
    put_be16(b + PG_NUM1, c->pg_num1);
    put_be16(b + PG_NUM2, c->pg_num2);
    const lcmd_msg req = m;
    int rc = areq_send(&m, name, f.op);
    if (rc < 0) return rc;
    const int n = get_be16(m.parm + NENT);
    const int pages = areq_pages_ceil(n, f.per);
    const size_t page_bytes = f.ent * size_t(f.per);
    uint8_t *l = static_cast<uint8_t *>(std::calloc(size_t(pages), page_bytes));
    if (!l) return AREQ_NOMEM;
    areq_put_list(r, l, size_t(pages) * page_bytes);
    r->count = n;
    if (keep_rsg) r->pg_rsg = get_be16(m.parm + RSGID);
    std::memcpy(r->list, m.parm + ENTRIES, page_bytes);
    // A later page that fails leaves the pages read so far in the list.
    if ((rc = areq_next_pages(req, pages, r->list, page_bytes, ENTRIES, name, f.op, &m)) < 0) return rc;
    areq_ids(r, &m);
    return 0;
}

} // namespace

int lcmd_raidgrpprv_get(areq_res *r, const char *name)
{
    const bool brief = r->ctx->opt2 & 0x1;
    return pg_list(r, name,
                   brief ? list_form{"GET_CLI_PARAM, ext. code:RAIDGRPPRV", 1, PG_ENT_SHORT, 19}
                         : list_form{"GET_CLI_PARAM, ext. code:RAIDGRPPRV", 0, PG_ENT_LONG, 9},
                   true);
}

int lcmd_raidgrpprv_allopt(areq_res *r, const char *name)
{
    return pg_list(r, name, {"GET_CLI_PARAM, ext. code:RAIDGRPPRV/ALLOPT", 2, PG_ENT_OPT, 14}, false);
}

int lcmd_raidgrpprv_set(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_cli_req(&m, c, AREQ_SET_CLI, EXT_RAIDGRP, 3, true);
    areq_put_partition(&m, r);
    uint8_t *b = m.parm;
    put_be16(b + PG_NUM1, c->pg_num1);
    put_be16(b + PG_NUM2, c->pg_num2);
    b[KIND2] = (c->opt2 & 0x1) ? 1 : 2;
    if (c->op_code != 0x40D0) {
        b[SUBOP] = 1;
        b[SET_ID] = c->id_byte;
    } else if (c->opt2 & 0x400) {
        b[SUBOP] = 2;
        b[SET_ON] = c->on_off == 1 ? 1 : 0;
    } else {
        b[SUBOP] = 3;
    }
    int rc = areq_cli_set(&m, r, name, "SET_CLI_PARAM/RAIDGRPPRV/SET");
    return rc < 0 ? rc : 0;
}

int lcmd_set_pgrp(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_cli_req(&m, c, AREQ_SET_CLI, EXT_PGRP, 1, true);
    uint8_t *b = m.parm;
    const int count = (c->opt2 & 0x1) ? 1 : c->pg_count;
    const level *lv = nullptr;
    for (const level &l : levels)
        if (std::strncmp(c->raid_level, l.name, sizeof c->raid_level) == 0) lv = &l;
    const int code = lv ? level_code(*lv, count) : -1;
    if (code < 0) return AREQ_INVARG;
    b[LEVEL] = uint8_t(code);
    if (c->opt2 & 0x2000000) b[ID] = c->id_byte;
    b[NGROUPS] = uint8_t(count);
    // The yes/no bytes, with their defaults when their option bit is clear.
    const uint8_t flag1 = (c->opt3 & 0x100) ? c->pg_flag1 : 0;
    const uint8_t flag2 = (c->opt3 & 0x200) ? c->pg_flag2 : 1;
    const uint8_t on = (c->opt2 & 0x400) ? c->on_off : 0;
    if (flag1 > 1 || flag2 > 1 || on > 1) return AREQ_INVARG;
    b[FLAG1] = flag1 ? 1 : 2;
    b[FLAG2] = flag2 ? 1 : 2;
    b[ON] = on;
    if (count < 1 || count > PG_MAX || count * lv->drives > PG_DRIVEMAX) return AREQ_INVARG;
    for (int i = 0; i < count; i++) {
        uint8_t *rec = b + GROUPS + PG_REC * i;
        const bool table = c->opt3 & 0x40;
        put_be16(rec, table ? c->pg_table[2 * i] : c->pg_num1);
        put_be16(rec + 2, table ? c->pg_table[2 * i + 1] : c->pg_num2);
        for (int j = 0; j < lv->drives; j++) {
            const int d = i * lv->drives + j;
            put_be16(rec + GRP_DRIVES + 4 * j, c->drive_loc[2 * d]);
            put_be16(rec + GRP_DRIVES + 2 + 4 * j, c->drive_loc[2 * d + 1]);
        }
    }
    return areq_cli_set(&m, r, name, "SET_CLI_PARAM/SET_PGRP");
}

int lcmd_del_pgrp(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_cli_req(&m, c, AREQ_SET_CLI, EXT_PGRP, 2, true);
    uint8_t *b = m.parm;
    b[NGROUPS] = 1;
    put_be16(b + GROUPS, c->pg_num1);
    put_be16(b + GROUPS + 2, c->pg_num2);
    return areq_cli_set(&m, r, name, "SET_CLI_PARAM/DEL_PGRP");
}

int lcmd_raidgrpprv_perm(areq_res *r, bool external, const char *name)
{
    areq_ctx cc = *r->ctx;
    cc.opt2 |= 0x1;
    cc.op_code = external ? 0x30E0 : 0x30D0;
    areq_res scratch = areq_scratch(*r);
    scratch.ctx = &cc;
    int rc = lcmd_raidgrpprv_get(&scratch, name);
    if (rc >= 0) rc = scratch.count > 0 ? areq_rsgperm(&cc, scratch.pg_rsg) : 0;
    areq_free(&scratch);
    return rc;
}
