// The request frame: the descriptor of each request family, the serial selector, the login
// pair, build-only, the lock-pass flag, the object-type code, the resource-group permission
// test and the page rules of the paged lists.
#include <cstdlib>

#include "lib/qarndg_dbg.h"
#include "tests/arraycfg/capture.h"
#include "tests/support/textcat.h"

namespace {

using frame_test = areq_test;

// Runs each request once and compares the captured descriptor with its row. The table pins which
// families carry flag 0x20 and which carry an fctbl of 100. In these rows 0x00 always comes with
// 100, but 0x20 comes with -1 except for GETLDEV, so neither value can be derived from the other.
TEST_F(frame_test, each_family_fills_its_descriptor)
{
    struct row {
        const char *what;
        std::function<int(areq_res *)> run;
        uint8_t sub, flag;
        int32_t fctbl, serial;
    } rows[] = {
        {"port detail", [](areq_res *x) { return lcmd_get_lun_port_detail(x, "t"); }, 0xE0, 0x20, -1, -1},
        {"host list", [](areq_res *x) { return lcmd_get_lun_hst(x, "t"); }, 0xE1, 0x20, -1, -1},
        {"LDEV map", [](areq_res *x) { return lcmd_ldev_map(x, "t"); }, 0xD4, 0x00, 100, -1},
        {"LDEV paths", [](areq_res *x) { return lcmd_ldev_map_all_ln_first(x, "t"); }, 0xDB, 0x00, 100, -1},
        {"GETLDEV", [](areq_res *x) { return lcmd_getldev_port(x, "t"); }, 0xA0, 0x20, 100, -1},
        {"cache", [](areq_res *x) { return lcmd_dkc_cache(x, "t"); }, 0xDC, 0x00, 100, -1},
        {"MP busy", [](areq_res *x) { return lcmd_mp_busy(x, 1, 2, "t"); }, 0xE7, 0x20, -1, -1},
        {"LDEV priority", [](areq_res *x) { return lcmd_get_ldev_ppc_priority(x, "t"); }, 0xD1, 0x00, 100,
         -1},
        {"port priority", [](areq_res *x) { return lcmd_get_ppc_priority(x, "t"); }, 0xC5, 0x20, -1, -1},
    };
    c.unit_id = 0;
    pages([](int, uint8_t *p) { p[25] = 1; }); // a port type for the detail
    for (const row &w : rows) {
        SCOPED_TRACE(w.what);
        // A fresh capture for each row, so the count of 1 and index 0 below refer to this row's
        // request.
        cap.install();
        pages([](int, uint8_t *p) { p[25] = 1; });
        ASSERT_EQ(w.run(&r), 0);
        ASSERT_EQ(cap.count(), 1u);
        expect_frame(cap.at(0), w.sub, w.flag, w.fctbl, w.serial, 0);
        // Releases whatever list the request left, so that the next row starts without one.
        areq_free(&r);
    }
    // The LDEV lists name serial 0.
    cap.install();
    // The list comes back as the return value and the caller has to release it with free; there is
    // no result code to check. The captured frame is what matters here.
    std::free(lcmd_ldev_list("t", 0, 0, &c));
    expect_frame(cap.at(0), 0xD6, 0x00, 100, 0, 0);
}

// A selector of 0 leaves the flag byte at 0x20 and the four selector bytes at zero. A non-zero one
// adds 0x40 to the flag byte, giving 0x60, and travels as a 32-bit value.
TEST_F(frame_test, serial_selector_sets_the_flag_and_block_bytes_508_to_511)
{
    ASSERT_EQ(lcmd_get_lun_hst(&r, "t"), 0);
    expect_fields(cap.at(0), {{"flag byte", 224, 1, 0x20}, {"selector", B(508), 4, 0}});
    // A negative selector shows that the value is sent unchanged as two's complement: -3 becomes
    // 0xFFFFFFFD.
    c.serial_sel = -3;
    areq_free(&r);
    ASSERT_EQ(lcmd_get_lun_hst(&r, "t"), 0);
    expect_fields(cap.at(1), {{"flag byte", 224, 1, 0x60}, {"selector", B(508), 4, 0xFFFFFFFDu}});
}

// Without a login table both fields are sent as zero. With one, the pair is taken from the entry
// of the unit.
TEST_F(frame_test, login_pair_of_the_sets_and_none_without_a_table)
{
    ASSERT_EQ(lcmd_set_lun_grp(&r, "t"), 0);
    expect_fields(cap.at(0), {{"sequence", B(472), 2, 0}, {"handle", B(474), 2, 0}});
    auth_unit units[1] = {};
    units[0].serial = 64015;
    // Wider than the two-byte field on purpose: 0x12345 must be sent as 0x2345, without its upper
    // part spilling into a neighbouring field.
    units[0].seqno = 0x12345;
    units[0].handle = 0x0102;
    c.auth_tbl = units;
    ASSERT_EQ(lcmd_set_lun_grp(&r, "t"), 0);
    expect_fields(cap.at(1), {{"sequence (low 16 bits)", B(472), 2, 0x2345}, {"handle", B(474), 2, 0x0102}});
}

TEST_F(frame_test, build_only_fills_a_set_and_sends_nothing_but_gets_ignore_it)
{
    c.flags = AREQ_BUILDONLY;
    EXPECT_EQ(lcmd_set_lun_grp(&r, "t"), 0);
    EXPECT_EQ(lcmd_set_lun_wwn(&r, "t"), 0);
    EXPECT_EQ(lcmd_set_lun_port(&r, "t"), 0);
    EXPECT_EQ(cap.count(), 0u);
    // Nothing ran on an array, so the serial of the executing one keeps its "none" value.
    EXPECT_EQ(r.exec_serial, -1);
    EXPECT_EQ(lcmd_ldev_map(&r, "t"), 0);
    EXPECT_EQ(cap.count(), 1u);
    // The partition check is sent even so.
    EXPECT_EQ(lcmd_check_slpr(&r, "t"), 0);
    EXPECT_EQ(cap.count(), 2u);
}

// The value is compared as a whole: "1 " with its trailing space does not count as 1. The answer
// is made to fail in each row because the value is looked for in the failure output.
TEST_F(frame_test, lock_pass_flag_only_for_exactly_1_and_its_value_logged_on_failure)
{
    struct {
        const char *value;
        uint8_t flag;
    } rows[] = {{"1", 1}, {"1 ", 0}, {"yes", 0}};
    for (auto &w : rows) {
        SCOPED_TRACE(w.value);
        setenv("QARNM_LOCKPASSMOD", w.value, 1);
        cap.install();
        cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -35; };
        logs.clear();
        EXPECT_EQ(lcmd_set_lun_grp(&r, "cfg"), -35);
        expect_fields(cap.at(0), {{"lock-pass", B(476), 1, w.flag}});
        EXPECT_NE(logs.lines().find("[cfg] L_CMD(SET_LUN_GRP) ERROR :rc = -35"), std::string::npos);
        // The line end is part of the searched text, so a value logged without its trailing space
        // would not match.
        EXPECT_NE(logs.lines().find(std::string("QARNM_LOCKPASSMOD:") + w.value + "\n"), std::string::npos);
    }
    // The variable belongs to the process, so leaving it set would change the lock-pass byte of
    // tests that run later.
    unsetenv("QARNM_LOCKPASSMOD");
}

