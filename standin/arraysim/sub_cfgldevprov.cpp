// LDEV provisioning on the array model (SET_CLI_PARAM, extended code 6): a creation adds the
// LDEV of block bytes 16-17 (its size the 48-bit value of bytes 58-63 in blocks, else the
// scenario default) in its pool (bytes 176-177, with byte 64 bit 0x40) or parity group (bytes
// 70-73, which must exist), a deletion removes it, a change is taken as it comes. Refusals
// (-35): an LDEV in use or not there, an unknown pool or parity group.
#include "lib/wire/byteorder.h"
#include "standin/arraysim/sim_cfg.h"
#include "standin/arraysim/sim_ext.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35;

int ldevprov(sim_req &rq)
{
    sim_array &a = *rq.array;
    const uint8_t *b = sim_cfg_parm(rq);
    const int ldev = get_be16(b + 16);
    const bool exists = a.ldevs.count(ldev) != 0;
    if (b[2] == 1) {
        if (exists) return EX_CMDRJE;
        sim_ldev l;
        l.ldev = ldev;
        l.size = 2097152; // the scenario default
        const uint64_t size = get_be48(b + 58);
        if (size && get_be16(b + 56) != 0xFFFF) l.size = size;
        if (b[64] & 0x40) {
            const int pool = get_be16(b + 176);
            if (pool != 0xFFFF && !a.ext.pools.count(pool)) return EX_CMDRJE;
        } else if (!(b[64] & 0x08)) {
            if (!a.cfg.pgrps.count({b[74] == 2, get_be16(b + 70), get_be16(b + 72)})) return EX_CMDRJE;
        }
        a.ldevs[ldev] = l;
        return 0;
    }
    if (!exists) return EX_CMDRJE;
    if (b[2] == 2) a.ldevs.erase(ldev);
    return 0;
}

} // namespace

void sim_sub_reg_cfgldevprov() { sim_cli_register(0xF5, 6, ldevprov); }
