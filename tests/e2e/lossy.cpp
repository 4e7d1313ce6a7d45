// A swap takeover with sitegrab at the secondary site, each site its own manager process
// over one array host, with the datagrams between the two managers going through a relay
// that loses, duplicates or delays them (tests/support/udprelay.h). On arrays of the current
// level the one exchange between the managers is the takeover's remote volume check
// (R_WTEVT and its answer); on old arrays the paired manager also reads the group and
// deletes the pair by remote commands (R_RRDCFG, R_RCMD). Every case ends in a takeover that
// duoprobe at both sites agrees on, or in the failure code of a paired site that does not
// answer, never in a success that did not happen. The programs run their clocks 1000 times
// fast, as the other end-to-end tests do, and the managers' time-out for the other manager's
// answer (their monitor time-out), which the relay's losses make the cases run out of, is the
// short one of a length of host time that a loaded machine does not run out of by itself
// (E2E_ANSWER_MS, tests/support/e2e.h), set in the instance records.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/wire/cmd.h"
#include "lib/wire/rcm.h"
#include "lib/wire/rdcfg.h"
#include "mgr/monitor/monwait.h"
#include "mgr/server/peerlink.h"
#include "tests/support/e2e.h"
#include "tests/support/e2egroup.h"
#include "tests/support/e2esites.h"
#include "tests/support/textcat.h"
#include "tests/support/udppeer.h"
#include "tests/support/udprelay.h"

namespace {

// Longer than both tries of a manager, with room for a loaded machine.
constexpr int PAST_EVERY_TRY_MS = 2 * E2E_ANSWER_MS + 1500;
// The bound of a wait for what the relay or a manager does: against a hang only, as each wait
// ends when its event comes.
constexpr int EVENT_BOUND_MS = 20000;

using relay_rule = udp_relay::rule;
using act = udp_relay::act;
constexpr int AB = udp_relay::LEG_AB; // from the local site (A) to the paired one (B)
constexpr int BA = udp_relay::LEG_BA;

// The local site, the unnumbered instance, holds the S-VOL 64016:256; the paired site,
// instance 1, the P-VOL 64015:256. On arrays of remote-copy level 9 the swap is a swap
// suspend and resync of the local S-VOL; on level 2 the pair is deleted through the paired
// manager (its remote commands) and made again with the local side as the P-VOL.
std::string scenario(int hver) { return e2e_swapn_sites(hver, E2E_MONTMO); }

// What the relay carried, and the managers' logs, for a failure's message.
std::string relay_traffic(const udp_relay &relay, const temp_root &root)
{
    std::string t;
    for (int leg : {AB, BA})
        for (int32_t type = 0; type < CMR_NTYPES; type++)
            if (relay.seen(leg, type))
                t += "\nleg " + std::to_string(leg) + " type " + std::to_string(type) + ": seen " +
                    std::to_string(relay.seen(leg, type)) + ", delivered " + std::to_string(relay.delivered(leg, type));
    return t + "\n" + root.read_file("mgrsim.err") + root.read_file("mgrsim1.err");
}

class e2e_lossy : public e2e_fast_test {
  protected:
    e2e_lossy()
        : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE), relay_(sites_.service(-1), sites_.service(1))
    {
        sites_.reach_at(-1, relay_.face_a());
        sites_.reach_at(1, relay_.face_b());
    }

    void start(int hver)
    {
        std::vector<std::string> env = e2e_environ();
        env.push_back(scale_);
        sites_.start(root, sites_.addressed(scenario(hver)), env);
    }

    // What duoprobe reports at a site ("" the local one, "1" the paired one) of its own
    // volume, or with -c of the other site's.
    e2e_result probe(const char *inst, bool paired)
    {
        std::vector<std::string> env{"QARNMDSPSIDE=1"};
        if (*inst) env.push_back(std::string("QARNMINST=") + inst);
        std::vector<std::string> args{"-g", "SWAPN"};
        if (paired) args.push_back("-c");
        return run("duoprobe", args, env);
    }

    // duoprobe at both sites reads its own volume on the arrays as local and paired say
    // ("P-VOL", "S-VOL" or "SMPL"), and the paired manager still answers the local site's
    // check of the paired volume; the relay lets everything through by then.
    void expect_sites_agree(const char *local, const char *paired)
    {
        relay_.clear();
        EXPECT_TRUE(udp_relay::wait_until([&] { return relay_.held() == 0; }, EVENT_BOUND_MS));
        struct view {
            const char *inst;
            bool paired;
            const char *attr;
        };
        const view views[] = {{"", false, local}, {"1", false, paired}, {"", true, paired}};
        for (const view &v : views) {
            const e2e_result r = probe(v.inst, v.paired);
            EXPECT_TRUE(contains(r.out, std::string("Volstat is ") + v.attr + ".[status = "))
                << "site '" << v.inst << "'" << (v.paired ? " -c" : "") << ": " << r.out << r.err
                << traffic();
        }
    }

    std::string traffic() const { return relay_traffic(relay_, root); }

    e2e_sites sites_;
    udp_relay relay_;
};

struct lossy_case {
    const char *name;
    int hver; // the arrays' remote-copy level
    std::vector<relay_rule> rules;
    int status; // sitegrab's: 1 a swap, 2 the S-VOL alone to simplex
    // What the relay saw at least of the remote check: requests from the local site,
    // answers from the paired one.
    int requests, answers;
    const char *paired_log; // a line of the paired manager's log, or null
};

void PrintTo(const lossy_case &c, std::ostream *os) { *os << c.name; }

