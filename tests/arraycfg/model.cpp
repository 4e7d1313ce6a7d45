// The stand-in manager's local command path for the configuration codes and the array
// model behind it: write-then-read against write-only, the refusal with its error area,
// the partition gate and the serial check, pages past the last, resource-group ranges,
// and a CHAP secret kept scrambled.
#include <cstdlib>

#include "arraycfg/requests.h"
#include "lib/authmsg.h"
#include "osd/byteorder.h"
#include "tests/support/fakemgr/h_cfgcmd.h"
#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"

namespace {

const char *const SCN = R"(
array serial=64015 type=7 grpreq=1
array serial=64016 type=7
ldev serial=64015 ldev=256 port=CL1-A lun=1 rsgid=0
ldev serial=64015 ldev=257 port=CL1-A lun=2 rsgid=5
ldev serial=64015 ldev=5000 port=CL1-B lun=3 rsgid=9
ldev serial=64016 ldev=256 port=CL2-A lun=1
instance units=64015,64016
cfgarray serial=64015 slpr=0,2
cfgport serial=64015 port=CL1-C slpr=1
cfghgrp serial=64015 port=CL1-A hg=1 name=ORA1 rsgid=5
)";

class model_test : public ::testing::Test {
  protected:
    model_test()
    {
        std::string err;
        EXPECT_EQ(sim_load_text(model, SCN, &err), 0) << err;
        ctx.model = &model;
        ctx.inst = &model.instances.at(0);
    }
    // A configuration request as the requests fill it.
    lcmd_msg req(uint8_t sub, int port)
    {
        areq_ctx c;
        lcmd_msg m;
        areq_init(&m, &c, sub);
        m.desc.p1 = port;
        return m;
    }
    int run(lcmd_msg &m) { return fakemgr_cfg_lcmd(ctx, reinterpret_cast<uint8_t *>(&m)); }

    sim_model model;
    fakemgr_ctx ctx{};
};

TEST_F(model_test, a_get_is_written_then_read_and_the_reply_replaces_504_bytes)
{
    lcmd_msg m = req(0xE0, 0);
    std::memset(m.parm + 504, 0x77, 8);
    ASSERT_EQ(run(m), 0);
    EXPECT_EQ(m.parm[0], 1);               // one page of ports
    EXPECT_EQ(get_be32(m.parm + 20), 3u);  // CL1-A, CL1-B, CL1-C
    EXPECT_EQ(m.parm[24 + 16 * 2 + 9], 1); // CL1-C in partition 1
    for (int i = 504; i < 512; i++) EXPECT_EQ(m.parm[i], 0x77) << i;
    EXPECT_EQ(m.desc.serial, 64015);
    // A page past the last comes back empty.
    m = req(0xE0, 0);
    m.desc.p4 = 4;
    ASSERT_EQ(run(m), 0);
    EXPECT_EQ(get_be32(m.parm + 20), 3u);
    for (int i = 24; i < 504; i++) ASSERT_EQ(m.parm[i], 0) << i;
}

TEST_F(model_test, a_wild_page_number_comes_back_as_an_empty_page)
{
    // Ports, LUNs of a host group, LDEV list, cache records.
    for (uint8_t sub : {0xE0, 0xD7, 0xD6, 0xDC})
        for (uint32_t page : {0x10000u, 0x12345678u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << std::hex << int(sub) << " page " << page);
            lcmd_msg m = req(sub, 0);
            m.desc.p4 = int32_t(page);
            ASSERT_EQ(run(m), 0);
            for (int i = 24; i < 504; i++) ASSERT_EQ(m.parm[i], 0) << i;
        }
}

TEST_F(model_test, a_set_is_write_only_and_changes_the_model)
{
    lcmd_msg m = req(0xE3, 0);
    put_be16(m.parm + 2, 2);
    m.parm[22] = 2;
    std::memcpy(m.parm + 24, "NEWHG", 5);
    lcmd_msg sent = m;
    ASSERT_EQ(run(m), 0);
    EXPECT_EQ(std::memcmp(m.parm, sent.parm, sizeof m.parm), 0);
    const sim_hgrp *g = sim_cfg_hgrp(model.arrays.at(64015), 0, 2);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->name, "NEWHG");
}

