// The LDEV path search against an array whose paths a test lays out one by one, and the
// hard-data and sequence-data requests against a scripted reply.
#include <map>
#include <mutex>
#include <ostream>
#include <tuple>
#include <vector>

#include "lib/auth.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "lib/wire/text.h"
#include "pairop/ldevpath.h"
#include "tests/pairop/reqfix.h"

namespace {

// One path of the array: what GETLDEV answers there.
struct lpath {
    int count = 1;  // LDEV bytes 0-1 (0: no LU)
    int ldev = 0;   // bytes 2-3
    int sub = 0;    // bytes 266-267
    int loopid = 0; // byte 258
    int v = 0;      // bytes 360-361
    // The numbers in the names are the byte offsets of these two-byte fields in the parameter
    // area.
    int rsg434 = 0, rsg436 = 0, rsg438 = 0;
    // Any value but 0 makes this read fail, although the parameter area is still filled in.
    int rc = 0; // the manager's result
};

using addr = std::tuple<int, int, int>; // port, target, LUN

// The array behind the stand-in manager: GETLDEV from the path table, every other request
// recorded and answered with the scripted parameter area.
struct ldev_array {
    // Held by the handler for the whole of a request, and by install and nreads, so a reset or a
    // count does not fall into the middle of one.
    std::mutex mu;
    std::map<addr, lpath> paths;
    std::vector<addr> reads;
    uint8_t last[LCM_MSGMAX]{};
    // Stays 0 until a request other than GETLDEV arrives, which is how the tests prove that
    // nothing was sent.
    int last_type = 0;
    uint8_t rparm[CMD_PARMSZ]{};
    cmd_desc rdesc{};
    int result = 0;

    // There is one instance for the whole process, because the handler is a static function that
    // gets no pointer to a test's own state. What one test leaves behind is cleared by install.
    static ldev_array &get()
    {
        static ldev_array a;
        return a;
    }
    static void handler(fakemgr_ctx &ctx, uint8_t *msg, int len)
    {
        ldev_array &a = get();
        std::lock_guard<std::mutex> lk(a.mu);
        lcm_msghdr h = lcm_gethdr(msg);
        // Local and remote requests have their own message layouts, so the place of the descriptor
        // and of the parameter area depends on the type.
        size_t doff = h.type == R_CMD ? offsetof(rcmd_msg, desc) : offsetof(lcmd_msg, desc);
        size_t poff = h.type == R_CMD ? offsetof(rcmd_msg, parm) : offsetof(lcmd_msg, parm);
        int32_t total = h.type == R_CMD ? R_CMD_SZ : L_CMD_SZ;
        cmd_desc d;
        // The message is a plain byte buffer, so the descriptor is copied out rather than read
        // through a cast pointer.
        memcpy(&d, msg + doff, sizeof d);
        uint8_t *p = msg + poff;
        if (d.subcmd == SC_GETLDEV) {
            addr k{d.p1, d.p2, d.p3};
            // Recorded before the lookup: reads counts each address asked for, whether a test laid
            // out a path there or not.
            a.reads.push_back(k);
            auto it = a.paths.find(k);
            // An address without a path answers with count 0 and result 0, so it is a good read of
            // an empty place and not an error. lpath{} would be wrong here, since its default
            // count is 1.
            lpath l = it != a.paths.end() ? it->second : lpath{0};
            // The reply is built in the request's own buffer; clearing it keeps request bytes from
            // being read as path data.
            memset(p, 0, CMD_PARMSZ);
            put_be16(p, uint16_t(l.count));
            put_be16(p + 2, uint16_t(l.ldev));
            p[258] = uint8_t(l.loopid);
            put_be16(p + 266, uint16_t(l.sub));
            put_be16(p + 360, uint16_t(l.v));
            put_be16(p + 434, uint16_t(l.rsg434));
            put_be16(p + 436, uint16_t(l.rsg436));
            put_be16(p + 438, uint16_t(l.rsg438));
            fakemgr_reply(ctx, msg, 0, l.rc, total);
            // GETLDEV leaves before last and last_type are touched, so a path scan never counts as
            // a sent request in those checks.
            return;
        }
        // Must come before the reply is written, which overwrites the same buffer. The copy is cut
        // to the size of last.
        memcpy(a.last, msg, size_t(len) < sizeof a.last ? size_t(len) : sizeof a.last);
        a.last_type = h.type;
        // Only these three descriptor fields are scripted; the others go back as the caller sent
        // them.
        d.serial = a.rdesc.serial;
        d.unit = a.rdesc.unit;
        d.noperm = a.rdesc.noperm;
        memcpy(msg + doff, &d, sizeof d);
        memcpy(p, a.rparm, CMD_PARMSZ);
        fakemgr_reply(ctx, msg, 0, a.result, total);
    }
    // Puts the array back to empty and takes over both command types. The fixture calls it once
    // the manager is known to be up, and tests lay out their paths afterwards.
    void install()
    {
        std::lock_guard<std::mutex> lk(mu);
        paths.clear();
        reads.clear();
        memset(last, 0, sizeof last);
        last_type = 0;
        memset(rparm, 0, sizeof rparm);
        rdesc = {};
        result = 0;
        fakemgr_register(L_CMD, handler);
        fakemgr_register(R_CMD, handler);
    }
    size_t nreads()
    {
        std::lock_guard<std::mutex> lk(mu);
        return reads.size();
    }
    // Decodes the recorded request by its type. If nothing was sent since install, the result is
    // an all-zero descriptor.
    cmd_desc last_desc()
    {
        cmd_desc d;
        memcpy(&d, last + (last_type == R_CMD ? offsetof(rcmd_msg, desc) : offsetof(lcmd_msg, desc)),
               sizeof d);
        return d;
    }
    // Points into last, so the bytes change with the next recorded request; read them before
    // sending another.
    const uint8_t *last_parm()
    {
        return last + (last_type == R_CMD ? offsetof(rcmd_msg, parm) : offsetof(lcmd_msg, parm));
    }
};

class ldev_world : public ::testing::Test {
  protected:
    mgr_fixture mgr{pair_scenario(1)};
    ldev_array &a = ldev_array::get();
    log_capture log;