// The remote command that deletes the pair on old arrays, and its answer.
relay_rule remote_delete(int leg, int nth, act what, int hold_ms = 0)
{
    return {leg,     leg == AB ? R_RCMD : R_RCMD_ACK, nth,         what,
            hold_ms, offsetof(rcm_rcmd, subcmd),      SC_ERASEPAIR};
}

const char *const SERVED_AGAIN = "was served already: its answer again";

const lossy_case CASES[] = {
    // The manager sends the check once more after its time-out.
    {"request_lost_once", 9, {{AB, R_WTEVT, 1, act::drop}}, 1, 2, 1, nullptr},
    {"answer_lost_once", 9, {{BA, R_WTEVT_ACK, 1, act::drop}}, 1, 2, 2, nullptr},
    // The second copy is answered too; its answer is for no request any more, as is a late
    // answer below.
    {"request_twice", 9, {{AB, R_WTEVT, 1, act::twice}}, 1, 1, 2, nullptr},
    // The first request arrives after the second try: its late answer is refused.
    {"request_overtaken_by_the_retry",
     9,
     {{AB, R_WTEVT, 1, act::hold, udp_relay::HOLD_TO_NEXT}},
     1,
     2,
     2,
     nullptr},
    {"answer_overtaken_by_the_retry",
     9,
     {{BA, R_WTEVT_ACK, 1, act::hold, udp_relay::HOLD_TO_NEXT}},
     1,
     2,
     2,
     nullptr},
    // Every request arrives after both tries ran out: the paired site counts as
    // unreachable, and the S-VOL is taken over by a swap suspend and resync on its own.
    {"requests_late_past_every_try", 9, {{AB, R_WTEVT, 0, act::hold, PAST_EVERY_TRY_MS}}, 1, 2, 2, nullptr},
    // The paired site is unreachable: the same takeover.
    {"everything_lost", 9, {{udp_relay::ANY, udp_relay::ANY, 0, act::drop}}, 1, 2, 0, nullptr},

    // Old arrays: the paired manager deletes the pair, the local side makes it again.
    // The delete's answer is lost: the second try gets the answer the paired manager kept,
    // and the pair is not deleted twice.
    {"old_arrays_remote_delete_answer_lost_once",
     2,
     {remote_delete(BA, 1, act::drop)},
     1,
     1,
     1,
     SERVED_AGAIN},
    {"old_arrays_remote_delete_twice", 2, {remote_delete(AB, 1, act::twice)}, 1, 1, 1, SERVED_AGAIN},
    // The first delete arrives after the second try was served (and the pair made again):
    // it gets the kept answer and deletes nothing.
    {"old_arrays_remote_delete_late_past_the_retry",
     2,
     {remote_delete(AB, 1, act::hold, PAST_EVERY_TRY_MS)},
     1,
     1,
     1,
     SERVED_AGAIN},
    // The delete arrives after both tries ran out: the local site deletes the pair from the
    // S-VOL side on its own, and the late delete finds no pair.
    {"old_arrays_remote_delete_late_past_every_try",
     2,
     {remote_delete(AB, 0, act::hold, PAST_EVERY_TRY_MS)},
     2,
     1,
     1,
     nullptr},
};

const char *const DONE[] = {nullptr, "sitegrab : Swap-Takeover done.\n",
                            "sitegrab : SVOL_SMPL-Takeover done.\n"};

class e2e_lossy_swap : public e2e_lossy, public ::testing::WithParamInterface<lossy_case> {};

TEST_P(e2e_lossy_swap, ends_in_a_takeover_both_sites_agree_on)
{
    const lossy_case &c = GetParam();
    start(c.hver);
    ASSERT_FALSE(HasFatalFailure());
    for (const relay_rule &r : c.rules) relay_.add(r);
    const e2e_result g = run("sitegrab", {"-g", "SWAPN"});
    EXPECT_EQ(g.status, c.status) << g.out << g.err << traffic();
    EXPECT_EQ(g.out, DONE[c.status]) << g.err;
    EXPECT_TRUE(udp_relay::wait_until([&] { return relay_.held() == 0; }, EVENT_BOUND_MS));
    // A loaded machine can make a manager time out and try once more on its own, so the
    // counts are floors.
    EXPECT_TRUE(
        udp_relay::wait_until([&] { return relay_.seen(BA, R_WTEVT_ACK) >= c.answers; }, EVENT_BOUND_MS));
    EXPECT_GE(relay_.seen(AB, R_WTEVT), c.requests);
    if (c.paired_log) {
        EXPECT_TRUE(udp_relay::wait_until(
            [&] { return contains(root.read_file("mgrsim1.err"), c.paired_log); }, EVENT_BOUND_MS))
            << traffic();
    }
    if (c.status == 1) {
        expect_sites_agree("P-VOL", "S-VOL");
    } else {
        expect_sites_agree("SMPL", "SMPL");
    }
}

INSTANTIATE_TEST_SUITE_P(cases, e2e_lossy_swap, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<lossy_case> &i) {
                             return std::string(i.param.name);
                         });

// A paired check whose answers all come too late fails with the code of an unreachable
// paired site, never with a status; the late answers change nothing.
TEST_F(e2e_lossy, a_paired_check_answered_too_late_fails)
{
    start(9);
    ASSERT_FALSE(HasFatalFailure());
    relay_.add({BA, R_WTEVT_ACK, 0, act::hold, PAST_EVERY_TRY_MS});
    const e2e_result p = probe("", true);
    EXPECT_EQ(p.status, 256 + EX_ENORMT) << p.out << p.err;
    EXPECT_FALSE(contains(p.out, "Volstat")) << p.out;
    EXPECT_GE(relay_.seen(AB, R_WTEVT), 2);
    expect_sites_agree("S-VOL", "P-VOL");
}

