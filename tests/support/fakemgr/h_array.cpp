// The stand-in manager's side of a command to the array model.
#include "tests/support/fakemgr/h_array.h"

#include <cstring>

#include "lib/wire/text.h"
#include "standin/arraysim/sub_exec.h"

namespace {

// Both offsets count from the start of the parameter area (SQ_PARM); the device name follows the
// group name directly, as 297 + 32 = 329.
constexpr int SP_GROUP = 297; // pair status and hard data replies: group name, 32 bytes
constexpr int SP_DEV = 329;   // device name, 32 bytes

} // namespace

int fakemgr_array_cmd(sim_model &m, const sim_instance *in, uint8_t *b)
{
    uint8_t desc[SQ_PARM];
    std::memcpy(desc, b, sizeof desc);
    const int32_t unit = sq_get32(b, SQ_UNIT);
    // A serial of -1 is resolved through the unit id before the model runs; a request that already
    // names a serial keeps it.
    if (sq_get32(b, SQ_SERIAL) == -1 && in && unit >= 0 && size_t(unit) < in->units.size())
        sq_put32(b, SQ_SERIAL, int32_t(in->units[size_t(unit)]));
    const int rc = sim_exec(m, b, SQ_LEN);
    if (rc < 0) {
        // Undoes the serial filled in above as well; the parameter area is not restored.
        std::memcpy(b, desc, sizeof desc);
        return rc;
    }
    sim_array *a = sim_array_get(m, uint32_t(sq_get32(b, SQ_SERIAL)));
    if (!a) return rc;
    sq_put32(b, SQ_UNIT, in ? sim_unit_of(*in, a->serial) : -1);
    b[SQ_MUQARN] = uint8_t(a->rmu);
    b[SQ_MUXALF] = uint8_t(a->imu);
    b[SQ_DKCTYPE] = uint8_t(sim_unit_type(*a));
    b[SQ_NOPERM] = 0;
    // Without an instance, or for a volume that it does not configure, the reply keeps the cleared
    // no-permission byte and gets no names.
    const sim_ldev *l = in ? sim_ldev_addressed(*a, b) : nullptr;
    const sim_group *g = nullptr;
    const sim_dev *d = l ? sim_dev_of(*in, a->serial, l->ldev, &g) : nullptr;
    if (!d) return rc;
    b[SQ_NOPERM] = d->noperm ? 1 : 0;
    const uint8_t code = b[SQ_SUBCMD];
    if (code == 0x20 || code == 0x21 || code == 0xCC) {
        text_copy(reinterpret_cast<char *>(b + SQ_PARM + SP_GROUP), 32, g->name.c_str(), g->name.size());
        text_copy(reinterpret_cast<char *>(b + SQ_PARM + SP_DEV), 32, d->name.c_str(), d->name.size());
    }
    return rc;
}