    void SetUp() override
    {
        ASSERT_TRUE(mgr.ok());
        a.install();
        // The search keeps its cached paths and scan positions between calls. Left over from an
        // earlier test, they would answer without a read and upset the read counts checked below.
        ldevpath_reset();
        qarndg_dbg_reset();
        dbg_mgrinfo = 0; // a manager that asks for no resource-group checks
    }
    void TearDown() override
    {
        ldevpath_reset();
        qarndg_dbg_reset();
    }
    // Laying out the same address again replaces the earlier path, which lets a test repair a
    // failing one.
    void path(int port, int tid, int lun, lpath l) { a.paths[{port, tid, lun}] = l; }
    // The limits are inclusive: last_tid 1 and last_lun 1 cover two targets with two LUNs each. No
    // login is set, so auth stays null.
    dev_search search_for(int ldev, int port, int last_tid, int last_lun)
    {
        dev_search r{};
        r.ldev = ldev;
        r.port = port;
        r.selser = -1;
        r.last_tid = last_tid;
        r.last_lun = last_lun;
        return r;
    }
};

// ---- path search ---------------------------------------------------------------------------

TEST_F(ldev_world, finds_a_path_and_answers_again_from_the_cache)
{
    path(1, 0, 0, {.ldev = 10});
    path(1, 0, 1, {.ldev = 11});
    path(1, 0, 2, {.ldev = 12});
    dev_search r = search_for(11, 1, 0, 7);
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0);
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(std::make_tuple(r.result->port, r.result->tid, r.result->lun), std::make_tuple(1, 0, 1));
    // LUNs are read in rising order and the scan stops at the match: LUN 0 and 1 were read, LUN 2
    // was not.
    EXPECT_EQ(a.nreads(), 2u);
    const ldev_path *first = r.result;

