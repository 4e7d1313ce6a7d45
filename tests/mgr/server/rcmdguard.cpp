// The serving side's rule for remote commands, tried by machine: the remote commands that the
// executor sent in the end-to-end group takeovers (the corpus in rcmdcorpus/, made again by
// scripts/rcmd-corpus, each world with the commands its serving manager took), changed byte
// by byte, two bytes at a time and at random with a fixed seed, and served by the real
// serving side (cmr_rcmdrf) over the array model of the world, in process. The oracle is the
// arrays' whole state before and after: every try is refused or changes only pairs that a
// group of its sender holds (with their partners), the Q-Marker state of a consistency group
// all of whose members are such pairs, and nothing else; a copy of the try changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/general.h"
#include "lib/mgraddr.h"
#include "lib/names.h"
#include "lib/qarndg_dbg.h"
#include "lib/timerq.h"
#include "lib/wire/cmd.h"
#include "lib/wire/cmdblk.h"
#include "lib/wire/rcm.h"
#include "lib/wire/rcmdtab.h"
#include "mgr/server/lcmsrv.h"
#include "mgr/server/peerlink.h"
#include "mgr/server/remotecmd.h"
#include "osd/byteorder.h"
#include "standin/arraysim/arraysim.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/mgrsim/conf.h"
#include "tests/support/fakeclock.h"
#include "tests/support/freeport.h"
#include "tests/support/logcapture.h"
#include "tests/support/loopaddr.h"

namespace {

namespace fs = std::filesystem;

struct corpus_world {
    std::string name;
    std::string scn;
    int inst = -1;
    std::vector<std::vector<uint8_t>> cmds;
};

std::vector<uint8_t> unhex(const std::string &t)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < t.size(); i += 2) v.push_back(uint8_t(std::stoi(t.substr(i, 2), nullptr, 16)));
    return v;
}

std::vector<corpus_world> load_corpus()
{
    std::vector<corpus_world> out;
    const fs::path dir = fs::path(DUO_SOURCE_DIR) / "tests/mgr/server/rcmdcorpus";
    std::vector<fs::path> hexes;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".hex") hexes.push_back(e.path());
    std::sort(hexes.begin(), hexes.end());
    for (const fs::path &h : hexes) {
        corpus_world w;
        w.name = h.stem().string();
        std::ifstream s(fs::path(h).replace_extension(".scn"));
        std::stringstream ss;
        ss << s.rdbuf();
        w.scn = ss.str();
        std::ifstream in(h);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("# inst=", 0) == 0) {
                w.inst = std::stoi(line.substr(7));
                continue;
            }
            std::vector<uint8_t> d = unhex(line);
            if (d.size() >= sizeof(rcm_rcmd)) w.cmds.push_back(std::move(d));
        }
        out.push_back(std::move(w));
    }
    return out;
}

// The world in which the serving side runs: the model of the arrays and the instance whose
// manager served the corpus's commands.
sim_model *g_model = nullptr;
const sim_instance *g_inst = nullptr;

// The serving side's local command, on the model as the command-device exchange hands it a
// block: the unit's array for a descriptor of no serial, the selector's array, the serial
// written where the code wants it, the MU# and port as the block's header carries them.
int g_sent[256]; // the local commands that reached the arrays, by sub-command

uint8_t *model_lcmd(uint8_t *msg, int32_t)
{
    lcmd_msg m;
    std::memcpy(&m, msg, sizeof m);
    ++g_sent[m.desc.subcmd];
    const int32_t unit = m.desc.unit;
    int32_t rc = EX_ENOUNT;
    if (g_inst && unit >= 0 && size_t(unit) < g_inst->units.size()) {
        int32_t serial = m.desc.serial == -1 ? int32_t(g_inst->units[size_t(unit)]) : m.desc.serial;
        if (m.desc.mode & CMD_M_SELECT) {
            const int32_t sel = int32_t(get_be32(m.parm + CR_SELECTOR));
            if (sel == SEL_UNIT) serial = int32_t(g_inst->units[size_t(unit)]);
            else if (sel > 0) serial = sel;
        }
        uint8_t b[SQ_LEN];
        std::memcpy(b, &m.desc.subcmd, SQ_LEN);
        sq_put32(b, SQ_SERIAL, serial);
        sq_put32(b, SQ_P4, m.desc.p4 & 0xFF);
        if (m.desc.p1 >= 0 && m.desc.p1 < 10000) sq_put32(b, SQ_P1, m.desc.p1 & 0x3F);
        const int off = cmd_serial_off(m.desc.subcmd, m.desc.p1);
        if (off >= 0) put_be32(b + SQ_PARM + off, uint32_t(serial));
        rc = sim_exec(*g_model, b, SQ_LEN);
        if (rc >= 0) {
            std::memcpy(m.parm, b + SQ_PARM, sizeof m.parm);
            m.desc.serial = serial;
        }
    }
    m.hdr.result = rc;
    std::memcpy(msg, &m, sizeof m);
    return msg;
}

