// arraysetup verbs of journals and pools: the pool table, one pool's or journal group's
// information, and the registrations, deletions and changes.
//
//     pools [pool=N | ids=A,B,... | upto=N] [hex=1] [noquery=1] [record=1]
//     poolreg pool=N op=0x1050 ldevs=A,B,... [name=...]      pooldel pool=N [op=0x2051 ldevs=...]
//     poolset pool=N [op=0x1051 name=...] [opt2=...]         poolmon pool=N type=13|14 sel2=6|7
//     jnlreg jnl=N ldevs=A,B,...    jnldel jnl=N [op=0x2031 ldevs=...]    jnlset jnl=N mu=M
//     poolinfo pool=N               jnlinfo jnl=N
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "osd/byteorder.h"
#include "pairop/pairreq.h"
#include "standin/arraysetup/arraysetup.h"

namespace {

constexpr int EX_CMDRJE = -35, EX_ENOOBJ = -51;

// The journal query of the jnlinfo verb, which its printer reads.
jnlg_query jnl_query;

bool keys(const std::string &k, const std::string &v, areq_ctx &c, areq_res &, std::string &)
{
    const long n = std::strtol(v.c_str(), nullptr, 0);
    if (k == "pool")
        c.pool_id = uint16_t(n);
    else if (k == "ldevcount")
        c.ldev_cnt = int(n);
    else if (k == "opt3")
        c.opt3 = int(std::strtoul(v.c_str(), nullptr, 0));
    else if (k == "sel2")
        c.sel2 = uint8_t(n);
    else if (k == "warn") {
        c.pl_v1 = uint8_t(n);
        c.opt2 |= 0x800;
    } else
        return k == "upto" || k == "ids" || k == "hex" || k == "noquery" || k == "record" || k == "jsel";
    return true;
}

// The pool ids of a listing: pool=, the list of ids=, else 0 .. upto (31).
std::vector<int> pool_ids(const as_state &s)
{
    std::vector<int> ids;
    if (s.a.count("pool")) {
        ids.push_back(s.c.pool_id);
    } else if (auto it = s.a.find("ids"); it != s.a.end()) {
        const std::string &v = it->second;
        for (size_t p = 0; p < v.size();) {
            size_t e = v.find(',', p);
            ids.push_back(int(std::strtol(v.substr(p, e - p).c_str(), nullptr, 0)));
            p = e == std::string::npos ? v.size() : e + 1;
        }
    } else {
        for (int id = 0; id <= as_num(s.a, "upto", 31); id++) ids.push_back(id);
    }
    return ids;
}

// The pool table: the ids the array does not have are left out of a listing of several.
int pools(as_state &s)
{
    const std::vector<int> ids = pool_ids(s);
    const bool one = ids.size() == 1;
    const int flags = as_num(s.a, "hex") ? 0x2000 : 0;
    const bool noquery = as_num(s.a, "noquery") != 0;
    const areq_ctx *ctx = as_num(s.a, "record") ? nullptr : &s.c;
    int header = 1;
    for (int id : ids) {
        pairvol rec;
        std::memset(&rec, 0, sizeof rec);
        rec.sel_serial = s.c.serial_sel;
        rec.l.unit = s.c.unit_id;
        int rc = lcmd_getpoolinfo(&rec, uint16_t(id), s.c.unit_id, AS_PROG);
        // An array refuses the query of a pool it does not have (-35 through a manager;
        // the model answers -51 when it is asked directly).
        if ((rc == EX_CMDRJE || rc == EX_ENOOBJ) && !one) continue;
        if (rc < 0) return rc;
        rc = pool_row_print(AS_PROG, &rec, id, flags, ctx, noquery, header);
        if (rc < 0) return rc;
        header = rc;
    }
    return 0;
}

void print_poolinfo(const as_state &s)
{
    const uint8_t *b = s.r.reply;
    char name[33] = {};
    std::memcpy(name, b + 472, 32);
    std::printf("pool %d status %d kind %d ldev %d capacity %llu name %s\n", s.c.pool_id, b[0], b[1],
                get_be16(b + 52), static_cast<unsigned long long>(get_be48(b + 42)), name[0] ? name : "-");
}

const as_family family(
    {
        {"pools", {}, pools, nullptr},
        {"poolinfo",
         {"pool"},
         [](as_state &s) { return lcmd_getpoolinfo_cfg(&s.r, s.c.pool_id, AS_PROG); },
         print_poolinfo},
        {"poolreg", {"pool", "op"}, [](as_state &s) { return lcmd_poolinfo_reg(&s.r, AS_PROG); }, nullptr},
        {"pooldel", {"pool"}, [](as_state &s) { return lcmd_poolinfo_del(&s.r, AS_PROG); }, nullptr},
        {"poolset", {"pool"}, [](as_state &s) { return lcmd_poolinfo_set(&s.r, AS_PROG); }, nullptr},
        {"poolmon", {"pool", "type"}, [](as_state &s) { return lcmd_poolinfo_mon(&s.r, AS_PROG); }, nullptr},
        {"jnlreg", {"jnl", "ldevs"}, [](as_state &s) { return lcmd_jnlinfo_reg(&s.r, AS_PROG); }, nullptr},
        {"jnldel", {"jnl"}, [](as_state &s) { return lcmd_jnlinfo_del(&s.r, AS_PROG); }, nullptr},
        {"jnlset", {"jnl"}, [](as_state &s) { return lcmd_jnlinfo_set(&s.r, AS_PROG); }, nullptr},
        {"jnlinfo",
         {"jnl"},
         [](as_state &s) {
             // The query record is ours: it rides in `list` for the request and leaves it
             // before the lists are freed.
             jnlg_query &q = jnl_query;
             q = jnlg_query{};
             q.jq_group = s.c.small_id;
             q.jq_sel = uint8_t(as_num(s.a, "jsel"));
             s.r.list = reinterpret_cast<uint8_t *>(&q);
             s.r.list_bytes = sizeof q;
             int rc = lcmd_getjnlginfo_cfg(&s.r, AS_PROG);
             s.r.list = nullptr;
             s.r.list_bytes = 0;
             return rc;
         },
         [](const as_state &) {
             const jnlg_query &q = jnl_query;
             std::printf("journal %d serial %d status %d volume %d\n", q.jq_group, q.jq_serial, q.jq_data[0],
                         q.jq_data[48] ? get_be16(q.jq_data + 52) : -1);
         }},
    },
    keys);

} // namespace
