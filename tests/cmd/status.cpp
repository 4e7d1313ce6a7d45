// The status command bodies against replies that a scripted manager crafts: what each body
// sends, how it reads replies a plain scenario cannot produce (bad result words, unknown
// attributes and events, unterminated names, units outside the login table, resource
// groups beyond the map, a manager that goes away mid-stream) and the codes it computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "cmd/duoevt.h"
#include "lib/exitcode.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "lib/query.h"
#include "lib/wire/debug.h"
#include "tests/cmd/cmdworld.h"
#include "tests/support/mgrfix.h"
#include "tests/support/textcat.h"

namespace {

// The scripted handler of one message type: the test's function answers each request. The
// server's thread may still be in the last call of a script (past the reply that ended the
// command) when the test puts the next one in place, so each call holds its own reference.
using script_fn = std::function<void(fakemgr_ctx &, uint8_t *, int)>;
std::mutex g_script_lock;
std::shared_ptr<const script_fn> g_script;
void set_script(script_fn fn)
{
    auto next = fn ? std::make_shared<const script_fn>(std::move(fn)) : nullptr;
    const std::lock_guard<std::mutex> hold(g_script_lock);
    g_script = std::move(next);
}
void trampoline(fakemgr_ctx &ctx, uint8_t *msg, int len)
{
    std::shared_ptr<const script_fn> fn;
    {
        const std::lock_guard<std::mutex> hold(g_script_lock);
        fn = g_script;
    }
    if (fn) (*fn)(ctx, msg, len);
}

class status_body : public mgr_test {
  protected:
    void SetUp() override
    {
        ctl_reset();
        evt_reset();
        evt_dspside = 0;
        mgrlink_reset();
        std::string why;
        ASSERT_EQ(sim_load_text(model, MGRFIX_SCENARIO, &why), 0) << why;
        ASSERT_EQ(fakemgr_open(srv, &model, inst_get(), dom_get()), 0);
        // The server closes its mailslot when it stops, so a client sees it gone.
        th = clock_serve_thread([this] {
            fakemgr_run(srv);
            fakemgr_close(srv);
        });
        ASSERT_EQ(cm_open(), 0);
        r = &evt_cmd[0];
        r->mun = -1;
        r->timeout = r->interval = -1;
        std::strcpy(r->group, "G1");
        r->tkind = EVT_TK_GROUP;
    }
    void TearDown() override
    {
        mgr_test::TearDown();
        fakemgr_setup(); // the built-in handlers again
        set_script(nullptr);
        auth_reset();
        dbg_mgrinfo = 0;
        evt_reset();
    }
    void script(int type, script_fn fn)
    {
        set_script(std::move(fn));
        fakemgr_register(type, trampoline);
    }
    // Runs a body with standard output and error captured.
    int capture(const std::function<int()> &body)
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int rc = body();
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return rc;
    }

    evt_cmdrec *r = nullptr;
    std::string out, err;
};

// ---------------------------------------------------------------------------------------
// duoexpect and duoprobe

// A volume-check reply: result word and the fields the bodies read.
struct volreply {
    int32_t result = 0;
    uint8_t attr = 2, fence = 2, ctgid = 0, minap = 0, blocked = 0;
    int32_t status = 0x4;
};

struct probecase {
    const char *name;
    uint32_t command;
    uint32_t flags;
    uint8_t copymode;
    int dspside;
    volreply reply;
    int result;
    const char *out;
    const char *err;
};

std::string probe_name(const ::testing::TestParamInfo<probecase> &i) { return i.param.name; }

class status_volreq : public status_body, public ::testing::WithParamInterface<probecase> {};

volreply rep(int32_t result, uint8_t attr, uint8_t fence, int32_t status, uint8_t ctgid = 0,
             uint8_t minap = 0, uint8_t blocked = 0)
{
    volreply v;
    v.result = result;
    v.attr = attr;
    v.fence = fence;
    v.status = status;
    v.ctgid = ctgid;
    v.minap = minap;
    v.blocked = blocked;
    return v;
}

