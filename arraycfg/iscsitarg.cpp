// The iSCSI targets an array's iSCSI ports address (ISCSI_TARG of GET_CLI_PARAM and
// SET_CLI_PARAM): a target's handle, the registered targets with their CHAP settings, the
// CHAP credentials of a target and of the array's initiator, the deletion of a target, and
// the conversions between WWNs and iSCSI names.
//
// A CHAP user name and secret leave this process only scrambled, under a key pair derived
// afresh for each request, and every buffer that held them, plain or scrambled, is wiped
// before it is given back.
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/authmsg.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_itarg;

namespace {

constexpr int32_t EXT_TARG = 23;
constexpr uint8_t SUB_HDL = 0, SUB_REGNAME = 1, SUB_W_OF_N = 2, SUB_N_OF_W = 3, SUB_INICHAP = 4,
                  SUB_PW_OF_N = 5, SUB_N_OF_PW = 6;

const char *const OP_REGNAME = "GET_CLI_PARAM/ISCSI_TARG/GET_REGISTERED_ISCSINAME";
const char *const OP_CHAPINFO = "GET_CLI_PARAM/ISCSI_TARG/GET_REGISTERED_CHAPINFO";
const char *const OP_INICHAP = "GET_CLI_PARAM/ISCSI_TARG/INI_CHAP";

void req(lcmd_msg *m, const areq_ctx *c, uint8_t subcmd, uint8_t action, uint8_t sub)
{
    areq_cli_req(m, c, subcmd, EXT_TARG, action, true);
    m->parm[SUBOP] = sub;
}

void put_subport(uint8_t *b, const areq_ctx *c)
{
    if (c->opt_word & 0x20000) {
        b[SUBPORT] = 1;
        b[SUBPORT + 1] = uint8_t(c->detail_sub);
    }
}

uint8_t port_or_all(const areq_ctx *c) { return (c->opt1 & 0x1) ? uint8_t(c->port % 10000) : 0xFF; }

// The target address of block bytes 27-43: 0, or -3 after the parser's line.
int put_addr(uint8_t *b, const areq_ctx *c, const char *label, const char *name)
{
    return port_addr_ip46(b + ADDR, c->opt_txt[0], label, name) == 0 ? 0 : AREQ_INVARG;
}

// The CHAP fields of block bytes 54-55 and 56-313: both scrambled under fresh keys. `given`
// says whether the flags follow the context's bits (the CHAP forms) or stay 0 with both
// fields empty (a target registration without CHAP).
void put_chap(uint8_t *b, const areq_ctx *c, bool given)
{
    uint8_t key1 = 0, key2 = 0;
    auth_keypair(&key2, &key1);
    uint8_t user[AUTH_CHAPUSERSZ] = {};
    uint8_t secret[AUTH_CHAPSECRETSZ] = {};
    const bool has_user = given && (c->opt_word & 0x4);
    const bool has_secret = given && (c->opt1 & 0x40);
    if (has_user) {
        areq_put_text(user, AUTH_CHAPUSERSZ - 1, c->chap_user);
        b[HAS_USER] = 1;
    }
    if (has_secret) {
        areq_put_text(secret, AUTH_CHAPSECRETSZ, c->chap_secret);
        b[HAS_SECRET] = 1;
    }
    if (given && !has_user && !has_secret) b[HAS_USER] = b[HAS_SECRET] = 1; // both given, both empty
    auth_scramble(b + ISCSI_PA_CHAPUSER, user, AUTH_CHAPUSERSZ, key1);
    b[ISCSI_PA_CHAPKEY1] = key1;
    auth_scramble(b + ISCSI_PA_CHAPSECRET, secret, AUTH_CHAPSECRETSZ, key2);
    b[ISCSI_PA_CHAPKEY2] = key2;
    auth_wipe(user, sizeof user);
    auth_wipe(secret, sizeof secret);
    key1 = key2 = 0;
}

// A user name that the array returns scrambled, in the clear: the first 223 bytes of the
// field written back.
void unscramble_user(uint8_t *field, uint8_t key)
{
    uint8_t plain[AUTH_CHAPUSERSZ];
    auth_unscramble(plain, field, AUTH_CHAPUSERSZ, key);
    std::memcpy(field, plain, AUTH_CHAPUSERSZ - 1);
    auth_wipe(plain, sizeof plain);
}

int send_get(areq_res *r, lcmd_msg *m, const char *name, const char *op, bool keep)
{
    int rc = areq_send(m, name, op);
    if (rc < 0) return rc;
    if (keep) std::memcpy(r->reply, m->parm, CMD_PARMSZ);
    areq_ids(r, m);
    return 0;
}

int send_set(areq_res *r, lcmd_msg *m, const char *name, const char *op)
{
    int rc = areq_cli_set(m, r, name, op);
    auth_wipe(m, sizeof *m);
    return rc < 0 ? rc : 0;
}

// The iSCSI name of the WWN in conv_wwn into tgt_name, with a terminator after its 224 bytes.
int name_of(areq_res *r, const char *name, uint8_t sub, const char *op, bool keep)
{
    lcmd_msg m;
    req(&m, r->ctx, AREQ_GET_CLI, 0, sub);
    std::memcpy(m.parm + WWN, r->conv_wwn, 8);
    int rc = send_get(r, &m, name, op, keep);
    if (rc < 0) return rc;
    std::memcpy(r->tgt_name, m.parm + NAME, AREQ_ISCSISZ);
    r->tgt_name[AREQ_ISCSISZ] = 0;
    return 0;
}

// A new list of n entries in `list`; what the pointer held is the caller's and is not freed.
uint8_t *new_list(areq_res *r, int n, size_t ent)
{
    uint8_t *l = static_cast<uint8_t *>(std::calloc(size_t(n), ent));
    if (l) areq_put_list(r, l, size_t(n) * ent);
    return l;
}

// A failed list leaves no list: its own is freed, one the caller left is only let go.
void fail_list(areq_res *r, bool own)
{
    if (own)
        areq_drop_list(r);
    else
        areq_no_list(r);
}

} // namespace

