// The command-device protocol's signatures and code tables (layouts in lib/cmdwire.h).
#include "lib/cmdwire.h"

#include <cstring>

const char SYSDATA_SIG01[] = "ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE 01";
const char SYSDATA_SIGZM[] = "ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE ZM";
static_assert(sizeof(SYSDATA_SIG01) == SD_SIGLEN && sizeof(SYSDATA_SIGZM) == SD_SIGLEN);

// Returns 0 for type 01, 1 for type ZM and -1 for neither. The block must be readable for
// SD_SIGLEN bytes from SD_SIG.
int sysdata_sigtype(const uint8_t *blk)
{
    // Compared as a whole, terminator included: a signature followed by anything is not one.
    if (std::memcmp(blk + SD_SIG, SYSDATA_SIG01, SD_SIGLEN) == 0) return 0;
    if (std::memcmp(blk + SD_SIG, SYSDATA_SIGZM, SD_SIGLEN) == 0) return 1;
    return -1;
}

namespace {

constexpr bool in(uint8_t c, uint8_t lo, uint8_t hi) { return c >= lo && c <= hi; }

} // namespace

int cmd_isext(int arraytype, uint8_t code)
{
    // Type 1 has its own shorter list, and every other value takes the one below. 0x80, for
    // example, is extended there but not for type 1.
    if (arraytype == 1) {
        switch (code) {
        case 0xD4:
        case 0xD5:
        case 0xDB:
        case 0xE1:
        case 0xE5:
        case 0xF2:
        case 0xF5: return 1;
        default: return 0;
        }
    }
    switch (code) {
    case 0x80:
    case 0x81:
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC5:
    case 0xC9:
    case 0xDE:
    case 0xE7:
    case 0xF2:
    case 0xF4:
    case 0xF5:
    case 0xF7: return 1;
    default: return in(code, 0xD0, 0xDC) || in(code, 0xE0, 0xE5);
    }
}

// 0 is a real offset, so a caller has to test for a negative result to learn that there is no
// serial.
int cmd_serial_off(uint8_t code, int32_t p1)
{
    if (code == 0xA0 || in(code, 0x22, 0x26)) return 0;
    if (code == 0xDB) return 4;
    if (code == 0x20 || code == 0x27) return 12;
    switch (code) {
    case 0x10:
    case 0x12:
    case 0x13:
    case 0xCB:
    case 0xCC: return 496;
    case 0xAF:
    case 0xB2:
    case 0xB4:
    case 0xC8:
    case 0xC9:
    case 0xDE:
    case 0xF4:
    case 0xF7:
    case 0x80:
    case 0x81: return 500;
    case 0xF2:
    // The only codes for which p1 matters: 5 gives offset 500, and any other value means no
    // serial.
    case 0xF5: return p1 == 5 ? 500 : -1;
    // The conditional binds more loosely than ||, so both ranges yield 500.
    default: return in(code, 0xD4, 0xD7) || in(code, 0xE0, 0xE5) ? 500 : -1;
    }
}

int cmd_answers(uint8_t code)
{
    switch (code) {
    case 0x20:
    case 0x80:
    case 0x81:
    case 0xA0:
    case 0xC5:
    case 0xC9:
    case 0xCC:
    case 0xD0:
    case 0xD1:
    case 0xDE:
    case 0xE0:
    case 0xE1:
    case 0xE7:
    case 0xF2:
    case 0xF4: return 1;
    default: return in(code, 0x22, 0x26) || in(code, 0xD4, 0xDC);
    }
}

namespace {

// Evaluated at compile time to fill the table below; the ranges include both ends.
constexpr bool wtrd(int c)
{
    const uint8_t one[] = {0x30, 0x40, 0x41, 0x64, 0x6A, 0x6B, 0x6C, 0x71, 0x80, 0x81, 0xA0,
                           0xA1, 0xAA, 0xBB, 0xCC, 0xD0, 0xD1, 0xE0, 0xE1, 0xE6, 0xE7};
    for (uint8_t o : one)
        if (c == o) return true;
    return (c >= 0x20 && c <= 0x26) || (c >= 0xAC && c <= 0xB9) || (c >= 0xC3 && c <= 0xCA) ||
        (c >= 0xD4 && c <= 0xDE) || (c >= 0xF0 && c <= 0xF4);
}

struct wtrd_table {
    uint8_t v[256];
    constexpr wtrd_table() : v{}
    {
        // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
        for (int c = 0; c < 256; ++c) v[c] = wtrd(c) ? 1 : 0;
    }
};
constexpr wtrd_table wtrd_built;

constexpr int wtrd_count()
{
    int n = 0;
    for (int c = 0; c < 256; ++c) n += wtrd_built.v[c];
    return n;
}
// Guards the lists against a slip in editing: 21 single codes plus ranges of 7, 14, 8, 11 and 5
// make 66. Adding or removing a code means changing this number too.
static_assert(wtrd_count() == 66);

} // namespace

// A uint8_t index cannot leave the 256 entries, so no range test is needed.
int cmd_wtrd(uint8_t code) { return wtrd_built.v[code]; }

// Only an extended command from 0xB0 to 0xCA gets its own code back. 0xC9 with ext set returns
// 0xC9, while 0xD0, or 0xC9 without ext, returns CB_REPLY_CODE.
uint8_t cmd_reply_code(int ext, uint8_t code) { return ext && in(code, 0xB0, 0xCA) ? code : CB_REPLY_CODE; }
