// LDEV lists (from the array's LDEV bitmap or its list of numbers), the raw bitmap pages of
// a selection, the cache records and the processors' busy rates.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/qarndg.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_ldevlist;

namespace {

constexpr uint8_t SC_LIST = 0xD6, SC_CACHE = 0xDC, SC_LIST_EX = 0xDE, SC_MPBUSY = 0xE7;
// Each LDEV takes one bit, so this has to stay eight times BITMAP_BYTES: 480 * 8 = 3840.
constexpr int BITMAP_LDEVS = 3840; // LDEVs of one bitmap page
constexpr int LIST_LDEVS = 240;    // LDEV numbers of one LDEV_LIST page
constexpr int MAX_LDEVS = 65536;
constexpr size_t BITMAP_BYTES = 480;

// The request of the LDEV lists: serial 0, the selection kind and its values.
void list_req(lcmd_msg *m, const areq_ctx *c, uint8_t sc, int unit, int kind, int sel_byte)
{
    areq_init(m, c, sc);
    m->desc.serial = 0;
    m->desc.unit = unit;
    areq_put_selector(m, c->serial_sel);
    uint8_t *b = m->parm;
    b[KIND] = uint8_t(kind);
    switch (kind) {
    case 0:
    case 1:
    case 7:
        // These kinds send the pool number plus one, and only when bit 0x2 of opt1 is set: pool 0
        // goes out as 1. Kind 8 below sends the number unshifted.
        if (c->opt1 & 0x2) put_be16(b + SEL, uint16_t(c->pool_id + 1));
        break;
    case 6:
        b[SEL] = uint8_t(c->pg_num1);
        b[SEL2] = uint8_t(c->pg_num2);
        break;
    case 8: put_be16(b + SEL, c->pool_id); break;
    case 11: b[SEL2] = c->small_id; break;
    case 12: b[SEL] = c->opt_byte; break;
    case 16:
        // A selection byte of 0 goes out as 1 and 1 as 2, both with the WWN; other values send 0
        // and no WWN. The two entry-list functions pass 0, so only lcmd_ldev_list_ex_range can
        // reach the other forms.
        b[SEL] = sel_byte == 0 ? 1 : sel_byte == 1 ? 2 : 0;
        if (sel_byte == 0 || sel_byte == 1) std::memcpy(b + WWN, c->wwn, 8);
        break;
    default: break;
    }
    // Only the bitmap request carries this range; LDEV_LIST goes out without it. Both ends start
    // at 0, so they have a defined value whatever auth_rgrange writes.
    if (sc == SC_LIST_EX) {
        uint16_t first = 0, last = 0;
        auth_rgrange(c->auth_tbl, unit, &first, &last);
        put_be16(b + RG_FIRST, first);
        put_be16(b + RG_LAST, last);
    }
}

obj_ent ldev_ent(int n)
{
    obj_ent e{};
    e.kind = OBJ_LDEV;
    put_be16(e.data, uint16_t(n));
    return e;
}

// The entry lists are returned without a count, so this entry is what tells a reader where to
// stop.
obj_ent end_ent()
{
    obj_ent e{};
    e.kind = OBJ_END;
    return e;
}

// Appends the LDEVs of bitmap page k; returns the new entry count.
size_t add_bitmap(obj_ent *list, size_t n, const uint8_t *bitmap, int k)
{
    for (int j = 0; j < BITMAP_LDEVS; j++) {
        int ldev = k * BITMAP_LDEVS + j;
        // Page 17 starts at LDEV 65280, so only its first 256 bits count; a later bit would wrap
        // in the 16-bit number of ldev_ent.
        if (ldev >= MAX_LDEVS) break;
        // Bits run from the high end of each byte: on page 1, 0x20 in byte 2 gives j = 18, which
        // is LDEV 3858.
        if (bitmap[j / 8] & (0x80 >> (j % 8))) list[n++] = ldev_ent(ldev);
    }
    return n;
}

} // namespace

obj_ent *lcmd_ldev_list_ex(const char *name, int unit, int kind, const areq_ctx *c)
{
    // Kind 15 is served from the list of numbers, not the bitmap; the result has the same form,
    // ended by an OBJ_END entry.
    if (kind == 15) return lcmd_ldev_list(name, unit, kind, c);
    const char *op = "LDEV_LIST_EX";
    lcmd_msg m;
    list_req(&m, c, SC_LIST_EX, unit, kind, 0);
    // The reply lands in m, so the request is copied before sending; later pages reuse the copy
    // with only p4 changed.
    lcmd_msg req = m;
    if (areq_send(&m, name, op) < 0) return nullptr;
    obj_ent *list =
        static_cast<obj_ent *>(std::calloc(size_t(LDEV_BITMAP_PAGES) * BITMAP_LDEVS, sizeof(obj_ent)));
    if (!list) return nullptr;
    // Pages past the 18th would hold LDEVs above 65535 only: they are not read.
    int pages = std::min<int>(get_be16(m.parm + PAGES), LDEV_BITMAP_PAGES);
    size_t n = add_bitmap(list, 0, m.parm + LIST, 0);
    for (int k = 1; k < pages; k++) {
        m = req;
        m.desc.p4 = k;
        if (areq_send(&m, name, op) < 0) {
            std::free(list);
            return nullptr;
        }
        n = add_bitmap(list, n, m.parm + LIST, k);
    }
    // There is always room for the end entry: add_bitmap yields at most 65536 entries, and 18
    // pages of 3840 make 69120. The caller owns the list and releases it with free.
    list[n] = end_ent();
    return list;
}

