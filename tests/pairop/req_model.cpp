// The pair requests against the array model through the stand-in manager: the group is read
// and its status taken as the executors do, then create, split, resync, swap and delete change
// the model's pairs; refusals, injected manager failures, the journal, pool and LDEV-map
// queries and the Q-marker state follow the same road.
#include <gtest/gtest.h>

#include "pairop/pairstat.h"
#include "tests/pairop/reqfix.h"
#include "tests/support/textcat.h"

namespace {

const char *const kWorld = "array serial=64015 type=7\narray serial=64016 type=7\narray serial=64017 type=7\n"
                           "instance units=64015\ninstance inst=1 units=64016\n"
                           "group name=G1\ngroup name=G1 inst=1\n"
                           "ldev serial=64015 ldev=256 port=1 tid=0 lun=0\n"
                           "ldev serial=64016 ldev=512 port=2 tid=0 lun=0\n"
                           "dev group=G1 name=d0 serial=64015 ldev=256\n"
                           "dev group=G1 inst=1 name=d0 serial=64016 ldev=512\n"
                           // A pair to a third array that holds CTGID 9 on 64015.
                           "ldev serial=64015 ldev=257 port=1 tid=0 lun=1\nldev serial=64017 ldev=700\n"
                           "pair pserial=64015 pldev=257 sserial=64017 sldev=700 mu=h0 ctgid=9\n"
                           // Journals with their volumes, and a pool.
                           "ldev serial=64015 ldev=300 rsgid=7\nldev serial=64016 ldev=600\n"
                           "journal serial=64015 jnl=3 ldev=300\njournal serial=64016 jnl=4 ldev=600\n"
                           "pool serial=64015 pool=2 kind=1 hwm=70 usage=12 ldev=301\n"
                           "ctqm serial=64016 jnl=4 latest=0x200 committed=0x1F0 lock=1\n"
                           "paircopy reads=2\n";

class model_req : public ::testing::Test {
  protected:
    mgr_fixture mgr{kWorld};
    log_capture log;
    pairop_rec op{};
    grpctx *g = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(mgr.ok());
        op.muno = -1;
        op.target = PO_TGT_GROUP;
        op.type = 2;
        op.fence = FENCE_DATA;
        strcpy(op.group, "G1");
        ASSERT_EQ(rdcfg_local(&g, &op, "sitegrab"), 0) << log.lines();
        ASSERT_EQ(rdcfg_remote_all(g), 0) << log.lines();
        refresh();
    }
    void TearDown() override
    {
        pairlist_free(g);
        dbg_mgrinfo = 0;
        auth_reset();
    }
    // Status and LDEV data of both halves, as the executors read them before a request.
    void refresh()
    {
        ASSERT_EQ(lcmd_getldev(g, 0), 0) << log.lines();
        ASSERT_EQ(rcmd_getldev(g, 0), 0) << log.lines();
        ASSERT_EQ(lcmd_showpairp(g, 0), 0) << log.lines();
        ASSERT_EQ(rcmd_showpairp(g, 0), 0) << log.lines();
    }
    // The model's raw status of a volume under MU# h0, -1 for SMPL.
    int raw(uint32_t serial, int ldev)
    {
        std::lock_guard<std::mutex> lk(mgr.model.mu);
        const sim_pairvol *pv = sim_pair_get(mgr.model, serial, ldev, 64);
        return pv ? pv->status : -1;
    }
    int lraw() { return raw(64015, 256); }
    int rraw() { return raw(64016, 512); }
    pairvol &e() { return g->pv[0]; }
    size_t count(const std::string &text) { return size_t(text_count(log.lines(), text)); }
};

