// Journal groups, pools and the LDEV map of the array model: the GETJNLGINFO, GETPOOLINFO
// and LDEV_MAP sub-commands, and the scenario records `journal` and `pool`.
#include <cstring>

#include "lib/exitcode.h"
#include "lib/wire/byteorder.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/scenario.h"

namespace {


bool fail(std::string *err, const scn_record &r, const std::string &what)
{
    if (err) *err = "line " + std::to_string(r.line) + ": " + r.keyword + " " + what;
    return false;
}

uint16_t req_objno(const sim_req &rq)
{
    uint16_t v;
    memcpy(&v, rq.b + SQ_OBJNO, 2);
    return v;
}

} // namespace

bool sim_load_journal(sim_model &m, const scn_record &r, std::string *err)
{
    if (!r.has("serial") || !r.has("jnl")) return fail(err, r, "needs serial= and jnl=");
    sim_array *a = sim_array_get(m, uint32_t(r.num("serial")));
    if (!a) return fail(err, r, "of an unknown array");
    sim_journal j;
    j.jnlid = int(r.num("jnl"));
    j.ldev = int(r.num("ldev", -1));
    j.status = int(r.num("status", 0));
    if (j.jnlid < 0 || j.jnlid > 255 || j.status < 0 || j.status > 255) return fail(err, r, "out of range");
    a->ext.journals[j.jnlid] = j;
    return true;
}

bool sim_load_pool(sim_model &m, const scn_record &r, std::string *err)
{
    if (!r.has("serial") || !r.has("pool")) return fail(err, r, "needs serial= and pool=");
    sim_array *a = sim_array_get(m, uint32_t(r.num("serial")));
    if (!a) return fail(err, r, "of an unknown array");
    sim_pool p;
    p.poolid = int(r.num("pool"));
    p.kind = int(r.num("kind", 0));
    p.hwm = int(r.num("hwm", 80));
    p.usage = int(r.num("usage", 0));
    p.ldev = int(r.num("ldev", -1));
    p.b36 = int(r.num("b36", 0));
    p.b198 = int(r.num("b198", 0));
    if (p.poolid < 0 || p.poolid > 0xFFFF) return fail(err, r, "pool id out of range");
    a->ext.pools[p.poolid] = p;
    return true;
}

int sim_sub_getjnlginfo(sim_req &rq)
{
    uint8_t *p = rq.b + SQ_PARM;
    memset(p, 0, 512);
    auto it = rq.array->ext.journals.find(req_objno(rq));
    if (it == rq.array->ext.journals.end()) {
        p[0] = 0xFF; // no such journal group
    } else {
        const sim_journal &j = it->second;
        p[0] = uint8_t(j.status);
        if (j.ldev >= 0) {
            p[48] = 1;
            put_be16(p + 52, uint16_t(j.ldev));
        }
        put_be16(p + 504, uint16_t(j.jnlid));
    }
    return 0;
}

int sim_sub_getpoolinfo(sim_req &rq)
{
    auto it = rq.array->ext.pools.find(req_objno(rq));
    if (it == rq.array->ext.pools.end()) return EX_ENOOBJ;
    uint8_t *p = rq.b + SQ_PARM;
    memset(p, 0, 512);
    const sim_pool &pl = it->second;
    p[1] = uint8_t(pl.kind);
    p[6] = uint8_t(pl.hwm);
    p[7] = uint8_t(pl.usage);
    p[36] = uint8_t(pl.b36);
    p[198] = uint8_t(pl.b198);
    if (pl.ldev >= 0) {
        put_be16(p + 50, 1);
        put_be16(p + 52, uint16_t(pl.ldev));
    }
    put_be16(p + 504, uint16_t(pl.poolid));
    return 0;
}

int sim_sub_ldev_map(sim_req &rq)
{
    const sim_ldev *l = sim_ldev_get(*rq.model, rq.array->serial, req_objno(rq));
    if (!l) return EX_ENLDEV;
    uint8_t *p = rq.b + SQ_PARM;
    memset(p, 0, 512);
    put_be16(p + 456, uint16_t(l->rsgid));
    return 0;
}
