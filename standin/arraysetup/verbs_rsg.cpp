// arraysetup verbs of resource groups:
//
//     rsgroups [rgname=NAME]    rsgdetail    rsglist
//     rsgadd name=NAME [extserial=S model=M]    rsgrename rg=N name=NAME    rsgdel rg=N
//     rsgset rg=N [on=0|1 | extserial=S model=M]
//     rsgmove rg=N (ldev=N | pg=N,M [ext=1] | port=P [hg=H])   (rg=0: back to group 0)
//
// The names list prints each group's name with the id and virtual serial that the simulated
// array puts in the six bytes after the name.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "osd/byteorder.h"
#include "standin/arraysetup/arraysetup.h"

namespace {

std::string rg_name;

bool keys(const std::string &k, const std::string &v, areq_ctx &c, areq_res &r, std::string &)
{
    if (k == "rg") {
        r.rg_id = int(std::strtol(v.c_str(), nullptr, 0));
        c.rg_num = uint16_t(r.rg_id);
    } else if (k == "model") {
        c.ext_model = uint8_t(std::strtol(v.c_str(), nullptr, 0));
    } else if (k == "rgname") {
        rg_name = v;
    } else {
        return false;
    }
    return true;
}

int names(as_state &s)
{
    s.objs = lcmd_getrsrcgrp_names(AS_PROG, s.c.unit_id, OBJ_NAMED,
                                   rg_name.empty() ? nullptr : rg_name.c_str(), &s.c);
    return s.objs ? 0 : -1;
}

void print_names(const as_state &s)
{
    for (const obj_ent *o = s.objs; o->kind != OBJ_END; o++)
        std::printf("%s id=%d vserial=%u\n", o->name, get_be16(o->data), get_be32(o->data + 2));
}

void print_detail(const as_state &s)
{
    for (int i = 0; i < s.r.count; i++) {
        const uint8_t *e = s.r.rg_detail + RSG_DETAIL_ENT * size_t(i);
        std::printf("%.32s id=%d vsm=%d maxldev=%d vserial=%u\n", reinterpret_cast<const char *>(e),
                    get_be16(e + 36), e[48], get_be16(e + 50), get_be32(e + 52));
    }
}

void print_list(const as_state &s)
{
    for (int i = 0; i < s.r.count && size_t(i + 1) * RSG_NAME_ENT <= s.r.list_bytes; i++)
        std::printf("%.32s\n", reinterpret_cast<const char *>(s.r.list + RSG_NAME_ENT * size_t(i)));
}

// The option bit of the object a move names.
int move(as_state &s)
{
    areq_ctx &c = s.c;
    c.opt2 &= ~0x1; // set by pg=, read back below
    if (s.a.count("ldev"))
        c.opt1 |= 0x8;
    else if (s.a.count("pg"))
        c.opt2 |= as_num(s.a, "ext") ? 0x2 : 0x1;
    else if (s.a.count("hg"))
        c.opt1 |= 0x200000;
    else if (s.a.count("port"))
        c.opt1 |= 0x1;
    else
        return -3;
    return s.r.rg_id ? lcmd_rsrcgrp_reg(&s.r, AS_PROG) : lcmd_rsrcgrp_del(&s.r, AS_PROG);
}

// A group form: no object bits.
int group_form(as_state &s, int (*fn)(areq_res *, const char *), int opt2)
{
    s.c.opt1 = 0;
    s.c.opt2 = opt2;
    if (s.a.count("extserial")) s.c.opt2 |= 0x1000;
    if (s.a.count("on")) s.c.opt2 |= 0x400;
    return fn(&s.r, AS_PROG);
}

const as_family family(
    {
        {"rsgroups", {}, names, print_names},
        {"rsgdetail", {}, [](as_state &s) { return lcmd_getrsrcgrp_detail(&s.r, AS_PROG); }, print_detail},
        {"rsglist", {}, [](as_state &s) { return lcmd_getrsrcgrp(&s.r, AS_PROG); }, print_list},
        {"rsgadd", {"name"}, [](as_state &s) { return group_form(s, lcmd_rsrcgrp_reg, 0); }, nullptr},
        {"rsgrename",
         {"rg", "name"},
         [](as_state &s) { return group_form(s, lcmd_rsrcgrp_reg, 0x800000); },
         nullptr},
        {"rsgdel", {"rg"}, [](as_state &s) { return group_form(s, lcmd_rsrcgrp_del, 0); }, nullptr},
        {"rsgset", {"rg"}, [](as_state &s) { return group_form(s, lcmd_rsrcgrp_set, 0); }, nullptr},
        {"rsgmove", {"rg"}, move, nullptr},
    },
    keys);

} // namespace
