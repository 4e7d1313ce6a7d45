// arraysetup verbs of parity groups:
//
//     pgroups [pg=N,M] [ext=1] [short=1 | options=1]
//     pgadd pg=N,M level=7D1P [groups=2 pgs=N-M,N-M] drives=A-B,A-B,...
//     pgdel pg=N,M              pgset pg=N,M [ext=1] [id=I | op=0x40D0 on=0|1]
//
// pg= is read by the main file (which also sets bit 0x1 of opt2, a parity group); the verbs
// set that bit as each request reads it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/wire/text.h"
#include "osd/byteorder.h"
#include "standin/arraysetup/arraysetup.h"

namespace {

// "N-M" into two numbers; false when it is not.
bool pair_of(const std::string &t, uint16_t &a, uint16_t &b)
{
    const size_t d = t.find('-');
    if (d == std::string::npos || d == 0 || d + 1 == t.size()) return false;
    a = uint16_t(std::strtol(t.substr(0, d).c_str(), nullptr, 0));
    b = uint16_t(std::strtol(t.substr(d + 1).c_str(), nullptr, 0));
    return true;
}

// A comma-separated list of "N-M" pairs into dst (at most max pairs); -1 when one is bad.
int pairs_of(const std::string &v, uint16_t *dst, int max)
{
    int n = 0;
    for (size_t p = 0; p < v.size();) {
        size_t e = v.find(',', p);
        if (n >= max || !pair_of(v.substr(p, e - p), dst[2 * n], dst[2 * n + 1])) return -1;
        n++;
        p = e == std::string::npos ? v.size() : e + 1;
    }
    return n;
}

bool keys(const std::string &k, const std::string &v, areq_ctx &c, areq_res &, std::string &err)
{
    if (k == "level") {
        text_set(c.raid_level, v.c_str());
    } else if (k == "groups") {
        c.pg_count = uint8_t(std::strtol(v.c_str(), nullptr, 0));
    } else if (k == "pgs") {
        if (pairs_of(v, c.pg_table, 4) < 0) err = "pgs= takes up to four N-M";
        c.opt3 |= 0x40;
    } else if (k == "drives") {
        if (pairs_of(v, c.drive_loc, PG_DRIVEMAX) < 0) err = "drives= takes up to 32 N-M";
    } else if (k == "id") {
        c.id_byte = uint8_t(std::strtol(v.c_str(), nullptr, 0));
    } else {
        return k == "ext" || k == "short" || k == "options";
    }
    return true;
}

int list(as_state &s)
{
    if (!s.a.count("pg")) s.c.pg_num1 = 0xFFFF;
    s.c.op_code = as_num(s.a, "ext") ? 0x30E0 : 0x30D0;
    if (as_num(s.a, "options")) return lcmd_raidgrpprv_allopt(&s.r, AS_PROG);
    s.c.opt2 &= ~0x1;
    if (as_num(s.a, "short")) s.c.opt2 |= 0x1;
    return lcmd_raidgrpprv_get(&s.r, AS_PROG);
}

void print_list(const as_state &s)
{
    const bool opts = as_num(s.a, "options") != 0;
    const size_t ent = opts ? PG_ENT_OPT : (s.c.opt2 & 0x1) ? PG_ENT_SHORT : PG_ENT_LONG;
    for (int i = 0; i < s.r.count && size_t(i + 1) * ent <= s.r.list_bytes; i++) {
        const uint8_t *e = s.r.list + ent * size_t(i);
        if (opts)
            std::printf("%d-%d id=%d on=%d\n", get_be16(e), get_be16(e + 2), e[4], e[5]);
        else
            std::printf("%d-%d level=%d drives=%d rsg=%d id=%d on=%d\n", get_be16(e), get_be16(e + 2), e[4],
                        e[5], get_be16(e + 6), e[8], e[9]);
    }
}

int add(as_state &s)
{
    if (!s.a.count("groups")) s.c.pg_count = 1;
    s.c.opt2 &= ~0x1; // bit 0x1 would make it one group
    int rc = lcmd_set_pgrp(&s.r, AS_PROG);
    return rc < 0 ? rc : 0;
}

const as_family family(
    {
        {"pgroups", {}, list, print_list},
        {"pgadd", {"pg", "level", "drives"}, add, nullptr},
        {"pgdel",
         {"pg"},
         [](as_state &s) {
             int rc = lcmd_del_pgrp(&s.r, AS_PROG);
             return rc < 0 ? rc : 0;
         },
         nullptr},
        {"pgset",
         {"pg"},
         [](as_state &s) {
             if (s.a.count("on")) s.c.opt2 |= 0x400;
             s.c.opt2 = as_num(s.a, "ext") ? s.c.opt2 & ~0x1 : s.c.opt2 | 0x1;
             return lcmd_raidgrpprv_set(&s.r, AS_PROG);
         },
         nullptr},
    },
    keys);

} // namespace
