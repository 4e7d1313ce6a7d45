// Cascaded create, resync, split and delete against the array model, over three sites: the
// local site (array 64015) holds groups G1 and G2; G1's paired site (instance 1, array
// 64016) and G2's paired site (instance 2, array 64017) both define the cascade group G3 over
// their volumes under MU# h1. Entry i's cascaded pair joins LDEV 512 + i of 64016 and LDEV
// 768 + i of 64017 under h1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lib/qarndg_dbg.h"
#include "osd/byteorder.h"
#include "pairop/grpctx.h"
#include "pairop/pairexec.h"
#include "pairop/pairop.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakemgr/h_pairop.h"
#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"

namespace {

// Scenario records write this MU# as mu=h1 while requests carry it as 65. The tests under h0 use
// 64, so the h number is added to 64. A plain 1 in op.muno means MU# 1 of an in-system pair, which
// is a different address.
constexpr int MU_H1 = 65;
constexpr uint32_t B = 64016, C = 64017;

// The three-site world: n devices in G1 (d0, d1, ...), n2 in G2 (w0, ...; n when negative):
// a manager takes a device name once in its configuration. `g3c` names the cascade group at
// G2's paired site.
std::string casc_world(int n, int n2 = -1, const char *g3c = "G3")
{
    // A negative n2 gives G2 as many entries as G1. Zero would be taken as it stands and leave G2
    // without devices.
    if (n2 < 0) n2 = n;
    // The instance without a number is the local site. G1 and G2 are each declared twice, once
    // there and once at their paired site, while the cascade group exists at the two paired sites
    // and not locally.
    std::string s = "array serial=64015 type=7\narray serial=64016 type=7\narray serial=64017 type=7\n"
                    "instance units=64015\ninstance inst=1 units=64016\ninstance inst=2 units=64017\n"
                    "group name=G1\ngroup name=G2\n"
                    "group name=G3 inst=1\ngroup name=G1 inst=1\n";
    s += std::string("group name=") + g3c + " inst=2\ngroup name=G2 inst=2\n";
    char b[768];
    // The LDEVs and the cascade group's devices are made for the larger of the two counts. With
    // casc_world(2, 1) the cascade group therefore still has two devices at both sites and G2
    // alone is short, so the size check under test compares G1 with G2.
    const int m = n > n2 ? n : n2;
    for (int i = 0; i < m; ++i) {
        // For i = 1 this gives LDEV 257 on 64015, 513 on 64016 and 769 on 64017, and the device c1
        // at both paired sites. Tests and casc_pair() repeat these offsets, so a changed base has
        // to be changed there too.
        snprintf(b, sizeof b,
                 "ldev serial=64015 ldev=%d port=1 lun=%d\n"
                 "ldev serial=64016 ldev=%d port=2 lun=%d\n"
                 "ldev serial=64017 ldev=%d port=3 lun=%d\n"
                 "dev group=G3 inst=1 name=c%d serial=64016 ldev=%d mu=h1\n"
                 "dev group=%s inst=2 name=c%d serial=64017 ldev=%d mu=h1\n",
                 256 + i, i, 512 + i, i, 768 + i, i, i, 512 + i, g3c, i, 768 + i);
        s += b;
        // The buffer is reused here, which works because its earlier text has already been
        // appended to s.
        if (i < n) {
            snprintf(b, sizeof b,
                     "dev group=G1 name=d%d serial=64015 ldev=%d\n"
                     "dev group=G1 inst=1 name=d%d serial=64016 ldev=%d\n",
                     i, 256 + i, i, 512 + i);
            s += b;
        }
        // G2 uses the same local LDEVs as G1: d1 and w1 are both LDEV 257 of 64015. The local G2
        // device is given h1 so that the two remote copies of one volume have different MU#s.
        if (i < n2) {
            snprintf(b, sizeof b,
                     "dev group=G2 name=w%d serial=64015 ldev=%d mu=h1\n"
                     "dev group=G2 inst=2 name=w%d serial=64017 ldev=%d\n",
                     i, 256 + i, i, 768 + i);
            s += b;
        }
    }
    return s;
}

// The cascaded pair of entry i: 64016 the P-VOL unless `swap`.
std::string casc_pair(int i, const char *attrs, bool swap = false)
{
    // The attributes go to the end of the record as they are, so a caller may pass several, such
    // as "status=psus fence=async".
    char b[256];
    // Swapping exchanges the roles and leaves each LDEV with its array. For i = 1 the swapped
    // record has 64017:769 as P-VOL and 64016:513 as S-VOL, so bstat(1) then reads the S-VOL half.
    if (!swap)
        snprintf(b, sizeof b, "pair pserial=64016 pldev=%d sserial=64017 sldev=%d mu=h1 %s\n", 512 + i,
                 768 + i, attrs);
    else
        snprintf(b, sizeof b, "pair pserial=64017 pldev=%d sserial=64016 sldev=%d mu=h1 %s\n", 768 + i,
                 512 + i, attrs);
    return b;
}

// Fixture for one cascaded request. A test calls start() with its scenario, adjusts op, ops[1] or
// the model's faults, calls run(), and then checks the return code, the captured log and the pair
// states in the model. The model belongs to mgr, so model() and the helpers built on it need
// start() first.
class casc_test : public ::testing::Test {
  protected:
    fake_clock clk;
    std::unique_ptr<mgr_fixture> mgr;
    log_capture log;
    // A cascaded request is two adjacent records, the first for G1 and the second for G2, and
    // run() passes the address of the first. The name op is a reference to the first record, so a
    // change through it is seen by the executor.
    pairop_rec ops[2]{};
    pairop_rec &op = ops[0];

