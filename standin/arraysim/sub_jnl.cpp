// Journal groups, pools and the LDEV map of the array model: the GETJNLGINFO, GETPOOLINFO
// and LDEV_MAP sub-commands, and the scenario records `journal` and `pool`.
#include <cstring>

#include "lib/exitcode.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/scenario.h"

namespace {


bool fail(std::string *err, const scn_record &r, const std::string &what)
{
    if (err) *err = "line " + std::to_string(r.line) + ": " + r.keyword + " " + what;
    return false;
}

// The id sits in the request header in host byte order, unlike the big-endian reply fields, so it
// is copied as it stands. It lies before the parameter area, so clearing that area for a reply
// leaves it readable.
uint16_t req_objno(const sim_req &rq)
{
    uint16_t v;
    memcpy(&v, rq.b + SQ_OBJNO, 2);
    return v;
}

} // namespace

// The array must exist before its journal record is loaded. Nothing is stored until every check
// has passed, and a second record with the same id replaces the first.
bool sim_load_journal(sim_model &m, const scn_record &r, std::string *err)
{
    if (!r.has("serial") || !r.has("jnl")) return fail(err, r, "needs serial= and jnl=");
    sim_array *a = sim_array_get(m, uint32_t(r.num("serial")));
    if (!a) return fail(err, r, "of an unknown array");
    sim_journal j;
    j.jnlid = int(r.num("jnl"));
    j.ldev = int(r.num("ldev", -1));
    j.status = int(r.num("status", 0));
    // Both values travel in single bytes: the status in the reply, the id in a pair create, which
    // looks journals up by one byte for each side.
    if (j.jnlid < 0 || j.jnlid > 255 || j.status < 0 || j.status > 255) return fail(err, r, "out of range");
    a->ext.journals[j.jnlid] = j;
    return true;
}

// Only the pool id is range-checked here; the reply narrows the other numbers to the width of
// their fields.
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
    // For ldev, vcap and num, -1 means not given, which keeps 0 usable as a real value.
    p.ldev = int(r.num("ldev", -1));
    p.b36 = int(r.num("b36", 0));
    p.b198 = int(r.num("b198", 0));
    p.status = int(r.num("status", 1));
    p.tiered = int(r.num("tiered", 0));
    p.mf = int(r.num("mf", 0));
    p.warn = int(r.num("warn", 0));
    p.vcap = int(r.num("vcap", -1));
    p.tlcap = uint64_t(r.num("tlcap", 0));
    p.count = uint32_t(r.num("count", 0));
    p.avail = uint64_t(r.num("avail", 0));
    p.cap = uint64_t(r.num("cap", 0));
    p.pm = int(r.num("pm", 0));
    p.pm2 = int(r.num("pm2", 0));
    p.tier = int(r.num("tier", 0));
    p.tiermon = int(r.num("tiermon", 0));
    p.bm1 = int(r.num("bm1", 0));
    p.bm2 = int(r.num("bm2", 0));
    p.num = int(r.num("num", -1));
    p.trcap = uint64_t(r.num("trcap", 0));
    p.rcnt = int(r.num("rcnt", 0));
    p.dm = int(r.num("dm", 0));
    p.stip = int(r.num("stip", 0));
    p.sscnt = uint32_t(r.num("sscnt", 0));
    p.snapused = uint64_t(r.num("snapused", 0));
    p.name = r.get("name");
    if (p.poolid < 0 || p.poolid > 0xFFFF) return fail(err, r, "pool id out of range");
    a->ext.pools[p.poolid] = p;
    return true;
}

// An unknown journal group is still a successful request, told by the first reply byte, whereas an
// unknown pool fails with an exit code.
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
        // The flag byte tells a journal on LDEV 0 from one without an LDEV, as the number field
        // reads 0 in both cases.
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
    // Returns before the parameter area is touched, so a failed request keeps its bytes.
    if (it == rq.array->ext.pools.end()) return EX_ENOOBJ;
    uint8_t *p = rq.b + SQ_PARM;
    // Block byte 1 of the request: 1 asks for the tiering monitor.
    const bool monitor = p[1] == 1;
    // The reply overwrites the request, so the monitor flag has to be read before this clears it.
    memset(p, 0, 512);
    const sim_pool &pl = it->second;
    p[0] = uint8_t(pl.status);
    p[1] = uint8_t(pl.kind);
    p[2] = uint8_t(pl.tiered);
    p[3] = uint8_t(pl.mf);
    p[4] = uint8_t(pl.warn);
    p[6] = uint8_t(pl.hwm);
    p[7] = uint8_t(pl.usage);
    // The 0x80 marks the value as present, so vcap=0 differs from no vcap.
    if (pl.vcap >= 0) {
        p[8] = 0x80;
        put_be16(p + 10, uint16_t(pl.vcap));
    }
    put_be48(p + 14, pl.tlcap);
    put_be32(p + 20, pl.count);
    put_be48(p + 26, pl.avail);
    p[32] = uint8_t(pl.pm);
    p[33] = uint8_t(pl.pm2);
    p[36] = uint8_t(pl.b36);
    p[37] = uint8_t(monitor ? pl.tiermon : pl.tier);
    put_be48(p + 42, pl.cap);
    p[48] = uint8_t(pl.bm1);
    p[49] = uint8_t(pl.bm2);
    if (pl.ldev >= 0) put_be16(p + 52, uint16_t(pl.ldev));
    // An explicit num wins, even 0; otherwise the count follows from the LDEV. With ldev=5 and no
    // num it is 1, with neither it is 0.
    put_be16(p + 50, uint16_t(pl.num >= 0 ? pl.num : pl.ldev >= 0 ? 1 : 0));
    put_be48(p + 80, pl.trcap);
    put_be16(p + 86, uint16_t(pl.rcnt));
    p[88] = uint8_t(pl.dm);
    p[198] = uint8_t(pl.b198);
    p[199] = uint8_t(pl.stip);
    put_be32(p + 200, pl.sscnt);
    put_be48(p + 206, pl.snapused);
    // A name is cut at 32 bytes, with no terminator then, because 472 + 32 = 504 is where the pool
    // id starts. A shorter name is zero-padded by the earlier clearing.
    memcpy(p + 472, pl.name.data(), pl.name.size() < 32 ? pl.name.size() : 32);
    put_be16(p + 504, uint16_t(pl.poolid));
    return 0;
}

// Looks the LDEV up by object number alone, not through the request's resolved LDEV, which a port,
// target and LUN may have chosen.
int sim_sub_ldev_map(sim_req &rq)
{
    const sim_ldev *l = sim_ldev_get(*rq.model, rq.array->serial, req_objno(rq));
    if (!l) return EX_ENLDEV;
    uint8_t *p = rq.b + SQ_PARM;
    memset(p, 0, 512);
    put_be16(p + 456, uint16_t(l->rsgid));
    if (l->vserial) { // the LDEV's place in a virtual storage machine
        p[492] = 1;
        put_be16(p + 496, uint16_t(l->vldev));
        put_be32(p + 500, uint32_t(l->vserial));
    }
    return 0;
}
