// External volumes and port attributes: registering, deleting, changing, restoring and
// disconnecting the volumes of another array that an array presents under an external group,
// adding, removing, checking and disconnecting their paths (ELDEVPROV, extended code 10 of
// SET_CLI_PARAM), reading the external groups and paths and the ports and LUs an array sees
// through a port (extended code 10 of GET_CLI_PARAM), and two port settings of external
// connections (PORTATTR, extended code 16; PORTOPT/T10PI, extended code 24).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_eldev;

namespace {

constexpr int32_t EXT_ELDEVPROV = 10, EXT_PORTATTR = 16, EXT_PORTOPT = 24;
constexpr const char *GET_OP = "GET_CLI_PARAM, ext. code:ELDEVPROV";
constexpr int GROUPS_PER = 4;
constexpr size_t READER1_BYTES = 448, READER0_BYTES = 400;

// A SET: the login pair, partition byte 0, no lock-pass flag.
void set_req(lcmd_msg *m, const areq_ctx *c, int32_t ext, uint8_t action, uint8_t subop)
{
    areq_cli_req(m, c, AREQ_SET_CLI, ext, action, true);
    m->parm[SUBOP] = subop;
}

// A SET of extended code 10 with its preset bytes.
void ev_req(lcmd_msg *m, const areq_ctx *c, uint8_t action, uint8_t subop)
{
    set_req(m, c, EXT_ELDEVPROV, action, subop);
    m->parm[SEL] = 1;
    m->parm[VALUE] = 0xFE;
}

void put_groups(uint8_t *b, const areq_ctx *c)
{
    put_be16(b + GRP1, c->pg_num1);
    put_be16(b + GRP2, c->pg_num2);
}

void put_path(uint8_t *b, const areq_ctx *c)
{
    put_be16(b + PORT, uint16_t(c->port));
    std::memcpy(b + WWN, c->wwn, 8);
    put_be16(b + ID, c->ev_id);
}

int send_set(lcmd_msg *m, areq_res *r, const char *name, const char *op)
{
    int rc = areq_cli_set(m, r, name, op);
    return rc < 0 ? rc : 0;
}

// A GET of extended code 10: no login pair, the partition byte, block byte 4 the form.
void get_req(lcmd_msg *m, const areq_res *r, uint8_t form)
{
    areq_cli_req(m, r->ctx, AREQ_GET_CLI, EXT_ELDEVPROV, 0, false);
    areq_put_partition(m, r);
    m->parm[SUBOP] = form;
}

int path_set(areq_res *r, const char *name, uint8_t subop, const char *op)
{
    lcmd_msg m;
    ev_req(&m, r->ctx, 3, subop);
    put_path(m.parm, r->ctx);
    return send_set(&m, r, name, op);
}

int vol_set(areq_res *r, const char *name, uint8_t subop, const char *op)
{
    lcmd_msg m;
    ev_req(&m, r->ctx, 3, subop);
    put_groups(m.parm, r->ctx);
    return send_set(&m, r, name, op);
}

// One reader page into the caller's buffer (at least `len` bytes): -3 without one.
int reader(areq_res *r, const char *name, uint8_t form, size_t len)
{
    const areq_ctx *c = r->ctx;
    if (!r->list || r->list_bytes < len) return AREQ_INVARG;
    lcmd_msg m;
    get_req(&m, r, form);
    put_be16(m.parm + GET_PORT, uint16_t(c->port));
    if (form == 1) {
        std::memcpy(m.parm + GET_WWN, c->wwn, 8);
        std::memcpy(m.parm + GET_POS, r->list + READER_POS, 2);
    } else {
        m.desc.p4 = get_be16(r->list + READER_POS0);
    }
    int rc = areq_send(&m, name, GET_OP);
    if (rc < 0) return rc;
    r->count = std::min<int>(m.parm[READER_NENT], 3);
    std::memcpy(r->list, m.parm, len);
    areq_ids(r, &m);
    return 0;
}

} // namespace

int lcmd_eldevprov_regvol(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    ev_req(&m, c, 1, 0);
    uint8_t *b = m.parm;
    put_groups(b, c);
    put_path(b, c);
    put_be16(b + HOSTMODE, c->host_mode);
    if (c->opt2 & 0x200) {
        b[SEL] = c->sel3;
        b[SEL_IS2] = c->sel3 == 2 ? 1 : 0;
    }
    if (c->opt1 & 0x40) areq_put_text(b + NAME, NAME_MAX, c->obj_name);
    if (c->opt2 & 0x10) b[VALUE] = c->opt_byte;
    if (c->opt2 & 0x2000000) {
        b[IDWORD] = 0;
        b[IDWORD + 1] = c->id_byte;
    }
    if (c->opt2 & 0x400) b[SWITCH] = c->on_off == 1 ? 1 : 0;
    return send_set(&m, r, name, "SET_CLI_PARAM/ELDEVPROV/REG/REGVOL");
}

int lcmd_eldevprov_delvol(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    ev_req(&m, c, 2, 5);
    put_groups(m.parm, c);
    if (c->opt3 & 0x400) {
        if (c->ev_flag > 1) return AREQ_INVARG;
        m.parm[FLAG] = c->ev_flag;
    }
    return send_set(&m, r, name, "SET_CLI_PARAM/ELDEVPROV/DEL/DELVOL");
}