    dev_search again = search_for(11, 1, 0, 7);
    ASSERT_EQ(ldev_path_search("sitegrab", &again), 0);
    // Equal pointers mean that the result belongs to the cache; the caller must not free it, nor
    // keep it over ldevpath_reset.
    EXPECT_EQ(again.result, first) << "the same cached path";
    // LDEV 10 was not asked for before, but the scan passed it on the way to 11 and cached it too.
    dev_search ten = search_for(10, 1, 0, 7);
    ASSERT_EQ(ldev_path_search("sitegrab", &ten), 0);
    ASSERT_NE(ten.result, nullptr);
    EXPECT_EQ(ten.result->lun, 0);
    EXPECT_EQ(a.nreads(), 2u) << "both were read before";

    dev_search other_port = search_for(11, 2, 0, 0);
    ASSERT_EQ(ldev_path_search("sitegrab", &other_port), 0);
    EXPECT_EQ(other_port.result, nullptr) << "a cached path is only an answer on its own port";
}

TEST_F(ldev_world, a_port_scanned_to_its_end_is_not_scanned_again)
{
    path(1, 0, 0, {.ldev = 1});
    dev_search r = search_for(99, 1, 1, 1);
    EXPECT_EQ(ldev_path_search("sitegrab", &r), 0);
    EXPECT_EQ(r.result, nullptr);
    // Two targets times two LUNs. Not finding the LDEV is no error: the result is 0 and the path
    // is null.
    EXPECT_EQ(a.nreads(), 4u);
    // The record is built anew because a search writes into it, the result and possibly the
    // limits.
    r = search_for(99, 1, 1, 1);
    EXPECT_EQ(ldev_path_search("sitegrab", &r), 0);
    EXPECT_EQ(r.result, nullptr);
    EXPECT_EQ(a.nreads(), 4u);
}

TEST_F(ldev_world, the_sub_number_must_match_when_asked)
{
    path(1, 0, 0, {.ldev = 5, .sub = 1});
    path(1, 0, 1, {.ldev = 5, .sub = 2});
    dev_search r = search_for(5, 1, 0, 3);
    r.flags = DS_F_SUBNO;
    // LUN 0 has the right LDEV but sub number 1, so the scan has to go on to LUN 1.
    r.subno = 2;
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0);
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(r.result->lun, 1);
}

TEST_F(ldev_world, paths_without_an_lu_are_read_but_not_cached)
{
    path(1, 0, 0, {.count = 0, .ldev = 5});
    // 65280 is 0xFF00. Like 0 it means that there is no LU, even though the LDEV bytes match the
    // search.
    path(1, 0, 1, {.count = 65280, .ldev = 5});
    dev_search r = search_for(5, 1, 0, 1);
    EXPECT_EQ(ldev_path_search("sitegrab", &r), 0);
    EXPECT_EQ(r.result, nullptr);
    r = search_for(5, 1, 0, 1);
    // Without this flag the port would count as scanned to its end, and the second search would
    // read nothing. With it, two reads are made again, 4 in all.
    r.flags = DS_F_START; // scan again from target 0
    EXPECT_EQ(ldev_path_search("sitegrab", &r), 0);
    EXPECT_EQ(r.result, nullptr);
    EXPECT_EQ(a.nreads(), 4u) << "nothing came from the cache";
}

TEST_F(ldev_world, a_failed_read_ends_the_search_and_the_next_resumes_there)
{
    path(1, 0, 0, {.ldev = 1});
    path(1, 1, 0, {.rc = -19});
    dev_search r = search_for(50, 1, 3, 0);
    EXPECT_EQ(ldev_path_search("sitegrab", &r), -19);
    // Target 0 was read well and target 1 failed; targets 2 and 3 were not tried.
    EXPECT_EQ(a.nreads(), 2u);
    EXPECT_NE(log.lines().find("[sitegrab] L_CMD(GETLDEV) ERROR :rc = -19\n"), std::string::npos);

    path(1, 1, 0, {.ldev = 50});
    r = search_for(50, 1, 3, 0);
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0);
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(r.result->tid, 1);
    // The scan resumes at the address that failed, not behind it: one more read, of target 1,
    // finds the repaired path.
    EXPECT_EQ(a.nreads(), 3u) << "target 0 was not read again";
}

