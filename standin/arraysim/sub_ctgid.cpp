// Consistency-group id data of the array model's GETLDEV replies, and the `ctg` scenario
// keyword that sets what an array offers.
#include <cstdlib>
#include <sstream>

#include "standin/arraysim/sim_ctg.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/scenario.h"

namespace {

// Ids run from the high bit down, so id 10 is byte 1, mask 0x20. Nothing checks the range here:
// callers must pass 0 to 255 for a 32-byte map.
void set_bit(uint8_t *map, int id) { map[id / 8] |= uint8_t(0x80 >> (id % 8)); }
bool get_bit(const uint8_t *map, int id) { return (map[id / 8] & (0x80 >> (id % 8))) != 0; }

// "0-9,12": ids and ranges of ids, each 0 to 255.
bool parse_ids(const std::string &text, uint8_t *map)
{
    std::stringstream ss(text);
    std::string w;
    while (std::getline(ss, w, ',')) {
        if (w.empty()) continue;
        char *end = nullptr;
        // A single id is a range of one, since b starts as a; "0-9" moves b to 9.
        long a = strtol(w.c_str(), &end, 10), b = a;
        if (*end == '-') b = strtol(end + 1, &end, 10);
        if (*end != '\0' || a < 0 || b > 255 || a > b) return false;
        for (long id = a; id <= b; ++id) set_bit(map, int(id));
    }
    return true;
}

// The search includes max itself; -1 means that every id up to it is taken.
int lowest_free(const uint8_t *map, int max)
{
    for (int id = 0; id <= max && id < 256; ++id)
        if (!get_bit(map, id)) return id;
    return -1;
}

} // namespace

// A repeated record for the same array resets the settings it omits to their defaults, but its
// used= ids add to the earlier ones, because parse_ids only sets bits.
bool sim_load_ctg(sim_model &m, const scn_record &r, std::string *err)
{
    sim_array *a = r.has("serial") ? sim_array_get(m, uint32_t(r.num("serial"))) : nullptr;
    if (!a) {
        if (err) *err = "line " + std::to_string(r.line) + ": ctg of an unknown array";
        return false;
    }
    sim_ctgcfg &c = a->ext.ctg;
    c.max = int(r.num("max", 255)) & 0xFF;
    c.xmax = int(r.num("xmax", 255)) & 0xFF;
    c.max313 = int(r.num("max313", 0)) & 0xFF;
    c.map = r.num("map", 1) != 0;
    c.pick = r.num("pick", 1) != 0;
    c.nopick_id = int(r.num("nopickid", 255)) & 0xFF;
    if (!parse_ids(r.get("used"), c.used)) {
        if (err) *err = "line " + std::to_string(r.line) + ": ctg used= takes ids 0-255 (\"0-9,12\")";
        return false;
    }
    return true;
}

// Joins the ids set by the scenario with those of live pairs, read afresh on each call; a pair in
// SIM_SMPL holds no id.
void sim_ctg_usedmap(const sim_array &a, uint8_t out[32])
{
    for (int k = 0; k < 32; ++k) out[k] = a.ext.ctg.used[k];
    for (const auto &[n, l] : a.ldevs)
        for (const auto &[mu, pv] : l.pairs)
            if (pv.ctgid >= 0 && pv.ctgid < 256 && pv.status != SIM_SMPL) set_bit(out, pv.ctgid);
}

void sim_ctg_reply(const sim_req &rq, uint8_t *p)
{
    const sim_ctgcfg &c = rq.array->ext.ctg;
    p[259 + 2] = uint8_t(c.max);
    p[270 + 2] = uint8_t(c.xmax);
    p[313] = uint8_t(c.max313);
    // These stand when the return below is taken; otherwise pick overwrites both.
    p[260] = p[271] = uint8_t(c.pick ? 255 : c.nopick_id);
    // Mode bit 0x02 asks for the array's choice and the map; only then are the array's
    // pairs walked.
    if (!(rq.b[SQ_MODE] & 0x02) || (!c.pick && !c.map)) return;
    uint8_t used[32];
    sim_ctg_usedmap(*rq.array, used);
    auto pick = [&](int max, int at) {
        // With ids 0-9 and 12 used, max 255 gives flag 1 and id 10, while max 9 gives flag 0 and
        // 255.
        int id = c.pick ? lowest_free(used, max) : -1;
        p[at] = id >= 0 ? 1 : 0;
        p[at + 1] = uint8_t(id >= 0 ? id : (c.pick ? 255 : c.nopick_id));
    };
    pick(c.max, 259);
    pick(c.xmax, 270);
    if (c.map) {
        p[273] = 0x80;
        // The map fills bytes 280 to 311, short of max313 at 313.
        for (int k = 0; k < 32; ++k) p[280 + k] = used[k];
    }
}
