// Who owns a list: every request that builds one puts a list of its own in the record without
// freeing what the caller left there (a list the caller already freed, or a buffer of the
// caller's), a request that finds nothing leaves no list, and a request that fails frees only
// what it allocated itself.
#include "tests/arraycfg/capture.h"

namespace {

using fill_fn = void (*)(uint8_t *parm);
using call_fn = int (*)(areq_res *r, const char *name);

struct list_case {
    const char *name;
    call_fn call;
    uint8_t *areq_res::*field;
    fill_fn found; // a reply with one entry (the list requests read one page of it)
    fill_fn none;  // a reply that finds nothing, after which no list is left; null when the
                   // request builds its list whatever the counts say
    void (*setup)(areq_ctx &c);
    bool builds = true; // false: the request clears the pointer and builds no list
};

void count16(uint8_t *p) { put_be16(p + 16, 1); }
void count0(uint8_t *p) { put_be16(p, 1); }
void pages1(uint8_t *p)
{
    put_be16(p, 1);
    put_be16(p + 16, 1);
}
void nothing(uint8_t *) {}
void count20(uint8_t *p) { put_be32(p + 20, 1); }
void allhgrp1(uint8_t *p)
{
    p[2] = 3;
    put_be32(p + 20, 1);
}
void allhgrp0(uint8_t *p) { p[2] = 3; }
void target_addr(areq_ctx &c) { std::strcpy(c.opt_txt[0], "10.0.0.1"); }
void one_volume(areq_ctx &c) { c.ev_id = 1; }
void snap_mode1(areq_ctx &c) { c.snap_mode = 1; }
void no_setup(areq_ctx &) {}

const list_case cases[] = {
    {"getcpygrp", lcmd_getcpygrp, &areq_res::list, count16, nullptr, no_setup},
    {"getldevgrp", lcmd_getldevgrp, &areq_res::list, count16, nullptr, no_setup},
    {"getrsrcgrp", lcmd_getrsrcgrp, &areq_res::list, count16, nullptr, no_setup},
    {"getrsrcgrp_detail", lcmd_getrsrcgrp_detail, &areq_res::rg_detail, pages1, nullptr, no_setup},
    {"rsrcgrp_locklist", lcmd_rsrcgrp_locklist, &areq_res::list, nothing, nullptr, no_setup},
    {"iscsi_qry_target_list", lcmd_iscsi_qry_target_list, &areq_res::list, count0, nothing, target_addr},
    {"iscsi_registered_list", iscsi_registered_list, &areq_res::list, count0, nothing, no_setup},
    {"iscsi_ini_chap_list", lcmd_iscsi_ini_chap_list, &areq_res::list, count0, nothing, no_setup},
    {"get_l_sysop", lcmd_get_l_sysop, &areq_res::list, nothing, nullptr, no_setup, false},
    {"ldev_list_ex_range", [](areq_res *r, const char *n) { return lcmd_ldev_list_ex_range(r, 0, n); },
     &areq_res::list, count0, nullptr, no_setup},
    {"raidgrpprv_get", lcmd_raidgrpprv_get, &areq_res::list, [](uint8_t *p) { put_be16(p + 22, 1); }, nullptr,
     no_setup},
    {"raidgrpprv_allopt", lcmd_raidgrpprv_allopt, &areq_res::list, [](uint8_t *p) { put_be16(p + 22, 1); },
     nullptr, no_setup},
    {"eldevprov_get_groups", lcmd_eldevprov_get_groups, &areq_res::list,
     [](uint8_t *p) { put_be16(p + 38, 1); }, nullptr, no_setup},
    {"eldevprov_get_paths", lcmd_eldevprov_get_paths, &areq_res::list, count0, nothing, one_volume},
    {"get_rcupath_remoteport", lcmd_get_rcupath_remoteport, &areq_res::list, pages1, nothing, no_setup},
    {"rcupath_get_dkc", lcmd_rcupath_get_dkc, &areq_res::list, pages1, nothing, no_setup},
    {"rcupath_get_paths", lcmd_rcupath_get_paths, &areq_res::list, pages1, nothing, no_setup},
    {"getsnapshot_list", lcmd_getsnapshot_list, &areq_res::snap_list,
     [](uint8_t *p) { put_be16(p + 498, 8); }, nullptr, snap_mode1},
    {"get_lun_grp_ln_allhgrp", lcmd_get_lun_grp_ln_allhgrp, &areq_res::list, allhgrp1, allhgrp0, no_setup},
    {"get_lun_grp_ln_iscsiname", lcmd_get_lun_grp_ln_iscsiname, &areq_res::list, count20, nothing, no_setup},
    {"get_lun_wwn_iscsiname", lcmd_get_lun_wwn_iscsiname, &areq_res::list, count20, nothing, no_setup},
};

class list_owner : public areq_test, public ::testing::WithParamInterface<list_case> {
  protected:
    void answer(fill_fn f)
    {
        cap.answer = [f](int, const lcmd_msg &, cmd_script &s) { f(s.rparm); };
    }
    // A buffer of the caller's, in the list field the request fills.
    void lend(uint8_t *buf, size_t n)
    {
        std::memset(buf, 0xA5, n);
        r.*GetParam().field = buf;
        if (GetParam().field == &areq_res::list) r.list_bytes = n;
    }
    static bool untouched(const uint8_t *buf, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            if (buf[i] != 0xA5) return false;
        return true;
    }
};

// The caller frees the list of a first call and leaves the pointer; a second call builds a new
// list and never frees the old one again.
TEST_P(list_owner, a_second_call_after_the_caller_freed_the_first_list)
{
    const list_case &k = GetParam();
    if (!k.builds) GTEST_SKIP() << "builds no list";
    k.setup(c);
    answer(k.found);
    ASSERT_GE(k.call(&r, "t"), 0);
    ASSERT_NE(r.*k.field, nullptr);
    std::free(r.*k.field);
    ASSERT_GE(k.call(&r, "t"), 0);
    EXPECT_NE(r.*k.field, nullptr);
    EXPECT_EQ(logs.text().find("ERROR"), std::string::npos) << logs.text();
}

// A buffer the caller left in the list field stays the caller's: a list built replaces the
// pointer, finding nothing clears it, a failure keeps it or clears it, and the bytes of the
// buffer are never written or freed.
TEST_P(list_owner, a_callers_buffer_is_neither_freed_nor_written)
{
    const list_case &k = GetParam();
    k.setup(c);
    uint8_t buf[504];
    lend(buf, sizeof buf);
    answer(k.found);
    ASSERT_GE(k.call(&r, "t"), 0);
    if (k.builds)
        EXPECT_NE(r.*k.field, nullptr);
    else
        EXPECT_EQ(r.*k.field, nullptr);
    EXPECT_NE(r.*k.field, buf);
    EXPECT_TRUE(untouched(buf, sizeof buf));
    areq_free(&r);

    if (k.none) {
        lend(buf, sizeof buf);
        answer(k.none);
        ASSERT_EQ(k.call(&r, "t"), 0);
        EXPECT_EQ(r.*k.field, nullptr) << "nothing found leaves no list";
        EXPECT_TRUE(untouched(buf, sizeof buf));
    }

    lend(buf, sizeof buf);
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -35; };
    EXPECT_EQ(k.call(&r, "t"), -35);
    EXPECT_TRUE(r.*k.field == buf || r.*k.field == nullptr);
    EXPECT_TRUE(untouched(buf, sizeof buf));
    r.*k.field = nullptr;
    r.list_bytes = 0;
}