// The arrays' whole state, as named parts: each pair (array, LDEV, MU#), each LDEV without
// its pairs, each journal, pool and Q-Marker state, and the configuration objects of each
// array. The counters of status reads (a pair in COPY turns PAIR after some) are no state
// that a request changes.
using state = std::map<std::string, std::string>;

std::string pair_text(const sim_pairvol &p)
{
    std::ostringstream o;
    o << p.attr << ' ' << p.status << ' ' << p.fence << ' ' << p.ctgid << ' ' << p.jnlid << ' ' << p.peer_serial
      << ' ' << p.peer_ldev;
    return o.str();
}

void snapshot_array(uint32_t serial, const sim_array &a, state &s)
{
    {
        const std::string at = std::to_string(serial);
        for (const auto &[n, l] : a.ldevs) {
            std::ostringstream o;
            o << l.port << ' ' << l.tid << ' ' << l.lun << ' ' << l.rsgid << ' ' << l.size << ' ' << l.attrs << ' '
              << l.cmddev << ' ' << l.vserial << ' ' << l.vldev << ' ' << int(l.vf.excl) << ' ' << int(l.vf.prot)
              << ' ' << int(l.hd.attr) << ' ' << l.hd.size << ' ' << l.vf.seqdata.size();
            s["ldev " + at + " " + std::to_string(n)] = o.str();
            for (const auto &[mu, p] : l.pairs)
                s["pair " + at + " " + std::to_string(n) + " " + std::to_string(mu)] = pair_text(p);
        }
        for (const auto &[id, j] : a.ext.journals) {
            std::ostringstream o;
            o << j.ldev << ' ' << j.status << ' ' << j.ldevs.size();
            s["jnl " + at + " " + std::to_string(id)] = o.str();
        }
        for (const auto &[id, p] : a.ext.pools) {
            std::ostringstream o;
            o << p.kind << ' ' << p.usage << ' ' << p.ldev << ' ' << p.status << ' ' << p.count << ' ' << p.name << ' '
              << p.ldevs.size();
            s["pool " + at + " " + std::to_string(id)] = o.str();
        }
        for (const auto &[key, q] : a.ext.ctqms) {
            std::ostringstream o;
            o << q.latest << ' ' << q.committed << ' ' << q.svolrcv << ' ' << q.svoldfw << ' ' << q.pstat << ' '
              << q.sstat << ' ' << q.ppromo << ' ' << q.spromo << ' ' << q.lock << ' ' << q.stopped << ' '
              << q.last_value;
            for (int k : q.orders) o << ' ' << k;
            s["ctqm " + at + " " + std::to_string(key)] = o.str();
        }
        std::ostringstream c;
        c << a.cfg.ports.size() << ' ' << a.cfg.lu_gen << ' ' << a.cfg.ldevgrps.size() << ' ' << a.cfg.cpygrps.size()
          << ' ' << a.cfg.snaps.size() << ' ' << a.cfg.pgrps.size() << ' ' << a.cfg.ldevcfg.size() << ' '
          << a.cli.rsgrps.size() << ' ' << a.logins.size() << ' ' << a.dead;
        for (const auto &[pn, p] : a.cfg.ports) {
            c << " p" << pn << ':' << p.hgrps.size();
            for (const auto &[hn, g] : p.hgrps) c << '/' << g.luns.size();
        }
        s["cfg " + at] = c.str();
    }
}

// The same state, compared at once without its text (most tries change nothing).
bool same_pair(const sim_pairvol &a, const sim_pairvol &b)
{
    return a.attr == b.attr && a.status == b.status && a.fence == b.fence && a.ctgid == b.ctgid &&
        a.jnlid == b.jnlid && a.peer_serial == b.peer_serial && a.peer_ldev == b.peer_ldev;
}
bool same_ctqm(const sim_ctqm &a, const sim_ctqm &b)
{
    return a.latest == b.latest && a.committed == b.committed && a.svolrcv == b.svolrcv && a.svoldfw == b.svoldfw &&
        a.pstat == b.pstat && a.sstat == b.sstat && a.ppromo == b.ppromo && a.spromo == b.spromo &&
        a.lock == b.lock && a.stopped == b.stopped && a.last_value == b.last_value &&
        std::equal(std::begin(a.orders), std::end(a.orders), std::begin(b.orders));
}
bool same_array(const sim_array &a, const sim_array &b)
{
    if (a.ldevs.size() != b.ldevs.size() || a.ext.journals.size() != b.ext.journals.size() ||
        a.ext.pools.size() != b.ext.pools.size() || a.ext.ctqms.size() != b.ext.ctqms.size() ||
        a.cfg.lu_gen != b.cfg.lu_gen || a.cfg.ports.size() != b.cfg.ports.size())
        return false;
    for (auto l = a.ldevs.begin(), m = b.ldevs.begin(); l != a.ldevs.end(); ++l, ++m) {
        const sim_ldev &u = l->second, &v = m->second;
        if (l->first != m->first || u.port != v.port || u.tid != v.tid || u.lun != v.lun || u.size != v.size ||
            u.pairs.size() != v.pairs.size() || u.vf.excl != v.vf.excl || u.hd.attr != v.hd.attr)
            return false;
        for (auto p = u.pairs.begin(), q = v.pairs.begin(); p != u.pairs.end(); ++p, ++q)
            if (p->first != q->first || !same_pair(p->second, q->second)) return false;
    }
    for (auto p = a.ext.ctqms.begin(), q = b.ext.ctqms.begin(); p != a.ext.ctqms.end(); ++p, ++q)
        if (p->first != q->first || !same_ctqm(p->second, q->second)) return false;
    return true;
}
bool same_arrays(const std::map<uint32_t, sim_array> &x, const std::map<uint32_t, sim_array> &y)
{
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !same_array(i->second, j->second)) return false;
    return true;
}

