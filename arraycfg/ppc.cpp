// WWN priority requests: priority control of host WWNs on a port and on an LDEV, with the
// priority tables and I/O statistics of both.
#include <cstdio>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/wire/byteorder.h"

namespace {

// A port form: P1 the port (or the number given), the partition byte, the selector.
void port_form(lcmd_msg *m, const areq_res *r, uint8_t sc, int p1)
{
    areq_init(m, r->ctx, sc);
    m->desc.p1 = p1;
    areq_put_partition(m, r);
    areq_put_selector(m, r->ctx->serial_sel);
}

// An LDEV form: the LDEV as the object number, P1 0, no partition byte.
void ldev_form(lcmd_msg *m, const areq_res *r, uint8_t sc)
{
    areq_init(m, r->ctx, sc);
    m->desc.objno = r->ctx->ldev;
    areq_put_selector(m, r->ctx->serial_sel);
}

int get_send(lcmd_msg *m, areq_res *r, const char *name, const char *op)
{
    int rc = areq_send(m, name, op);
    if (rc < 0) return rc;
    std::memcpy(r->reply, m->parm, CMD_PARMSZ);
    r->ppc_info = m->parm[1];
    areq_ids(r, m);
    return 0;
}

int set_send(lcmd_msg *m, const areq_res *r, const char *name, const char *op)
{
    areq_put_login(m, r->ctx);
    if (r->ctx->flags & AREQ_BUILDONLY) return 0;
    int rc = areq_send(m, name, op);
    return rc < 0 ? rc : 0;
}

void put_wwntext(uint8_t *dst, const uint8_t *wwn) { std::memcpy(dst, wwn_hexstr(wwn), 16); }

} // namespace

const char *wwn_hexstr(const uint8_t *w)
{
    static char text[17];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x%02x%02x", w[0], w[1], w[2], w[3], w[4], w[5],
                  w[6], w[7]);
    return text;
}

int lcmd_get_ppc_priority(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    port_form(&m, r, 0xC5, c->port);
    m.parm[3] = c->ppc_kind;
    if (c->opt1 & 0x20)
        put_wwntext(m.parm + 4, c->wwn);
    else
        areq_put_text(m.parm + 4, 64, c->ppc_kind == 4 ? r->grp_name : c->obj_name);
    return get_send(&m, r, name, "GET_PPC_PRIORITY");
}

int lcmd_get_ppc_io_export(areq_res *r, int number, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    port_form(&m, r, 0xDA, number);
    m.parm[3] = c->ppc_kind;
    if (c->opt1 & 0x20)
        put_wwntext(m.parm + 4, c->wwn);
    else
        areq_put_text(m.parm + 4, 64, c->obj_name);
    return get_send(&m, r, name, "GET_PPC_IO_EXPORT");
}

int lcmd_ppc_register(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    port_form(&m, r, 0xC2, c->port);
    uint8_t *b = m.parm;
    const bool lng = strnlen(c->obj_name, 16) > 15 || strnlen(c->ppc_alias, 16) > 15;
    b[3] = c->obj_type == 2 ? c->ppc_kind : c->ppc_kind == 1 ? 2 : 3;
    if (lng)
        areq_put_text(b + 40, 64, c->obj_name);
    else
        areq_put_text(b + 4, 15, c->obj_name);
    if (c->ppc_alias[0] && c->obj_type != 2) {
        b[23] = 2;
        if (lng)
            areq_put_text(b + 104, 64, c->ppc_alias);
        else
            areq_put_text(b + 24, 15, c->ppc_alias);
    } else {
        b[23] = 1;
        if (c->opt1 & 0x20) put_wwntext(b + (lng ? 104 : 24), c->wwn);
    }
    return set_send(&m, r, name, "PPC_REGISTER");
}

int lcmd_ppc_register_name(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    port_form(&m, r, 0xC2, c->port);
    m.parm[3] = c->ppc_kind;
    m.parm[23] = 3;
    areq_put_text(m.parm + 40, 64, r->grp_name);
    areq_put_text(m.parm + 104, 64, c->obj_name);
    return set_send(&m, r, name, "PPC_REGISTER");
}

int lcmd_ppc_remove(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    port_form(&m, r, 0xC1, c->port);
    m.parm[3] = c->ppc_kind;
    if (c->ppc_kind == 1)
        put_wwntext(m.parm + 4, c->wwn);
    else
        areq_put_text(m.parm + 4, 64, c->ppc_kind == 4 ? r->grp_name : c->obj_name);
    return set_send(&m, r, name, "PPC_REMOVE");
}

int lcmd_ppc_prioritize(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    port_form(&m, r, 0xC0, c->port);
    uint8_t *b = m.parm;
    b[3] = c->ppc_kind;
    if (c->opt1 & 0x20)
        put_wwntext(b + 4, c->wwn);
    else if (c->ppc_kind == 4)
        areq_put_text(b + 30, 64, r->grp_name);
    else if (strnlen(c->obj_name, 16) < 16)
        areq_put_text(b + 4, 15, c->obj_name);
    else
        areq_put_text(b + 30, 64, c->obj_name);
    b[20] = (c->opt2 & 0x400) ? c->on_off : 0;
    if (c->opt1 & 0x100) {
        put_be32(b + 24, c->ppc_value);
        b[28] = c->ppc_unit;
    }
    return set_send(&m, r, name, "PPC_PRIORITIZE");
}

int lcmd_get_ldev_ppc_priority(areq_res *r, const char *name)
{
    lcmd_msg m;
    ldev_form(&m, r, 0xD1);
    return get_send(&m, r, name, "GET_LDEV_PPC_PRIORITY");
}

int lcmd_get_ldev_ppc_io(areq_res *r, const char *name)
{
    lcmd_msg m;
    ldev_form(&m, r, 0xD0);
    m.parm[0] = uint8_t(r->sel_byte);
    put_wwntext(m.parm + 4, r->ctx->wwn);
    return get_send(&m, r, name, "GET_LDEV_PPC_IO");
}

int lcmd_ldev_ppc_register(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    ldev_form(&m, r, 0xD2);
    uint8_t *b = m.parm;
    b[19] = uint8_t(r->sel_byte);
    b[23] = 1;
    std::memcpy(b + 24, c->wwn, 8);
    b[32] = (c->opt2 & 0x400) ? c->on_off : 0;
    if (c->opt1 & 0x100) {
        put_be32(b + 33, c->ppc_unit != 0 ? c->ppc_value >> 10 : c->ppc_value);
        b[37] = c->ppc_unit;
    }
    return set_send(&m, r, name, "LDEV_PPC_REGISTER");
}

int lcmd_ldev_ppc_remove(areq_res *r, const char *name)
{
    lcmd_msg m;
    ldev_form(&m, r, 0xD3);
    m.parm[19] = uint8_t(r->sel_byte);
    m.parm[23] = 1;
    std::memcpy(m.parm + 24, r->ctx->wwn, 8);
    return set_send(&m, r, name, "LDEV_PPC_REMOVE");
}
