// The query message of type 9 (L_RDEVT) and its opcodes: a command asks its manager for
// the group of an LDEV, unit ids and unit information, group information, the walk over
// all groups and device-file registration.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/lcm.h"

// Message L_RDEVT, 364 bytes, host byte order.
struct rdevt_msg {
    lcm_msghdr hdr;
    char group[32]; // 128
    int32_t grpcur; // 160
    int32_t devcur; // 164
    uint8_t r168[4];
    uint8_t fence;    // 172
    uint8_t status;   // 173: raw pair status
    uint8_t attr;     // 174: 1 SMPL, 2 P-VOL, 3 S-VOL
    uint8_t statbyte; // 175
    uint8_t r176[12];
    int32_t opcode; // 188: the request block starts here
    char pvol[32];  // 192
    int32_t serial; // 224
    uint8_t r228[4];
    int32_t port;  // 232
    int32_t tid;   // 236
    int32_t lun;   // 240
    int32_t mu;    // 244
    uint16_t ldev; // 248
    uint8_t r250[2];
    uint8_t copykind; // 252: 1 in-system copy, 0 remote copy
    uint8_t mubyte;   // 253
    uint8_t r254[2];
    int32_t fctbl;  // 256
    int32_t unitid; // 260
    uint8_t r264[2];
    uint16_t rsgid;   // 266
    char devfile[64]; // 268
    uint8_t rmu;      // 332
    uint8_t imu;      // 333
    uint8_t atype;    // 334
    uint8_t r335;
    uint16_t micro;   // 336
    uint16_t maxlun;  // 338
    uint8_t mumap[9]; // 340
    uint8_t r349;
    uint16_t blockval; // 350
    uint16_t maxldev;  // 352
    uint8_t r354[2];
    uint32_t capword;  // 356
    uint8_t blockbyte; // 360
    uint8_t unitkind;  // 361
    uint8_t r362[2];
};
static_assert(sizeof(rdevt_msg) == L_RDEVT_SZ);
static_assert(offsetof(rdevt_msg, grpcur) == 160);
static_assert(offsetof(rdevt_msg, fence) == 172);
static_assert(offsetof(rdevt_msg, opcode) == 188);
static_assert(offsetof(rdevt_msg, pvol) == 192);
static_assert(offsetof(rdevt_msg, serial) == 224);
static_assert(offsetof(rdevt_msg, port) == 232);
static_assert(offsetof(rdevt_msg, ldev) == 248);
static_assert(offsetof(rdevt_msg, copykind) == 252);
static_assert(offsetof(rdevt_msg, fctbl) == 256);
static_assert(offsetof(rdevt_msg, unitid) == 260);
static_assert(offsetof(rdevt_msg, rsgid) == 266);
static_assert(offsetof(rdevt_msg, devfile) == 268);
static_assert(offsetof(rdevt_msg, rmu) == 332);
static_assert(offsetof(rdevt_msg, micro) == 336);
static_assert(offsetof(rdevt_msg, mumap) == 340);
static_assert(offsetof(rdevt_msg, blockval) == 350);
static_assert(offsetof(rdevt_msg, capword) == 356);
static_assert(offsetof(rdevt_msg, unitkind) == 361);

constexpr int32_t EVT_GETUID = 0x40;
constexpr int32_t EVT_GETGRP = 0x80;
constexpr int32_t EVT_STATUS = 0x100;
constexpr int32_t EVT_TARGET = 0x110;
constexpr int32_t EVT_STATDV = 0x200;
constexpr int32_t EVT_SETGETGRP = 0x400;
constexpr int32_t EVT_GETGRPVER = 0x800;
constexpr int32_t EVT_GETGRPVERALL = 0x1000;
constexpr int32_t EVT_LAST = 0x100; // event stream: marks the last reply