// ---------------------------------------------------------------------------------------
// Groups of three pairs of four shapes through the relay: late copies (a datagram goes on, and
// its copy is held until the test lets it go), a restart of either manager between a datagram
// and its late copy, answers sent twice, and a second configured peer of another group. Each
// case checks that nothing is reported done that did not happen, that no request is carried
// out twice (a copy would undo the swap or end a wait early), and that the arrays and both
// sites agree.

const e2e_volwant G_P_PAIR{"P-VOL", "PAIR|COPY"}, G_S_PAIR{"S-VOL", "PAIR|COPY"};
const e2e_volwant G_SMPL{"SMPL", "SMPL"};

enum class gcase {
    swap9_copies_restart_paired,  // swap at level 9; the checks' copies after the paired site restarts
    swap2_copies_restart_paired,  // delete and re-create at level 2; every remote command and group
                                  // read again after the paired site restarts
    swap2_copies_restart_local,   // the same, the local site restarted, its answers' copies too
    svol_takeover_restart_paired, // the deletes all late: the S-VOL alone; the paired site restarts
    wait_psus_answered_twice,     // duoexpect -s psus: must time out
    wait_pair_answered_twice,     // duoexpect -s pair: holds
    wait_after_local_restart,     // a wait's late answers reach the next wait of a restarted manager
    second_peer,                  // the paired manager of another group
    other_path_group_ldev,        // another group's peer: its device's LDEV, another volume's path
    insystem_mu_without_pair,     // the in-system form under an MU# with no pair
    two_addresses_answers_lost,   // the paired manager at two addresses, a delete's answers lost
    two_sources_answers_lost,     // the same, the local manager heard from a second address too
    zero_tail_then_swap,          // the paired manager's record ends in zeros
    removed_record_then_copies,   // its record removed while it runs; late copies after a restart
    swap2_first_delete_answer_lost, // both answers of the first pair's delete dropped
    swap2_first_delete_server_killed, // the paired manager killed while the array holds that answer
    swap2_second_create_answer_lost,  // the array carries the second pair's re-create out, its answer lost
};

struct group_case {
    const char *name;
    gcase what;
    e2e_shape shape;
};
void PrintTo(const group_case &c, std::ostream *os) { *os << c.name; }

