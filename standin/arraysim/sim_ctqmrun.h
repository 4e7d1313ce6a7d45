// What the consistency Q-Marker cycle of a manager sees of one CTG/JNLG of the array model:
// its INC number, the byte that selects the suspend orders, an S-VOL side that receives each
// sent Q-Marker a number of reads after the send, a pair of the group that suspends after a
// number of reads, and every order written to it. Reads, not time, move it on. The `ctqm`
// keyword's attributes `inc`, `suspend`, `lag` and `suspendafter` fill it
// (standin/SCENARIO.md); sub_ctqm.cpp calls it for GETCTQMDATA and SETCTQMORDER.
#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

struct sim_ctqmrun {
    int inc = 0;     // INC number (reply byte 2)
    int suspend = 0; // the byte that selects the suspend orders (reply byte 404)
    int lag = 0;     // reads after a send that still report the Q-Marker received before
    // Sent Q-Markers not yet received, with the reads each still waits.
    std::vector<std::pair<uint32_t, int>> pending;
    int suspendafter = -1; // reads until a pair of the group suspends (status 5); -1 never
    bool frozen = false;   // a freeze order waits for the send that follows it
    bool cycling = false;  // a manager's cycle sends to the group: a commit leaves `rcv` alone
    // What the S-VOL side had received before a commit that did not yet know the group to be
    // cycling cleared it (a cycle commits before its first send).
    uint32_t rcv_before = 0;
    bool rcv_held = false;
    // The order blocks written, bytes 0..8 each (sub-operation, argument, value), in order.
    std::vector<std::array<uint8_t, 9>> orders;
};

struct sim_req;
struct sim_ctqm;
struct scn_record;

// The engine attributes of a `ctqm` record.
void sim_load_ctqmrun(sim_ctqm &q, const scn_record &r);
// Called by GETCTQMDATA before it answers: counts the read down towards a scripted
// suspension and lets the S-VOL side receive what was sent.
void sim_ctqmrun_read(sim_req &rq, sim_ctqm &q);
// Called by SETCTQMORDER with its order block p: records the order and carries out the ones
// of the Q-Marker cycle (send, freeze, the suspension). True when the order was one of
// those; the stop, promote and commit orders stay with the caller.
bool sim_ctqmrun_order(sim_req &rq, sim_ctqm &q, const uint8_t *p);
// Called by a commit order before it takes effect: whether it leaves nothing pending (the
// commit of the pair operations, and any commit of a stopped group).
bool sim_ctqmrun_commit_clears(sim_ctqm &q);
// Called after a commit order: the consistency-group table entry of the group follows it.
void sim_ctqmrun_committed(sim_req &rq, sim_ctqm &q);
