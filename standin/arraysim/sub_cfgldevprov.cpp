// LDEV provisioning on the array model (SET_CLI_PARAM, extended code 6): a creation adds the
// LDEV of block bytes 16-17 (its size the 48-bit value of bytes 58-63 in blocks, else the
// scenario default; its name bytes 34-51) in its pool (bytes 176-177, with byte 64 bit 0x40)
// or parity group (bytes 70-73, which must exist), and the new LDEV takes the resource group
// of its parity group or of its pool's volume; a deletion (either form) removes it; a change applies its
// sub-operation (byte 4): 6 the name of bytes 132-163, 14 the virtual storage machine (byte
// 196: 1 the serial of bytes 200-203, 2 none), any other kept as its bytes 16-215. Refusals
// (-35): an LDEV in use or not there, an unknown pool or parity group.
#include <cstring>

#include "osd/byteorder.h"
#include "standin/arraysim/sim_cfg.h"
#include "standin/arraysim/sim_ext.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35;

std::string text_at(const uint8_t *f, size_t n)
{
    return std::string(reinterpret_cast<const char *>(f), strnlen(reinterpret_cast<const char *>(f), n));
}

int create(sim_array &a, const uint8_t *b, int ldev)
{
    sim_ldev l;
    l.ldev = ldev;
    l.size = 2097152; // the scenario default
    const uint64_t size = get_be48(b + 58);
    if (size && get_be16(b + 56) != 0xFFFF) l.size = size;
    if (b[64] & 0x40) {
        const int pool = get_be16(b + 176);
        if (pool != 0xFFFF) {
            auto it = a.ext.pools.find(pool);
            if (it == a.ext.pools.end()) return EX_CMDRJE;
            auto pv = a.ldevs.find(it->second.ldev);
            if (pv != a.ldevs.end()) l.rsgid = pv->second.rsgid;
        }
    } else if (!(b[64] & 0x08)) {
        auto g = a.cfg.pgrps.find({b[74] == 2, get_be16(b + 70), get_be16(b + 72)});
        if (g == a.cfg.pgrps.end()) return EX_CMDRJE;
        l.rsgid = g->second.rsgid;
    }
    a.ldevs[ldev] = l;
    sim_ldevcfg &cfg = a.cfg.ldevcfg[ldev];
    cfg = {};
    cfg.name = text_at(b + 34, 18);
    return 0;
}

void change(sim_array &a, const uint8_t *b, sim_ldev &l)
{
    sim_ldevcfg &cfg = a.cfg.ldevcfg[l.ldev];
    switch (b[4]) {
    case 6: cfg.name = text_at(b + 132, 32); break;
    case 14:
        l.vserial = b[196] == 1 ? int32_t(get_be32(b + 200)) : 0;
        if (l.vserial && l.vldev < 0) l.vldev = l.ldev;
        break;
    default: cfg.sets[b[4]].assign(b + 16, b + 216); break;
    }
}

int ldevprov(sim_req &rq)
{
    sim_array &a = *rq.array;
    const uint8_t *b = sim_cfg_parm(rq);
    const int ldev = get_be16(b + 16);
    auto it = a.ldevs.find(ldev);
    if (b[2] == 1) return it != a.ldevs.end() ? EX_CMDRJE : create(a, b, ldev);
    if (it == a.ldevs.end()) return EX_CMDRJE;
    if (b[2] == 2 || b[4] == 0x12) { // the two forms of a deletion
        a.ldevs.erase(it);
        a.cfg.ldevcfg.erase(ldev);
    } else {
        change(a, b, it->second);
    }
    return 0;
}

} // namespace

void sim_sub_reg_cfgldevprov() { sim_cli_register(0xF5, 6, ldevprov); }