TEST_F(model_test, a_refusal_fills_the_error_area)
{
    lcmd_msg m = req(0xE3, 0);
    put_be16(m.parm + 2, 3);
    m.parm[22] = 2;
    std::memcpy(m.parm + 24, "ORA1", 4); // the name of host group 1
    m.desc.objno = 0x0102;
    ASSERT_EQ(run(m), -35);
    EXPECT_EQ(get_be32(m.parm + 464), 64015u);
    EXPECT_EQ(get_be16(m.parm + 472), 0x0102);
    EXPECT_EQ(m.parm[480], 0x70);
    EXPECT_EQ(m.parm[482], 0x05);
    EXPECT_EQ(std::memcmp(m.parm + 24, "ORA1", 4), 0);
}

TEST_F(model_test, partition_gate_and_serial_check)
{
    lcmd_msg m = req(0xD7, 0);
    m.desc.slpr = 1;
    EXPECT_EQ(run(m), -49);
    m.desc.slpr = 2;
    EXPECT_EQ(run(m), 0);
    m = req(0xD7, 0);
    m.desc.serial = 64016; // unit 0 is 64015
    EXPECT_EQ(run(m), -38);
    // Codes outside the gate pass whatever the partition byte says.
    m = req(0xDC, 0);
    m.desc.slpr = 1;
    EXPECT_EQ(run(m), 0);
}

TEST_F(model_test, resource_group_ranges_on_the_array_that_takes_them)
{
    struct {
        int unit;
        uint16_t first, last;
        uint32_t count;
    } rows[] = {{0, 0, 0, 3}, {0, 6, 10, 2}, {0, 1, 1, 1}, {1, 6, 6, 1}};
    for (auto &w : rows) {
        lcmd_msg m = req(0xDE, 0);
        m.desc.serial = 0;
        m.desc.unit = w.unit;
        put_be16(m.parm + 6, w.first);
        put_be16(m.parm + 8, w.last);
        ASSERT_EQ(run(m), 0);
        EXPECT_EQ(get_be32(m.parm + 20), w.count) << w.unit << " " << w.first;
    }
    // LDEV 5000 stands on bitmap page 1.
    lcmd_msg m = req(0xDE, 0);
    m.desc.p4 = 1;
    ASSERT_EQ(run(m), 0);
    EXPECT_EQ(get_be16(m.parm), 2);
    EXPECT_NE(m.parm[24 + (5000 - 3840) / 8] & (0x80 >> ((5000 - 3840) % 8)), 0);
}

TEST(model_chap, a_secret_is_kept_scrambled)
{
    mgr_fixture mgr(SCN);
    ASSERT_TRUE(mgr.ok());
    log_capture logs;
    areq_ctx c;
    areq_res r;
    r.ctx = &c;
    c.host_grp = 1;
    c.obj_type = 3;
    c.op_code = 0x4085;
    c.opt1 = 0x40;
    std::strcpy(c.chap_user, "ini-user");
    std::strcpy(c.chap_secret, "a-secret-of-16ch");
    ASSERT_EQ(lcmd_set_lun_wwn(&r, "t"), 0);
    std::lock_guard<std::mutex> lk(mgr.model.mu);
    const sim_hgrp *g = sim_cfg_hgrp(mgr.model.arrays.at(64015), 0, 1);
    ASSERT_EQ(g->chaps.size(), 1u);
    const sim_chap &ch = g->chaps[0];
    EXPECT_EQ(ch.user, "ini-user");
    ASSERT_NE(ch.key, 0);
    EXPECT_NE(std::memcmp(ch.secret, "a-secret", 8), 0);
    uint8_t plain[32];
    auth_unscramble(plain, ch.secret, 32, ch.key);
    EXPECT_EQ(std::memcmp(plain, "a-secret-of-16ch", 16), 0);
}

} // namespace
