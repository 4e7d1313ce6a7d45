// Remote connections and remote paths: registering and deleting the remote arrays that hold
// the other volumes of remote-copy pairs (REMOTEDKC, with their SSIDs where a remote array is
// named that way), changing a connection's settings, adding and removing the paths between
// local and remote ports (REMOTEPATH), and registering remote ports reached over IP
// (REMOTEPORT), all through extended code 12 (RCUPATH) of SET_CLI_PARAM; and the lists of the
// remote ports, the remote connections and the paths of one connection (extended code 12 of
// GET_CLI_PARAM).
//
// The lists carry their page count in block bytes 0-1 and the entries of each page in block
// bytes 16-17; a page's count is taken at most up to the entries a page holds.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/general.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_rcupath;

namespace {

constexpr int32_t EXT_RCUPATH = 12;
constexpr const char *GET_OP = "GET_CLI_PARAM, ext. code:RCUPATH";

void put_serial(uint8_t *dst, uint32_t serial) { int2ebcdic_buf(dst, serial); }

void put_ssids(uint8_t *b, const areq_ctx *c)
{
    const int n = std::clamp(c->ssid_cnt, 0, 4);
    for (int i = 0; i < 4; i++) put_be16(b + SSIDS + 2 * i, i < n ? c->ssid_list[i] : 0);
}

// The remote array by the context's mode: false for a mode that names none.
bool put_remote(uint8_t *b, const areq_ctx *c)
{
    if (c->rc_mode == 1) {
        b[BYID] = 1;
        b[MODEL] = c->ext_model;
        put_be16(b + RCID, c->rc_id);
        return true;
    }
    if (c->rc_mode != 2) return false;
    b[BYID] = 0;
    put_be16(b + RCNUM1, c->rc_num1);
    put_be16(b + RCNUM2, c->rc_num2);
    put_ssids(b, c);
    return true;
}

void put_ports(uint8_t *b, const areq_ctx *c)
{
    put_be16(b + PORT1, uint16_t(c->path_port1));
    put_be16(b + PORT2, uint16_t(c->path_port2));
}

// A SET: the login pair, partition byte 0, the serial of the remote array.
void set_req(lcmd_msg *m, const areq_ctx *c, uint8_t action, uint8_t subop, uint8_t b5)
{
    areq_cli_req(m, c, AREQ_SET_CLI, EXT_RCUPATH, action, true);
    m->parm[SUBOP] = subop;
    m->parm[SUBOP2] = b5;
    put_serial(m->parm + SERIAL, c->ext_serial);
}

int send_set(lcmd_msg *m, areq_res *r, const char *name, const char *op)
{
    int rc = areq_cli_set(m, r, name, op);
    return rc < 0 ? rc : 0;
}

// The forms that name the remote array by its mode (-8 for another mode, nothing sent).
int remote_set(areq_res *r, const char *name, uint8_t action, uint8_t subop, bool ports, const char *op)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, action, subop, 0);
    if (!put_remote(m.parm, c)) return AREQ_OPTINV;
    if (ports) put_ports(m.parm, c);
    return send_set(&m, r, name, op);
}

int ssid_set(areq_res *r, const char *name, uint8_t action, const char *op)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, action, 0, 1);
    if (action == 1) m.parm[MODEL] = c->ext_model;
    put_be16(m.parm + RCNUM1, c->rc_num1);
    put_be16(m.parm + RCNUM2, c->rc_num2);
    put_ssids(m.parm, c);
    return send_set(&m, r, name, op);
}

struct list_form {
    size_t ent;
    int per;
    size_t from;
    size_t head; // bytes of the list before the pages
};

