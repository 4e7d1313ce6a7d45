// The array model codes: the maker's product codes by which INQUIRY data and device
// identification texts are recognised, in one table that the device layer, the general
// routines and the array simulator share, with the matchers that place them.
#pragma once
#include <cstddef>
#include <cstdint>

// Groups: S1..S3 are matched in standard INQUIRY data, V1..V3 in the device
// identification text (byte 0 = byte 8 of the page 83h answer).
enum : unsigned {
    AM_S1 = 0x01,
    AM_S2 = 0x02,
    AM_S3 = 0x04,
    AM_V1 = 0x08,
    AM_V2 = 0x10,
    AM_V3 = 0x20,
};

enum am_kind : uint8_t {
    AM_CODE = 0,  // a product code of 2 to 4 characters
    AM_DIGIT = 1, // a series digit (one character)
};

struct am_code {
    const char *text;
    uint8_t len;
    am_kind kind;
    uint8_t groups; // AM_* bits of the groups the code belongs to
    uint8_t v1no;   // its place among the six V1 codes (1..6), 0 when none
};

extern const am_code am_codes[];
extern const int am_ncodes;

constexpr char AM_VENDOR[] = "ZORVANE"; // vendor name in INQUIRY data and page 83h
constexpr int AM_VENDLEN = 7;
constexpr int AM_STD_CODE = 36;      // standard data: model code offset
constexpr int AM_STD_S1CODE = 128;   // standard data: second model code offset
constexpr int AM_STD_S1ADDLEN = 139; // additional length that carries it

// The code of a group and kind: the n-th (from 0) entry with that group and kind, or null.
const am_code *am_find(unsigned group, am_kind kind, int n);
// The series digits of S1 and S2.
char am_s1digit();
char am_s2digit();

struct am_hit {
    unsigned group;      // one AM_* bit, 0 when nothing matched
    const am_code *code; // the code that matched, or null
};

// Standard INQUIRY data of len bytes (additional length at byte 4): S1 (code at 128 first,
// when the additional length reaches 139), then S2, then S3.
am_hit am_match_std(const unsigned char *data, size_t len);
// A device identification text of len bytes: V1 (a V1 code at 0), V2 (vendor, blank and a
// V2 code), V3 (vendor, blank and a V3 code).
am_hit am_match_ident(const unsigned char *text, size_t len);

// 1 for the codes whose V2 serial starts one byte early: the fifth and sixth V1 codes and
// the S2 series digit.
int am_longserial(const am_code *code);