int lcmd_eldevprov_set(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    ev_req(&m, c, 3, 0);
    uint8_t *b = m.parm;
    put_groups(b, c);
    // Each option in turn; a later one names the sub-operation.
    if (c->opt2 & 0x200) {
        b[SUBOP] = 3;
        b[SEL] = c->sel3;
    }
    if (c->opt2 & 0x400) {
        b[SUBOP] = 4;
        b[ON] = c->on_off;
    }
    if (c->opt2 & 0x10) {
        b[SUBOP] = 10;
        b[VALUE] = c->opt_byte;
    }
    if (c->opt2 & 0x8000000) {
        b[SUBOP] = 11;
        b[EV_B1] = c->ev_b1;
    }
    if (c->opt1 & 0x800) {
        b[SUBOP] = 12;
        b[SW] = c->sw1;
    }
    return send_set(&m, r, name, "SET_CLI_PARAM/ELDEVPROV/SET");
}

int lcmd_eldevprov_rstrvol(areq_res *r, const char *name)
{
    return vol_set(r, name, 1, "SET_CLI_PARAM/ELDEVPROV/SET/RSTRVOL");
}

int lcmd_eldevprov_disconnvol(areq_res *r, const char *name)
{
    return vol_set(r, name, 2, "SET_CLI_PARAM/ELDEVPORV/SET/DISCONNVOL");
}

int lcmd_eldevprov_addpath(areq_res *r, const char *name)
{
    return path_set(r, name, 9, "SET_CLI_PARAM/ELDEVPROV/REG/ADDPATH");
}

int lcmd_eldevprov_delpath(areq_res *r, const char *name)
{
    return path_set(r, name, 8, "SET_CLI_PARAM/ELDEVPORV/DEL/DELPATH");
}

int lcmd_eldevprov_chkpath(areq_res *r, const char *name)
{
    return path_set(r, name, 6, "SET_CLI_PARAM/ELDEVPROV/SET/CHKPATH");
}

int lcmd_eldevprov_disconnpath(areq_res *r, const char *name)
{
    return path_set(r, name, 7, "SET_CLI_PARAM/ELDEVPROV/SET/DISCONNPATH");
}

int lcmd_eldevprov_portattr(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, EXT_PORTATTR, 3, 0);
    put_be16(m.parm + ATTR_PORT, uint16_t(c->port));
    m.parm[ATTR] = c->port_attr;
    return send_set(&m, r, name, "SET_CLI_PARAM/ELDEVPROV/SET/PORTATTR");
}

int lcmd_eldevprov_t10pi(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    const bool form2 = c->op_code == 0x4015;
    lcmd_msg m;
    set_req(&m, c, EXT_PORTOPT, 3, form2 ? 2 : 1);
    put_be16(m.parm + ATTR_PORT, uint16_t(c->port));
    if (form2)
        m.parm[ATTR2] = (c->pbits & 0x4000000) ? 1 : 2;
    else
        m.parm[ATTR] = c->on_off == 1 ? 1 : 2;
    return send_set(&m, r, name, "SET_CLI_PARAM/ELDEVPROV/SET/PORTOPT/T10PI");
}

int lcmd_eldevprov_get_groups(areq_res *r, const char *name)
{
    r->count = 0;
    lcmd_msg m;
    get_req(&m, r, 2);
    put_be16(m.parm + LIST_ID, 0xFFFF);
    const lcmd_msg req = m;
    int rc = areq_send(&m, name, GET_OP);
    if (rc < 0) return rc;
    // A failing page leaves what was read in `list` for the caller to free.
    return areq_full_list(r, m, req, get_be16(m.parm + NGROUP), GROUPS_PER, EV_GROUP_ENT, GROUPS, name,
                          GET_OP);
}

int lcmd_eldevprov_get_paths(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    r->count = 0;
    if (c->ev_id == 0xFFFF) {
        areq_no_list(r);
        return 0;
    }
    lcmd_msg m;
    get_req(&m, r, 2);
    put_be16(m.parm + LIST_ID, c->ev_id);
    const lcmd_msg req = m;
    int rc = areq_send(&m, name, GET_OP);
    if (rc < 0) return rc;
    const int n = get_be16(m.parm + NPATH);
    if (n == 0) {
        areq_no_list(r);
        areq_ids(r, &m);
        return 0;
    }
    uint8_t *l = static_cast<uint8_t *>(std::calloc(size_t(n), EV_PATH_ENT));
    if (!l) return AREQ_NOMEM;
    areq_put_list(r, l, size_t(n) * EV_PATH_ENT);
    r->count = n;
    for (int page = 0;; page++) {
        uint8_t *e = l + EV_PATH_ENT * size_t(page);
        std::memcpy(e, m.parm + PATH_HEAD, PATH_HEAD_LEN);
        e[PE_NREC] = std::min<uint8_t>(m.parm[PATH_NREC], PATH_RECS_MAX);
        std::memcpy(e + PE_RECS, m.parm + PATH_RECS, PATH_RECS_LEN);
        if (page + 1 >= n) break;
        m = req;
        m.desc.p4 = page + 1;
        // A failing page leaves the entries read so far in `list` for the caller to free.
        if ((rc = areq_send(&m, name, GET_OP)) < 0) return rc;
    }
    areq_ids(r, &m);
    return 0;
}

int lcmd_eldevprov_get_page(areq_res *r, const char *name) { return reader(r, name, 1, READER1_BYTES); }

int lcmd_eldevprov_get_page2(areq_res *r, const char *name) { return reader(r, name, 0, READER0_BYTES); }
