// The tables completed from the arrays, over the array model: the GET_CLI_PARAM pages and
// their entries, the virtual storage machines and units, the copy groups and LDEV groups,
// the devices' LU paths. The exchange is replaced by one that hands the request bytes to
// the model directly, so these tests reach the array's real state without block I/O.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg_dbg.h"
#include "lib/wire/cmdblk.h"
#include "osd/byteorder.h"
#include "standin/arraysim/arraysim.h"
#include "standin/arraysim/sub_exec.h"
#include "tests/cfg/cfgfix.h"
#include "tests/support/fakeclock.h"

namespace {

sim_model *the_model = nullptr;
int exchanges = 0;
int fail_after = -1; // exchanges that succeed before every one fails
int lun_limit = -1;  // a GETLDEV for a LUN above it is refused as the block builder refuses it

int model_sel(cmd_req &rq, int)
{
    if (fail_after >= 0 && exchanges >= fail_after) return -19;
    if (lun_limit >= 0 && rq.code == CC_GETLDEV && rq.p3 > lun_limit) return -46;
    ++exchanges;
    const int idx = rq.unit;
    rq.serial = unit_serialx(idx);
    uint8_t b[SQ_LEN];
    std::memcpy(b, &rq, SQ_LEN);
    sq_put32(b, SQ_UNIT, -1);
    if (rq.code == CC_GETLDEV) sq_put32(b, SQ_FCTBL, 100);
    const int rc = sim_exec(*the_model, b, SQ_LEN);
    if (rc < 0) return rc;
    std::memcpy(rq.parm, b + SQ_PARM, sizeof rq.parm);
    rq.unit = idx;
    return 0;
}

int model_chk(cmd_req &rq, int len)
{
    if (unit_serial(rq.unit) == 999999) return -37;
    rq.unit = unit_index(rq.unit);
    if (rq.unit == unit_count()) return -37;
    return model_sel(rq, len);
}

int model_portflag(cmd_req &rq, int len)
{
    uint16_t &lp = unit_rec(rq.unit)->loop_ports[(rq.p1 % 10000) & 0xFF];
    if ((lp & 0xFF) != 0xFF) return 0;
    cmd_req q = rq;
    int rc = model_sel(q, len);
    if (rc == 0) lp = q.parm[258];
    return rc;
}

const cfg_xchg model_xchg = {model_chk, model_sel, model_portflag};

class cfgload : public cfg_test {
  protected:
    sim_model model;
    fake_clock clk;

