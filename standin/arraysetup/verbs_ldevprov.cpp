// arraysetup verbs of LDEV provisioning:
//
//     ldevadd ldev=N (pg=N,M [ext=1] | pool=P | opt1=0x2) [name=...] [blocks=B]
//     ldevdel ldev=N            ldevset ldev=N type=4 [name=... | opt2=...]
#include <cstdlib>

#include "arraycfg/requests.h"
#include "standin/arraysetup/arraysetup.h"

namespace {

bool keys(const std::string &k, const std::string &v, areq_ctx &c, areq_res &, std::string &)
{
    if (k != "blocks") return false;
    c.lp_val1 = std::strtoull(v.c_str(), nullptr, 0);
    c.opt1 |= 0x8000;
    return true;
}

int add(as_state &s)
{
    areq_ctx &c = s.c;
    c.opt2 &= ~0x1; // set by pg=; a creation reads its own bits
    if (s.a.count("pool")) c.opt1 |= 0x40000;
    if (as_num(s.a, "ext")) c.opt2 |= 0x2;
    if (c.obj_name[0]) c.opt1 |= 0x40;
    return lcmd_ldevprov_reg(&s.r, AS_PROG);
}

const as_family family(
    {
        {"ldevadd", {"ldev"}, add, nullptr},
        {"ldevdel", {"ldev"}, [](as_state &s) { return lcmd_ldevprov_del(&s.r, AS_PROG); }, nullptr},
        {"ldevset",
         {"ldev", "type"},
         [](as_state &s) {
             if (s.c.obj_name[0]) s.c.opt1 |= 0x40;
             return lcmd_ldevprov_set(&s.r, AS_PROG);
         },
         nullptr},
    },
    keys);

} // namespace