// The parts that differ between two states.
std::vector<std::string> changed(const state &a, const state &b)
{
    std::vector<std::string> v;
    for (const auto &[k, x] : a) {
        auto it = b.find(k);
        if (it == b.end() || it->second != x) v.push_back(k);
    }
    for (const auto &[k, x] : b)
        if (!a.count(k)) v.push_back(k);
    return v;
}

// A pair slot: array, LDEV, MU# in the model's form (64 + n for remote copy).
using slot = std::tuple<uint32_t, int, int>;

class rcmd_guard : public ::testing::Test {
  protected:
    fake_clock clock;
    log_capture log;
    std::unique_ptr<sim_model> world_model;
    sim_model *mp = nullptr;
    std::set<slot> own;   // the slots of the groups of the sender tried
    mgr_sockaddr sender{};
    mgr_sockaddr stranger{}; // the paired address of another group
    std::mt19937 rng{0x5EED};
    int32_t id = 1000;
    bool dirty = true; // the arrays differ from the state a try starts from
    struct counts {
        size_t tries = 0, ran = 0, refused = 0, changed = 0;
    } n;

    void SetUp() override
    {
        cfg_reset();
        cfg_clear();
        qarnm_conf.timeout = 100;
        *mgr_addr() = v4addr(free_port());
        ASSERT_EQ(cmr_repcre(), 0) << log.text();
        ASSERT_EQ(cmr_rcmdregister(), 0);
        cm_entf(L_CMD, model_lcmd);
        tm_init();
    }
    int32_t fctbl_before = dbg_fctbl;
    void TearDown() override
    {
        dbg_fctbl = fctbl_before;
        g_model = nullptr;
        g_inst = nullptr;
        cmr_rcmdreset();
        for (int t : {L_CMD, R_CMD, R_RDCFG}) cm_entf(t, nullptr);
        cmr_repdel();
        cfg_reset();
    }

