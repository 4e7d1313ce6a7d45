// Array-wide settings: the steps of a migration to an array of the other family (MIG_ZM2ZH),
// the system options (GET_L_SYSOP, SET_L_SYSOP), quorum disks (GET_QUORUM, the quorum
// setting, SET_RELOC_QUORUM), spare drives (SET_SPRDRIVE) and the drive list (GET_DRIVE).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_arrayset;

namespace {

// Sends array-wide queries and settings as messages in which an extended code picks the subject,
// and an action and a sub-operation byte pick the step. Each request starts from req, which clears
// the message, and writes its fields afterwards. Queries keep the reply in the result record
// through get, except the drive query, which copies it into the caller's page buffer. Settings end
// in areq_cli_set, so build-only mode stops them after their range checks and just before sending.
constexpr int32_t EXT_SPARE = 21, EXT_MIG = 25, EXT_SYSOP = 26, EXT_QUORUM = 28, EXT_DRIVE = 29;
constexpr size_t DRIVE_PAGE = 504; // the bytes of a drive-list reply that reach the caller

void req(lcmd_msg *m, const areq_ctx *c, uint8_t subcmd, int32_t ext, uint8_t action, uint8_t sub)
{
    // The frame has to come first: it clears the message and would wipe the sub-operation byte.
    areq_cli_req(m, c, subcmd, ext, action, true);
    m->parm[SUBOP] = sub;
}

int get(areq_res *r, lcmd_msg *m, const char *name, const char *op)
{
    int rc = areq_send(m, name, op);
    if (rc < 0) return rc;
    // Reached only on success, so after a failure the record still holds its earlier reply and
    // ids.
    areq_keep_reply(r, m);
    return rc;
}

// Option bit 0x400 must be set as well, so an on_off of 1 without it counts as off.
bool on(const areq_ctx *c) { return (c->opt2 & 0x400) && c->on_off == 1; }

} // namespace

int lcmd_mig_zm2zh_get(areq_res *r, const char *name)
{
    static const char *const steps[] = {"MIG_QRY_CHK", "MIG_GET_ENABLE", "MIG_CHK_FINISH",
                                        "MIG_CHK_RESTORE_FINISH"};
    const areq_ctx *c = r->ctx;
    // The step is both the sub-operation byte and the index into steps, so reordering the names
    // would mislabel the log lines. Type 14 with the switch on gives 3, MIG_CHK_RESTORE_FINISH;
    // types other than 11, 3 and 14 are refused before anything is sent.
    int step;
    switch (c->obj_type) {
    case 11: step = 0; break;
    case 3: step = 1; break;
    case 14: step = on(c) ? 3 : 2; break;
    default: return AREQ_OPTINV;
    }
    lcmd_msg m;
    req(&m, c, AREQ_GET_CLI, EXT_MIG, 0, uint8_t(step));
    put_be32(m.parm + MIG_SERIAL, c->ext_serial);
    char op[64];
    std::snprintf(op, sizeof op, "GET_CLI_PARAM/MIG_ZM2ZH/%s", steps[step]);
    int rc = get(r, &m, name, op);
    return rc < 0 ? rc : 0;
}

int lcmd_mig_zm2zh_set(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    // The count also indexes tmp_addr_txt, so its 15 entries set the limit and not the 44 of
    // val_list. Zero is accepted and fills no slot.
    if (c->val_list_n < 0 || c->val_list_n > AREQ_TMPADDRMAX) return AREQ_INVARG;
    lcmd_msg m;
    req(&m, c, AREQ_SET_CLI, EXT_MIG, 0, on(c) ? 1 : 0);
    uint8_t *b = m.parm;
    put_be32(b + MIG_SERIAL, c->ext_serial);
    b[MIG_NADDR] = uint8_t(c->val_list_n);
    for (int i = 0; i < c->val_list_n; i++) {
        uint8_t *slot = b + MIG_ADDRS + MIG_ADDR_SIZE * size_t(i);
        slot[0] = uint8_t(c->val_list[i]);
        char label[40];
        std::snprintf(label, sizeof label, "temporary IP address [%d]", i + 1);
        // A failed conversion ends the request with nothing sent. Labels count from 1, so slot 0
        // is "temporary IP address [1]".
        if (port_addr_ip46(slot + MIG_SLOT_ADDR, c->tmp_addr_txt[i], label, name) != 0) return AREQ_INVARG;
    }
    int rc = areq_cli_set(&m, r, name, "SET_CLI_PARAM/MIG_ZM2ZH");
    return rc < 0 ? rc : 0;
}

