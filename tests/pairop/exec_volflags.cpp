// What the array model reports of a volume besides its pair, from the scenario's `ldev`
// attributes, and the executor paths that hinge on it: a volume-migration volume refuses a
// split, a volume disabled as an S-VOL refuses a create, a duplex-pending volume reads as
// PDUB; the hard data and the sequence data of a volume read through the executor's requests;
// the LDEV path search follows the paths' port reach, sub numbers and resource groups.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "lib/auth.h"
#include "lib/exitcode.h"
#include "lib/wire/debug.h"
#include "osd/byteorder.h"
#include "pairop/ldevpath.h"
#include "pairop/pairexec.h"
#include "pairop/pairstat.h"
#include "tests/pairop/exec_mfix.h"

namespace {

// Device d0's local (LDEV 256 of 64015) or remote (LDEV 512 of 64016) volume, redefined with
// the attributes given.
std::string local_ldev(const char *attrs)
{
    return std::string("ldev serial=64015 ldev=256 port=1 tid=0 lun=0 ") + attrs + "\n";
}
std::string remote_ldev(const char *attrs)
{
    return std::string("ldev serial=64016 ldev=512 port=2 tid=0 lun=0 ") + attrs + "\n";
}

struct flag_case {
    const char *name;
    int type;
    const char *pair; // d0's pair attributes, null for none
    std::string ldevs;
    int rc;
    int lstat, rstat; // model statuses afterwards
    const char *line;
};

class volflags : public mexec_test, public ::testing::WithParamInterface<flag_case> {};

TEST_P(volflags, decide_the_operation)
{
    const flag_case &c = GetParam();
    std::string w = m_world(1, 1) + c.ldevs;
    if (c.pair) w += m_pair(0, 1, c.pair);
    start(w);
    op.type = c.type;
    op.fence = FENCE_DATA;
    expect_run(c.rc, c.lstat, c.rstat, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    cases, volflags,
    ::testing::Values(flag_case{"split_of_a_migration_volume", 6, "status=pair", local_ldev("migration=0x20"),
                                -4, SIM_PAIR, SIM_PAIR, "is not allowed in VolumeMigration(Gliding Copy).\n"},
                      flag_case{"split_of_a_remote_migration_volume", 6, "status=pair",
                                remote_ldev("migration=0x20"), -4, SIM_PAIR, SIM_PAIR,
                                "is not allowed in VolumeMigration(Gliding Copy).\n"},
                      flag_case{"create_onto_a_disabled_svol", 2, nullptr, remote_ldev("svoldisable=1"), -47,
                                SIM_SMPL, SIM_SMPL,
                                "[sitegrab] remote volume of devname(d0) has a S-VOL disable flag.\n"},
                      flag_case{"create_onto_a_disabled_local_volume_goes", 2, nullptr,
                                local_ldev("prot=0x08"), 0, SIM_COPY, SIM_COPY, ""}),
    [](const auto &p) { return std::string(p.param.name); });

// The pair status, LDEV, hard-data and sequence-data replies of one volume, decoded by the
// executor's requests.
TEST_F(mexec_test, replies_carry_the_volume_attributes)
{
    start(
        m_world(1, 1) +
        local_ldev(
            "excl=0x05 dub=0x40 migration=0x10 altname=1 prot=0x08 slpr=3 rsgid=9 hdattr=0x80 "
            "hdsize=0x123456789A hdsize2=0xABCDEF012345 hd12=1 hd16=2 hd24=0x10 hd32=4 hd38=5 hddr=0x08 "
            "hdrtime=3600 seqdata=0102030405 prsgid=4 hrsgid=6 ldcap=0x123400000005 ldcap2=0xABCD00000007") +
        m_pair(0, 1, "status=pair ctgid=70"));
    grpctx *g = nullptr;
    ASSERT_EQ(rdcfg_local(&g, &op, "sitegrab"), 0);
    ASSERT_EQ(lcmd_showpairp(g, 0), 0);
    ASSERT_EQ(lcmd_getldev(g, 0), 0);
    pairvol &e = g->pv[0];
    EXPECT_EQ(e.l.exclflags, 0x05);
    EXPECT_EQ(e.l.raw, 10) << "duplex pending reads as PDUB";
    EXPECT_EQ(e.l.stat, FAM_PDUB);
    EXPECT_EQ(e.l.migr, 0x10);
    EXPECT_EQ(e.l.altname, 1);
    EXPECT_EQ(e.l.protflags, 0x08);
    EXPECT_EQ(e.l.slpr, 3);
    EXPECT_EQ(e.l.rsgid, 9);
    EXPECT_EQ(e.l.ld_w434, 4);
    EXPECT_EQ(e.l.ld_w436, 6);
    EXPECT_EQ(e.cap, 0x123400000005ull);
    EXPECT_EQ(e.cap2, 0xABCD00000007ull);
    ASSERT_EQ(lcmd_getharddata(g, 0), 0);
    EXPECT_EQ(e.hd_attr, 0x80);
    EXPECT_EQ(e.hd_size, 0x123456789Aull);
    EXPECT_EQ(e.hd_size2, 0xABCDEF012345ull);
    EXPECT_EQ(e.hd_b12 << 24 | e.hd_b16 << 16 | e.hd_b24 << 8 | e.hd_b32, 0x01021004);
    EXPECT_EQ(e.hd_b38, 5);
    EXPECT_EQ(e.hd_drflag, 0x08);
    EXPECT_EQ(e.hd_rtime, 3600);
    EXPECT_EQ(e.l.serial, 64015);
    EXPECT_STREQ(e.l.cfgdev, "d0") << "the manager names the volume";
    // A retention left on the protection refuses to clear it; with the protection kept the
    // new attribute reaches the array and reads back.
    op.flags = HDF_ATTR | HDF_B12 | HDF_RETENTION;
    op.hdata[HD_ATTR] = 0x40;
    op.hdata[HD_B12] = 7;
    op.hdata[HD_INFLAG] = 0;
    EXPECT_EQ(lcmd_setharddata(g, 0), -48);
    op.hdata[HD_INFLAG] = 0x08;
    ASSERT_EQ(lcmd_setharddata(g, 0), 0) << log.lines();
    ASSERT_EQ(lcmd_getharddata(g, 0), 0);
    EXPECT_EQ(e.hd_attr, 0x40);
    EXPECT_EQ(e.hd_b12, 7);
    // CTGID 70 is in the second range of 64: the second sequence-data code answers.
    ASSERT_EQ(lcmd_getseqdata(g, 0), 0);
    EXPECT_EQ(get_be32(e.l.seqdata), 0x01020304u);
    EXPECT_EQ(e.l.seqdata[4], 5);
    pairlist_free(g);
}

// The virtual-LDEV descriptions of a pair's volumes (their own at 216 and in the LDEV reply,
// the partner's at 232) and the no-permission byte of a device the manager refuses.
TEST_F(mexec_test, virtual_ldevs_and_the_no_permission_byte)
{
    std::string w = m_world(1, 1) + local_ldev("vserial=412345 vldev=0x1234 vssid=0x0A ha=1") +
        remote_ldev("vserial=412346 vldev=0x0200") + m_pair(0, 1, "status=pair");
    const std::string dev = "dev group=G1 name=d0 serial=64015 ldev=256\n";
    ASSERT_NE(w.find(dev), std::string::npos);
    w.replace(w.find(dev), dev.size(), "dev group=G1 name=d0 serial=64015 ldev=256 noperm=1\n");
    start(w);
    grpctx *g = nullptr;
    ASSERT_EQ(rdcfg_local(&g, &op, "sitegrab"), 0);
    ASSERT_EQ(lcmd_showpairp(g, 0), 0);
    pairvol &e = g->pv[0];
    const uint8_t own[14] = {1, 1, 0x00, 0x0A, 0x00, 0x06, 0x4A, 0xB9, 0x12, 0x34};
    const uint8_t peer[14] = {1, 0, 0, 0, 0x00, 0x06, 0x4A, 0xBA, 0x02, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(e.l.vldev, e.l.vldev + 14), std::vector<uint8_t>(own, own + 14));
    EXPECT_EQ(std::vector<uint8_t>(e.l.vldev2, e.l.vldev2 + 14), std::vector<uint8_t>(peer, peer + 14));
    EXPECT_EQ(e.l.noperm, 1);
    EXPECT_EQ(px_local_perm(g, 0), EX_ENPERM);
    // The LDEV reply describes the volume's own place as well.
    memset(e.l.vldev, 0, sizeof e.l.vldev);
    ASSERT_EQ(lcmd_getldev(g, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(e.l.vldev, e.l.vldev + 14), std::vector<uint8_t>(own, own + 14));
    pairlist_free(g);
}

// The LDEV path search over the model's paths, with gaps where no LU is mapped (an empty
// address answers a count of 0): on port 1 the first path reports that the port reaches four
// LUs per target, each path its sub number and its port's resource group; host group 3 of
// port 1 (CL1-B-3) carries its own paths and the resource group of the host group.
class model_paths : public mexec_test {
  protected:
    void SetUp() override
    {
        ldevpath_reset();
        start("array serial=64015 type=7 alpa=0xEF\ninstance units=64015\n"
              "ldev serial=64015 ldev=10 port=1 tid=0 lun=0 nlun=4\n"
              "ldev serial=64015 ldev=11 port=1 tid=0 lun=2 sub=2 prsgid=5\n"
              "ldev serial=64015 ldev=12 port=1 tid=1 lun=3\n"
              "ldev serial=64015 ldev=13 port=1 tid=1 lun=4\n"
              "ldev serial=64015 ldev=20 port=CL1-B-3 tid=0 lun=0 nlun=3\n"
              "ldev serial=64015 ldev=21 port=CL1-B-3 tid=0 lun=2 prsgid=7 hrsgid=0\n"
              "ldev serial=64015 ldev=22 port=CL1-B-3 tid=0 lun=1 prsgid=0 hrsgid=8\n");
    }
    void TearDown() override
    {
        ldevpath_reset();
        mexec_test::TearDown();
    }
    // A search on a port that scans two targets of 8 LUNs unless the port says otherwise.
    // auth: the login table of the unit, or null.
    static dev_search search_for(int ldev, int port = 1, auth_unit *auth = nullptr)
    {
        dev_search r{};
        r.auth = auth;
        r.nauth = auth ? 1 : 0;
        r.ldev = ldev;
        r.port = port;
        r.selser = -1;
        r.last_tid = 1;
        r.last_lun = 7;
        return r;
    }
    static constexpr int HG3 = 40001; // CL1-B-3
};

TEST_F(model_paths, the_scan_passes_gaps_within_the_ports_reach_and_matches_the_sub_number)
{
    dev_search r = search_for(12);
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0) << log.lines();
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(std::make_tuple(r.result->tid, r.result->lun), std::make_tuple(1, 3))
        << "past the empty LUN 1 and 3 of target 0 and 0 to 2 of target 1";
    r = search_for(11);
    r.flags = DS_F_SUBNO;
    r.subno = 2;
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0);
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(r.result->lun, 2);
    // Four LUs per target, as a scan from target 0 learns: LUN 4 lies outside the port's
    // reach and is never read.
    ldevpath_reset();
    r = search_for(13);
    EXPECT_EQ(ldev_path_search("sitegrab", &r), 0);
    EXPECT_EQ(r.result, nullptr);
}

TEST_F(model_paths, a_path_outside_the_logins_resource_groups_is_skipped)
{
    auth_unit units[1] = {};
    units[0].serial = 64015;
    auth_setbit(units[0].rsgmap, 0);
    dbg_mgrinfo = int32_t(MGRINFO_RSGCHK);
    dev_search r = search_for(11, 1, units);
    EXPECT_EQ(ldev_path_search("sitegrab", &r), 0) << log.lines();
    EXPECT_EQ(r.result, nullptr) << "the port's resource group 5 is not the login's";

    ldevpath_reset();
    auth_setbit(units[0].rsgmap, 5);
    r = search_for(11, 1, units);
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0);
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(r.result->lun, 2);
}

// A host-group port is searched in its own form: from target 0 each time, and the resource
// group that counts is the host group's, not the port's.
TEST_F(model_paths, a_host_group_port_checks_the_host_groups_resource_group)
{
    auth_unit units[1] = {};
    units[0].serial = 64015;
    auth_setbit(units[0].rsgmap, 0);
    dbg_mgrinfo = int32_t(MGRINFO_RSGCHK);
    dev_search r = search_for(21, HG3, units);
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0) << log.lines();
    ASSERT_NE(r.result, nullptr) << "the port's group 7 does not count for a host group";
    EXPECT_EQ(std::make_tuple(r.result->tid, r.result->lun), std::make_tuple(0, 2));
    r = search_for(22, HG3, units);
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0);
    EXPECT_EQ(r.result, nullptr) << "the host group's group 8 is not the login's";
    r = search_for(10, HG3);
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0);
    EXPECT_EQ(r.result, nullptr) << "port 1's own paths are not the host group's";
}

} // namespace