const probecase PROBECASES[] = {
    {"positive_result_word", EVT_DUOPROBE, 0, 0, 0, rep(3, 2, 2, 4), -30, "",
     "duoprobe : Return code error(rc = 3).\n"},
    {"manager_error", EVT_DUOPROBE, 0, 0, 0, rep(-19, 2, 2, 4), -19, "", "duoprobe : execution error.\n"},
    // A group without a paired site (no configuration that verifies has one: the manager's
    // side of it is tested with the monitor's waits).
    {"expect_no_paired_site", EVT_DUOEXPECT, EVT_F_NOWAIT, 0, 0, rep(-17, 2, 2, 4), -17, "",
     "duoexpect : execution error.\n"},
    {"wait_timeout_is_silent", EVT_DUOEXPECT, EVT_F_NOWAIT, 0, 0, rep(-24, 2, 2, 4), -24, "", ""},
    {"unknown_attribute", EVT_DUOPROBE, 0, 0, 0, rep(0, 7, 2, 4), -30, "",
     "duoprobe : Volstat code error(code = 7).\n"},
    {"jv_async_svol_pful_ss", EVT_DUOPROBE, EVT_F_ENC2, 0, 0, rep(0, 3, 14, 0x1000, 9), 57,
     "duoprobe : Volstat is S-VOL.[status = PAIR fence = ASYNC CTGID = 9]\n", ""},
    {"jv_async_pful_dspside", EVT_DUOPROBE, 0, 0, 1, rep(0, 3, 14, 0x1000, 9), 3,
     "duoprobe : Volstat is S-VOL.[status = PFUL fence = ASYNC CTGID = 9]\n", ""},
    {"insystem_pfus_s", EVT_DUOPROBE, EVT_F_ENC1, 1, 0, rep(0, 2, 0, 0x2000), 28,
     "duoprobe : Volstat is P-VOL.[status = PSUS]\n", ""},
    {"insystem_ctg_blocked", EVT_DUOPROBE, 0, 1, 0, rep(0, 3, 4, 0x4, 7, 0, 1), 3,
     "duoprobe : Volstat is S-VOL.[status = PAIR CTGID = 7 LDEV = BLOCKED ]\n", ""},
    {"remote_minap_without_ctg", EVT_DUOPROBE, 0, 0, 0, rep(0, 2, 1, 0x4, 0, 1), 2,
     "duoprobe : Volstat is P-VOL.[status = PAIR fence = STATUS MINAP = 0 ]\n", ""},
    {"smpl_blocked", EVT_DUOPROBE, 0, 0, 0, rep(0, 1, 0, 0x1, 0, 0, 1), 1,
     "duoprobe : Volstat is SMPL.[status = SMPL LDEV = BLOCKED ]\n", ""},
    {"s_takes_psus_on_any_bit", EVT_DUOPROBE, EVT_F_ENC1, 0, 0, rep(0, 3, 2, 0x0c), 34,
     "duoprobe : Volstat is S-VOL.[status = PAIR,PSUS fence = DATA]\n", ""},
    {"ss_takes_pair_on_any_bit", EVT_DUOPROBE, EVT_F_ENC2, 0, 0, rep(0, 3, 2, 0x0c), 33,
     "duoprobe : Volstat is S-VOL.[status = PAIR,PSUS fence = DATA]\n", ""},
    {"mixed_status_is_9", EVT_DUOPROBE, EVT_F_ENC2, 0, 0, rep(0, 2, 2, 0x21), 29,
     "duoprobe : Volstat is P-VOL.[status = SMPL,SSUS fence = DATA]\n", ""},
    {"expect_nowait_status_0_is_smpl", EVT_DUOEXPECT, EVT_F_NOWAIT, 0, 0, rep(0, 1, 0, 0), 1,
     "duoexpect : status is SMPL.\n", ""},
    {"expect_nowait_pful_dspside", EVT_DUOEXPECT, EVT_F_NOWAIT, 0, 1, rep(0, 2, 4, 0x1000), 3,
     "duoexpect : status is PFUL.\n", ""},
    {"expect_nowaits_ssws", EVT_DUOEXPECT, EVT_F_NOWAIT | EVT_F_SVOLSIDE, 0, 0, rep(0, 3, 4, 0x4000), 4,
     "duoexpect : status is SSUS.\n", ""},
    {"expect_nowait_ssus_without_svol_side", EVT_DUOEXPECT, EVT_F_NOWAIT, 0, 0, rep(0, 3, 4, 0x4000), -27, "",
     "duoexpect :Inconsistent status.(status = SSUS)\n"},
};

