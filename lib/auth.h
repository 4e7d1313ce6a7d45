// The array authentication record: one auth_unit per unit that the manager reports, in one
// process-wide table indexed by unit id. The first 464 bytes of a record are the certified
// user file, byte for byte (host byte order).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int AUTH_IMAGESZ = 464;
constexpr int AUTH_RSGBITS = 1024;

struct auth_unit {
    // File image.
    int32_t serial; // 0: the unit asks for no login
    int32_t seqno;
    uint16_t handle; // 0: not logged in yet
    uint8_t result;  // 0 done, 1 in progress, else the array's failure code
    uint8_t reserved;
    uint32_t check; // xor of all 116 words of the image is 0
    char path[256];
    uint8_t capmask[64]; // 512 bits, bit n in byte n/8 under 0x80 >> (n % 8)
    uint8_t rsgmap[128]; // 1024 bits, same numbering
    // In memory only.
    char user[64];
    char password[64];
    char host[64];
    int32_t micro; // hver << 8 | mver
    uint8_t unitkind;
    uint8_t arrinfo[16];
};
static_assert(offsetof(auth_unit, seqno) == 4);
static_assert(offsetof(auth_unit, handle) == 8);
static_assert(offsetof(auth_unit, result) == 10);
static_assert(offsetof(auth_unit, check) == 12);
static_assert(offsetof(auth_unit, path) == 16);
static_assert(offsetof(auth_unit, capmask) == 272);
static_assert(offsetof(auth_unit, rsgmap) == 336);
static_assert(offsetof(auth_unit, user) == AUTH_IMAGESZ);

// Bit n of a map in the records' numbering.
inline bool auth_bit(const uint8_t *map, int n) { return (map[n / 8] & (0x80 >> (n % 8))) != 0; }
inline void auth_setbit(uint8_t *map, int n) { map[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8)); }

// The first and last permitted resource group of unit `unit`, each plus 1 (0: none).
void auth_rgrange(const auth_unit *table, int unit, uint16_t *first, uint16_t *last);
// 1 when the unit's login permits resource group n (0 for n outside 0..1023).
int auth_rgallowed(const auth_unit *u, int n);

// The check word that makes the image's 116 words xor to 0 (computed with check = 0).
uint32_t auth_checkword(const auth_unit *u);
// 1 when the image's words xor to 0.
int auth_certified(const auth_unit *u);

// The process table: allocated once for `count` units (16-byte aligned), cleared by each
// call; returns the table, or null when count is not 1 or more.
[[nodiscard]] auth_unit *auth_table_alloc(int count);
// Called by the array configuration requests (arraycfg/) for their request context's auth_tbl.
auth_unit *auth_table();
int auth_count();
void auth_reset(); // frees the table (tests)
