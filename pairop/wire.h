// Byte-order helpers for the parameter areas of array requests and their replies.
//
// The parameter area of a command message carries big-endian numbers (a few pair-status
// words are little-endian); the header, descriptor and group-read records are in host order
// and are declared as structs. Nothing here casts a buffer to a wider type.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t get_be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint16_t get_le16(const uint8_t *p) { return uint16_t((p[1] << 8) | p[0]); }
inline uint32_t get_be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// A 48-bit value whose upper 16 bits and lower 32 bits stand in two places.
inline uint64_t get_be48_split(const uint8_t *hi16, const uint8_t *lo32)
{
    return (uint64_t(get_be16(hi16)) << 32) | get_be32(lo32);
}

inline void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Copies a text of a fixed-size wire or record field into a text[n] field: at most
// min(srclen, n - 1) characters, stopping at a NUL, always terminated.
inline void text_copy(char *dst, size_t n, const void *src, size_t srclen)
{
    const char *s = static_cast<const char *>(src);
    size_t lim = srclen < n - 1 ? srclen : n - 1;
    size_t i = 0;
    for (; i < lim && s[i] != '\0'; ++i)
        dst[i] = s[i];
    dst[i] = '\0';
}
template <size_t N> inline void text_set(char (&dst)[N], const char *src)
{
    text_copy(dst, N, src, src ? strnlen(src, N) : 0);
}
