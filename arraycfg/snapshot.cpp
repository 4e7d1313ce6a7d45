// Snapshot sets: the lookup of a set by name, the paged list of its snapshots (pages chained
// by the continuation token of each reply), the choice of one snapshot by the way the command
// names it, and the changes of sets and snapshots (GETSNAPSHOT and SETSNAPSHOT).
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/qarndg.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_snap;
#include "pairop/pairstat.h"

namespace {

// Reads and changes snapshot sets through extended code 5, with get_req building the reads and
// set_req plus send_set the changes. A list read first checks the set name in the modes that need
// it, then gathers the pages in r->snap_list. snapshot_select picks one entry from that list,
// copies it to r->snap_entry and frees the list. Mapping, and unmapping in mode 3, take the mirror
// number from snap_entry unless the mode is 4, so a selection has to come first.
constexpr int32_t EXT_SNAPSHOT = 5;
constexpr int PER_PAGE = 8;
constexpr size_t PAGE_BYTES = SNAP_ENT * PER_PAGE;
// Page cap for mode 1 when the reply gives a limit of 0: 64 pages of 8 make 512 entries.
constexpr int MAX_PAGES_MODE1 = 64;

const char *const OP_GET = "GET_CLI_PARAM/GETSNAPSHOT";

// Callers treat family 0 as a slot to skip; the top bit of the side byte tells the secondary side.
int family(const uint8_t *e) { return pairstat_family((e[E_SIDE] & 0x80) ? 1 : 0, e[E_STATUS]); }
bool secondary(const uint8_t *e) { return (e[E_SIDE] & 0x80) != 0; }

// Clearing the pointer along with the free keeps a later release from freeing the list twice.
// r->count is left alone.
void drop(areq_res *r)
{
    std::free(r->snap_list);
    r->snap_list = nullptr;
    r->snap_pages = 0;
}

void get_req(lcmd_msg *m, const areq_ctx *c, int page, bool by_ldev, bool with_name, const uint8_t *token)
{
    areq_cli_req(m, c, AREQ_GET_CLI, EXT_SNAPSHOT, 0, true);
    m->desc.p4 = page;
    // 0xFFFF stands in the volume field when the read is not limited to one volume.
    put_be16(m->parm + LDEV, by_ldev ? c->ldev : 0xFFFF);
    if (token) std::memcpy(m->parm + TOKEN, token, 4);
    if (with_name) areq_put_text(m->parm + NAME, 32, c->obj_name);
}

// No bound is checked here, so callers keep i below AREQ_SNAPENTMAX. Fields that don't apply are
// passed as 0xFFFF.
void put_ent(uint8_t *b, int i, uint16_t ldev, uint16_t mu, uint16_t ldev2)
{
    uint8_t *e = b + TARGETS + TGT_SIZE * size_t(i);
    put_be16(e, ldev);
    put_be16(e + TGT_MU, mu);
    put_be16(e + TGT_LDEV2, ldev2);
}

void set_req(lcmd_msg *m, const areq_ctx *c, uint8_t action)
{
    areq_cli_req(m, c, AREQ_SET_CLI, EXT_SNAPSHOT, action, true);
}

int send_set(lcmd_msg *m, areq_res *r, const char *name, const char *op)
{
    int rc = areq_cli_set(m, r, name, op);
    return rc < 0 ? rc : 0;
}

// The snapshots a caller names (tgt_ldev, tgt_mu) as entries; -3 for a count outside what
// reaches the array.
int put_targets(uint8_t *b, const areq_res *r)
{
    // The check comes before the first write, so a bad count leaves the block untouched. A count
    // of 0 passes and writes no entries.
    if (r->count < 0 || r->count > AREQ_SNAPENTMAX) return AREQ_INVARG;
    for (int i = 0; i < r->count; i++)
        put_ent(b, i, get_be16(r->tgt_ldev + 2 * i), get_be16(r->tgt_mu + 2 * i), 0xFFFF);
    return 0;
}

// Block byte 80 of mode 2: the flag of the first listed entry.
void put_mode2_flag(uint8_t *b, const areq_res *r)
{
    // This needs snap_list still held from a list read; after snapshot_select it is null and the
    // flag stays 0.
    if (r->snap_list && (r->snap_list[E_FLAG] & 0x80)) b[FLAG] = 1;
}

// The entries and the entry count of RESYNC/RESTORE and SPLIT.
int put_resync_entries(uint8_t *b, const areq_res *r)
{
    const areq_ctx *c = r->ctx;
    if (put_targets(b, r) != 0) return AREQ_INVARG;
    if (c->snap_mode == 2) {
        put_be16(b + NTARGET, uint16_t(r->count));
        put_mode2_flag(b, r);
        return 0;
    }
    if (c->ldev_cnt < 0 || c->ldev_cnt > AREQ_SNAPENTMAX) return AREQ_INVARG;
    // Outside mode 2 the number sent is the command's ldev_cnt, although put_targets wrote
    // r->count entries; each is range-checked on its own.
    put_be16(b + NTARGET, uint16_t(c->ldev_cnt));
    return 0;
}

uint16_t map_mu(const areq_res *r)
{
    return r->ctx->snap_mode == 4 ? uint16_t(r->ctx->mu_num) : get_be16(r->snap_entry + E_MU);
}

} // namespace