class e2e_lossy_groups : public e2e_fast_test, public ::testing::WithParamInterface<group_case> {
  protected:
    e2e_lossy_groups()
        : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE), relay_(sites_.service(-1), sites_.service(1))
    {
        sites_.reach_at(-1, relay_.face_a());
        sites_.reach_at(1, relay_.face_b());
    }

    // LN swaps at level 9, LO at level 2, LW is waited on, OT (one pair) is defined at the
    // local site only, its paired manager the test's socket.
    e2e_world world(e2e_shape sh) const
    {
        e2e_world w = e2e_two_site_world();
        // The relay's losses and OT's silent paired manager mean time-outs: the short one.
        for (auto &site : w.sites) site.second += E2E_MONTMO;
        const auto add = [&](const char *name, int ldev, uint32_t pa, uint32_t sa) {
            e2e_group g;
            g.name = name;
            g.shape = sh;
            g.ldev = ldev;
            g.parray = pa;
            g.sarray = sa;
            g.pair = "status=pair";
            w.groups.push_back(g);
        };
        add("LN", 256, 64015, 64016);
        add("LO", 272, 64025, 64026);
        w.groups.back().extra = lo_extra_;
        add("LW", 260, 64015, 64016);
        e2e_group o;
        o.name = "OT";
        o.shape = e2e_shape::sync;
        o.ldev = 300;
        o.pairs = 1;
        o.pair = "status=pair";
        o.at_both = false;
        o.silent_service = peer_.port();
        w.groups.push_back(o);
        // An in-system pair of no group at the local site: LDEV 0, the number that the zeros of
        // an SMPL status name, to its S-VOL 503.
        w.extra += "ldev serial=64016 ldev=0 port=CL2-B lun=100\n"
                   "ldev serial=64016 ldev=503 port=CL2-B lun=101\n"
                   "pair pserial=64016 pldev=0 sserial=64016 sldev=503 mu=1 status=pair\n";
        return w;
    }

    void start(e2e_shape sh)
    {
        w_ = world(sh);
        env_ = e2e_environ();
        env_.push_back(scale_);
        sites_.start(root, e2e_world_text(sites_, w_), env_);
    }
    void restart(int inst)
    {
        sites_.stop_manager(inst);
        sites_.managers(env_, {inst});
    }
    const e2e_group &group(const char *name) const { return *w_.group(name); }

    // Lets every held copy go, and waits until each is through and the other side has answered
    // each copy of a request of the types given (an answer type for each).
    void release_and_wait(int leg, std::vector<std::pair<int32_t, int32_t>> types)
    {
        const int back = leg == AB ? BA : AB;
        std::vector<int> want;
        for (const auto &[req, ans] : types) want.push_back(relay_.seen(back, ans) + relay_.held(leg, req));
        relay_.clear();
        relay_.release();
        EXPECT_TRUE(udp_relay::wait_until([&] { return relay_.held() == 0; }, 10000)) << traffic();
        for (size_t i = 0; i < types.size(); i++)
            EXPECT_TRUE(udp_relay::wait_until([&] { return relay_.seen(back, types[i].second) >= want[i]; }, 10000))
                << "answers of type " << types[i].first << traffic();
    }

    // The group's volumes as the arrays hold them and as duoprobe reports them at both sites.
    void expect_group(const e2e_group &g, const e2e_volwant &p, const e2e_volwant &s)
    {
        relay_.clear();
        e2e_expect_group_arrays(root, w_, g, p, s);
        for (const auto &[inst, want] : {std::pair<int, e2e_volwant>{g.pinst, p}, {g.sinst, s}}) {
            std::vector<std::string> env{"QARNMDSPSIDE=1"};
            if (inst == 1) env.push_back("QARNMINST=1");
            const e2e_result r = run("duoprobe", {"-g", g.name}, env);
            EXPECT_TRUE(contains(r.out, std::string("Volstat is ") + want.attr + "."))
                << g.name << " at site " << inst << ": " << r.out << r.err << traffic();
        }
    }

    std::string traffic() const { return relay_traffic(relay_, root); }

    // A remote command of the test's socket to the local site's manager: its answer's result
    // (-99: none came).
    int32_t peer_rcmd(const char *grp, const char *dev, int32_t serial, int ldev, uint8_t subcmd, int32_t id)
    {
        rcm_rcmd c{};
        mgraddr_setfamily(&c.hdr.addr, RCM_TAG_INET);
        c.hdr.type = R_RCMD;
        c.hdr.handle = id;
        c.hdr.value = 0x4711;
        c.hdr.len = int32_t(sizeof c) - RCM_HDRSZ;
        std::snprintf(c.grpname, sizeof c.grpname, "%s", grp);
        std::snprintf(c.devname, sizeof c.devname, "%s", dev);
        c.subcmd = subcmd;
        c.serial = serial;
        c.objno = uint16_t(ldev);
        c.mode = CMD_M_PAIR;
        c.fctbl = 100;
        c.unit = w_.unit_of(-1, uint32_t(serial));
        c.dkctype = 0xFF;
        c.parm[0] = subcmd == SC_ERASEPAIR ? 0x64 : 0;
        std::vector<uint8_t> m(sizeof c);
        std::memcpy(m.data(), &c, sizeof c);
        peer_.send_to(v4addr(sites_.service(-1)), m);
        std::vector<uint8_t> a;
        udp_relay::wait_until([&] { return !(a = peer_.take()).empty(); }, 10000);
        if (a.size() < RCM_HDRSZ) return -99;
        rcm_msghdr h;
        rcm_gethdr(a.data(), &h);
        return h.result;
    }

    // A request of the test's socket to the local site's manager (its header's type, handle
    // and length set here): its answer, empty when none came.
    std::vector<uint8_t> peer_exchange(std::vector<uint8_t> m, int32_t type)
    {
        rcm_msghdr h{};
        rcm_gethdr(m.data(), &h);
        mgraddr_setfamily(&h.addr, RCM_TAG_INET);
        h.type = type;
        h.handle = ++peer_id_;
        h.len = int32_t(m.size()) - RCM_HDRSZ;
        rcm_puthdr(m.data(), &h);
        peer_.send_to(v4addr(sites_.service(-1)), m);
        std::vector<uint8_t> a;
        udp_relay::wait_until([&] { return !(a = peer_.take()).empty(); }, 10000);
        return a;
    }
    // The same: its answer's result (-99: none came).
    int32_t peer_request(std::vector<uint8_t> m, int32_t type)
    {
        const std::vector<uint8_t> a = peer_exchange(std::move(m), type);
        if (a.size() < RCM_HDRSZ) return -99;
        rcm_msghdr h{};
        rcm_gethdr(a.data(), &h);
        return h.result;
    }
    // A wait on the group for PAIR as a paired manager forwards it; a read of a device's
    // definition.
    static std::vector<uint8_t> wtevt_on(const char *grp)
    {
        std::vector<uint8_t> m(R_WTEVT_SZ);
        wtevt_body b{};
        b.subfn = WTEVT_WAIT;
        std::snprintf(b.group, sizeof b.group, "%s", grp);
        b.wanted = 1 << 2;
        b.timeout = 3000;
        b.interval = 300;
        b.mun = -1;
        std::memcpy(m.data() + RW_BODY, &b, sizeof b);
        return m;
    }
    static std::vector<uint8_t> rrdcfg_of(const char *grp, const char *dev)
    {
        rcm_rrdcfg r{};
        std::snprintf(r.grpname, sizeof r.grpname, "%s", grp);
        std::snprintf(r.dev.devname, sizeof r.dev.devname, "%s", dev);
        std::vector<uint8_t> m(sizeof r);
        std::memcpy(m.data(), &r, sizeof r);
        return m;
    }

    // A second address of the paired manager for group LO at the local site: the relay's
    // second face of B, by which the paired manager hears the same sender as by the first.
    // With two sources, the paired manager hears the local one from a second address of its
    // own whenever it is sent to by its second one (a manager whose own address is none sends
    // from the address of its path), and names both addresses for the group.
    void start_two_addresses(e2e_shape sh, bool two_sources = false)
    {
        w_ = world(sh);
        env_ = e2e_environ();
        env_.push_back(scale_);
        relay_.second_source(two_sources);
        std::string text, line;
        std::istringstream in(e2e_world_text(sites_, w_));
        while (std::getline(in, line)) {
            if (line.rfind("group name=LO ", 0) == 0 && line.find(" inst=") == std::string::npos)
                line += " next=127.0.0.1:" + std::to_string(relay_.face_b2());
            else if (two_sources && line.rfind("group name=LO inst=1 ", 0) == 0)
                line += " next=127.0.0.1:" + std::to_string(relay_.face_a2());
            text += line + "\n";
        }
        sites_.start(root, text, env_);
    }
    // The record of the remote commands served of the manager of instance inst.
    std::string record_file(int inst) const
    {
        const std::string tail = inst < 0 ? ".rec" : "_" + std::to_string(inst) + ".rec";
        for (const auto &e : std::filesystem::recursive_directory_iterator(root.path("drives"))) {
            const std::string name = e.path().filename().string();
            if (name.rfind("qarnm_rcmd_", 0) == 0 && name.size() > tail.size() &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
                (inst >= 0 || name.find('_', 11) == std::string::npos))
                return e.path().string();
        }
        return "";
    }
    // The definition of a device that the local site's manager gives the paired manager of
    // its group (the test's socket, for OT); false when it answers none.
    bool peer_definition(const char *grp, const char *dev, rdcfg_dev *out)
    {
        const std::vector<uint8_t> a = peer_exchange(rrdcfg_of(grp, dev), R_RRDCFG);
        if (a.size() < sizeof(rcm_rrdcfg)) return false;
        rcm_rrdcfg r;
        std::memcpy(&r, a.data(), sizeof r);
        if (r.hdr.result != 0) return false;
        *out = r.dev;
        return true;
    }
    // A remote command of the test's socket on the volume that a definition gives, changed
    // as the test says: its answer's result (-99: none came).
    int32_t peer_rcmd_on(const char *grp, const rdcfg_dev &def, uint8_t subcmd,
                         const std::function<void(rcm_rcmd &)> &change = {})
    {
        rcm_rcmd c{};
        c.hdr.value = 0x4711;
        std::snprintf(c.grpname, sizeof c.grpname, "%s", grp);
        std::memcpy(c.devname, def.devname, sizeof c.devname);
        c.subcmd = subcmd;
        c.serial = def.serial;
        c.p1 = def.port;
        c.p2 = def.tid;
        c.p3 = def.lun;
        c.p4 = def.muno;
        c.objno = uint16_t(def.ldev);
        c.mode = CMD_M_PAIR;
        c.fctbl = def.fctbl;
        c.unit = def.unit;
        c.dkctype = 0xFF;
        c.parm[0] = subcmd == SC_ERASEPAIR ? 0x64 : 0;
        if (change) change(c);
        std::vector<uint8_t> m(sizeof c);
        std::memcpy(m.data(), &c, sizeof c);
        return peer_request(std::move(m), R_RCMD);
    }

    // A swap of LO whose answers are lost: the takeover swaps, as the arrays and both sites
    // hold it, and the command log says which answer the volume state made up for.
    void expect_lo_swapped(const e2e_result &g, size_t logged)
    {
        EXPECT_EQ(g.status, 1) << g.out << g.err << log_text().substr(logged) << traffic();
        EXPECT_EQ(g.out, DONE[1]) << g.err;
        EXPECT_GE(text_count(log_text().substr(logged), "but the volume state shows it done.\n"), 1)
            << log_text().substr(logged);
        expect_group(group("LO"), G_S_PAIR, G_P_PAIR);
    }

    std::string lo_extra_; // scenario lines of LO's arrays (faults)
    udp_peer peer_;
    int32_t peer_id_ = 100;
    e2e_world w_;
    std::vector<std::string> env_;
    e2e_sites sites_;
    udp_relay relay_;
};

