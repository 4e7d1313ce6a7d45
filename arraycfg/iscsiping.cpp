// iSCSI ping and target discovery from an array's iSCSI port (ISCSI_PING of GET_CLI_PARAM):
// a ping, a query of the targets an address offers with the list of what it found, and a
// connection test to one target. Each runs inside the array: the first request starts it and
// returns an id, later requests with the id read its progress.
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_ping;

namespace {

constexpr int32_t EXT_PING = 22;
constexpr uint8_t SUB_PING = 0, SUB_QRY = 1, SUB_CONN = 2;
constexpr uint8_t ST_OK = 0, ST_START_FAILED = 1, ST_FAILED = 3;

const char *const OP_PING = "GET_CLI_PARAM/ISCSI_PING";
const char *const OP_QRY = "GET_CLI_PARAM/ISCSI_PING/OPT_ISCSI_QRY_TARGET";
const char *const OP_CONN = "GET_CLI_PARAM/ISCSI_PING/OPT_ISCSI_CONN_TARGET";

bool zero4(const uint8_t *p) { return !(p[0] | p[1] | p[2] | p[3]); }

void base(lcmd_msg *m, const areq_ctx *c, uint8_t sub)
{
    areq_cli_req(m, c, AREQ_GET_CLI, EXT_PING, 0, true);
    m->parm[SUBOP] = sub;
}

// The port, the address and the sub-port of a ping or a target query: 0, or -3 when the
// address text does not parse.
int addressed(lcmd_msg *m, const areq_ctx *c, const char *label, const char *name)
{
    uint8_t *b = m->parm;
    b[PORT] = uint8_t(c->port % 10000);
    if (port_addr_ip46(b + ADDR, c->opt_txt[0], label, name) != 0) return AREQ_INVARG;
    if (c->opt_word & 0x20000) {
        b[VFLAG] = 1;
        b[VFLAG + 1] = uint8_t(c->detail_sub);
    }
    return 0;
}

int query_req(lcmd_msg *m, const areq_ctx *c, const char *name)
{
    base(m, c, SUB_QRY);
    uint8_t *b = m->parm;
    const bool tcp = (c->opt_word & 0x1000) != 0;
    b[PROTO] = tcp ? 0 : 1;
    put_be16(b + TCPPORT, tcp ? uint16_t(c->pval1) : 0xFFFF);
    return addressed(m, c, "iSCSI target address", name);
}

// Sends, keeps the reply; the result, or the status byte of the reply in *st.
int exchange(areq_res *r, lcmd_msg *m, const char *name, const char *op, uint8_t *st)
{
    int rc = areq_send(m, name, op);
    if (rc < 0) return rc;
    std::memcpy(r->reply, m->parm, CMD_PARMSZ);
    *st = m->parm[STATUS];
    return 0;
}

} // namespace

int lcmd_iscsi_ping(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    base(&m, c, SUB_PING);
    std::memcpy(m.parm + ID, r->ping_id, 4);
    if (addressed(&m, c, "ping address", name) != 0) return AREQ_INVARG;
    uint8_t st;
    int rc = exchange(r, &m, name, OP_PING, &st);
    if (rc < 0) return rc;
    // The first status-0 reply gives the id; later requests send it and leave it.
    if (zero4(r->ping_id) && st == ST_OK) std::memcpy(r->ping_id, m.parm + ID, 4);
    areq_ids(r, &m);
    return 0;
}

int lcmd_iscsi_qry_target(areq_res *r, const char *name)
{
    lcmd_msg m;
    if (query_req(&m, r->ctx, name) != 0) return AREQ_INVARG;
    uint8_t st;
    int rc = exchange(r, &m, name, OP_QRY, &st);
    if (rc < 0) return rc;
    if (st == ST_START_FAILED) return AREQ_ISCSIFAIL;
    if (st == ST_OK) {
        static const uint8_t first[4] = {0, 0, 0, 1};
        std::memcpy(r->qry_id, first, 4);
    }
    areq_ids(r, &m);
    return 0;
}

int lcmd_iscsi_qry_target_list(areq_res *r, const char *name)
{
    lcmd_msg req;
    if (query_req(&req, r->ctx, name) != 0) return AREQ_INVARG;
    std::memcpy(req.parm + ID, r->qry_id, 4);
    lcmd_msg m;
    int n = 1;
    for (int i = 0; i < n; i++) {
        m = req;
        m.desc.p4 = i;
        uint8_t st;
        int rc = exchange(r, &m, name, OP_QRY, &st);
        if (rc < 0) {
            // No list after a failure: this request's own is freed, one the caller left in
            // `list` is only let go.
            if (i > 0)
                areq_drop_list(r);
            else
                areq_no_list(r);
            return rc;
        }
        // A list already allocated stays in `list` for the caller to free.
        if (st == ST_FAILED) return AREQ_ISCSIFAIL;
        if (i == 0) {
            n = get_be16(m.parm + NTARGETS);
            r->count = n;
            if (n == 0) {
                areq_no_list(r);
                return 0;
            }
            uint8_t *l = static_cast<uint8_t *>(std::calloc(size_t(n), ISCSI_TARGET_ENT));
            if (!l) return AREQ_NOMEM;
            areq_put_list(r, l, size_t(n) * ISCSI_TARGET_ENT);
        }
        std::memcpy(r->list + ISCSI_TARGET_ENT * size_t(i), m.parm + TARGET, ISCSI_TARGET_ENT);
    }
    areq_ids(r, &m);
    return 0;
}

int lcmd_iscsi_conn_target(areq_res *r, const char *name)
{
    lcmd_msg m;
    base(&m, r->ctx, SUB_CONN);
    uint8_t *b = m.parm;
    b[PORT] = uint8_t(r->at_port);
    b[ADDR] = r->tgt_addr_kind;
    std::memcpy(b + TGTADDR, r->tgt_addr, 16);
    areq_put_text(b + TGTNAME, AREQ_ISCSISZ - 1, r->tgt_name);
    std::memcpy(b + VFLAG, r->tgt_vflag, 2);
    uint8_t st;
    int rc = exchange(r, &m, name, OP_CONN, &st);
    if (rc < 0) return rc;
    if (st == ST_START_FAILED) return AREQ_ISCSIFAIL;
    if (st == ST_OK) std::memcpy(r->conn_id, b + ID, 4);
    areq_ids(r, &m);
    return 0;
}

int lcmd_iscsi_conn_target2(areq_res *r, const char *name)
{
    lcmd_msg m;
    base(&m, r->ctx, SUB_CONN);
    std::memcpy(m.parm + ID, r->conn_id, 4);
    std::memcpy(m.parm + VFLAG, r->tgt_vflag, 2);
    uint8_t st;
    int rc = exchange(r, &m, name, OP_CONN, &st);
    if (rc < 0) return rc;
    if (st == ST_FAILED) return AREQ_ISCSIFAIL;
    areq_ids(r, &m);
    return 0;
}