TEST_P(status_volreq, reads_the_reply_into_output_and_result)
{
    const probecase &c = GetParam();
    evt_dspside = c.dspside;
    r->command = c.command;
    r->flags = c.flags;
    r->copymode = c.copymode;
    const volreply v = c.reply;
    script(L_WTEVT, [v](fakemgr_ctx &ctx, uint8_t *msg, int) {
        wtevt_msg m;
        std::memcpy(&m, msg, sizeof m);
        m.body.attr = v.attr;
        m.body.fence = v.fence;
        m.body.ctgid = v.ctgid;
        m.body.minap = v.minap;
        m.body.blocked = v.blocked;
        m.body.status = v.status;
        m.body.jid = 33;
        m.body.volflags = 1;
        std::memcpy(msg, &m, sizeof m);
        fakemgr_reply(ctx, msg, 0, v.result, L_WTEVT_SZ);
    });
    const char *prog = c.command == EVT_DUOEXPECT ? "duoexpect" : "duoprobe";
    EXPECT_EQ(capture([&] { return evt_volreq(prog, r); }), c.result);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    if (c.reply.result == 0) {
        EXPECT_EQ(r->attr, c.reply.attr);
        EXPECT_EQ(r->jid, 33);
        EXPECT_EQ(r->volflags, 1);
    }
    if (c.result == -27) {
        EXPECT_TRUE(log_has(logs,
                            "duoexpect :Inconsistent status.(status = SSUS),(bitmap = "
                            "0x00004000)\n"))
            << logs.text();
    }
}

INSTANTIATE_TEST_SUITE_P(cases, status_volreq, ::testing::ValuesIn(PROBECASES), probe_name);

// A wait that timed out on the local host (-24, a paired manager that acknowledged and never
// answered) is sent once more; only a second -24 is an execution error.
TEST_F(status_body, expect_sends_a_wait_timed_out_on_the_local_host_once_more)
{
    struct row {
        int fails;
        int result;
        const char *out, *err;
    };
    for (const row &c : {row{1, 0, "duoexpect : Wait status done.\n", ""},
                         row{2, EX_EWSLTO, "", "duoexpect : execution error.\n"}}) {
        int sent = 0;
        script(L_WTEVT, [&sent, c](fakemgr_ctx &ctx, uint8_t *msg, int) {
            fakemgr_reply(ctx, msg, 0, ++sent <= c.fails ? EX_EWSLTO : 0, L_WTEVT_SZ);
        });
        r->command = EVT_DUOEXPECT;
        r->timeout = 500;
        EXPECT_EQ(capture([&] { return evt_expect("duoexpect", r); }), c.result) << c.fails;
        EXPECT_EQ(sent, 2) << c.fails;
        EXPECT_EQ(out, c.out) << c.fails;
        EXPECT_EQ(err, c.err) << c.fails;
    }
}

TEST_F(status_body, volume_request_carries_the_record_and_bounds_its_names)
{
    std::vector<wtevt_msg> seen;
    script(L_WTEVT, [&seen](fakemgr_ctx &ctx, uint8_t *msg, int) {
        wtevt_msg m;
        std::memcpy(&m, msg, sizeof m);
        seen.push_back(m);
        fakemgr_reply(ctx, msg, 0, 0, L_WTEVT_SZ);
    });
    struct {
        uint32_t command, flags;
        int32_t subfn;
    } const rows[] = {
        {EVT_DUOPROBE, 0, 1},
        {EVT_DUOPROBE, EVT_F_RMTCHK, 4},
        {EVT_DUOEXPECT, 0, 2},
        {EVT_DUOEXPECT, EVT_F_LOCAL, 5},
        {EVT_DUOEXPECT, EVT_F_SVOLSIDE, 12},
        {EVT_DUOEXPECT, EVT_F_LOCAL | EVT_F_SVOLSIDE, 15},
        {EVT_SITEGRAB, EVT_F_RMTCHK, 1}, // only duoprobe's command code checks remotely
    };
    // A 63-character pair volume name does not fit the 32-byte field: it is cut, terminated.
    std::memset(r->pairvol, 'v', 63);
    std::memset(r->group, 'g', 31);
    r->tkind = EVT_TK_PAIRVOL;
    r->wstatus = 0x1004;
    r->timeout = 500;
    r->interval = 100;
    r->mun = 65;
    r->copymode = 1;
    for (const auto &row : rows) {
        r->command = row.command;
        r->flags = row.flags;
        capture([&] { return evt_volreq("cmd", r); });
    }
    ASSERT_EQ(seen.size(), std::size(rows));
    for (size_t i = 0; i < seen.size(); i++) EXPECT_EQ(seen[i].body.subfn, rows[i].subfn) << i;
    const wtevt_msg &m = seen.back();
    // 31 characters and the NUL, built in place (GCC 12 takes `std::string(31, 'g') + '\0'`
    // inlined for an overflow).
    std::string group(32, 'g'), pvol(32, 'v');
    group[31] = pvol[31] = '\0';
    EXPECT_EQ(std::string(m.body.group, 32), group);
    EXPECT_EQ(std::string(m.body.pvol, 32), pvol);
    EXPECT_EQ(m.body.copymode, 1);
    EXPECT_EQ(m.body.wanted, 0x1004);
    EXPECT_EQ(m.body.timeout, 500);
    EXPECT_EQ(m.body.interval, 100);
    EXPECT_EQ(m.body.mun, 65);
    // A group target sends no volume name.
    r->tkind = EVT_TK_GROUP;
    capture([&] { return evt_volreq("cmd", r); });
    EXPECT_EQ(seen.back().body.pvol[0], 0);
}

