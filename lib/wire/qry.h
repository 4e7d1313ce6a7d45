// The host query between a command and its manager (L_QRY1) and its form between managers
// (R_QRY1, answered by R_RQRY1A): the manager's host, version and monitor address and one
// unit's identity. Host byte order; the datagram's words in the sender's order.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/lcm.h"
#include "lib/wire/rcm.h"

// Local types: 1 asks about the manager's own host, 2 about the paired host of a group,
// one paired instance after the other.
constexpr int32_t L_QRY1 = 1;
constexpr int32_t L_QRY1P = 2;
constexpr int32_t L_QRY1_SZ = 376;

// The local message, 376 bytes.
struct qrymsg {
    lcm_msghdr hdr;
    char group[32];     // 128: the group (questions about the paired host)
    uint8_t pad1[4];    // 160
    int32_t cursor;     // 164: 0 to start; then the ordinal of the paired instance asked
    char host[64];      // 168: out, at most 63 characters
    int32_t serial;     // 232: out
    uint8_t sdata4[4];  // 236: out
    int32_t sdata_word; // 240: out
    char version[50];   // 244: out
    char monaddr[64];   // 294: out, at most 63 characters
    uint8_t pad2[2];    // 358
    int32_t unitindex;  // 360: in; out -1 when it names no unit
    char ident[12];     // 364: out
};
static_assert(sizeof(qrymsg) == L_QRY1_SZ);
static_assert(offsetof(qrymsg, group) == 128);
static_assert(offsetof(qrymsg, cursor) == 164);
static_assert(offsetof(qrymsg, host) == 168);
static_assert(offsetof(qrymsg, serial) == 232);
static_assert(offsetof(qrymsg, sdata4) == 236);
static_assert(offsetof(qrymsg, sdata_word) == 240);
static_assert(offsetof(qrymsg, version) == 244);
static_assert(offsetof(qrymsg, monaddr) == 294);
static_assert(offsetof(qrymsg, unitindex) == 360);
static_assert(offsetof(qrymsg, ident) == 364);

// The datagram between managers, 300 bytes: the 56-byte header, then the message's bytes
// from QRY_FROM on in the same order, so that a field of the message at offset o lies at
// o - QRY_SHIFT in the datagram (host name 92, serial 156, unit index 284, ident 288).
constexpr int32_t R_QRY1_SZ = 300;
constexpr int32_t QRY_FROM = 132;
constexpr int32_t QRY_SHIFT = QRY_FROM - RCM_HDRSZ;
static_assert(R_QRY1_SZ - RCM_HDRSZ == L_QRY1_SZ - QRY_FROM);
static_assert(offsetof(qrymsg, host) - QRY_SHIFT == 92);
static_assert(offsetof(qrymsg, unitindex) - QRY_SHIFT == 284);
static_assert(offsetof(qrymsg, ident) - QRY_SHIFT == 288);
