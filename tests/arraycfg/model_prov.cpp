// The array model behind the provisioning requests, through the requests themselves and the
// stand-in manager: LDEV changes applied, external volumes with their path groups and the
// external group they make, and remote connections with their paths and SSIDs.
#include <cstdlib>

#include "arraycfg/requests.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sim_cfg.h"
#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"

namespace {

const char *const SCN = R"(
array serial=64015 type=7
ldev serial=64015 ldev=256 port=CL1-A lun=1
instance units=64015
cfgexttgt serial=64015 port=CL1-B wwn=50060e8012345678 luns=4 blocks=4096
)";

class model_prov : public ::testing::Test {
  protected:
    model_prov() { r.ctx = &c; }
    ~model_prov() override { areq_free(&r); }
    sim_array &array() { return mgr.model.arrays.at(64015); }

    mgr_fixture mgr{SCN};
    log_capture logs;
    areq_ctx c;
    areq_res r;
};

TEST_F(model_prov, ldev_changes_are_applied)
{
    c.ldev = 256;
    c.obj_type = 4;
    c.opt1 = 0x40;
    std::strcpy(c.obj_name, "RENAMED");
    ASSERT_EQ(lcmd_ldevprov_set(&r, "t"), 0);
    c.opt1 = 0;
    c.opt2 = 0x1000;
    c.ext_serial = 412345;
    ASSERT_EQ(lcmd_ldevprov_set(&r, "t"), 0);
    c.opt2 = 0x10;
    c.opt_byte = 0x5A;
    ASSERT_EQ(lcmd_ldevprov_set(&r, "t"), 0);
    {
        std::lock_guard<std::mutex> lk(mgr.model.mu);
        EXPECT_EQ(array().cfg.ldevcfg[256].name, "RENAMED");
        EXPECT_EQ(array().ldevs.at(256).vserial, 412345);
        EXPECT_EQ(array().cfg.ldevcfg[256].sets[8].at(118 - 16), 0x5A);
    }
    // The virtual storage machine shows in the LDEV's mapping; clearing it takes it out.
    ASSERT_EQ(lcmd_ldev_map_res(&r, 256, 0, "t"), 0);
    c.ext_serial = 0;
    c.opt2 = 0x1000;
    ASSERT_EQ(lcmd_ldevprov_set(&r, "t"), 0);
    std::lock_guard<std::mutex> lk(mgr.model.mu);
    EXPECT_EQ(array().ldevs.at(256).vserial, 0);
}

TEST_F(model_prov, external_volumes_paths_and_readers)
{
    c.pg_num1 = 7;
    c.pg_num2 = 1;
    c.port = 1; // CL1-B
    const uint8_t wwn[8] = {0x50, 0x06, 0x0e, 0x80, 0x12, 0x34, 0x56, 0x78};
    std::memcpy(c.wwn, wwn, 8);
    c.ev_id = 3;
    ASSERT_EQ(lcmd_eldevprov_regvol(&r, "t"), 0);
    EXPECT_EQ(lcmd_eldevprov_regvol(&r, "t"), -35); // the group is there
    // An LDEV can be made in the external group it made.
    c.ldev = 0x300;
    c.opt2 = 0x2;
    ASSERT_EQ(lcmd_ldevprov_reg(&r, "t"), 0);
    c.opt2 = 0;
    EXPECT_EQ(lcmd_eldevprov_addpath(&r, "t"), -35); // already in the path group
    ASSERT_EQ(lcmd_eldevprov_disconnpath(&r, "t"), 0);
    ASSERT_EQ(lcmd_eldevprov_get_paths(&r, "t"), 0);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(get_be16(r.list), 7);
    EXPECT_EQ(r.list[160], 1);
    EXPECT_EQ(r.list[161 + 10], 2); // disconnected
    areq_free(&r);
    ASSERT_EQ(lcmd_eldevprov_get_groups(&r, "t"), 0);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(get_be16(r.list + 14), 3);
    // The LUs behind the remote port, three a page, the position carried in the buffer.
    areq_free(&r);
    r.list = static_cast<uint8_t *>(std::calloc(1, 448));
    r.list_bytes = 448;
    ASSERT_EQ(lcmd_eldevprov_get_page(&r, "t"), 0);
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(get_be16(r.list + 36), 3);
    ASSERT_EQ(lcmd_eldevprov_get_page(&r, "t"), 0);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(get_be16(r.list + 40), 3);
    EXPECT_EQ(get_be48(r.list + 42), 4096u);
    EXPECT_EQ(get_be16(r.list + 36), 0xFFFF);
    // A volume deleted takes its external group with it.
    ASSERT_EQ(lcmd_eldevprov_delvol(&r, "t"), 0);
    EXPECT_EQ(lcmd_eldevprov_delvol(&r, "t"), -35);
    // A remote port that no record names is refused.
    c.wwn[7] = 0;
    c.pg_num1 = 8;
    EXPECT_EQ(lcmd_eldevprov_regvol(&r, "t"), -35);
    std::lock_guard<std::mutex> lk(mgr.model.mu);
    EXPECT_EQ(array().cfg.pgrps.count({true, 7, 1}), 0u);
    EXPECT_TRUE(array().cfg.ev.vols.empty());
}

TEST_F(model_prov, remote_connections_paths_and_ssids)
{
    c.ext_serial = 64016;
    c.ext_model = 7;
    c.rc_mode = 2;
    c.rc_num1 = 1;
    c.rc_num2 = 2;
    c.ssid_cnt = 1;
    c.ssid_list[0] = 0x0100;
    c.path_port1 = 0;
    c.path_port2 = 16;
    ASSERT_EQ(lcmd_rcupath_reg_remotedkc(&r, "t"), 0);
    EXPECT_EQ(lcmd_rcupath_reg_remotedkc(&r, "t"), -35);
    c.ssid_cnt = 2;
    c.ssid_list[0] = 0x0101;
    c.ssid_list[1] = 0x0102;
    ASSERT_EQ(lcmd_rcupath_reg_ssid(&r, "t"), 0);
    c.path_port1 = 1;
    ASSERT_EQ(lcmd_rcupath_reg_remotepath(&r, "t"), 0);
    EXPECT_EQ(lcmd_rcupath_reg_remotepath(&r, "t"), -35);
    ASSERT_EQ(lcmd_rcupath_get_dkc(&r, "t"), 0);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(get_be32(r.list), 64016u);
    EXPECT_EQ(r.list[12], 2); // paths
    EXPECT_EQ(r.list[13], 3); // SSIDs
    areq_free(&r);
    ASSERT_EQ(lcmd_rcupath_get_paths(&r, "t"), 0);
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(get_be16(r.list + RCU_PATH_HEAD + 8), 1);
    areq_free(&r);
    c.rc_mode = 1; // another connection: unknown
    EXPECT_EQ(lcmd_rcupath_get_paths(&r, "t"), -35);
    c.rc_mode = 2;
    ASSERT_EQ(lcmd_rcupath_del_remotedkc(&r, "t"), 0);
    ASSERT_EQ(lcmd_rcupath_get_dkc(&r, "t"), 0);
    EXPECT_EQ(r.count, 0);
}

} // namespace
