// The Q-marker sequence of one CTG/JNLG of the array model, for the commit of a consistency
// group across arrays: what its S-VOL side reports as received (SVOLRCVCTQM) read by read
// once the group is stopped, the status it takes on the stop, the commit orders it took, and
// the point from which its array stops answering. The scenario keyword `ctqmseq` fills it
// (standin/SCENARIO.md); a group without the record keeps the plain Q-marker model of
// sub_ctqm.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct sim_ctqmseq {
    bool on = false;           // a `ctqmseq` record describes the group
    std::vector<uint32_t> rcv; // SVOLRCVCTQM of the reads after the stop; the last repeats
    size_t pos = 0;
    int stopstat = 2; // status of both halves after the stop order (2 NSUS)
    int answers = -1; // reads after the stop that are answered; then the array dies
    int reads = 0;    // reads since the stop
    bool stopped = false;
    std::vector<uint32_t> commits; // the values of the commit orders, in order
    std::vector<int> ldevs;        // LDEVs whose requests stopped it
};

struct sim_model;
struct sim_array;
struct sim_ctqm;
struct scn_record;

bool sim_load_ctqmseq(sim_model &m, const scn_record &r, std::string *err);
// Called by GETCTQMDATA before it answers: moves the sequence on; -19 (and the array stops
// answering) once the reads after the stop have run out.
int sim_ctqmseq_read(sim_array &a, sim_ctqm &q);
// Called by SETCTQMORDER after the order has taken effect.
struct sim_req;
void sim_ctqmseq_order(const sim_req &rq, sim_ctqm &q, int mode, uint32_t value);
// The scripted group that a request through this LDEV stopped, for an LDEV whose pair is
// gone; null when none.
sim_ctqm *sim_ctqmseq_find(sim_array &a, int ldev);