TEST_F(model_req, create_copies_then_pairs)
{
    ASSERT_EQ(lcmd_createpair(g, 0), 0) << log.lines();
    EXPECT_EQ(lraw(), SIM_COPY);
    EXPECT_EQ(rraw(), SIM_COPY);
    {
        std::lock_guard<std::mutex> lk(mgr.model.mu);
        const sim_pairvol *pv = sim_pair_get(mgr.model, 64015, 256, 64);
        EXPECT_EQ(pv->attr, SIM_ATTR_PVOL);
        EXPECT_EQ(pv->peer_ldev, 512);
        EXPECT_EQ(pv->fence, FENCE_DATA);
    }
    // Two status reads of the pair (one per side) in COPY, then PAIR.
    ASSERT_NO_FATAL_FAILURE(refresh());
    EXPECT_EQ(e().l.stat, FAM_COPY);
    EXPECT_EQ(e().r.stat, FAM_COPY);
    ASSERT_NO_FATAL_FAILURE(refresh());
    EXPECT_EQ(e().l.stat, FAM_PAIR);
    EXPECT_EQ(e().r.stat, FAM_PAIR);

    // A second create of the paired volume is refused, logged once and returned.
    EXPECT_EQ(lcmd_createpair(g, 0), -28);
    EXPECT_EQ(count("[sitegrab] L_CMD(CREATEPAIR) ERROR :rc = -28\n"), 1u);
}

TEST_F(model_req, split_resync_and_delete_from_the_pvol)
{
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    ASSERT_NO_FATAL_FAILURE(refresh());
    op.type = 6;
    ASSERT_EQ(lcmd_susppair(g, 0), 0) << log.lines();
    EXPECT_EQ(lraw(), SIM_PSUS);
    EXPECT_EQ(rraw(), SIM_SSUS);
    {
        // The monitor sees the split as status changes of both volumes.
        std::lock_guard<std::mutex> lk(mgr.model.mu);
        int seen = 0;
        for (const sim_event &ev : mgr.model.events)
            if (ev.kind == 1 && ev.oldst == SIM_PAIR &&
                ((ev.serial == 64015 && ev.newst == SIM_PSUS) ||
                 (ev.serial == 64016 && ev.newst == SIM_SSUS)))
                ++seen;
        EXPECT_EQ(seen, 2);
    }

    ASSERT_NO_FATAL_FAILURE(refresh());
    op.type = 3;
    ASSERT_EQ(lcmd_createpair(g, 0), 0) << log.lines();
    EXPECT_EQ(lraw(), SIM_COPY);

    op.type = 8;
    ASSERT_EQ(lcmd_erasepair(g, 0), 0) << log.lines();
    EXPECT_EQ(lraw(), -1);
    EXPECT_EQ(rraw(), -1);
    // Nothing left to split, as the executors see it before a request: a split that still
    // named the S-VOL from before the delete would create the pair split.
    ASSERT_NO_FATAL_FAILURE(refresh());
    op.type = 6;
    EXPECT_EQ(lcmd_susppair(g, 0), -28);
}

TEST_F(model_req, swap_suspend_swap_resync_and_svol_delete)
{
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    ASSERT_NO_FATAL_FAILURE(refresh());
    // The remote S-VOL takes over.
    op.type = 16;
    ASSERT_EQ(rcmd_susppair(g, 0), 0) << log.lines();
    EXPECT_EQ(rraw(), SIM_SSWS);
    EXPECT_EQ(lraw(), SIM_PSUS);
    // A swap suspend of the P-VOL is refused.
    op.type = 17;
    EXPECT_EQ(lcmd_susppair(g, 0), -28);

    ASSERT_NO_FATAL_FAILURE(refresh());
    op.type = 15;
    ASSERT_EQ(rcmd_createpair(g, 0), 0) << log.lines();
    {
        std::lock_guard<std::mutex> lk(mgr.model.mu);
        EXPECT_EQ(sim_pair_get(mgr.model, 64016, 512, 64)->attr, SIM_ATTR_PVOL);
        EXPECT_EQ(sim_pair_get(mgr.model, 64015, 256, 64)->attr, SIM_ATTR_SVOL);
    }
    EXPECT_EQ(rraw(), SIM_COPY);

    // The local volume, now the S-VOL, leaves the pair from its own side.
    ASSERT_NO_FATAL_FAILURE(refresh());
    op.type = 9;
    ASSERT_EQ(lcmd_erasepair(g, 0), 0) << log.lines();
    EXPECT_EQ(lraw(), -1);
    EXPECT_EQ(rraw(), SIM_PSUE);
}