    void SetUp() override
    {
        cfg_test::SetUp();
        the_model = &model;
        exchanges = 0;
        fail_after = -1;
        lun_limit = -1;
        cfg_setxchg(&model_xchg);
    }
    void TearDown() override
    {
        cfg_setxchg(nullptr);
        the_model = nullptr;
        cfg_test::TearDown();
    }
    void scenario(const std::string &text)
    {
        std::string err;
        ASSERT_EQ(sim_load_text(model, text, &err), 0) << err;
    }
    // The configuration text read, then one unit per array serial as a command device read
    // would have filled it from the model's system data block.
    void conf(const std::string &text, std::initializer_list<uint32_t> serials)
    {
        ASSERT_EQ(parse(text), 0) << logtext();
        qarnm_conf.phys_units = cfg_nunits();
        int u = 0;
        for (uint32_t s : serials) {
            const sim_array &a = model.arrays.at(s);
            cfg_unit &r = *unit_rec(u);
            set_unit_serial(u, int32_t(s));
            r.level = uint8_t(a.sd.level);
            r.type = sim_unit_type(a);
            r.raidtype = a.sd.raidtype;
            r.mixport = uint8_t(a.sd.mixport);
            r.maxldev = a.maxldev;
            r.vserial = a.sd.vserial ? a.sd.vserial : -1;
            for (cfg_cmddev *c = qarnm_conf.cmd_head.next; c != &qarnm_conf.cmd_head; c = c->next)
                if (c->unit == u) {
                    c->cap_grp = a.grpreq;
                    c->cap_protect = (a.capbits >> 7) & 1;
                    c->cap_6 = (a.capbits >> 6) & 1;
                }
            ++u;
        }
    }
    static int list_count(int list)
    {
        int n = 0;
        const cfg_group *h = &qarnm_conf.grp_head;
        for (const cfg_group *g = list == CFG_LIST_A ? h->next : h->next_b; g != h;
             g = list == CFG_LIST_A ? g->next : g->next_b)
            n++;
        return n;
    }
};

// ---------------------------------------------------------------------------------------
// Pages and entries

TEST(cli_pages, the_last_page_holds_what_the_total_leaves_within_the_page)
{
    struct row {
        int total, page, pages, want;
    } rows[] = {
        {12, 0, 1, 12},  {13, 0, 2, 12}, {13, 1, 2, 1},
        {0, 0, 1, 0},    {5, 2, 3, 0}, // the array's total is short of its page count
        {999, 0, 1, 12},               // a total larger than one page can hold
    };
    for (const row &r : rows)
        EXPECT_EQ(cli_page_entries(r.total, r.page, r.pages, CLI_LDEVGRP_PAGE), r.want)
            << r.total << " " << r.page << "/" << r.pages;
}

TEST(cli_pages, mirror_unit_and_journal_bytes_of_a_copy_group_place)
{
    struct row {
        uint8_t mu[2], jnl[2];
        int kind, mun, jflag, jnl_id;
    } rows[] = {
        {{0xFE, 5}, {0, 7}, 2, 5, 1, 7},
        {{0, 5}, {0xFF, 0}, 1, 5, 0, 0},
        {{0xFF, 9}, {1, 2}, 0, 0, 1, 258},
    };
    for (const row &r : rows) {
        uint8_t blk[512] = {};
        uint8_t *e = blk + 18;
        std::memcpy(e, "CG1", 3);
        std::memset(e + 32, 'L', 32); // a full 32-byte name: no terminator on the wire
        e[64] = r.mu[0];
        e[65] = r.mu[1];
        e[66] = r.jnl[0];
        e[67] = r.jnl[1];
        cli_cpygrp c;
        cli_cpygrp_at(blk, 0, &c);
        EXPECT_STREQ(c.name, "CG1");
        EXPECT_EQ(std::strlen(c.part[0].name), 31u);
        EXPECT_EQ(c.part[0].mu_kind, r.kind);
        EXPECT_EQ(c.part[0].mun, r.mun);
        EXPECT_EQ(c.part[0].jnl_flag, r.jflag);
        EXPECT_EQ(c.part[0].jnl, r.jnl_id);
        EXPECT_EQ(c.part[1].name[0], 0); // the second place is unused
    }
}

TEST(cli_pages, fibre_conversion_of_a_reported_lun)
{
    struct row {
        int table, loop, rlun, tid, lun;
    } rows[] = {
        {4, 0xE8, 13, 1, 5},    // a table that keeps the target: the LUN carries it
        {1, 0xE8, 13, 1, 13},   // table 1 gives the loop's own target
        {1, 0, 7, -1, 7},       // not a fibre port
        {100, 0xE8, 13, 0, 13}, // no table: the LUN is the whole address
    };
    for (const row &r : rows) {
        dbg_fctbl = r.table;
        int32_t tid = 99, lun = 99;
        cfg_fcconv(r.loop, r.rlun, &tid, &lun);
        EXPECT_EQ(tid, r.tid) << r.table << "/" << r.loop;
        EXPECT_EQ(lun, r.lun) << r.table << "/" << r.loop;
    }
    dbg_fctbl = -1;
}

// ---------------------------------------------------------------------------------------
// Virtual storage machines and virtual units

const char *const VSM_WORLD =
    "array serial=64015 level=30 grpreq=1 alpa=0xE8\n"
    "array serial=64016 level=30 grpreq=1 alpa=0xE8\n"
    "rsgroup serial=64015 id=1\n" // no machine
    "rsgroup serial=64015 id=2 vserial=412345 maxldev=4096\n"
    "rsgroup serial=64015 id=3 vserial=412345 maxldev=2048\n" // the same machine again
    "rsgroup serial=64015 id=4 vserial=64016\n"               // a configured array's serial
    "rsgroup serial=64016 id=1 vserial=412345\n"              // hosted on both arrays
    "ldev serial=64015 ldev=0x100 port=CL1-A lun=3 vserial=412345 vldev=0x10 vssid=0x44 ha=1\n"
    "ldev serial=64015 ldev=0x101 vserial=412345 vldev=0x11\n"; // no LU path

const char *const TWO_UNITS = "QARNM_MON\nNONE 31001 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\n"
                              "\\\\.\\PhysicalDrive2\n";

TEST_F(cfgload, machines_become_virtual_units_and_the_unit_table_moves)
{
    scenario(VSM_WORLD);
    conf(TWO_UNITS, {64015, 64016});
    qarnm_conf.vcmd_count = 1; // as a QARNM_VCMD section would leave it
    cfg_unit *old = qarnm_conf.units;
    ASSERT_EQ(getvlundata(), 0) << logtext();
    ASSERT_NE(qarnm_conf.units, old);
    EXPECT_EQ(unit_count(), 3); // 412345 is new; 64016 is a configured unit
    EXPECT_EQ(unit_serialx(2), 412345);
    EXPECT_EQ(unit_serialx(3), 999999); // the spare
    EXPECT_EQ(unit_rec(0)->vdkc_count, 2);
    EXPECT_EQ(unit_rec(1)->vdkc_count, 1);
    // Every list head of the new table links only records and heads of the new table.
    const char *lo = reinterpret_cast<const char *>(old);
    const char *hi = lo + sizeof(cfg_unit) * 3;
    auto outside = [&](const void *p) {
        const char *c = static_cast<const char *>(p);
        return c < lo || c >= hi;
    };
    for (int i = 0; i <= unit_count(); ++i) {
        cfg_unit &u = *unit_rec(i);
        EXPECT_TRUE(outside(u.vdkc_list.next) && outside(u.vdkc_list.prev)) << i;
        EXPECT_TRUE(outside(u.vdkc_vlist.vnext) && outside(u.vdkc_vlist.vprev)) << i;
        for (cfg_vdkc *v = u.vdkc_list.next; v != &u.vdkc_list; v = v->next) EXPECT_TRUE(outside(v->next));
        for (cfg_vdkc *v = u.vdkc_vlist.vnext; v != &u.vdkc_vlist; v = v->vnext)
            EXPECT_TRUE(outside(v->vnext));
    }
    // The machine 412345, hosted twice, stands for unit 2; 64016's record joins unit 1.
    int n = 0;
    for (cfg_vdkc *v = unit_rec(2)->vdkc_vlist.vnext; v != &unit_rec(2)->vdkc_vlist; v = v->vnext, ++n)
        EXPECT_EQ(v->vserial, 412345);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(unit_rec(1)->vdkc_vlist.vnext->vserial, 64016);
    EXPECT_EQ(unit_rec(2)->vmaxldev, 4096); // 4096 and 0 (the second host gives none)
    EXPECT_EQ(unit_vphys(2), 0);
    // The virtual LUNs as the array lists them, with "no LU path" kept.
    const cfg_vdkc *m = unit_rec(0)->vdkc_list.next;
    ASSERT_EQ(m->vlun_count, 2);
    EXPECT_EQ(get_be16(m->vluns[0].b), 0x10);
    EXPECT_EQ(m->vluns[0].b[2], 0);
    EXPECT_EQ(get_be16(m->vluns[0].b + 4), 3);
    EXPECT_EQ(get_be16(m->vluns[0].b + 6), 0x44);
    EXPECT_EQ(m->vluns[0].b[8], 1);
    EXPECT_EQ(m->vluns[1].b[2], 0xFF);
    EXPECT_EQ(m->vluns[1].b[3], 0xFF);
}

TEST_F(cfgload, no_machine_leaves_the_table_and_makes_the_spare_not_ready)
{
    scenario("array serial=64015 level=30 grpreq=1\nrsgroup serial=64015 id=1\n");
    conf("QARNM_MON\nNONE 31001 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\n", {64015});
    cfg_unit *old = qarnm_conf.units;
    ASSERT_EQ(getvlundata(), 0);
    EXPECT_EQ(qarnm_conf.units, old);
    EXPECT_EQ(unit_count(), 1);
    EXPECT_EQ(unit_serialx(1), 999999);
}

TEST_F(cfgload, virtual_lun_lists_page_wait_and_are_bounded)
{
    std::string text = "array serial=64015 level=30 grpreq=1 vdkcbusy=3\n"
                       "rsgroup serial=64015 id=2 vserial=412345\nrsgroup serial=64015 id=3 vserial=412346\n";
    for (int i = 0; i < 45; ++i) text += "ldev serial=64015 ldev=" + std::to_string(i) + " vserial=412345\n";
    scenario(text);
    conf("QARNM_MON\nNONE 31001 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\n", {64015});
    int32_t total = -1;
    cfg_vlun *t = nullptr;
    // Three "not ready yet" answers are repeated, paced, then two pages of 40 and 5.
    ASSERT_EQ(cli_vlun_list(0, 412345, &total, &t), 0) << logtext();
    EXPECT_EQ(total, 45);
    EXPECT_EQ(get_be16(t[44].b), 44);
    EXPECT_EQ(exchanges, 3 + 2);
    EXPECT_EQ(clk.sleeps(), 3);
    // A machine without virtual LUNs has no table.
    ASSERT_EQ(cli_vlun_list(0, 412346, &total, &t), 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(t, nullptr);
    // An array that never gets ready fails the list after a bounded number of repeats.
    model.arrays.at(64015).cli.vdkc_busy = 1000000;
    exchanges = 0;
    EXPECT_EQ(cli_vlun_list(0, 412345, &total, &t), -1);
    EXPECT_EQ(exchanges, CLI_VDKC_RETRIES + 1);
    EXPECT_NE(logtext().find(
                  "getvluninfo: DKC(Ser#:64015/vSer#:412345) cannot execute GET_CLI_PARAM(GETVDKCINFO).\n"),
              std::string::npos);
}

// An array whose list never ends fills the collection and fails instead of overrunning it.
int endless(cmd_req &rq, int)
{
    std::memset(rq.parm, 0, sizeof rq.parm);
    put_be16(rq.parm + 14, 0xFFFF);
    ++exchanges;
    return 0;
}

TEST_F(cfgload, a_virtual_lun_list_that_never_ends_fails_when_the_collection_is_full)
{
    scenario("array serial=64015 level=30\n");
    conf("QARNM_MON\nNONE 31001 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\n", {64015});
    const cfg_xchg x = {model_chk, endless, model_portflag};
    cfg_setxchg(&x);
    int32_t total = 0;
    cfg_vlun *t = nullptr;
    EXPECT_EQ(cli_vlun_list(0, 412345, &total, &t), -1);
    // Pages 0 to 1638 fill the collection (the last one only in part); the next fails.
    EXPECT_EQ(exchanges, CLI_VLUN_MAX / CLI_VLUN_PAGE + 2);
}

// A list of vlun_total entries, 40 a page, the last page marked; entry i names LDEV i.
int32_t vlun_total = 0;
int sized(cmd_req &rq, int)
{
    const int page = rq.p4;
    std::memset(rq.parm, 0, sizeof rq.parm);
    const int pages = (vlun_total + CLI_VLUN_PAGE - 1) / CLI_VLUN_PAGE;
    put_be16(rq.parm, page + 1 >= pages ? 0xFFFE : 0);
    put_be16(rq.parm + 14, uint16_t(vlun_total));
    for (int i = 0; i < CLI_VLUN_PAGE; ++i)
        put_be16(rq.parm + 24 + 12 * i, uint16_t(page * CLI_VLUN_PAGE + i));
    ++exchanges;
    return 0;
}

TEST_F(cfgload, the_virtual_lun_collection_is_bounded_by_entries_not_pages)
{
    scenario("array serial=64015 level=30\n");
    conf("QARNM_MON\nNONE 31001 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\n", {64015});
    const cfg_xchg x = {model_chk, sized, model_portflag};
    cfg_setxchg(&x);
    for (int32_t n : {65520, 65521, 65535}) {
        vlun_total = n;
        int32_t total = 0;
        cfg_vlun *t = nullptr;
        ASSERT_EQ(cli_vlun_list(0, 412345, &total, &t), 0) << n << logtext();
        EXPECT_EQ(total, n);
        EXPECT_EQ(get_be16(t[n - 1].b), n - 1);
    }
}

TEST_F(cfgload, user_unit_ids_from_the_command_devices_virtual_serials)
{
    scenario("array serial=64015 vserial=412345\narray serial=64016 vserial=412346\narray serial=64017\n");
    struct row {
        const char *name;
        std::initializer_list<uint32_t> units;
        int vcmd; // entries a QARNM_VCMD section gave
        int rc;
        const char *msg;
    } rows[] = {
        {"two machines", {64015, 64016}, 0, 0, "vseqnum(vid:1) of the cmddev(uid:1) is 412346.\n"},
        {"one reports none",
         {64015, 64017},
         0,
         -1,
         "ERROR : Cmddev defined no vdkc seqnum conflicts with cmddev defined a vdkc seqnum.\n"},
        {"with QARNM_VCMD",
         {64015, 64016},
         1,
         -1,
         "ERROR: cannot define QARNM_VCMD, if VDKC seqnum is defined in CMDDEV.\n"},
        {"the same machine twice",
         {64015, 64015},
         0,
         -1,
         "vseqnum of the cmddev(uid:1) is matched with one of other unit cmddev(uid:0).\n"},
    };
    for (const row &r : rows) {
        cfg_reset();
        log.clear();
        conf(TWO_UNITS, r.units);
        qarnm_conf.vcmd_count = r.vcmd;
        EXPECT_EQ(qarnmcfgvseqnum(), r.rc) << r.name;
        EXPECT_NE(logtext().find(r.msg), std::string::npos) << r.name << ": " << logtext();
        if (r.rc == 0) {
            EXPECT_EQ(qarnm_conf.vcmd_count, 2);
            EXPECT_EQ(qarnm_conf.vcmd[1].serial, 412346);
        }
    }
}

TEST_F(cfgload, vcmd_entries_map_onto_units_the_last_match_winning)
{
    scenario("array serial=64015\narray serial=64016\n");
    conf(TWO_UNITS + std::string("QARNM_VCMD\n64016\n64015\n"), {64015, 64016});
    ASSERT_EQ(qarnmcfgvunit(), 0) << logtext();
    EXPECT_EQ(unit_index(0), 1);
    EXPECT_EQ(unit_index(1), 0);
    qarnm_conf.vcmd[1].serial = 70000;
    EXPECT_EQ(qarnmcfgvunit(), -1);
    EXPECT_NE(logtext().find("Not Found Seqnum(#70000) from all defined CMDDEV(s).\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Copy groups and LDEV groups

const char *const CG_WORLD = "array serial=64015 level=30 grpreq=1 cap=0x40 mixport=1 alpa=0xE8\n"
                             "array serial=64016 level=30 grpreq=1 cap=0x40 mixport=1 alpa=0xE8\n"
                             "ldev serial=64015 ldev=0x10 port=CL1-A lun=1\n"
                             "ldev serial=64015 ldev=0x11 port=CL1-A lun=2\n"
                             "ldev serial=64015 ldev=0x12\n" // mapped to no LU path
                             "ldev serial=64015 ldev=0x20 port=CL2-B-3 lun=9\n"
                             "ldev serial=64016 ldev=0x30 port=CL1-A lun=4\n"
                             "copygroup serial=64015 name=CGA ldevg=LGP,LGS mu=h1,- jnl=5,-\n"
                             "copygroup serial=64015 name=CGB ldevg=LGX\n"
                             "copygroup serial=64016 name=CGA ldevg=LGQ\n" // already loaded from 64015
                             "ldevgroup serial=64015 name=LGP devs=dev1:0x10,dev2:0x11,dev3:0x12\n"
                             "ldevgroup serial=64015 name=LGS devs=dev1:0x20,dev1:0x20\n"
                             "ldevgroup serial=64015 name=LGX devs=devx:0x20\n"
                             "ldevgroup serial=64016 name=LGQ devs=q1:0x30\n";

TEST_F(cfgload, every_copy_group_of_every_capable_array_is_loaded)
{
    scenario(CG_WORLD);
    conf(TWO_UNITS, {64015, 64016});
    ASSERT_EQ(cfg_nodevs(), 1);
    ASSERT_EQ(setldevgrpdata(), 0) << logtext();
    // CGA: list A from LGP, list B from LGS (the same device names); CGB in list A.
    EXPECT_EQ(list_count(CFG_LIST_A), 2);
    EXPECT_EQ(list_count(CFG_LIST_B), 1);
    cfg_group *a = cfg_findgrp("CGA", CFG_LIST_A), *b = cfg_findgrp("CGA", CFG_LIST_B);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(ring_size(a), 2); // dev3 has no LU path
    EXPECT_EQ(ring_size(b), 1); // the second dev1 repeats the name in the same group
    EXPECT_NE(logtext().find("the devicename(dev1) is duplicated in the same copygroup"), std::string::npos);
    cfg_dev *d1 = cfg_finddev_a("dev1");
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d1->port, 10000); // CL1-A, host group 0
    EXPECT_EQ(d1->ldev, 0x10);
    EXPECT_EQ(d1->mu_kind, 2);
    EXPECT_EQ(d1->mun, 1);
    EXPECT_EQ(d1->jnl_flag, 1);
    EXPECT_EQ(d1->jnl, 5);
    EXPECT_EQ(d1->unit, 0);
    EXPECT_EQ(d1->serial, -1);
    EXPECT_EQ(b->dev_head.next->port, 0x11 + 40000); // CL2-B, host group 3
    EXPECT_EQ(b->dev_head.next->mu_kind, 0);
    EXPECT_STREQ(a->ldevg_name, "LGP");
    EXPECT_STREQ(b->ldevg_name, "LGS");
    EXPECT_NE(a->inst_head.next, &a->inst_head); // the default instance entry
    EXPECT_STREQ(a->inst_head.next->ip, "127.0.0.1");
    EXPECT_NE(logtext().find(
                  "setldevallgrpdata: DKC(Ser#:64015)-LDEVNAME(LGP)-DEVNAME(dev3) is not mapped with any "
                  "LUNs. Not registered to QARNM.\n"),
              std::string::npos);
    EXPECT_NE(logtext().find("setldevallgrpdata: SKIP : copygroup(CGA) has already been defined.\n"),
              std::string::npos);
    EXPECT_EQ(cfg_finddev("q1"), nullptr);
}

TEST_F(cfgload, an_ldev_group_without_members_is_passed_over)
{
    scenario(CG_WORLD + std::string("copygroup serial=64015 name=CGE ldevg=LGE\n"));
    conf(TWO_UNITS, {64015, 64016});
    ASSERT_EQ(setldevgrpdata(), 0) << logtext();
    EXPECT_NE(logtext().find("setldevallgrpdata: DKC(Ser#:64015)-LDEVNAME(LGE) has no valid LUNs. It doesn't "
                             "register to QARNM.\n"),
              std::string::npos)
        << logtext();
    EXPECT_EQ(cfg_grp("CGE"), nullptr);
    EXPECT_NE(cfg_findgrp("CGB", CFG_LIST_A), nullptr); // the copy groups after it are read
    // A failed page still fails the read.
    cfg_reset();
    log.clear();
    conf(TWO_UNITS, {64015, 64016});
    exchanges = 0;
    fail_after = 1; // the copy groups are read, the first LDEV group's page fails
    EXPECT_EQ(setldevgrpdata(), -1);
    EXPECT_NE(
        logtext().find("setldevallgrpdata: DKC(Ser#:64015) cannot execute GET_CLI_PARAM(GETLDEVGRP).\n"),
        std::string::npos)
        << logtext();
}

TEST_F(cfgload, an_ldev_group_entry_that_cannot_be_allocated)
{
    scenario(CG_WORLD);
    conf(TWO_UNITS, {64015, 64016});
    cfg_set_alloc_limit(1); // the group of the first copy group, not its LDEV-group entry
    EXPECT_EQ(setldevgrpdata(), -1);
    EXPECT_NE(logtext().find("setldevallgrpdata: Not enough memory for LDEVGROUP.\n"), std::string::npos)
        << logtext();
}

TEST_F(cfgload, a_group_with_an_instance_entry_and_no_device_is_filled_from_its_copy_group)
{
    scenario(CG_WORLD);
    conf(TWO_UNITS + std::string("QARNM_INST\nCGB 127.0.0.9 31009\n"), {64015, 64016});
    ASSERT_EQ(setldevgrpdata(), 0) << logtext();
    cfg_group *g = cfg_findgrp("CGB", CFG_LIST_A);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(ring_size(g), 1);
    EXPECT_STREQ(g->inst_head.next->ip, "127.0.0.9"); // its own address stays, alone
    EXPECT_EQ(g->inst_head.next->next, &g->inst_head);
    EXPECT_EQ(cfg_findgrp("CGB", CFG_LIST_B), nullptr);
}

TEST_F(cfgload, configured_ldev_groups_become_devices)
{
    scenario(CG_WORLD);
    const std::string text =
        TWO_UNITS + std::string("QARNM_LDEVG\nCGA LGP 64015\nQARNM_INST\nCGA 127.0.0.9 31009\n");
    conf(text, {64015, 64016});
    ASSERT_EQ(setldevgrpdata(), 0) << logtext();
    cfg_group *g = cfg_findgrp("CGA", CFG_LIST_A);
    ASSERT_EQ(ring_size(g), 2);
    const cfg_dev *d = g->dev_head.next;
    EXPECT_STREQ(d->name, "dev1");
    EXPECT_EQ(d->mu_kind, 2); // taken from the copy group's place of LGP
    EXPECT_EQ(d->jnl, 5);
    EXPECT_EQ(unit_rec(0)->loop_ports[0] & 0xFF, 0xE8); // learnt by the port probe
    EXPECT_NE(logtext().find("setldevgrpdata: LDEVGRP(LGP) is found in COPYGRP(CGA) of DKC(Ser#:64015)."),
              std::string::npos);
    EXPECT_NE(logtext().find("-DEVNAME(dev3)-LDEV#(18) is not mapped with any LUNs.\n"), std::string::npos);
}

TEST_F(cfgload, ldev_group_failures)
{
    scenario(CG_WORLD + std::string("array serial=64017 level=10 grpreq=1\n"));
    struct row {
        const char *ldevg;
        std::initializer_list<uint32_t> units;
        int fail_after;
        const char *msg;
    } rows[] = {
        {"CGA NOSUCH 64015",
         {64015, 64016},
         -1,
         "setldevgrpdata: ERROR: ldevgrpname(NOSUCH) is not found in DKC(Ser#:64015)\n"},
        {"CGA LGP 70000",
         {64015, 64016},
         -1,
         "setldevgrpdata: DKC(Ser#:70000) is not found from command device(s).\n"},
        {"CGA LGP 64017",
         {64015, 64017},
         -1,
         "ERROR : setldevgrpdata: DKC(Ser#:64017) does not support QARNM_LDEVG.\n"},
        {"CGA LGP 64015",
         {64015, 64016},
         0,
         "setldevgrpdata: ERROR: DKC(Ser#:64015) cannot execute GET_CLI_PARAM(GETCPYGRP).\n"},
        {"CGA LGP 64015",
         {64015, 64016},
         1,
         "setldevgrpdata: ERROR: DKC(Ser#:64015) cannot execute GET_CLI_PARAM(GETLDEVGRP).\n"},
        // Beside a group of LDEV groups, one that names only its instance has no device.
        {"CGA LGP 64015\nQARNM_INST\nCGX 127.0.0.9 31009",
         {64015, 64016},
         -1,
         "setldevgrpdata: ERROR : GRPNAME(CGX) has no valid devices.\n"},
    };
    for (const row &r : rows) {
        cfg_reset();
        log.clear();
        conf(TWO_UNITS + std::string("QARNM_LDEVG\n") + r.ldevg + "\nQARNM_INST\nCGA 127.0.0.9 31009\n",
             r.units);
        exchanges = 0;
        fail_after = r.fail_after;
        EXPECT_EQ(setldevgrpdata(), -1) << r.ldevg;
        EXPECT_NE(logtext().find(r.msg), std::string::npos) << r.ldevg << ": " << logtext();
    }
}

// ---------------------------------------------------------------------------------------
// Devices completed from the arrays

const char *const LDEV_WORLD = "array serial=64015 alpa=0xE8 maxldev=0x400 raidtype=4\n"
                               "ldev serial=64015 ldev=0x10 port=CL1-B lun=6\n"
                               "ldev serial=64015 ldev=0x11 port=CL1-B lun=7 vserial=412345 vldev=0x21\n"
                               "ldev serial=64015 ldev=0x12\n";

TEST_F(cfgload, devices_given_by_ldev_get_their_lu_path_and_virtual_place)
{
    scenario(LDEV_WORLD);
    conf("QARNM_MON\nNONE 31001 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\nQARNM_LDEV\n"
         "G d1 64015 0x10\nG d2 64015 0x11\nG d3 64015 0x10\n",
         {64015});
    dbg_fctbl = 100;
    ASSERT_EQ(setldevdata(CFG_LIST_A), 0) << logtext();
    const cfg_dev *d1 = cfg_finddev("d1"), *d2 = cfg_finddev("d2"), *d3 = cfg_finddev("d3");
    EXPECT_EQ(d1->unit, 0);
    EXPECT_EQ(d1->port, 1);
    EXPECT_EQ(d1->lun, 6);
    EXPECT_EQ(d1->vserial, 0);
    EXPECT_EQ(d2->vserial, 412345);
    EXPECT_EQ(d2->vldev, 0x21);
    EXPECT_EQ(qarnm_conf.vldev_seen, 1);
    EXPECT_EQ(get_be16(d1->info + 2), 0x10); // the GETLDEV reply kept
    // d3 names d1's LDEV: it takes d1's path without asking the array.
    EXPECT_EQ(d3->lun, 6);
    // The monitor's map from the virtual place back to the array's.
    cmd_req rq{};
    rq.serial = 412345;
    rq.objno = 0x21;
    EXPECT_EQ(cfg_vldevmap(rq), 1);
    EXPECT_EQ(rq.serial, 64015);
    EXPECT_EQ(rq.objno, 0x11);
}

// A device of the same serial and LDEV that has its unit already, placed behind the ones
// still to complete: the first of them takes its path, and from then on every later one,
// that device too, takes the path of the first in list order, none asking the array again.
TEST_F(cfgload, a_device_completed_first_but_placed_later_yields_to_the_first_in_order)
{
    scenario(LDEV_WORLD);
    conf("QARNM_MON\nNONE 31001 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\nQARNM_LDEV\n"
         "G d1 64015 0x10\nG d2 64015 0x11\nH d3 64015 0x10\nH d4 64015 0x10\n",
         {64015});
    dbg_fctbl = 100;
    cfg_dev *d3 = cfg_finddev("d3");
    d3->unit = 0;
    d3->port = 1;
    d3->tid = 0;
    d3->lun = 6;
    d3->vserial = 77; // marks the path d3 hands on
    ASSERT_EQ(cfg_finddevbyldev(64015, 0x10), d3);
    ASSERT_EQ(setldevdata(CFG_LIST_A), 0) << logtext();
    const cfg_dev *d1 = cfg_finddev("d1"), *d4 = cfg_finddev("d4");
    EXPECT_EQ(d1->vserial, 77);
    EXPECT_EQ(d4->vserial, 77);
    // The LDEV maps of d2 alone, and one GETLDEV of each device.
    EXPECT_EQ(exchanges, 2 + 4);
    EXPECT_EQ(cfg_finddevbyldev(64015, 0x10), d1);
    EXPECT_EQ(cfg_finddevbyldev(64015, 0x11), cfg_finddev("d2"));
    EXPECT_EQ(cfg_finddevbyldev(64015, 0x12), nullptr);
    EXPECT_EQ(cfg_finddevbyldev(-1, 0x10), nullptr);
}

TEST_F(cfgload, device_completion_failures)
{
    scenario(LDEV_WORLD);
    struct row {
        const char *dev;
        const char *msg;
    } rows[] = {
        {"G d1 70000 0x10",
         "setldevdata: Serial#(70000) is not found from command device(s).:[GRPNAME(G),DEVNAME(d1)]\n"},
        {"G d1 64015 0x400",
         "setldevdata: LDEV#(1024) of [devname:d1] is not supported by the "
         "RAID(Serial#64015).[MAXLDEVNUM:1024]\n"},
        {"G d1 64015 0x12",
         "setldevdata: The device [Serial#(64015),LDEV#(18)] is not mapped to any logical units.:[GRPNAME(G),"
         "DEVNAME(d1)]\n"},
        {"G d1 64015 0x13",
         "setldevdata: This command device(0) is not ready or doesn't support LDEV_MAP_ALL command.\n"},
    };
    for (const row &r : rows) {
        cfg_reset();
        log.clear();
        conf(std::string("QARNM_MON\nNONE 31001 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\nQARNM_LDEV\n") +
                 r.dev + "\n",
             {64015});
        EXPECT_EQ(setldevdata(CFG_LIST_A), -1) << r.dev;
        EXPECT_NE(logtext().find(r.msg), std::string::npos) << r.dev << ": " << logtext();
    }
}

TEST_F(cfgload, a_physical_array_keeps_its_own_ldev_count_beside_a_machine_of_its_serial)
{
    // A machine on 64015 carries the serial of the configured array 64016: its largest LDEV
    // (77) joins 64016's record but bounds no LDEV of the physical array.
    scenario("array serial=64015 level=30 grpreq=1\narray serial=64016 level=30\n"
             "rsgroup serial=64015 id=4 vserial=64016 maxldev=77\n"
             "ldev serial=64016 ldev=0x100 port=CL1-A lun=4\n");
    conf(TWO_UNITS + std::string("QARNM_VCMD\n64015\n64016\nQARNM_LDEV\nG d1 64016 0x100\n"), {64015, 64016});
    ASSERT_EQ(getvlundata(), 0) << logtext();
    ASSERT_EQ(qarnmcfgvunit(), 0) << logtext();
    ASSERT_EQ(unit_rec(1)->vmaxldev, 77);
    EXPECT_EQ(unit_maxldev_u(1), 65279);
    EXPECT_EQ(setldevdata(CFG_LIST_A), 0) << logtext();
    EXPECT_EQ(cfg_finddev("d1")->lun, 4);
}

// A device whose LUN no command block can carry (the exchange refuses it, -46) keeps no
// LDEV, logged once, and the other devices load as before.
TEST_F(cfgload, a_device_the_command_block_cannot_address_loads_without_ldev)
{
    scenario("array serial=64015 maxldev=0x800 raidtype=4\n"
             "ldev serial=64015 ldev=0x10 port=CL1-B lun=6\n"
             "ldev serial=64015 ldev=0x14 port=CL1-B lun=300\n");
    conf("QARNM_MON\nNONE 31001 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\nQARNM_LDEV\n"
         "G d1 64015 0x10\nG d2 64015 0x14\n",
         {64015});
    lun_limit = 255;
    dbg_fctbl = -1; // table 1: a port without loop id gives no target
    ASSERT_EQ(setldevdata(CFG_LIST_A), 0) << logtext();
    const cfg_dev *d1 = cfg_finddev("d1"), *d2 = cfg_finddev("d2");
    EXPECT_EQ(get_be16(d1->info), 1);
    EXPECT_EQ(get_be16(d1->info + 2), 0x10);
    EXPECT_EQ(d2->lun, 300);
    EXPECT_EQ(get_be16(d2->info), 0); // no LDEV: nothing reads or polls it
    const std::string line = "setldevdata: [devname:d2] (Port#:CL1-B ,TARGID:-1,LUN:300) cannot be addressed "
                             "by a command block; the device is left without LDEV.\n";
    const std::string t = logtext();
    ASSERT_NE(t.find(line), std::string::npos) << t;
    EXPECT_EQ(t.find(line, t.find(line) + 1), std::string::npos) << t;
}

TEST_F(cfgload, a_virtual_units_largest_ldev_is_a_number_it_has)
{
    scenario(LDEV_WORLD +
             std::string("rsgroup serial=64015 id=2 vserial=412345 maxldev=0x21\n"
                         "array serial=412345\n"));
    conf(TWO_UNITS, {64015, 412345});
    qarnm_conf.phys_units = 1; // unit 1 stands for the machine
    cfg_nunits() = 2;
    unit_rec(1)->vmaxldev = 0x21;
    unit_rec(1)->maxldev = 0x21;
    cfg_dev *d = cfg_newdev();
    d->serial = 412345;
    d->ldev = 0x21;
    d->unit = -1;
    std::snprintf(d->name, sizeof d->name, "v1");
    int st = 0;
    ASSERT_EQ(cfg_adddev("V", d, &st), 0);
    setldevdata(CFG_LIST_A);
    EXPECT_EQ(logtext().find("is not supported by the RAID"), std::string::npos) << logtext();
    d->ldev = 0x22;
    d->unit = -1;
    log.clear();
    EXPECT_EQ(setldevdata(CFG_LIST_A), -1);
    EXPECT_NE(logtext().find(
                  "LDEV#(34) of [devname:v1] is not supported by the RAID(Serial#412345).[MAXLDEVNUM:33]"),
              std::string::npos);
}

} // namespace