    // The world of a corpus entry, with the serving manager's configuration as it reads it
    // and as its start-up read of the arrays completes it (the unit and LU path of each
    // device), and a group XG of another paired manager on a volume of no other group.
    void load(const corpus_world &w)
    {
        world_model = std::make_unique<sim_model>();
        mp = world_model.get();
        sim_model &model = *mp;
        std::string err;
        const std::string text = w.scn + "ldev serial=64015 ldev=4000 port=CL1-A lun=3000\n";
        ASSERT_EQ(sim_load_text(model, text, &err), 0) << err;
        for (auto &[s, a] : model.arrays) a.ext.copyreads = 0;
        const sim_instance *in = sim_inst_get(model, w.inst, 0);
        ASSERT_NE(in, nullptr) << w.name;
        g_model = &model;
        g_inst = in;
        dbg_fctbl = in->fctbl; // the fibre table the instance's manager converts with
        const std::string conf = mgrsim_conf_text(model, *in);
        const std::string path = ::testing::TempDir() + "rcmdguard.conf";
        std::ofstream(path) << conf;
        std::FILE *f = std::fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        cfg_reset();
        cfg_clear();
        int st = 0;
        qarnmcfgetent(f, &st);
        std::fclose(f);
        ASSERT_EQ(st, CFG_ST_OK) << conf << log.text();
        ASSERT_NE(qarnm_conf.grp_head.next, &qarnm_conf.grp_head) << conf << log.text();
        for_devs([&](cfg_group &, cfg_dev &d) {
            const auto u = std::find(in->units.begin(), in->units.end(), uint32_t(d.serial));
            d.unit = u == in->units.end() ? -1 : int32_t(u - in->units.begin());
            if (const sim_ldev *l = sim_ldev_named(model, uint32_t(d.serial), d.ldev)) {
                // A port without a loop id has no target: the start-up read gives -1.
                const sim_array *arr = sim_array_get(model, uint32_t(d.serial));
                d.port = l->port;
                d.tid = arr && arr->alpa == 0 ? -1 : l->tid;
                d.lun = l->lun;
            }
        });
        // The world's paired manager: the address most of its groups name.
        std::map<std::string, std::pair<int, mgr_sockaddr>> seen;
        cfg_group *head = &qarnm_conf.grp_head;
        for (cfg_group *g = head->next; g && g != head; g = g->next)
            for (cfg_inst *e = g->inst_head.next; e != &g->inst_head; e = e->next) {
                auto &x = seen[std::string(reinterpret_cast<const char *>(e->addr.b), sizeof e->addr.b)];
                x.first++;
                x.second = e->addr;
            }
        int most = 0;
        for (const auto &[k, x] : seen)
            if (x.first > most) most = x.first, sender = x.second;
        cfg_group *xg = cfg_getgrp("XG", &st);
        ASSERT_NE(xg, nullptr);
        cfg_dev *d = cfg_newdev();
        std::snprintf(d->name, sizeof d->name, "x1");
        d->serial = 64015;
        d->ldev = 4000;
        d->port = model.arrays.at(64015).ldevs.at(4000).port;
        d->lun = 3000;
        const auto u = std::find(in->units.begin(), in->units.end(), 64015u);
        d->unit = u == in->units.end() ? -1 : int32_t(u - in->units.begin());
        cfg_append_dev(&xg->dev_head, d);
        cfg_inst *e = cfg_newinst();
        e->addr = v4addr(31999, INADDR_LOOPBACK + 8);
        e->state = INST_USABLE;
        cfg_append_inst(&xg->inst_head, e);
        stranger = e->addr;
    }
    template <typename F> void for_devs(F f)
    {
        cfg_group *head = &qarnm_conf.grp_head;
        for (cfg_group *g = head->next; g && g != head; g = g->next)
            for (cfg_dev *d = g->dev_head.next; d && d != &g->dev_head; d = d->next) f(*g, *d);
    }
    // The slots that the groups of a sender hold for a request naming a group: each device
    // line's MU# in its form (no MU#: MU# 0 of both kinds) in a group whose paired manager the
    // sender is, or in a cascade partner of the named group (its devices on the named group's
    // volumes, entry by entry); none that a line of another group names as well.
    static bool same_volumes(const cfg_group &h, const cfg_group &g)
    {
        const cfg_dev *x = h.dev_head.next, *y = g.dev_head.next;
        for (; x != &h.dev_head && y != &g.dev_head; x = x->next, y = y->next)
            if (x->serial != y->serial || x->ldev != y->ldev) return false;
        return x == &h.dev_head && y == &g.dev_head && h.dev_head.next != &h.dev_head;
    }
    std::set<slot> slots_of(const mgr_sockaddr &from, const std::string &named)
    {
        std::vector<const cfg_group *> asked;
        for_devs([&](cfg_group &, cfg_dev &) {});
        cfg_group *head = &qarnm_conf.grp_head;
        for (cfg_group *g = head->next; g && g != head; g = g->next)
            if (named == g->name && cmr_grppaired(g, &from)) asked.push_back(g);
        std::set<slot> mine, theirs;
        for_devs([&](cfg_group &g, cfg_dev &d) {
            bool holds = cmr_grppaired(&g, &from) != 0;
            for (const cfg_group *n2 : asked) holds = holds || same_volumes(g, *n2);
            std::set<slot> &to = holds ? mine : theirs;
            const uint32_t sn = uint32_t(d.serial);
            if (d.mu_kind != 1) to.insert({sn, d.ldev, 64 + (d.mu_kind == 2 ? d.mun : 0)});
            if (d.mu_kind != 2) to.insert({sn, d.ldev, d.mu_kind == 1 ? d.mun : 0});
        });
        for (const slot &x : theirs) mine.erase(x);
        return mine;
    }
    std::map<std::pair<std::string, bool>, std::set<slot>> slot_cache;
    const std::set<slot> &slots_for(const std::vector<uint8_t> &d, bool other)
    {
        char g[33] = {};
        std::memcpy(g, d.data() + offsetof(rcm_rcmd, grpname), 32);
        auto key = std::make_pair(std::string(g), other);
        auto it = slot_cache.find(key);
        if (it == slot_cache.end()) it = slot_cache.emplace(key, slots_of(other ? stranger : sender, g)).first;
        return it->second;
    }

    // Serves one datagram from the sender; its result (-1 refused).
    int32_t serve(std::vector<uint8_t> d, const mgr_sockaddr &from, int32_t handle)
    {
        d.resize(RCM_MSGMAX);
        std::memcpy(d.data(), &from, sizeof from);
        std::memcpy(d.data() + offsetof(rcm_msghdr, handle), &handle, 4);
        const int32_t tag = 0x7A6;
        std::memcpy(d.data() + offsetof(rcm_msghdr, value), &tag, 4);
        const int32_t len = int32_t(sizeof(rcm_rcmd)) - RCM_HDRSZ;
        std::memcpy(d.data() + offsetof(rcm_msghdr, len), &len, 4);
        uint8_t *a = cmr_rcmdrf(d.data(), handle, tag, 0);
        if (!a) return -99;
        int32_t rc;
        std::memcpy(&rc, a + offsetof(rcm_msghdr, result), 4);
        int32_t alen;
        std::memcpy(&alen, a + offsetof(rcm_msghdr, len), 4);
        return alen == 0 && rc == -1 ? -1 : (rc == -1 ? -2 : rc);
    }

