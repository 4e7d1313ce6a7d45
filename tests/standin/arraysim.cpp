// The array model: scenario loading, its errors, and status reads that move pairs on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/general.h"
#include "lib/wire/cmdblk.h"
#include "osd/byteorder.h"
#include "standin/arraysim/arraysim.h"
#include "standin/arraysim/sub_exec.h"

namespace {

const char *const BASE = R"(
array serial=64015 type=0x21 login=1
array serial=64016
ldev serial=64015 ldev=0x100 port=CL1-A tid=2 lun=3 rsgid=7
ldev serial=64016 ldev=0x100 port=17
login serial=64015 user=op password=pw rsgids=0,7
pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h1 status=copy copyreads=2 fence=async ctgid=4
instance inst=3 dom=1 units=64015
group inst=3 dom=1 name=G1 kind=qarn addr=127.0.0.2 service=qarnm3
dev inst=3 dom=1 group=G1 name=d1 serial=64015 ldev=256 mu=h1
)";

TEST(arraysim, loads_arrays_ldevs_pairs_instances_and_groups)
{
    sim_model m;
    std::string err;
    ASSERT_EQ(sim_load_text(m, BASE, &err), 0) << err;
    const sim_ldev *l = sim_ldev_get(m, 64015, 256);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->port, 0);
    EXPECT_EQ(l->tid, 2);
    EXPECT_EQ(l->rsgid, 7);
    EXPECT_EQ(sim_ldev_get(m, 64016, 256)->port, 17);
    const sim_pairvol *p = sim_pair_get(m, 64016, 256, 65);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->attr, SIM_ATTR_SVOL);
    EXPECT_EQ(p->peer_serial, 64015u);
    EXPECT_EQ(p->fence, 4);
    EXPECT_EQ(p->ctgid, 4);
    sim_instance *in = sim_inst_get(m, 3, 1);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(sim_inst_get(m, 3, 0), nullptr);
    EXPECT_EQ(sim_unit_of(*in, 64015), 0);
    ASSERT_NE(sim_group_get(*in, "G1"), nullptr);
    EXPECT_EQ(sim_group_get(*in, "G1")->devs.at(0).mu, 65);
    EXPECT_EQ(m.arrays[64015].logins.at(0).rsgids, (std::vector<int>{0, 7}));
}

TEST(arraysim, copy_turns_pair_after_its_reads_and_suspension_follows_reads)
{
    sim_model m;
    ASSERT_EQ(sim_load_text(m,
                            std::string(BASE) +
                                "pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=3 "
                                "status=pair suspend=1\n",
                            nullptr),
              0);
    int st, attr, fence;
    sim_status_read(m, 64015, 256, 65, &st, &attr, &fence);
    EXPECT_EQ(st, SIM_COPY);
    sim_status_read(m, 64016, 256, 65, &st, &attr, &fence); // the peer counts too
    EXPECT_EQ(st, SIM_COPY);
    EXPECT_EQ(attr, SIM_ATTR_SVOL);
    sim_status_read(m, 64015, 256, 65, &st, &attr, &fence);
    EXPECT_EQ(st, SIM_PAIR);
    EXPECT_EQ(attr, SIM_ATTR_PVOL);

    sim_status_read(m, 64015, 256, 3, &st, &attr, &fence);
    EXPECT_EQ(st, SIM_PAIR);
    sim_status_read(m, 64015, 256, 3, &st, &attr, &fence);
    EXPECT_EQ(st, SIM_PSUE);
    EXPECT_EQ(sim_pair_get(m, 64016, 256, 3)->status, SIM_PSUE);

    sim_status_read(m, 64015, 256, 9, &st, &attr, &fence); // no pair under that MU#
    EXPECT_EQ(st, SIM_SMPL);
    EXPECT_EQ(attr, SIM_ATTR_SMPL);
    EXPECT_EQ(m.status_reads, 6u);
}

