// WWN priority requests: priority control of host WWNs on a port and on an LDEV, with the
// priority tables and I/O statistics of both.
#include <cstdio>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_ppc;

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

// One exchange: the whole parameter block goes to r->reply, with its INFO byte also kept in
// ppc_info, and the ids are taken from the same message. The callers decode nothing more.
int get_send(lcmd_msg *m, areq_res *r, const char *name, const char *op)
{
    int rc = areq_send(m, name, op);
    // Leaving before the copy keeps r->reply and ppc_info as they were when the exchange fails.
    if (rc < 0) return rc;
    std::memcpy(r->reply, m->parm, CMD_PARMSZ);
    r->ppc_info = m->parm[INFO];
    areq_ids(r, m);
    return 0;
}

int set_send(lcmd_msg *m, const areq_res *r, const char *name, const char *op)
{
    areq_put_login(m, r->ctx);
    // The message is complete here, login included, so a build-only call reports success with
    // nothing sent.
    if (r->ctx->flags & AREQ_BUILDONLY) return 0;
    int rc = areq_send(m, name, op);
    // Results above 0 are folded into 0, so the callers return only 0 or a negative code.
    return rc < 0 ? rc : 0;
}

// Copies the 16 digits without the terminating NUL, at once, before another call can reuse the
// static buffer.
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
    m.parm[KIND] = c->ppc_kind;
    // Option bit 0x20 names the object by WWN whatever the kind; otherwise kind 4 takes its name
    // from the result record, not from the context.
    if (c->opt1 & 0x20)
        put_wwntext(m.parm + NAMED, c->wwn);
    else
        areq_put_text(m.parm + NAMED, 64, c->ppc_kind == 4 ? r->grp_name : c->obj_name);
    return get_send(&m, r, name, "GET_PPC_PRIORITY");
}

int lcmd_get_ppc_io_export(areq_res *r, int number, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    port_form(&m, r, 0xDA, number);
    m.parm[KIND] = c->ppc_kind;
    if (c->opt1 & 0x20)
        put_wwntext(m.parm + NAMED, c->wwn);
    else
        areq_put_text(m.parm + NAMED, 64, c->obj_name);
    return get_send(&m, r, name, "GET_PPC_IO_EXPORT");
}

int lcmd_ppc_register(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    port_form(&m, r, 0xC2, c->port);
    uint8_t *b = m.parm;
    // One long string moves both to the 64-byte fields: a 5-character name with a 16-character
    // alias sets lng, while two of 15 characters do not. The count stops at 16, enough to tell.
    const bool lng = strnlen(c->obj_name, 16) > 15 || strnlen(c->ppc_alias, 16) > 15;
    // Object type 2 sends the kind unchanged; for other types kind 1 becomes 2 and any other kind
    // becomes 3.
    b[KIND] = c->obj_type == 2 ? c->ppc_kind : c->ppc_kind == 1 ? 2 : 3;
    if (lng)
        areq_put_text(b + NAME_LONG, 64, c->obj_name);
    else
        areq_put_text(b + NAMED, 15, c->obj_name);
    // An alias takes precedence over the WWN: once it is sent, bit 0x20 is not looked at.
    if (c->ppc_alias[0] && c->obj_type != 2) {
        b[NAMEFORM] = 2;
        if (lng)
            areq_put_text(b + ALIAS_LONG, 64, c->ppc_alias);
        else
            areq_put_text(b + ALIAS, 15, c->ppc_alias);
    } else {
        b[NAMEFORM] = 1;
        // The WWN text takes the place of the alias, so it must follow the same short or long
        // layout as the name.
        if (c->opt1 & 0x20) put_wwntext(b + (lng ? ALIAS_LONG : ALIAS), c->wwn);
    }
    return set_send(&m, r, name, "PPC_REGISTER");
}