// The pages of a list: page 0 in `m`, later pages asked for by `ask` (P4 the page). `count` is
// the sum of the pages' counts, each capped at the entries of a page. No pages: no list. A
// later page that fails returns its result; `list` then holds what was read. *made tells
// whether `list` holds a list of this request's own (what it held before is the caller's).
template <class Ask>
int read_pages(areq_res *r, lcmd_msg &m, const list_form &f, const char *name, const char *op, Ask ask,
               bool *made)
{
    *made = false;
    r->count = 0;
    const int pages = get_be16(m.parm + PAGES);
    if (pages == 0) {
        areq_no_list(r);
        areq_ids(r, &m);
        return 0;
    }
    if (pages > AREQ_COUNTMAX / f.per + 1) return areq_badpages(name, op, pages);
    const size_t page_bytes = f.ent * size_t(f.per);
    uint8_t *l = static_cast<uint8_t *>(std::calloc(1, f.head + size_t(pages) * page_bytes));
    if (!l) return AREQ_NOMEM;
    areq_put_list(r, l, f.head + size_t(pages) * page_bytes);
    *made = true;
    for (int page = 0;; page++) {
        std::memcpy(l + f.head + size_t(page) * page_bytes, m.parm + f.from, page_bytes);
        r->count += std::min<int>(get_be16(m.parm + NENT), f.per);
        if (page + 1 >= pages) break;
        if (int rc = ask(page + 1, m); rc < 0) return rc;
    }
    areq_ids(r, &m);
    return 0;
}

void remoteport_req(lcmd_msg *m, const areq_ctx *c, int page)
{
    areq_cli_req(m, c, AREQ_GET_CLI, EXT_RCUPATH, 0, true);
    m->parm[SUBOP] = 2;
    m->desc.p4 = page;
}

// The request of the connection and path lists: no login pair, the partition byte.
void conn_req(lcmd_msg *m, const areq_res *r, uint8_t subop, uint8_t b5)
{
    areq_cli_req(m, r->ctx, AREQ_GET_CLI, EXT_RCUPATH, 1, false);
    areq_put_partition(m, r);
    m->parm[SUBOP] = subop;
    m->parm[SUBOP2] = b5;
}

// A later page of a list whose first request is sent again with only P4 changed.
auto again(const lcmd_msg &req, const char *name)
{
    return [&req, name](int page, lcmd_msg &m) {
        m = req;
        m.desc.p4 = page;
        return areq_send(&m, name, GET_OP);
    };
}

} // namespace

int lcmd_rcupath_reg_remoteport(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, 1, 2, 0);
    uint8_t *b = m.parm;
    b[MODEL] = c->ext_model;
    put_be16(b + PORT1, uint16_t(c->port));
    put_be16(b + PORT2, uint16_t(c->path_port2));
    uint8_t addr[17] = {};
    if (port_addr_ip46(addr, c->opt_txt[0], "ELUN target address", name) != 0) return AREQ_INVARG;
    std::memcpy(b + ADDR, addr, 17);
    if (c->opt_word & 0x1000) {
        b[DEFPORT] = 0;
        put_be16(b + TCPPORT, uint16_t(c->pval2));
    } else {
        b[DEFPORT] = 1;
        put_be16(b + TCPPORT, 0xFFFF);
    }
    return send_set(&m, r, name, "SET_CLI_PARAM/RCUPATH/REG/REMOTEPORT");
}

int lcmd_rcupath_del_remoteport(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, 2, 2, 0);
    m.parm[MODEL] = c->ext_model;
    put_be16(m.parm + PORT1, uint16_t(c->port));
    put_be16(m.parm + PORT2, uint16_t(c->path_port2));
    return send_set(&m, r, name, "SET_CLI_PARAM/RCUPATH/DEL/REMOTEPORT");
}

int lcmd_rcupath_reg_remotedkc(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, 1, 0, 0);
    if (!put_remote(m.parm, c)) return AREQ_OPTINV;
    m.parm[MODEL] = c->ext_model;
    put_ports(m.parm, c);
    return send_set(&m, r, name, "SET_CLI_PARAM/RCUPATH/REG/REMOTEDKC");
}

int lcmd_rcupath_del_remotedkc(areq_res *r, const char *name)
{
    return remote_set(r, name, 2, 0, false, "SET_CLI_PARAM/RCUPATH/DEL/REMOTEDKC");
}

