// Copy groups and LDEV groups of an array: the member names of an LDEV group, the full lists
// of LDEV-group members and copy groups, and their registration, deletion and change
// (GETCPYGRP and GETLDEVGRP of GET_CLI_PARAM, SETCPYGRP and SETLDEVGRP of SET_CLI_PARAM).
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_cpygrp;

namespace {

// Reads, registers, changes and deletes copy groups and LDEV groups through two extended codes.
// Queries start from get_req and settings from set_req, which differ in that only settings carry
// the login pair. The full lists send page 0 themselves, keep a copy of the request and leave the
// other pages to areq_full_list, which puts the raw entries into the result. The name look-up
// instead pages on its own and returns a separate array of obj_ent closed by an OBJ_END entry.
constexpr int32_t EXT_CPYGRP = 1, EXT_LDEVGRP = 2;
// A full page is 12 members of 38 bytes, 456 in all, or 4 copy groups of 104 bytes, 416 in all.
constexpr int MEMBERS_PER = 12, CPYGRPS_PER = 4;

// A full list: page 0 already in `m`; N from block bytes 16-17, the pages of the second rule.
int full_list(areq_res *r, lcmd_msg &m, const lcmd_msg &req, size_t ent, int per, const char *name,
              const char *op)
{
    // A 16-bit count is at most 65535, which areq_count_ok accepts, so the bad-count refusal
    // cannot arise from here.
    return areq_full_list(r, m, req, get_be16(m.parm + NCOUNT), per, ent, ENTRIES, name, op);
}

void get_req(lcmd_msg *m, const areq_res *r, int32_t ext)
{
    areq_cli_req(m, r->ctx, AREQ_GET_CLI, ext, 0, false);
    areq_put_partition(m, r);
}

void set_req(lcmd_msg *m, const areq_res *r, int32_t ext, uint8_t action)
{
    areq_cli_req(m, r->ctx, AREQ_SET_CLI, ext, action, true);
    areq_put_partition(m, r);
}

// Folds a positive manager result into 0, so callers see one value for success.
int set_result(int rc) { return rc < 0 ? rc : 0; }

// The LDEV count and slots of an LDEV-group registration or deletion: -3 for a count that
// the slots reaching the array cannot hold.
int put_ldevs(uint8_t *b, const areq_ctx *c)
{
    // Tested before any write, as a larger count would run past both ldev_more and the slots.
    if (c->ldev_cnt < 0 || c->ldev_cnt > AREQ_GRPLDEVMAX) return AREQ_INVARG;
    put_be16(b + LDEVCOUNT, uint16_t(c->ldev_cnt));
    // Slots are 4 bytes apart and only the first two are written; the other two stay zero from the
    // cleared message.
    for (int i = 0; i < c->ldev_cnt; i++) put_be16(b + LDEVSLOTS + 4 * size_t(i), areq_ldev_at(c, i));
    return 0;
}

// Registration (with the device name) or deletion of LDEVs of an LDEV group.
int ldevgrp_change(areq_res *r, const char *name, bool reg)
{
    lcmd_msg m;
    set_req(&m, r, EXT_LDEVGRP, reg ? 1 : 2);
    areq_put_text(m.parm + NAME, 32, r->ctx->obj_name);
    if (reg) areq_put_text(m.parm + DEVNAME, 32, r->ctx->name2);
    if (put_ldevs(m.parm, r->ctx) != 0) return AREQ_INVARG;
    return set_result(
        areq_cli_set(&m, r, name, reg ? "SET_CLI_PARAM/SETLDEVGRP/REG" : "SET_CLI_PARAM/SETLDEVGRP/DEL"));
}

} // namespace

obj_ent *lcmd_getldevgrp_names(const char *name, int unit, const char *grp, const areq_ctx *c)
{
    const char *op = "GET_CLI_PARAM/GETLDEVGRP";
    lcmd_msg m;
    areq_init(&m, c, AREQ_GET_CLI);
    // The unit passed in replaces the context's, which areq_init has just filled in.
    m.desc.unit = unit;
    m.desc.p1 = EXT_LDEVGRP;
    areq_put_selector(&m, c->serial_sel);
    areq_put_text(m.parm + NAME, 32, grp);
    const lcmd_msg req = m;
    if (areq_send(&m, name, op) < 0) return nullptr;
    const int n = get_be16(m.parm + NCOUNT);
    const int pages = (n + MEMBERS_PER - 1) / MEMBERS_PER;
    // Leaves room for whole pages and the end entry: 12 names fill one page but get 24 slots, so
    // the end entry at index 12 fits.
    const size_t slots = size_t((n + 1) / MEMBERS_PER + 1) * MEMBERS_PER;
    obj_ent *l = static_cast<obj_ent *>(std::calloc(slots, sizeof(obj_ent)));
    if (!l) return nullptr;
    // The exit test sits after the copy, so an empty group, with 0 pages, still copies page 0 and
    // then stops.
    for (int page = 0;; page++) {
        // Copies all 12 entries even on a partly filled last page; those past the count lie behind
        // the end entry, where a reader must not look.
        for (int i = 0; i < MEMBERS_PER; i++) {
            const uint8_t *e = m.parm + ENTRIES + 38 * size_t(i);
            obj_ent &o = l[size_t(page) * MEMBERS_PER + size_t(i)];
            std::memcpy(o.name, e, 32);
            o.term = 0;
            std::memcpy(o.data, e + 32, 6);
            // These two bytes are also the last two of the data just copied, so the 0xFFFE mark
            // stays visible there.
            o.kind = get_be16(e + 36) == 0xFFFE ? OBJ_NAMED_FFFE : OBJ_NAMED;
        }
        if (page + 1 >= pages) break;
        m = req;
        m.desc.p4 = page + 1;
        if (areq_send(&m, name, op) < 0) {
            std::free(l);
            return nullptr;
        }
    }
    // On a partly filled page this slot already holds a copied entry, so it is cleared before it
    // becomes the end mark. The caller frees the array.
    std::memset(&l[n], 0, sizeof l[n]);
    l[n].kind = OBJ_END;
    return l;
}