int lcmd_get_l_sysop(areq_res *r, const char *name)
{
    // The query builds no list: whatever `list` held (the drive list's page buffer, a list of
    // an earlier request) is the caller's, and only the pointer is cleared.
    areq_no_list(r);
    lcmd_msg m;
    req(&m, r->ctx, AREQ_GET_CLI, EXT_SYSOP, 1, 0);
    m.parm[SYSOP_SEL] = r->ctx->sysop_sel;
    return get(r, &m, name, "GET_CLI_PARAM/GET_L_SYSOP");
}

int lcmd_set_l_sysop(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    const int n = c->sysop_num;
    if (n < 0 || n > AREQ_SYSOPMAX) return AREQ_INVARG;
    lcmd_msg m;
    req(&m, c, AREQ_SET_CLI, EXT_SYSOP, 3, 1);
    m.parm[SYSOP_SEL] = c->sysop_sel;
    m.parm[SYSOP_ON] = c->on_off != 0 ? 1 : 0;
    // Bits run from the high end of each byte: option 10 sets 0x20 in byte 1, and the highest,
    // 3871, sets 0x01 in byte 483. One option is named per message, and SYSOP_ON carries its new
    // state.
    m.parm[SYSOP_BITS + n / 8] = uint8_t(0x80 >> (n % 8));
    return areq_cli_set(&m, r, name, "SET_CLI_PARAM/SET_L_SYSOP");
}

int lcmd_get_quorum(areq_res *r, const char *name)
{
    lcmd_msg m;
    req(&m, r->ctx, AREQ_GET_CLI, EXT_QUORUM, 0, 0);
    put_be16(m.parm + QUORUM_ID, r->ctx->small_id);
    return get(r, &m, name, "GET_CLI_PARAM/GET_QUORUM");
}

int lcmd_set_quorum(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    req(&m, c, AREQ_SET_CLI, EXT_QUORUM, 3, 1);
    put_be16(m.parm + QUORUM_ID, c->small_id);
    // Ticks of 10 ms become whole seconds with the remainder dropped: 4050 gives 40.
    put_be16(m.parm + QUORUM_TOV, uint16_t(c->quorum_tov / 100));
    return areq_cli_set(&m, r, name, "SET_CLI_PARAM/SET_QUORUM");
}

int lcmd_set_reloc_quorum(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    // Extended code and action are those of the quorum setting; only sub-operation 2 in place of 1
    // tells the array which one is meant.
    req(&m, c, AREQ_SET_CLI, EXT_QUORUM, 3, 2);
    put_be16(m.parm + QUORUM_ID, c->small_id);
    put_be16(m.parm + QUORUM_LDEV, c->ldev);
    return areq_cli_set(&m, r, name, "SET_CLI_PARAM/SET_RELOC_QUORUM");
}

int lcmd_set_sprdrive(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    // The action comes from the caller here, where the other settings use a fixed one.
    req(&m, c, AREQ_SET_CLI, EXT_SPARE, c->spare_act, 0);
    put_be16(m.parm + SPARE_LOC, c->drive_loc[0]);
    put_be16(m.parm + SPARE_LOC + 2, c->drive_loc[1]);
    return areq_cli_set(&m, r, name, "SET_CLI_PARAM/SET_SPRDRIVE");
}

int lcmd_get_drive(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    // The caller's page buffer carries the continuation value and takes the reply.
    if (!r->list || r->list_bytes < DRIVE_PAGE) return AREQ_INVARG;
    lcmd_msg m;
    req(&m, c, AREQ_GET_CLI, EXT_DRIVE, 0, 1);
    m.desc.p4 = r->item_idx;
    // These four bytes are sent as they stand, so the buffer must be initialised before the first
    // call. The reply later replaces the page, so a buffer handed back unchanged continues from
    // what the array returned.
    std::memcpy(m.parm + DRIVE_CONT, r->list + DRIVE_CONT, 4);
    if (c->opt2 & 0x1) {
        put_be16(m.parm + DRIVE_PG1, c->pg_num1);
        put_be16(m.parm + DRIVE_PG2, c->pg_num2);
        // The cleared message already has zeros in the number fields, so this flag is what marks
        // them as given.
        m.parm[DRIVE_PGONLY] = 1;
    }
    if (c->opt3 & 0x800) m.parm[DRIVE_SEL] = c->drive_sel;
    int rc = areq_send(&m, name, "GET_CLI_PARAM/GET_DRIVE");
    if (rc < 0) return rc;
    std::memcpy(r->list, m.parm, DRIVE_PAGE);
    // Only the ids are recorded; r->reply keeps its earlier content because the page is in `list`.
    areq_ids(r, &m);
    return rc;
}
