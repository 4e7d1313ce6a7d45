// arraysetup verbs of external volumes and port attributes:
//
//     evreg pg=N,M port=P wwn=W evid=I [name=...] [mode=HM]     evdel pg=N,M [evflag=0|1]
//     evset pg=N,M [sel3=S] [on=0|1]     evrestore pg=N,M     evdisconn pg=N,M
//     evpathadd | evpathdel | evpathchk | evpathdisc  port=P wwn=W evid=I
//     evgroups     evpaths evid=I     evwwns port=P     evluns port=P wwn=W
//     portattr port=P pattr=A     t10pi port=P on=0|1
//
// evwwns and evluns read their one-page lists again and again with the same buffer until the
// array says there is no next position.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arraycfg/requests.h"
#include "osd/byteorder.h"
#include "standin/arraysetup/arraysetup.h"

namespace {

// Filled by read_all and printed by print_out. The text has to live outside the request because
// each page overwrites the one before it in the list buffer, so after the last call only the final
// page could still be read there.
std::string out; // what a reader verb prints

// Numbers are parsed with base 0, so 0x1F is hexadecimal and 010 is octal 8; text that is no
// number gives 0. The casts drop high bits without an error: evid=65537 becomes 1, evflag=256
// becomes 0.
bool keys(const std::string &k, const std::string &v, areq_ctx &c, areq_res &, std::string &)
{
    const long n = std::strtol(v.c_str(), nullptr, 0);
    if (k == "evid") {
        c.ev_id = uint16_t(n);
    } else if (k == "pattr") {
        c.port_attr = uint8_t(n);
    } else if (k == "evflag") {
        c.ev_flag = uint8_t(n);
        // The bit records that the key was given, which the value alone can't show, since evflag=0
        // is a legal setting. sel3 below pairs its value with a bit of opt2 in the same way.
        c.opt3 |= 0x400;
    } else if (k == "sel3") {
        c.sel3 = uint8_t(n);
        c.opt2 |= 0x200;
    } else {
        return false;
    }
    return true;
}

std::string wwn_text(const uint8_t *w)
{
    // Sixteen hex digits and the terminator. Each snprintf also writes a zero after its two
    // digits, which the next turn overwrites; the last one lands on t[16].
    char t[17];
    for (int i = 0; i < 8; i++) std::snprintf(t + 2 * i, 3, "%02x", w[i]);
    return t;
}

// Common path of the five volume verbs: it turns the optional keys into request bits, then makes
// the call given as fn.
int vol(as_state &s, int (*fn)(areq_res *, const char *))
{
    // Tests that on= is present, not what it holds, so on=0 sets the bit too.
    if (s.a.count("on")) s.c.opt2 |= 0x400;
    if (s.c.obj_name[0]) s.c.opt1 |= 0x40;
    return fn(&s.r, AS_PROG);
}

void print_groups(const as_state &s)
{
    // The size test stops before an entry that would run past list_bytes, even when count promises
    // more.
    for (int i = 0; i < s.r.count && size_t(i + 1) * EV_GROUP_ENT <= s.r.list_bytes; i++) {
        const uint8_t *e = s.r.list + EV_GROUP_ENT * size_t(i);
        // The precision in %.18s bounds the read, so a name that fills its field needs no
        // terminating zero.
        std::printf("%d-%d port=%d wwn=%s evid=%d mode=%d state=%d name=%.18s\n", get_be16(e),
                    get_be16(e + 2), get_be16(e + 4), wwn_text(e + 6).c_str(), get_be16(e + 14),
                    get_be16(e + 16), e[18], reinterpret_cast<const char *>(e + 20));
    }
}

void print_paths(const as_state &s)
{
    for (int i = 0; i < s.r.count; i++) {
        const uint8_t *e = s.r.list + EV_PATH_ENT * size_t(i);
        std::printf("%d-%d state=%d name=%.18s paths=%d", get_be16(e), get_be16(e + 2), e[6],
                    reinterpret_cast<const char *>(e + 8), e[160]);
        // The byte at 160 counts the path records, which follow directly from 161: two bytes of
        // port, eight of WWN, then the state at 10.
        for (int p = 0; p < e[160]; p++) {
            const uint8_t *rec = e + 161 + EV_PATH_REC * size_t(p);
            std::printf(" %d:%s:%d", get_be16(rec), wwn_text(rec + 2).c_str(), rec[10]);
        }
        std::printf("\n");
    }
}

// A reader called until the position it leaves at `next` in the buffer is 0xFFFF.
int read_all(as_state &s, bool luns)
{
    const size_t len = luns ? 448 : 400;
    // Zeroed once and not cleared between turns, because the position left by one call is the
    // starting point of the next.
    s.r.list = static_cast<uint8_t *>(std::calloc(1, 448));
    if (!s.r.list) return AREQ_NOMEM;
    s.r.list_bytes = len;
    out.clear();
    for (int turn = 0; turn < 4096; turn++) {
        const int rc =
            luns ? lcmd_eldevprov_get_page(&s.r, AS_PROG) : lcmd_eldevprov_get_page2(&s.r, AS_PROG);
        if (rc < 0) return rc;
        for (int i = 0; i < s.r.count; i++) {
            const uint8_t *e = s.r.list + 40 + 16 * size_t(i);
            // The longest line is a LUN one: a 48-bit block count has at most 15 digits, giving 32
            // characters with the newline.
            char line[64];
            if (luns)
                std::snprintf(line, sizeof line, "lu %d blocks=%llu\n", get_be16(e),
                              static_cast<unsigned long long>(get_be48(e + 2)));
            else
                std::snprintf(line, sizeof line, "%s lus=%d\n", wwn_text(e).c_str(), get_be16(e + 8));
            out += line;
        }
        // The next position sits at byte 36 in a LUN page and at byte 0 in a WWN page. The test
        // follows the entry loop so that the last page is kept as well.
        if (get_be16(s.r.list + (luns ? 36 : 0)) == 0xFFFF) break;
    }
    return 0;
}

void print_out(const as_state &) { std::fputs(out.c_str(), stdout); }

// Each row holds the verb, the keys it can't do without, the call and the printer, null when there
// is nothing to list. Rows with read_all need print_out, as their result is in out.
const as_family family(
    {
        {"evreg",
         {"pg", "port", "wwn", "evid"},
         [](as_state &s) { return vol(s, lcmd_eldevprov_regvol); },
         nullptr},
        {"evdel", {"pg"}, [](as_state &s) { return vol(s, lcmd_eldevprov_delvol); }, nullptr},
        {"evset", {"pg"}, [](as_state &s) { return vol(s, lcmd_eldevprov_set); }, nullptr},
        {"evrestore", {"pg"}, [](as_state &s) { return vol(s, lcmd_eldevprov_rstrvol); }, nullptr},
        {"evdisconn", {"pg"}, [](as_state &s) { return vol(s, lcmd_eldevprov_disconnvol); }, nullptr},
        {"evpathadd",
         {"port", "wwn", "evid"},
         [](as_state &s) { return lcmd_eldevprov_addpath(&s.r, AS_PROG); },
         nullptr},
        {"evpathdel",
         {"port", "wwn", "evid"},
         [](as_state &s) { return lcmd_eldevprov_delpath(&s.r, AS_PROG); },
         nullptr},
        {"evpathchk",
         {"port", "wwn", "evid"},
         [](as_state &s) { return lcmd_eldevprov_chkpath(&s.r, AS_PROG); },
         nullptr},
        {"evpathdisc",
         {"port", "wwn", "evid"},
         [](as_state &s) { return lcmd_eldevprov_disconnpath(&s.r, AS_PROG); },
         nullptr},
        {"evgroups", {}, [](as_state &s) { return lcmd_eldevprov_get_groups(&s.r, AS_PROG); }, print_groups},
        {"evpaths",
         {"evid"},
         [](as_state &s) { return lcmd_eldevprov_get_paths(&s.r, AS_PROG); },
         print_paths},
        {"evwwns", {"port"}, [](as_state &s) { return read_all(s, false); }, print_out},
        {"evluns", {"port", "wwn"}, [](as_state &s) { return read_all(s, true); }, print_out},
        {"portattr",
         {"port", "pattr"},
         [](as_state &s) { return lcmd_eldevprov_portattr(&s.r, AS_PROG); },
         nullptr},
        {"t10pi", {"port", "on"}, [](as_state &s) { return lcmd_eldevprov_t10pi(&s.r, AS_PROG); }, nullptr},
    },
    keys);

} // namespace