int lcmd_getldevgrp(areq_res *r, const char *name)
{
    const char *op = "GET_CLI_PARAM, ext. code:GETLDEVGRP";
    // Reset up front so that a failed first exchange does not leave an older count in the record.
    r->count = 0;
    lcmd_msg m;
    get_req(&m, r, EXT_LDEVGRP);
    // Without this option the name stays zero and no group is singled out.
    if (r->ctx->opt1 & 0x40) areq_put_text(m.parm + NAME, 32, r->ctx->obj_name);
    const lcmd_msg req = m;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    return full_list(r, m, req, 38, MEMBERS_PER, name, op);
}

int lcmd_getcpygrp_page(areq_res *r, const char *grp, const char *name)
{
    lcmd_msg m;
    get_req(&m, r, EXT_CPYGRP);
    areq_put_text(m.parm + NAME, 32, grp);
    int rc = areq_send(&m, name, "GET_CLI_PARAM, ext. code:GETCPYGRP");
    if (rc < 0) return rc;
    // Keeps this one reply in r->reply and asks for no further page; `list` and `count` are not
    // touched.
    areq_keep_reply(r, &m);
    return 0;
}

int lcmd_getcpygrp(areq_res *r, const char *name)
{
    const char *op = "GET_CLI_PARAM, ext. code:GETCPYGRP";
    lcmd_msg m;
    get_req(&m, r, EXT_CPYGRP);
    const lcmd_msg req = m;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    return full_list(r, m, req, 104, CPYGRPS_PER, name, op);
}

int lcmd_cpygrp_reg(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, r, EXT_CPYGRP, 1);
    uint8_t *b = m.parm;
    // The cleared message holds zeros here, the same bytes as plain MU# 0 and journal 0, so the
    // fill must come before the optional values below.
    std::memset(b + GRP1_MU, 0xFF, 4); // no MU#, no journal
    std::memset(b + GRP2_MU, 0xFF, 4);
    areq_put_text(b + NAME, 32, c->obj_name);
    areq_put_text(b + GRP1, 32, c->name2);
    areq_put_text(b + GRP2, 32, c->name3);
    if (c->opt1 & 0x10000) {
        put_be16(b + GRP1_MU, uint16_t(c->mu_num));
        // Overwrites the high byte, so it must follow the 16-bit store: MU# 1 goes out as 00 01
        // when plain and as FE 01 otherwise. The second group's MU# stays 0xFFFF.
        if (!(c->mu_flags & 1)) b[GRP1_MU] = 0xFE;
    }
    if (c->opt1 & 0x4) {
        put_be16(b + GRP1_JNL, c->small_id);
        put_be16(b + GRP2_JNL, c->small_id);
    }
    return set_result(areq_cli_set(&m, r, name, "SET_CLI_PARAM/SETCPYGRP/REG"));
}

int lcmd_cpygrp_del(areq_res *r, const char *name)
{
    lcmd_msg m;
    set_req(&m, r, EXT_CPYGRP, 2);
    areq_put_text(m.parm + NAME, 32, r->ctx->obj_name);
    return set_result(areq_cli_set(&m, r, name, "SET_CLI_PARAM/SETCPYGRP/DEL"));
}

int lcmd_ldevgrp_reg(areq_res *r, const char *name) { return ldevgrp_change(r, name, true); }
int lcmd_ldevgrp_del(areq_res *r, const char *name) { return ldevgrp_change(r, name, false); }

int lcmd_ldevgrp_set(areq_res *r, const char *name)
{
    // Sends just the frame from set_req with action 3; name, count and slots stay zero.
    lcmd_msg m;
    set_req(&m, r, EXT_LDEVGRP, 3);
    return set_result(areq_cli_set(&m, r, name, "SET_CLI_PARAM/SETLDEVGRP/SET"));
}
