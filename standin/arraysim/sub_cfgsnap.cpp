// Snapshot sets of the array model: GETSNAPSHOT (extended code 5 of GET_CLI_PARAM) lists the
// snapshots of a set (block bytes 16-47) or of a volume (4-5, 0xFFFF none), eight a page;
// SETSNAPSHOT (of SET_CLI_PARAM) registers, deletes, splits, resynchronises, maps, unmaps and
// renames them.
//
// Each page's reply carries in block bytes 12-15 the continuation token of the next page (0
// after the last), and a request for a later page must bring the token of the page before:
// the model reads where to go on from the token, not from the page number, and refuses (-35)
// a token it did not give.
#include <algorithm>
#include <cstring>
#include <string>

#include "osd/byteorder.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35;
constexpr int PER_PAGE = 8;
constexpr uint32_t TOKEN_TAG = 0x534E0000u; // high half of every token; the low half the next entry

std::string text_at(const uint8_t *p, size_t n)
{
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
}

int get_snapshot(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    auto &snaps = rq.array->cfg.snaps;
    const std::string set = text_at(b + 16, 32);
    const int ldev = get_be16(b + 4);
    std::vector<const sim_snap *> hit;
    for (const sim_snap &s : snaps)
        if ((set.empty() || s.set == set) && (ldev == 0xFFFF || s.pvol == ldev || s.svol == ldev))
            hit.push_back(&s);
    size_t from = 0;
    if (sim_cfg_page(rq) > 0) {
        const uint32_t tok = get_be32(b + 12);
        if ((tok & 0xFFFF0000u) != TOKEN_TAG || (tok & 0xFFFF) == 0 || (tok & 0xFFFF) % PER_PAGE)
            return EX_CMDRJE;
        from = tok & 0xFFFF;
    }
    std::memset(b, 0, 512);
    put_be16(b, uint16_t(hit.empty() ? 1 : (hit.size() + PER_PAGE - 1) / PER_PAGE));
    put_be16(b + 16, uint16_t(hit.size()));
    for (size_t i = 0; i < PER_PAGE && from + i < hit.size(); i++) {
        const sim_snap &s = *hit[from + i];
        uint8_t *e = b + 18 + 60 * i;
        std::memcpy(e, s.set.data(), std::min<size_t>(s.set.size(), 32));
        e[32] = uint8_t(s.status);
        if (ldev != 0xFFFF && s.svol == ldev) e[33] = 0x80;
        put_be16(e + 48, uint16_t(s.mu));
        put_be16(e + 50, s.svol < 0 ? 0xFFFF : uint16_t(s.svol));
    }
    if (from + PER_PAGE < hit.size()) put_be32(b + 12, TOKEN_TAG | uint32_t(from + PER_PAGE));
    return 0;
}

sim_snap *find(sim_array &a, int pvol, int mu)
{
    for (sim_snap &s : a.cfg.snaps)
        if (s.pvol == pvol && s.mu == mu) return &s;
    return nullptr;
}

int set_snapshot(sim_req &rq)
{
    uint8_t *b = sim_cfg_parm(rq);
    sim_array &a = *rq.array;
    auto &snaps = a.cfg.snaps;
    const int n = get_be16(b + 114);
    if (n > 48) return EX_CMDRJE;
    auto ent = [&](int i, int k) { return int(get_be16(b + 116 + 8 * i + 2 * k)); };
    switch (b[2]) {
    case 1: { // register a snapshot of the entry's LDEV
        const int pvol = ent(0, 0);
        if (!a.ldevs.count(pvol)) return EX_CMDRJE;
        sim_snap s;
        s.set = text_at(b + 16, 63);
        s.pvol = pvol;
        s.svol = ent(0, 2) == 0xFFFF ? -1 : ent(0, 2);
        while (find(a, pvol, s.mu)) s.mu++;
        snaps.push_back(s);
        return 0;
    }
    case 2:
        if (b[84] == 1) { // the whole tree of a volume
            const int pvol = ent(0, 0);
            auto e = std::remove_if(snaps.begin(), snaps.end(), [&](auto &s) { return s.pvol == pvol; });
            if (e == snaps.end()) return EX_CMDRJE;
            snaps.erase(e, snaps.end());
            return 0;
        }
        for (int i = 0; i < n; i++) {
            sim_snap *s = find(a, ent(i, 0), ent(i, 1));
            if (!s) return EX_CMDRJE;
            snaps.erase(snaps.begin() + (s - snaps.data()));
        }
        return 0;
    case 6:
    case 7:
        for (int i = 0; i < n; i++) {
            sim_snap *s = find(a, ent(i, 0), ent(i, 1));
            if (!s) return EX_CMDRJE;
            s->status = b[2] == 6 ? 2 : 3;
        }
        return 0;
    case 3:
    case 4: {
        const bool map = b[2] == 3;
        sim_snap *s = find(a, ent(0, 0), ent(0, 1));
        if (map && !s) return EX_CMDRJE;
        if (map) {
            s->svol = ent(0, 2);
        } else {
            for (sim_snap &x : snaps)
                if ((s && &x == s) || (!s && x.svol == ent(0, 2))) x.svol = -1;
        }
        return 0;
    }
    case 8:
        if (n == 0) {
            const std::string from = text_at(b + 16, 64), to = text_at(b + 378, 64);
            for (sim_snap &s : snaps)
                if (s.set == from) s.set = to;
        }
        return 0;
    case 5: return 0;
    default: return EX_CMDRJE;
    }
}

} // namespace

void sim_sub_reg_cfgsnap()
{
    sim_cli_register(0xF2, 5, get_snapshot);
    sim_cli_register(0xF5, 5, set_snapshot);
}