TEST_F(ldev_world, a_host_group_port_is_scanned_from_the_start_each_time)
{
    dev_search r = search_for(7, 10001, 0, 1);
    EXPECT_EQ(ldev_path_search("sitegrab", &r), 0);
    r = search_for(7, 10001, 0, 1);
    EXPECT_EQ(ldev_path_search("sitegrab", &r), 0);
    // Two LUNs are read in each search. An ordinary port would have stayed at 2, since its first
    // scan reached the end.
    ASSERT_EQ(a.nreads(), 4u);
    EXPECT_EQ(std::get<0>(a.reads[0]), 10001) << "the port number goes out as it is";
}

TEST_F(ldev_world, resource_groups_of_the_login_decide_which_paths_count)
{
    path(1, 0, 0, {.ldev = 7, .rsg434 = 5});
    path(1, 0, 1, {.ldev = 7, .rsg434 = 3});
    auth_unit units[1] = {};
    units[0].serial = 64015;
    // The login holds groups 0 and 3. Both paths lead to LDEV 7, so the LUN that comes back tells
    // whether the groups were tested.
    auth_setbit(units[0].rsgmap, 0);
    auth_setbit(units[0].rsgmap, 3);

    dev_search r = search_for(7, 1, 0, 1);
    r.auth = units;
    r.nauth = 1;
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0);
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(r.result->lun, 0) << "without the manager's bit no test is made";

    // Forgets the path found above, so that the next search has to judge both paths anew.
    ldevpath_reset();
    dbg_mgrinfo = int32_t(MGRINFO_RSGCHK);
    r = search_for(7, 1, 0, 1);
    r.auth = units;
    r.nauth = 1;
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0);
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(r.result->lun, 1) << "group 5 is not the login's";

    ldevpath_reset();
    r = search_for(7, 1, 0, 1);
    r.auth = units;
    r.nauth = 1;
    r.unit = 4; // a unit the table has no row for
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0);
    // With no row for the unit neither path counts, and the search ends as not found rather than
    // with an error code.
    EXPECT_EQ(r.result, nullptr);
}

struct bounds_case {
    const char *name;
    // These three are the input: the value for dbg_fctbl and the loopid and v of the first path.
    // The last two fields are the limits expected afterwards.
    int tbl, loopid, v;
    int last_tid, last_lun;
};
// gtest prints a failing parameter through this; without it the report would show the raw bytes of
// the struct.
void PrintTo(const bounds_case &c, std::ostream *os) { *os << c.name; }

class bounds_test : public ldev_world, public ::testing::WithParamInterface<bounds_case> {};

TEST_P(bounds_test, the_first_path_sets_the_reach_of_the_port)
{
    const bounds_case &c = GetParam();
    dbg_fctbl = c.tbl;
    path(1, 0, 0, {.ldev = 3, .loopid = c.loopid, .v = c.v});
    // Asks for target 0 and LUN 0 only, yet the limits come back replaced by those worked out from
    // the first path. Where v is 0, as in the tests above, the limits of the request stand.
    dev_search r = search_for(3, 1, 0, 0);
    ASSERT_EQ(ldev_path_search("sitegrab", &r), 0);
    EXPECT_EQ(r.last_tid, c.last_tid);
    EXPECT_EQ(r.last_lun, c.last_lun);
}

// For table 4 the LUN limit is fixed at 7 and v sets the targets: (64 - 1) / 8 = 7 and (65 - 1) /
// 8 = 8, so one more than 64 opens another target. In the other rows with a loopid the last LUN is
// v - 1, for example 31 for v 32, and the table decides the last target. With loopid 0 v plays no
// part: 64 still gives target 15 and LUN 7. Table -1 gives the same limits as table 1.
INSTANTIATE_TEST_SUITE_P(ldevpath, bounds_test,
                         ::testing::Values(bounds_case{"table4_v64", 4, 0xE8, 64, 7, 7},
                                           bounds_case{"table4_v65", 4, 0xE8, 65, 8, 7},
                                           bounds_case{"table1_v16", 1, 0xE8, 16, 125, 15},
                                           bounds_case{"table2_v32", 2, 0xE8, 32, 30, 31},
                                           bounds_case{"table3", 3, 0xE8, 10, 0, 9},
                                           bounds_case{"other_table", 0, 0xE8, 10, 15, 9},
                                           bounds_case{"loop_zero", 1, 0, 64, 15, 7},
                                           bounds_case{"unknown_table_is_1", -1, 0xE8, 16, 125, 15}),
                         [](const ::testing::TestParamInfo<bounds_case> &i) {
                             return std::string(i.param.name);
                         });

