// LDEV mapping requests: an LDEV's mapping record, all LU paths of an LDEV, the volume
// behind an LU address, and the partition check of a port.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/qarndg.h"
#include "lib/wire/cfgreq.h"
#include "lib/wire/volrep.h"
#include "osd/byteorder.h"

using namespace parm_ldevmap;

namespace {

constexpr uint8_t SC_CHECK_SLPR = 0x0F, SC_GETLDEV_ = 0xA0, SC_MAP = 0xD4, SC_MAP_ALL = 0xDB;

void ldev_req(lcmd_msg *m, const areq_ctx *c, uint8_t sc, int ldev)
{
    areq_init(m, c, sc);
    m->desc.objno = uint16_t(ldev);
    areq_put_selector(m, c->serial_sel);
}

int getldev(areq_res *r, const char *name, int32_t sel)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_init(&m, c, SC_GETLDEV_);
    // Port and host group share one number, the group plus one in the ten-thousands: port 3 in
    // group 2 gives 30003, and group -1 leaves the port alone.
    m.desc.p1 = r->at_port % 10000 + (r->at_hgrp + 1) * 10000;
    m.desc.p3 = r->at_lun;
    areq_put_selector(&m, sel);
    int rc = areq_send(&m, name, "GETLDEV");
    if (rc < 0) return rc;
    namespace gl = parm_getldev;
    const uint8_t *b = m.parm;
    std::memcpy(r->reply, b, KEPT);
    r->count = get_be16(b + gl::NLDEV);
    // r->count keeps the number the array reported, while at most AREQ_LDEVMAX LDEVs are copied; a
    // loop over ldev_list must respect both limits.
    int n = std::min(r->count, AREQ_LDEVMAX);
    // The LDEV numbers are copied as they arrive, still big-endian, unlike the fields read with
    // get_be16 around them.
    std::memcpy(r->ldev_list, b + gl::LDEVS, size_t(n) * 2);
    r->ldev_info1 = get_be16(b + gl::INFO1);
    std::memcpy(r->ldev_ident, b + gl::PORTWWN, sizeof r->ldev_ident);
    r->port_rsg = get_be16(b + gl::PORT_RSG);
    r->ldev_info2 = get_be16(b + gl::INFO2);
    r->ldev_rsg = get_be16(b + gl::LDEV_RSG);
    areq_ids(r, &m);
    r->ldev_flag1 = b[gl::FLAG1];
    r->ldev_flag2 = b[gl::FLAG2];
    return 0;
}

// Page 0 of the LU paths of the context's LDEV into a fresh path list of `pages` pages (at
// least one); the page count P of the reply in *p.
int paths_first(areq_res *r, const char *name, lcmd_msg *req, bool all, int *p)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    ldev_req(&m, c, SC_MAP_ALL, c->ldev);
    *req = m;
    int rc = areq_send(&m, name, "LDEV_MAP_ALL_LN");
    if (rc < 0) return rc;
    *p = get_be16(m.parm + PAGES);
    // Taken from page 0 alone; reading further pages does not change it.
    r->count = get_be16(m.parm + NPATH);
    // One page more than P is allocated, so a P of 0 still leaves room for page 0, which is copied
    // in regardless; a P of 3 gives 4 pages.
    int pages = all ? *p + 1 : 1;
    r->path_list = static_cast<uint8_t *>(std::calloc(size_t(pages), PATH_PAGE));
    if (!r->path_list) return AREQ_NOMEM;
    r->path_pages = pages;
    std::memcpy(r->path_list, m.parm + PATHS, PATH_PAGE);
    areq_ids(r, &m);
    return 0;
}

} // namespace

int lcmd_ldev_map(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    ldev_req(&m, c, SC_MAP, c->ldev);
    int rc = areq_send(&m, name, "LDEV_MAP");
    if (rc < 0) return rc;
    std::memcpy(r->reply, m.parm, KEPT);
    r->ldev_rsg = get_be16(m.parm + MAP_RSG);
    areq_ids(r, &m);
    return 0;
}

int lcmd_ldev_map_res(areq_res *r, int ldev, int unit, const char *name)
{
    const areq_ctx *c = r->ctx;
    // An LDEV of -1 succeeds without a request: the group becomes 0, while r->count and a pending
    // sel_once stay as they were.
    if (ldev == -1) {
        r->ldev_rsg = 0;
        return 0;
    }
    lcmd_msg m;
    areq_init(&m, c, SC_MAP);
    m.desc.objno = uint16_t(ldev);
    m.desc.unit = unit;
    // sel_once overrides the context's selector for one request, together with exec_serial. It is
    // cleared before the send, so a failed request uses it up too and the next call falls back to
    // serial_sel.
    if (r->sel_once != 0) {
        areq_put_selector(&m, r->sel_once);
        m.desc.serial = r->exec_serial;
        r->sel_once = 0;
    } else {
        areq_put_selector(&m, c->serial_sel);
    }
    int rc = areq_send(&m, name, "LDEV_MAP");
    if (rc < 0) return rc;
    // Unlike lcmd_ldev_map, this keeps only the group and the count and leaves r->reply untouched.
    r->ldev_rsg = get_be16(m.parm + MAP_RSG);
    r->count = get_be16(m.parm + MAP_COUNT);
    areq_ids(r, &m);
    return 0;
}

int lcmd_ldev_map_all_ln(areq_res *r, const char *name)
{
    lcmd_msg req;
    int p = 0;
    int rc = paths_first(r, name, &req, true, &p);
    if (rc < 0) return rc;
    // Page 0 is already in the list. If a later page fails, the whole list is dropped, page 0
    // included, and path_pages returns to 0 with the pointer so that the two agree.
    if ((rc = areq_next_pages(req, p, r->path_list, PATH_PAGE, PATHS, name, "LDEV_MAP_ALL_LN")) < 0) {
        std::free(r->path_list);
        r->path_list = nullptr;
        r->path_pages = 0;
        return rc;
    }
    return 0;
}

int lcmd_ldev_map_all_ln_first(areq_res *r, const char *name)
{
    lcmd_msg req;
    int p = 0;
    // The list holds one page here, yet r->count is the number from the reply and may exceed what
    // that page holds; readers must also limit themselves by path_pages.
    return paths_first(r, name, &req, false, &p);
}

int lcmd_getldev_port(areq_res *r, const char *name) { return getldev(r, name, r->ctx->serial_sel); }

// Differs from lcmd_getldev_port only in sending SEL_UNIT in place of the context's selector.
int lcmd_getldev_port_any(areq_res *r, const char *name) { return getldev(r, name, SEL_UNIT); }

int lcmd_check_slpr(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_init(&m, c, SC_CHECK_SLPR);
    m.desc.p1 = c->port;
    m.desc.slpr = uint8_t(r->slpr_kind);
    areq_put_selector(&m, c->serial_sel);
    int rc = areq_send(&m, name, "CHECK_SLPR");
    // The return code is the whole answer: nothing is taken from the reply, and any result not
    // below 0 becomes 0.
    return rc < 0 ? rc : 0;
}
