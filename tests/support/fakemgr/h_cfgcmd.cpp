// The stand-in manager's local command path for the array configuration codes.
#include "tests/support/fakemgr/h_cfgcmd.h"

#include <cstdio>
#include <cstring>

#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35, EX_ENOUNT = -37, EX_ENQSER = -38, EX_ESPERM = -49;
constexpr size_t PARM_SENT = 504; // behind an 8-byte header

bool in(uint8_t c, std::initializer_list<int> codes)
{
    for (int x : codes)
        if (c == x) return true;
    return false;
}

// The codes that answer with data: served by the write-then-read exchange.
bool accepts_reply(uint8_t c)
{
    return in(c, {0x20, 0x22, 0x23, 0x24, 0x25, 0x26, 0x80, 0x81, 0xA0, 0xC5,
                  0xC9, 0xCC, 0xD0, 0xD1, 0xE0, 0xE1, 0xE7, 0xF2, 0xF4, 0xDE}) ||
        (c >= 0xD4 && c <= 0xDC);
}

// The codes whose partition byte the manager checks against the unit's partitions.
bool slpr_gated(uint8_t c) { return in(c, {0xD7, 0xC9, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0x20, 0xCC}); }

// The codes that carry the unit's serial at parameter offset 500.
bool serial_at_500(uint8_t c)
{
    return in(c, {0xC9, 0xDE, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5}) || (c >= 0xD4 && c <= 0xD7);
}

// Sense data of an invalid request: fixed format, illegal request, invalid field in the
// parameter list.
void put_error_area(uint8_t *parm, uint32_t serial, uint16_t objno)
{
    std::memset(parm + 464, 0, 48);
    put_be32(parm + 464, serial);
    put_be16(parm + 472, objno);
    static const uint8_t sense[24] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0x26, 0x00};
    std::memcpy(parm + 480, sense, sizeof sense);
}

} // namespace

bool fakemgr_cfg_code(uint8_t c)
{
    return c == 0x0F || (c >= 0xC0 && c <= 0xC2) || c == 0xC5 || c == 0xC9 ||
        (c >= 0xD0 && c <= 0xDC && c != 0xD4) || c == 0xDE || (c >= 0xE0 && c <= 0xE5) || c == 0xE7 || c == 0xF2 ||
        c == 0xF5;
}

int fakemgr_cfg_lcmd(fakemgr_ctx &ctx, uint8_t *msg)
{
    lcmd_msg m;
    std::memcpy(&m, msg, sizeof m);
    const sim_instance *in = ctx.inst;
    const int unit = m.desc.unit;
    if (!in || unit < 0 || size_t(unit) >= in->units.size()) return EX_ENOUNT;
    sim_array *a = sim_array_get(*ctx.model, in->units[size_t(unit)]);
    if (!a) return EX_ENOUNT;
    const uint8_t code = m.desc.subcmd;
    if (slpr_gated(code) && !sim_cfg_slprok(*a, m.desc.slpr)) {
        std::fprintf(stderr, "SLPR Permission Denied from RAID.(SLPR#:%d,unit#:%d)\n", m.desc.slpr, unit);
        return EX_ESPERM;
    }
    // Serial 0 is what the LDEV lists send for "this unit".
    if (m.desc.serial != -1 && m.desc.serial != 0 && uint32_t(m.desc.serial) != a->serial) {
        std::fprintf(stderr, "This message is not for the DKC.: request seqnum:%d current seqnum:%u id=%d\n",
                     m.desc.serial, a->serial, unit);
        return EX_ENQSER;
    }
    // A serial selector names another array.
    if (m.desc.mode & CMD_M_SELECT) {
        int32_t sel = int32_t(get_be32(m.parm + 508));
        if (sel != SEL_UNIT && sel != SEL_NONE && sel != -1) {
            uint32_t want = sel == SEL_SERIAL ? uint32_t(m.desc.serial) : uint32_t(sel);
            if (!(a = sim_array_get(*ctx.model, want))) return EX_ENOUNT;
        }
    }
    // What reaches the array.
    lcmd_msg v = m;
    std::memset(v.parm + PARM_SENT, 0, CMD_PARMSZ - PARM_SENT);
    if (serial_at_500(code)) put_be32(v.parm + 500, a->serial);
    v.desc.serial = int32_t(a->serial);
    v.desc.unit = sim_unit_of(*in, a->serial);
    uint8_t *b = reinterpret_cast<uint8_t *>(&v.desc.subcmd);
    int rc = sim_exec(*ctx.model, b, SQ_LEN);
    lcmd_msg *out = reinterpret_cast<lcmd_msg *>(msg);
    if (rc == EX_CMDRJE) {
        put_error_area(out->parm, a->serial, m.desc.objno);
        return rc;
    }
    if (rc < 0) return rc;
    out->desc.serial = int32_t(a->serial);
    out->desc.unit = v.desc.unit;
    if (accepts_reply(code)) std::memcpy(out->parm, v.parm, PARM_SENT);
    return rc;
}