TEST_F(model_req, refusals_of_the_array)
{
    // CTGID 9 already groups pairs to another array.
    op.flags = PO_SYNCCTG;
    g->l_ctgid = 9;
    EXPECT_EQ(lcmd_createpair(g, 0), -35);
    g->l_ctgid = 10;
    ASSERT_EQ(lcmd_createpair(g, 0), 0) << log.lines();
    {
        std::lock_guard<std::mutex> lk(mgr.model.mu);
        EXPECT_EQ(sim_pair_get(mgr.model, 64015, 256, 64)->ctgid, 10);
    }
    // A resync of an S-VOL and of a volume that is not paired.
    ASSERT_NO_FATAL_FAILURE(refresh());
    op.type = 3, op.flags = 0;
    EXPECT_EQ(rcmd_createpair(g, 0), -28);
    op.type = 8;
    ASSERT_EQ(lcmd_erasepair(g, 0), 0);
    op.type = 3;
    EXPECT_EQ(lcmd_createpair(g, 0), -28);
    EXPECT_EQ(count("[sitegrab] R_CMD(CREATEPAIR) ERROR :rc = -28\n"), 1u);
}

TEST_F(model_req, managers_failure_is_returned_without_retry)
{
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    {
        std::lock_guard<std::mutex> lk(mgr.model.mu);
        mgr.model.faults.push_back(sim_fault{"SUSPPAIR", 0, -1, -19, 1});
    }
    op.type = 6;
    EXPECT_EQ(lcmd_susppair(g, 0), -19);
    EXPECT_EQ(count("[sitegrab] L_CMD(SUSPPAIR) ERROR :rc = -19\n"), 1u);
    EXPECT_EQ(lraw(), SIM_COPY); // the fault took the one request; nothing else went
    EXPECT_EQ(lcmd_susppair(g, 0), 0);
    EXPECT_EQ(lraw(), SIM_PSUS);
}

TEST_F(model_req, async_create_checks_the_journal_resource_group)
{
    op.fence = FENCE_ASYNC, op.flags = PO_JP | PO_JS, op.pjnlid = 3, op.sjnlid = 4;
    dbg_mgrinfo = int32_t(0x80000000u);
    auth_unit *t = auth_table_alloc(1);
    t[0].serial = 64015;
    auth_setbit(t[0].rsgmap, 1);
    op.auth = t;
    EXPECT_EQ(lcmd_createpair(g, 0), -55); // journal volume 300 is in group 7
    EXPECT_EQ(lraw(), -1);
    auth_setbit(t[0].rsgmap, 7);
    ASSERT_EQ(lcmd_createpair(g, 0), 0) << log.lines();
    std::lock_guard<std::mutex> lk(mgr.model.mu);
    const sim_pairvol *pv = sim_pair_get(mgr.model, 64015, 256, 64);
    EXPECT_EQ(pv->fence, FENCE_ASYNC);
    EXPECT_EQ(pv->jnlid, 3);
    EXPECT_EQ(sim_pair_get(mgr.model, 64016, 512, 64)->jnlid, 4);
}

TEST_F(model_req, unknown_journal_is_refused_on_create)
{
    op.fence = FENCE_ASYNC, op.flags = PO_JP | PO_JS, op.pjnlid = 3, op.sjnlid = 5;
    EXPECT_EQ(lcmd_createpair(g, 0), -51);
}

