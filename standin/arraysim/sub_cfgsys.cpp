// Array settings of the array model: the migration steps and settings (extended code 25),
// system options (26), quorum disks (28), spare drives (21) and the drive list (29).
//
// - A migration step query answers block byte 24: 1 when a migration set to the serial of
//   block bytes 16-19 is on (MIG_GET_ENABLE, MIG_CHK_FINISH and MIG_CHK_RESTORE_FINISH), and
//   byte 25 the number of temporary addresses; MIG_QRY_CHK answers 1 when the serial is set.
// - The system options of a set (block byte 16) answer as a bitmap from block byte 20; a SET
//   turns the bits of its bitmap on or off (block byte 17).
// - A quorum answers its id, the time-out in seconds (20-21) and its LDEV (24-25, 0xFFFF
//   none); the relocation refuses (-35) an LDEV the array lacks.
// - A spare-drive action 1 makes the drive of block bytes 16-19 a spare, 2 releases it; a
//   drive the array lacks is refused (-35).
// - The drive list answers block bytes 0-1 the number of drives listed (all, or those of the
//   parity group of bytes 16-19 when byte 20 is 1), 2-3 the drives on this page, 12-15 the
//   continuation value (the index of the next drive, 0 after the last), from 24 one 16-byte
//   entry a drive (location, parity group, byte 8 1 for a spare), 30 a page. A page asked for
//   with a continuation value the model did not give is refused (-35).
#include <cstring>

#include "osd/byteorder.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35;
constexpr size_t SYSOP_BYTES = 484; // block bytes 20-503
constexpr int DRIVES_PER = 30;
constexpr uint32_t DRIVE_TAG = 0x44520000u;

int mig_get(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    const sim_sysset &s = rq.array->cfg.sys;
    const uint32_t serial = get_be32(b + 16);
    const uint8_t step = b[4];
    std::memset(b, 0, 512);
    put_be32(b + 16, serial);
    const bool set = s.mig_serial != 0 && s.mig_serial == serial;
    b[24] = step == 0 ? set : set && s.mig_on;
    b[25] = uint8_t(set ? s.mig_addrs : 0);
    return 0;
}

int mig_set(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    sim_sysset &s = rq.array->cfg.sys;
    if (b[20] > 15) return EX_CMDRJE;
    s.mig_serial = get_be32(b + 16);
    s.mig_on = b[4];
    s.mig_addrs = b[20];
    return 0;
}

std::vector<uint8_t> &sysop_set(sim_array &a, int sel)
{
    auto &m = a.cfg.sys.sysops[sel];
    m.resize(SYSOP_BYTES);
    return m;
}

int sysop_get(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    const int sel = b[16];
    const std::vector<uint8_t> &m = sysop_set(*rq.array, sel);
    std::memset(b, 0, 512);
    b[16] = uint8_t(sel);
    std::memcpy(b + 20, m.data(), SYSOP_BYTES);
    return 0;
}

int sysop_set_req(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    std::vector<uint8_t> &m = sysop_set(*rq.array, b[16]);
    for (size_t i = 0; i < SYSOP_BYTES; i++) m[i] = b[17] ? m[i] | b[20 + i] : m[i] & ~b[20 + i];
    return 0;
}

int quorum_get(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    const int id = get_be16(b + 16);
    const sim_quorum &q = rq.array->cfg.sys.quorums[id];
    std::memset(b, 0, 512);
    put_be16(b + 16, uint16_t(id));
    put_be16(b + 20, uint16_t(q.tov));
    put_be16(b + 24, q.ldev < 0 ? 0xFFFF : uint16_t(q.ldev));
    return 0;
}

int quorum_set(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    sim_quorum &q = rq.array->cfg.sys.quorums[get_be16(b + 16)];
    if (b[4] == 1) {
        q.tov = get_be16(b + 20);
        return 0;
    }
    if (b[4] != 2 || !rq.array->ldevs.count(get_be16(b + 24))) return EX_CMDRJE;
    q.ldev = get_be16(b + 24);
    return 0;
}

int spare_set(sim_req &rq)
{
    const uint8_t *b = sim_cfg_parm(rq);
    for (sim_drive &d : rq.array->cfg.sys.drives)
        if (d.loc[0] == get_be16(b + 16) && d.loc[1] == get_be16(b + 18)) {
            if (b[2] != 1 && b[2] != 2) return EX_CMDRJE;
            d.spare = b[2] == 1;
            return 0;
        }
    return EX_CMDRJE;
}

int drive_get(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    std::vector<const sim_drive *> all;
    const uint16_t pg1 = get_be16(b + 16), pg2 = get_be16(b + 18);
    for (const sim_drive &d : rq.array->cfg.sys.drives)
        if (b[20] != 1 || (d.pg[0] == pg1 && d.pg[1] == pg2)) all.push_back(&d);
    const uint32_t cont = get_be32(b + 12);
    size_t from = 0;
    if (cont != 0) {
        if ((cont & 0xFFFF0000u) != DRIVE_TAG || (cont & 0xFFFF) % DRIVES_PER) return EX_CMDRJE;
        from = cont & 0xFFFF;
    }
    std::memset(b, 0, 512);
    put_be16(b, uint16_t(all.size()));
    size_t n = 0;
    for (; n < DRIVES_PER && from + n < all.size(); n++) {
        const sim_drive &d = *all[from + n];
        uint8_t *e = b + 24 + 16 * n;
        put_be16(e, d.loc[0]);
        put_be16(e + 2, d.loc[1]);
        put_be16(e + 4, d.pg[0]);
        put_be16(e + 6, d.pg[1]);
        e[8] = d.spare;
    }
    put_be16(b + 2, uint16_t(n));
    if (from + n < all.size()) put_be32(b + 12, DRIVE_TAG | uint32_t(from + n));
    return 0;
}

} // namespace

void sim_sub_reg_cfgsys()
{
    sim_cli_register(0xF2, 25, mig_get);
    sim_cli_register(0xF5, 25, mig_set);
    sim_cli_register(0xF2, 26, sysop_get);
    sim_cli_register(0xF5, 26, sysop_set_req);
    sim_cli_register(0xF2, 28, quorum_get);
    sim_cli_register(0xF5, 28, quorum_set);
    sim_cli_register(0xF5, 21, spare_set);
    sim_cli_register(0xF2, 29, drive_get);
}
