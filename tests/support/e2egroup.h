// Worlds of replicated groups of several pairs for the end-to-end tests: the records of a
// group of pairs of one shape (no CTGID, status fence, an asynchronous consistency group, a
// SYNC-CTG group, a consistency group across two arrays that commits Q-markers) between the
// arrays of two sites, the scenario of a world of such groups with the managers' addresses
// written in (e2esites.h), and the checks that every volume of a group is where a command
// says it put it, as each site's manager and the arrays report it.
//
// Every pair of a group has the same LDEV number on its two arrays (ldev, ldev + 1, ...), a
// device name of the group's name and a letter ("APPa", "APPb", ...), and a CTGID of the
// group's own, so that the array acts on the group and on nothing else.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/e2esites.h"
#include "tests/support/temproot.h"

enum class e2e_shape {
    sync,    // fence=data (or the group's fence=), no CTGID
    status,  // fence=status, no CTGID
    async,   // fence=async with a CTGID
    syncctg, // fence=data with a CTGID
    ctqm,    // fence=async with a CTGID and journals (or the group's fence=data: SYNC-CTG)
             // across two array pairs; the group reads CTQM bits and each array's CTG runs
             // normally (NML) at one Q-marker
};
const char *e2e_shape_name(e2e_shape s);

struct e2e_group {
    std::string name;
    e2e_shape shape = e2e_shape::sync;
    int ldev = 256;                          // the first pair's LDEV number
    int pairs = 3;                           // how many pairs
    uint32_t parray = 64015, sarray = 64016; // the arrays of the P-VOLs and the S-VOLs
    // ctqm: the last pair of the group lies on these arrays (0: the array after each,
    // parray + 2 and sarray + 2)
    uint32_t parray2 = 0, sarray2 = 0;
    int ctgid = -1;          // the CTGID of a shape with one (-1: from the LDEV number)
    int pinst = 1, sinst = -1; // the sites (manager instances) of the P-VOLs and the S-VOLs
    bool at_both = true;       // false: only the S-VOLs' site defines the group, and its paired
                               // site (silent_service) does not answer
    uint16_t silent_service = 0;
    std::string pair;     // further attributes of every pair record ("status=psue")
    std::vector<std::string> pair_each; // further attributes of pair i's record, after pair
    std::string grpattrs; // further attributes of the group at both sites
    std::string extra;    // further records (faults, ...)
    // ctqm: further attributes of the ctqm record of the first P-VOL array ("lock=1": the
    // array holds the commit lock)
    std::string ctqm_first;
    std::string mu = "h0";
    // Pair 0's P-VOL and pair 1's S-VOL sit at LUN 0 of a port of the group's own on their
    // arrays (a port without a loop id, where that address also reads the port), the other
    // volumes where they always do.
    bool lun0 = false;

    std::string dev(int i) const { return name + char('a' + i); }
    int ctg() const { return ctgid >= 0 ? ctgid : ldev % 200 + 1; }
    // The journal id of both sides of every pair (-1: none): a ctqm group of fence=async.
    int jnl() const;
    // The arrays of pair i.
    uint32_t pserial(int i) const;
    uint32_t sserial(int i) const;
};

struct e2e_world {
    // The array records, and for each site (manager instance) its instance attributes other
    // than the address (units=..., poll=...).
    std::string arrays;
    std::vector<std::pair<int, std::string>> sites;
    std::vector<e2e_group> groups;
    std::string extra;

    // The unit number of array serial at instance inst (its place in units=), -1 when none.
    int unit_of(int inst, uint32_t serial) const;
    const e2e_group *group(const std::string &name) const;
};

// The standard two sites: instance 1 (the primary site) over arrays 64015, 64025, 64035,
// 64017 and 64027, the unnumbered instance (the secondary site, where the tests run their
// commands) over 64016, 64026, 64036, 64018 and 64028; 64015/64016 and 64017/64018 of level
// hver 9 (swap takeover), 64025/64026 and 64027/64028 hver 2 (delete and re-create),
// 64035/64036 hver 0 mver 2 (which a manager reads as level 8). Each site lists its own
// arrays first; the monitors poll seldom.
e2e_world e2e_two_site_world();

// The ldev, pair, group and dev records of a group (the pair records only when pair does
// not say "none"), then its extra records.
std::string e2e_group_records(const e2e_group &g);
// The whole scenario: arrays, instances, every group, extra; with the managers' addresses
// (e2e_world_text), or without, for a world whose managers write them in themselves.
std::string e2e_world_records(const e2e_world &w);
std::string e2e_world_text(const e2e_sites &sites, const e2e_world &w);

// What the arrays hold for one volume: the line `mgrsim --showpair` prints for it, read
// through instance inst's command devices of that array.
std::string e2e_showpair(const temp_root &root, const e2e_world &w, int inst, uint32_t serial, int ldev,
                         const std::string &mu = "h0");

// The state of a volume: its attribute ("P-VOL", "S-VOL", "SMPL") and the statuses it may be
// in ("PAIR|COPY": either).
struct e2e_volwant {
    const char *attr;
    const char *statuses;
};
// Both volumes of pair i of group g hold their states at the arrays: the one on the P-VOL
// side's array (pserial(i)) p, the one on the S-VOL side's s; and every pair of the group
// does. Failures name the group, the volume and what was read.
void e2e_expect_pair_arrays(const temp_root &root, const e2e_world &w, const e2e_group &g, int i, e2e_volwant p,
                            e2e_volwant s);
void e2e_expect_group_arrays(const temp_root &root, const e2e_world &w, const e2e_group &g, e2e_volwant p,
                             e2e_volwant s);