TEST_F(model_req, journal_pool_and_ldev_map_queries)
{
    pairvol rec{};
    rec.sel_serial = -1;
    ASSERT_EQ(lcmd_getjnlginfo(&rec, 3, 0, 0, "sitegrab"), 0);
    EXPECT_EQ(rec.l.serial, 64015);
    EXPECT_EQ(rec.l.jnlinfo[JNLG_STATUS], 0);
    EXPECT_EQ(rec.l.jnlinfo[JNLG_NVOL], 1);
    EXPECT_EQ(get_be16(rec.l.jnlinfo + JNLG_VOLLDEV), 300);
    EXPECT_EQ(rec.jnlgid, 3);
    EXPECT_EQ(rec.l.dkctype, 0); // the unit type of type byte 7
    ASSERT_EQ(lcmd_getjnlginfo(&rec, 8, 0, 0, "sitegrab"), 0);
    EXPECT_EQ(rec.l.jnlinfo[JNLG_STATUS], 0xFF);

    rec.sel_serial = SEL_SERIAL;
    ASSERT_EQ(lcmd_ldev_map_dev(&rec, 300, 0, "sitegrab"), 0);
    EXPECT_EQ(rec.map_rsgid, 7);
    EXPECT_EQ(lcmd_ldev_map_dev(&rec, 999, 0, "sitegrab"), -29);

    ASSERT_EQ(lcmd_getpoolinfo(&rec, 2, 0, "sitegrab"), 0);
    EXPECT_EQ(rec.l.poolid, 2);
    EXPECT_EQ(rec.l.poolinfo[POOL_KIND], 1);
    EXPECT_EQ(rec.l.poolinfo[POOL_HWM], 70);
    EXPECT_EQ(rec.l.poolinfo[POOL_USAGE], 12);
    EXPECT_EQ(get_be16(rec.l.poolinfo + POOL_VOLLDEV), 301);
    EXPECT_EQ(lcmd_getpoolinfo(&rec, 3, 0, "sitegrab"), -51);
    EXPECT_EQ(count("[sitegrab] L_CMD(GETPOOLINFO) ERROR :rc = -51\n"), 1u);

    // The entry forms name the volume's own journal group.
    e().r.jnlgno = 4;
    ASSERT_EQ(rcmd_getjnlginfo(g, 0), 0);
    EXPECT_EQ(get_be16(e().r.jnlinfo + JNLG_VOLLDEV), 600);
    EXPECT_EQ(e().rsp_serial, 64016);
}

TEST_F(model_req, qmarker_orders_keep_their_state)
{
    op.fence = FENCE_ASYNC, op.flags = PO_JP | PO_JS, op.pjnlid = 3, op.sjnlid = 4;
    ASSERT_EQ(lcmd_createpair(g, 0), 0) << log.lines();

    ASSERT_EQ(rcmd_getctqmdata(g, 0), 0);
    const uint8_t *r = e().r.ctqmdata;
    EXPECT_EQ(r[CTQM_PSTAT], CTQM_NSUS);
    EXPECT_EQ(get_be32(r + CTQM_LATEST), 0x200u);
    EXPECT_EQ(get_be32(r + CTQM_COMMITTED), 0x1F0u);
    EXPECT_EQ(r[CTQM_PPROMO], 1);
    EXPECT_EQ(rcmd_getctqmdata_lk(g, 0), -34);
    EXPECT_EQ(lcmd_getctqmdata_lk(g, 0), 0);

    // Stop: the S-VOL side has everything up to the latest Q-marker; commit: nothing pending.
    ASSERT_EQ(rcmd_setctqmorder(g, 0), 0);
    ASSERT_EQ(rcmd_getctqmdata(g, 0), 0);
    EXPECT_EQ(get_be32(r + CTQM_SVOLRCV), 0x200u);
    ASSERT_EQ(rcmd_setctqmorder_des(g, 0, 0x200), 0);
    ASSERT_EQ(rcmd_getctqmdata(g, 0), 0);
    EXPECT_EQ(get_be32(r + CTQM_SVOLRCV), 0xFFFFFFFFu);
    EXPECT_EQ(get_be32(r + CTQM_SVOLDFW), 0x200u);
    EXPECT_EQ(get_be32(r + CTQM_COMMITTED), 0x200u);
    ASSERT_EQ(rcmd_setctqmorder_promo(g, 0), 0);
    {
        std::lock_guard<std::mutex> lk(mgr.model.mu);
        const sim_ctqm &q = sim_array_get(mgr.model, 64016)->ext.ctqms.at(sim_ctqm_key(4, -1));
        EXPECT_EQ(q.orders[CTQM_ORD_STOP], 1);
        EXPECT_EQ(q.orders[CTQM_ORD_DES], 1);
        EXPECT_EQ(q.orders[CTQM_ORD_PROMO], 1);
    }
    // A deleted volume has no Q-marker state to read.
    op.type = 8;
    ASSERT_EQ(lcmd_erasepair(g, 0), 0);
    EXPECT_EQ(lcmd_getctqmdata(g, 0), -28);
}

} // namespace
