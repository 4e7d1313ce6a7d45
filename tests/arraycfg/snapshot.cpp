// Snapshot sets: the lookup and the paged list with its continuation tokens and page counts,
// the choice of one snapshot, and the bytes of the changes with their entry bounds.
#include "lib/wire/text.h"
#include "tests/arraycfg/capture.h"

namespace {

// Checks how snapshot lists are read, how one snapshot is picked from them and which bytes the
// change requests send. A table of these records is turned into reply pages by serve(), which
// finds the page in the request, so lists of different lengths run through the same code. Some
// modes first send a look-up by set name, which shifts the index of the page requests by one.
// Choosing a snapshot reads the list, copies one entry into r.snap_entry and frees the list again.
struct snap {
    const char *set;
    uint8_t raw;    // raw pair status
    bool secondary; // seen from the secondary side
    uint16_t mu;
    uint16_t ldev2; // bytes 50-51
};

// Replies from a table of snapshots, 8 a page: page p's token is 0x70000 + p + 1.
void serve(areq_capture &cap, std::vector<snap> s, int pages_field = -1, int limit = 0)
{
    // The table is captured by value, since the replies are made after serve() has returned and
    // the caller's vector may be gone.
    cap.answer = [s, pages_field, limit](int, const lcmd_msg &req, cmd_script &sc) {
        uint8_t *p = sc.rparm;
        const int page = req.desc.p4;
        // Without a given value the page count is rounded up: 20 snapshots give 27 / 8 = 3 pages.
        put_be16(p, uint16_t(pages_field >= 0 ? pages_field : (s.size() + 7) / 8));
        put_be32(p + 12, 0x70000 + uint32_t(page) + 1);
        put_be16(p + 16, uint16_t(s.size()));
        for (size_t i = 0; i < 8 && page * 8 + i < s.size(); i++) {
            const snap &x = s[size_t(page) * 8 + i];
            uint8_t *e = p + 18 + 60 * i;
            std::memset(e, 0, 60);
            // The name must stay within 32 bytes, because the status follows at byte 32 of the
            // entry.
            std::memcpy(e, x.set, std::strlen(x.set));
            e[32] = x.raw;
            e[33] = x.secondary ? 0x80 : 0;
            put_be16(e + 48, x.mu);
            put_be16(e + 50, x.ldev2);
        }
        // Eight entries of 60 bytes from byte 18 end at 498, so the limit sits directly behind the
        // last one.
        put_be16(p + 498, uint16_t(limit));
    };
}

class snapshot_test : public areq_test {
  protected:
    snapshot_test() { text_set(c.obj_name, "SS1"); }
};

TEST_F(snapshot_test, the_list_sends_each_reply_token_with_the_next_page)
{
    std::vector<snap> s(20, snap{"SS1", 2, false, 0, 0xFFFF});
    // The MU# equals the position in the table, so it tells later whether an entry ended up in its
    // place.
    for (size_t i = 0; i < s.size(); i++) s[i].mu = uint16_t(i);
    serve(cap, s);
    c.snap_mode = 6;
    c.ldev = 0x0123;
    ASSERT_EQ(lcmd_getsnapshot_list(&r, "t"), 0);
    EXPECT_EQ(r.snap_first, 0x5353); // the first bytes of the first entry
    EXPECT_EQ(r.count, 20);
    EXPECT_EQ(r.snap_state, 2);
    ASSERT_EQ(cap.count(), 4u); // the lookup, then three pages
    expect_fields(cap.at(0),
                  {{"sub-command", 160, 1, 0xF2},
                   {"ext. code", 204, 4, 5},
                   {"no LDEV", B(4), 2, 0xFFFF},
                   {"name", B(16), 4, 0x53533100}});
    // Page 0 starts with token 0 even after the look-up. Page 1 then sends 0x70001 from the reply
    // to page 0, and page 2 sends 0x70002.
    for (size_t i = 1; i < 4; i++)
        expect_fields(cap.at(i),
                      {{"page", 216, 4, i - 1},
                       {"LDEV", B(4), 2, 0x0123},
                       {"token", B(12), 4, i == 1 ? 0 : 0x70000 + i - 1},
                       {"name", B(16), 4, 0x53533100}});
    // Entry 19 is the fourth one of the third page, so the pages were joined without gaps.
    EXPECT_EQ(get_be16(r.snap_list + 60 * 19 + 48), 19);
}

TEST_F(snapshot_test, page_counts_of_the_modes)
{
    struct {
        int mode, pages_field, limit;
        size_t sent;
    } rows[] = {
        {1, 2, 0, 18},  // 2 + 16 pages, no lookup
        {1, 60, 0, 64}, // at most 64
        {1, 2, 40, 5},  // at most limit / 8
        {1, 2, 7, 1},   // limit / 8 is 0: page 0 is read and kept all the same
        {4, 0, 0, 1},   // no pages announced: one
        {2, 0, 0, 2},   // the lookup, then one page
    };
    for (auto &w : rows) {
        // Starts the message count from zero again, so w.sent can be compared directly.
        cap.install();
        areq_free(&r);
        serve(cap, {{"SS1", 2, false, 0, 0xFFFF}}, w.pages_field, w.limit);
        c.snap_mode = w.mode;
        ASSERT_EQ(lcmd_getsnapshot_list(&r, "t"), 0) << w.mode << " " << w.pages_field;
        EXPECT_EQ(cap.count(), w.sent) << w.mode << " " << w.pages_field << " " << w.limit;
        ASSERT_NE(r.snap_list, nullptr);
        EXPECT_EQ(std::memcmp(r.snap_list, "SS1", 3), 0);
    }
    // Mode 3 sends no name with the pages.
    cap.install();
    areq_free(&r);
    serve(cap, {{"SS1", 2, false, 0, 0xFFFF}});
    c.snap_mode = 3;
    ASSERT_EQ(lcmd_getsnapshot_list(&r, "t"), 0);
    // Message 0 is the look-up, so message 1 is the first page.
    expect_fields(cap.at(1), {{"no name", B(16), 4, 0}});
}

TEST_F(snapshot_test, sets_not_found_empty_or_grown)
{
    serve(cap, {});
    c.snap_mode = 2;
    EXPECT_EQ(lcmd_getsnapshot_list(&r, "t"), AREQ_NOOBJ);
    EXPECT_NE(logs.lines().find("Snapshotset-name 'SS1' is not found."), std::string::npos);
    // All SMPL: modes 2, 6 and 18 fail, others keep count 0, 0x3151 keeps the count.
    std::vector<snap> smpl(3, snap{"SS1", 0, false, 0, 0xFFFF});
    struct {
        int mode, op, rc, count;
    } rows[] = {{2, 0, AREQ_NOOBJ, 0}, {6, 0, AREQ_NOOBJ, 0}, {18, 0, AREQ_NOOBJ, 0},
                {3, 0, 0, 0},          {4, 0, 0, 0},          {3, 0x3151, 0, 3}};
    // In modes 3 and 4 a set whose snapshots are all SMPL is no error for the list, so a caller
    // must look at r.count as well as the result.
    for (auto &w : rows) {
        areq_free(&r);
        serve(cap, smpl);
        c.snap_mode = w.mode;
        c.op_code = w.op;
        EXPECT_EQ(lcmd_getsnapshot_list(&r, "t"), w.rc) << w.mode;
        EXPECT_EQ(r.count, w.count) << w.mode;
        if (w.rc) {
            EXPECT_EQ(r.snap_list, nullptr);
        }
    }
    EXPECT_NE(logs.lines().find("Snapshotset-name 'SS1' has no snapshots."), std::string::npos);
    c.op_code = 0;
    c.snap_mode = 4;
    areq_free(&r);
    // The list succeeds here with count 0, and it is the choice that turns this into AREQ_NOOBJ.
    EXPECT_EQ(snapshot_select(&r, "t"), AREQ_NOOBJ);
    // The entries grew between the first page and the last.
    cap.answer = [](int, const lcmd_msg &req, cmd_script &s) {
        put_be16(s.rparm, 2);
        // The total is 9 on page 0 and 10 on page 1. Entries may have shifted between the pages,
        // so the whole list is given up.
        put_be16(s.rparm + 16, uint16_t(req.desc.p4 == 0 ? 9 : 10));
    };
    EXPECT_EQ(lcmd_getsnapshot_list(&r, "t"), AREQ_CHGOBJ);
    EXPECT_EQ(r.snap_list, nullptr);
}

TEST_F(snapshot_test, choosing_a_snapshot)
{
    const snap other{"OTHER", 2, false, 1, 0xFFFF};
    struct {
        const char *why;
        int mode, op, subop, mu;
        std::vector<snap> list;
        int rc;
        // mu_chosen is checked on failure too. When F150 finds only second LDEVs, the last entry
        // it looked at, MU# 6, stays in r.snap_entry, so the result must be tested before the
        // entry is used.
        uint16_t mu_chosen;
    } rows[] = {
        {"F150 takes the first without a second LDEV",
         3,
         0xF150,
         0,
         0,
         {other, {"SS1", 2, false, 5, 7}, {"SS1", 2, false, 6, 0xFFFF}},
         0,
         6},
        {"F150 with only second LDEVs",
         3,
         0xF150,
         0,
         0,
         {{"SS1", 2, false, 5, 7}, {"SS1", 2, false, 6, 8}},
         AREQ_NOOBJ,
         6},
        {"4150 resync of pairs keeps the first",
         3,
         0x4150,
         2,
         0,
         {{"SS1", 2, false, 5, 7}, {"SS1", 2, false, 6, 8}},
         0,
         5},
        {"4150 resync takes a split one",
         3,
         0x4150,
         2,
         0,
         {{"SS1", 2, false, 5, 7}, {"SS1", 3, false, 6, 8}},
         0,
         6},
        {"mode 5 takes the secondary side",
         5,
         0,
         0,
         0,
         {{"SS1", 2, false, 5, 7}, {"SS1", 2, true, 6, 8}},
         0,
         6},
        {"by MU#", 4, 0, 0, 6, {{"SS1", 2, false, 5, 7}, {"SS1", 2, false, 6, 8}}, 0, 6},
        {"no such MU#", 4, 0, 0, 9, {{"SS1", 2, false, 5, 7}}, AREQ_NOOBJ, 0},
    };
    for (auto &w : rows) {
        serve(cap, w.list);
        c.snap_mode = w.mode;
        c.op_code = w.op;
        c.snap_subop = w.subop;
        c.mu_num = w.mu;
        // Cleared for each row, so that an MU# of 0 means no entry was copied.
        std::memset(r.snap_entry, 0, sizeof r.snap_entry);
        EXPECT_EQ(snapshot_select(&r, "t"), w.rc) << w.why;
        EXPECT_EQ(get_be16(r.snap_entry + 48), w.mu_chosen) << w.why;
        EXPECT_EQ(r.snap_list, nullptr) << w.why;
    }
    c.snap_mode = 2;
    EXPECT_EQ(snapshot_select(&r, "t"), AREQ_NOOBJ);
    // In mode 2 the choice fails, but the check has nothing to object to and returns 0.
    EXPECT_EQ(snapshot_select_mode(&r, "t"), 0);
    // The check runs mode 6 as mode 4 on copies: the caller's record is left alone.
    serve(cap, {{"SS1", 2, false, 5, 7}});
    c.snap_mode = 6;
    c.mu_num = 5;
    // One snapshot is listed, so a count that leaked back from the check would replace the 77.
    r.count = 77;
    EXPECT_EQ(snapshot_select_mode(&r, "t"), 0);
    EXPECT_EQ(r.count, 77);
    c.mu_num = 4;
    EXPECT_EQ(snapshot_select_mode(&r, "t"), AREQ_NOOBJ);
}

TEST_F(snapshot_test, change_request_bytes)
{
    c.ldev = 0x0100;
    c.ldev_more[0] = 0x0200;
    c.ldev_cnt = 2;
    c.snap_param = 0x85;
    c.opt1 = 0x8000000 | 0x4000000 | 0x2;
    c.snap_opts = 0x1 | 0x8;
    c.pool_id = 7;
    ASSERT_EQ(lcmd_snapshot_reg(&r, "t"), 0);
    // Both LDEVs share one entry, which is why the count is 1: LDEV 0x0100 with MU# 0xFFFF, then
    // the second LDEV 0x0200.
    expect_fields(cap.at(0),
                  {{"sub-command", 160, 1, 0xF5},
                   {"ext. code", 204, 4, 5},
                   {"action", B(2), 1, 1},
                   {"name", B(16), 4, 0x53533100},
                   {"parameter", B(79), 1, 0x85},
                   {"option bytes", B(80), 4, 0x01000001},
                   {"pool", B(108), 4, 0x0007FFFF},
                   {"entries", B(114), 2, 1},
                   {"entry", B(116), 8, 0x0100FFFF02000000}});
    c.snap_subop = 5;
    r.count = 1;
    put_be16(r.tgt_ldev, 0x0300);
    put_be16(r.tgt_mu, 4);
    c.snap_mode = 4;
    c.ldev_cnt = 1;
    ASSERT_EQ(lcmd_snapshot_split(&r, "t"), 0);
    // In mode 4 the entry comes from r.tgt_ldev and r.tgt_mu, not from c.ldev, and 0xFFFF stands
    // where the second LDEV would be.
    expect_fields(cap.at(1),
                  {{"action", B(2), 1, 7},
                   {"parameter", B(79), 1, 5},
                   {"split form", B(83), 1, 1},
                   {"entries", B(114), 2, 1},
                   {"entry", B(116), 8, 0x03000004FFFF0000}});
    // A count of 0 is valid: the delete is sent with the entry area left zero.
    r.count = 0;
    ASSERT_EQ(lcmd_snapshot_del(&r, "t"), 0);
    expect_fields(cap.at(2), {{"action", B(2), 1, 2}, {"entries", B(114), 2, 0}, {"no entry", B(116), 8, 0}});
    c.snap_mode = 18;
    text_set(c.name2, "NEW");
    ASSERT_EQ(lcmd_snapshot_rename(&r, "t"), 0);
    expect_fields(cap.at(3),
                  {{"action", B(2), 1, 8}, {"entries", B(114), 2, 0}, {"new name", B(378), 4, 0x4E455700}});
    // More entries than reach the array, or a negative count: -3, nothing sent.
    c.snap_mode = 2;
    // In mode 2 the bound applies to r.count, so one above the maximum and a negative number are
    // both refused.
    for (int n : {AREQ_SNAPENTMAX + 1, -1}) {
        r.count = n;
        EXPECT_EQ(lcmd_snapshot_del(&r, "t"), AREQ_INVARG);
        EXPECT_EQ(lcmd_snapshot_resync(&r, "t"), AREQ_INVARG);
    }
    r.count = 1;
    c.snap_mode = 3;
    // In mode 3 the split is bounded by c.ldev_cnt instead; r.count is 1 here and would pass.
    c.ldev_cnt = AREQ_SNAPENTMAX + 1;
    EXPECT_EQ(lcmd_snapshot_split(&r, "t"), AREQ_INVARG);
    EXPECT_EQ(cap.count(), 4u);
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -35; };
    // Sub-operation 3 makes the resync call log itself as RESTORE.
    c.snap_subop = 3;
    c.ldev_cnt = 1;
    EXPECT_EQ(lcmd_snapshot_resync(&r, "t"), -35);
    EXPECT_NE(logs.lines().find("[t] L_CMD(SET_CLI_PARAM/SETSNAPSHOT/RESTORE) ERROR :rc = -35"),
              std::string::npos);
}

} // namespace