int lcmd_getsnapshot_count(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    // These modes return success without a request and leave snap_first as it was.
    if (c->snap_mode == 1 || c->snap_mode == 4 || c->snap_mode == 5) return 0;
    lcmd_msg m;
    get_req(&m, c, 0, false, true, nullptr);
    int rc = areq_send(&m, name, OP_GET);
    if (rc < 0) return rc;
    if (get_be16(m.parm + NENT) == 0) {
        qarndg_logf("Snapshotset-name '%s' is not found.\n", c->obj_name);
        return AREQ_NOOBJ;
    }
    r->snap_first = get_be16(m.parm + ENTS);
    return 0;
}

int lcmd_getsnapshot_list(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    const int mode = c->snap_mode;
    r->snap_state = 0;
    int rc = lcmd_getsnapshot_count(r, name);
    if (rc != 0) return rc;
    // What snap_list held is the caller's: the pointer is cleared, nothing freed.
    r->snap_list = nullptr;
    r->snap_pages = 0;
    const bool by_ldev = mode != 1 && mode != 2;
    // Mode 3 sends no name, which is why snapshot_select compares the names itself.
    const bool with_name = mode != 3;
    uint8_t token[4] = {};
    // Starting at 1 gets the first request sent; its reply then sets the real number of pages.
    int pages = 1, c0 = 0;
    lcmd_msg m;
    for (int page = 0; page < pages; page++) {
        get_req(&m, c, page, by_ldev, with_name, page > 0 ? token : nullptr);
        if ((rc = areq_send(&m, name, OP_GET)) < 0) {
            drop(r);
            return rc;
        }
        if (page == 0) {
            const int n = get_be16(m.parm + PAGES);
            c0 = get_be16(m.parm + NENT);
            if (mode == 1) {
                const int lim = get_be16(m.parm + LIMIT);
                // Mode 1 reads up to 16 pages beyond the reported number, within the cap. With 3
                // reported and a limit of 80, 19 is cut to 80 / 8 = 10; with a limit of 0 it stays
                // 19.
                pages = n + 16;
                const int cap = lim ? lim / 8 : MAX_PAGES_MODE1;
                if (cap < pages) pages = cap;
            } else {
                pages = n;
            }
            // Page 0 is copied whatever the counts say.
            if (pages < 1) pages = 1;
            r->snap_list = static_cast<uint8_t *>(std::calloc(size_t(pages), PAGE_BYTES));
            if (!r->snap_list) return AREQ_NOMEM;
            r->snap_pages = pages;
        }
        // Each reply overwrites the count, so after the loop it is the last page's, ready to
        // compare with c0 from the first.
        r->count = get_be16(m.parm + NENT);
        uint8_t *dst = r->snap_list + size_t(page) * PAGE_BYTES;
        std::memcpy(dst, m.parm + ENTS, PAGE_BYTES);
        // The last entry with a nonzero family decides snap_state; it stays 0 only if no slot on
        // the pages read has one.
        for (int j = 0; j < PER_PAGE; j++)
            if (int f = family(dst + SNAP_ENT * size_t(j)); f != 0) r->snap_state = f;
        // The next request must carry the token of this reply, so the pages can only be read in
        // order.
        std::memcpy(token, m.parm + TOKEN, 4);
    }
    if (mode != 1) {
        // A higher count than on page 0 means the set grew during the read, and the buffer was
        // sized from the first reply. The partial list is dropped.
        if (r->count > c0) {
            drop(r);
            return AREQ_CHGOBJ;
        }
        // No live entry was found. Modes 2, 6 and 18 report this as an error; the others succeed
        // with count 0 and still hold the list.
        if (r->snap_state == 0 && c->op_code != 0x3151) {
            r->count = 0;
            if (mode == 2 || mode == 6 || mode == 18) {
                drop(r);
                qarndg_logf("Snapshotset-name '%s' has no snapshots.\n", c->obj_name);
                return AREQ_NOOBJ;
            }
        }
    }
    areq_ids(r, &m);
    return 0;
}