// ---- hard data and sequence data -----------------------------------------------------------

class hard_world : public ldev_world {
  protected:
    pairop_rec op{};
    grpctx *g = nullptr;
    void SetUp() override
    {
        ldev_world::SetUp();
        op.muno = -1;
        // The context refers to op instead of copying its flags, since the tests change op later
        // and the requests follow. op must therefore outlive g, which TearDown ensures by freeing
        // g first.
        g = grpctx_new(&op, "sitegrab", "G1");
        ASSERT_EQ(grpctx_alloc_table(g, 1), 0);
        pairvol &e = g->pv[0];
        text_set(e.devname, "d0");
        e.l.serial = 64015, e.l.port = 1, e.l.tid = 2, e.l.lun = 3, e.l.muno = 0;
        // The LDEV is kept as a byte array with its number big-endian in bytes 2 and 3; it goes
        // out as objno 0x0102.
        put_be16(e.l.ldev + 2, 0x0102);
        // Wider than the field it is sent in: only the low byte, 0xA7, reaches the descriptor.
        e.l.slpr = 0x1A7;
        e.l.fctbl = 2, e.l.unit = 0, e.l.dkctype = 7;
        // Each value repeats the digits of its own field name, so a byte sent at the wrong offset
        // is easy to recognise.
        e.hd_attr = 0x01, e.hd_b12 = 0x12, e.hd_b16 = 0x16, e.hd_b24 = 0x24, e.hd_b32 = 0x32, e.hd_b38 = 0x38;
        e.hd_size = 0x0000A1A2A3A4A5A6ULL, e.hd_size2 = 0x0000B1B2B3B4B5B6ULL;
    }
    void TearDown() override
    {
        pairlist_free(g);
        ldev_world::TearDown();
    }
    // The record holds numbers in host byte order at offsets that need not be aligned, hence
    // memcpy. The request turns them big-endian.
    void set_hdata_u64(size_t off, uint64_t v) { memcpy(op.hdata + off, &v, sizeof v); }
    void set_hdata_u32(size_t off, uint32_t v) { memcpy(op.hdata + off, &v, sizeof v); }
};

TEST_F(hard_world, setharddata_sends_the_entry_values_and_the_fixed_bytes)
{
    ASSERT_EQ(lcmd_setharddata(g, 0), 0);
    ASSERT_EQ(a.last_type, L_CMD);
    cmd_desc d = a.last_desc();
    EXPECT_EQ(d.subcmd, SC_SETHARDDATA);
    EXPECT_EQ(std::string(d.devname), "d0");
    EXPECT_EQ(std::make_tuple(d.serial, d.p1, d.p2, d.p3, int(d.objno), int(d.mode), int(d.slpr), d.fctbl,
                              int(d.dkctype)),
              std::make_tuple(64015, 1, 2, 3, 0x0102, 0x20, 0xA7, 2, 7));
    // Each row gives a label, an offset, a length and the big-endian value. The 48-bit sizes are
    // split: the first has its upper 16 bits at 2 and the lower 32 at 4, the second its lower 32
    // at 8 and the upper 16 at 14.
    expect_parm(a.last_parm(),
                {{"attr", 0, 1, 0x01},
                 {"size hi", 2, 2, 0xA1A2},
                 {"size lo", 4, 4, 0xA3A4A5A6},
                 {"size2 lo", 8, 4, 0xB3B4B5B6},
                 {"b12", 12, 1, 0x12},
                 {"size2 hi", 14, 2, 0xB1B2},
                 {"b16", 16, 1, 0x16},
                 {"b20", 20, 1, 1},
                 {"b21", 21, 1, 1},
                 {"b22", 22, 1, 3},
                 {"b23", 23, 1, 2},
                 {"b24", 24, 1, 0x24},
                 {"b28", 28, 1, 14},
                 {"b29", 29, 1, 2},
                 {"b30", 30, 1, 15},
                 {"b31", 31, 1, 4},
                 {"b32", 32, 1, 0x32},
                 {"b36", 36, 1, 4},
                 {"b37", 37, 1, 4},
                 {"b38", 38, 1, 0x38}});
}

