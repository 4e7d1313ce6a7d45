// The local message channel between a command and its manager: the message types with
// their total sizes, the mailslot address, and the 128-byte header in front of every
// message. Host byte order.
#pragma once
#include <cstddef>
#include <cstdint>

// Message types between a command and its manager.
constexpr int32_t L_CMD = 5;
constexpr int32_t R_CMD = 6;
constexpr int32_t L_RDCFG = 7;
constexpr int32_t R_RDCFG = 8;
constexpr int32_t L_RDEVT = 9;
constexpr int32_t L_DEBUG = 10;
constexpr int32_t L_WTEVT = 11;
constexpr int32_t L_WTSYN = 12;

// Total sizes (header included).
constexpr int32_t L_CMD_SZ = 756;
constexpr int32_t R_CMD_SZ = 848;
constexpr int32_t L_RDCFG_SZ = 272;
constexpr int32_t R_RDCFG_SZ = 368;
constexpr int32_t L_RDEVT_SZ = 364;
constexpr int32_t L_DEBUG_SZ = 696;
constexpr int32_t L_WTEVT_SZ = 248;
constexpr int32_t L_WTSYN_SZ = 228;

constexpr int32_t LCM_HDRSZ = 128;   // the local message header
constexpr int32_t LCM_MSGMAX = 1024; // largest message of a mailslot
constexpr int32_t LCM_NAMESZ = 108;  // mailslot name field of an address
constexpr uint16_t LCM_FAMILY = 1;   // family word of a local address

// Address of a mailslot endpoint: family 1 and the Windows-form mailslot name
// ("\\.\mailslot\lcmep01"), NUL-terminated. 110 bytes.
struct lcm_addr {
    uint16_t family;
    char name[LCM_NAMESZ];
};
static_assert(sizeof(lcm_addr) == 110);

// The 128-byte header in front of every message, host byte order.
struct lcm_msghdr {
    lcm_addr sender; // 0: the sender's mailslot
    uint8_t pad[2];  // 110: not set
    int32_t type;    // 112
    int32_t value;   // 116
    int32_t result;  // 120: 0 or more done, negative exit code failed
    int32_t length;  // 124: bytes after the header
};
static_assert(sizeof(lcm_msghdr) == 128);
static_assert(offsetof(lcm_msghdr, sender) == 0);
static_assert(offsetof(lcm_msghdr, type) == 112);
static_assert(offsetof(lcm_msghdr, value) == 116);
static_assert(offsetof(lcm_msghdr, result) == 120);
static_assert(offsetof(lcm_msghdr, length) == 124);