// suspendin= counts only the reads that find a volume in that status: the pair suspends at
// the first read after its S-VOL turned SSWS, however often it was read before.
TEST(arraysim, a_suspension_counts_only_the_reads_in_its_status)
{
    sim_model m;
    ASSERT_EQ(sim_load_text(m,
                            std::string(BASE) +
                                "pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 "
                                "status=pair suspend=0 suspendin=ssws\n",
                            nullptr),
              0);
    int st, attr, fence;
    for (int i = 0; i < 5; i++) {
        sim_status_read(m, 64016, 256, 64, &st, &attr, &fence);
        EXPECT_EQ(st, SIM_PAIR);
    }
    ASSERT_EQ(sim_set_status(m, 64016, 256, 64, SIM_SSWS), 0);
    sim_status_read(m, 64016, 256, 64, &st, &attr, &fence);
    EXPECT_EQ(st, SIM_PSUE);
    EXPECT_EQ(sim_pair_get(m, 64015, 256, 64)->status, SIM_PSUE);
    std::string err;
    EXPECT_NE(sim_load_text(m,
                            std::string(BASE) +
                                "pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 suspendin=x\n",
                            &err),
              0);
    EXPECT_NE(err.find("bad suspendin x"), std::string::npos) << err;
}

TEST(arraysim, faults_match_and_are_consumed)
{
    sim_model m;
    ASSERT_EQ(sim_load_text(m, std::string(BASE) + "fault op=rdevt serial=64015 rc=-35 count=1\n", nullptr),
              0);
    EXPECT_EQ(sim_fault_take(m, "rdevt", 64016, -1), 0);
    EXPECT_EQ(sim_fault_take(m, "rdevt", 64015, -1), -35);
    EXPECT_EQ(sim_fault_take(m, "rdevt", 64015, -1), 0);

    // after=N: the first N matching requests succeed, the others fail.
    sim_model a;
    ASSERT_EQ(sim_load_text(a, std::string(BASE) + "fault op=SHOWPAIR ldev=7 rc=-19 after=2\n", nullptr), 0);
    EXPECT_EQ(sim_fault_take(a, "SHOWPAIR", 64015, 8), 0); // another LDEV does not count
    for (int want : {0, 0, -19, -19}) EXPECT_EQ(sim_fault_take(a, "SHOWPAIR", 64015, 7), want);
}

struct bad_case {
    const char *name;
    const char *text;
    const char *err;
};
class arraysim_bad : public ::testing::TestWithParam<bad_case> {};

TEST_P(arraysim_bad, refuses_with_the_line_and_the_reason)
{
    sim_model m;
    std::string err;
    EXPECT_EQ(sim_load_text(m, GetParam().text, &err), -1);
    EXPECT_NE(err.find(GetParam().err), std::string::npos) << err;
}

