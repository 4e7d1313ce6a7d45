// Scripted Q-marker sequences of the array model's CTG/JNLGs, so that a commit over several
// arrays can be made to succeed, to run out of time, or to lose one array midway: each
// group reports, read by read after its stop order, the SVOLRCVCTQM values of its script, and
// its array may stop answering after a given number of reads.
#include <cstdlib>

#include <algorithm>

#include "standin/arraysim/arraysim.h"
#include "lib/exitcode.h"
#include "standin/arraysim/sim_ctqmseq.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/scenario.h"

namespace {


bool parse_list(const std::string &text, std::vector<uint32_t> *out)
{
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string w = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char *end = nullptr;
        unsigned long long v = strtoull(w.c_str(), &end, 0);
        if (w.empty() || *end != '\0' || v > 0xFFFFFFFFull) return false;
        out->push_back(uint32_t(v));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

} // namespace

bool sim_load_ctqmseq(sim_model &m, const scn_record &r, std::string *err)
{
    auto bad = [&](const std::string &what) {
        if (err) *err = "line " + std::to_string(r.line) + ": ctqmseq " + what;
        return false;
    };
    sim_array *a = sim_array_get(m, uint32_t(r.num("serial")));
    if (!a) return bad("of an unknown array");
    int key = sim_ctqm_key(int(r.num("jnl", -1)), int(r.num("ctg", -1)));
    if (key < 0) return bad("needs ctg= or jnl=");
    sim_ctqmseq &s = a->ext.ctqms[key].seq;
    s = sim_ctqmseq{};
    s.on = true;
    if (r.has("rcv") && !parse_list(r.get("rcv"), &s.rcv))
        return bad("rcv= needs numbers separated by commas");
    s.stopstat = int(r.num("stopstat", s.stopstat));
    s.answers = int(r.num("answers", -1));
    return true;
}

int sim_ctqmseq_read(sim_array &a, sim_ctqm &q)
{
    sim_ctqmseq &s = q.seq;
    if (!s.on || !s.stopped) return 0;
    if (s.answers >= 0 && s.reads >= s.answers) {
        a.dead = true;
        return EX_CMDIOE;
    }
    ++s.reads;
    if (!s.rcv.empty()) {
        q.svolrcv = s.rcv[s.pos];
        if (s.pos + 1 < s.rcv.size()) ++s.pos;
    }
    return 0;
}

void sim_ctqmseq_order(const sim_req &rq, sim_ctqm &q, int mode, uint32_t value)
{
    sim_ctqmseq &s = q.seq;
    if (!s.on) return;
    if (mode == 8) {
        s.stopped = true;
        if (rq.ldev) s.ldevs.push_back(rq.ldev->ldev);
        sim_ctqm_set_status(q, s.stopstat, s.stopstat);
    } else if (mode == 5) {
        s.commits.push_back(value);
    }
}

sim_ctqm *sim_ctqmseq_find(sim_array &a, int ldev)
{
    for (auto &[key, q] : a.ext.ctqms)
        if (q.seq.on && std::find(q.seq.ldevs.begin(), q.seq.ldevs.end(), ldev) != q.seq.ldevs.end())
            return &q;
    return nullptr;
}