// The index is the object type: 1 gives 2, 2 gives 1, 4 gives 3, and 3, 5, 6 and 7 give 0.
// Anything outside 1 to 7, negative values included, gives 0xFF.
TEST(frame, object_type_codes)
{
    const int expect[] = {0xFF, 2, 1, 0, 3, 0, 0, 0, 0xFF};
    for (int t = 0; t <= 8; t++) EXPECT_EQ(areq_typecode(t), expect[t]) << t;
    EXPECT_EQ(areq_typecode(-1), 0xFF);
}

TEST(frame, resource_group_permission_test)
{
    auth_unit u[1] = {};
    areq_ctx c;
    c.auth_tbl = u;
    const int32_t saved = dbg_mgrinfo;
    // The manager information is a global, so it is saved before the change and put back at the
    // end.
    dbg_mgrinfo = 0;
    EXPECT_EQ(areq_rsgperm(&c, 5), 0); // the manager does not ask for the test
    dbg_mgrinfo = int32_t(MGRINFO_RSGCHK);
    // No login on the array: group 0 and groups outside 1..1023 pass.
    EXPECT_EQ(areq_rsgperm(&c, 0), 0);
    EXPECT_EQ(areq_rsgperm(&c, 1), -55);
    EXPECT_EQ(areq_rsgperm(&c, 1023), -55);
    EXPECT_EQ(areq_rsgperm(&c, 1024), 0);
    // A login: only the groups of its map.
    u[0].serial = 64015;
    auth_setbit(u[0].rsgmap, 5);
    EXPECT_EQ(areq_rsgperm(&c, 5), 0);
    // Group 0 passed without a login but is refused with one, since its bit is not set in the map.
    // The same goes for 1024.
    EXPECT_EQ(areq_rsgperm(&c, 0), -55);
    EXPECT_EQ(areq_rsgperm(&c, 1024), -55);
    // With no table at all there is nothing to test against, and the group passes although the
    // manager asks for the test.
    c.auth_tbl = nullptr;
    EXPECT_EQ(areq_rsgperm(&c, 7), 0);
    dbg_mgrinfo = saved;
}