    // A change that the oracle allows for the slots: a pair of one of them, or the partner of
    // one (before or after); a Q-Marker state of an array all of whose pairs in its CTG or
    // journal are of them.
    bool allowed(const std::string &key, const state &before, const state &after, const std::set<slot> &mine)
    {
        std::istringstream in(key);
        std::string kind;
        uint32_t serial = 0;
        int a = 0, b = 0;
        in >> kind >> serial >> a >> b;
        const auto peer_own = [&](const state &s) {
            auto it = s.find(key);
            if (it == s.end()) return false;
            std::istringstream v(it->second);
            int attr, status, fence, ctg, jnl, pldev;
            uint32_t pserial;
            v >> attr >> status >> fence >> ctg >> jnl >> pserial >> pldev;
            return mine.count({pserial, pldev, b}) > 0;
        };
        if (kind == "pair") return mine.count({serial, a, b}) || peer_own(before) || peer_own(after);
        if (kind == "ctqm") {
            const sim_array *arr = sim_array_get(*mp, serial);
            if (!arr) return false;
            for (const auto &[n2, l] : arr->ldevs)
                for (const auto &[mu, p] : l.pairs)
                    if (sim_ctqm_key(p.jnlid, p.ctgid) == a && !mine.count({serial, n2, mu})) return false;
            return true;
        }
        return false;
    }

    // One try from a sender: served, then served again as the network's copy. Returns the
    // faults found, empty when none.
    std::string attempt(const std::vector<uint8_t> &d, const mgr_sockaddr &from, const std::set<slot> &mine,
                        const std::map<uint32_t, sim_array> &base)
    {
        if (dirty) mp->arrays = base;
        dirty = false;
        mp->events.clear();
        const int32_t handle = ++id;
        const int32_t rc = serve(d, from, handle);
        ++n.tries;
        (rc == -1 ? n.refused : n.ran)++;
        std::string faults;
        const bool same = same_arrays(base, mp->arrays);
        std::map<uint32_t, sim_array> after;
        if (!same) {
            ++n.changed;
            after = mp->arrays;
            // The whole text of the arrays that the quick compare found changed.
            state before, now;
            for (const auto &[serial, a] : base) {
                auto it = after.find(serial);
                if (it != after.end() && same_array(a, it->second)) continue;
                snapshot_array(serial, a, before);
                if (it != after.end()) snapshot_array(serial, it->second, now);
            }
            const std::vector<std::string> diff = changed(before, now);
            for (const std::string &k : diff)
                if (rc == -1 || !allowed(k, before, now, mine)) faults += " changed " + k + ";";
            if (diff.empty()) faults += " changed a part that the state does not name;";
        }
        const int32_t again = serve(d, from, handle);
        if (again != rc) faults += " its copy answered " + std::to_string(again) + ", not " + std::to_string(rc) + ";";
        if (!same_arrays(same ? base : after, mp->arrays)) faults += " its copy changed the arrays again;";
        dirty = !same || faults.find("again") != std::string::npos;
        return faults;
    }
};

std::string hexof(const std::vector<uint8_t> &d)
{
    std::string t;
    char h[3];
    for (size_t i = RCM_HDRSZ; i < d.size(); ++i) {
        std::snprintf(h, sizeof h, "%02x", d[i]);
        t += h;
    }
    return t;
}

// The descriptor's bytes (the prefix and the descriptor, which the parameter area follows at
// once) and the parameter area, where a try changes the seed.
constexpr size_t DESC_FIRST = offsetof(rcm_rcmd, grpname);
constexpr size_t PARM_FIRST = offsetof(rcm_rcmd, parm), PARM_END = sizeof(rcm_rcmd);