obj_ent *lcmd_ldev_list(const char *name, int unit, int kind, const areq_ctx *c)
{
    const char *op = "LDEV_LIST";
    lcmd_msg m;
    list_req(&m, c, SC_LIST, unit, kind, 0);
    lcmd_msg req = m;
    if (areq_send(&m, name, op) < 0) return nullptr;
    int p = get_be16(m.parm + PAGES);
    // A total above 0x7FFFFFFF turns negative here and reaches areq_count_ok that way.
    int total = int32_t(get_be32(m.parm + TOTAL));
    if (!areq_count_ok(total)) {
        areq_badcount(name, op, total);
        return nullptr;
    }
    // Page 0 is read even when the count of pages is 0.
    int pages = std::max(p, 1);
    // The loop fills all 240 entries of each page, so the extra one is needed for the end entry
    // when the last page is full.
    obj_ent *list = static_cast<obj_ent *>(std::calloc(size_t(pages) * LIST_LDEVS + 1, sizeof(obj_ent)));
    if (!list) return nullptr;
    size_t n = 0;
    for (int k = 0; k < pages; k++) {
        if (k > 0) {
            m = req;
            m.desc.p4 = k;
            if (areq_send(&m, name, op) < 0) {
                std::free(list);
                return nullptr;
            }
        }
        // The unused tail of the last page is copied too; the end entry, placed by total, cuts it
        // off. With 2 pages and a total of 250, 480 entries are written and index 250 ends the
        // list.
        for (int i = 0; i < LIST_LDEVS; i++) list[n++] = ldev_ent(get_be16(m.parm + LIST + 2 * i));
    }
    // A total larger than the pages hold is limited to n, keeping the write inside the allocation:
    // 2 pages with a total of 600 end at index 480.
    list[std::min<size_t>(size_t(total), n)] = end_ent();
    return list;
}

int lcmd_ldev_list_ex_range(areq_res *r, int kind, const char *name)
{
    const areq_ctx *c = r->ctx;
    const char *op = "LDEV_LIST_EX";
    lcmd_msg m;
    list_req(&m, c, SC_LIST_EX, c->unit_id, kind, r->sel_byte);
    lcmd_msg req = m;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    // Room is made for the full set of pages whatever the reply's count, so pages that are not
    // read stay zero, meaning no LDEV selected there.
    uint8_t *l = static_cast<uint8_t *>(std::calloc(LDEV_BITMAP_PAGES, BITMAP_BYTES));
    if (!l) return AREQ_NOMEM;
    // From here on the buffer is reached through r->list and given up with areq_drop_list, not
    // freed directly.
    areq_put_list(r, l, LDEV_BITMAP_PAGES * BITMAP_BYTES);
    std::memcpy(r->list, m.parm + LIST, BITMAP_BYTES);
    int pages = std::min<int>(get_be16(m.parm + PAGES), LDEV_BITMAP_PAGES);
    for (int k = 1; k < pages; k++) {
        m = req;
        m.desc.p4 = k;
        if ((rc = areq_send(&m, name, op)) < 0) {
            areq_drop_list(r);
            return rc;
        }
        std::memcpy(r->list + size_t(k) * BITMAP_BYTES, m.parm + LIST, BITMAP_BYTES);
    }
    areq_ids(r, &m);
    // This is the result of the last send, so success is any value not below 0, not necessarily 0.
    return rc;
}

int lcmd_dkc_cache(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    const char *op = "DKC_CACHE";
    lcmd_msg m;
    areq_init(&m, c, SC_CACHE);
    areq_put_selector(&m, c->serial_sel);
    lcmd_msg req = m;
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    int pages = std::max<int>(get_be16(m.parm + CACHE_PAGES), 1);
    const size_t page_bytes = 7 * CACHE_REC;
    r->cache_list = static_cast<uint8_t *>(std::calloc(size_t(pages), page_bytes));
    if (!r->cache_list) return AREQ_NOMEM;
    std::memcpy(r->cache_list, m.parm + LIST, page_bytes);
    // No more records than the pages read hold.
    r->count = std::min(int(m.parm[CACHE_COUNT]), pages * 7);
    if ((rc = areq_next_pages(req, pages, r->cache_list, page_bytes, LIST, name, op)) < 0) {
        std::free(r->cache_list);
        // Cleared so that the result does not keep a pointer to freed memory.
        r->cache_list = nullptr;
        return rc;
    }
    areq_ids(r, &m);
    return 0;
}

int lcmd_mp_busy(areq_res *r, int n1, int n2, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_init(&m, c, SC_MPBUSY);
    // Only the sum of the two numbers is sent, so 1 and 2 make the same request as 2 and 1.
    m.desc.p1 = n1 + n2;
    areq_put_partition(&m, r);
    areq_put_selector(&m, c->serial_sel);
    int rc = areq_send(&m, name, "MP_BUSY");
    if (rc < 0) return rc;
    areq_keep_reply(r, &m);
    return 0;
}