// The two page rules differ when the count fills its pages exactly: for 60 names at 30 a page, one
// gives 60 / 30 + 1 = 3 and the other 2. The second still gives one page for an empty list, and
// the first hands a negative count back as -1.
TEST_F(frame_test, page_rules_and_the_requests_that_follow_them)
{
    EXPECT_EQ(areq_pages_plus1(60, 30), 3);
    EXPECT_EQ(areq_pages_ceil(60, 30), 2);
    EXPECT_EQ(areq_pages_ceil(0, 30), 1);
    EXPECT_EQ(areq_pages_plus1(-1, 30), -1);
    // Host groups follow N / 30 + 1: 60 names read pages 0, 1 and 2.
    pages([](int, uint8_t *p) { put_be32(p + 20, 60); });
    ASSERT_EQ(lcmd_get_lun_grp_ln_all(&r, "t"), 0);
    ASSERT_EQ(cap.count(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(cap.at(i).desc.p4, int(i));
    // Each later page repeats the first request but for P4.
    lcmd_msg a = cap.at(0), b = cap.at(2);
    // With P4 set back to 0 in the copy of the third request, the descriptors must match byte for
    // byte.
    b.desc.p4 = 0;
    EXPECT_EQ(std::memcmp(&a.desc, &b.desc, sizeof a.desc), 0);
    EXPECT_EQ(std::memcmp(a.parm, b.parm, sizeof a.parm), 0);
}

TEST_F(frame_test, a_failing_later_page_frees_the_list_and_a_negative_count_is_refused)
{
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        // 100 names need 100 / 30 + 1 = 4 pages, so the failure at index 2 comes in the middle of
        // the list, after pages have already been read.
        put_be32(s.rparm + 20, 100);
        s.result = i == 2 ? -19 : 0;
    };
    EXPECT_EQ(lcmd_get_lun_grp_ln_all(&r, "t"), -19);
    EXPECT_EQ(r.list, nullptr);
    EXPECT_EQ(text_count(logs.lines(), "L_CMD(GET_LUN_GRP_LN) ERROR :rc = -19"), 1);
    cap.install();
    // Read as a signed 32-bit number this count is -16. Each of the list requests below must
    // refuse it with -8 before it leaves a list behind.
    pages([](int, uint8_t *p) { put_be32(p + 20, 0xFFFFFFF0u); });
    for (auto fn : {lcmd_get_lun_grp_ln_all, lcmd_get_lun_hst, lcmd_get_lun_wwn, lcmd_get_ppc_login_ln,
                    lcmd_get_lun_port_all, lcmd_get_lun_wwn_iscsiname}) {
        EXPECT_EQ(fn(&r, "t"), -8);
        EXPECT_EQ(r.list, nullptr);
        EXPECT_EQ(r.host_list, nullptr);
        EXPECT_EQ(r.port_list, nullptr);
    }
}

} // namespace
