// The group reads: L_RDCFG (type 7), answered by a stream of device definitions, and
// R_RDCFG (type 8), one device of the group as the paired instance defines it. Host byte
// order.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/lcm.h"

// Stream markers of an L_RDCFG reply.
enum : int32_t { RDCFG_LAST = 0x100, RDCFG_RESTART = 0x102 };

// Device definition of a group read (L_RDCFG payload), host byte order.
struct rdcfg_rec {
    char grpname[32];
    int32_t marker;
    char devname[32];
    int32_t serial;
    int32_t w72;
    int32_t port;
    int32_t tid;
    int32_t lun;
    int32_t muno;
    uint16_t w92;
    uint16_t w94;
    uint8_t rsv96[2];
    uint8_t mode; // bit 7 crosses arrays, bit 6 journal-node mark, bits 0-5 CTQM bits
    uint8_t rsv99;
    int32_t fctbl;
    int32_t unit;
    uint8_t jnlflag;
    uint8_t jnlid;
    uint8_t rsv110[2];
    char ldevgrp[32];
};
static_assert(sizeof(rdcfg_rec) == 144);
static_assert(offsetof(rdcfg_rec, marker) == 32);
static_assert(offsetof(rdcfg_rec, devname) == 36);
static_assert(offsetof(rdcfg_rec, serial) == 68);
static_assert(offsetof(rdcfg_rec, port) == 76);
static_assert(offsetof(rdcfg_rec, muno) == 88);
static_assert(offsetof(rdcfg_rec, w92) == 92);
static_assert(offsetof(rdcfg_rec, w94) == 94);
static_assert(offsetof(rdcfg_rec, mode) == 98);
static_assert(offsetof(rdcfg_rec, fctbl) == 100);
static_assert(offsetof(rdcfg_rec, unit) == 104);
static_assert(offsetof(rdcfg_rec, jnlflag) == 108);
static_assert(offsetof(rdcfg_rec, jnlid) == 109);
static_assert(offsetof(rdcfg_rec, ldevgrp) == 112);

struct rdcfg_msg {
    lcm_msghdr hdr;
    rdcfg_rec rec;
};
static_assert(sizeof(rdcfg_msg) == 272);
static_assert(offsetof(rdcfg_msg, rec) == 128);

// R_RDCFG payload: one device of the group as the paired instance defines it. The reply
// fields are those of rdcfg_rec bytes 68-109 moved by 92 bytes.
struct rrdcfg_body {
    char grpname[32];
    uint8_t rsv32[56];
    char grpname2[32];
    uint8_t rsv120[8];
    char devname[32];
    int32_t serial;
    int32_t w72;
    int32_t port;
    int32_t tid;
    int32_t lun;
    int32_t muno;
    uint16_t w92;
    uint16_t w94;
    uint8_t rsv188[2];
    uint8_t mode;
    uint8_t rsv191;
    int32_t fctbl;
    int32_t unit;
    uint8_t jnlflag;
    uint8_t jnlid;
    uint8_t rsv202[6];
    char ldevgrp[32];
};
static_assert(sizeof(rrdcfg_body) == 240);
static_assert(offsetof(rrdcfg_body, grpname2) == 88);
static_assert(offsetof(rrdcfg_body, devname) == 128);
static_assert(offsetof(rrdcfg_body, serial) == 160);
static_assert(offsetof(rrdcfg_body, muno) == 180);
static_assert(offsetof(rrdcfg_body, w92) == 184);
static_assert(offsetof(rrdcfg_body, mode) == 190);
static_assert(offsetof(rrdcfg_body, fctbl) == 192);
static_assert(offsetof(rrdcfg_body, unit) == 196);
static_assert(offsetof(rrdcfg_body, jnlflag) == 200);
static_assert(offsetof(rrdcfg_body, ldevgrp) == 208);

struct rrdcfg_msg {
    lcm_msghdr hdr;
    rrdcfg_body body;
};
static_assert(sizeof(rrdcfg_msg) == 368);
static_assert(offsetof(rrdcfg_msg, body) == 128);
