// One text joined from its pieces, for the tests that assemble scenarios, configuration files
// and expected output. The result is reserved at its whole length and appended to in place:
// GCC 12, seeing `std::string(A) + "..."` inlined, takes the copy into the temporary's short
// buffer for an overflow (-Warray-bounds, -Wstringop-overflow) although none happens. And how
// often a piece occurs in a text, for the tests that count lines of a log or an output.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

inline std::string text_cat(std::initializer_list<std::string_view> parts)
{
    std::size_t n = 0;
    for (std::string_view p : parts) n += p.size();
    std::string s;
    s.reserve(n);
    for (std::string_view p : parts) s.append(p);
    return s;
}

// How often piece occurs in text, the occurrences not overlapping; 0 for an empty piece.
inline int text_count(std::string_view text, std::string_view piece)
{
    if (piece.empty()) return 0;
    int n = 0;
    for (std::size_t p = text.find(piece); p != std::string_view::npos;
         p = text.find(piece, p + piece.size()))
        n++;
    return n;
}
