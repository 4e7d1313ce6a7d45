// Volume status reads and group evaluation over the simulated arrays: every status family
// as the reply block gives it, the pair-partner searches of in-system copy, and whole
// groups evaluated against a wanted status (mixed, inconsistent, unreadable, polled).
#include <gtest/gtest.h>

#include <mutex>
#include <tuple>
#include <string>

#include "lib/exitcode.h"
#include "tests/mgr/monitor/monworld.h"
#include "tests/support/textcat.h"

namespace {

class monstat : public mon_world {
  protected:
    uint64_t reads()
    {
        std::lock_guard<std::mutex> g(model.mu);
        return model.status_reads;
    }
    void set_status(int ldev, int mu, int status)
    {
        std::lock_guard<std::mutex> g(model.mu);
        ASSERT_EQ(sim_set_status(model, 64015, ldev, mu, status), 0);
    }
    static wtevt_body body(const char *group, int mode = 1, uint32_t wanted = 1u << 2, int expected = 0)
    {
        wtevt_body b{};
        b.subfn = mode;
        std::snprintf(b.group, sizeof b.group, "%s", group);
        b.wanted = int32_t(wanted);
        b.attr = uint8_t(expected);
        b.mun = -1;
        return b;
    }
};

// One remote-copy pair per row, read from the side the row names: the decoded status,
// attribute and fence, and what the polling's read makes of the same block.
TEST_F(monstat, every_status_family_decodes)
{
    struct row {
        const char *pair; // pair attributes besides the volumes and the MU#
        const char *ldevattr;
        bool svol;
        int status, attr, fence, pollstatus;
    };
    const row rows[] = {
        {nullptr, "", false, 0, VATTR_SMPL, 0, 0},
        {"status=pair", "", false, 2, VATTR_PVOL, 0, 2},
        {"status=pair", "", true, 2, VATTR_SVOL, 0, 2},
        {"status=copy copyreads=9", "", false, 1, VATTR_PVOL, 0, 1},
        {"status=copy copyreads=9", "altname=1", false, 11, VATTR_PVOL, 0, 11},
        {"status=pair", "dub=0x80", false, 10, VATTR_PVOL, 0, 2},
        {"status=psus fence=status", "", false, 3, VATTR_PVOL, 1, 3},
        {"status=psue fence=data", "", false, 6, VATTR_PVOL, 2, 6},
        {"status=ssus", "", true, 5, VATTR_SVOL, 0, 5},
        {"status=pair fence=async ctgid=3", "", false, 2, VATTR_PVOL, 4, 2},
        {"status=pair fence=status ctgid=7", "", false, 2, VATTR_PVOL, 11, 2},
        {"status=pful", "", false, 12, VATTR_PVOL, 0, 12},
        {"status=ssws", "", true, 14, VATTR_SVOL, 0, 14},
    };
    const int n = int(sizeof rows / sizeof rows[0]);
    std::string attrs, pairs, devs;
    for (int i = 0; i < n; i++) {
        const int p = 0x10 + i, s = 0x10 + i; // P-VOL on 64015, S-VOL of the same number on 64016
        if (rows[i].pair)
            pairs += "pair pserial=64015 pldev=" + std::to_string(p) +
                " sserial=64016 sldev=" + std::to_string(s) + " mu=h0 " + rows[i].pair + "\n";
        if (rows[i].ldevattr[0])
            attrs += "ldev serial=" + std::string(rows[i].svol ? "64016" : "64015") +
                " ldev=" + std::to_string(p) + " port=CL1-A lun=" + std::to_string(p - 0x0F) + " " +
                rows[i].ldevattr + "\n";
        devs += "G d" + std::to_string(i) + " CL1-A 0 " + std::to_string(p - 0x0F) + "\n";
    }
    conf(devs, attrs + pairs);
    for (int i = 0; i < n; i++)
        ldev(text_cat({"d", std::to_string(i)}).c_str(), 0x10 + i, rows[i].svol ? 1 : 0);
    start();
    for (int i = 0; i < n; i++) {
        const row &r = rows[i];
        SCOPED_TRACE(i);
        const mon_entry *e = entry(0x10 + i, MON_RSLOT0, r.svol ? 1 : 0);
        ASSERT_NE(e, nullptr);
        cmd_req rq = mon_entryreq(e);
        ASSERT_EQ(mon_getvolstat(0, &rq), 0) << sqw_log();
        mon_volstat v;
        mon_decode(rq.parm, &v);
        EXPECT_EQ(v.status, r.status);
        EXPECT_EQ(v.attr, r.attr);
        EXPECT_EQ(v.fence, r.fence);
        EXPECT_EQ(rq.unit, r.svol ? 1 : 0); // the user unit id stays
        const mon_statrec *st = mon_getstat(e);
        EXPECT_EQ(st->result, 1);
        EXPECT_EQ(st->status, r.pollstatus);
        EXPECT_EQ(st->attr, r.attr);
    }
    EXPECT_EQ(mon_volkind(false, 0x10), std::string("JV"));
    EXPECT_EQ(mon_volkind(true, 0x20), std::string("KD"));
}

TEST_F(monstat, mu_beyond_the_unit_and_unreadable_volume)
{
    conf("G d1 CL1-A 0 1\n", "fault op=SHOWPAIR serial=64015 ldev=16 rc=-19\n");
    ldev("d1", 0x10);
    start();
    cmd_req rq = mon_entryreq(entry(0x10));
    rq.p4 = 4; // rmu=4: MU# 0..3
    EXPECT_EQ(mon_getvolstat(0, &rq), EX_INVMUN);
    const mon_statrec *st = mon_getstat(entry(0x10));
    EXPECT_EQ(st->result, 2);
    EXPECT_TRUE(logged("MON(QARN):RAID access failed :G, d1, ldev#16,mu#0,opcode(0x20)\n")) << sqw_log();
}

// In-system copy: an S-VOL followed to its P-VOL (0x21) and a P-VOL to its S-VOL (0x22); a
// partner that never names the volume back is not found after every MU# was read.
TEST_F(monstat, in_system_partners_are_followed)
{
    conf("G p CL1-A 0 1 0\nG s CL1-A 0 2 0\nG x CL1-A 0 4 0\n",
         "pair pserial=64015 pldev=16 sserial=64015 sldev=17 mu=0 status=pair\n"
         "pair pserial=64016 pldev=16 sserial=64015 sldev=19 mu=0 status=pair\n");
    ldev("p", 0x10);
    ldev("s", 0x11);
    ldev("x", 0x13);
    start();
    cmd_req rq = mon_entryreq(entry(0x11, 0));
    rq.code = MON_RD_SVOL2PVOL;
    ASSERT_EQ(mon_getvolstat(0, &rq), 0) << sqw_log();
    EXPECT_EQ(rq.objno, 0x10);
    EXPECT_EQ(rq.p3, 1);
    mon_volstat v;
    mon_decode(rq.parm, &v);
    EXPECT_EQ(v.attr, VATTR_PVOL);

    rq = mon_entryreq(entry(0x10, 0));
    rq.code = MON_RD_PVOL2SVOL;
    ASSERT_EQ(mon_getvolstat(0, &rq), 0) << sqw_log();
    EXPECT_EQ(rq.objno, 0x11);

    // 0x13's P-VOL is on the other array: the LDEV at its address here is no partner.
    rq = mon_entryreq(entry(0x13, 0));
    rq.code = MON_RD_SVOL2PVOL;
    const uint64_t before = reads();
    EXPECT_EQ(mon_getvolstat(0, &rq), EX_ENLDEV);
    EXPECT_EQ(reads() - before, 1u + 8u); // the S-VOL, then imu=8 MU#s
    EXPECT_TRUE(
        logged("EMON(Volume(NEXALF)):Couldn't find PVOL from SVOL: Own ldev# = 16,Target ldev# = 19\n"))
        << sqw_log();
}

// Groups evaluated once (mode 1) against a wanted PAIR: the result, the attribute byte
// (or its error code) and the statuses seen.
TEST_F(monstat, groups_are_evaluated)
{
    conf("OK a1 CL1-A 0 1\nOK a2 CL1-A 0 2\n"
         "MIX m1 CL1-A 0 1\nMIX m2 CL1-A 0 3\n"
         "PS v1 CL1-A 0 1\nPS v2 CL1-A 0 5\n"
         "CTG c1 CL1-A 0 6\nCTG c2 CL1-A 0 7\n"
         "ARR r1 CL1-A 0 6\nARR r2 CL1-A 0 9\n"
         "BAD b1 CL1-A 0 1\nBAD b2 CL1-A 0 8\n"
         "NOL n1 CL1-A 0 1\nNOL n2 CL1-A 0 10\n",
         "pair pserial=64015 pldev=16 sserial=64016 sldev=16 mu=h0 status=pair\n"
         "pair pserial=64015 pldev=17 sserial=64016 sldev=17 mu=h0 status=pair\n"
         "pair pserial=64015 pldev=18 sserial=64016 sldev=18 mu=h0 status=psus\n"
         "pair pserial=64016 pldev=20 sserial=64015 sldev=20 mu=h0 status=pair\n"
         "pair pserial=64015 pldev=21 sserial=64016 sldev=21 mu=h0 status=pair fence=async ctgid=1\n"
         "pair pserial=64015 pldev=22 sserial=64016 sldev=22 mu=h0 status=pair fence=async ctgid=2\n"
         "pair pserial=64016 pldev=24 sserial=64015 sldev=24 mu=h0 status=pair fence=async ctgid=1\n"
         "fault op=SHOWPAIR serial=64015 ldev=23 rc=-19\n");
    for (auto [d, l, u] : {std::tuple{"a1", 16, 0},
                           {"a2", 17, 0},
                           {"m1", 16, 0},
                           {"m2", 18, 0},
                           {"v1", 16, 0},
                           {"v2", 20, 0},
                           {"c1", 21, 0},
                           {"c2", 22, 0},
                           {"r1", 21, 0},
                           {"r2", 24, 1},
                           {"b1", 16, 0},
                           {"b2", 23, 0},
                           {"n1", 16, 0},
                           {"n2", -1, 0}})
        ldev(d, l, u);
    start();
    struct row {
        const char *group;
        int expected_attr;
        int rc;
        int attr;
        uint32_t seen;
        int notwanted;
    };
    const row rows[] = {
        {"OK", 0, 0, VATTR_PVOL, 1u << 2, 0},
        {"MIX", 0, 0, VATTR_PVOL, 1u << 2 | 1u << 3, 1},
        {"PS", 0, EX_ENQVOL, MON_AE_UNMATCH, 1u << 2, 0},
        {"CTG", 0, EX_ENQCTG, MON_AE_UNMATCH, 1u << 2, 0},
        {"ARR", 0, EX_EXTCTG, MON_AE_UNMATCH, 1u << 2, 0},
        {"BAD", 0, -1, MON_AE_READ, 1u << 2, 0},
        {"NOL", 0, EX_ENLDEV, MON_AE_NOLDEV, 1u << 2, 0},
        {"NONE", 0, EX_ENOENT, MON_AE_NODEV, 0, 0},
        {"OK", VATTR_PVOL, EX_EVOLCE, MON_AE_VOLCOMB, 0, 0}, // a later pass of a wait: nothing collected
        {"OK", VATTR_SMPL, 0, VATTR_PVOL, 1u << 2, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.group) + " expecting " + std::to_string(r.expected_attr));
        wtevt_body b = body(r.group, 1, 1u << 2, r.expected_attr);
        const int rc = mon_waitstat(&b);
        if (r.rc == -1)
            EXPECT_LT(rc, 0);
        else
            EXPECT_EQ(rc, r.rc) << sqw_log();
        EXPECT_EQ(b.attr, r.attr);
        EXPECT_EQ(uint32_t(b.status), r.seen);
        EXPECT_EQ(b.notwanted, r.notwanted);
    }
    EXPECT_TRUE(
        logged("EMON(QARN):VOLCHKERR : PS, v2 : f_volstat = 2, volstat = 3, f_fence = 0, fence = 0\n"))
        << sqw_log();
    EXPECT_TRUE(logged("EMON(QARN):VOLCHKERR : CTG, c2 : CTGID 1 <-> 2,Serial# 64015 <-> 64015\n"));
    EXPECT_TRUE(logged("EMON(QARN):VOLCHKERR : ARR, r2 : CTGID 1 <-> 1,Serial# 64015 <-> 64016\n"));
    EXPECT_TRUE(logged("EMON(QARN):RAID access failed :BAD, b2, ldev#23,mu#0,opcode(0x20)\n"));
    EXPECT_TRUE(logged("EMON:ERROR(NO LDEV) :NOL, n2, port=CL1-A ,targ#0,lun#10 \n"));
}