    // Sets what the tests have in common. Flags, volume names and CTGID stay zero, and of the
    // second record just the group name is filled in, so a test that needs more sets it after this
    // call; values set before it may be overwritten.
    void start(const std::string &world, int type)
    {
        mgr = std::make_unique<mgr_fixture>(world);
        ASSERT_TRUE(mgr->ok());
        op.type = type;
        op.muno = MU_H1;
        op.target = PO_TGT_GROUP;
        op.pside = 1;
        op.fence = FENCE_DATA;
        // A bounded wait: a wait that should not happen ends on the fake clock as -23
        // instead of polling for ever.
        op.timeout = 6000;
        op.reqarg1 = 1;
        strcpy(op.group, "G1");
        strcpy(ops[1].group, "G2");
    }
    // The manager is ended here, while the log capture is still in place. Left to the destructor,
    // members would go in reverse order and the capture would be gone before the manager. The
    // debug level is a global, so it is put back to 0 for the next test.
    void TearDown() override
    {
        mgr.reset();
        dbg_mgrinfo = 0;
    }
    sim_model &model() { return mgr->model; }
    int run() { return pairop_exec("sitegrab", ops); }
    // Looks under MU# h1 alone; pairs of h0 or of an in-system MU# need a direct sim_pair_get().
    // The lock covers the lookup and not the later use of the pointer, so call this after run()
    // has returned. The mutex is not recursive: a caller must not hold it already.
    const sim_pairvol *pair(uint32_t serial, int ldev)
    {
        std::lock_guard<std::mutex> lk(model().mu);
        return sim_pair_get(model(), serial, ldev, MU_H1);
    }
    // A volume without a pair has no record in the model. It is reported as SMPL, so a test can
    // compare one value whether a pair was deleted or never existed.
    int status(uint32_t serial, int ldev)
    {
        const sim_pairvol *pv = pair(serial, ldev);
        return pv ? pv->status : SIM_SMPL;
    }
    // Both take the entry number: bstat(1) is LDEV 513 of 64016 and cstat(1) is LDEV 769 of 64017,
    // the two halves of the same cascaded pair.
    int bstat(int i) { return status(B, 512 + i); }
    int cstat(int i) { return status(C, 768 + i); }
    // The model's count of status reads. It lets a test prove that a check came before the first
    // read, or that no polling followed a request, neither of which shows in the final pair
    // states.
    uint64_t reads()
    {
        std::lock_guard<std::mutex> lk(model().mu);
        return model().status_reads;
    }
    // Queues a fault for the named request, so it has to be called before run(). There is no LDEV
    // argument; a test that wants a single volume to fail sets ldev on the fault just added, which
    // is the last in the list.
    void fail_op(const char *opname, int rc, uint32_t serial = 0)
    {
        std::lock_guard<std::mutex> lk(model().mu);
        sim_fault f;
        f.op = opname;
        f.rc = rc;
        f.serial = serial;
        model().faults.push_back(f);
    }
    // Matches any part of the captured text, so an expected string may be less than a full line.
    bool logged(const std::string &text) const { return log.lines().find(text) != std::string::npos; }
};

// ---- create --------------------------------------------------------------------------------

TEST_F(casc_test, create_pairs_the_remote_volumes_of_both_groups)
{
    // Type 102 is the cascaded create. The flags are set after start(), and the loop checks the
    // pairs from both ends: the P-VOL on 64016 with its peer, and the S-VOL's state on 64017.
    start(casc_world(2), 102);
    op.flags = PO_JP | PO_JS;
    ASSERT_EQ(run(), 0) << log.lines();
    for (int i = 0; i < 2; ++i) {
        const sim_pairvol *pv = pair(B, 512 + i);
        ASSERT_NE(pv, nullptr) << i;
        EXPECT_EQ(pv->attr, SIM_ATTR_PVOL);
        EXPECT_EQ(pv->peer_serial, C);
        EXPECT_EQ(pv->peer_ldev, 768 + i);
        EXPECT_EQ(cstat(i), SIM_COPY);
    }
    EXPECT_EQ(op.target, PO_TGT_GROUP);
}

// G1 has two entries and G2 one, while the cascade group has two at both sites. The read count of
// 0 is what shows the refusal comes first.
TEST_F(casc_test, create_refuses_groups_of_different_sizes_before_any_remote_read)
{
    start(casc_world(2, 1), 102);
    EXPECT_EQ(run(), -10);
    EXPECT_TRUE(logged("[sitegrab] Cascade: number of remote device of grpname(G1) is different from one of "
                       "grpname(G2).\n"))
        << log.lines();
    EXPECT_EQ(reads(), 0u);
}

// The second site names its cascade group G4, so the volumes of entry 0 belong to differently
// named groups. The missing pair on LDEV 512 shows that the request stopped before the create.
TEST_F(casc_test, create_refuses_cascade_volumes_of_different_configured_groups)
{
    start(casc_world(1, -1, "G4"), 102);
    EXPECT_EQ(run(), -17);
    EXPECT_TRUE(logged("[sitegrab] Cascade-primary grpname (G3) is different from cascade-secondary grpname "
                       "(G4).\n"))
        << log.lines();
    EXPECT_EQ(pair(B, 512), nullptr);
}

// One row of the table below. An empty line means that the log is not checked. The name becomes
// part of the test's name, so it may hold letters, digits and underscores and must be unique in
// the table.
struct create_case {
    const char *name;
    const char *pairs; // extra scenario records
    int rc;
    const char *line;
};

// The fixture already derives from Test, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second Test base.
class create_states : public casc_test, public ::testing::WithParamInterface<create_case> {};

// Remote-copy cascades under MU# h0, which need no journals.
TEST_P(create_states, existing_cascade_pairs)
{
    const create_case &c = GetParam();
    // LDEV 900 of 64017 is in no group. It gives the primary volume a partner other than its own
    // entry's volume, LDEV 768.
    start(casc_world(2) + "ldev serial=64017 ldev=900 port=3 lun=50\n" + c.pairs, 102);
    // Replaces the h1 set by start(). The rows put their pairs under h0, and with h1 left in place
    // the request would look past them.
    op.muno = 64;
    EXPECT_EQ(run(), c.rc) << log.lines();
    if (*c.line) {
        EXPECT_TRUE(logged(c.line)) << log.lines();
    }
}

// Pairs that already join the right volumes count as success. In the second row entry 0 sets the
// CTGID to 3 and entry 1 has 4, which gives -42 and names c1. In the last two rows the primary is
// in use while its own secondary, LDEV 768, is SMPL: both return -28, but PAIR and PSUS take
// different log lines.
INSTANTIATE_TEST_SUITE_P(
    cases, create_states,
    ::testing::Values(
        create_case{"both_paired_same_ctgid",
                    "pair pserial=64016 pldev=512 sserial=64017 sldev=768 mu=h0 fence=data ctgid=3\n"
                    "pair pserial=64016 pldev=513 sserial=64017 sldev=769 mu=h0 fence=data ctgid=3\n",
                    0, ""},
        create_case{"both_paired_other_ctgid",
                    "pair pserial=64016 pldev=512 sserial=64017 sldev=768 mu=h0 fence=data ctgid=3\n"
                    "pair pserial=64016 pldev=513 sserial=64017 sldev=769 mu=h0 fence=data ctgid=4\n",
                    -42, "local:[sitegrab] Inconsist of CTGID[4] in devname[c1] with 3\n"},
        create_case{"primary_paired_elsewhere",
                    "pair pserial=64016 pldev=512 sserial=64017 sldev=900 mu=h0 fence=data\n", -28,
                    "[sitegrab] : devicename(d0) is PAIR-SMPL or COPY-SMPL, and not for duoform.\n"},
        create_case{"primary_suspended",
                    "pair pserial=64016 pldev=512 sserial=64017 sldev=900 mu=h0 fence=data status=psus\n",
                    -28, "[sitegrab] Pairstatus must be SIMPLEX.: local SMPL, remote PSUS, devname c0\n"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(casc_test, create_gives_the_target_back_when_the_ctgid_pass_fails)
{
    // The asynchronous kind reads the whole group first; a cascade volume without a CTGID
    // ends that pass, and the caller's one-volume target must survive it.
    start(casc_world(2) + casc_pair(0, "fence=data"), 102);
    op.flags = PO_JP | PO_JS;
    op.fence = FENCE_ASYNC;
    // The request names d1, yet the failure is reported for c0, entry 0. That is possible because
    // the pass looks at the whole group and not at the requested volume.
    op.target = PO_TGT_VOLUME;
    strcpy(op.volume, "d1");
    EXPECT_EQ(run(), -20);
    EXPECT_TRUE(logged("[sitegrab] : devname(c0) does not have CTGID.\n")) << log.lines();
    EXPECT_EQ(op.target, PO_TGT_VOLUME);
}

TEST_F(casc_test, create_of_one_volume_joins_the_ctgid_of_the_group)
{
    // Entry 0 is already paired under CTGID 6 and entry 1 is not. The request names no CTGID, so
    // the 6 found on LDEV 513 can only come from entry 0.
    start(casc_world(2) + casc_pair(0, "fence=async ctgid=6") +
              "journal serial=64016 jnl=1\njournal serial=64017 jnl=2\n",
          102);
    op.flags = PO_JP | PO_JS;
    op.pjnlid = 1;
    op.sjnlid = 2;
    op.fence = FENCE_ASYNC;
    op.target = PO_TGT_VOLUME;
    // The volume is named once per record, since the two groups use different names for entry 1:
    // d1 in G1 and w1 in G2.
    strcpy(op.volume, "d1");
    strcpy(ops[1].volume, "w1");
    ASSERT_EQ(run(), 0) << log.lines();
    const sim_pairvol *pv = pair(B, 513);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(pv->ctgid, 6);
    EXPECT_EQ(op.target, PO_TGT_VOLUME);
}

// The paired sites' group reads of a group that runs Q-marker commits: every device comes
// with CTQM bit 0x01, MU# h1 and the journal of its array (1 on 64016, 2 on 64017).
void rrdcfg_ctqm(fakemgr_ctx &ctx, uint8_t *msg, int len)
{
    // A message shorter than the structure is dropped without a reply.
    if (len < int(sizeof(rrdcfg_msg))) return;
    rrdcfg_msg m;
    memcpy(&m, msg, sizeof m);
    // The names are 32-byte fields that may be full and so lack a terminator. The 33rd byte stays
    // zero and ends the string.
    char grp[33] = {}, dev[33] = {};
    memcpy(grp, m.body.grpname, 32);
    memcpy(dev, m.body.dev.devname, 32);
    // This result stands unless the device is found, so an unknown group, an unknown device or a
    // missing paired instance still gets a reply, with -10.
    int rc = -10;
    {
        std::lock_guard<std::mutex> lk(ctx.model->mu);
        // The group is looked up at the instance paired with the one that received the message,
        // because a remote read asks for the other site's devices. For G1 this gives the devices
        // on 64016.
        sim_instance *peer = fakemgr_paired_inst(*ctx.model, ctx.inst, grp);
        sim_group *g = peer ? sim_group_get(*peer, grp) : nullptr;
        for (const sim_dev &d : g ? g->devs : std::vector<sim_dev>{})
            if (d.name == dev) {
                const sim_ldev *l = sim_ldev_get(*ctx.model, d.serial, d.ldev);
                // The request's names share this body with the reply, so they had to be copied out
                // first. Clearing it also keeps request bytes out of reply fields that are not set
                // below.
                memset(&m.body, 0, sizeof m.body);
                m.body.dev.serial = int32_t(d.serial);
                m.body.dev.port = l ? l->port : 0;
                m.body.dev.lun = l ? l->lun : 0;
                // The reply carries the MU# without the 64 that op.muno adds for h numbers.
                m.body.dev.muno = 1;
                m.body.dev.mode = 0x01;
                m.body.dev.fctbl = peer->fctbl;
                m.body.dev.unit = sim_unit_of(*peer, d.serial);
                m.body.dev.jnlflag = 1;
                m.body.dev.jnlid = d.serial == B ? 1 : 2;
                rc = 0;
            }
    }
    // Sent after the block has released the model's lock.
    fakemgr_reply(ctx, &m, 0, rc, int32_t(sizeof m));
}

// Creates in which the MU# and the CTQM mode come from the devices and not from the request.
// Entries are then marked during the walk and created afterwards, so these tests can tell a failed
// walk from a failed create.
class casc_ctqm_create : public casc_test {
  protected:
    void start_ctqm(const std::string &extra)
    {
        // The ids in use differ between the arrays, so a choice made from one array alone would
        // give a different CTGID: 3 from 64016, or 0 from 64017.
        start(casc_world(2) + "journal serial=64016 jnl=1\njournal serial=64017 jnl=2\n" +
                  "ctg serial=64016 used=0-2\nctg serial=64017 used=3\n" + extra,
              102);
        fakemgr_register(R_RDCFG, rrdcfg_ctqm);
        op.muno = -1; // the devices' own MU#, and the CTQM bits of the group reads
        op.fence = FENCE_ASYNC;
    }
};

TEST_F(casc_ctqm_create, marks_every_entry_then_creates_them_under_one_ctgid)
{
    start_ctqm("");
    ASSERT_EQ(run(), 0) << log.lines();
    // 0 to 2 are in use on one array, 3 on the other: 4 is the lowest id free on both.
    for (int i = 0; i < 2; ++i) {
        const sim_pairvol *pv = pair(B, 512 + i);
        ASSERT_NE(pv, nullptr) << i;
        EXPECT_EQ(pv->ctgid, 4) << i;
        EXPECT_EQ(pv->peer_ldev, 768 + i);
    }
}

TEST_F(casc_ctqm_create, a_failing_walk_creates_none_of_the_marked_entries)
{
    // LDEV 769, the secondary of entry 1, is already the S-VOL of LDEV 900. Entry 0 passes and is
    // marked, then entry 1 ends the walk with -28. LDEV 512 without a pair shows that the mark
    // alone sent nothing.
    start_ctqm("pair pserial=64016 pldev=900 sserial=64017 sldev=769 mu=h1 status=psus fence=async ctgid=4\n"
               "ldev serial=64016 ldev=900 port=2 lun=60\n");
    EXPECT_EQ(run(), -28) << log.lines();
    EXPECT_EQ(pair(B, 512), nullptr);
}

// ---- resync --------------------------------------------------------------------------------

struct resync_case {
    const char *name;
    int type;
    // Attributes of the cascaded pair, or null for no pair, which leaves both volumes SMPL.
    const char *pair;
    bool swap; // 64017 holds the P-VOL
    int rc;
    int bstat; // the primary group's remote volume afterwards
    const char *line;
};

class resync_states : public casc_test, public ::testing::WithParamInterface<resync_case> {};

TEST_P(resync_states, by_the_cascade_state)
{
    // The state is checked after failures too, so a refused request must also leave the volume as
    // it was.
    const resync_case &c = GetParam();
    std::string w = casc_world(1);
    if (c.pair) w += casc_pair(0, c.pair, c.swap);
    start(w, c.type);
    EXPECT_EQ(run(), c.rc) << log.lines();
    EXPECT_EQ(bstat(0), c.bstat);
    if (*c.line) {
        EXPECT_TRUE(logged(c.line)) << log.lines();
    }
}

// Type 103 wants the P-VOL on 64016, and type 115 an S-VOL in SSWS. A P-VOL already in PAIR
// returns 0 for both and stays as it is. A swapped record with status=psus reads as SSUS, because
// 64016 then holds the S-VOL half.
INSTANTIATE_TEST_SUITE_P(
    cases, resync_states,
    ::testing::Values(
        resync_case{"t103_suspended_pvol", 103, "status=psus", false, 0, SIM_COPY, ""},
        resync_case{"t103_paired_pvol", 103, "status=pair", false, 0, SIM_PAIR, ""},
        resync_case{"t103_smpl", 103, nullptr, false, -34, SIM_SMPL,
                    "[sitegrab] remote volume of d0 is SIMPLEX though cascaded resync is selected.\n"},
        resync_case{"t103_svol", 103, "status=psus", true, -34, SIM_SSUS,
                    "[sitegrab] remote volume of d0 is SVOL though cascaded resync is selected.\n"},
        resync_case{"t115_ssws_svol", 115, "status=ssws", true, 0, SIM_COPY, ""},
        resync_case{"t115_paired_pvol", 115, "status=pair", false, 0, SIM_PAIR, ""},
        resync_case{"t115_split_svol", 115, "status=psus", true, -28, SIM_SSUS,
                    "[sitegrab] cascade status of d0:MU#1 is not for 'cascaded resync -swaps'(5:7).\n"},
        resync_case{"t115_smpl", 115, nullptr, false, -34, SIM_SMPL,
                    "[sitegrab] cascade volume of d0:MU#1 is SIMPLEX though 'cascaded resync -swaps' is "
                    "selected.\n"}),
    [](const auto &p) { return std::string(p.param.name); });

// The table above checks that the state becomes COPY; this checks the role. Before the request the
// volume is an S-VOL, and a plain resync would leave it one.
TEST_F(casc_test, swap_resync_makes_the_remote_svol_the_pvol)
{
    start(casc_world(1) + casc_pair(0, "status=ssws", true), 115);
    ASSERT_EQ(run(), 0) << log.lines();
    const sim_pairvol *pv = pair(B, 512);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(pv->attr, SIM_ATTR_PVOL);
}

class syncctg_resync : public casc_test {
  protected:
    // d0's cascade pair runs in the SYNC-CTG group of CTGID 5; d1's, suspended and in no
    // group, is resynced alone into SYNC-CTG with a designated id.
    void start_one(int ctgid)
    {
        // The request is for d1 alone, but the id it has to match is found on d0. These tests
        // therefore depend on the executor reading the whole group and then returning to the
        // single volume.
        start(casc_world(2) + casc_pair(0, "status=pair ctgid=5") + casc_pair(1, "status=psus"), 103);
        op.flags = PO_SYNCCTG | PO_FENCECHG | PO_CTGID;
        op.ctgid = ctgid;
        op.target = PO_TGT_VOLUME;
        strcpy(op.volume, "d1");
    }
};

// The request designates 7 and the group uses 5. The PSUS state shows that no resync was sent, and
// the target is the caller's again although the request failed.
TEST_F(syncctg_resync, a_designated_id_other_than_the_groups_is_refused)
{
    start_one(7);
    EXPECT_EQ(run(), -42);
    EXPECT_TRUE(logged("[sitegrab] L_CMD(CHECKCTGIDFG) ERROR : A different CTGID(5) is used in the group. "
                       "(designated CTGID:7)\n"))
        << log.lines();
    EXPECT_EQ(bstat(1), SIM_PSUS);
    EXPECT_EQ(op.target, PO_TGT_VOLUME);
}

TEST_F(syncctg_resync, the_groups_id_passes_and_the_volume_is_resynced)
{
    start_one(5);
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_EQ(bstat(1), SIM_COPY);
    EXPECT_EQ(op.target, PO_TGT_VOLUME);
}

// The id is the right one, so the injected GETLDEV failure on 64016 is what ends the request. Its
// code must come back unchanged.
TEST_F(syncctg_resync, a_failing_group_pass_gives_the_target_back)
{
    start_one(5);
    fail_op("GETLDEV", -19, B);
    EXPECT_EQ(run(), -19);
    EXPECT_EQ(op.target, PO_TGT_VOLUME);
}

// ---- split ---------------------------------------------------------------------------------

struct split_case {
    const char *name;
    int type;
    const char *pair;
    bool swap;
    // Sets both the flag and the value 2 in the request.
    bool mscas2;
    int rc;
    int bstat;
    const char *line;
};

class split_states : public casc_test, public ::testing::WithParamInterface<split_case> {};

TEST_P(split_states, by_type_and_cascade_state)
{
    const split_case &c = GetParam();
    std::string w = casc_world(1);
    if (c.pair) w += casc_pair(0, c.pair, c.swap);
    start(w, c.type);
    // Done after start(), which leaves both fields zero for the other rows.
    if (c.mscas2) {
        op.flags |= PO_MSCAS;
        op.mscas = 2;
    }
    EXPECT_EQ(run(), c.rc) << log.lines();
    EXPECT_EQ(bstat(0), c.bstat);
    if (*c.line) {
        EXPECT_TRUE(logged(c.line)) << log.lines();
    }
}

// Types 105 and 106 differ on a pair in COPY: 106 splits it and 105 refuses it with -28. Types 117
// and 123 want an S-VOL on 64016 and leave it in SSWS and SSUS respectively, while 106 wants a
// P-VOL. Type 112 returns 0 for PSUE without changing it and refuses PDUB.
INSTANTIATE_TEST_SUITE_P(
    cases, split_states,
    ::testing::Values(
        split_case{"t106_pair", 106, "status=pair", false, false, 0, SIM_PSUS, ""},
        split_case{"t106_copy", 106, "status=copy copyreads=50", false, false, 0, SIM_PSUS, ""},
        split_case{"t105_copy", 105, "status=copy copyreads=50", false, false, -28, SIM_COPY,
                   "[sitegrab] remote volume of d0 is COPY though cascaded -P is selected.\n"},
        split_case{"t106_psus", 106, "status=psus", false, false, 0, SIM_PSUS, ""},
        split_case{"t106_smpl", 106, nullptr, false, false, -34, SIM_SMPL,
                   "[sitegrab] remote volume of d0 is SIMPLEX though cascaded duobreak is selected.\n"},
        split_case{"t106_svol", 106, "status=pair", true, false, -34, SIM_PAIR,
                   "[sitegrab] remote volume of d0 is SVOL though cascaded duobreak is selected.\n"},
        split_case{
            "t106_mscas_not_async", 106, "status=pair fence=data", false, true, -28, SIM_PAIR,
            "[sitegrab] cascade volume of d0 is not ASYNC volume though cascade -mscas is selected.\n"},
        split_case{"t117_svol_pair", 117, "status=pair", true, false, 0, SIM_SSWS, ""},
        split_case{"t117_svol_ssws", 117, "status=ssws", true, false, 0, SIM_SSWS, ""},
        split_case{"t117_pvol", 117, "status=pair", false, false, -34, SIM_PAIR,
                   "[sitegrab] remote volume-type of d0 is not for duobreak -RS -FRQ 1.\n"},
        split_case{"t123_svol_psus", 123, "status=psus", true, false, 0, SIM_SSUS, ""},
        split_case{"t123_svol_ssws", 123, "status=ssws", true, false, 0, SIM_SSUS, ""},
        split_case{"t123_pvol", 123, "status=pair", false, false, -34, SIM_PAIR,
                   "[sitegrab] remote volume-type of d0 is not for duobreak -RB -FRQ 1.\n"},
        split_case{"t112_pair", 112, "status=pair", false, false, 0, SIM_PSUS, ""},
        split_case{"t112_psue", 112, "status=psue", false, false, 0, SIM_PSUE, ""},
        split_case{"t112_pdub", 112, "status=pdub", false, false, -28, SIM_PDUB,
                   "[sitegrab] remote status of d0 is not for cascaded duobreak.\n"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(casc_test, split_of_a_consistency_group_sends_one_request_for_the_group)
{
    start(casc_world(3) + casc_pair(0, "fence=async ctgid=2") + casc_pair(1, "fence=async ctgid=2") +
              casc_pair(2, "fence=async ctgid=2"),
          106);
    // A request to any entry but the first would fail: the array splits the whole CTG.
    fail_op("SUSPPAIR", -1, B);
    // Limits the fault just queued to entry 1; the next one covers entry 2. Entry 0 has no fault,
    // so success with all three volumes in PSUS means that its one request split the group.
    model().faults.back().ldev = 513;
    fail_op("SUSPPAIR", -1, B);
    model().faults.back().ldev = 514;
    ASSERT_EQ(run(), 0) << log.lines();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bstat(i), SIM_PSUS) << i;
}

TEST_F(casc_test, split112_passes_over_a_psue_volume_but_waits_for_a_marked_one)
{
    // In-system cascades of an asynchronous group under MU# 1 on 64016: d1's split is
    // deferred (marked), sent after the walk (the array keeps d0 in PSUE), and the wait then
    // meets d0 in PSUE.
    start(casc_world(2) +
              "ldev serial=64016 ldev=600 port=2 lun=100\nldev serial=64016 ldev=601 port=2 lun=101\n"
              "pair pserial=64016 pldev=512 sserial=64016 sldev=600 mu=1 status=psue fence=async ctgid=1\n"
              "pair pserial=64016 pldev=513 sserial=64016 sldev=601 mu=1 status=pair fence=async ctgid=1\n",
          112);
    // The pairs join two volumes of 64016 under MU# 1, so the h1 set by start() has to be
    // replaced.
    op.muno = 1;
    EXPECT_EQ(run(), -22);
    EXPECT_TRUE(
        logged("[sitegrab] devname(d0) has a status(PSUE) which cannot change into PSUS naturally.\n"))
        << log.lines();
    // pair() looks under h1 and cannot see these pairs, so the lock is taken here directly. Entry
    // 1 in PSUS shows that the deferred split had been sent before the wait failed with -22.
    std::lock_guard<std::mutex> lk(model().mu);
    EXPECT_EQ(sim_pair_get(model(), B, 512, 1)->status, SIM_PSUE);
    EXPECT_EQ(sim_pair_get(model(), B, 513, 1)->status, SIM_PSUS);
}

TEST_F(casc_test, split123_does_not_wait_for_the_state)
{
    // The volume is an S-VOL in SSWS, and the request moves it to SSUS.
    start(casc_world(1) + casc_pair(0, "status=ssws fence=async ctgid=1", true), 123);
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_EQ(bstat(0), SIM_SSUS);
    // The one status read of the walk; no poll follows the request.
    EXPECT_EQ(reads(), 1u);
}

TEST_F(casc_test, split_request_failure_is_returned_without_wait)
{
    start(casc_world(1) + casc_pair(0, "status=pair"), 106);
    // The fault makes the request itself fail. Getting -19 back, and not the -23 of a wait that
    // ran out, shows that no wait was started.
    fail_op("SUSPPAIR", -19, B);
    EXPECT_EQ(run(), -19);
    EXPECT_TRUE(logged("R_CMD(SUSPPAIR) ERROR :rc = -19")) << log.lines();
    EXPECT_EQ(bstat(0), SIM_PAIR);
}

// ---- delete --------------------------------------------------------------------------------

TEST_F(casc_test, delete_of_smpl_cascades_sends_nothing_and_does_not_wait)
{
    start(casc_world(2), 108);
    EXPECT_EQ(run(), 0) << log.lines();
    // One SHOWPAIRP per entry and no poll after them.
    EXPECT_EQ(reads(), 2u);
}

struct delete_case {
    const char *name;
    int type;
    bool swap;
    int rc;
    // The two halves are compared separately because a delete from the S-VOL side does not clear
    // both.
    int bstat, cstat;
    const char *line;
};

class delete_states : public casc_test, public ::testing::WithParamInterface<delete_case> {};

TEST_P(delete_states, by_the_remote_volume_type)
{
    const delete_case &c = GetParam();
    start(casc_world(1) + casc_pair(0, "status=pair", c.swap), c.type);
    EXPECT_EQ(run(), c.rc) << log.lines();
    EXPECT_EQ(bstat(0), c.bstat);
    EXPECT_EQ(cstat(0), c.cstat);
    if (*c.line) {
        EXPECT_TRUE(logged(c.line)) << log.lines();
    }
}

// Type 108 deletes from the P-VOL and clears both halves. Type 109 deletes from the S-VOL, which
// becomes SMPL while the P-VOL on 64017 goes to PSUE. With the roles the other way round each
// returns -34 and both halves stay in PAIR.
INSTANTIATE_TEST_SUITE_P(
    cases, delete_states,
    ::testing::Values(
        delete_case{"t108_pvol", 108, false, 0, SIM_SMPL, SIM_SMPL, ""},
        delete_case{"t109_svol", 109, true, 0, SIM_SMPL, SIM_PSUE, ""},
        delete_case{"t108_svol", 108, true, -34, SIM_PAIR, SIM_PAIR,
                    "[sitegrab] pairstatus or voltype is not for duobreak -S -FLQ/-FRQ 1.: voltype:S-VOL, "
                    "status:PAIR, devname:d0\n"},
        delete_case{"t109_pvol", 109, false, -34, SIM_PAIR, SIM_PAIR,
                    "[sitegrab] pairstatus or voltype is not for duobreak -R -FLQ/-FRQ 1.: voltype:P-VOL, "
                    "status:PAIR, devname:d0\n"}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- a lost answer ---------------------------------------------------------------------------

// The request of entry 0 is carried out at the paired site and its answer lost: the cascaded
// pair, read again, shows it done, and entry 1 is sent too.
struct casc_lost_case {
    // The defaults let a row leave out fields. Designated initializers must follow the order of
    // declaration, so moving a field here means reordering the rows below.
    const char *name = "";
    int type = 0;
    const char *pair = nullptr; // both entries' cascaded pairs; null: none
    bool swap = false;          // 64017 holds the P-VOLs
    const char *op = "";        // the request whose answer entry 0 loses
    int bstat = 0;              // both entries' primary remote volumes afterwards; SIM_COPY: or PAIR
};

class casc_lost : public casc_test, public ::testing::WithParamInterface<casc_lost_case> {};

TEST_P(casc_lost, the_cascaded_pair_read_again_counts_it_done)
{
    const casc_lost_case &c = GetParam();
    std::string w = casc_world(2);
    // Both entries start in the same state, so they can be held to the same end state although one
    // of them loses its answer.
    if (c.pair) w += casc_pair(0, c.pair, c.swap) + casc_pair(1, c.pair, c.swap);
    start(w, c.type);
    if (c.type == 102) op.flags = PO_JP | PO_JS;
    {
        // The braces end the lock before run(). The manager's handlers may take the same mutex, as
        // rrdcfg_ctqm does, so holding it across the request could block them.
        std::lock_guard<std::mutex> lk(model().mu);
        sim_fault f;
        f.op = c.op;
        f.serial = B;
        f.ldev = 512;
        // One answer is lost, for LDEV 512. The request of entry 1 goes through normally.
        f.count = 1;
        f.lost = true;
        model().faults.push_back(f);
    }
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_TRUE(logged(std::string("[sitegrab] The answer of ") + c.op +
                       " for d0 was lost(rc = -14), but the volume state shows it done.\n"))
        << log.lines();
    for (int i = 0; i < 2; ++i) {
        const int got = bstat(i);
        // A copy may have finished by the time the state is read, so PAIR is accepted where COPY
        // is expected. Other states must match exactly.
        EXPECT_TRUE(c.bstat == SIM_COPY ? got == SIM_COPY || got == SIM_PAIR : got == c.bstat) << i << ": " << got;
    }
}

// The rows for 109, 115 and 117 are swapped because those types act on an S-VOL at 64016. The 102
// row gives no pair, since a create starts from SMPL.
INSTANTIATE_TEST_SUITE_P(
    cases, casc_lost,
    ::testing::Values(casc_lost_case{.name = "t108", .type = 108, .pair = "status=pair", .op = "ERASEPAIR",
                                     .bstat = SIM_SMPL},
                      casc_lost_case{.name = "t109", .type = 109, .pair = "status=pair", .swap = true,
                                     .op = "ERASEPAIR", .bstat = SIM_SMPL},
                      casc_lost_case{.name = "t106", .type = 106, .pair = "status=pair", .op = "SUSPPAIR",
                                     .bstat = SIM_PSUS},
                      casc_lost_case{.name = "t103", .type = 103, .pair = "status=psus", .op = "CREATEPAIR",
                                     .bstat = SIM_COPY},
                      casc_lost_case{.name = "t102", .type = 102, .op = "CREATEPAIR", .bstat = SIM_COPY},
                      casc_lost_case{.name = "t115", .type = 115, .pair = "status=ssws", .swap = true,
                                     .op = "CREATEPAIR", .bstat = SIM_COPY},
                      casc_lost_case{.name = "t117", .type = 117, .pair = "status=pair", .swap = true,
                                     .op = "SUSPPAIR", .bstat = SIM_SSWS}),
    [](const auto &p) { return std::string(p.param.name); });

// The cascaded delete refused: the remote volume has no pair under MU# h0, so only a read of
// the cascaded pair tells that nothing was deleted.
TEST_F(casc_test, a_refused_cascaded_delete_reads_the_cascaded_pair_not_done)
{
    start(casc_world(2) + casc_pair(0, "status=pair") + casc_pair(1, "status=pair"), 108);
    {
        std::lock_guard<std::mutex> lk(model().mu);
        sim_fault f;
        f.op = "ERASEPAIR";
        f.serial = B;
        f.ldev = 512;
        f.count = 1;
        // Unlike the lost answers above, this fault sets a return code and leaves lost at its
        // default, so the array does not carry out the delete. Reading the pair must then find it
        // still in PAIR.
        f.rc = -35;
        model().faults.push_back(f);
    }
    EXPECT_EQ(run(), -35) << log.lines();
    EXPECT_TRUE(logged("[sitegrab] The answer of ERASEPAIR for d0 was lost(rc = -35), and the volume "
                       "state(PAIR) shows it not done.\n"))
        << log.lines();
    EXPECT_EQ(bstat(0), SIM_PAIR);
    // The request stops at the first entry that was not done, so entry 1 is not deleted either.
    EXPECT_EQ(bstat(1), SIM_PAIR);
}

} // namespace