// A debug reply with a negative result word, which no running manager gives: the command
// cannot start its debug package and ends with EX_ATTDBG before it asks anything else.
TEST_F(status_body, a_failing_debug_reply_ends_the_command_with_minus_6)
{
    std::vector<int32_t> subs;
    script(L_DEBUG, [&subs](fakemgr_ctx &ctx, uint8_t *msg, int) {
        dbgmsg d;
        std::memcpy(&d, msg, sizeof d);
        subs.push_back(d.sub);
        fakemgr_reply(ctx, msg, 0, -1, L_DEBUG_SZ);
    });
    cm_close(); // the command opens its own link
    argv_buf args({"duoprobe", "-g", "G1", "-d", "d1"});
    const ctl_callbacks cb = {evt_selcmd, evt_option, evt_execute, evt_finish};
    EXPECT_EQ(capture([&] { return ctl_run(args.argc(), args.argv(), &cb); }), EX_ATTDBG);
    EXPECT_EQ(subs, std::vector<int32_t>{DBG_GETCMDTRC});
    EXPECT_NE(err.find("duoprobe: [EX_ATTDBG] Can't be attached to a Debug layer\n"), std::string::npos)
        << err;
    EXPECT_EQ(out, "");
}

// ---------------------------------------------------------------------------------------
// duowatch

// One event reply of a stream.
struct evreply {
    int32_t result = 0;
    int32_t event = 1;
    int oldst = 1, newst = 2;
    int32_t unit = 0;
    uint16_t rsgid = 0;
    bool last = false;
};

evreply ev(int32_t event, int unit, uint16_t rsgid, bool last = false, int32_t result = 0)
{
    evreply e;
    e.event = event;
    e.unit = unit;
    e.rsgid = rsgid;
    e.last = last;
    e.result = result;
    return e;
}

class status_watch : public status_body {
  protected:
    // Answers the registration with the replies, one after another; stop_after: the server
    // stops (and its mailslot goes) after that many replies.
    void stream(std::vector<evreply> replies, int stop_after = -1)
    {
        script(L_RDEVT, [replies, stop_after](fakemgr_ctx &ctx, uint8_t *msg, int) {
            int n = 0;
            for (const evreply &e : replies) {
                rdevt_msg m;
                std::memcpy(&m, msg, sizeof m);
                // Names that fill their fields with no terminator.
                std::memset(m.group, 'G', sizeof m.group);
                std::memset(m.pvol, 'p', sizeof m.pvol);
                std::memcpy(reinterpret_cast<uint8_t *>(&m) + 168, &e.event, 4);
                m.fence = static_cast<uint8_t>(e.oldst);
                m.status = static_cast<uint8_t>(e.newst);
                m.port = 1;
                m.tid = 2;
                m.lun = 3;
                m.ldev = 300;
                m.unitid = e.unit;
                m.rsgid = e.rsgid;
                m.opcode = e.last ? EVT_LAST : 0x101;
                fakemgr_reply(ctx, &m, 0, e.result, L_RDEVT_SZ);
                if (++n == stop_after) {
                    ctx.srv->stop = true;
                    return;
                }
            }
        });
    }
    // A login table of two units: unit 0 logged in with resource groups 0 and 5, unit 1
    // without a login; the manager asks for the resource-group checks.
    void logins()
    {
        auth_unit *t = auth_table_alloc(2);
        t[0].serial = 64015;
        auth_setbit(t[0].rsgmap, 0);
        auth_setbit(t[0].rsgmap, 5);
        evt_setauth(r, t);
        dbg_mgrinfo = static_cast<int32_t>(0x80000000u);
    }
};