// A poll (expected attribute 0xFF) stops at the first device not in a wanted status and
// goes on from it at the next pass, without reading the devices before it again.
TEST_F(monstat, a_poll_goes_on_from_the_device_it_stopped_at)
{
    conf("G d1 CL1-A 0 1\nG d2 CL1-A 0 2\nG d3 CL1-A 0 3\n",
         "pair pserial=64015 pldev=16 sserial=64016 sldev=16 mu=h0 status=pair\n"
         "pair pserial=64015 pldev=17 sserial=64016 sldev=17 mu=h0 status=copy copyreads=99\n"
         "pair pserial=64015 pldev=18 sserial=64016 sldev=18 mu=h0 status=pair\n");
    ldev("d1", 0x10);
    ldev("d2", 0x11);
    ldev("d3", 0x12);
    start();
    wtevt_body b = body("G", 5, 1u << 2, 0xFF);
    uint64_t before = reads();
    ASSERT_EQ(mon_waitstat(&b), 0);
    EXPECT_EQ(reads() - before, 2u);
    EXPECT_EQ(b.notwanted, 1);
    EXPECT_EQ(uint32_t(b.status), 1u << 1);
    EXPECT_NE(b.devcur, 0u);

    set_status(0x11, 64, 2);
    b.attr = 0xFF;
    before = reads();
    ASSERT_EQ(mon_waitstat(&b), 0);
    EXPECT_EQ(reads() - before, 2u); // d2 and d3
    EXPECT_EQ(b.notwanted, 0);
    EXPECT_EQ(b.devcur, 0u);

    // A cursor that the table never handed out starts from the first device.
    b.attr = 0xFF;
    b.devcur = 0x7fff;
    before = reads();
    ASSERT_EQ(mon_waitstat(&b), 0);
    EXPECT_EQ(reads() - before, 3u);
}

