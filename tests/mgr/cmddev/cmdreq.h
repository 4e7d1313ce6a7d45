// A manager request as the block tests build it: the code and its parameters, no serial
// selected (-1) and the fibre table of ordinary requests (100).
#pragma once

#include "lib/wire/cmdblk.h"

inline cmd_req test_req(uint8_t code, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0, int32_t p4 = 0,
                        uint16_t objno = 0)
{
    cmd_req r{};
    r.code = code;
    r.serial = -1;
    r.p1 = p1;
    r.p2 = p2;
    r.p3 = p3;
    r.p4 = p4;
    r.objno = objno;
    r.fctbl = 100;
    return r;
}
