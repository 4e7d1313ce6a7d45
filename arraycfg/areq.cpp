// The request frame shared by every array configuration request.
#include "arraycfg/areq.h"

#include <cstdlib>
#include <cstring>

#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

namespace {

// Builds, sends and unpacks the messages of the configuration requests. A request clears and fills
// a message with areq_init, directly or through areq_port_req or areq_cli_req, adds its own
// fields, and hands it to areq_send or areq_cli_set, where the reply overwrites the request in
// place. For a paged list the caller therefore keeps a copy of the request, reads the count from
// page 0 and lets areq_full_list fetch the rest into memory that the result record then holds. The
// exchange pointer is shared, so replacing it redirects every later areq_send.
bool base0_code(uint8_t sc)
{
    switch (sc) {
    case 0x80:
    case 0x81:
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3:
    case 0xD4:
    case 0xD6:
    case 0xDB:
    case 0xDC:
    case 0xDE: return true;
    default: return false;
    }
}

// Code 0xA0 takes table number 100 yet keeps the CMD_M_PAIR flag base, while 0x80 and 0x81 have
// base 0 but table number -1, so the two tests cannot be merged.
bool noconv_code(uint8_t sc) { return sc == 0xA0 || (base0_code(sc) && sc != 0x80 && sc != 0x81); }

} // namespace

void areq_free(areq_res *r)
{
    // Freeing a null pointer does nothing, so unused lists need no test and a second call frees
    // nothing. A buffer lent through `list` is freed here too, so its owner must detach it first
    // if it is still needed or did not come from malloc.
    for (uint8_t **p :
         {&r->port_list, &r->host_list, &r->path_list, &r->cache_list, &r->list, &r->snap_list, &r->rg_detail}) {
        std::free(*p);
        *p = nullptr;
    }
    r->list_bytes = 0;
    r->path_pages = 0;
    r->snap_pages = 0;
}

void areq_put_list(areq_res *r, uint8_t *l, size_t bytes)
{
    r->list = l;
    r->list_bytes = l ? bytes : 0;
}

void areq_no_list(areq_res *r) { areq_put_list(r, nullptr, 0); }

void areq_drop_list(areq_res *r)
{
    std::free(r->list);
    areq_no_list(r);
}

areq_res areq_scratch(const areq_res &r)
{
    areq_res s = r;
    s.list = nullptr;
    s.list_bytes = 0;
    s.port_list = s.host_list = s.path_list = s.cache_list = nullptr;
    s.snap_list = nullptr;
    s.rg_detail = nullptr;
    return s;
}

bool areq_rsglookup(const areq_ctx *c)
{
    // The sign test has to precede the indexing, since a negative unit would read ahead of the
    // table.
    return (uint32_t(dbg_mgrinfo) & MGRINFO_RSGCHK) && c->auth_tbl && c->unit_id >= 0 &&
           c->auth_tbl[c->unit_id].serial != 0;
}

void areq_init(lcmd_msg *m, const areq_ctx *c, uint8_t subcmd)
{
    // Wipes anything filled earlier, so this must run before any other helper writes to the
    // message.
    std::memset(m, 0, sizeof *m);
    m->desc.subcmd = subcmd;
    m->desc.serial = -1;
    m->desc.mode = base0_code(subcmd) ? 0 : CMD_M_PAIR;
    m->desc.fctbl = noconv_code(subcmd) ? 100 : -1;
    m->desc.unit = c->unit_id;
    m->desc.dkctype = 0xFF;
}

void areq_put_login(lcmd_msg *m, const areq_ctx *c)
{
    if (!c->auth_tbl || c->unit_id < 0) return;
    const auth_unit &u = c->auth_tbl[c->unit_id];
    put_be16(m->parm + parm_cfg::LOGIN_SEQNO, uint16_t(u.seqno));
    put_be16(m->parm + parm_cfg::LOGIN_HANDLE, u.handle);
}

void areq_put_login_ext(lcmd_msg *m, const areq_ctx *c)
{
    if (!c->auth_tbl || c->unit_id < 0) return;
    const auth_unit &u = c->auth_tbl[c->unit_id];
    m->desc.p3 = u.seqno;
    m->desc.objno = u.handle;
}

void areq_put_selector(lcmd_msg *m, int32_t sel)
{
    if (sel != -1) cmd_put_selector(&m->desc, m->parm, sel);
}

void areq_port_req(lcmd_msg *m, const areq_res *r, uint8_t subcmd)
{
    areq_init(m, r->ctx, subcmd);
    m->desc.p1 = r->ctx->port;
    areq_put_partition(m, r);
    areq_put_selector(m, r->ctx->serial_sel);
}

// The signed result turns a count such as 0xFFFFFFFF into -1, which areq_count_ok refuses.
int areq_count(const lcmd_msg &m) { return int32_t(get_be32(m.parm + parm_cfg::COUNT)); }

uint8_t areq_typecode(int obj_type)
{
    // Entry 0 becomes 0xFF as a byte, so type 0 gives the same code as a type out of range.
    static const int8_t codes[8] = {-1, 2, 1, 0, 3, 0, 0, 0};
    return obj_type >= 0 && obj_type < 8 ? uint8_t(codes[obj_type]) : 0xFF;
}

uint8_t areq_lockpass()
{
    const char *v = std::getenv("QARNM_LOCKPASSMOD");
    return v && std::strcmp(v, "1") == 0 ? 1 : 0;
}

