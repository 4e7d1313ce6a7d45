// The datagram header between managers (UDP): sizes, the family tags of the sender's
// address and the fixed header, every word in the sender's byte order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/mgraddr.h"

constexpr int RCM_HDRSZ = 56;    // header in front of every datagram
constexpr int RCM_MSGMAX = 2048; // a whole datagram at most
constexpr uint16_t RCM_TAG_INET = 2;
constexpr uint16_t RCM_TAG_INET6 = 6;
constexpr uint32_t RCM_VALID = 0xABFDE;

// Header of a datagram between managers, every word in the sender's byte order. The first
// 16-bit word of the sender's address is the family tag (2 IPv4, 6 IPv6).
struct rcm_msghdr {
    mgr_sockaddr addr; // the sender's socket address
    int32_t type;
    int32_t value;
    int32_t handle;
    int32_t result;
    int32_t len; // the bytes after the header
    int32_t seq;
};
static_assert(sizeof(rcm_msghdr) == RCM_HDRSZ);
static_assert(offsetof(rcm_msghdr, type) == 32);
static_assert(offsetof(rcm_msghdr, value) == 36);
static_assert(offsetof(rcm_msghdr, handle) == 40);
static_assert(offsetof(rcm_msghdr, result) == 44);
static_assert(offsetof(rcm_msghdr, len) == 48);
static_assert(offsetof(rcm_msghdr, seq) == 52);

// The header of a datagram buffer, copied out or in (host byte order).
inline void rcm_gethdr(const void *msg, rcm_msghdr *h) { std::memcpy(h, msg, sizeof *h); }
inline void rcm_puthdr(void *msg, const rcm_msghdr *h) { std::memcpy(msg, h, sizeof *h); }