INSTANTIATE_TEST_SUITE_P(requests, list_owner, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<list_case> &i) {
                             return std::string(i.param.name);
                         });

using lists_test = areq_test;

// The drive list's page buffer is the caller's; the system-option query that follows clears the
// pointer and frees nothing.
TEST_F(lists_test, the_drive_buffer_survives_a_system_option_query)
{
    uint8_t page[504] = {};
    r.list = page;
    r.list_bytes = sizeof page;
    ASSERT_EQ(lcmd_get_drive(&r, "t"), 0);
    ASSERT_EQ(lcmd_get_l_sysop(&r, "t"), 0);
    EXPECT_EQ(r.list, nullptr);
    EXPECT_EQ(r.list_bytes, 0u);
}

// /ALLHGRP starts with no list: an array that does not know the form leaves none either.
TEST_F(lists_test, allhgrp_of_another_form_leaves_no_list)
{
    uint8_t buf[64];
    r.list = buf;
    r.list_bytes = sizeof buf;
    ASSERT_EQ(lcmd_get_lun_grp_ln_allhgrp(&r, "t"), AREQ_NOSUP);
    EXPECT_EQ(r.list, nullptr);
}

// A page count beyond any array's lists is refused by what the array sent (the count of pages),
// and the caller's buffer is left alone.
TEST_F(lists_test, an_oversized_page_count_is_refused_by_its_pages)
{
    const struct {
        const char *name;
        call_fn call;
    } rows[] = {{"GET_CLI_PARAM/RCUPATH/REMOTEPORT", lcmd_get_rcupath_remoteport},
                {"GET_CLI_PARAM, ext. code:RCUPATH", lcmd_rcupath_get_dkc},
                {"GET_CLI_PARAM, ext. code:RCUPATH", lcmd_rcupath_get_paths}};
    for (const auto &w : rows) {
        logs.clear();
        cap.answer = [](int, const lcmd_msg &, cmd_script &s) { put_be16(s.rparm, 65535); };
        uint8_t buf[64] = {};
        r.list = buf;
        r.list_bytes = sizeof buf;
        EXPECT_EQ(w.call(&r, "t"), AREQ_OPTINV) << w.name;
        EXPECT_EQ(r.list, buf) << w.name;
        EXPECT_EQ(r.list[0], 0) << w.name;
        const std::string want =
            std::string("[t] L_CMD(") + w.name + ") ERROR : the array reported 65535 pages.";
        EXPECT_NE(logs.text().find(want), std::string::npos) << logs.text();
        r.list = nullptr;
        r.list_bytes = 0;
    }
}

// The page of one copy group is a GET: the array and unit that executed it come from the reply.
TEST_F(lists_test, a_copy_group_page_takes_the_executing_array)
{
    r.exec_serial = 77;
    r.exec_unit = 5;
    ASSERT_EQ(lcmd_getcpygrp_page(&r, "CG1", "t"), 0);
    EXPECT_EQ(r.exec_serial, -1); // the serial the scripted array echoes
    EXPECT_EQ(r.exec_unit, 0);
}

} // namespace