const std::string WHEAD = "Group    Pair vol       Port  targ# lun#   LDEV#...Oldstat code -> Newstat code\n";
// The names fill their 32-byte fields: printed whole, and nothing after them.
const std::string NAMES = std::string(32, 'G') + " " + std::string(32, 'p');
const std::string LINE0 = NAMES + " CL1-B     2    3     300...COPY    0x01 -> PAIR    0x02\n";
const std::string LINE1 = NAMES + " CL1-B1    2    3     300...COPY    0x01 -> PAIR    0x02\n";

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

TEST_F(status_watch, resource_group_filter_by_unit_and_login)
{
    logins();
    r->command = EVT_DUOWATCH;
    stream({ev(1, 0, 5),    // logged-in unit, permitted group: shown
            ev(1, 0, 6),    // not permitted
            ev(1, 0, 1024), // beyond the map: no login can permit it
            ev(1, 1, 0),    // unit without a login: group 0 shown
            ev(1, 1, 5),    // ... any other group not
            ev(1, 1, 1024), // ... beyond the map passes as group 0
            ev(1, 99, 0),   // a unit outside the table: not shown, logged
            ev(1, -1, 0, true)});
    EXPECT_EQ(capture([&] { return evt_monitor("duowatch", r); }), 3);
    EXPECT_EQ(out, WHEAD + LINE0 + LINE1 + LINE1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(log_count(logs, "The unit of the event is not known(unit = "), 2) << logs.text();
}

// The wait for the next event is the one wait on the manager without a limit: an event that
// comes long after the link's bound is still reported, and the bound holds again after it.
TEST_F(status_watch, waits_for_the_next_event_beyond_the_links_bound)
{
    r->command = EVT_DUOWATCH;
    const int32_t bound = cm_getsilence();
    ASSERT_GT(bound, 0);
    script(L_RDEVT, [bound](fakemgr_ctx &ctx, uint8_t *msg, int) {
        // The event comes after twice the bound: the handler sleeps through the clock, so
        // the command's waits run the clock up to it.
        clock_sleep_us(2 * int64_t{bound} * 10000);
        rdevt_msg m;
        std::memcpy(&m, msg, sizeof m);
        const int32_t event = 1;
        std::memcpy(reinterpret_cast<uint8_t *>(&m) + 168, &event, 4);
        m.fence = 1;
        m.status = 2;
        m.opcode = EVT_LAST;
        fakemgr_reply(ctx, &m, 0, 0, L_RDEVT_SZ);
    });
    const int64_t t0 = clk->mono_us();
    EXPECT_EQ(capture([&] { return evt_monitor("duowatch", r); }), 1) << logs.text();
    EXPECT_GE(clk->mono_us() - t0, 2 * int64_t{bound} * 10000);
    EXPECT_EQ(cm_getsilence(), bound);
    EXPECT_FALSE(log_has(logs, "QARNM is dead")) << logs.text();
}

TEST_F(status_watch, without_the_manager_check_every_unit_passes)
{
    logins();
    dbg_mgrinfo = 0;
    r->command = EVT_DUOWATCH;
    stream({ev(1, 99, 6), ev(2, 0, 1024, true)});
    EXPECT_EQ(capture([&] { return evt_monitor("duowatch", r); }), 2);
    EXPECT_EQ(log_count(logs, "is not known"), 0);
}

// More replies than a client's queue holds (10): the manager waits a tick at a time for room
// while the command reads, so this runs on the host clock; a fake clock would race through
// those waits while the command still reads. The header comes again before the 21st line.
TEST_F(status_watch, a_long_stream_repeats_its_header_every_twenty_lines)
{
    clk.reset();
    r->command = EVT_DUOWATCH;
    std::vector<evreply> v(45, ev(1, 0, 0));
    v.back().last = true;
    stream(v);
    EXPECT_EQ(capture([&] { return evt_monitor("duowatch", r); }), 45);
    EXPECT_EQ(out, WHEAD + repeat(LINE0, 20) + WHEAD + repeat(LINE0, 20) + WHEAD + repeat(LINE0, 5));
    EXPECT_EQ(err, "");
}

// A run that reports more than 255 events leaves with 255, not with the count's low byte
// (0 would read as no event at all). The whole command runs, its other requests answered by the built-in handler; on the host clock, as
// above, since the stream is longer than a client's queue.
TEST_F(status_watch, an_event_count_past_255_leaves_as_255_not_as_zero)
{
    clk.reset();
    const fakemgr_handler kept = fakemgr_handler_get(L_RDEVT);
    std::vector<evreply> v(300, ev(1, 0, 0));
    v.back().last = true;
    stream(v);
    const std::shared_ptr<const script_fn> events = g_script;
    script(L_RDEVT, [events, kept](fakemgr_ctx &ctx, uint8_t *msg, int len) {
        rdevt_msg m;
        std::memcpy(&m, msg, sizeof m);
        // The registration carries only the mode bits; the unit and group queries go on.
        if (m.opcode & ~7)
            kept(ctx, msg, len);
        else
            (*events)(ctx, msg, len);
    });
    {
        // Arrays that ask for no login: the run goes straight to its events.
        std::lock_guard<std::mutex> l(model.mu);
        for (auto &[serial, a] : model.arrays) {
            a.needlogin = false;
            a.capbits = 0;
        }
    }
    cm_close(); // the command opens its own link
    argv_buf args({"duowatch", "-g", "G1"});
    const ctl_callbacks cb = {evt_selcmd, evt_option, evt_execute, evt_finish};
    EXPECT_EQ(capture([&] { return ctl_run(args.argc(), args.argv(), &cb); }), 255);
    // The program's exit closes its log and trace files; in process the test closes them.
    EXPECT_EQ(qarndg_exit(), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 300 + 15) << "every event and a header per twenty";
}

TEST_F(status_watch, stream_errors_end_the_run_with_what_was_printed)
{
    r->command = EVT_DUOWATCH;
    stream({ev(1, 0, 0), ev(7, 0, 0, true)});
    EXPECT_EQ(capture([&] { return evt_monitor("duowatch", r); }), -30);
    EXPECT_EQ(out, WHEAD + LINE0);
    EXPECT_EQ(err, "duowatch[02] : Return event error(event = 7).\n");

    stream({ev(0, 0, 0), ev(0, 0, 0, true, 4)});
    EXPECT_EQ(capture([&] { return evt_monitor("duowatch", r); }), -30);
    EXPECT_EQ(out, "No event. \n");
    EXPECT_EQ(err, "duowatch[02] : Return code error(rc = 4).\n");
}

TEST_F(status_watch, a_manager_gone_mid_stream_ends_with_an_execution_error)
{
    r->command = EVT_DUOWATCH;
    stream({ev(1, 0, 0), ev(1, 0, 0), ev(1, 0, 0, true)}, 1);
    EXPECT_EQ(capture([&] { return evt_monitor("duowatch", r); }), -1);
    EXPECT_EQ(out, WHEAD + LINE0);
    EXPECT_EQ(err, "duowatch[02] : execution error.\n");
}

// ---------------------------------------------------------------------------------------
// duofresh in sitegrab's takeover mode, and a long listing

TEST_F(status_body, currency_check_in_takeover_mode_accepts_async_svols)
{
    struct vol {
        uint8_t attr, status, fence;
    };
    std::vector<vol> vols = {{3, 2, 4}, {3, 6, 4}, {3, 6, 14}, {3, 2, 14}};
    script(L_RDEVT, [&vols](fakemgr_ctx &ctx, uint8_t *msg, int) {
        rdevt_msg m;
        std::memcpy(&m, msg, sizeof m);
        const int at = m.devcur;
        if (at < static_cast<int>(vols.size())) {
            m.attr = vols[static_cast<size_t>(at)].attr;
            m.status = vols[static_cast<size_t>(at)].status;
            m.fence = vols[static_cast<size_t>(at)].fence;
            m.devcur = at + 1;
        } else {
            m.devcur = 0;
        }
        std::memcpy(msg, &m, sizeof m);
        fakemgr_reply(ctx, msg, 0, 0, L_RDEVT_SZ);
    });
    r->command = EVT_SITEGRAB;
    EXPECT_EQ(capture([&] { return evt_curchk("sitegrab", r, 1); }), 0);
    EXPECT_EQ(out, "sitegrab : Currency check done.\n");
    // The plain check lists all four.
    EXPECT_EQ(capture([&] { return evt_curchk("duofresh", r, 0); }), -31);
    EXPECT_EQ(err, "duofresh : Volume currency error.\n");

    // 25 listed volumes: the header before the 1st and the 21st.
    vols.assign(25, vol{2, 2, 2});
    EXPECT_EQ(capture([&] { return evt_curchk("duofresh", r, 0); }), -31);
    const std::string head =
        "Group    Pair vol       Port  targ# lun# LDEV#...P/S   Status Fence  To be...\n";
    EXPECT_EQ(text_count(out, head), 2);
}

TEST_F(status_body, currency_check_stops_at_a_failed_request)
{
    struct {
        int word, result;
        const char *err;
    } const cases[] = {
        {-17, -17, "duofresh : Volume currency error.\nduofresh : execution error.\n"},
        {5, -30, "duofresh : Volume currency error.\nduofresh : Return code error(rc = 5).\n"},
    };
    for (const auto &c : cases) {
        int calls = 0;
        script(L_RDEVT, [&calls, &c](fakemgr_ctx &ctx, uint8_t *msg, int) {
            rdevt_msg m;
            std::memcpy(&m, msg, sizeof m);
            calls++;
            m.attr = 2;
            m.devcur = calls;
            std::memcpy(msg, &m, sizeof m);
            fakemgr_reply(ctx, msg, 0, calls == 2 ? c.word : 0, L_RDEVT_SZ);
        });
        EXPECT_EQ(capture([&] { return evt_curchk("duofresh", r, 0); }), c.result) << c.word;
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(status_body, currency_check_ends_a_walk_that_does_not_advance)
{
    int calls = 0;
    script(L_RDEVT, [&calls](fakemgr_ctx &ctx, uint8_t *msg, int) {
        rdevt_msg m;
        std::memcpy(&m, msg, sizeof m);
        calls++;
        m.attr = 3;
        m.status = 2;
        m.fence = 2;
        m.devcur = 7; // always the same volume
        std::memcpy(msg, &m, sizeof m);
        fakemgr_reply(ctx, msg, 0, 0, L_RDEVT_SZ);
    });
    EXPECT_EQ(capture([&] { return evt_curchk("duofresh", r, 0); }), -30);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(log_has(logs, "duofresh : The volume walk does not advance(cursor = 7).\n")) << logs.text();
}

// ---------------------------------------------------------------------------------------
// duodrain

TEST_F(status_body, q_marker_wait_sends_the_marker_and_refuses_a_positive_word)
{
    wtsyn_msg got{};
    int32_t answer = 0;
    script(L_WTSYN, [&got, &answer](fakemgr_ctx &ctx, uint8_t *msg, int) {
        std::memcpy(&got, msg, sizeof got);
        wtsyn_msg m = got;
        m.outcome = WTSYN_DONE;
        m.seq = 0x10;
        m.refseq = 0x20;
        std::memcpy(msg, &m, sizeof m);
        fakemgr_reply(ctx, msg, 0, answer, L_WTSYN_SZ);
    });
    r->flags = EVT_F_QMARKER | EVT_F_FQ;
    r->qm_inc = 0xab;
    r->qm_seq = 0x12345678;
    r->timeout = 30;
    EXPECT_EQ(capture([&] { return evt_syncwait("duodrain", r); }), 0);
    EXPECT_EQ(got.given, 1);
    EXPECT_EQ(got.qm_inc, 0xab);
    EXPECT_EQ(got.qm_seq, 0x12345678u);
    EXPECT_EQ(got.timeout, 30);
    EXPECT_EQ(std::string(got.group), "G1");
    // A reference past the Q-Marker leaves nothing to settle.
    EXPECT_EQ(out,
              "UnitID  CTGID    Q-Marker  Status    Q-Num   QM-Cnt\n"
              "     0      0  0000000010  DONE          0        0\n");
    answer = 2;
    EXPECT_EQ(capture([&] { return evt_syncwait("duodrain", r); }), -30);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "duodrain : Return code error(rc = 2).\n");
}

} // namespace