int lcmd_iscsi_targ_hdl(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    req(&m, c, AREQ_GET_CLI, 0, SUB_HDL);
    uint8_t *b = m.parm;
    b[PORT] = uint8_t(c->port % 10000);
    if (c->opt_word & 0x1000) {
        put_be16(b + TCPPORT, uint16_t(c->pval1));
    } else {
        put_be16(b + TCPPORT, 0xFFFF);
        b[DEFPORT] = 1;
    }
    if (put_addr(b, c, "target address", name) != 0) return AREQ_INVARG;
    std::memcpy(b + NAME, c->iscsi_name, AREQ_ISCSISZ);
    put_subport(b, c);
    int rc = send_get(r, &m, name, "GET_CLI_PARAM/ISCSI_TARG/GET_HDL", true);
    if (rc < 0) return rc;
    std::memcpy(r->targ_hdl, m.parm + HANDLE, 4);
    return 0;
}

int lcmd_iscsi_targ_chap_reg(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    req(&m, c, AREQ_SET_CLI, 1, 0);
    uint8_t *b = m.parm;
    std::memcpy(b + HANDLE, r->targ_hdl, 4);
    if (c->obj_type == 4) {
        put_chap(b, c, true);
    } else {
        put_chap(b, c, false);
        b[AUTH] = c->iscsi_auth == 1 ? 2 : c->iscsi_auth == 2 ? 1 : 0;
        if (c->opt2 & 0x400) b[AUTHSW] = c->on_off == 1 ? 2 : 1;
    }
    put_subport(b, c);
    return send_set(r, &m, name, "SET_CLI_PARAM/ISCSI_TARG/REG/TARG_CHAP");
}

int lcmd_iscsi_targ_del(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    req(&m, c, AREQ_SET_CLI, 2, 1);
    uint8_t *b = m.parm;
    b[PORT] = uint8_t(c->port % 10000);
    if (put_addr(b, c, "iSCSI target address", name) != 0) return AREQ_INVARG;
    areq_put_text(b + NAME, AREQ_ISCSISZ, c->iscsi_name);
    put_subport(b, c);
    return send_set(r, &m, name, "SET_CLI_PARAM/ISCSI_TARG/DEL/ISCSI_TARG");
}

int lcmd_iscsi_ini_chap_reg(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    req(&m, c, AREQ_SET_CLI, 3, 2);
    m.parm[PORT] = uint8_t(c->port % 10000);
    put_chap(m.parm, c, true);
    return send_set(r, &m, name, "SET_CLI_PARAM/ISCSI_TARG/REG/INI_CHAP");
}

int lcmd_iscsi_reg_iscsiname(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    req(&m, c, AREQ_GET_CLI, 0, SUB_REGNAME);
    m.desc.p4 = r->item_idx;
    std::memcpy(m.parm + HANDLE, r->targ_hdl, 4);
    m.parm[PORT] = port_or_all(c);
    put_subport(m.parm, c);
    int rc = send_get(r, &m, name, OP_REGNAME, true);
    if (rc < 0) return rc;
    std::memcpy(r->targ_hdl, m.parm + HANDLE, 4);
    return 0;
}