int snapshot_select(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    if (c->snap_mode == 2) return AREQ_NOOBJ;
    int rc = lcmd_getsnapshot_list(r, name);
    if (rc != 0) return rc;
    uint8_t setname[32];
    areq_put_text(setname, 32, c->obj_name);
    const int read = r->snap_pages * PER_PAGE;
    // The count may exceed the slots read, since mode 1 caps its pages: 2 pages give 16 slots, so
    // a count of 20 is cut to 16.
    const int n = r->count < read ? r->count : read;
    bool remembered = false;
    const uint8_t *taken = nullptr;
    for (int i = 0; i < n && !taken; i++) {
        const uint8_t *e = r->snap_list + SNAP_ENT * size_t(i);
        const int f = family(e);
        if (f == 0) continue;
        if (c->snap_mode == 3) {
            if (std::memcmp(e, setname, 32) != 0 || secondary(e)) continue;
            // The first primary entry with the right name is saved as a fallback, so the call
            // succeeds even if no later test takes one. For 0xF150 and 0x10150 there is no
            // fallback, and snap_entry may be overwritten although the call returns AREQ_NOOBJ.
            if (!remembered) {
                std::memcpy(r->snap_entry, e, SNAP_ENT);
                remembered = c->op_code != 0xF150 && c->op_code != 0x10150;
            }
            const bool none = get_be16(e + E_NUM) == 0xFFFF;
            const int s = c->snap_subop;
            const bool flag = (e[E_FLAG2] & 0x40) != 0;
            switch (c->op_code) {
            case 0x2150: taken = e; break;
            case 0xF150: taken = none ? e : nullptr; break;
            case 0x10150: taken = none ? nullptr : e; break;
            case 0x4150:
                // An entry already in the state tied to the sub-operation is passed over. With s
                // 5, family 3 with the flag set is skipped, while family 3 without it is taken.
                if (((s == 2 || s == 3) && f != 1 && f != 2) || (s == 1 && (f != 3 || flag)) ||
                    (s == 5 && (f != 3 || !flag)))
                    taken = e;
                break;
            default: break;
            }
        } else if (c->snap_mode == 5) {
            if (secondary(e)) taken = e;
        } else if ((!secondary(e) && get_be16(e + E_MU) == c->mu_num) || (secondary(e) && c->mu_num == 0)) {
            // A primary entry must match the mirror number, while a secondary one matches only
            // when the command gives 0, whatever number it holds itself.
            taken = e;
        }
    }
    // taken points into snap_list, so the copy has to come before the drop.
    if (taken) std::memcpy(r->snap_entry, taken, SNAP_ENT);
    drop(r);
    return taken || remembered ? 0 : AREQ_NOOBJ;
}

int snapshot_select_mode(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    if (c->snap_mode == 1 || c->snap_mode == 2) return 0;
    // The selection runs on a copied context and a separate result, so the caller's mode, list and
    // snap_entry stay unchanged and only the return code comes back.
    areq_ctx cc = *c;
    if (cc.snap_mode == 3) cc.snap_mode = 5;
    if (cc.snap_mode == 6) cc.snap_mode = 4;
    areq_res tmp;
    tmp.ctx = &cc;
    int rc = snapshot_select(&tmp, name);
    areq_free(&tmp);
    return rc;
}

int lcmd_snapshot_reg(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, 1);
    uint8_t *b = m.parm;
    areq_put_text(b + NAME, 63, c->obj_name);
    b[PARAM] = c->snap_param;
    if (c->opt1 & 0x4000000) {
        if (c->snap_opts & 0x1) b[FLAG] = 1;
        if (c->snap_opts & 0x2) b[OPT2] = 2;
        // Bit 0x4 wins when both are set: snap_opts 0xC gives 2, not 1.
        if (c->snap_opts & 0x4)
            b[OPT3] = 2;
        else if (c->snap_opts & 0x8)
            b[OPT3] = 1;
    }
    put_be16(b + POOL, (c->opt1 & 0x2) ? c->pool_id : 0xFFFF);
    put_be16(b + POOL2, 0xFFFF);
    put_be16(b + NTARGET, 1);
    // The one target pairs the volume with the first extra volume, or with 0xFFFF when the command
    // names just one.
    put_ent(b, 0, c->ldev, 0xFFFF, c->ldev_cnt > 1 ? c->ldev_more[0] : 0xFFFF);
    return send_set(&m, r, name, "SET_CLI_PARAM/SETSNAPSHOT/REG");
}