int lcmd_rcupath_set_remotedkc(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    set_req(&m, c, 3, 0, 0);
    uint8_t *b = m.parm;
    if (!put_remote(b, c)) return AREQ_OPTINV;
    if (c->opt2 & 0x8000) {
        b[SET_B1] = c->rc_set_b1;
        b[SET_B3] = c->rc_set_b3;
        b[SET_B2] = c->rc_set_b2;
        put_be16(b + SET_W2, c->rc_set_w2);
        put_be16(b + SET_W1, c->rc_set_w1);
    }
    return send_set(&m, r, name, "SET_CLI_PARAM/RCUPATH/SET/REMOTEDKC");
}

int lcmd_rcupath_reg_ssid(areq_res *r, const char *name)
{
    return ssid_set(r, name, 1, "SET_CLI_PARAM/RCUPATH/REG/REMOTEDKC/SSID");
}

int lcmd_rcupath_del_ssid(areq_res *r, const char *name)
{
    return ssid_set(r, name, 2, "SET_CLI_PARAM/RCUPATH/DEL/REMOTEDKC/SSID");
}

int lcmd_rcupath_reg_remotepath(areq_res *r, const char *name)
{
    return remote_set(r, name, 1, 1, true, "SET_CLI_PARAM/RCUPATH/REG/REMOTEPATH");
}

int lcmd_rcupath_del_remotepath(areq_res *r, const char *name)
{
    return remote_set(r, name, 2, 1, true, "SET_CLI_PARAM/RCUPATH/DEL/REMOTEPATH");
}

int lcmd_get_rcupath_remoteport(areq_res *r, const char *name)
{
    const char *op = "GET_CLI_PARAM/RCUPATH/REMOTEPORT";
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    remoteport_req(&m, c, 0);
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    bool made = false;
    rc = read_pages(
        r, m, {RCU_PORT_ENT, RCU_PORTS_PER, ENTRIES, 0}, name, op,
        [&](int page, lcmd_msg &mm) {
            remoteport_req(&mm, c, page);
            return areq_send(&mm, name, op);
        },
        &made);
    if (rc < 0 && made) { // a failing page: no list
        areq_drop_list(r);
        r->count = 0;
    }
    return rc;
}

int lcmd_rcupath_get_dkc(areq_res *r, const char *name)
{
    lcmd_msg m;
    conn_req(&m, r, 0, 0);
    const lcmd_msg req = m;
    int rc = areq_send(&m, name, GET_OP);
    if (rc < 0) return rc;
    bool made = false;
    return read_pages(r, m, {RCU_DKC_ENT, RCU_DKCS_PER, ENTRIES, 0}, name, GET_OP, again(req, name), &made);
}

int lcmd_rcupath_get_paths(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    conn_req(&m, r, 1, 1);
    uint8_t *b = m.parm;
    put_serial(b + PATHS_SERIAL, c->ext_serial);
    b[PATHS_BYID] = c->rc_mode == 2 ? 0 : 1;
    b[PATHS_MODEL] = c->ext_model;
    put_be16(b + PATHS_RCID, c->rc_id);
    put_be16(b + PATHS_RCNUM1, c->rc_num1);
    put_be16(b + PATHS_RCNUM2, c->rc_num2);
    const lcmd_msg req = m;
    int rc = areq_send(&m, name, GET_OP);
    if (rc < 0) return rc;
    const lcmd_msg first = m;
    bool made = false;
    rc = read_pages(r, m, {RCU_PATH_ENT, RCU_PATHS_PER, PATHS_LIST, RCU_PATH_HEAD}, name, GET_OP,
                    again(req, name), &made);
    if (made) {
        // The head: what the first reply says of the connection, and where the entries start.
        uint8_t *h = r->list;
        h[0] = first.parm[PATHS_MODEL];
        std::memcpy(h + 1, first.parm + PATHS_HEAD, 8);
        h[9] = first.parm[PATHS_HEAD2];
        uint8_t *entries = h + RCU_PATH_HEAD;
        std::memcpy(h + RCU_PATH_HEAD - sizeof entries, &entries, sizeof entries);
    }
    return rc;
}
