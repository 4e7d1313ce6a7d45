// The datagrams between managers (UDP): sizes, the family tags of the sender's address, the
// fixed header (every word in the sender's byte order), the message types, and the layouts
// of the remote command and the remote group read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/mgraddr.h"
#include "lib/wire/rdcfg.h"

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

// Request types lie in 0..7; the reply of type t has type t + 8.
constexpr int CMR_NTYPES = 16;
constexpr int32_t R_QRY1 = 1;
constexpr int32_t R_RQRY1A = 9;
constexpr int32_t R_WTEVT = 5;
constexpr int32_t R_WTEVT_ACK = 13;
constexpr int32_t R_SC_COMMAND = 6;
constexpr int32_t R_SC_COMMAND_ACK = 14;

// ---------------------------------------------------------------------------------------
// The remote command and the remote group read between managers: a command's R_CMD or
// R_RDCFG carried to the paired manager, which answers it with its own local handlers.
// Laid out so that the byte-order correction of their types (32-bit and 16-bit words at
// fixed offsets from the datagram's start) lands on exactly the descriptor's words; names
// and the parameter area (big-endian) are bytes and never reversed.

constexpr int32_t R_RRDCFG = 3;      // remote group read
constexpr int32_t R_RRDCFG_ACK = 11; // its answer
constexpr int32_t R_RCMD = 4;        // remote command
constexpr int32_t R_RCMD_ACK = 12;   // its answer

// R_RRDCFG and its answer: the group and the device named; the answer fills dev and the
// marker of the device's record.
struct rcm_rrdcfg {
    rcm_msghdr hdr;   // 0
    char grpname[32]; // 56
    uint16_t kind;    // 88: 0
    uint16_t rsv90;   // 90
    int32_t marker;   // 92: answer only
    rdcfg_dev dev;    // 96
    char ldevgrp[32]; // 172
};
static_assert(sizeof(rcm_rrdcfg) == 204);
static_assert(offsetof(rcm_rrdcfg, kind) == 88 && offsetof(rcm_rrdcfg, marker) == 92);
static_assert(offsetof(rcm_rrdcfg, dev) + offsetof(rdcfg_dev, serial) == 128);
static_assert(offsetof(rcm_rrdcfg, dev) + offsetof(rdcfg_dev, muno) == 148);
static_assert(offsetof(rcm_rrdcfg, dev) + offsetof(rdcfg_dev, ldev) == 152);
static_assert(offsetof(rcm_rrdcfg, dev) + offsetof(rdcfg_dev, divisor) == 154);
static_assert(offsetof(rcm_rrdcfg, dev) + offsetof(rdcfg_dev, fctbl) == 160);
static_assert(offsetof(rcm_rrdcfg, dev) + offsetof(rdcfg_dev, unit) == 164);

// R_RCMD and its answer: the command's descriptor, with its sub-command as a whole word,
// and its 512-byte parameter area; the answer returns both as the paired manager's local
// command left them.
struct rcm_rcmd {
    rcm_msghdr hdr;   // 0
    char grpname[32]; // 56: the group the command was routed by
    int32_t subcmd;   // 88
    int32_t rsv92;    // 92
    char devname[32]; // 96
    int32_t serial;   // 128
    int32_t rsv132;   // 132
    int32_t p1;       // 136
    int32_t p2;       // 140
    int32_t p3;       // 144
    int32_t p4;       // 148
    uint16_t objno;   // 152
    uint16_t rsv154;  // 154
    uint8_t mode;     // 156
    uint8_t noperm;
    uint8_t rsv158;
    uint8_t slpr;
    int32_t fctbl; // 160
    int32_t unit;  // 164
    uint8_t rsv168[4];
    uint8_t mu_qarn; // 172
    uint8_t mu_xalf;
    uint8_t dkctype;
    uint8_t rsv175;
    uint8_t parm[512]; // 176
};
static_assert(sizeof(rcm_rcmd) == 688);
static_assert(offsetof(rcm_rcmd, subcmd) == 88 && offsetof(rcm_rcmd, rsv92) == 92);
static_assert(offsetof(rcm_rcmd, serial) == 128 && offsetof(rcm_rcmd, p4) == 148);
static_assert(offsetof(rcm_rcmd, objno) == 152 && offsetof(rcm_rcmd, rsv154) == 154);
static_assert(offsetof(rcm_rcmd, fctbl) == 160 && offsetof(rcm_rcmd, unit) == 164);
static_assert(offsetof(rcm_rcmd, parm) == 176);