relay_rule late_copy(int leg, int32_t type) { return {leg, type, 0, act::late, udp_relay::HOLD_TO_RELEASE}; }

TEST_P(e2e_lossy_groups, nothing_done_twice_nothing_reported_that_did_not_happen)
{
    const group_case &c = GetParam();
    // The first pair's delete is carried out, and its answer held until the test lets it go;
    // the second pair's re-create is carried out at the local array, its answer lost.
    if (c.what == gcase::swap2_first_delete_server_killed)
        lo_extra_ = "fault op=ERASEPAIR serial=64025 ldev=272 hold=1 count=1\n";
    if (c.what == gcase::swap2_second_create_answer_lost)
        lo_extra_ = "fault op=CREATEPAIR serial=64026 ldev=273 lost=1 count=1\n";
    if (c.what == gcase::two_addresses_answers_lost || c.what == gcase::two_sources_answers_lost)
        start_two_addresses(c.shape, c.what == gcase::two_sources_answers_lost);
    else
        start(c.shape);
    ASSERT_FALSE(HasFatalFailure());
    switch (c.what) {
    case gcase::swap9_copies_restart_paired: {
        relay_.add(late_copy(AB, R_WTEVT));
        const e2e_result g = run("sitegrab", {"-g", "LN", "-t", E2E_LONG_T});
        EXPECT_EQ(g.status, 1) << g.out << g.err << traffic();
        EXPECT_EQ(g.out, DONE[1]) << g.err;
        restart(1);
        ASSERT_FALSE(HasFatalFailure());
        release_and_wait(AB, {{R_WTEVT, R_WTEVT_ACK}});
        expect_group(group("LN"), G_S_PAIR, G_P_PAIR);
        break;
    }
    case gcase::swap2_copies_restart_paired:
    case gcase::swap2_copies_restart_local: {
        const bool local = c.what == gcase::swap2_copies_restart_local;
        relay_.add(late_copy(AB, R_RCMD));
        relay_.add(late_copy(AB, R_RRDCFG));
        if (local) relay_.add(late_copy(BA, R_RCMD_ACK));
        const e2e_result g = run("sitegrab", {"-g", "LO", "-t", E2E_LONG_T});
        EXPECT_EQ(g.status, 1) << g.out << g.err << traffic();
        EXPECT_EQ(g.out, DONE[1]) << g.err;
        restart(local ? -1 : 1);
        ASSERT_FALSE(HasFatalFailure());
        release_and_wait(AB, {{R_RCMD, R_RCMD_ACK}, {R_RRDCFG, R_RRDCFG_ACK}});
        // Every copy is answered, none carried out: the pairs made again stay.
        expect_group(group("LO"), G_S_PAIR, G_P_PAIR);
        if (!local) {
            EXPECT_TRUE(contains(root.read_file("mgrsim1.err"), "was served already")) << traffic();
        }
        break;
    }
    case gcase::svol_takeover_restart_paired: {
        // Every delete arrives only after the takeover gave up on the paired site, and after
        // that site's manager has started again: a delete it never served runs once.
        relay_.add(remote_delete(AB, 0, act::hold, udp_relay::HOLD_TO_RELEASE));
        const e2e_result g = run("sitegrab", {"-g", "LO", "-t", E2E_LONG_T});
        EXPECT_EQ(g.status, 2) << g.out << g.err << traffic();
        EXPECT_EQ(g.out, DONE[2]) << g.err;
        restart(1);
        ASSERT_FALSE(HasFatalFailure());
        release_and_wait(AB, {{R_RCMD, R_RCMD_ACK}});
        // The takeover tried the first pair's delete (twice, one id), which now runs once;
        // the other P-VOLs stay suspended.
        const e2e_group &lo = group("LO");
        e2e_expect_pair_arrays(root, w_, lo, 0, G_SMPL, G_SMPL);
        for (int i = 1; i < lo.pairs; i++) e2e_expect_pair_arrays(root, w_, lo, i, {"P-VOL", "PSUE"}, G_SMPL);
        EXPECT_TRUE(contains(root.read_file("mgrsim1.err"), SERVED_AGAIN)) << traffic();
        const e2e_result r = run("duoprobe", {"-g", "LO"}, {"QARNMDSPSIDE=1"});
        EXPECT_TRUE(contains(r.out, "Volstat is SMPL.")) << r.out << r.err;
        break;
    }
    case gcase::wait_psus_answered_twice:
    case gcase::wait_pair_answered_twice: {
        const bool pair = c.what == gcase::wait_pair_answered_twice;
        relay_.add({BA, R_WTEVT_ACK, 0, act::twice});
        const e2e_result r = run("duoexpect", {"-g", "LW", "-s", pair ? "pair" : "psus", "-t", pair ? E2E_LONG_T : "8"});
        if (pair) {
            EXPECT_EQ(r.status, 0) << r.out << r.err << traffic();
            EXPECT_EQ(r.out, "duoexpect : Wait status done.\n");
        } else {
            EXPECT_TRUE(r.status == 256 + EX_EWSTOT || r.status == 256 + EX_EWSLTO) << r.status << r.out << r.err
                                                                                    << traffic();
            EXPECT_FALSE(contains(r.out, "done")) << r.out;
        }
        EXPECT_GE(relay_.delivered(BA, R_WTEVT_ACK), 2);
        expect_group(group("LW"), G_P_PAIR, G_S_PAIR);
        break;
    }
    case gcase::wait_after_local_restart: {
        // The answers of a wait that ended are copied and held; the manager that waited starts
        // again, and the copies reach the first wait it forwards: they end nothing.
        relay_.add(late_copy(BA, R_WTEVT_ACK));
        const e2e_result first = run("duoexpect", {"-g", "LW", "-s", "pair", "-t", E2E_LONG_T});
        EXPECT_EQ(first.status, 0) << first.out << first.err << traffic();
        ASSERT_GE(relay_.held(), 1) << traffic();
        restart(-1);
        ASSERT_FALSE(HasFatalFailure());
        relay_.clear();
        e2e_result r;
        {
            const int sent = relay_.seen(AB, R_WTEVT);
            e2e_on_cue at_the_wait([&, sent] { return relay_.seen(AB, R_WTEVT) > sent ? 1 : 0; },
                                   [&] { relay_.release(); });
            r = run("duoexpect", {"-g", "LW", "-s", "psus", "-t", "8"});
            EXPECT_TRUE(at_the_wait.cued());
        }
        EXPECT_TRUE(r.status == 256 + EX_EWSTOT || r.status == 256 + EX_EWSLTO) << r.status << r.out << r.err
                                                                                << traffic();
        EXPECT_FALSE(contains(r.out, "done")) << r.out;
        EXPECT_EQ(relay_.held(), 0);
        expect_group(group("LW"), G_P_PAIR, G_S_PAIR);
        break;
    }
    case gcase::second_peer: {
        // OT's paired manager (the test's socket) reads its own device, but deletes nothing of
        // LN, whichever group it names.
        const e2e_group &ln = group("LN");
        rdcfg_dev ota{};
        ASSERT_TRUE(peer_definition("OT", "OTa", &ota)) << traffic();
        EXPECT_EQ(peer_rcmd_on("OT", ota, SC_SHOWPAIR), 0) << traffic();
        EXPECT_EQ(peer_rcmd("OT", "LNa", int32_t(ln.sserial(0)), ln.ldev, SC_ERASEPAIR, 2), -1) << traffic();
        EXPECT_EQ(peer_rcmd("OT", "OTa", int32_t(ln.sserial(0)), ln.ldev, SC_ERASEPAIR, 3), -1) << traffic();
        EXPECT_EQ(peer_rcmd("LN", "LNa", int32_t(ln.sserial(0)), ln.ldev, SC_ERASEPAIR, 4), -1) << traffic();
        // Nor does it wait on LN's volumes, or read its definition.
        EXPECT_EQ(peer_request(wtevt_on("LN"), R_WTEVT), -1) << traffic();
        EXPECT_EQ(peer_request(rrdcfg_of("LN", "LNa"), R_RRDCFG), -1) << traffic();
        EXPECT_EQ(peer_request(rrdcfg_of("OT", "OTa"), R_RRDCFG), 0) << traffic();
        const std::string log = root.read_file("mgrsim.err");
        EXPECT_TRUE(contains(log, "R_WTEVT from 127.0.0.1/" + std::to_string(peer_.port()) +
                                      " refused: not a remote QARNM of group LN"))
            << log;
        EXPECT_TRUE(contains(log, "addresses no device of that group")) << log;
        EXPECT_TRUE(contains(log, "not a remote QARNM of group LN")) << log;
        expect_group(ln, G_P_PAIR, G_S_PAIR);
        // The group's own paired manager still acts: a swap of LO through its remote commands.
        const e2e_result g = run("sitegrab", {"-g", "LO", "-t", E2E_LONG_T});
        EXPECT_EQ(g.status, 1) << g.out << g.err << traffic();
        expect_group(group("LO"), G_S_PAIR, G_P_PAIR);
        break;
    }
    case gcase::other_path_group_ldev: {
        // OT's paired manager sends its own device's serial, unit and LDEV number, but the path
        // of LN's first S-VOL on the same port: the array would take the LU at the path.
        const e2e_group &ln = group("LN");
        rdcfg_dev ota{};
        ASSERT_TRUE(peer_definition("OT", "OTa", &ota)) << traffic();
        const int lna_lun = ota.lun - (300 - ln.ldev);
        EXPECT_EQ(peer_rcmd_on("OT", ota, SC_ERASEPAIR, [&](rcm_rcmd &m) { m.p3 = lna_lun; }), -1) << traffic();
        EXPECT_EQ(peer_rcmd_on("OT", ota, SC_ERASEPAIR, [&](rcm_rcmd &m) { m.p3 = lna_lun, m.serial = -1; }), -1)
            << traffic();
        EXPECT_TRUE(contains(root.read_file("mgrsim.err"), "addresses no device of that group")) << traffic();
        expect_group(ln, G_P_PAIR, G_S_PAIR);
        e2e_expect_group_arrays(root, w_, group("OT"), G_P_PAIR, G_S_PAIR);
        break;
    }
    case gcase::insystem_mu_without_pair: {
        // OTa has no in-system pair under MU# 1, so the status there names no P-VOL: the
        // zeros of SMPL, LDEV 0 at port 0, target 0, LUN 0, must not pass for one. LDEV 0
        // has an in-system pair of no group under MU# 1.
        rdcfg_dev ota{};
        ASSERT_TRUE(peer_definition("OT", "OTa", &ota)) << traffic();
        const std::string before = e2e_showpair(root, w_, -1, 64016, 0, "1");
        ASSERT_TRUE(contains(before, "PAIR")) << before;
        EXPECT_EQ(peer_rcmd_on("OT", ota, SC_ERASEPAIR,
                               [](rcm_rcmd &m) {
                                   m.mode = CMD_M_PAIR | CMD_M_XALF;
                                   m.fctbl = FCTBL_NONE;
                                   m.p1 = m.p2 = m.p3 = 0;
                                   m.p4 = 1;
                                   m.objno = 0;
                               }),
                  -1)
            << traffic();
        EXPECT_EQ(e2e_showpair(root, w_, -1, 64016, 0, "1"), before);
        expect_group(group("LN"), G_P_PAIR, G_S_PAIR);
        break;
    }
    case gcase::two_addresses_answers_lost:
    case gcase::two_sources_answers_lost: {
        // Both answers of the first delete are lost: its two tries at the first address, then
        // the second address, which reaches the same paired manager, under the same id: it
        // gets the answer kept, and the pair is not deleted a second time. (Two rules: the
        // second counts only what the first let pass.)
        relay_.add(remote_delete(BA, 1, act::drop));
        relay_.add(remote_delete(BA, 1, act::drop));
        const e2e_result g = run("sitegrab", {"-g", "LO", "-t", "30"});
        EXPECT_EQ(g.status, 1) << g.out << g.err << traffic();
        EXPECT_EQ(g.out, DONE[1]) << g.err;
        EXPECT_GE(relay_.dropped(BA, R_RCMD_ACK), 2) << traffic();
        // Both later tries were copies to it: the one at the first address and the one at the
        // second (a new id there would have run the delete again).
        EXPECT_GE(text_count(root.read_file("mgrsim1.err"), SERVED_AGAIN), 2) << traffic();
        expect_group(group("LO"), G_S_PAIR, G_P_PAIR);
        break;
    }
    case gcase::swap2_first_delete_answer_lost: {
        // Both tries of the first pair's delete reach the paired manager, which deletes the
        // pair once; both answers are lost. The pair reads SMPL: the delete is done, and the
        // other pairs are deleted and every pair made again.
        relay_.add(remote_delete(BA, 1, act::drop));
        relay_.add(remote_delete(BA, 1, act::drop));
        const size_t logged = log_text().size();
        const e2e_result g = run("sitegrab", {"-g", "LO", "-t", E2E_LONG_T});
        EXPECT_GE(relay_.dropped(BA, R_RCMD_ACK), 2) << traffic();
        EXPECT_GE(text_count(root.read_file("mgrsim1.err"), SERVED_AGAIN), 1) << traffic();
        expect_lo_swapped(g, logged);
        break;
    }
    case gcase::swap2_first_delete_server_killed: {
        // The paired manager has handed the first delete to the array when it is killed; it
        // starts again while the command is held (so that its next request finds it), and
        // refuses the copy of the delete, whose answer it never wrote down.
        std::atomic<pid_t> grab{0};
        const auto holds = [this] { return text_count(e2e_slurp(root.path("disksim.err")), "holding an answer"); };
        const size_t logged = log_text().size();
        e2e_result g;
        {
            e2e_on_cue killer(holds, [&] {
                const pid_t cmd = e2e_started(grab);
                if (cmd > 0) ::kill(cmd, SIGSTOP);
                ::kill(sites_.manager_pid(1), SIGKILL);
                root.write_file("disksim.release", "");
                sites_.managers(env_, {1});
                if (cmd > 0) ::kill(cmd, SIGCONT);
            });
            g = run("sitegrab", {"-g", "LO", "-t", E2E_LONG_T}, {}, &grab);
            EXPECT_TRUE(killer.cued()) << "the array never held an answer";
        }
        expect_lo_swapped(g, logged);
        break;
    }
    case gcase::swap2_second_create_answer_lost: {
        const size_t logged = log_text().size();
        const e2e_result g = run("sitegrab", {"-g", "LO", "-t", E2E_LONG_T});
        expect_lo_swapped(g, logged);
        break;
    }
    case gcase::zero_tail_then_swap: {
        // The paired manager's host stopped between an entry's write and its flush: zeros
        // behind the last entry. They are a cut entry, dropped; the takeover is a swap.
        sites_.stop_manager(1);
        const std::string file = record_file(1);
        ASSERT_FALSE(file.empty());
        {
            std::ofstream(file, std::ios::binary | std::ios::app) << std::string(400, '\0');
        }
        sites_.managers(env_, {1});
        ASSERT_FALSE(HasFatalFailure());
        const e2e_result g = run("sitegrab", {"-g", "LO", "-t", "30"});
        EXPECT_EQ(g.status, 1) << g.out << g.err << traffic();
        EXPECT_EQ(g.out, DONE[1]) << g.err;
        expect_group(group("LO"), G_S_PAIR, G_P_PAIR);
        expect_group(group("LN"), G_P_PAIR, G_S_PAIR);
        break;
    }
    case gcase::removed_record_then_copies: {
        // The paired manager's record is removed while it runs: it is written again from
        // memory, so that after a restart the late copies of the swap's deletes run nothing.
        const std::string file = record_file(1);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(std::remove(file.c_str()), 0);
        relay_.add(late_copy(AB, R_RCMD));
        const e2e_result g = run("sitegrab", {"-g", "LO", "-t", "30"});
        EXPECT_EQ(g.status, 1) << g.out << g.err << traffic();
        EXPECT_EQ(g.out, DONE[1]) << g.err;
        EXPECT_TRUE(contains(root.read_file("mgrsim1.err"), "was removed or replaced")) << traffic();
        restart(1);
        ASSERT_FALSE(HasFatalFailure());
        release_and_wait(AB, {{R_RCMD, R_RCMD_ACK}});
        expect_group(group("LO"), G_S_PAIR, G_P_PAIR);
        break;
    }
    }
}

