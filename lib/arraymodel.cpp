// The array model codes and their matchers.
#include "lib/arraymodel.h"

#include <cstring>

// Codes are placed by group; a code may belong to several groups. The fifth and sixth V1
// codes (v1no 5 and 6) read their V2 serial from one byte earlier.
const am_code am_codes[] = {
    {"ZV90", 4, AM_CODE, AM_S1, 0},
    {"9", 1, AM_DIGIT, AM_S1 | AM_V3, 0},
    {"5", 1, AM_DIGIT, AM_S2 | AM_V2, 0},
    {"ZD60", 4, AM_CODE, AM_S3 | AM_V1 | AM_V2, 1},
    {"6R0", 3, AM_CODE, AM_S3 | AM_V1 | AM_V2, 2},
    {"7R0", 3, AM_CODE, AM_S3 | AM_V1 | AM_V2, 3},
    {"ZK", 2, AM_CODE, AM_S3 | AM_V1 | AM_V2, 4},
    {"8Q0", 3, AM_CODE, AM_V1 | AM_V2, 5},
    {"8Q5", 3, AM_CODE, AM_V1 | AM_V2, 6},
    {"DF6", 3, AM_CODE, AM_S3 | AM_V3, 0},
    {"DF7", 3, AM_CODE, AM_S3 | AM_V3, 0},
    {"3", 1, AM_DIGIT, AM_V3, 0},
    {"4", 1, AM_DIGIT, AM_V3, 0},
};
const int am_ncodes = static_cast<int>(sizeof am_codes / sizeof am_codes[0]);

// n counts down only on entries that pass both tests, since the && chain stops earlier for the
// others. For example, am_find(AM_V1, AM_CODE, 1) passes over ZD60 and returns the 6R0 entry.
const am_code *am_find(unsigned group, am_kind kind, int n)
{
    for (int i = 0; i < am_ncodes; i++) {
        if ((am_codes[i].groups & group) && am_codes[i].kind == kind && n-- == 0) return &am_codes[i];
    }
    return nullptr;
}

// The result is used without a null test, so the table must keep a digit entry in S1 and one in
// S2.
char am_s1digit() { return am_find(AM_S1, AM_DIGIT, 0)->text[0]; }
char am_s2digit() { return am_find(AM_S2, AM_DIGIT, 0)->text[0]; }

namespace {

bool code_at(const unsigned char *p, size_t avail, const am_code &c)
{
    // The length test comes first, so the comparison never reads past avail. It is a prefix match:
    // whatever follows the code is ignored.
    return avail >= c.len && std::memcmp(p, c.text, c.len) == 0;
}

// The first code of group g (optionally only of one kind) found at p.
const am_code *code_of(unsigned g, const unsigned char *p, size_t avail)
{
    for (int i = 0; i < am_ncodes; i++)
        if ((am_codes[i].groups & g) && code_at(p, avail, am_codes[i])) return &am_codes[i];
    return nullptr;
}

bool vendor_at(const unsigned char *p, size_t avail)
{
    // Strictly greater, because the blank after the seven name bytes is read too.
    return avail > AM_VENDLEN && std::memcmp(p, AM_VENDOR, AM_VENDLEN) == 0 && p[AM_VENDLEN] == ' ';
}

} // namespace

am_hit am_match_std(const unsigned char *data, size_t len)
{
    // At least 38 bytes are needed, which makes bytes 4, 36 and 37 readable below.
    if (data == nullptr || len <= AM_STD_CODE + 1) return {0, nullptr};
    int addlen = data[4];
    const am_code *s1code = am_find(AM_S1, AM_CODE, 0);
    if (addlen >= AM_STD_S1ADDLEN && len >= AM_STD_S1CODE + 4u && code_at(data + AM_STD_S1CODE, 4, *s1code))
        return {AM_S1, s1code};
    unsigned char d = data[AM_STD_CODE], next = data[AM_STD_CODE + 1];
    // strchr also finds the terminator of its string, so a zero byte must be ruled out first.
    if (d == am_s1digit() && next && std::strchr("1357", next)) return {AM_S1, am_find(AM_S1, AM_DIGIT, 0)};
    if (d == am_s2digit() && (next == '0' || next == '1')) return {AM_S2, am_find(AM_S2, AM_DIGIT, 0)};
    // The remaining length limits which codes can match: with len 38 two bytes are left, enough
    // only for ZK.
    for (int i = 0; i < am_ncodes; i++) {
        const am_code &c = am_codes[i];
        if ((c.groups & AM_S3) && c.kind == AM_CODE && code_at(data + AM_STD_CODE, len - AM_STD_CODE, c))
            return {AM_S3, &c};
    }
    return {0, nullptr};
}

am_hit am_match_ident(const unsigned char *text, size_t len)
{
    if (text == nullptr || len == 0) return {0, nullptr};
    for (int i = 0; i < am_ncodes; i++) {
        const am_code &c = am_codes[i];
        if ((c.groups & AM_V1) && code_at(text, len, c)) return {AM_V1, &c};
    }
    if (!vendor_at(text, len)) return {0, nullptr};
    const unsigned char *p = text + AM_VENDLEN + 1;
    // Cannot wrap below zero, as vendor_at has already required eight bytes. When nothing follows
    // the blank, avail is 0 and neither search matches.
    size_t avail = len - AM_VENDLEN - 1;
    if (const am_code *c = code_of(AM_V2, p, avail)) return {AM_V2, c};
    if (const am_code *c = code_of(AM_V3, p, avail)) return {AM_V3, c};
    return {0, nullptr};
}

int am_longserial(const am_code *code)
{
    // Accepting null lets a caller pass the code of an am_hit that matched nothing.
    if (code == nullptr) return 0;
    if (code->v1no == 5 || code->v1no == 6) return 1;
    return (code->groups & AM_S2) && code->kind == AM_DIGIT;
}