TEST_F(rcmd_guard, EveryChangedRemoteCommandIsRefusedOrChangesOnlyWhatItsGroupHolds)
{
    std::vector<corpus_world> corpus = load_corpus();
    ASSERT_FALSE(corpus.empty()) << "no corpus: scripts/rcmd-corpus makes it";
    // A row that no takeover of the corpus sent is tried from a pair status read of the
    // corpus, made into that row's request as the executor lays it out (pairop/req_jnl.cpp,
    // req_split.cpp, ldevpath.cpp), so that every row of the table is tried.
    std::set<int> sent;
    for (const corpus_world &w : corpus)
        for (const auto &c : w.cmds) sent.insert(int32_t(c[offsetof(rcm_rcmd, subcmd)]));
    for (corpus_world &w : corpus) {
        auto read = std::find_if(w.cmds.begin(), w.cmds.end(),
                                 [](const std::vector<uint8_t> &c) { return c[offsetof(rcm_rcmd, subcmd)] == SC_SHOWPAIR; });
        if (read == w.cmds.end()) continue;
        const std::vector<uint8_t> from = *read;
        for (const rcmd_row &row : rcmd_table) {
            if (sent.count(row.first)) continue;
            sent.insert(row.first);
            rcm_rcmd r;
            std::memcpy(&r, from.data(), sizeof r);
            r.subcmd = row.first;
            std::memset(r.parm, 0, sizeof r.parm);
            if (row.acts == RCA_SPLIT) r.parm[0] = OPC_SUSPPAIR;
            if (row.acts == RCA_READ_ARRAY) {
                r.mode = 0;
                r.objno = 1;
                if (row.first == SC_GETPOOLINFO) r.parm[parm_poolinfo::REQKIND] = 2, r.p4 = 0;
            }
            std::vector<uint8_t> c(sizeof r);
            std::memcpy(c.data(), &r, sizeof r);
            w.cmds.insert(w.cmds.begin(), std::move(c));
        }
    }
    std::set<int> codes;
    size_t faults = 0;
    std::string report;
    for (const corpus_world &w : corpus) {
        SCOPED_TRACE(w.name);
        load(w);
        if (HasFatalFailure()) return;
        slot_cache.clear();
        // Each command runs on the state that those before it left, as in the takeover.
        for (const std::vector<uint8_t> &seed : w.cmds) {
            rcm_rcmd r;
            std::memcpy(&r, seed.data(), sizeof r);
            codes.insert(r.subcmd);
            const std::map<uint32_t, sim_array> base = mp->arrays;
            dirty = false;
            std::vector<std::vector<uint8_t>> tries{seed};
            const auto mutate = [&](std::vector<uint8_t> t, size_t at, uint8_t v) {
                t[at] = v;
                tries.push_back(std::move(t));
            };
            const uint8_t values[] = {0x00, 0xFF, 0x01, 0x80, 0x40, 0x02};
            for (size_t at = DESC_FIRST; at < PARM_END; ++at) {
                if (at >= PARM_FIRST + 100 && at < PARM_FIRST + 496) continue; // read by no row
                mutate(seed, at, uint8_t(seed[at] ^ 0x01));
                mutate(seed, at, values[at % 6]);
            }
            // Two at a time: the bytes by which the array chooses what it acts on.
            const size_t keys[] = {offsetof(rcm_rcmd, subcmd), offsetof(rcm_rcmd, p1), offsetof(rcm_rcmd, p2),
                                   offsetof(rcm_rcmd, p3), offsetof(rcm_rcmd, p4), offsetof(rcm_rcmd, objno),
                                   offsetof(rcm_rcmd, objno) + 1, offsetof(rcm_rcmd, mode), offsetof(rcm_rcmd, unit),
                                   offsetof(rcm_rcmd, fctbl), PARM_FIRST + 1, PARM_FIRST + 31, PARM_FIRST + 32,
                                   PARM_FIRST + 33, PARM_FIRST + 41, PARM_FIRST + 42, PARM_FIRST + 49,
                                   PARM_FIRST + 53, PARM_FIRST + 89, PARM_FIRST + 94, PARM_FIRST + 99};
            for (size_t i = 0; i < std::size(keys); ++i)
                for (size_t j = i + 1; j < std::size(keys); ++j) {
                    std::vector<uint8_t> t = seed;
                    t[keys[i]] ^= uint8_t(1 << (j % 8));
                    t[keys[j]] ^= uint8_t(1 << (i % 8));
                    tries.push_back(std::move(t));
                }
            std::uniform_int_distribution<size_t> pick(DESC_FIRST, PARM_END - 1);
            for (int k = 0; k < 60; ++k) {
                std::vector<uint8_t> t = seed;
                const int changes = 1 + k % 4;
                for (int c = 0; c < changes; ++c) t[pick(rng)] = uint8_t(rng());
                tries.push_back(std::move(t));
            }
            for (const std::vector<uint8_t> &t : tries)
                for (const bool other : {false, true}) {
                    const std::string f = attempt(t, other ? stranger : sender, slots_for(t, other), base);
                    if (f.empty()) continue;
                    if (++faults <= 5)
                        report += w.name + (other ? " (another group's sender)" : "") + ":" + f + "\n  " + hexof(t) +
                            "\n";
                }
            // The command itself, as the takeover sent it, takes the world on.
            mp->arrays = base;
            dirty = true;
            serve(seed, sender, ++id);
        }
    }
    EXPECT_EQ(faults, 0u) << report << log.text().substr(0, 4000);
    std::printf("remote command tries: %zu (%zu ran, %zu refused, %zu changed the arrays), %zu codes\n", n.tries,
                n.ran, n.refused, n.changed, codes.size());
    for (const rcmd_row &row : rcmd_table) {
        bool seen = false;
        for (int c = row.first; c <= row.last; ++c) seen = seen || codes.count(c);
        EXPECT_TRUE(seen) << row.name << ": no command of the corpus";
    }
}

