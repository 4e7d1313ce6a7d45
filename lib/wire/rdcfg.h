// The group reads: L_RDCFG (type 7), answered by a stream of device definitions, and
// R_RDCFG (type 8), one device of the group as the paired instance defines it. Both carry
// the same device record, at different places of their payloads. Host byte order.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/lcm.h"

// Stream markers of an L_RDCFG reply.
enum : int32_t { RDCFG_LAST = 0x100, RDCFG_RESTART = 0x102 };

// One device as a manager defines it: byte 36 of an L_RDCFG payload, byte 128 of an R_RDCFG
// payload. The R_RDCFG reply leaves the device name empty.
struct rdcfg_dev {
    char devname[32];
    int32_t serial;
    int32_t aux; // carried, read by no step
    int32_t port;
    int32_t tid;
    int32_t lun;
    int32_t muno;
    uint16_t ldev;    // the defined LDEV number; carried
    uint16_t divisor; // non-zero: divides the entry index for the create request
    uint8_t rsv60[2];
    uint8_t mode; // bit 7 crosses arrays, bit 6 journal-node mark, bits 0-5 CTQM bits
    uint8_t rsv63;
    int32_t fctbl;
    int32_t unit;
    uint8_t jnlflag;
    uint8_t jnlid;
    uint8_t rsv74[2];
};
static_assert(sizeof(rdcfg_dev) == 76);
static_assert(offsetof(rdcfg_dev, serial) == 32);
static_assert(offsetof(rdcfg_dev, aux) == 36);
static_assert(offsetof(rdcfg_dev, port) == 40);
static_assert(offsetof(rdcfg_dev, muno) == 52);
static_assert(offsetof(rdcfg_dev, ldev) == 56);
static_assert(offsetof(rdcfg_dev, divisor) == 58);
static_assert(offsetof(rdcfg_dev, mode) == 62);
static_assert(offsetof(rdcfg_dev, fctbl) == 64);
static_assert(offsetof(rdcfg_dev, unit) == 68);
static_assert(offsetof(rdcfg_dev, jnlflag) == 72);
static_assert(offsetof(rdcfg_dev, jnlid) == 73);

// L_RDCFG payload.
struct rdcfg_rec {
    char grpname[32];
    int32_t marker; // reply: RDCFG_LAST, RDCFG_RESTART or 0
    rdcfg_dev dev;
    char ldevgrp[32];
};
static_assert(sizeof(rdcfg_rec) == 144);
static_assert(offsetof(rdcfg_rec, marker) == 32);
static_assert(offsetof(rdcfg_rec, dev) == 36);
static_assert(offsetof(rdcfg_rec, ldevgrp) == 112);

struct rdcfg_msg {
    lcm_msghdr hdr;
    rdcfg_rec rec;
};
static_assert(sizeof(rdcfg_msg) == 272);
static_assert(offsetof(rdcfg_msg, rec) == 128);

// R_RDCFG payload: the request names the group twice and the device; the reply fills dev.
struct rrdcfg_body {
    char grpname[32];
    uint8_t rsv32[56];
    char grpname2[32];
    uint8_t rsv120[8];
    rdcfg_dev dev;
    uint8_t rsv204[4];
    char ldevgrp[32];
};
static_assert(sizeof(rrdcfg_body) == 240);
static_assert(offsetof(rrdcfg_body, grpname2) == 88);
static_assert(offsetof(rrdcfg_body, dev) == 128);
static_assert(offsetof(rrdcfg_body, ldevgrp) == 208);

struct rrdcfg_msg {
    lcm_msghdr hdr;
    rrdcfg_body body;
};
static_assert(sizeof(rrdcfg_msg) == 368);
static_assert(offsetof(rrdcfg_msg, body) == 128);