void areq_lockpass_log()
{
    if (const char *v = std::getenv("QARNM_LOCKPASSMOD")) qarndg_logf("QARNM_LOCKPASSMOD:%s\n", v);
}

namespace {
areq_xchg_fn xchg = lcmd_exchange;
} // namespace

void areq_set_exchange(areq_xchg_fn fn) { xchg = fn ? fn : lcmd_exchange; }

int areq_send(lcmd_msg *m, const char *name, const char *op) { return xchg(name, m, op); }

void areq_ids(areq_res *r, const lcmd_msg *m)
{
    r->exec_serial = m->desc.serial;
    r->exec_unit = m->desc.unit;
}

void areq_keep_reply(areq_res *r, const lcmd_msg *m)
{
    std::memcpy(r->reply, m->parm, CMD_PARMSZ);
    areq_ids(r, m);
}

int areq_rsgperm(const areq_ctx *c, int g)
{
    if (!(uint32_t(dbg_mgrinfo) & MGRINFO_RSGCHK) || !c->auth_tbl) return 0;
    const auth_unit &u = c->auth_tbl[c->unit_id];
    // With login serial 0 the map is not consulted: 1 to 1023 are refused and any other number
    // passes. Otherwise the group's bit in rsgmap decides and a number out of range is refused, so
    // group 2000 passes in the first case and fails in the second.
    if (u.serial == 0) return g >= 1 && g <= 1023 ? AREQ_GPERM : 0;
    return g >= 0 && g <= 1023 && auth_bit(u.rsgmap, g) ? 0 : AREQ_GPERM;
}

const char *areq_portname(int port, int unit)
{
    const char *n = port_name(port, unit);
    return n ? n : "?";
}

void areq_put_text(uint8_t *dst, size_t n, const char *s)
{
    // A text of n characters or more fills the field without a terminator, so a reader must go by
    // the width.
    size_t len = strnlen(s, n);
    std::memcpy(dst, s, len);
    std::memset(dst + len, 0, n - len);
}

// An exact multiple gives one page more than the other rule: 24 entries at 12 a page give 3 here
// and 2 from areq_pages_ceil.
int areq_pages_plus1(int n, int per) { return areq_count_ok(n) ? n / per + 1 : -1; }

int areq_pages_ceil(int n, int per)
{
    if (!areq_count_ok(n)) return -1;
    return n == 0 ? 1 : (n - 1) / per + 1;
}

int areq_next_pages(const lcmd_msg &req, int pages, uint8_t *dst, size_t len, size_t from, const char *name,
                    const char *op, lcmd_msg *last)
{
    lcmd_msg m;
    for (int p = 1; p < pages; p++) {
        // Starts from the untouched request each time, because the previous reply has overwritten
        // m.
        m = req;
        m.desc.p4 = p;
        int rc = areq_send(&m, name, op);
        if (rc < 0) return rc;
        std::memcpy(dst + size_t(p) * len, m.parm + from, len);
        if (last) *last = m;
    }
    return 0;
}

int areq_full_list(areq_res *r, lcmd_msg &m, const lcmd_msg &req, int n, int per, size_t ent, size_t from,
                   const char *name, const char *op)
{
    const int pages = areq_pages_ceil(n, per);
    if (pages < 0) return areq_badcount(name, op, n);
    const size_t len = ent * size_t(per);
    uint8_t *l = static_cast<uint8_t *>(std::calloc(size_t(pages), len));
    if (!l) return AREQ_NOMEM;
    // The list enters the record before the later pages are fetched, so a failure there leaves it
    // reachable for freeing. For 25 entries of 38 bytes at 12 a page, 3 pages of 456 bytes make
    // 1368 bytes.
    areq_put_list(r, l, size_t(pages) * len);
    r->count = n;
    // Page 0 must be saved first, since the call below reuses m for the last reply.
    std::memcpy(l, m.parm + from, len);
    int rc = areq_next_pages(req, pages, l, len, from, name, op, &m);
    if (rc < 0) return rc;
    areq_ids(r, &m);
    return 0;
}

int areq_badcount(const char *name, const char *op, int n)
{
    qarndg_logf("[%s] L_CMD(%s) ERROR : the array reported %d entries.\n", name, op, n);
    return AREQ_OPTINV;
}

int areq_badpages(const char *name, const char *op, int pages)
{
    qarndg_logf("[%s] L_CMD(%s) ERROR : the array reported %d pages.\n", name, op, pages);
    return AREQ_OPTINV;
}

void areq_cli_req(lcmd_msg *m, const areq_ctx *c, uint8_t subcmd, int32_t ext, uint8_t action, bool login)
{
    areq_init(m, c, subcmd);
    m->desc.p1 = ext;
    if (login) areq_put_login_ext(m, c);
    areq_put_selector(m, c->serial_sel);
    m->parm[parm_cfg::ACTION] = action;
}

int areq_cli_set(lcmd_msg *m, areq_res *r, const char *name, const char *op)
{
    // The test comes after the caller has filled the message, so argument checks made while
    // filling still apply in build-only mode.
    if (r->ctx->flags & AREQ_BUILDONLY) {
        r->exec_serial = -1;
        r->exec_unit = r->ctx->unit_id;
        return 0;
    }
    int rc = areq_send(m, name, op);
    if (rc >= 0) areq_ids(r, m);
    return rc;
}