TEST_F(hard_world, setharddata_takes_the_flagged_values_from_the_record)
{
    // Each flag moves only its own values from the record to the request; what is not flagged
    // still comes from the entry.
    op.flags = HDF_ATTR | HDF_B24 | HDF_SIZES;
    op.hdata[HD_ATTR] = 0x40;
    op.hdata[HD_B24] = 0x10;
    op.hdata[HD_B12] = 0x77; // not flagged: the entry's byte 12 stays
    set_hdata_u64(HD_SIZE, 0xFFFF000000000001ULL);
    // Bits 32 to 47 hold 2, sent at offset 14, and the low 32 bits hold 3, sent at offset 8.
    set_hdata_u64(HD_SIZE2, 0x0000000200000003ULL);
    ASSERT_EQ(lcmd_setharddata(g, 0), 0);
    const uint8_t *p = a.last_parm();
    EXPECT_EQ(p[0], 0x40);
    EXPECT_EQ(get_be16(p + 2), 0u) << "only the lower 48 bits are sent";
    EXPECT_EQ(get_be32(p + 4), 1u);
    EXPECT_EQ(get_be32(p + 8), 3u);
    EXPECT_EQ(get_be16(p + 14), 2u);
    EXPECT_EQ(p[12], 0x12);
    EXPECT_EQ(p[24], 0x10);
    // Byte 28 depends on byte 24: the entry's 0x24 lacks bit 4 and gives 14 in the test above,
    // while 0x10 has it and gives 12.
    EXPECT_EQ(p[28], 12) << "byte 24 has bit 4";
}

struct retention_case {
    const char *name;
    // The protection flags now set, those among them under retention, and the flags asked for.
    uint8_t current, drflag, input;
    int rc;
};
void PrintTo(const retention_case &c, std::ostream *os) { *os << c.name; }

class retention_test : public hard_world, public ::testing::WithParamInterface<retention_case> {};