// The cases of a hostile paired site, as they were tried, on a world of the array model: group
// APP (its paired manager at 127.0.0.2) on LDEVs 256 to 258 of array 64015, whose volume 256
// also holds the pair of group BPP under MU# h1 (another paired manager, 127.0.0.3) and the
// in-system pair of group SIP under MU# 0 (no paired manager); APP's pair of LDEV 257 shares
// CTG 7 with a pair of group CPP (127.0.0.4), whose other pair is CTG 9 alone; LDEV 600 of no group, LDEV 503
// the P-VOL of an in-system pair of no group, LDEV 700 for the configuration codes (sent on
// APP's device a4 at CL1-G, port number 6, which those codes read as their function). Each is
// refused and changes nothing; the group's own requests run.
TEST_F(rcmd_guard, EachRequestOfAHostilePairedSiteIsRefusedAndChangesNothing)
{
    corpus_world w;
    w.inst = 1;
    w.scn = "array serial=64015 type=0x21 mver=1 hver=9\n"
            "array serial=64016 type=0x21 mver=1 hver=9\n"
            "journal serial=64015 jnl=1 ldev=900\njournal serial=64016 jnl=1 ldev=901\n"
            "ldev serial=64015 ldev=900 port=CL1-A lun=90\nldev serial=64016 ldev=901 port=CL2-B lun=90\n";
    for (int l : {256, 257, 258, 260, 262, 503, 504, 600, 610, 700})
        w.scn += "ldev serial=64015 ldev=" + std::to_string(l) + " port=CL1-A lun=" + std::to_string(l - 250) + "\n";
    w.scn += "ldev serial=64015 ldev=259 port=CL1-G lun=9\n";
    for (int l : {512, 513, 514, 515, 516, 517})
        w.scn += "ldev serial=64016 ldev=" + std::to_string(l) + " port=CL2-B lun=" + std::to_string(l - 500) + "\n";
    w.scn += "pair pserial=64015 pldev=256 sserial=64016 sldev=512 mu=h0 status=pair fence=data\n"
             "pair pserial=64015 pldev=257 sserial=64016 sldev=513 mu=h0 status=pair fence=data ctgid=7\n"
             "pair pserial=64015 pldev=260 sserial=64016 sldev=516 mu=h0 status=pair fence=data ctgid=7\n"
             "pair pserial=64015 pldev=262 sserial=64016 sldev=517 mu=h0 status=pair fence=data ctgid=9\n"
             "pair pserial=64015 pldev=256 sserial=64016 sldev=514 mu=h1 status=pair fence=data\n"
             "pair pserial=64015 pldev=256 sserial=64015 sldev=610 mu=0 status=pair\n"
             "pair pserial=64015 pldev=503 sserial=64015 sldev=504 mu=0 status=pair\n"
             "instance inst=1 units=64015,64016 addr=127.0.0.1 service=31002\n"
             "group name=APP inst=1 addr=127.0.0.2 service=31001\n"
             "dev group=APP inst=1 name=a1 serial=64015 ldev=256 mu=h0\n"
             "dev group=APP inst=1 name=a2 serial=64015 ldev=257 mu=h0\n"
             "dev group=APP inst=1 name=a3 serial=64015 ldev=258 mu=h0\n"
             "dev group=APP inst=1 name=a4 serial=64015 ldev=259 mu=h0\n"
             "group name=BPP inst=1 addr=127.0.0.3 service=31001\n"
             "dev group=BPP inst=1 name=b1 serial=64015 ldev=256 mu=h1\n"
             "group name=CPP inst=1 addr=127.0.0.4 service=31001\n"
             "dev group=CPP inst=1 name=c1 serial=64015 ldev=260 mu=h0\n"
             "dev group=CPP inst=1 name=c2 serial=64015 ldev=262 mu=h0\n"
             "group name=SIP inst=1 kind=xalf\n"
             "dev group=SIP inst=1 name=s1 serial=64015 ldev=256 mu=0\n";
    load(w);
    if (HasFatalFailure()) return;
    const mgr_sockaddr app = v4addr(31001, INADDR_LOOPBACK + 1), bpp = v4addr(31001, INADDR_LOOPBACK + 2);
    const cfg_group *ag = cfg_grp("APP");
    ASSERT_NE(ag, nullptr);
    ASSERT_EQ(cmr_grppaired(ag, &app), 1);
    // A request of APP's on a device: its own LU path, serial, unit and LDEV number.
    const auto on = [&](const char *group, const char *dev, uint8_t subcmd) {
        rcm_rcmd r{};
        r.hdr.type = R_RCMD;
        std::snprintf(r.grpname, sizeof r.grpname, "%s", group);
        std::snprintf(r.devname, sizeof r.devname, "%s", dev);
        r.subcmd = subcmd;
        r.serial = 64015;
        for_devs([&](cfg_group &g, cfg_dev &d) {
            if (std::strcmp(g.name, group) || std::strcmp(d.name, dev)) return;
            r.p1 = d.port, r.p2 = d.tid, r.p3 = d.lun, r.objno = uint16_t(d.ldev), r.unit = d.unit;
        });
        r.mode = CMD_M_PAIR;
        r.fctbl = -1;
        r.dkctype = 0xFF;
        r.parm[0] = subcmd == SC_ERASEPAIR ? OPC_ERASEPAIR : subcmd == SC_CREATEPAIR ? OPC_CREATEPAIR : subcmd == SC_SUSPPAIR ? OPC_SUSPPAIR : 0;
        return r;
    };
    // The second volume of a create: array, LDEV number and address.
    const auto second = [](rcm_rcmd &r, uint32_t serial, int ldev, int lun) {
        int2ebcdic_buf(r.parm + parm_pair::SERIAL2, serial);
        put_be16(r.parm + parm_pair::LDEVNO2, uint16_t(ldev));
        r.parm[parm_create::ADDR2] = 0;
        r.parm[parm_create::ADDR2 + 1] = 0;
        r.parm[parm_create::ADDR2 + 2] = uint8_t(lun);
    };
    struct row {
        const char *what;
        const mgr_sockaddr *from;
        rcm_rcmd r;
        bool runs;
    };
    std::vector<row> rows;
    {
        rcm_rcmd r = on("APP", "a1", SC_SUSPPAIR);
        r.p4 = 1;
        rows.push_back({"another pair of the group's volume under another MU#: split BPP's", &app, r, false});
        r = on("APP", "a1", SC_ERASEPAIR);
        r.p4 = 1;
        rows.push_back({"another pair of the group's volume under another MU#: delete BPP's", &app, r, false});
        r = on("APP", "a1", SC_ERASEPAIR);
        r.mode |= CMD_M_XALF;
        rows.push_back({"the in-system bit under MU# 0: delete SIP's pair", &app, r, false});
        r = on("BPP", "b1", SC_ERASEPAIR);
        rows.push_back({"BPP's paired manager, its group and device under MU# h0: APP's pair", &bpp, r, false});
        r = on("APP", "a3", SC_CREATEPAIR);
        second(r, 64015, 600, 600 - 250);
        rows.push_back({"a create naming LDEV 600 of no group as its S-VOL", &app, r, false});
        r = on("APP", "a3", SC_CREATEPAIR);
        r.mode |= CMD_M_XALF;
        second(r, 64015, 503, 503 - 250);
        rows.push_back({"an in-system create naming LDEV 503, the P-VOL of a pair of no group", &app, r, false});
        r = on("APP", "a2", SC_ERASEPAIR);
        r.parm[parm_delete::CTGBITS] |= 0x40;
        rows.push_back({"a delete of the whole CTG 7, which holds CPP's pair too", &app, r, false});
        r = on("APP", "a2", SC_SUSPPAIR);
        r.parm[parm_split::CTGBITS] |= 0x80;
        rows.push_back({"a split of the whole CTG 7", &app, r, false});
        r = on("APP", "a3", SC_CREATEPAIR);
        second(r, 64016, 515, 515 - 500);
        r.parm[parm_create::ADDR2] = 0x21;
        r.parm[parm_create::JNLFLAGS] = 0x40;
        r.parm[parm_create::CTGID] = 9;
        rows.push_back({"a create into CTG 9, CPP's alone", &app, r, false});
        for (uint8_t code : {uint8_t(0xF2), uint8_t(SC_GET_USR_AUTH), uint8_t(0xF5), uint8_t(SC_SET_USR_AUTH)}) {
            r = on("APP", "a4", code); // a4 at CL1-G: port number 6, the function LDEV provisioning
            put_be16(r.parm + 4, 700);     // the object is in the parameters
            rows.push_back({"an array configuration code", &app, r, false});
        }
        // The group's own requests: a create with the paired site's free LDEV 515, a split and
        // a delete of its own pair.
        r = on("APP", "a3", SC_CREATEPAIR);
        second(r, 64016, 515, 515 - 500);
        r.parm[parm_create::ADDR2] = 0x21; // CL2-B
        rows.push_back({"the group's create with a volume of the paired site", &app, r, true});
        rows.push_back({"the group's split of its pair", &app, on("APP", "a2", SC_SUSPPAIR), true});
        rows.push_back({"the group's delete of its pair", &app, on("APP", "a1", SC_ERASEPAIR), true});
    }
    for (const row &x : rows) {
        SCOPED_TRACE(x.what);
        const std::map<uint32_t, sim_array> before = mp->arrays;
        std::memset(g_sent, 0, sizeof g_sent);
        std::vector<uint8_t> d(sizeof x.r);
        std::memcpy(d.data(), &x.r, sizeof x.r);
        const int32_t rc = serve(d, *x.from, ++id);
        if (!x.runs) {
            EXPECT_EQ(rc, -1) << log.text();
            EXPECT_TRUE(same_arrays(before, mp->arrays));
            EXPECT_EQ(g_sent[x.r.subcmd], 0) << "it reached the array";
        } else {
            EXPECT_EQ(rc, 0) << log.text();
            EXPECT_FALSE(same_arrays(before, mp->arrays));
        }
        mp->arrays = before;
    }
}

} // namespace
