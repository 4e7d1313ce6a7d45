// The prefix test of the system's names (device names, DOS names, option words).
//
// Header only and using nothing of ours, below both the platform layer and the base library:
// every layer may include it, and VXSRA, which links only the emulation core, too.
#pragma once
#include <cstring>

// True when s begins with prefix (every s begins with the empty prefix).
inline bool str_starts(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}