// A check or wait that names one device reads that device alone, wherever it stands in its
// group: its neighbours' statuses (PSUS, COPY, PSUE) neither join the statuses seen nor stop
// a wait, and a poll that continues stops after the named device.
TEST_F(monstat, a_named_device_is_read_alone)
{
    conf("G d1 CL1-A 0 1\nG d2 CL1-A 0 2\nG d3 CL1-A 0 3\nG d4 CL1-A 0 4\n",
         "pair pserial=64015 pldev=16 sserial=64016 sldev=16 mu=h0 status=pair\n"
         "pair pserial=64015 pldev=17 sserial=64016 sldev=17 mu=h0 status=psus\n"
         "pair pserial=64015 pldev=18 sserial=64016 sldev=18 mu=h0 status=pair\n"
         "pair pserial=64015 pldev=19 sserial=64016 sldev=19 mu=h0 status=psue\n");
    ldev("d1", 0x10);
    ldev("d2", 0x11);
    ldev("d3", 0x12);
    ldev("d4", 0x13);
    start();
    struct row {
        const char *dev;
        int mode;
        int expected;
        uint32_t seen;
        int notwanted;
    };
    const row rows[] = {
        {"d1", 1, 0, 1u << 2, 0},    // a check once
        {"d3", 1, 0, 1u << 2, 0},    // between a PSUS and a PSUE
        {"d1", 5, 0xFF, 1u << 2, 0}, // a local wait's poll
        {"d3", 5, 0xFF, 1u << 2, 0}, // and between them
        {"d2", 1, 0, 1u << 3, 1},    // the named PSUS itself
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.dev) + " mode " + std::to_string(r.mode));
        wtevt_body b = body("G", r.mode, 1u << 2, r.expected);
        std::snprintf(b.pvol, sizeof b.pvol, "%s", r.dev);
        const uint64_t before = reads();
        ASSERT_EQ(mon_waitstat(&b), 0) << sqw_log();
        EXPECT_EQ(reads() - before, 1u);
        EXPECT_EQ(uint32_t(b.status), r.seen);
        EXPECT_EQ(b.notwanted, r.notwanted);
        EXPECT_EQ(b.attr, VATTR_PVOL);
    }

    // A poll that stopped at the named device goes on from it and ends there.
    wtevt_body b = body("G", 5, 1u << 2, 0xFF);
    std::snprintf(b.pvol, sizeof b.pvol, "%s", "d2");
    ASSERT_EQ(mon_waitstat(&b), 0);
    ASSERT_NE(b.devcur, 0u);
    set_status(0x11, 64, 2);
    b.attr = 0xFF;
    const uint64_t before = reads();
    ASSERT_EQ(mon_waitstat(&b), 0);
    EXPECT_EQ(reads() - before, 1u);
    EXPECT_EQ(b.notwanted, 0);
    EXPECT_EQ(b.devcur, 0u);
}

} // namespace
