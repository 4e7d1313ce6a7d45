// What the array model keeps for the volume checks and Q-Marker waits of the stand-in
// manager: the consistency-group tables that the Q-Marker wait reads, the volume details a
// volume check reports beside the pair status, and how the manager of a group's paired site
// behaves. The scenario keywords `qmarker`, `volinfo` and `paired` fill it (standin/SCENARIO.md).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One entry of an array's consistency-group table. The Q-Marker that the S-VOL side has
// settled (qm) moves `step` towards the P-VOL's sequence (pseq) at every refresh of the table.
struct sim_qment {
    uint32_t serial = 0;
    int ctgid = 0;
    int state = 1;     // 1 normal; any other value: the CTG is broken
    int inc = 0;       // Q-Marker Inc# (high byte)
    uint32_t qm = 0;   // the CTG's current Q-Marker
    uint32_t pseq = 0; // the P-VOL's current sequence
    uint32_t step = 1;
    int breakafter = -1;    // the refresh at which the state turns 0, -1 never
    int incafter = -1;      // the refresh at which the Inc# grows by one, -1 never
    int waiters = 0;        // Q-Marker waits on the entry
    int64_t refreshed = -1; // tick of the last refresh
};

// Details of a volume that the status read reports besides status, attribute and fence.
struct sim_volinfo {
    uint32_t serial = 0;
    int ldev = -1;
    int mu = -1;    // -1: every MU#
    int minap = -1; // -1: not reported
    int blocked = 0;
    int pace = -1; // copy pace of the loaded pair (reported plus 128), -1 not given
    int jid = 0;
    int flags = 0; // volume flag byte
};

// How the manager of a group's paired site answers a forwarded volume check.
enum sim_paired_answer : int {
    SIM_PAIRED_OK = 0,   // acknowledges and answers
    SIM_PAIRED_NONE = 1, // never acknowledges
    SIM_PAIRED_LOST = 2, // acknowledges, but its final answer never arrives
    SIM_PAIRED_RC = 3,   // acknowledges with a failure code
};
struct sim_paired {
    std::string group;
    int answer = SIM_PAIRED_OK;
    int rc = 0;
};

struct sim_waitext {
    std::vector<sim_qment> ctgs;
    std::vector<sim_volinfo> vols;
    std::vector<sim_paired> paired;
    int montmo = 3000; // ticks a paired manager has to acknowledge
};

struct sim_model;
struct scn_record;
bool sim_load_qmarker(sim_model &m, const scn_record &r, std::string *err);
bool sim_load_volinfo(sim_model &m, const scn_record &r, std::string *err);
bool sim_load_paired(sim_model &m, const scn_record &r, std::string *err);

// Look-ups; null when absent.
sim_qment *sim_qm_get(sim_model &m, uint32_t serial, int ctgid);
const sim_volinfo *sim_volinfo_get(sim_model &m, uint32_t serial, int ldev, int mu);
const sim_paired *sim_paired_get(sim_model &m, const std::string &group);
// One refresh of a table entry: the settled Q-Marker moves on, unless a partner of the CTG's
// pairs is on an array that is down (no data reaches it), and scripted changes count down.
void sim_qm_refresh(sim_model &m, sim_qment &e);
