// Group reads against the stand-in manager: the local stream read twice (count, then fill),
// restarts in either pass, groups that change between the passes, and the remote read.
#include "pairop/grpctx.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"

namespace {

// Builds a zeroed request for a whole group. The tests that read a single volume start from it and
// overwrite target and volume. strcpy has no limit of its own, so grp must fit op.group together
// with its terminator.
pairop_rec group_op(const char *grp = "G1")
{
    pairop_rec op{};
    op.target = PO_TGT_GROUP;
    op.muno = -1;
    strcpy(op.group, grp);
    return op;
}

// Frees the context when the test's scope ends, also when a failed ASSERT returns early. The reads
// fill g through its address; if a read fails, g stays null, which pairlist_free accepts.
struct ctx_guard {
    grpctx *g = nullptr;
    ~ctx_guard() { pairlist_free(g); }
};

// The journal list is a ring whose head is a bare anchor, not a node. An empty list therefore has
// head->next pointing back at head and counts as 0.
int count_nodes(jnlnode *head)
{
    int n = 0;
    for (jnlnode *p = head->next; p != head; p = p->next) ++n;
    return n;
}

TEST(grpread, one_device_stream_of_one_reply)
{
    mgr_fixture mgr(pair_scenario(1));
    ASSERT_TRUE(mgr.ok());
    pairop_rec op = group_op();
    ctx_guard c;
    log_capture log;
    ASSERT_EQ(rdcfg_local(&c.g, &op, "sitegrab"), 0) << log.lines();
    ASSERT_EQ(c.g->count, 1);
    const pairvol &e = c.g->pv[0];
    EXPECT_STREQ(e.devname, "d0");
    EXPECT_EQ(e.l.serial, 64015);
    EXPECT_EQ(e.l.port, 1);
    EXPECT_EQ(e.l.lun, 0);
    EXPECT_EQ(e.l.muno, 0);
    EXPECT_EQ(e.l.muno_cfg, -1);
    EXPECT_EQ(e.l.unit, 0);
    EXPECT_EQ(e.l.fctbl, 2);
    // Entry 0 opened the journal node, which is what 0x40 in jnlfirst marks; an entry that joins
    // an existing node has 0 there.
    EXPECT_EQ(e.l.jnlfirst, 0x40);
    EXPECT_EQ(c.g->first_marked, GRP_NOMARK);
    EXPECT_EQ(c.g->l_ctgid, -1);
    EXPECT_EQ(count_nodes(&c.g->l_jnl), 1);
}

TEST(grpread, many_devices_fill_in_order_and_share_journal_nodes)
{
    mgr_fixture mgr(pair_scenario(300));
    ASSERT_TRUE(mgr.ok());
    pairop_rec op = group_op();
    ctx_guard c;
    ASSERT_EQ(rdcfg_local(&c.g, &op, "sitegrab"), 0);
    ASSERT_EQ(c.g->count, 300);
    EXPECT_STREQ(c.g->pv[255].devname, "d255");
    EXPECT_STREQ(c.g->pv[299].devname, "d299");
    // The device number is spread over target and LUN with 256 LUNs to a target: 299 = 1 * 256 +
    // 43. Entry 255 is therefore the last one on target 0.
    EXPECT_EQ(c.g->pv[299].l.tid, 1);
    EXPECT_EQ(c.g->pv[299].l.lun, 43);
    // One array, no journal: one node, opened by entry 0.
    ASSERT_EQ(count_nodes(&c.g->l_jnl), 1);
    EXPECT_EQ(c.g->l_jnl.next->first, 0);
    EXPECT_EQ(c.g->pv[1].l.jnlfirst, 0);
}

TEST(grpread, one_volume_read_names_the_volume)
{
    mgr_fixture mgr(pair_scenario(3));
    ASSERT_TRUE(mgr.ok());
    pairop_rec op = group_op();
    op.target = PO_TGT_VOLUME;
    strcpy(op.volume, "d2");
    ctx_guard c;
    ASSERT_EQ(rdcfg_local(&c.g, &op, "sitegrab"), 0);
    ASSERT_EQ(c.g->count, 1);
    EXPECT_STREQ(c.g->pv[0].devname, "d2");
}

TEST(grpread, a_volume_name_longer_than_its_field_is_cut_not_overrun)
{
    mgr_fixture mgr(pair_scenario(1));
    ASSERT_TRUE(mgr.ok());
    log_capture log;
    pairop_rec op = group_op();
    op.target = PO_TGT_VOLUME;
    // Every byte of the field is taken, so a reader that looked for the terminator would run on
    // into whatever follows in the record. The lookup has to stop at the field's size and end as
    // an ordinary error.
    memset(op.volume, 'v', sizeof op.volume); // no terminator at all
    ctx_guard c;
    EXPECT_EQ(rdcfg_local(&c.g, &op, "sitegrab"), -10);
    EXPECT_EQ(c.g, nullptr);
}

TEST(grpread, manager_error_is_logged_and_returned)
{
    mgr_fixture mgr(pair_scenario(1));
    ASSERT_TRUE(mgr.ok());
    log_capture log;
    pairop_rec op = group_op("NOSUCH");
    ctx_guard c;
    // The manager's code reaches the caller unchanged, and no half-built context is handed out
    // with it.
    EXPECT_EQ(rdcfg_local(&c.g, &op, "sitegrab"), -17);
    EXPECT_EQ(c.g, nullptr);
    EXPECT_NE(log.lines().find("[sitegrab] L_RDCFG ERROR :rc = -17\n"), std::string::npos);
}

// Streams reshaped per pass: pass 1 is stream 1, pass 2 stream 2 of each read.
struct stream_case {
    const char *name;
    // Streams are numbered from 1 within a read, so pass 0 matches neither of them and leaves both
    // as they are.
    int pass; // the pass that is reshaped
    // Edits the replies before they are sent. Each pair holds the device's index and the flags of
    // its reply; the reply flagged RDCFG_LAST ends the stream.
    void (*shape)(std::vector<rdcfg_reply> &);
    int rc;
    int count;
};

class grpread_stream : public ::testing::TestWithParam<stream_case> {};

TEST_P(grpread_stream, reads_the_group_or_fails_without_a_mixed_table)
{
    const stream_case &sc = GetParam();
    mgr_fixture mgr(pair_scenario(5));
    ASSERT_TRUE(mgr.ok());
    log_capture log;
    fakemgr_rdcfg_set_shaper([&](int stream, std::vector<rdcfg_reply> &r) {
        if (stream == sc.pass) sc.shape(r);
    });
    pairop_rec op = group_op();
    ctx_guard c;
    ASSERT_EQ(rdcfg_local(&c.g, &op, "sitegrab"), sc.rc);
    if (sc.rc == 0) {
        ASSERT_EQ(c.g->count, sc.count);
        // The names are compared one by one because a right count alone would not show a device
        // left over from before a restart, or one in the wrong place.
        for (int i = 0; i < sc.count; ++i) {
            std::string want = "d";
            want.append(std::to_string(i));
            EXPECT_EQ(std::string(c.g->pv[i].devname), want);
        }
    } else {
        EXPECT_EQ(c.g, nullptr);
        EXPECT_NE(log.lines().find("[sitegrab] L_RDCFG ERROR :rc = -1\n"), std::string::npos);
    }
    // Nothing of the spoilt stream is left in the mailslot: the next read is whole.
    fakemgr_rdcfg_set_shaper({});
    ctx_guard next;
    ASSERT_EQ(rdcfg_local(&next.g, &op, "sitegrab"), 0);
    EXPECT_EQ(next.g->count, 5);
}

const stream_case stream_cases[] = {
    {"plain", 0, [](std::vector<rdcfg_reply> &) {}, 0, 5},
    // 1, 2, 3 (restart), 4, 5 (last) in the counting pass: the count runs from the restart.
    {"restart_in_first_pass", 1,
     [](std::vector<rdcfg_reply> &r) {
         // Seven replies arrive, but the first two are dropped at the restart. The restart reply
         // itself carries device 0, so it and the four after it give 5.
         r = {{3, 0}, {4, 0}, {0, RDCFG_RESTART}, {1, 0}, {2, 0}, {3, 0}, {4, RDCFG_LAST}};
     },
     0, 5},
    {"restart_in_second_pass", 2,
     [](std::vector<rdcfg_reply> &r) {
         // The same kind of restart is fatal in the filling pass: the read gives up with -1
         // instead of starting the table again.
         r = {{0, 0}, {1, 0}, {0, RDCFG_RESTART}, {1, 0}, {2, 0}, {3, 0}, {4, RDCFG_LAST}};
     },
     -1, 0},
    {"group_shrinks", 2,
     [](std::vector<rdcfg_reply> &r) {
         // Device 4 is dropped and the end flag moves to device 3, so the stream still ends
         // properly. Only the number differs: 4 filled against 5 counted.
         r.pop_back();
         r.back().second = RDCFG_LAST;
     },
     -1, 0},
    {"group_grows", 2,
     [](std::vector<rdcfg_reply> &r) {
         // The old end flag must be cleared first, or the stream would stop at device 4 and look
         // whole. With two more replies there are 7 devices for a table counted at 5.
         r.back().second = 0;
         r.push_back({0, 0});
         r.push_back({1, RDCFG_LAST});
     },
     -1, 0},
};

// The names end up in the test names, where gtest accepts only letters, digits and underscores and
// wants each to be unique.
INSTANTIATE_TEST_SUITE_P(all, grpread_stream, ::testing::ValuesIn(stream_cases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(grpread, remote_read_fills_the_remote_half_from_the_paired_site)
{
    mgr_fixture mgr(pair_scenario(2));
    ASSERT_TRUE(mgr.ok());
    pairop_rec op = group_op();
    ctx_guard c;
    ASSERT_EQ(rdcfg_local(&c.g, &op, "sitegrab"), 0);
    // The remote read completes entries that exist already, so the local read has to come first.
    ASSERT_EQ(rdcfg_remote_all(c.g), 0);
    const pairvol &e = c.g->pv[1];
    EXPECT_EQ(e.r.serial, 64016);
    EXPECT_EQ(e.r.port, 2);
    EXPECT_EQ(e.r.lun, 1);
    EXPECT_EQ(e.r.unit, 0);
    EXPECT_EQ(e.r.muno_cfg, -1);
    EXPECT_EQ(e.r.jnlfirst, 0);
    // Remote journal nodes live in a list of their own, r_jnl, and follow the local rule: entry 0
    // opens the node, entry 1 joins it with 0.
    EXPECT_EQ(c.g->pv[0].r.jnlfirst, 0x40);
    EXPECT_EQ(count_nodes(&c.g->r_jnl), 1);
}

TEST(grpread, remote_read_failure_leaves_the_entry_and_logs_the_device)
{
    // The added device joins G1 behind d0 and so becomes entry 1.
    mgr_fixture mgr(pair_scenario(1, "dev group=G1 name=lonely serial=64015 ldev=256\n"));
    ASSERT_TRUE(mgr.ok());
    log_capture log;
    pairop_rec op = group_op();
    ctx_guard c;
    ASSERT_EQ(rdcfg_local(&c.g, &op, "sitegrab"), 0);
    ASSERT_EQ(c.g->count, 2);
    EXPECT_EQ(rdcfg_remote(c.g, 1), -10);
    // A serial still at 0 shows that the failed read wrote nothing into the remote half, while the
    // local half from the earlier read stays usable.
    EXPECT_EQ(c.g->pv[1].r.serial, 0);
    EXPECT_NE(log.lines().find("[sitegrab] R_RDCFG ERROR :rc = -10\ngrpname=G1 devname=lonely\n"),
              std::string::npos);
    EXPECT_EQ(rdcfg_remote(c.g, 2), -1); // an index outside the table
}

// ---- the context without a manager ---------------------------------------------------------

TEST(grpctx, journal_keys_ignore_the_id_without_the_journal_bit)
{
    pairop_rec op = group_op();
    ctx_guard c;
    c.g = grpctx_new(&op, "x", "G1");
    bool added = false;
    // After the serial come the entry index, the journal flag and the journal id. The index is
    // kept as first only when the call opens a new node.
    ASSERT_EQ(jnl_add(&c.g->l_jnl, 64015, 0, 0, 3, &added), 0);
    EXPECT_TRUE(added);
    ASSERT_EQ(jnl_add(&c.g->l_jnl, 64015, 1, 0, 5, &added), 0);
    EXPECT_FALSE(added); // flag 0: the journal id plays no part
    ASSERT_EQ(jnl_add(&c.g->l_jnl, 64015, 2, 1, 3, &added), 0);
    ASSERT_EQ(jnl_add(&c.g->l_jnl, 64015, 3, 1, 5, &added), 0);
    EXPECT_TRUE(added);
    // The nodes are flag 0 with any id, flag 1 with id 3, and flag 1 with id 5. The second call
    // joined the first node.
    EXPECT_EQ(count_nodes(&c.g->l_jnl), 3);
    EXPECT_EQ(ctqm_find_lreq(c.g, 64015, 1, 5)->first, 3);
    // Id 99 was never added; with flag 0 the lookup ignores it and finds the node that entry 0
    // opened.
    EXPECT_EQ(ctqm_find_lreq(c.g, 64015, 0, 99)->first, 0);
    EXPECT_EQ(ctqm_find_rreq(c.g, 64015, 0, 0), nullptr);
}

TEST(grpctx, copy_of_the_remote_half_keeps_an_empty_vldev)
{
    pairop_rec op = group_op();
    ctx_guard a, b;
    a.g = grpctx_new(&op, "x", "G1");
    b.g = grpctx_new(&op, "x", "G2");
    ASSERT_EQ(grpctx_alloc_table(a.g, 1), 0);
    ASSERT_EQ(grpctx_alloc_table(b.g, 1), 0);
    pairvol &s = a.g->pv[0], &d = b.g->pv[0];
    s.r.serial = 64016;
    s.r.ldev[3] = 9;
    s.r.poolid = 7;
    strcpy(s.r.cfgdev, "rdev");
    s.r.vldev2[0] = 1;
    // Set beforehand so that an unwanted copy of the source's empty vldev would show as 0.
    d.l.vldev[0] = 0x55;
    strcpy(d.devname, "keep");
    // The destination context comes first, the source second, and the one index is used in both
    // tables. Index 1 below lies outside these one-entry tables.
    ASSERT_EQ(pv_copy_remote_to_local(b.g, a.g, 0), 0);
    EXPECT_EQ(d.l.serial, 64016);
    EXPECT_EQ(d.l.ldev[3], 9);
    EXPECT_STREQ(d.l.cfgdev, "rdev");
    EXPECT_EQ(d.l.poolid, 0);      // pool results stay with their side
    EXPECT_EQ(d.l.vldev[0], 0x55); // r_vldev starts with 0: kept
    EXPECT_EQ(d.l.vldev2[0], 1);
    EXPECT_STREQ(d.devname, "keep");
    EXPECT_EQ(pv_copy_remote_to_local(b.g, a.g, 1), -1);
}

// Error paths free whatever context they hold, which may be none yet or one whose table
// and journal lists were never filled.
TEST(grpctx, free_accepts_none_and_an_unfilled_context)
{
    pairlist_free(nullptr);
    pairop_rec op = group_op();
    grpctx *g = grpctx_new(&op, "x", "G1");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->pv, nullptr);
    EXPECT_EQ(g->count, 0);
    // A count of 0 also proves that the new context has linked each head to itself; a null link
    // would crash the walk.
    EXPECT_EQ(count_nodes(&g->l_jnl), 0);
    EXPECT_EQ(count_nodes(&g->r_jnl), 0);
    pairlist_free(g); // under the sanitizer, a leak or a double free here fails the run
}

} // namespace
