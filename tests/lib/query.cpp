// Type-9 queries against the stand-in manager, and the group-and-device check with the
// authentication table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "lib/auth.h"
#include "lib/names.h"
#include "lib/qarndg_dbg.h"
#include "lib/query.h"
#include "tests/support/mgrfix.h"

namespace {

class query_test : public mgr_test {
  protected:
    void SetUp() override
    {
        start(MGRFIX_SCENARIO);
        ASSERT_EQ(cm_open(), 0);
        ASSERT_EQ(cmc_debugf(DBG_GETCMDTRC, nullptr, 0, &ctl, &ring), 0);
    }
    trcctl ctl;
    trcring ring;
};

TEST_F(query_test, unit_id_and_information_of_a_serial)
{
    unit_info u{};
    EXPECT_EQ(cm_getunitid(64016, 0xFFFF, &u), 1);
    EXPECT_EQ(cm_getunitid(64015, 256, &u), 0);
    EXPECT_EQ(u.atype, 0x21);
    EXPECT_EQ(u.micro, 0x3412);
    EXPECT_EQ(u.rmu, 4);
    EXPECT_EQ(u.capword, 0xC0010000u); // group requests with capability bit 6
    EXPECT_EQ(cm_getunitid(99999, 0xFFFF, nullptr), -37);

    unit_info v{};
    EXPECT_EQ(cm_getunitinfo(0, 0, 0, &v), 0); // fibre loop address byte of the array
    EXPECT_EQ(v.serial, 64015);
    EXPECT_EQ(v.unitkind, 2);
    EXPECT_EQ(cm_getunitinfo(0, 7, 0, nullptr), -37);
}

// The unit read behind a port (target 0xFFFF, LUN 0) finds the port's own address: where an
// LU sits at LUN 0 of a plain port without a loop id the array reports it there, and the read
// refuses the port (-16, "ERROR(EXIST LDEV)"); a port without an LU there, or on a fibre loop,
// gives the loop address; port -1 the unit data alone.
class query_unit : public mgr_test {};

TEST_F(query_unit, unit_read_of_a_port_with_an_lu_at_lun_0_is_refused)
{
    start("array serial=64015 type=0x21\narray serial=64016 type=0x21 alpa=0xE8\n"
          "ldev serial=64015 ldev=7 port=CL1-A lun=0\nldev serial=64015 ldev=8 port=CL1-B lun=1\n"
          "ldev serial=64016 ldev=7 port=CL1-A lun=0\n"
          "instance units=64015,64016\n");
    ASSERT_EQ(cm_open(), 0);
    const struct {
        const char *what;
        int unit, port, rc;
    } rows[] = {
        {"an LU at LUN 0 of a plain port", 0, port_parse("CL1-A"), -16},
        {"a plain port with no LU at LUN 0", 0, port_parse("CL1-B"), 0},
        {"an LU at LUN 0 of a port on a fibre loop", 1, port_parse("CL1-A"), 0xE8},
        {"no port", 0, -1, 0},
    };
    for (const auto &r : rows) {
        unit_info u{};
        EXPECT_EQ(cm_getunitinfo(0, r.unit, r.port, &u), r.rc) << r.what;
    }
}

TEST_F(query_test, group_of_an_ldev_tries_the_mu_map_in_bit_order)
{
    char grp[32], pvol[32];
    uint8_t map[9] = {};
    map[0] = 0x01; // in-system MU# 0: no such device
    EXPECT_EQ(cm_getgrpdev(map, 0, 64015, 257, grp, pvol), -17);
    EXPECT_STREQ(grp, "");
    map[8] = 0x01; // bit 64: remote MU# 0
    EXPECT_EQ(cm_getgrpdev(map, 0, 64015, 257, grp, pvol), 0);
    EXPECT_STREQ(grp, "G1");
    EXPECT_STREQ(pvol, "d2");
}

TEST_F(query_test, group_information_and_the_walk_over_groups)
{
    grp_info g{};
    EXPECT_EQ(cm_getgrpinfo("G1", &g), 0);
    EXPECT_EQ(g.atype, 0x21);
    EXPECT_EQ(g.imu, 3);
    EXPECT_EQ(cm_getgrpinfo("NOPE", &g), -17);
    // A 40-character name is sent cut to its first 31.
    {
        std::lock_guard<std::mutex> l(model.mu);
        model.instances[0].groups[0].name = std::string(31, 'A');
    }
    EXPECT_EQ(cm_getgrpinfo(std::string(40, 'A').c_str(), &g), 0);

    int32_t cur = 0;
    char name[32];
    EXPECT_EQ(cm_nextgrp(&cur, name, &g), 0);
    EXPECT_EQ(cur, 1);
    EXPECT_EQ(std::string(name), std::string(31, 'A'));
    EXPECT_EQ(cm_nextgrp(&cur, name, &g), 0);
    EXPECT_EQ(cur, 0);
}

TEST_F(query_test, device_file_registration_completes_with_the_last_device)
{
    char grp[32];
    const uint8_t *rec = nullptr, *map = nullptr;
    const char *files[] = {"/dev/sdb", "sdc", "/x/sdd"};
    const int ldevs[] = {256, 257, 258};
    for (int i = 0; i < 3; i++) {
        char path[64];
        std::snprintf(path, sizeof path, "%s", files[i]);
        const int rc = cm_getgrpfile(64, path, 0, 64015, ldevs[i], grp, &rec, &map);
        EXPECT_EQ(rc, i == 2 ? 1 : 0);
        ASSERT_NE(rec, nullptr);
        EXPECT_STREQ(grp, "G1");
    }
    char path[64] = "";
    EXPECT_EQ(cm_getgrpfile(64, path, 0, 64015, 258, grp, &rec, &map), 1);
    EXPECT_STREQ(path, "sdd");
    // Another result: no record, result 0.
    char p2[64] = "sde";
    EXPECT_EQ(cm_getgrpfile(64, p2, 0, 64015, 999, grp, &rec, &map), 0);
    EXPECT_EQ(rec, nullptr);
}

// The group-and-device check, by the resource groups of the three devices of G1
// (0, 5 and 9) and the logins in the table.
struct chk_case {
    const char *name;
    bool login;            // unit 0 holds a serial
    std::vector<int> bits; // permitted resource groups of unit 0
    int table_units;       // entries of the table (0: no table)
    int rc;
    int exchanges; // EVT_TARGET requests sent
};

class chkgrpdev_test : public query_test, public ::testing::WithParamInterface<chk_case> {};

TEST_P(chkgrpdev_test, checks_each_device_of_the_group)
{
    const chk_case &c = GetParam();
    auth_unit *t = nullptr;
    if (c.table_units) {
        t = auth_table_alloc(c.table_units);
        if (c.login) t[0].serial = 64015;
        for (int b : c.bits) auth_setbit(t[0].rsgmap, b);
    }
    const int before = srv.served;
    EXPECT_EQ(cm_chkgrpdev(t, 1, "G1", ""), c.rc);
    EXPECT_EQ(srv.served - before, c.exchanges);
}

const chk_case chk_cases[] = {
    {"all_permitted", true, {0, 5, 9}, 2, 0, 4},
    {"group_zero_needs_bit_zero", true, {5, 9}, 2, -55, 1},
    {"stops_at_first_refused", true, {0, 9}, 2, -55, 2},
    {"no_login_group_zero_passes_others_fail", false, {}, 2, -55, 2},
    {"no_table_no_test", false, {}, 0, 0, 4},
};
INSTANTIATE_TEST_SUITE_P(cases, chkgrpdev_test, ::testing::ValuesIn(chk_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// A manager that answers the device walk with two cursors in turn: the walk ends when a
// cursor comes back, with -30 and a log line, instead of asking for ever.
TEST_F(query_test, chkgrpdev_ends_a_walk_of_alternating_cursors)
{
    static int calls;
    calls = 0;
    const fakemgr_handler kept = fakemgr_handler_get(L_RDEVT);
    fakemgr_register(L_RDEVT, [](fakemgr_ctx &ctx, uint8_t *msg, int) {
        rdevt_msg m;
        std::memcpy(&m, msg, sizeof m);
        m.devcur = ++calls % 2 ? 5 : 9;
        m.unitid = 0;
        m.rsgid = 0;
        std::memcpy(msg, &m, sizeof m);
        fakemgr_reply(ctx, msg, 0, 0, L_RDEVT_SZ);
    });
    auth_unit *t = auth_table_alloc(1);
    EXPECT_EQ(cm_chkgrpdev(t, 1, "G1", ""), -30);
    fakemgr_register(L_RDEVT, kept);
    EXPECT_EQ(calls, 3) << "cursors 5, 9, then 5 again";
    EXPECT_TRUE(log_has(logs, "cm_chkgrpdev : The device walk does not end(cursor = 5).\n")) << logs.lines();
}

// A manager that hands out a group cursor beside each device cursor, as the monitor does,
// and refuses a device cursor without the group cursor that came with it (-3): the walk
// sends both back.
TEST_F(query_test, chkgrpdev_sends_back_the_group_cursor_with_the_device_cursor)
{
    static int calls;
    calls = 0;
    const fakemgr_handler kept = fakemgr_handler_get(L_RDEVT);
    fakemgr_register(L_RDEVT, [](fakemgr_ctx &ctx, uint8_t *msg, int) {
        rdevt_msg m;
        std::memcpy(&m, msg, sizeof m);
        int32_t rc = 0;
        if (m.devcur != 0 && m.grpcur != 0x700 + m.devcur)
            rc = -3;
        else if (m.devcur < 3) {
            m.devcur = m.devcur + 1;
            m.grpcur = 0x700 + m.devcur;
        } else
            m.devcur = m.grpcur = 0;
        calls++;
        m.unitid = 0;
        m.rsgid = 0;
        std::memcpy(msg, &m, sizeof m);
        fakemgr_reply(ctx, msg, 0, rc, L_RDEVT_SZ);
    });
    auth_unit *t = auth_table_alloc(1);
    EXPECT_EQ(cm_chkgrpdev(t, 1, "G1", ""), 0);
    fakemgr_register(L_RDEVT, kept);
    EXPECT_EQ(calls, 4) << "three devices and the end of the walk";
}

TEST_F(query_test, chkgrpdev_edges)
{
    auth_unit *t = auth_table_alloc(2);
    t[0].serial = 64015;
    for (int b : {0, 5, 9}) auth_setbit(t[0].rsgmap, b);

    // A unit id beyond the table's entries is refused, never read.
    EXPECT_EQ(cm_chkgrpdev_n(t, 0, 1, "G1", ""), -37);

    // A resource group beyond the 1024-bit map fails closed on a unit with a login ...
    {
        std::lock_guard<std::mutex> l(model.mu);
        model.arrays[64015].ldevs[256].rsgid = 1024;
    }
    EXPECT_EQ(cm_chkgrpdev(t, 0, "G1", "d1"), -55);
    // ... and passes on a unit without one.
    t[0].serial = 0;
    EXPECT_EQ(cm_chkgrpdev(t, 0, "G1", "d1"), 0);

    // A manager answer of -29 (no such LDEV) counts as success.
    {
        std::lock_guard<std::mutex> l(model.mu);
        model.faults.push_back(sim_fault{"rdevt", 0, -1, -29, 1});
    }
    EXPECT_EQ(cm_chkgrpdev(t, 1, "G1", ""), 0);

    // Without bit 31 of the information word nothing is sent.
    dbg_mgrinfo = 0;
    const int before = srv.served;
    EXPECT_EQ(cm_chkgrpdev(t, 1, "G1", ""), 0);
    EXPECT_EQ(srv.served, before);
}

// The event stream of the monitor: one reply per status change of a group's device, the
// last marked 0x100; with no-wait and no event a single "no event" reply.
TEST_F(query_test, event_stream_reports_status_changes_of_group_devices)
{
    auto event_of = [](const rdevt_msg &m) {
        int32_t e;
        std::memcpy(&e, reinterpret_cast<const uint8_t *>(&m) + 168, 4);
        return e;
    };
    rdevt_msg m{};
    m.opcode = 4; // no-wait
    ASSERT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SZ, &m), 0);
    EXPECT_EQ(event_of(m), 0);
    EXPECT_EQ(m.opcode, EVT_LAST);

    {
        std::lock_guard<std::mutex> l(model.mu);
        sim_set_status(model, 64015, 257, 64, SIM_PSUS); // no pair there: no event
        int st, attr, fence;
        sim_status_read(model, 64015, 256, 64, &st, &attr, &fence);
        sim_status_read(model, 64015, 256, 64, &st, &attr, &fence); // COPY -> PAIR
    }
    m = rdevt_msg{};
    m.opcode = 4;
    ASSERT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SZ, &m), 0);
    EXPECT_EQ(event_of(m), 1);
    EXPECT_EQ(m.fence, SIM_COPY);  // old status at 172
    EXPECT_EQ(m.status, SIM_PAIR); // new status at 173
    EXPECT_STREQ(m.group, "G1");
    EXPECT_STREQ(m.pvol, "d1");
    EXPECT_EQ(m.ldev, 256);
    EXPECT_EQ(m.opcode, EVT_LAST); // the S-VOL's change is no device of this instance

    // Without no-wait the request is kept until an event comes.
    std::thread later = clock_serve_thread([this] {
        clock_sleep_ms(30);
        std::lock_guard<std::mutex> l(model.mu);
        sim_set_status(model, 64015, 256, 64, SIM_PSUS);
    });
    m = rdevt_msg{};
    m.opcode = 0;
    const int rc = cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SZ, &m);
    later.join();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(m.status, SIM_PSUS);
    EXPECT_EQ(m.opcode, EVT_LAST);

    // All-send reports every recorded event, in order, the last one marked.
    m = rdevt_msg{};
    m.opcode = 1 | 4;
    ASSERT_EQ(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SZ, &m), 0);
    EXPECT_EQ(m.opcode, 0);
    EXPECT_EQ(cm_rcv(L_RDEVT, &m), 0);
    EXPECT_EQ(m.status, SIM_PSUS);
    EXPECT_EQ(m.opcode, EVT_LAST);
}

} // namespace