int lcmd_ppc_register_name(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    port_form(&m, r, 0xC2, c->port);
    m.parm[KIND] = c->ppc_kind;
    // Form 3 shares code 0xC2 with lcmd_ppc_register but uses the long fields at any length: the
    // group name in the name field, the object name in the alias field.
    m.parm[NAMEFORM] = 3;
    areq_put_text(m.parm + NAME_LONG, 64, r->grp_name);
    areq_put_text(m.parm + ALIAS_LONG, 64, c->obj_name);
    return set_send(&m, r, name, "PPC_REGISTER");
}

int lcmd_ppc_remove(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    port_form(&m, r, 0xC1, c->port);
    m.parm[KIND] = c->ppc_kind;
    // Here kind 1 itself selects the WWN; option bit 0x20 plays no part.
    if (c->ppc_kind == 1)
        put_wwntext(m.parm + NAMED, c->wwn);
    else
        areq_put_text(m.parm + NAMED, 64, c->ppc_kind == 4 ? r->grp_name : c->obj_name);
    return set_send(&m, r, name, "PPC_REMOVE");
}

int lcmd_ppc_prioritize(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    port_form(&m, r, 0xC0, c->port);
    uint8_t *b = m.parm;
    b[KIND] = c->ppc_kind;
    // The order matters: a WWN wins even for kind 4, and a group name uses the long field however
    // short it is. Other names go by length, 15 characters still fitting NAMED and 16 going to
    // PRIO_NAME_LONG.
    if (c->opt1 & 0x20)
        put_wwntext(b + NAMED, c->wwn);
    else if (c->ppc_kind == 4)
        areq_put_text(b + PRIO_NAME_LONG, 64, r->grp_name);
    else if (strnlen(c->obj_name, 16) < 16)
        areq_put_text(b + NAMED, 15, c->obj_name);
    else
        areq_put_text(b + PRIO_NAME_LONG, 64, c->obj_name);
    // Without option bit 0x400 the switch is sent as 0, whatever on_off holds.
    b[PRIO_SWITCH] = (c->opt2 & 0x400) ? c->on_off : 0;
    if (c->opt1 & 0x100) {
        put_be32(b + PRIO_VALUE, c->ppc_value);
        b[PRIO_UNIT] = c->ppc_unit;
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
    m.parm[LDEV_SELBYTE] = uint8_t(r->sel_byte);
    // This query carries the WWN as 16 hexadecimal digits, whereas the LDEV register and remove
    // requests carry its 8 raw bytes.
    put_wwntext(m.parm + LDEV_WWNTEXT, r->ctx->wwn);
    return get_send(&m, r, name, "GET_LDEV_PPC_IO");
}

int lcmd_ldev_ppc_register(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    ldev_form(&m, r, 0xD2);
    uint8_t *b = m.parm;
    b[LDEV_SEL] = uint8_t(r->sel_byte);
    b[LDEV_FORM] = 1;
    std::memcpy(b + LDEV_WWN, c->wwn, 8);
    b[LDEV_SWITCH] = (c->opt2 & 0x400) ? c->on_off : 0;
    if (c->opt1 & 0x100) {
        // With a nonzero unit the value is divided by 1024 and the remainder dropped: 5120 is sent
        // as 5, 1023 as 0. lcmd_ppc_prioritize sends the same field undivided.
        put_be32(b + LDEV_VALUE, c->ppc_unit != 0 ? c->ppc_value >> 10 : c->ppc_value);
        b[LDEV_UNIT] = c->ppc_unit;
    }
    return set_send(&m, r, name, "LDEV_PPC_REGISTER");
}

int lcmd_ldev_ppc_remove(areq_res *r, const char *name)
{
    lcmd_msg m;
    ldev_form(&m, r, 0xD3);
    // The selector byte, form 1 and raw WWN are filled exactly as in lcmd_ldev_ppc_register, so a
    // change to one must be matched in the other.
    m.parm[LDEV_SEL] = uint8_t(r->sel_byte);
    m.parm[LDEV_FORM] = 1;
    std::memcpy(m.parm + LDEV_WWN, r->ctx->wwn, 8);
    return set_send(&m, r, name, "LDEV_PPC_REMOVE");
}
