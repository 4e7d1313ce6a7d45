// Fuzz target: replies of a command device, accepted by the manager's rules. The input gives
// a request (code, parameters, flags, fibre table) and the unit's form, then a reply block;
// the block is built, the reply checked, accepted and copied back, and read as a system
// data block. Nothing reads or writes outside the blocks and the request.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/qarndg.h"
#include "mgr/cmddev/cmdblk.h"

namespace {

int32_t quiet(const char *) { return 1; }

int32_t take32(const uint8_t *&p, const uint8_t *end)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | (p < end ? *p++ : 0);
    return int32_t(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] {
        qarndg_setlogout(quiet, quiet);
        return true;
    }();
    (void)init;
    const uint8_t *p = data;
    const uint8_t *end = data + size;
    cmd_req rq{};
    rq.code = p < end ? *p++ : 0;
    rq.p1 = take32(p, end);
    rq.p2 = take32(p, end);
    rq.p3 = take32(p, end);
    rq.p4 = take32(p, end);
    rq.objno = uint16_t(take32(p, end));
    rq.flags = p < end ? *p++ : 0;
    rq.fctbl = take32(p, end);
    uint8_t form = p < end ? *p++ : 0;
    uint16_t loops[256];
    for (int i = 0; i < 256; ++i) loops[i] = uint16_t((i * 37 + form) & 0xFF);
    cmdblk_unit u{form & 1, (form >> 1) & 3, loops};
    uint8_t reply[CMDBLK_SZ] = {};
    std::memcpy(reply, p, size_t(end - p) < sizeof reply ? size_t(end - p) : sizeof reply);
    uint8_t blk[CMDBLK_SZ];
    cmdblk_sent s;
    if (cmdblk_build(rq, u, rq.p1, blk, &s) == 0) {
        // Half the runs check a reply that echoes the header, so acceptance is reached.
        if (form & 0x80) std::memcpy(reply, blk, size_t(s.hdrlen));
        if (cmdblk_echo(s, u.mixport, reply) == 0 && cmdblk_accept(s, u.mixport, reply) == 0)
            cmdblk_take(s, reply, rq);
    }
    cmdblk_errarea(rq, uint32_t(rq.serial), reply);
    sysdata_info d;
    sysdata_decode(reply, form & 0x40 ? 255 : (form & 1), &d);
    return 0;
}