TEST_P(retention_test, a_protection_under_retention_is_not_cleared)
{
    const retention_case &c = GetParam();
    pairvol &e = g->pv[0];
    e.l.protflags = c.current;
    e.hd_drflag = c.drflag;
    e.hd_rtime = 600;
    op.flags = HDF_RETENTION;
    op.hdata[HD_INFLAG] = c.input;
    set_hdata_u32(HD_RTIME, 0x01020304);
    // Only retained bits are protected. With 0x01 retained, input 0x02 would drop it and is
    // refused; input 0x01 keeps it and passes, although it clears 0x02 of the current 0x03. With
    // nothing retained even 0x00 passes.
    EXPECT_EQ(lcmd_setharddata(g, 0), c.rc);
    if (c.rc == -48) {
        EXPECT_EQ(a.last_type, 0) << "nothing sent";
        char line[160];
        snprintf(line, sizeof line,
                 "[sitegrab] Retention time is left. :R-time=600, (DRflag=%x,inputflag=%x)\n", c.drflag,
                 c.input);
        EXPECT_NE(log.lines().find(line), std::string::npos) << log.lines();
    } else {
        const uint8_t *p = a.last_parm();
        EXPECT_EQ(p[60], 1);
        // The input goes out as given and is not merged with the current flags.
        EXPECT_EQ(p[61], c.input);
        EXPECT_EQ(get_be32(p + 64), 0x01020304u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ldevpath, retention_test,
    ::testing::Values(retention_case{"would_clear_a_retained_flag", 0x03, 0x01, 0x02, -48},
                      retention_case{"keeps_the_retained_flag", 0x03, 0x01, 0x01, 0},
                      retention_case{"nothing_retained", 0x03, 0x00, 0x00, 0}),
    [](const ::testing::TestParamInfo<retention_case> &i) { return std::string(i.param.name); });

TEST_F(hard_world, setharddata_refusals_and_build_only)
{
    g->pv[0].hd_attr = 0x80;
    g->pv[0].hd_b12 = 0;
    // Attribute 0x80 with byte 12 at 0 is turned down before anything is sent.
    EXPECT_EQ(lcmd_setharddata(g, 0), -12);
    EXPECT_EQ(a.last_type, 0);
    EXPECT_EQ(log.lines(), "") << "no log line";

    // Byte 12 is still 0, so this also shows that the zero is refused only together with the
    // attribute.
    g->pv[0].hd_attr = 0x01;
    op.flags = PO_BUILDONLY;
    EXPECT_EQ(lcmd_setharddata(g, 0), 0);
    EXPECT_EQ(a.last_type, 0) << "built, not sent";

    // The flag must go first: a request that is only built never meets the scripted -16.
    op.flags = 0;
    a.result = -16;
    EXPECT_EQ(lcmd_setharddata(g, 0), -16);
    EXPECT_NE(log.lines().find("[sitegrab] L_CMD(SETHARDDATA) ERROR :rc = -16\n"), std::string::npos);
}

TEST_F(hard_world, setharddata_carries_the_login_of_the_unit)
{
    auth_unit *t = auth_table_alloc(1);
    ASSERT_NE(t, nullptr);
    t[0].serial = 64015;
    // Wider than 16 bits on purpose: only the low half, 0x2345, is sent at 468, followed by the
    // handle at 470.
    t[0].seqno = 0x12345;
    t[0].handle = 0x0102;
    op.auth = t;
    ASSERT_EQ(lcmd_setharddata(g, 0), 0);
    EXPECT_EQ(get_be32(a.last_parm() + 468), 0u) << "not without the manager's bit";

    dbg_mgrinfo = int32_t(MGRINFO_RSGCHK);
    ASSERT_EQ(lcmd_setharddata(g, 0), 0);
    EXPECT_EQ(get_be16(a.last_parm() + 468), 0x2345);
    EXPECT_EQ(get_be16(a.last_parm() + 470), 0x0102);
    // Comes last, since op.auth points at the table for as long as requests are made.
    auth_reset();
}

TEST_F(hard_world, getharddata_fills_the_entry)
{
    uint8_t *p = a.rparm;
    p[0] = 0xC1;
    put_be16(p + 2, 0x0001), put_be32(p + 4, 0x00000002);
    put_be32(p + 8, 3), put_be16(p + 14, 4);
    p[12] = 12, p[16] = 16, p[24] = 24, p[32] = 32, p[38] = 38;
    put_be32(p + 40, 40), put_be32(p + 44, 44), put_be32(p + 48, 48), put_be32(p + 52, 52);
    p[61] = 0x03, p[62] = 0x01;
    put_be32(p + 64, 3600);
    p[68] = 0x68;
    put_be32(p + 69, 64099);
    // No terminators are written: install has zeroed the area, so each text ends at the next byte.
    memcpy(p + 297, "GRP", 3), memcpy(p + 329, "DEV", 3), memcpy(p + 361, "TEXT", 4);
    a.rdesc.serial = 64015, a.rdesc.unit = 1, a.rdesc.noperm = 1;
    ASSERT_EQ(lcmd_getharddata(g, 0), 0);
    EXPECT_EQ(a.last_desc().subcmd, SC_GETHARDDATA);
    const pairvol &e = g->pv[0];
    EXPECT_EQ(e.hd_attr, 0xC1);
    EXPECT_EQ(e.hd_size, 0x000100000002ULL);
    EXPECT_EQ(e.hd_size2, 0x000400000003ULL);
    EXPECT_EQ(std::make_tuple(e.hd_b12, e.hd_b16, e.hd_b24, e.hd_b32, e.hd_b38),
              std::make_tuple(12, 16, 24, 32, 38));
    EXPECT_EQ(std::make_tuple(e.hd_w40, e.hd_w44, e.hd_w48, e.hd_w52), std::make_tuple(40, 44, 48, 52));
    EXPECT_EQ(std::make_tuple(int(e.l.protflags), int(e.hd_drflag), e.hd_rtime, int(e.hd_b68)),
              std::make_tuple(3, 1, 3600, 0x68));
    // The serial at offset 69 of the data replaces the entry's own 64015. The one in the reply's
    // descriptor is kept apart, in rsp_serial.
    EXPECT_EQ(e.l.serial, 64099);
    EXPECT_EQ(std::string(e.l.cfggrp) + e.l.cfgdev + e.l.cfgtext, "GRPDEVTEXT");
    EXPECT_EQ(std::make_tuple(e.rsp_serial, e.rsp_unit, int(e.l.noperm)), std::make_tuple(64015, 1, 1));
}

TEST_F(hard_world, getharddata_at_addresses_the_given_path)
{
    pairvol rec{};
    rec.sel_serial = SEL_SERIAL;
    ASSERT_EQ(lcmd_getharddata_at(&rec, 5, 6, 7, 0, 1, 0x300, 2, "duoprobe"), 0);
    cmd_desc d = a.last_desc();
    EXPECT_EQ(std::make_tuple(int(d.subcmd), d.serial, d.p1, d.p2, d.p3, int(d.objno), d.fctbl, d.unit,
                              int(d.dkctype)),
              std::make_tuple(int(SC_GETHARDDATA), -1, 5, 6, 7, 0x300, -1, 2, 0xFF));
    EXPECT_EQ(d.mode, CMD_M_PAIR | 1 | CMD_M_SELECT);
    EXPECT_EQ(int32_t(get_be32(a.last_parm() + 508)), SEL_SERIAL);
    // The selection goes out at offset 508 and is 0 after the call, so a record used again for a
    // selected read needs it set again.
    EXPECT_EQ(rec.sel_serial, 0);
    // The scripted reply carries unit 0, so this 2 is the unit passed in the call.
    EXPECT_EQ(rec.rsp_unit, 2);
}

TEST_F(hard_world, getseqdata_asks_the_block_of_the_ctgid_and_copies_the_data)
{
    g->pv[0].l.ctgid = 130;
    // The pattern wraps after 255, so the 404 bytes end with 147; a copy that is shifted or too
    // short would show.
    for (int k = 0; k < 404; ++k) a.rparm[k] = uint8_t(k);
    ASSERT_EQ(lcmd_getseqdata(g, 0), 0);
    // The ctgid picks the subcommand itself: 130 asks with 0x24, while 70 in the remote test below
    // asks with 0x23.
    EXPECT_EQ(a.last_desc().subcmd, 0x24);
    EXPECT_EQ(memcmp(g->pv[0].l.seqdata, a.rparm, 404), 0);

    a.result = -19;
    EXPECT_EQ(lcmd_getseqdata(g, 0), -19);
    EXPECT_NE(log.lines().find("[sitegrab] L_CMD(GETSEQDATA) ERROR :rc = -19 CTG = 130\n"), std::string::npos)
        << log.lines();
}

TEST_F(hard_world, remote_getseqdata_goes_to_the_group_of_the_context)
{
    pairvol &e = g->pv[0];
    e.r.ctgid = 70;
    e.r.serial = 64016;
    ASSERT_EQ(rcmd_getseqdata(g, 0), 0);
    EXPECT_EQ(a.last_type, R_CMD);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.last + offsetof(rcmd_msg, grpname))), "G1");
    cmd_desc d = a.last_desc();
    EXPECT_EQ(d.subcmd, 0x23);
    // Taken from the remote half of the entry; the local half has 64015.
    EXPECT_EQ(d.serial, 64016);

    a.result = -1;
    EXPECT_EQ(rcmd_getseqdata(g, 0), -1);
    EXPECT_NE(log.lines().find("[sitegrab] R_CMD(GETSEQDATA) ERROR :rc = -1 RCTG = 70\n"), std::string::npos);
}

} // namespace
