// The array authentication record: resource-group ranges, the check word of the user
// file image, and the process table.
#include "lib/auth.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Table and count change together: count is the number of units the table was allocated for, and 0
// while there is no table.
struct auth_state {
    auth_unit *table;
    int count;
};
auth_state as;

// Covers bytes 0 to 463, the check field included, and stops before the in-memory fields. memcpy
// reads each word in host byte order.
uint32_t xor_words(const auth_unit *u)
{
    const auto *b = reinterpret_cast<const uint8_t *>(u);
    uint32_t x = 0;
    for (int i = 0; i < AUTH_IMAGESZ; i += 4) {
        uint32_t w;
        std::memcpy(&w, b + i, 4);
        x ^= w;
    }
    return x;
}
} // namespace

void auth_rgrange(const auth_unit *table, int unit, uint16_t *first, uint16_t *last)
{
    *first = *last = 0;
    // Only negative units are refused here; the caller must keep unit below the table's count.
    if (!table || unit < 0) return;
    const auth_unit &u = table[unit];
    if (u.serial == 0) return;
    for (int n = 0; n < AUTH_RSGBITS; n++) {
        if (!auth_bit(u.rsgmap, n)) continue;
        // 0 still means none found, which is why numbers are stored plus 1. Bits 3 and 7 give 4
        // and 8, and the gap between them is not reported.
        if (*first == 0) *first = static_cast<uint16_t>(n + 1);
        *last = static_cast<uint16_t>(n + 1);
    }
}

int auth_rgallowed(const auth_unit *u, int n)
{
    if (n < 0 || n >= AUTH_RSGBITS) return 0;
    return auth_bit(u->rsgmap, n) ? 1 : 0;
}

// Xoring check in again cancels its share of the sum, so the result does not depend on what the
// field holds.
uint32_t auth_checkword(const auth_unit *u) { return xor_words(u) ^ u->check; }
int auth_certified(const auth_unit *u) { return xor_words(u) == 0 ? 1 : 0; }

auth_unit *auth_table_alloc(int count)
{
    if (count < 1) return nullptr;
    if (!as.table || as.count != count) {
        std::free(as.table);
        // aligned_alloc wants a size that is a multiple of the alignment, so 680 bytes become 688.
        const size_t bytes = (sizeof(auth_unit) * static_cast<size_t>(count) + 15) / 16 * 16;
        as.table = static_cast<auth_unit *>(std::aligned_alloc(16, bytes));
        if (!as.table) {
            as.count = 0;
            return nullptr;
        }
        as.count = count;
    }
    // A reused table is cleared as well, so earlier logins do not survive a second call.
    std::memset(as.table, 0, sizeof(auth_unit) * static_cast<size_t>(count));
    return as.table;
}

auth_unit *auth_table() { return as.table; }
int auth_count() { return as.table ? as.count : 0; }

void auth_reset()
{
    std::free(as.table);
    as = auth_state{};
}