int lcmd_iscsi_reg_chapinfo(areq_res *r, const char *name)
{
    lcmd_msg m;
    req(&m, r->ctx, AREQ_GET_CLI, 0, SUB_REGNAME);
    m.desc.p4 = r->item_idx;
    std::memcpy(m.parm + HANDLE, r->targ_hdl, 4);
    m.parm[REGKIND] = 1;
    int rc = areq_send(&m, name, OP_CHAPINFO);
    if (rc < 0) return rc;
    std::memcpy(r->targ_hdl, m.parm + HANDLE, 4);
    unscramble_user(m.parm + ISCSI_PA_CHAPUSER, m.parm[ISCSI_PA_CHAPKEY1]);
    std::memcpy(r->reply, m.parm, CMD_PARMSZ);
    areq_ids(r, &m);
    auth_wipe(&m, sizeof m);
    return 0;
}

int iscsi_registered_list(areq_res *r, const char *name)
{
    bool own = false;
    int n = 1;
    for (int i = 0; i < n; i++) {
        r->item_idx = i;
        int rc = lcmd_iscsi_reg_iscsiname(r, name);
        if (rc == 0 && i == 0) {
            n = get_be16(r->reply);
            r->count = n;
            if (n == 0) {
                areq_no_list(r);
                return 0;
            }
            if (!new_list(r, n, ISCSI_REG_ENT)) return AREQ_NOMEM;
            own = true;
        }
        if (rc == 0) {
            uint8_t *e = r->list + ISCSI_REG_ENT * size_t(i);
            std::memcpy(e, r->reply + 16, 478);
            if ((rc = lcmd_iscsi_reg_chapinfo(r, name)) == 0) std::memcpy(e + 478, r->reply + 52, 261);
        }
        if (rc < 0) {
            fail_list(r, own);
            return rc;
        }
    }
    return 0;
}

int lcmd_iscsi_ini_chap_list(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg req0;
    req(&req0, c, AREQ_GET_CLI, 0, SUB_INICHAP);
    req0.parm[PORT] = port_or_all(c);
    put_subport(req0.parm, c);
    lcmd_msg m;
    int n = 1;
    for (int i = 0; i < n; i++) {
        m = req0;
        m.desc.p4 = i;
        int rc = areq_send(&m, name, OP_INICHAP);
        if (rc < 0) {
            fail_list(r, i > 0);
            return rc;
        }
        if (i == 0) {
            n = get_be16(m.parm + NENT);
            r->count = n;
            if (n == 0) {
                areq_no_list(r);
                return 0;
            }
            if (!new_list(r, n, ISCSI_INICHAP_ENT)) return AREQ_NOMEM;
        }
        unscramble_user(m.parm + INI_CHAPUSER, m.parm[INI_CHAPKEY]);
        std::memcpy(r->list + ISCSI_INICHAP_ENT * size_t(i), m.parm + INI_ENTRY, ISCSI_INICHAP_ENT);
    }
    areq_ids(r, &m);
    auth_wipe(&m, sizeof m);
    return 0;
}

int lcmd_iscsi_wwn_of_name(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    req(&m, c, AREQ_GET_CLI, 0, SUB_W_OF_N);
    m.parm[PORT] = uint8_t(c->port % 10000);
    if (put_addr(m.parm, c, "target address", name) != 0) return AREQ_INVARG;
    std::memcpy(m.parm + NAME, c->iscsi_name, AREQ_ISCSISZ);
    put_subport(m.parm, c);
    int rc = send_get(r, &m, name, "GET_CLI_PARAM/ISCSI_TARG/GET_WWN_FROM_ISCSINAME", true);
    if (rc < 0) return rc;
    std::memcpy(r->conv_wwn, m.parm + WWN, 8);
    return 0;
}

int lcmd_iscsi_name_of_wwn(areq_res *r, const char *name)
{
    return name_of(r, name, SUB_N_OF_W, "GET_CLI_PARAM/ISCSI_TARG/GET_ISCSINAME_FROM_WWN", true);
}

int lcmd_iscsi_ppcwwn_of_name(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    req(&m, c, AREQ_GET_CLI, 0, SUB_PW_OF_N);
    m.parm[PPCKIND] = c->obj_type == 4 ? 1 : 0;
    std::memcpy(m.parm + NAME, c->iscsi_name, AREQ_ISCSISZ);
    int rc = send_get(r, &m, name, "GET_CLI_PARAM/ISCSI_TARG/GET_PPCWWN_FROM_ISCSINAME", false);
    if (rc < 0) return rc;
    std::memcpy(r->conv_wwn, m.parm + WWN, 8);
    return 0;
}

int lcmd_iscsi_name_of_ppcwwn(areq_res *r, const char *name)
{
    return name_of(r, name, SUB_N_OF_PW, "GET_CLI_PARAM/ISCSI_TARG/GET_ISCSINAME_FROM_PPCWWN", false);
}
