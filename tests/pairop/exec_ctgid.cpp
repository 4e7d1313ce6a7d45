// Consistency-group id allocation against the array model: each array reports its ids in
// use (its pairs' ids and the ids the scenario reserves with `ctg used=`), its largest ids
// and whether it picks an id itself; the cases choose, refuse or fall back as the arrays'
// data says.
#include <gtest/gtest.h>

#include "pairop/cmdmsg.h"
#include "pairop/pairstat.h"
#include "tests/pairop/execfix.h"

namespace {

// Fixture for the id-choosing calls. A test sets `flags` and `mode` first, since they reach `op`
// only inside read(). It then calls read() to build the world and fill `ctx`, and makes any
// designation after that.
class ctgid : public exec_test {
  protected:
    px_ctx ctx;

    // Group G1 of one device on 64015/64016, both halves read as the create walk reads them.
    void read(const std::string &lctg, const std::string &rctg)
    {
        // An empty string adds no ctg line, so that array keeps the model's own defaults. A case
        // names only the side whose ids or limits matter to it.
        std::string extra;
        if (!lctg.empty()) extra += "ctg serial=64015 " + lctg + "\n";
        if (!rctg.empty()) extra += "ctg serial=64016 " + rctg + "\n";
        start(exec_world(1, extra.c_str()));
        op.fence = FENCE_ASYNC;
        op.flags |= flags;
        op.mode = mode;
        ASSERT_EQ(rdcfg_local(&ctx.g, &op, "sitegrab"), 0) << log.lines();
        ASSERT_EQ(px_local_prep(ctx.g, 0), 0) << log.lines();
        ASSERT_EQ(px_remote_prep(ctx.g, 0), 0) << log.lines();
    }
    // Works after read() because the context was built on the address of `op`, so the calls under
    // test see the later change. The flag is needed as well as the number, as any number, even -1,
    // can be designated.
    void designate(int id)
    {
        op.flags |= PO_CTGID;
        op.ctgid = id;
    }
    uint32_t flags = 0;
    uint8_t mode = 0;
};

struct bitmap_case {
    const char *name;
    const char *lctg, *rctg;
    bool journal; // the entry is a journal pair
    // The marker for "none" cannot be -1, because the table also designates -1 to prove that it is
    // refused with -3.
    int desig;    // -2: none
    int rc;
    int id;           // the id chosen (both CTGIDs)
    const char *line; // a line of the log; the map dumps follow every -39
};

class ctgid_bitmap : public ctgid, public ::testing::WithParamInterface<bitmap_case> {};

TEST_P(ctgid_bitmap, chooses_on_both_maps)
{
    const bitmap_case &c = GetParam();
    // Must come before read(), which copies `flags` into `op`; set later, the entry would not be
    // treated as a journal pair.
    if (c.journal) flags = PO_JP | PO_JS;
    read(c.lctg, c.rctg);
    if (c.desig != -2) designate(c.desig);
    EXPECT_EQ(getctgid_from_bitmap(ctx.g, 0, 0), c.rc) << log.lines();
    if (c.rc == 0) {
        EXPECT_EQ(ctx->l_ctgid, c.id);
        // The local array's own choice gives the local id only.
        const bool fallback = std::string(c.lctg).find("map=0") != std::string::npos;
        EXPECT_EQ(ctx->r_ctgid, fallback ? -1 : c.id);
    }
    if (*c.line) {
        EXPECT_TRUE(logged(c.line)) << log.lines();
    }
    // The comparison works both ways: a case ending in -39 must dump both maps, and a success, a
    // range error (-3) or an unsupported array (-16) must not dump the pair of them.
    EXPECT_EQ(logged("local bitmap") && logged("remote bitmap"), c.rc == -39) << log.lines();
}

const char *const kAllUsed =
    "[sitegrab] L_CMD(GETCTGIDFROMBITMAP) ERROR : All CTGID has already been used.\n";

// An id has to be free on both arrays: with 0-9 used locally and 10 remotely the choice is 11. The
// two max313=15 rows differ only in the journal flag: with 0-15 used, the plain pair finds
// nothing, while the journal pair goes on to 16. A designated id follows another rule: 5 is
// accepted when both arrays use it, but refused with -39 when only one does.
INSTANTIATE_TEST_SUITE_P(
    cases, ctgid_bitmap,
    ::testing::Values(
        bitmap_case{"lowest_common", "used=0", "used=1", false, -2, 0, 2, ""},
        bitmap_case{"used_on_either_side", "used=0-9", "used=10", false, -2, 0, 11, ""},
        bitmap_case{"above_byte313", "used=0-15 max313=15", "", false, -2, -39, 0, kAllUsed},
        bitmap_case{"journal_pair_ignores_byte313", "used=0-15 max313=15", "", true, -2, 0, 16, ""},
        bitmap_case{"none_free", "used=0-255", "", false, -2, -39, 0, kAllUsed},
        bitmap_case{"small_largest_id", "max=3 used=0-3", "", false, -2, -39, 0, kAllUsed},
        bitmap_case{"designated_used_on_both", "used=5", "used=5", false, 5, 0, 5, ""},
        bitmap_case{"designated_used_on_one", "used=5", "", false, 5, -39, 0,
                    "[sitegrab] L_CMD(GETCTGIDFROMBITMAP) ERROR : Cannot use the designated CTGID(5).\n"},
        bitmap_case{"designated_above_largest", "", "", false, 300, -3, 0,
                    "[sitegrab] L_CMD(GETCTGIDFROMBITMAP) ERROR : requires '0 <= CTGID(300) <= "
                    "QARNMAXCTGID(255)'.\n"},
        bitmap_case{
            "designated_minus_one", "", "", false, -1, -3, 0,
            "[sitegrab] L_CMD(GETCTGIDFROMBITMAP) ERROR : requires '0 <= CTGID(-1) <= QARNMAXCTGID(255)'.\n"},
        // Without the local map the array's own choice stands in: it knows only its own
        // ids, so it takes 0, which the remote array uses.
        bitmap_case{"local_without_map_falls_back", "map=0", "used=0", false, -2, 0, 0, ""},
        bitmap_case{"no_ctg_offered", "max=0", "", false, -2, -16, 0,
                    "[sitegrab] L_CMD(GETCTGIDFROMBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n"}),
    [](const auto &p) { return std::string(p.param.name); });

// One row for an array that picks the id itself. `remote` selects the side that is both configured
// and asked, and `mode` goes to `op.mode`, where 1 gives the XALF wording and codes.
struct choice_case {
    const char *name;
    bool remote;
    uint8_t mode;
    const char *ctg;
    int rc;
    int id;
    const char *line;
};

class ctgid_choice : public ctgid, public ::testing::WithParamInterface<choice_case> {};

TEST_P(ctgid_choice, takes_what_the_array_picks)
{
    const choice_case &c = GetParam();
    mode = c.mode;
    // The attributes go only to the array being asked; the other side keeps its defaults, so the
    // result depends on one array.
    read(c.remote ? "" : c.ctg, c.remote ? c.ctg : "");
    EXPECT_EQ(c.remote ? rcmd_getctgid(ctx.g, 0) : lcmd_getctgid(ctx.g, 0), c.rc) << log.lines();
    if (c.rc == 0) {
        EXPECT_EQ(c.remote ? ctx->r_ctgid : ctx->l_ctgid, c.id);
    }
    if (*c.line) {
        EXPECT_TRUE(logged(c.line)) << log.lines();
    }
}

// With 0-2 used the array picks 3. The pick=0 rows make it return no id: without nopickid, mode 0
// ends in -41 and mode 1 in -39. With nopickid=40 both modes give -39, and the 40 appears in the
// message as the biggest id.
INSTANTIATE_TEST_SUITE_P(
    cases, ctgid_choice,
    ::testing::Values(
        choice_case{"picks_lowest_free", false, 0, "used=0-2", 0, 3, ""},
        choice_case{"remote_picks", true, 0, "used=0", 0, 1, ""},
        choice_case{"all_used_qarn", false, 0, "pick=0", -41, 0,
                    "[sitegrab] L_CMD(GETCTGID) ERROR : All CTGID has already been used in KRT.\n"},
        choice_case{
            "none_picked_qarn", false, 0, "pick=0 nopickid=40", -39, 0,
            "[sitegrab] L_CMD(GETCTGID) ERROR : Cannot get a new CTGID. The biggest CTGID for QARN is 40.\n"},
        choice_case{"all_used_xalf", false, 1, "pick=0", -39, 0,
                    "[sitegrab] L_CMD(GETCTGID) ERROR : All XALFCTGID has already been used.\n"},
        choice_case{
            "none_picked_xalf_remote", true, 1, "pick=0 nopickid=40", -39, 0,
            "[sitegrab] R_CMD(GETCTGID) ERROR : Cannot get a new XALFCTGID. The biggest XALFCTGID is 40.\n"},
        choice_case{"all_used_xalf_remote", true, 1, "pick=0", -39, 0,
                    "[sitegrab] R_CMD(GETCTGID) ERROR : All CTGID has already been used in XALF.\n"},
        choice_case{"none_offered", false, 0, "max=0", -16, 0,
                    "[sitegrab] L_CMD(GETCTGID) ERROR :QARNMAXCTGID is 0. Not supported QARNCTGID.\n"}),
    [](const auto &p) { return std::string(p.param.name); });

// With a largest id of 31, 32 is the first value out of range.
TEST_F(ctgid, designated_id_of_the_arrays_choice_is_range_checked)
{
    read("max=31", "");
    designate(32);
    EXPECT_EQ(lcmd_getctgid(ctx.g, 0), -3);
    EXPECT_TRUE(logged("[sitegrab] L_CMD(GETCTGID) ERROR : requires '0 <= CTGID(32) <= QARNMAXCTGID(31)'.\n"))
        << log.lines();
    // The limit read from the array is stored in the context even though the call refuses the id.
    EXPECT_EQ(ctx->l_ctgmax, 31);
}

TEST_F(ctgid, a_group_across_arrays_fails_before_any_query)
{
    read("", "");
    // The world has one array on each side, so the entry is marked by hand as belonging to a group
    // that crosses arrays.
    ctx->pv[0].l.xdkc = 0x80;
    fail_op("GETLDEV", -19); // a query would show as -19
    EXPECT_EQ(getctgid_from_bitmap(ctx.g, 0, 0), -40);
    EXPECT_EQ(lcmd_getctgid(ctx.g, 0), -40);
    EXPECT_TRUE(logged("[sitegrab] L_CMD(GETCTGIDFROMBITMAP) ERROR : Group(G1) crossed Multiple DKC.\n"))
        << log.lines();
}

// Id 0 is used locally, so the first call settles on 1. With GETLDEV then made to fail, all three
// functions must still return 0 and leave that 1 in place.
TEST_F(ctgid, a_second_call_after_a_success_sends_nothing)
{
    read("used=0", "");
    ASSERT_EQ(getctgid_from_bitmap(ctx.g, 0, 0), 0);
    fail_op("GETLDEV", -19);
    EXPECT_EQ(getctgid_from_bitmap(ctx.g, 0, 0), 0);
    EXPECT_EQ(lcmd_getctgid(ctx.g, 0), 0);
    EXPECT_EQ(getctgid_from_allbitmap(ctx.g), 0);
    EXPECT_EQ(ctx->l_ctgid, 1);
}

TEST_F(ctgid, manager_failure_is_logged_and_returned)
{
    read("", "");
    fail_op("GETLDEV", -19);
    EXPECT_EQ(getctgid_from_bitmap(ctx.g, 0, 0), -19);
    EXPECT_TRUE(logged("[sitegrab] L_CMD(GETCTGIDFROMBITMAP) ERROR :rc = -19\n")) << log.lines();
}

// Ids 0 and 1 are taken locally and 2 remotely, so 3 is the lowest id free on both, and it is
// stored for both sides.
TEST_F(ctgid, allbitmap_over_the_journal_lists)
{
    read("used=0-1", "used=2");
    EXPECT_EQ(getctgid_from_allbitmap(ctx.g), 0) << log.lines();
    EXPECT_EQ(ctx->l_ctgid, 3);
    EXPECT_EQ(ctx->r_ctgid, 3);
    EXPECT_EQ(ctx->l_ctgmax, 255);
}

// Here the missing map on the remote array ends the search with -16; no choice by the array stands
// in for it, unlike the local map=0 row of the bitmap cases.
TEST_F(ctgid, allbitmap_refuses_an_array_without_the_map)
{
    read("", "map=0");
    EXPECT_EQ(getctgid_from_allbitmap(ctx.g), -16);
    EXPECT_TRUE(logged("[sitegrab] R_CMD(GETCTGIDFROMALLBITMAP) ERROR :CTGID bitmap is not suppored.\n"))
        << log.lines();
}

TEST_F(ctgid, allbitmap_with_no_journals_finds_nothing)
{
    start(exec_world(1));
    op.fence = FENCE_ASYNC;
    px_ctx empty;
    // The context is created directly instead of through rdcfg_local, so no device has been read
    // into it and there is no journal to ask.
    empty.g = grpctx_new(&op, "sitegrab", "G1");
    ASSERT_NE(empty.g, nullptr);
    EXPECT_EQ(getctgid_from_allbitmap(empty.g), -39);
    EXPECT_EQ(empty->l_ctgid, -1);
    EXPECT_TRUE(logged(
        "[sitegrab] L_CMD(GETCTGIDFROMALLBITMAP) ERROR : No CTGID which is free on all DKCs exists.\n"))
        << log.lines();
}

// ---- cascades: the remote arrays of two groups ---------------------------------------------

class ctgid_cascade : public ctgid {
  protected:
    px_ctx cas;
    // The cascaded context: here a second read of G1, whose remote half is 64016 again.
    void read_cascade(const std::string &rctg)
    {
        // read() fills `ctx` first, then `cas` is built on the same `op`, so a later designate()
        // holds for both contexts.
        read("", rctg);
        ASSERT_EQ(rdcfg_local(&cas.g, &op, "sitegrab"), 0) << log.lines();
        ASSERT_EQ(rdcfg_remote(cas.g, 0), 0) << log.lines();
        ASSERT_EQ(rcmd_getldev(cas.g, 0), 0) << log.lines();
    }
};

// Both remote halves are 64016, so ids 0-4 are used on either map and 5 is chosen.
TEST_F(ctgid_cascade, casbitmap_asks_both_remote_arrays)
{
    read_cascade("used=0-4");
    EXPECT_EQ(getctgid_from_casbitmap(ctx.g, cas.g, 0), 0) << log.lines();
    EXPECT_EQ(ctx->l_ctgid, 5);
    EXPECT_EQ(ctx->r_ctgid, 5);
    EXPECT_EQ(cas->l_ctgid, -1); // only the first context changes
}

TEST_F(ctgid_cascade, casbitmap_none_free)
{
    read_cascade("used=0-255");
    EXPECT_EQ(getctgid_from_casbitmap(ctx.g, cas.g, 0), -39);
    EXPECT_TRUE(logged("[sitegrab] L_CMD(GETCTGIDFROMCASBITMAP) ERROR : All CTGID has already been used.\n"))
        << log.lines();
    // This variant titles its dumps Primary and Secondary, as both maps come from remote arrays.
    EXPECT_TRUE(logged("Primary bitmap") && logged("Secondary bitmap")) << log.lines();
}

TEST_F(ctgid_cascade, cas_allbitmap_over_both_remote_journal_lists)
{
    read_cascade("used=0-1");
    ASSERT_EQ(rdcfg_remote(ctx.g, 0), 0);
    EXPECT_EQ(getctgid_cas_allbitmap(ctx.g, cas.g), 0) << log.lines();
    EXPECT_EQ(ctx->l_ctgid, 2);
    designate(1);
    // Clears the 2 left by the first call, so that the 1 checked below can only come from the
    // second.
    ctx->l_ctgid = -1;
    EXPECT_EQ(getctgid_cas_allbitmap(ctx.g, cas.g), 0); // in use on both: shared
    EXPECT_EQ(ctx->l_ctgid, 1);
}

// ---- the check of a designated id on a resync to SYNC-CTG ----------------------------------

class ctgid_fg : public ctgid {
  protected:
    // PO_CTGID, the third flag the check looks for, is added by resync() through designate().
    void SetUp() override { flags = PO_FENCECHG | PO_SYNCCTG; }
    void resync(int type, int id)
    {
        op.type = type;
        designate(id);
    }
};

// Id 5 lies between the used ids 4 and 6 and is free on both arrays. The confirmed id goes to
// `fg_result`.
TEST_F(ctgid_fg, a_free_designated_id_is_confirmed)
{
    read("used=4", "used=6");
    resync(3, 5);
    EXPECT_EQ(checkctgid_fg(ctx.g, 0), 0) << log.lines();
    EXPECT_EQ(ctx->fg_result, 5);
}

// Use on the remote array alone is enough to refuse the id, here with -3.
TEST_F(ctgid_fg, an_id_in_use_is_refused)
{
    read("", "used=5");
    resync(3, 5);
    EXPECT_EQ(checkctgid_fg(ctx.g, 0), -3);
    EXPECT_TRUE(logged("[sitegrab] L_CMD(CHECKCTGIDFG) ERROR : designated CTGID(5) is already used.\n"))
        << log.lines();
    EXPECT_TRUE(logged("remote bitmap")) << log.lines();
}

TEST_F(ctgid_fg, the_group_using_another_id_is_refused)
{
    read("", "");
    resync(3, 5);
    op.target = PO_TGT_VOLUME;
    // Stands for other members of the group already running under 7. Id 5 is free on both arrays,
    // so -42 comes from the mismatch alone.
    ctx->grp_lctgid = ctx->grp_rctgid = 7;
    EXPECT_EQ(checkctgid_fg(ctx.g, 0), -42);
    EXPECT_TRUE(logged("[sitegrab] L_CMD(CHECKCTGIDFG) ERROR : A different CTGID(7) is used in the group. "
                       "(designated CTGID:5)\n"))
        << log.lines();
}

TEST_F(ctgid_fg, cascaded_local_resync_asks_no_array_and_takes_only_zero)
{
    flags |= PO_LOCAL;
    read("", "");
    // Any query would now show as -19, so the 0 and the -3 below are reached without asking an
    // array. The largest id then counts as 0, which is why 1 is out of range.
    fail_op("GETLDEV", -19);
    resync(103, 0);
    EXPECT_EQ(checkctgid_fg(ctx.g, 0), 0) << log.lines();
    ctx->fg_result = -1;
    op.ctgid = 1;
    EXPECT_EQ(checkctgid_fg(ctx.g, 0), -3);
    EXPECT_TRUE(
        logged("[sitegrab] L_CMD(CHECKCTGIDFG) ERROR : requires '0 <= CTGID(1) <= QARNMAXCTGID(0)'.\n"))
        << log.lines();
}

TEST_F(ctgid_fg, nothing_to_check_without_all_three_flags)
{
    // Replaces the flags from SetUp, leaving out PO_SYNCCTG. Id 5 is in use remotely and GETLDEV
    // fails, so a check that went ahead could not return 0.
    flags = PO_FENCECHG;
    read("", "used=5");
    resync(3, 5);
    fail_op("GETLDEV", -19);
    EXPECT_EQ(checkctgid_fg(ctx.g, 0), 0);
    EXPECT_EQ(ctx->fg_result, -1);
}

// The map holds one bit per id, highest bit first: id n is bit 7 - n % 8 of byte n / 8, so 0x01 in
// byte 2 is 2 * 8 + 7 = 23. The search includes its starting id and the largest id: from 20 it
// returns 20, from 21 it returns -1.
TEST(ctgid_map, free_and_next_free_read_the_reply)
{
    uint8_t r[CMD_PARMSZ] = {};
    r[CTG_QMAX] = 20;
    r[CTG_MAP] = 0xC0;     // ids 0 and 1
    r[CTG_MAP + 2] = 0x01; // id 23
    EXPECT_EQ(ctg_is_free(r, 0), 0);
    EXPECT_EQ(ctg_is_free(r, 2), 1);
    EXPECT_EQ(ctg_is_free(r, 21), 0); // above the largest id
    EXPECT_EQ(ctg_is_free(r, -1), 0);
    EXPECT_EQ(ctg_next_free(r, 0), 2);
    EXPECT_EQ(ctg_next_free(r, 20), 20);
    EXPECT_EQ(ctg_next_free(r, 21), -1);
}

} // namespace