const bad_case bad_cases[] = {
    {"array_without_serial", "array type=1\n", "line 1: array needs serial="},
    {"array_twice", "array serial=1\narray serial=1\n", "line 2: array defined twice"},
    {"ldev_of_unknown_array", "ldev serial=9 ldev=1\n", "ldev of an unknown array"},
    {"bad_port", "array serial=1\nldev serial=1 ldev=1 port=CL0-A\n", "bad port CL0-A"},
    {"bad_mu", "array serial=1\nldev serial=1 ldev=1\npair pserial=1 pldev=1 sserial=1 sldev=1 mu=h4\n",
     "bad mu h4"},
    {"bad_status",
     "array serial=1\nldev serial=1 ldev=1\nldev serial=1 ldev=2\n"
     "pair pserial=1 pldev=1 sserial=1 sldev=2 mu=0 status=gone\n",
     "bad status gone"},
    {"dev_of_unknown_group",
     "array serial=1\nldev serial=1 ldev=1\n"
     "dev group=G name=d serial=1 ldev=1\n",
     "dev of an unknown group G"},
    {"unit_of_unknown_array", "instance units=5\n", "unit of an unknown array 5"},
    {"unit_beyond_32_bits", "array serial=64015\ninstance units=0x10000FA0F\n",
     "line 2: unit of an unknown array 0x10000FA0F"},
    {"dev_of_a_virtual_ldev_without_its_user_unit",
     "array serial=1\nldev serial=1 ldev=5 vserial=77 vldev=3\ngroup name=G\n"
     "dev group=G name=d serial=77 ldev=3\n",
     "line 4: dev of a virtual LDEV whose serial the instance's vcmd does not name"},
    {"unterminated_quote", "array serial=1 cmddev=\"x\n", "line 1"},
    {"ldev_above_the_last_number", "array serial=1\nldev serial=1 ldev=70000\n",
     "line 2: ldev=70000 is out of 0..65279"},
    {"ldev_negative", "array serial=1\nldev serial=1 ldev=-5\n", "line 2: ldev=-5 is out of 0..65279"},
    {"mu_64_as_a_number", "array serial=1\nldev serial=1 ldev=1\nldev serial=1 ldev=2\n"
                          "pair pserial=1 pldev=1 sserial=1 sldev=2 mu=64\n",
     "line 4: bad mu 64"},
    {"pair_twice",
     "array serial=1\nldev serial=1 ldev=1\nldev serial=1 ldev=2\n"
     "pair pserial=1 pldev=1 sserial=1 sldev=2 mu=0\npair pserial=1 pldev=1 sserial=1 sldev=2 mu=0\n",
     "line 5: a second pair at mu 0 of LDEV 1"},
    // A manager takes a device name once in its configuration, whatever its group.
    {"dev_twice",
     "array serial=1\nldev serial=1 ldev=1\ngroup name=G\n"
     "dev group=G name=d serial=1 ldev=1\ndev group=G name=d serial=1 ldev=1\n",
     "line 5: dev d defined twice in the instance"},
    {"dev_name_of_another_group",
     "array serial=1\nldev serial=1 ldev=1\nldev serial=1 ldev=2\ngroup name=G\ngroup name=H\n"
     "dev group=H name=d serial=1 ldev=2\ndev group=G name=d serial=1 ldev=1\n",
     "line 7: dev d defined twice in the instance (in group H)"},
    {"second_pair_of_a_volume_at_one_mu",
     "array serial=1\nldev serial=1 ldev=1\nldev serial=1 ldev=2\nldev serial=1 ldev=3\n"
     "pair pserial=1 pldev=1 sserial=1 sldev=2 mu=1\npair pserial=1 pldev=3 sserial=1 sldev=2 mu=1\n",
     "line 6: a second pair at mu 1 of LDEV 2"},
};
INSTANTIATE_TEST_SUITE_P(cases, arraysim_bad, ::testing::ValuesIn(bad_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// Records are read keyword by keyword (arrays first), but every error of the file is reported,
// in the order of its lines.
TEST(arraysim, reports_every_error_in_line_order)
{
    sim_model m;
    std::string err;
    EXPECT_EQ(sim_load_text(m,
                            "pair pserial=1 pldev=1 sserial=2 sldev=2 mu=0\n"
                            "array type=1\n"
                            "array serial=5\n"
                            "ldev serial=9 ldev=1\n",
                            &err),
              -1);
    EXPECT_EQ(err,
              "line 1: pair of an unknown LDEV\n"
              "line 2: array needs serial=\n"
              "line 4: ldev of an unknown array");
}

TEST(arraysim, names_of_the_scenario_format)
{
    EXPECT_EQ(sim_mu_parse("h0"), 64);
    EXPECT_EQ(sim_mu_parse("h3"), 67);
    EXPECT_EQ(sim_mu_parse("63"), 63);
    EXPECT_EQ(sim_mu_parse("64"), -1);
    EXPECT_EQ(sim_mu_parse("h"), -1);
    EXPECT_EQ(sim_mu_parse("-1"), -1);
    EXPECT_EQ(sim_status_byname("SSWS"), SIM_SSWS);
    EXPECT_EQ(sim_status_byname("15"), -1);
    EXPECT_EQ(sim_fence_byname("data"), 2);
    EXPECT_EQ(sim_fence_byname("14"), 14);
}

TEST(arraysim, devices_by_name_keep_their_order_and_follow_added_devices)
{
    sim_model m;
    ASSERT_EQ(sim_load_text(m,
                            std::string(BASE) + "dev inst=3 dom=1 group=G1 name=d2 serial=64016 ldev=256\n",
                            nullptr),
              0);
    sim_group *g = sim_group_get(*sim_inst_get(m, 3, 1), "G1");
    ASSERT_NE(g, nullptr);
    // A name that repeats in a group (which a scenario refuses, but the model's own records
    // may hold) is found at each of its places.
    sim_dev again;
    again.name = "d1";
    again.serial = 64016;
    again.ldev = 256;
    g->devs.push_back(again);
    EXPECT_EQ(sim_devs_named(*g, "d1"), (std::vector<size_t>{0, 2}));
    EXPECT_TRUE(sim_devs_named(*g, "d9").empty());
    EXPECT_EQ(sim_devs_select(g, "").size(), 3u);
    EXPECT_EQ(sim_devs_select(g, "d2")[0].serial, 64016u);
    EXPECT_EQ(sim_devs_select(nullptr, "d1").size(), 0u);
    // A device added after a look-up is found by the next one.
    sim_dev d;
    d.name = "d2";
    g->devs.push_back(d);
    EXPECT_EQ(sim_devs_named(*g, "d2"), (std::vector<size_t>{1, 3}));
}

// A pair block names its second volume by array serial and address (port byte, target byte,
// LUN); a manager gives target 0xFF for an LU behind a port without a loop id, and the array
// finds the LU by its port and LUN. A create, and a split that creates, of a remote pair.
TEST(arraysim, a_pair_block_finds_its_second_volume_behind_a_port_without_a_loop_id)
{
    const struct {
        const char *what;
        uint8_t subcmd, code;
        int addr_at;
        int status;
    } rows[] = {{"create", 0x10, 0x62, 52, SIM_COPY}, {"split as a create", 0x12, 0x63, 48, SIM_PSUS}};
    for (const auto &row : rows) {
        sim_model m;
        std::string err;
        ASSERT_EQ(sim_load_text(m,
                                "array serial=64015\narray serial=64016\n"
                                "ldev serial=64015 ldev=0x10 port=0 lun=1\n"
                                "ldev serial=64016 ldev=0x20 port=17 lun=2\n",
                                &err),
                  0)
            << err;
        uint8_t b[SQ_LEN] = {};
        b[SQ_SUBCMD] = row.subcmd;
        sq_put32(b, SQ_SERIAL, 64015);
        sq_put32(b, SQ_P1, 0);
        sq_put32(b, SQ_P2, 0);
        sq_put32(b, SQ_P3, 1);
        uint8_t *p = b + SQ_PARM;
        p[0] = row.code;
        p[1] = 2 << 2; // fence data
        int2ebcdic_buf(p + 18, 64016);
        const uint8_t addr[4] = {17, 0xFF, 2, 0}; // no LDEV number at 30-31: the address alone
        std::memcpy(p + row.addr_at, addr, 4);
        ASSERT_EQ(sim_exec(m, b, SQ_LEN), 0) << row.what;
        const sim_pairvol *pv = sim_pair_get(m, 64015, 0x10, 64);
        ASSERT_NE(pv, nullptr) << row.what;
        EXPECT_EQ(pv->peer_serial, 64016u) << row.what;
        EXPECT_EQ(pv->peer_ldev, 0x20) << row.what;
        EXPECT_EQ(pv->status, row.status) << row.what;
        ASSERT_NE(sim_pair_get(m, 64016, 0x20, 64), nullptr) << row.what;
    }
}

// A request that carries the virtual serial of one of the array's virtual storage machines
// reaches the machine's volumes alone, by their path or by the machine's LDEV number, and the
// replies that name the volume give that number back. A device may name such a volume.
TEST(arraysim, requests_to_a_virtual_storage_machine_address_its_volumes)
{
    sim_model m;
    std::string err;
    ASSERT_EQ(sim_load_text(m,
                            "array serial=64016\narray serial=64015\n"
                            "rsgroup serial=64016 id=2 vserial=412345\n"
                            "ldev serial=64016 ldev=0x120 port=CL1-A lun=1 vserial=412345 vldev=0x20\n"
                            "ldev serial=64016 ldev=0x20 port=CL1-A lun=2\n" // the array's own 0x20
                            "instance units=64015 vcmd=64015,412345\ngroup name=G\n"
                            "dev group=G name=v serial=412345 ldev=0x20\n",
                            &err),
              0)
        << err;
    EXPECT_EQ(sim_inst_get(m, -1, 0)->units, (std::vector<uint32_t>{64015, 64016})) << "the host is a unit";
    struct row {
        const char *what;
        uint8_t code;
        int32_t serial; // at the code's serial offset
        int lun;        // of the path, -1 none
        uint16_t objno;
        int rc;
        int got; // SHOWPAIR, GETLDEV: the LDEV number answered; LDEV_MAP_ALL: the LUN of its path
    } rows[] = {
        {"SHOWPAIR by the path of a machine's volume", 0x20, 412345, 1, 0x20, 0, 0x20},
        {"SHOWPAIR at the array's own volume, by a number the machine lacks", 0x20, 412345, 2, 0x21, -29, 0},
        {"SHOWPAIR of the array itself", 0x20, 0, 2, 0x20, 0, 0x20},
        {"GETLDEV by the path of a machine's volume", 0xA0, 412345, 1, 0, 0, 0x20},
        {"LDEV_MAP_ALL by the machine's LDEV number", 0xDB, 412345, -1, 0x20, 0, 1},
        {"LDEV_MAP_ALL by the array's own number", 0xDB, 0, -1, 0x20, 0, 2},
        {"LDEV_MAP_ALL of a number the machine does not have", 0xDB, 412345, -1, 0x21, -29, 0},
        {"LDEV_MAP_ALL with a serial that no machine has", 0xDB, 64015, -1, 0x20, 0, 2},
    };
    for (const row &r : rows) {
        uint8_t b[SQ_LEN] = {};
        b[SQ_SUBCMD] = r.code;
        sq_put32(b, SQ_SERIAL, 64016);
        sq_put32(b, SQ_P1, r.lun < 0 ? -1 : 0); // a negative port names no path
        sq_put32(b, SQ_P3, r.lun);
        std::memcpy(b + SQ_OBJNO, &r.objno, 2);
        put_be32(b + SQ_PARM + cmd_serial_off(r.code, 0), uint32_t(r.serial));
        ASSERT_EQ(sim_exec(m, b, SQ_LEN), r.rc) << r.what;
        uint16_t objno;
        std::memcpy(&objno, b + SQ_OBJNO, 2);
        EXPECT_EQ(objno, r.objno) << r.what << ": the request's number is left";
        if (r.rc != 0) continue;
        const uint8_t *p = b + SQ_PARM;
        const int got = r.code == 0x20 ? p[2] : r.code == 0xA0 ? get_be16(p + 2) : p[8 + 3];
        EXPECT_EQ(got, r.got) << r.what;
    }
}

// A pair record names the state of the pair; each volume gets the status an array gives its
// side in that state.
TEST(arraysim, each_volume_of_a_pair_record_has_the_status_of_its_side)
{
    const struct {
        const char *status;
        int p, s;
    } rows[] = {{"pair", SIM_PAIR, SIM_PAIR}, {"copy", SIM_COPY, SIM_COPY}, {"psus", SIM_PSUS, SIM_SSUS},
                {"ssus", SIM_PSUS, SIM_SSUS}, {"ssws", SIM_PSUS, SIM_SSWS}, {"pfus", SIM_PFUS, SIM_SSUS},
                {"psue", SIM_PSUE, SIM_PSUE}, {"pdub", SIM_PDUB, SIM_PDUB}, {"pful", SIM_PFUL, SIM_PFUL}};
    for (const auto &r : rows) {
        sim_model m;
        std::string err;
        ASSERT_EQ(sim_load_text(m,
                                std::string("array serial=64015\narray serial=64016\n"
                                            "ldev serial=64015 ldev=1\nldev serial=64016 ldev=1\n"
                                            "pair pserial=64015 pldev=1 sserial=64016 sldev=1 mu=h0 status=") +
                                    r.status + "\n",
                                &err),
                  0)
            << err;
        EXPECT_EQ(sim_pair_get(m, 64015, 1, 64)->status, r.p) << r.status;
        EXPECT_EQ(sim_pair_get(m, 64016, 1, 64)->status, r.s) << r.status;
    }
}

// Both volumes of a remote-copy pair in a journal are journal volumes (bit 0x10 of SHOWPAIR
// byte 105), as an array reports them; an asynchronous pair without journals, a synchronous
// one and a simplex volume are not, and the LDEV's own migration bits stay.
TEST(arraysim, the_volumes_of_a_jv_pair_report_themselves_as_journal_volumes)
{
    sim_model m;
    std::string err;
    ASSERT_EQ(sim_load_text(
                  m,
                  "array serial=64015\narray serial=64016\n"
                  "ldev serial=64015 ldev=1 port=CL1-A lun=1\nldev serial=64016 ldev=1 port=CL1-A lun=1\n"
                  "ldev serial=64015 ldev=2 port=CL1-A lun=2\nldev serial=64016 ldev=2 port=CL1-A lun=2\n"
                  "ldev serial=64015 ldev=3 port=CL1-A lun=3 migration=0x20\n"
                  "ldev serial=64016 ldev=3 port=CL1-A lun=3\n"
                  "pair pserial=64015 pldev=1 sserial=64016 sldev=1 mu=h1 fence=async ctgid=5 jnl=1 sjnl=2\n"
                  "pair pserial=64015 pldev=2 sserial=64016 sldev=2 mu=h1 fence=async ctgid=6\n"
                  "pair pserial=64015 pldev=3 sserial=64016 sldev=3 mu=h0 fence=data\n",
                  &err),
              0)
        << err;
    const struct {
        uint32_t serial;
        int lun, mu;
        uint8_t flags;
    } rows[] = {
        {64015, 1, 1, 0x10}, {64016, 1, 1, 0x10}, // the JV pair, under h1
        {64015, 1, 0, 0},                         // the same volume under h0: simplex
        {64015, 2, 1, 0},    {64016, 2, 1, 0},    // asynchronous, no journals
        {64015, 3, 0, 0x20},                      // synchronous, a migration volume
    };
    for (const auto &r : rows) {
        uint8_t b[SQ_LEN] = {};
        b[SQ_SUBCMD] = 0x20;
        sq_put32(b, SQ_SERIAL, int32_t(r.serial));
        sq_put32(b, SQ_P1, 0);
        sq_put32(b, SQ_P3, r.lun);
        sq_put32(b, SQ_P4, r.mu);
        ASSERT_EQ(sim_exec(m, b, SQ_LEN), 0) << r.serial << " LUN " << r.lun;
        EXPECT_EQ(b[SQ_PARM + 105], r.flags) << r.serial << " LUN " << r.lun << " h" << r.mu;
    }
}

// The LDEVs that requests and hosts find by their addresses, and the LU paths of an LDEV,
// follow the changes of the LU maps and of the LDEVs.
TEST(arraysim, addresses_and_lu_paths_follow_the_lu_maps_and_the_ldevs)
{
    sim_model m;
    std::string err;
    ASSERT_EQ(sim_load_text(m,
                            "array serial=64015\n"
                            "ldev serial=64015 ldev=0x10 port=CL1-A lun=1\n"
                            "ldev serial=64015 ldev=0x11 port=CL1-A lun=2\n"
                            "ldev serial=64015 ldev=0x12 port=CL1-A lun=2\n", // a path repeated
                            &err),
              0)
        << err;
    sim_array &a = m.arrays[64015];
    auto paths = [&](uint16_t ldev) {
        uint8_t b[SQ_LEN] = {};
        b[SQ_SUBCMD] = 0xDB;
        sq_put32(b, SQ_SERIAL, 64015);
        sq_put32(b, SQ_P1, -1);
        std::memcpy(b + SQ_OBJNO, &ldev, 2);
        EXPECT_EQ(sim_exec(m, b, SQ_LEN), 0);
        EXPECT_EQ(sim_ldev_paths(a, ldev).size(), get_be16(b + SQ_PARM + 6));
        return get_be16(b + SQ_PARM + 6);
    };
    // SET_LUN_HST of an LU path to LDEV 0x10 at LUN 7 of CL1-A's host group 0 (mode bit 0x01:
    // its deletion).
    auto lu_path = [&](bool del) {
        uint8_t b[SQ_LEN] = {};
        b[SQ_SUBCMD] = 0xE5;
        sq_put32(b, SQ_SERIAL, 64015);
        b[SQ_MODE] = del ? 0x01 : 0;
        uint8_t *p = b + SQ_PARM;
        p[6] = 4;
        put_be16(p + 12, 7);
        put_be16(p + 30, 0x10);
        return sim_exec(m, b, SQ_LEN);
    };
    EXPECT_EQ(paths(0x10), 1);
    ASSERT_EQ(lu_path(false), 0);
    EXPECT_EQ(paths(0x10), 2);
    ASSERT_EQ(lu_path(true), 0);
    EXPECT_EQ(paths(0x10), 1);

    auto at_host = [&](int lun) {
        const sim_ldev *l = sim_ldev_at_host(a, SIM_PORT_CODE, 0, 0, lun);
        return l ? l->ldev : -1;
    };
    EXPECT_EQ(at_host(1), 0x10);
    EXPECT_EQ(at_host(2), 0x11) << "the lowest-numbered LDEV of a repeated path";
    EXPECT_EQ(at_host(3), -1);
    // An LDEV deleted, and another made with no path in its place (the count unchanged).
    a.ldevs.erase(0x11);
    EXPECT_EQ(at_host(2), 0x12);
    a.ldevs[0x13] = sim_ldev{};
    a.ldevs[0x13].ldev = 0x13;
    a.ldevs.erase(0x10);
    EXPECT_EQ(at_host(1), -1);
    uint8_t b[SQ_LEN] = {};
    sq_put32(b, SQ_P1, 0);
    sq_put32(b, SQ_P2, CR_TID_NONE);
    sq_put32(b, SQ_P3, 2);
    ASSERT_NE(sim_ldev_at_path(a, b), nullptr);
    EXPECT_EQ(sim_ldev_at_path(a, b)->ldev, 0x12);
    sq_put32(b, SQ_P3, 1);
    EXPECT_EQ(sim_ldev_at_path(a, b), nullptr);
}

} // namespace
