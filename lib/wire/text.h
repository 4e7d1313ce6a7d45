// Fixed-size text fields of wire messages and records: copied out always terminated, and
// never read past the field.
#pragma once
#include <cstddef>
#include <cstring>

// Copies a text of a fixed-size wire or record field into a text[n] field: at most
// min(srclen, n - 1) characters, stopping at a NUL, always terminated.
inline void text_copy(char *dst, size_t n, const void *src, size_t srclen)
{
    const char *s = static_cast<const char *>(src);
    size_t lim = srclen < n - 1 ? srclen : n - 1;
    size_t i = 0;
    for (; i < lim && s[i] != '\0'; ++i) dst[i] = s[i];
    dst[i] = '\0';
}
template <size_t N> inline void text_set(char (&dst)[N], const char *src)
{
    text_copy(dst, N, src, src ? strnlen(src, N) : 0);
}
