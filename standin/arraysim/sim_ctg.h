// Consistency-group ids of the array model: what each array offers (its largest ids, whether
// it reports the map of ids in use, whether it picks a free id itself) and the id data that
// its GETLDEV replies carry. The ids in use are those of the array's pairs plus the ids a
// scenario reserves with the `ctg` keyword (standin/SCENARIO.md).
#pragma once
#include <cstdint>
#include <string>

struct sim_ctgcfg {
    int max = 255;         // largest remote-copy id (reply byte 261); 0 offers none
    int xmax = 255;        // largest in-system copy id (byte 272)
    int max313 = 0;        // largest id outside journal groups (byte 313), 0 none
    bool map = true;       // reports the 256-bit map of ids in use
    bool pick = true;      // picks a free id when asked
    int nopick_id = 255;   // the picked-id byte when it does not pick
    uint8_t used[32] = {}; // ids reserved by the scenario, same bit numbering as the map
};

struct sim_model;
struct sim_array;
struct sim_req;
struct scn_record;

bool sim_load_ctg(sim_model &m, const scn_record &r, std::string *err);
// The map of ids in use on an array: reserved ids and those of its pairs.
void sim_ctg_usedmap(const sim_array &a, uint8_t out[32]);
// Fills the id data (bytes 259 to 313) of a GETLDEV reply's parameter area p.
void sim_ctg_reply(const sim_req &rq, uint8_t *p);
