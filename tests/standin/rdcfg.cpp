// The manager program's local group read from the configuration tables: the stream of a
// group's definitions in ring order with the last one marked, one device by its name, and the
// requests answered with an error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/wire/rdcfg.h"
#include "mgr/server/lcmsrv.h"
#include "standin/mgrsim/lcmd.h"
#include "tests/mgr/monitor/monworld.h"

namespace {

// Collects what a read sends back: the sink hands each reply to take with a pointer to this object
// as its context, so got keeps the replies in the order of their arrival.
struct replies {
    std::vector<rdcfg_msg> got;
    static void take(void *ctx, const uint8_t *reply, int32_t total)
    {
        rdcfg_msg m{};
        // The copy is bounded by both sizes: a short reply leaves the rest of the record zero, a
        // long one is cut at the record's end.
        std::memcpy(&m, reply, size_t(total) < sizeof m ? size_t(total) : sizeof m);
        static_cast<replies *>(ctx)->got.push_back(m);
    }
};

class rdcfg : public mon_world {
  protected:
    void SetUp() override
    {
        mon_world::SetUp();
        // d3 has no mirror field and must still read back as mirror 0; only G1 is named under
        // QARNM_CTQM, so G2 shows the mode without it.
        conf("G1 d1 CL1-A 0 1 h0\nG1 d2 CL1-A 0 2 h1\nG1 d3 CL1-A 0 3\nG2 e1 CL1-A 0 4\n"
             "QARNM_CTQM\nG1\n");
        cm_entf(L_RDCFG, mgrsim_rdcfgf);
    }
    void TearDown() override
    {
        // The handler is taken out before the base class tears down the world it was registered
        // in.
        cm_entf(L_RDCFG, nullptr);
        mon_world::TearDown();
    }
    // The replies to a read of the group (and the device), as the server sends them.
    static std::vector<rdcfg_msg> read(const char *group, const char *dev = "",
                                       int32_t length = L_RDCFG_SZ - LCM_HDRSZ)
    {
        std::vector<uint8_t> m(LCM_MSGMAX);
        rdcfg_msg r{};
        r.hdr.type = L_RDCFG;
        // Only the declared length varies; the whole record is copied below whatever it says, so a
        // test can announce a short request.
        r.hdr.length = length;
        // The names are copied without their terminator, which the zeroed record supplies as long
        // as a name is shorter than its field.
        std::memcpy(r.rec.grpname, group, std::strlen(group));
        std::memcpy(r.rec.dev.devname, dev, std::strlen(dev));
        std::memcpy(m.data(), &r, sizeof r);
        replies c;
        // The sink holds the address of a local, so the previous one must be back before this
        // function returns.
        const cm_sinkent old = cm_setsink({replies::take, &c});
        cm_serve_inproc(m.data());
        cm_setsink(old);
        return c.got;
    }
};

TEST_F(rdcfg, a_group_streams_its_devices_the_last_marked)
{
    // This gives the 0x80 in the expected mode; with the 2 of the Q-Marker line it makes 0x82.
    cfg_findgrp("G1", CFG_LIST_A)->multi = 1;
    cfg_finddev_a("d2")->jnl_flag = 1;
    cfg_finddev_a("d2")->jnl = 7;
    const std::vector<rdcfg_msg> r = read("G1");
    // The loop indexes want by reply, so a count other than three has to stop the test here.
    ASSERT_EQ(r.size(), 3u) << sqw_log();
    const struct {
        const char *name;
        int lun, mu, marker, jnl;
    } want[] = {{"d1", 1, 0, 0, 0}, {"d2", 2, 1, 0, 7}, {"d3", 3, 0, RDCFG_LAST, 0}};
    for (size_t i = 0; i < r.size(); i++) {
        const rdcfg_rec &x = r[i].rec;
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].hdr.result, 0);
        EXPECT_EQ(r[i].hdr.type, L_RDCFG);
        EXPECT_STREQ(x.grpname, "G1");
        EXPECT_EQ(x.marker, want[i].marker);
        EXPECT_STREQ(x.dev.devname, want[i].name);
        EXPECT_EQ(x.dev.serial, 64015) << "a device given by port: its unit's serial";
        EXPECT_EQ(x.dev.port, 0);
        EXPECT_EQ(x.dev.lun, want[i].lun);
        EXPECT_EQ(x.dev.muno, want[i].mu);
        EXPECT_EQ(x.dev.unit, 0);
        EXPECT_EQ(x.dev.fctbl, 1) << "no table in force counts as table 1";
        EXPECT_EQ(x.dev.mode, 0x80 | 2) << "spans arrays; Q-Marker mode freeze/run";
        EXPECT_EQ(x.dev.jnlflag, want[i].jnl ? 1 : 0);
        EXPECT_EQ(x.dev.jnlid, want[i].jnl);
    }
}

TEST_F(rdcfg, a_device_name_selects_its_definition)
{
    std::vector<rdcfg_msg> r = read("G1", "d2");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rec.dev.lun, 2);
    // d2 stands in the middle of G1, yet its reply is marked last because it ends its own stream.
    EXPECT_EQ(r[0].rec.marker, RDCFG_LAST);
    r = read("G2");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].rec.dev.devname, "e1");
    EXPECT_EQ(r[0].rec.marker, RDCFG_LAST);
    EXPECT_EQ(r[0].rec.dev.mode, 0) << "no Q-Marker mode, one array";
}

TEST_F(rdcfg, errors_answer_once)
{
    // e1 exists, but in G2, so its row shows that a device is looked up only within the named
    // group.
    const struct {
        const char *what, *group, *dev;
        int32_t length;
        int rc;
    } rows[] = {
        {"unknown group", "G9", "", L_RDCFG_SZ - LCM_HDRSZ, -17},
        {"no group name", "", "", L_RDCFG_SZ - LCM_HDRSZ, -17},
        {"unknown device", "G1", "e1", L_RDCFG_SZ - LCM_HDRSZ, -10},
        {"shorter than a group read", "G1", "", L_RDCFG_SZ - LCM_HDRSZ - 1, -1},
    };
    for (const auto &row : rows) {
        const std::vector<rdcfg_msg> r = read(row.group, row.dev, row.length);
        ASSERT_EQ(r.size(), 1u) << row.what;
        EXPECT_EQ(r[0].hdr.result, row.rc) << row.what;
    }
}

} // namespace
