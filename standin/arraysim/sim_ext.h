// The array model's journal groups, pools and consistency Q-markers, and the pace of the
// copies that a create or resync starts: the state behind the pair, journal and CTQM
// sub-commands (standin/arraysim/sub_pair.cpp, sub_jnl.cpp, sub_ctqm.cpp). Each array keeps
// one sim_arrext; the scenario keywords `journal`, `pool`, `ctqm` and `paircopy` fill it
// (standin/SCENARIO.md).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "standin/arraysim/sim_ctg.h"
#include "standin/arraysim/sim_ctqmrun.h"
#include "standin/arraysim/sim_ctqmseq.h"

struct sim_journal {
    int jnlid = 0;
    int ldev = -1;  // journal volume, -1 none
    int status = 0; // reply byte 0
    std::vector<int> ldevs; // the journal volumes a registration gave
};

struct sim_pool {
    int poolid = 0;
    int kind = 0;            // reply byte 1
    int hwm = 80, usage = 0; // percent
    int ldev = -1;           // pool volume, -1 none
    int b36 = 0, b198 = 0;
    // What the pool listing reads of GETPOOLINFO (reply bytes in brackets).
    int status = 1;                // [0] 1 POLN .. 4 POLE
    int tiered = 0, mf = 0;        // [2], [3]
    int warn = 0;                  // [4] W(%)
    int vcap = -1;                 // [10-11] with [8] bit 0x80; -1 not given, 65535 unlimited
    uint64_t tlcap = 0;            // [14-19] MB
    uint32_t count = 0;            // [20-23] LDEVs (kind 1) or snapshots
    uint64_t avail = 0, cap = 0;   // [26-31], [42-47] MB
    int pm = 0, pm2 = 0;           // [32], [33]
    int tier = 0, tiermon = 0;     // [37], and [37] of the tiering monitor
    int bm1 = 0, bm2 = 0;          // [48], [49]
    int num = -1;                  // [50-51]; -1: 1 with a pool volume, else 0
    uint64_t trcap = 0;            // [80-85] MB
    int rcnt = 0;                  // [86-87]
    int dm = 0;                    // [88]
    int stip = 0;                  // [199]
    uint32_t sscnt = 0;            // [200-203]
    uint64_t snapused = 0;         // [206-211] MB
    std::string name;              // [472-503], unterminated at 32 characters
    int mode = 0;                  // the registration form (reply byte 33 of SET_POOLINFO REG)
    std::vector<int> ldevs;        // the pool volumes a registration gave
};

// CTQM status bytes of a group whose pairs suspend: 5 a pair of it suspended (the members on
// the other arrays must follow), 4 suspended by order.
inline constexpr int SIM_CTQM_SUSPENDING = 5;
inline constexpr int SIM_CTQM_SUSPENDED = 4;

// The consistency Q-marker state of one CTG or journal group.
struct sim_ctqm {
    uint32_t latest = 100;
    uint32_t committed = 100;
    uint32_t svolrcv = 100;
    uint32_t svoldfw = 100;
    int pstat = 2, sstat = 2;   // 1 NML, 2 NSUS
    // The statuses of both halves before a suspension or stop changed them, -1 while none
    // did: the resync of the group's last suspended pair on the array gives them back.
    int pstat_before = -1, sstat_before = -1;
    int ppromo = 1, spromo = 1; // 1 can be committed
    bool lock = false;          // GETCTQMDATA/LK refuses
    bool stopped = false;
    int orders[9] = {};      // orders taken, by mode
    uint32_t last_value = 0; // value of the last commit order
    sim_ctqmseq seq;         // scripted sequence (standin/arraysim/sim_ctqmseq.h)
    sim_ctqmrun run;         // what a manager's Q-Marker cycle sees (standin/arraysim/sim_ctqmrun.h)
};

struct sim_arrext {
    int copyreads = 0; // status reads in COPY after a create or resync
    std::map<int, sim_journal> journals;
    std::map<int, sim_pool> pools;
    std::map<int, sim_ctqm> ctqms; // by CTQM key (sim_ctqm_key)
    sim_ctgcfg ctg;                // consistency-group ids (standin/arraysim/sim_ctg.h)
};

// The key of a consistency group's Q-marker state: the journal when the pair has one,
// else its CTGID; -1 for a pair in no group.
inline int sim_ctqm_key(int jnlid, int ctgid)
{
    return jnlid >= 0 ? 0x10000 + jnlid : ctgid >= 0 ? ctgid : -1;
}

struct sim_model;
struct scn_record;
struct sim_req;

// A suspension or stop of the group sets the statuses of its halves (a half given as -1 keeps
// its own), and keeps those they held before, once, for the resync that ends it.
void sim_ctqm_set_status(sim_ctqm &q, int pstat, int sstat);
// After a create or resync under remote-copy MU# mu on the array: when the group of that
// CTQM key has no pair left there under the MU# in a suspended state, its halves take back
// the statuses they held before the suspension, and the stop is over (a manager's cycle
// sends and commits again).
void sim_ctqm_resumed(sim_model &m, uint32_t serial, int key, int mu);

bool sim_load_journal(sim_model &m, const scn_record &r, std::string *err);
bool sim_load_pool(sim_model &m, const scn_record &r, std::string *err);
bool sim_load_ctqm(sim_model &m, const scn_record &r, std::string *err);
bool sim_load_paircopy(sim_model &m, const scn_record &r, std::string *err);