std::vector<group_case> group_cases()
{
    struct kind {
        const char *name;
        gcase what;
        bool every_shape; // else the plain shape only
    };
    const kind kinds[] = {
        {"swap9_copies_restart_paired", gcase::swap9_copies_restart_paired, true},
        {"swap2_copies_restart_paired", gcase::swap2_copies_restart_paired, true},
        {"swap2_copies_restart_local", gcase::swap2_copies_restart_local, false},
        {"svol_takeover_restart_paired", gcase::svol_takeover_restart_paired, false},
        {"wait_psus_answered_twice", gcase::wait_psus_answered_twice, true},
        {"wait_pair_answered_twice", gcase::wait_pair_answered_twice, false},
        {"wait_after_local_restart", gcase::wait_after_local_restart, true},
        {"second_peer", gcase::second_peer, false},
        {"other_path_group_ldev", gcase::other_path_group_ldev, false},
        {"insystem_mu_without_pair", gcase::insystem_mu_without_pair, false},
        {"two_addresses_answers_lost", gcase::two_addresses_answers_lost, true},
        {"two_sources_answers_lost", gcase::two_sources_answers_lost, false},
        {"zero_tail_then_swap", gcase::zero_tail_then_swap, true},
        {"removed_record_then_copies", gcase::removed_record_then_copies, false},
        {"swap2_first_delete_answer_lost", gcase::swap2_first_delete_answer_lost, false},
        {"swap2_first_delete_server_killed", gcase::swap2_first_delete_server_killed, false},
        {"swap2_second_create_answer_lost", gcase::swap2_second_create_answer_lost, false},
    };
    const std::pair<const char *, e2e_shape> shapes[] = {
        {"sync", e2e_shape::sync}, {"async", e2e_shape::async}, {"syncctg", e2e_shape::syncctg},
        {"ctqm", e2e_shape::ctqm}};
    static std::vector<std::string> names;
    names.reserve(64);
    std::vector<group_case> v;
    for (const kind &k : kinds)
        for (const auto &[sn, sh] : shapes) {
            if (!k.every_shape && sh != e2e_shape::sync) continue;
            names.push_back(std::string(k.name) + "_" + sn);
            v.push_back({names.back().c_str(), k.what, sh});
        }
    return v;
}

INSTANTIATE_TEST_SUITE_P(groups, e2e_lossy_groups, ::testing::ValuesIn(group_cases()),
                         [](const ::testing::TestParamInfo<group_case> &i) { return std::string(i.param.name); });

} // namespace