int lcmd_snapshot_del(areq_res *r, const char *name)
{
    lcmd_msg m;
    set_req(&m, r->ctx, 2);
    if (put_targets(m.parm, r) != 0) return AREQ_INVARG;
    put_be16(m.parm + NTARGET, uint16_t(r->count));
    if (r->ctx->snap_mode == 2) put_mode2_flag(m.parm, r);
    return send_set(&m, r, name, "SET_CLI_PARAM/SETSNAPSHOT/DEL");
}

int lcmd_snapshot_del_tree(areq_res *r, const char *name)
{
    lcmd_msg m;
    set_req(&m, r->ctx, 2);
    // With the tree flag set, one entry naming the volume alone is enough, and no list is needed.
    m.parm[TREE] = 1;
    put_be16(m.parm + NTARGET, 1);
    put_ent(m.parm, 0, r->ctx->ldev, 0xFFFF, 0xFFFF);
    return send_set(&m, r, name, "SET_CLI_PARAM/SETSNAPSHOT/DEL/TREE");
}

int lcmd_snapshot_resync(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, 6);
    if (put_resync_entries(m.parm, r) != 0) return AREQ_INVARG;
    // Resync and restore share action 6; sub-operation 3 adds the restore byte and the parameter.
    if (c->snap_subop == 3) {
        m.parm[PARAM] = c->snap_param;
        m.parm[RESTORE] = 1;
    }
    return send_set(&m, r, name,
                    c->snap_subop == 2 ? "SET_CLI_PARAM/SETSNAPSHOT/RESYNC"
                                       : "SET_CLI_PARAM/SETSNAPSHOT/RESTORE");
}

int lcmd_snapshot_split(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, 7);
    if (put_resync_entries(m.parm, r) != 0) return AREQ_INVARG;
    if (c->snap_subop == 5) {
        m.parm[OPT3] = 1;
        // The parameter is sent less 0x80, so 0x83 goes out as 3. Zero is kept apart because the
        // subtraction would wrap it to 0x80.
        if (c->opt1 & 0x8000000) m.parm[PARAM] = c->snap_param ? uint8_t(c->snap_param - 0x80) : 0;
    }
    return send_set(&m, r, name, "SET_CLI_PARAM/SETSNAPSHOT/SPLIT");
}

int lcmd_snapshot_map(areq_res *r, const char *name)
{
    lcmd_msg m;
    set_req(&m, r->ctx, 3);
    put_be16(m.parm + NTARGET, 1);
    put_ent(m.parm, 0, r->ctx->ldev, map_mu(r), r->ctx->ldev_more[0]);
    return send_set(&m, r, name, "SET_CLI_PARAM/SETSNAPSHOT/MAP");
}

int lcmd_snapshot_unmap(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, 4);
    put_be16(m.parm + NTARGET, 1);
    // Modes 3 and 4 name the snapshot by volume and mirror number; the others put the volume in
    // the entry's second volume field and leave the rest 0xFFFF.
    if (c->snap_mode == 3 || c->snap_mode == 4)
        put_ent(m.parm, 0, c->ldev, map_mu(r), 0xFFFF);
    else
        put_ent(m.parm, 0, 0xFFFF, 0xFFFF, c->ldev);
    return send_set(&m, r, name, "SET_CLI_PARAM/SETSNAPSHOT/UNMAP");
}

int lcmd_snapshot_exchg(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, 5);
    areq_put_text(m.parm + NAME, 64, c->obj_name);
    put_be16(m.parm + NTARGET, 1);
    // The volume goes in the second volume field, and the mirror number counts only in mode 4.
    put_ent(m.parm, 0, 0xFFFF, c->snap_mode == 4 ? uint16_t(c->mu_num) : 0xFFFF, c->ldev);
    return send_set(&m, r, name, "SET_CLI_PARAM/SETSNAPSHOT/EXCHG");
}

int lcmd_snapshot_rename(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, 8);
    areq_put_text(m.parm + NAME, 64, c->obj_name);
    // Mode 18 sends two names and no target entry. Otherwise one entry picks the snapshot, by
    // volume and mirror number in mode 6 and by the second volume field in other modes.
    if (c->snap_mode == 18) {
        areq_put_text(m.parm + NAME2, 64, c->name2);
    } else {
        put_be16(m.parm + NTARGET, 1);
        if (c->snap_mode == 6)
            put_ent(m.parm, 0, c->ldev, uint16_t(c->mu_num), 0xFFFF);
        else
            put_ent(m.parm, 0, 0xFFFF, 0xFFFF, c->ldev);
    }
    return send_set(&m, r, name, "SET_CLI_PARAM/SETSNAPSHOT/RENAME");
}
