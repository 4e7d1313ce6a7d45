// The messages of the volume check (L_WTEVT, type 11) and the Q-Marker wait (L_WTSYN,
// type 12) as the pair-event commands send them and the manager answers them.
//
// Both messages travel in the host's byte order; the reply overwrites the request.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/lcm.h"

// Sub-functions of the volume check (byte 128).
enum : int32_t {
    WTEVT_CHECK = 1,    // duoprobe: the local volume or group
    WTEVT_WAIT = 2,     // duoexpect: wait for the wanted status
    WTEVT_RCHECK = 4,   // duoprobe -c: the paired volume on the remote side
    WTEVT_LWAIT = 5,    // duoexpect -l: wait on the local volume only
    WTEVT_WAIT_S = 12,  // WTEVT_WAIT taken on the S-VOL side
    WTEVT_LWAIT_S = 15, // WTEVT_LWAIT taken on the S-VOL side
};

// L_WTEVT, 248 bytes.
struct wtevt_msg {
    lcm_msghdr hdr;
    int32_t subfn;    // 128: request
    uint8_t copymode; // 132: request; bit 0 in-system copy
    char group[32];   // 133: request
    char pvol[32];    // 165: request; empty for a whole group
    uint8_t minap;    // 197: reply; MINAP plus 1, 0 not reported
    uint8_t blocked;  // 198: reply; bit 0 an LDEV is blocked
    uint8_t jid;      // 199: reply; journal id (JV kind)
    int32_t wanted;   // 200: request; status-word bits
    int32_t timeout;  // 204: request; ticks, -1 answer at once
    int32_t interval; // 208: request; ticks, -1 the manager's default
    uint8_t attr;     // 212: reply; 1 SMPL, 2 P-VOL, 3 S-VOL (or a manager error code)
    uint8_t fence;    // 213: reply
    uint8_t pace;     // 214: reply; copy pace plus 128
    uint8_t ctgid;    // 215: reply
    int32_t status;   // 216: reply; bit n for raw status n
    uint8_t mgr[20];  // 220: the manager's own while the request waits
    int32_t mun;      // 240: request; MU# (-1 none)
    uint8_t volflags; // 244: reply
    uint8_t mgr2[3];  // 245: the manager's own
};
static_assert(sizeof(wtevt_msg) == L_WTEVT_SZ);
static_assert(offsetof(wtevt_msg, subfn) == 128);
static_assert(offsetof(wtevt_msg, copymode) == 132);
static_assert(offsetof(wtevt_msg, group) == 133);
static_assert(offsetof(wtevt_msg, pvol) == 165);
static_assert(offsetof(wtevt_msg, minap) == 197);
static_assert(offsetof(wtevt_msg, jid) == 199);
static_assert(offsetof(wtevt_msg, wanted) == 200);
static_assert(offsetof(wtevt_msg, timeout) == 204);
static_assert(offsetof(wtevt_msg, interval) == 208);
static_assert(offsetof(wtevt_msg, attr) == 212);
static_assert(offsetof(wtevt_msg, ctgid) == 215);
static_assert(offsetof(wtevt_msg, status) == 216);
static_assert(offsetof(wtevt_msg, mgr) == 220);
static_assert(offsetof(wtevt_msg, mun) == 240);
static_assert(offsetof(wtevt_msg, volflags) == 244);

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
