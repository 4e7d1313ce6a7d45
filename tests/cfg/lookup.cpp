// Lookups over the tables, the choice among a group's remote-instance addresses, the groups
// that span several arrays with their uid chains, and the search of a virtual machine.
#include <cstdlib>

#include "tests/cfg/cfgfix.h"

namespace {

// Collects what an iterator yields. A null position asks for the first name, the name just
// returned asks for the next, and null ends the walk. The group pointer is handed on untouched,
// because cfg_nextdev tells groups of the same name apart by that pointer.
std::vector<std::string> walk(cfg_iter_fn fn, const char *group)
{
    std::vector<std::string> out;
    for (const char *d = fn(group, nullptr); d; d = fn(group, d)) out.emplace_back(d);
    return out;
}

// A group loaded from the arrays, linked with grp_link.
cfg_group *loaded_group(const char *name, std::initializer_list<const char *> devs)
{
    // The devices are appended before the group is linked, and their order here is the order the
    // iterators return.
    cfg_group *g = cfg_newgrp(name);
    for (const char *n : devs) {
        cfg_dev *d = cfg_newdev();
        std::snprintf(d->name, sizeof d->name, "%s", n);
        cfg_append_dev(&g->dev_head, d);
    }
    // A result of 0 does not prove that the group was linked: a third group of the same name also
    // gets 0 and stays outside both lists.
    EXPECT_EQ(grp_link(name, g), 0);
    return g;
}

TEST_F(cfg_test, groups_by_text_and_by_identity)
{
    ASSERT_EQ(parse("QARNM_LDEV\nG d1 64015 1\nG d2 64015 2\nH e1 64015 3\n"), 0);
    cfg_group *a = cfg_findgrp("G", CFG_LIST_A);
    // The name G and the device d1 now exist in both lists, so a lookup that picks the wrong list
    // shows up as a wrong pointer.
    cfg_group *b = loaded_group("G", {"d1", "b2"});
    EXPECT_EQ(cfg_findgrp("G", CFG_LIST_B), b);
    // A separate buffer with the same text is no group's own name field, so cfg_grp falls back to
    // comparing text and finds the list A group. Passing b->name, the field itself, finds the list
    // B group.
    char mine[32] = "G";
    EXPECT_EQ(cfg_grp(mine), a);
    EXPECT_EQ(cfg_grp(b->name), b);
    EXPECT_EQ(walk(cfg_nextdev, mine), (std::vector<std::string>{"d1", "d2"}));
    EXPECT_EQ(walk(cfg_nextdev, b->name), (std::vector<std::string>{"d1", "b2"}));
    // Devices: list B by identity, list A by text.
    EXPECT_EQ(cfg_finddev("d1"), cfg_finddev_a("d1"));
    EXPECT_EQ(cfg_finddev(b->dev_head.next->name), b->dev_head.next);
    EXPECT_EQ(cfg_finddev_b("b2"), b->dev_head.next->next);
    // The literal is not the name field of the list B device, and the text search covers list A
    // only, so b2 is not found this way.
    EXPECT_EQ(cfg_finddev("b2"), nullptr);
    EXPECT_STREQ(cfg_devgrpname("e1"), "H");
    EXPECT_EQ(cfg_devgrpname("zz"), nullptr);
    // A known device without a unit and an unknown device both give -1, so the result alone does
    // not tell them apart.
    EXPECT_EQ(dev_unit("d2"), -1);
    EXPECT_EQ(dev_unit("zz"), -1);
    // Group iteration by list.
    EXPECT_STREQ(cfg_nextgrp(nullptr, CFG_LIST_A), "G");
    EXPECT_STREQ(cfg_nextgrp("G", CFG_LIST_A), "H");
    EXPECT_EQ(cfg_nextgrp("H", CFG_LIST_A), nullptr);
    // An unknown start name ends the iteration just as the last group does; it does not restart at
    // the first group.
    EXPECT_EQ(cfg_nextgrp("X", CFG_LIST_A), nullptr);
    EXPECT_STREQ(cfg_nextgrp(nullptr, CFG_LIST_B), "G");
    // A third group of a name both lists hold stays unlinked.
    cfg_group *c = loaded_group("G", {"c1"});
    EXPECT_EQ(c->next, &qarnm_conf.grp_head);
    EXPECT_EQ(cfg_nextgrp("G", CFG_LIST_B), nullptr);
    // A new name goes to list A and is found there.
    cfg_group *k = loaded_group("K", {"k1"});
    // The list depends on whether the name is already taken, not on how the group was made: K is
    // new, so it lands in list A although it came through grp_link.
    EXPECT_EQ(cfg_findgrp("K", CFG_LIST_A), k);
    EXPECT_EQ(cfg_finddev_a("k1"), k->dev_head.next);
}

// A line under QARNM_CTQM is enough to create group E, which then has no devices. The iterators
// return null for it as they do for an unknown group.
TEST_F(cfg_test, iterators_of_an_empty_or_unknown_group)
{
    ASSERT_EQ(parse("QARNM_CTQM\nE\n"), 0);
    EXPECT_EQ(cfg_nextdev("E", nullptr), nullptr);
    EXPECT_EQ(cfg_nextuiddev("E", nullptr), nullptr);
    EXPECT_EQ(cfg_nextdev("none", nullptr), nullptr);
}

TEST_F(cfg_test, ctqm_settings_of_a_group)
{
    ASSERT_EQ(parse("QARNM_CTQM\nG 300 run\nH\n"), 0);
    unsetenv("QARNM_CTQM_DISABLE");
    EXPECT_EQ(cfg_ctqmmode("G"), 1);
    EXPECT_EQ(cfg_ctqminterval("G"), 300);
    EXPECT_EQ(cfg_ctqmmode("X"), -1);
    EXPECT_EQ(cfg_ctqmflag("G"), 1);
    // The switch is read once per configuration: set, it counts from the next read.
    setenv("QARNM_CTQM_DISABLE", "0", 1);
    // The mode stays 1 although the variable is now set, because the earlier answer is kept until
    // cfg_reset. After the reset even the text "0" switches the mode off.
    EXPECT_EQ(cfg_ctqmmode("G"), 1);
    cfg_reset();
    ASSERT_EQ(parse("QARNM_CTQM\nG 300 run\nH\n"), 0);
    EXPECT_EQ(cfg_ctqmmode("G"), 0);
    EXPECT_EQ(cfg_ctqmflag("G"), 0);
    // A group marked as spanning arrays reports 128 even while the switch holds its mode at 0.
    cfg_findgrp("G", CFG_LIST_A)->multi = 1;
    EXPECT_EQ(cfg_ctqmflag("G"), 128);
    // TearDown does not remove this variable, so it would stay set for the tests that follow in
    // the same process.
    unsetenv("QARNM_CTQM_DISABLE");
}

// ---------------------------------------------------------------------------------------
// Remote-instance address choice

class inst_choice : public cfg_test {
  protected:
    void SetUp() override
    {
        cfg_test::SetUp();
        ASSERT_EQ(parse("QARNM_INST\nG 127.0.0.1 31001\nG 127.0.0.2 31001\nG 127.0.0.3 31001\n"
                        "H 127.0.0.9 31001\nH 127.0.0.2 31001\nS 127.0.0.5 31001\n"),
                  0);
    }
    // Counts from 0 and has no end check, so n must stay below the number of addresses of the
    // group.
    static cfg_inst *nth(const char *group, int n)
    {
        cfg_inst *e = cfg_grp(group)->inst_head.next;
        while (n--) e = e->next;
        return e;
    }
};

TEST_F(inst_choice, switching_walks_the_addresses_in_turn)
{
    EXPECT_EQ(cfg_switchinst("G"), nth("G", 1));
    EXPECT_EQ(nth("G", 0)->state, INST_GIVENUP);
    EXPECT_EQ(cfg_switchinst("G"), nth("G", 2));
    // The third switch gives up the last address and comes round to the first, which was given up
    // earlier and is made usable again.
    EXPECT_EQ(cfg_switchinst("G"), nth("G", 0));
    EXPECT_EQ(nth("G", 0)->state, INST_USABLE);
    EXPECT_EQ(nth("G", 2)->state, INST_GIVENUP);
    EXPECT_EQ(cfg_switchinst("none"), nullptr);
}

// With a single address the turn ends where it began: the caller gets the same entry back, usable,
// and not null.
TEST_F(inst_choice, one_address_is_given_up_and_taken_again)
{
    EXPECT_EQ(cfg_switchinst("S"), nth("S", 0));
    EXPECT_EQ(nth("S", 0)->state, INST_USABLE);
}

TEST_F(inst_choice, a_state_holds_for_every_group_of_the_address)
{
    EXPECT_EQ(cfg_setinststate("G", nth("G", 1), INST_PREFERRED), 0);
    EXPECT_EQ(nth("H", 1)->state, INST_PREFERRED);
    EXPECT_EQ(cfg_pickinst("H", nullptr, INST_PICK_FIRST), nth("H", 1));
    EXPECT_EQ(cfg_setinststate("S", nth("G", 0), 1), -1); // S has no such address
    EXPECT_EQ(cfg_setinststate("S", nullptr, 1), -1);
    EXPECT_EQ(cfg_setinststate("none", nth("G", 0), 1), -1);
}

TEST_F(inst_choice, pick_kinds)
{
    cfg_inst *last = nth("G", 2);
    // NEXT stops with null after the last entry, while WRAP goes on to the first.
    EXPECT_EQ(cfg_pickinst("G", last, INST_PICK_NEXT), nullptr);
    EXPECT_EQ(cfg_pickinst("G", last, INST_PICK_WRAP), nth("G", 0));
    EXPECT_EQ(cfg_pickinst("G", nth("G", 0), INST_PICK_NEXT), nth("G", 1));
    // States 1 and -1 are passed over; with none usable the next entry is taken.
    for (int i = 0; i < 3; i++) nth("G", i)->state = INST_PASSED;
    // Only the last entry is usable, so the search has to step over two entries to reach it.
    nth("G", 2)->state = INST_USABLE;
    EXPECT_EQ(cfg_pickinst("G", nullptr, INST_PICK_FIRST), nth("G", 2));
    nth("G", 2)->state = INST_GIVENUP;
    EXPECT_EQ(cfg_pickinst("G", nullptr, INST_PICK_FIRST), nth("G", 0));
    // The search begins after the given entry and does not wrap, so starting from the last one
    // leaves nothing, not even the fallback.
    EXPECT_EQ(cfg_pickinst("G", last, INST_PICK_FIRST), nullptr);
}

// ---------------------------------------------------------------------------------------
// Multi-array groups and the uid chain. Devices by port name the unit in the port text:
// CL1-A0 unit 0 (array 1), CL1-A1 unit 1 (array 2).

class multi_test : public cfg_test {
  protected:
    // Puts two command devices in front of the text to get units 0 and 1. The serials can only be
    // set after the parse, which builds the unit table; the different values 1 and 2 make the
    // units count as two arrays.
    int read(const std::string &devs)
    {
        const int st = parse("QARNM_CMD\n\\\\.\\PhysicalDrive1\n\\\\.\\PhysicalDrive2\n" + devs);
        qarnm_conf.phys_units = unit_count();
        set_unit_serial(0, 1);
        set_unit_serial(1, 2);
        return st;
    }
};

// A and B each use units 0 and 1, so marking must go on after the first match. C has two devices,
// but both on unit 1, and stays unmarked.
TEST_F(multi_test, every_group_on_several_arrays_is_marked)
{
    ASSERT_EQ(read("QARNM_DEV\nA a1 CL1-A0 0 0\nA a2 CL1-A1 0 1\nB b1 CL1-A0 0 2\nB b2 CL1-A1 0 3\n"
                   "C c1 CL1-A1 0 4\nC c2 CL1-A1 0 5\n"),
              0);
    grp_seqcheck(CFG_LIST_A);
    EXPECT_EQ(cfg_grp("A")->multi, 1);
    EXPECT_EQ(cfg_grp("B")->multi, 1);
    EXPECT_EQ(cfg_grp("C")->multi, 0);
}

TEST_F(multi_test, chain_holds_the_first_device_of_each_array)
{
    ASSERT_EQ(read("QARNM_DEV\nG d1 CL1-A0 0 0\nG d2 CL1-A0 0 1\nG d3 CL1-A1 0 2\nG d4 CL1-A1 0 3\n"
                   "N n1 CL1-A0 0 4\nQARNM_CTQM\nG\n"),
              0);
    EXPECT_EQ(setuidchain(CFG_LIST_A), 0);
    // d1 and d2 are on the first array, d3 and d4 on the second, so the chain skips d2 and d4. N,
    // with one device and no line under QARNM_CTQM, has an empty chain.
    EXPECT_EQ(walk(cfg_nextuiddev, "G"), (std::vector<std::string>{"d1", "d3"}));
    EXPECT_EQ(cfg_finddev_a("d2")->uid_next, nullptr);
    EXPECT_EQ(walk(cfg_nextuiddev, "N"), std::vector<std::string>{});
}

TEST_F(multi_test, journal_numbers_split_the_chain_and_mark_the_group)
{
    ASSERT_EQ(read("QARNM_LDEV\nG d1 1:5 1\nG d2 1:6 2\nG d3 1:5 3\nG d4 1:6 4\nQARNM_CTQM\nG\n"), 0);
    // The unit is set by hand to put all four devices on one array; only the journal numbers 5 and
    // 6 are left to tell them apart.
    for (const char *n : {"d1", "d2", "d3", "d4"}) cfg_finddev_a(n)->unit = 0;
    grp_seqcheck(CFG_LIST_A);
    EXPECT_EQ(cfg_grp("G")->multi, 1);
    EXPECT_EQ(setuidchain(CFG_LIST_A), 0);
    EXPECT_EQ(walk(cfg_nextuiddev, "G"), (std::vector<std::string>{"d1", "d2"}));
}

// The read accepts the mix; it is setuidchain that fails, naming d2, the first device that differs
// from d1 before it.
TEST_F(multi_test, mixed_journal_flags_fail)
{
    ASSERT_EQ(read("QARNM_LDEV\nG d1 1:5 1\nG d2 1 2\nQARNM_CTQM\nG\n"), 0);
    EXPECT_EQ(setuidchain(CFG_LIST_A), -1);
    EXPECT_NE(logtext().find("ERROR: Both SEQ# with JNLG# and SEQ# without JNLG# are mixed in the group(G) : "
                             "devname(d2)\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The virtual machine of a virtual LDEV

class findlun_test : public cfg_test {
  protected:
    void SetUp() override
    {
        cfg_test::SetUp();
        ASSERT_EQ(parse("QARNM_CMD\n\\\\.\\PhysicalDrive1\n\\\\.\\PhysicalDrive2\n\\\\.\\PhysicalDrive3\n"),
                  0);
        set_unit_serial(2, 350001); // unit 2 stands for the machines
        for (int host : {0, 1}) {
            cfg_vdkc *v = cfg_newvdkc();
            // The search matches this serial against the serial of the unit it is given, so both
            // must be 350001.
            v->vserial = 350001;
            // vdkc_findlun returns this number, which is why the tests expect 0 for the first
            // record and 1 for the second.
            v->host_unit = host;
            v->vlun_count = 1;
            v->vluns = static_cast<cfg_vlun *>(cfg_calloc(sizeof(cfg_vlun)));
            v->vluns[0].b[1] = static_cast<uint8_t>(0x10 + host); // virtual LDEV 0x10 or 0x11
            v->vluns[0].b[2] = 5;                                 // port
            cfg_append_vdkcv(&unit_rec(2)->vdkc_vlist, v);
            vd.push_back(v);
        }
    }
    std::vector<cfg_vdkc *> vd;
};

TEST_F(findlun_test, spreads_over_unused_machines_then_reuses)
{
    cfg_vdkc *cur = nullptr;
    // A -1 for the virtual LDEV or the port leaves that condition out, so here only the used marks
    // and the list order decide.
    EXPECT_EQ(vdkc_findlun(2, -1, -1, &cur, nullptr), 0);
    EXPECT_EQ(cur, vd[0]);
    vdkc_setused(vd[0]);
    cur = nullptr;
    EXPECT_EQ(vdkc_findlun(2, -1, -1, &cur, nullptr), 1);
    vdkc_setused(vd[1]);
    cur = nullptr;
    EXPECT_EQ(vdkc_findlun(2, -1, -1, &cur, nullptr), 0); // all used: the second search
    cur = nullptr;
    EXPECT_EQ(vdkc_findlun(2, -1, -1, &cur, vd[0]), 1); // after the start record
    EXPECT_EQ(vdkc_used(vd[1]), 1);
}

TEST_F(findlun_test, matches_the_virtual_ldev_and_port)
{
    cfg_vdkc *cur = nullptr;
    EXPECT_EQ(vdkc_findlun(2, 0x11, 5, &cur, nullptr), 1);
    EXPECT_EQ(vdkc_findlun(2, 0x11, 6, &cur, nullptr), -1);
    // A failed search clears the pointer, so the record found by the call before does not linger.
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(vdkc_findlun(2, 0x10, -1, &cur, nullptr), 0);
    // Both records are still in the list, but their serial no longer matches that of the unit.
    set_unit_serial(2, 350002); // no record of this serial
    cur = nullptr;
    EXPECT_EQ(vdkc_findlun(2, -1, -1, &cur, nullptr), -1);
    EXPECT_EQ(vdkc_findlun(0, -1, -1, &cur, nullptr), -1); // empty list
}

} // namespace
