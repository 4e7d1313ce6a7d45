// The messages of the volume check (L_WTEVT, type 11) and the Q-Marker wait (L_WTSYN,
// type 12) as the pair-event commands send them and the manager answers them.
//
// Both messages travel in the host's byte order; the reply overwrites the request.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/lcm.h"
#include "lib/wire/rcm.h"

// Sub-functions of the volume check (byte 128).
enum : int32_t {
    WTEVT_CHECK = 1,    // duoprobe: the local volume or group
    WTEVT_WAIT = 2,     // duoexpect: wait for the wanted status
    WTEVT_RCHECK = 4,   // duoprobe -c: the paired volume on the remote side
    WTEVT_LWAIT = 5,    // duoexpect -l: wait on the local volume only
    WTEVT_WAIT_S = 12,  // WTEVT_WAIT taken on the S-VOL side
    WTEVT_LWAIT_S = 15, // WTEVT_LWAIT taken on the S-VOL side
};

// The body of the volume check: the 120 bytes after the header of L_WTEVT (the message
// offset is 128 plus the body offset given here), carried unchanged at the same place of the
// wait that one manager forwards to another (R_WTEVT). The names are those of the commands'
// reading; where the manager fills a byte from its own status read, the comment says with
// what.
struct wtevt_body {
    int32_t subfn;    // 0: request; WTEVT_*
    uint8_t copymode; // 4: request; bit 0 in-system copy
    char group[32];   // 5: request
    char pvol[32];    // 37: request; the device name, empty for a whole group
    uint8_t minap;    // 69: reply; MINAP plus 1, 0 not reported: the manager's path byte, the
                      //     smallest over the devices
    uint8_t blocked;  // 70: reply; bit 0 an LDEV is blocked: the manager's flags byte, bit 0
                      //     ORed over the devices
    uint8_t jid;      // 71: reply; journal id (JV kind): byte 160 of the status read
    int32_t wanted;   // 72: request; status-word bits
    int32_t timeout;  // 76: request; ticks, -1 answer at once
    int32_t interval; // 80: request; ticks, -1 the manager's default
    uint8_t attr;     // 84: reply; 1 SMPL, 2 P-VOL, 3 S-VOL, or the manager's error code; to
                      //     the manager the expected attribute (0 none, 1..3, 0xFF continue
                      //     a poll)
    uint8_t fence;    // 85: reply
    uint8_t pace;     // 86: reply; copy pace plus 128: byte 40 of the status read
    uint8_t ctgid;    // 87: reply
    int32_t status;   // 88: reply; status word, bit n for raw status n: the manager's status
                      //     bitmap of the statuses seen (bit 31 for 15 and more)
    // 92 to 111: the manager's own bookkeeping while the request waits; zero in the request.
    int32_t notwanted; // 92: 1 when a device is not in a wanted status
    uint32_t devcur;   // 96: the poll's device cursor (a cursor id of the manager)
    uint8_t r100[4];
    uint32_t grpcur; // 104: the poll's group cursor (a group id of the manager)
    uint8_t r108[4];
    int32_t mun;      // 112: request; MU# (-1 none): 0..63 in-system, 64..67 remote copy, else
                      //      each device's own
    uint8_t volflags; // 116: reply; volume flag byte, bit 0: the group runs CTQM
    uint8_t list;     // 117: the manager's own: the group list (0 list A, 1 list B)
    uint8_t r118[2];
};
static_assert(sizeof(wtevt_body) == 120);
static_assert(offsetof(wtevt_body, copymode) == 4);
static_assert(offsetof(wtevt_body, group) == 5);
static_assert(offsetof(wtevt_body, pvol) == 37);
static_assert(offsetof(wtevt_body, minap) == 69);
static_assert(offsetof(wtevt_body, jid) == 71);
static_assert(offsetof(wtevt_body, wanted) == 72);
static_assert(offsetof(wtevt_body, timeout) == 76);
static_assert(offsetof(wtevt_body, interval) == 80);
static_assert(offsetof(wtevt_body, attr) == 84);
static_assert(offsetof(wtevt_body, ctgid) == 87);
static_assert(offsetof(wtevt_body, status) == 88);
static_assert(offsetof(wtevt_body, notwanted) == 92);
static_assert(offsetof(wtevt_body, devcur) == 96);
static_assert(offsetof(wtevt_body, grpcur) == 104);
static_assert(offsetof(wtevt_body, mun) == 112);
static_assert(offsetof(wtevt_body, volflags) == 116);
static_assert(offsetof(wtevt_body, list) == 117);

// L_WTEVT, 248 bytes.
struct wtevt_msg {
    lcm_msghdr hdr;
    wtevt_body body; // 128
};
static_assert(sizeof(wtevt_msg) == L_WTEVT_SZ);
static_assert(offsetof(wtevt_msg, body) == LCM_HDRSZ);

// R_WTEVT, the wait that one manager forwards to the manager of the paired instance: the
// header between managers, the body, the handle number and four bytes that carry nothing.
constexpr int32_t R_WTEVT_SZ = 184;
constexpr int RW_BODY = RCM_HDRSZ;
constexpr int RW_HDLNO = 176;
static_assert(RW_BODY + sizeof(wtevt_body) == RW_HDLNO && RW_HDLNO + 8 == R_WTEVT_SZ);

// Outcomes of the Q-Marker wait (byte 209).
enum : uint8_t { WTSYN_BROKEN = 0, WTSYN_DONE = 1, WTSYN_TIMEOUT = 2, WTSYN_CHANGED = 3 };

// L_WTSYN, 228 bytes.
struct wtsyn_msg {
    lcm_msghdr hdr;
    int32_t given;    // 128: request; 1 when a Q-Marker is given
    uint8_t copymode; // 132: request
    char group[32];   // 133: request
    char pvol[32];    // 165: request; empty for a whole group
    uint8_t qm_inc;   // 197: request; Inc# of the given Q-Marker
    uint8_t r198[2];
    uint32_t qm_seq; // 200: request; Seq# of the given Q-Marker
    int32_t timeout; // 204: request; ticks, -1 answer at once
    uint8_t ctgid;   // 208: reply
    uint8_t outcome; // 209: reply; WTSYN_*
    uint8_t inc;     // 210: reply; Inc# of the Q-Marker
    uint8_t r211;
    uint32_t seq;    // 212: reply; Seq# of the Q-Marker
    int32_t unitid;  // 216: reply
    int32_t qnum;    // 220: reply
    uint32_t refseq; // 224: reply; Seq# minus this is the count still to settle
};
static_assert(sizeof(wtsyn_msg) == L_WTSYN_SZ);
static_assert(offsetof(wtsyn_msg, given) == 128);
static_assert(offsetof(wtsyn_msg, group) == 133);
static_assert(offsetof(wtsyn_msg, pvol) == 165);
static_assert(offsetof(wtsyn_msg, qm_inc) == 197);
static_assert(offsetof(wtsyn_msg, qm_seq) == 200);
static_assert(offsetof(wtsyn_msg, timeout) == 204);
static_assert(offsetof(wtsyn_msg, ctgid) == 208);
static_assert(offsetof(wtsyn_msg, outcome) == 209);
static_assert(offsetof(wtsyn_msg, inc) == 210);
static_assert(offsetof(wtsyn_msg, seq) == 212);
static_assert(offsetof(wtsyn_msg, unitid) == 216);
static_assert(offsetof(wtsyn_msg, qnum) == 220);
static_assert(offsetof(wtsyn_msg, refseq) == 224);
