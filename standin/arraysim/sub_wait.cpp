// The scenario records and look-ups of the consistency-group tables, volume details and
// paired-site behaviour (standin/arraysim/sim_wait.h).
#include "standin/arraysim/sim_wait.h"

#include "standin/arraysim/arraysim.h"
#include "standin/scenario.h"

namespace {

// Hands back false whatever happens, so a loader can report and leave in one return; a null err
// just drops the text.
bool fail(std::string *err, int line, const std::string &what)
{
    if (err) *err = "line " + std::to_string(line) + ": " + what;
    return false;
}

} // namespace

// The entry is stored only after its checks pass, so a refused record leaves the table as it was.
// A second record for the same serial and ctgid is appended too, but sim_qm_get keeps finding the
// first.
bool sim_load_qmarker(sim_model &m, const scn_record &r, std::string *err)
{
    if (!r.has("serial") || !r.has("ctgid")) return fail(err, r.line, "qmarker needs serial= and ctgid=");
    sim_qment e;
    e.serial = static_cast<uint32_t>(r.num("serial"));
    e.ctgid = static_cast<int>(r.num("ctgid"));
    if (e.ctgid < 0 || e.ctgid > 255) return fail(err, r.line, "bad ctgid " + r.get("ctgid"));
    e.state = static_cast<int>(r.num("state", 1));
    e.inc = static_cast<int>(r.num("inc", 0)) & 0xff;
    e.qm = static_cast<uint32_t>(r.num("qm", 0));
    // Read after qm, its default: without pseq= the marker starts level and a refresh has nothing
    // to catch up.
    e.pseq = static_cast<uint32_t>(r.num("pseq", e.qm));
    e.step = static_cast<uint32_t>(r.num("step", 1));
    e.breakafter = static_cast<int>(r.num("breakafter", -1));
    e.incafter = static_cast<int>(r.num("incafter", -1));
    m.wait.ctgs.push_back(e);
    return true;
}

bool sim_load_volinfo(sim_model &m, const scn_record &r, std::string *err)
{
    if (!r.has("serial") || !r.has("ldev")) return fail(err, r.line, "volinfo needs serial= and ldev=");
    sim_volinfo v;
    v.serial = static_cast<uint32_t>(r.num("serial"));
    v.ldev = static_cast<int>(r.num("ldev"));
    if (r.has("mu")) {
        v.mu = sim_mu_parse(r.get("mu"));
        if (v.mu < 0) return fail(err, r.line, "bad mu " + r.get("mu"));
    }
    // SHOWPAIR sends this plus one, so -1 goes out as 0 (not reported) and 0 as 1.
    v.minap = static_cast<int>(r.num("minap", -1));
    v.blocked = static_cast<int>(r.num("blocked", 0));
    v.pace = static_cast<int>(r.num("pace", -1));
    v.jid = static_cast<int>(r.num("jid", 0));
    v.flags = static_cast<int>(r.num("flags", 0));
    // The pace is the loaded pair's: what the volume reports until a create or resync sets
    // another.
    if (v.pace >= 0)
        if (sim_ldev *l = sim_ldev_get(m, v.serial, v.ldev))
            for (auto &[mu, pv] : l->pairs)
                if (v.mu < 0 || v.mu == mu) pv.pace = v.pace;
    m.wait.vols.push_back(v);
    return true;
}

bool sim_load_paired(sim_model &m, const scn_record &r, std::string *err)
{
    if (r.has("montmo")) m.wait.montmo = static_cast<int>(r.num("montmo", 3000));
    // A record with montmo= alone is complete: it sets the time and adds no entry.
    if (!r.has("group")) return r.has("montmo") || fail(err, r.line, "paired needs group=");
    sim_paired p;
    p.group = r.get("group");
    const std::string a = r.get("answer", "ok");
    if (a == "ok")
        p.answer = SIM_PAIRED_OK;
    else if (a == "none")
        p.answer = SIM_PAIRED_NONE;
    else if (a == "lost")
        p.answer = SIM_PAIRED_LOST;
    else if (a == "rc")
        p.answer = SIM_PAIRED_RC;
    else
        return fail(err, r.line, "bad answer " + a);
    p.rc = static_cast<int>(r.num("rc", -1));
    m.wait.paired.push_back(p);
    return true;
}

// Points at the table's own entry, so what sim_qm_refresh changes through it lasts.
sim_qment *sim_qm_get(sim_model &m, uint32_t serial, int ctgid)
{
    for (auto &e : m.wait.ctgs)
        if (e.serial == serial && e.ctgid == ctgid) return &e;
    return nullptr;
}

// The first match in load order wins, so an entry with a negative MU hides a later one for a
// single MU.
const sim_volinfo *sim_volinfo_get(sim_model &m, uint32_t serial, int ldev, int mu)
{
    for (const auto &v : m.wait.vols)
        if (v.serial == serial && v.ldev == ldev && (v.mu < 0 || v.mu == mu)) return &v;
    return nullptr;
}

const sim_paired *sim_paired_get(sim_model &m, const std::string &group)
{
    for (const auto &p : m.wait.paired)
        if (p.group == group) return &p;
    return nullptr;
}

// Each call moves the entry on by one step, so the number of calls decides when the countdowns
// strike.
void sim_qm_refresh(sim_model &m, sim_qment &e)
{
    // The signed difference survives wraparound: pseq 1 and qm 0xFFFFFFFE give 3.
    const int32_t behind = static_cast<int32_t>(e.pseq - e.qm);
    // The last step is cut short at pseq: from qm 10 with pseq 15 and step 2, calls give 12, 14,
    // 15.
    if (behind > 0 && !sim_group_unreached(m, e.serial, e.ctgid, true)) e.qm = static_cast<uint32_t>(behind) > e.step ? e.qm + e.step : e.pseq;
    // With breakafter 3 the third call clears state; the count then rests at 0 and, like -1, does
    // nothing more.
    if (e.breakafter > 0 && --e.breakafter == 0) e.state = 0;
    if (e.incafter > 0 && --e.incafter == 0) e.inc = (e.inc + 1) & 0xff;
}
