// Volume checks: each failing check's log line and exit code, and the boundaries of the
// rules that decide them.
#include "pairop/volchk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "osd/byteorder.h"
#include "pairop/pairstat.h"
#include "tests/support/logcapture.h"

namespace {

// Runs the volume checks over small contexts and compares the return code and the exact log text,
// table-driven where the cases share a shape. A case's setup changes a fresh ctx_holder, which has
// local side 1 and entries named dev0, dev1 and so on; one runner then calls a check entry by
// entry, the other calls a list form once. The context sees later changes to op through the
// address given to grpctx_new, so setups may alter op after construction and a holder must not be
// copied or moved. Fields a setup leaves alone keep their fresh values, which read as SMPL, fence
// NEVER and P-VOL.
struct ctx_holder {
    pairop_rec op{};
    grpctx *g = nullptr;
    explicit ctx_holder(int n)
    {
        op.muno = -1;
        op.pside = 1;
        g = grpctx_new(&op, "sitegrab", "G1");
        grpctx_alloc_table(g, n);
        for (int i = 0; i < n; ++i) snprintf(g->pv[i].devname, sizeof g->pv[i].devname, "dev%d", i);
    }
    ~ctx_holder() { pairlist_free(g); }
    pairvol &e(int i) { return g->pv[i]; }
};

// The size is one big-endian number of six bytes at 274 to 279, written as a 16-bit high part and
// a 32-bit low part. The log prints both parts in hex, so hi 1 and lo 0x200000 appear as 1:200000.
void set_size(uint8_t *ldev, uint16_t hi, uint32_t lo)
{
    put_be16(ldev + 274, hi);
    put_be32(ldev + 276, lo);
}

// One call sequence and its outcome. index is the last entry to be checked, so a case about two
// entries that disagree uses 1 and one about a single entry uses 0.
struct chk_case {
    const char *name;
    std::function<void(ctx_holder &)> setup;
    int (*check)(grpctx *, int);
    int index;
    int rc;
    const char *line; // expected log text, "" for none
};

class volchk_fail : public ::testing::TestWithParam<chk_case> {};

// Compares the whole captured log, so an extra line fails a case just as a missing one does.
TEST_P(volchk_fail, logs_its_line_and_returns_its_code)
{
    const chk_case &c = GetParam();
    log_capture log;
    ctx_holder h(2);
    c.setup(h);
    int rc = 0;
    // Entries before index are checked first because the CTG checks compare an entry with an
    // earlier one. The loop stops at the first non-zero code, so a failure that comes too early
    // shows up as a wrong line or code instead of being overwritten.
    for (int i = 0; i <= c.index && rc == 0; ++i) rc = c.check(h.g, i);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(log.lines(), c.line);
}

// Expected fence names are padded to six characters, which is why NEVER and ASYNC are followed by
// one blank and DATA by two. Each case gets its own holder, so the order of the rows does not
// matter.
const chk_case fail_cases[] = {
    {"fence_paired_never_vs_async",
     [](ctx_holder &h) {
         h.op.fence = FENCE_ASYNC;
         h.e(0).l.stat = FAM_PAIR;
         h.e(0).l.fence = FENCE_NEVER;
     },
     chk_fence, 0, -27,
     "[sitegrab] Inconsist of disk fencelevel and described fencelevel: devname:dev0, fencelevel: NEVER , "
     "other fencelevel:ASYNC \n"},
    {"fence_smpl_passes",
     [](ctx_holder &h) {
         // The same mismatch as in the case above, but the status stays SMPL: without a pair there
         // is no disk fence level to compare.
         h.op.fence = FENCE_ASYNC;
         h.e(0).l.fence = FENCE_NEVER;
     },
     chk_fence, 0, 0, ""},
    {"fence_cas_names_cfgdev",
     [](ctx_holder &h) {
         h.op.fence = FENCE_DATA;
         h.e(0).l.stat = FAM_PAIR;
         // The CAS form names the volume by cfgdev, not devname. The fence of the entry is never
         // set here and still reads as NEVER in the log.
         strcpy(h.e(0).l.cfgdev, "cfg0");
     },
     chk_fence_cas, 0, -27,
     "[sitegrab] Inconsist of disk fencelevel and described fencelevel: devname:cfg0, fencelevel: NEVER , "
     "other fencelevel:DATA  \n"},
    {"voltype_side1_local_svol_remote_pvol",
     [](ctx_holder &h) {
         // With side 1 the case sets the remote status, with side 2 (below) the local one.
         h.e(0).r.stat = FAM_PAIR;
         h.e(0).l.voltype = 1;
         h.e(0).r.voltype = 0;
     },
     chk_voltype, 0, -27,
     "[sitegrab] Inconsist of volume type and descibed option: devname:dev0, local:S-VOL, remote:P-VOL\n"},
    {"voltype_side1_local_pvol_passes",
     [](ctx_holder &h) {
         h.e(0).r.stat = FAM_PAIR;
         // Both halves say P-VOL and the check still passes, so equal types are not an error in
         // themselves; a local P-VOL is what side 1 wants.
         h.e(0).l.voltype = 0;
         h.e(0).r.voltype = 0;
     },
     chk_voltype, 0, 0, ""},
    {"voltype_side2_local_pvol_remote_svol",
     [](ctx_holder &h) {
         // Side 2 turns the rule round: now a local P-VOL facing a remote S-VOL is the error.
         h.op.pside = 2;
         h.e(0).l.stat = FAM_PAIR;
         h.e(0).l.voltype = 0;
         h.e(0).r.voltype = 1;
     },
     chk_voltype, 0, -27,
     "[sitegrab] Inconsist of volume type and descibed option: devname:dev0, local:P-VOL, remote:S-VOL\n"},
    {"voltype_cas",
     [](ctx_holder &h) {
         // pside is still 1 here, yet local P-VOL against remote S-VOL fails, the pairing opposite
         // to the one the plain check rejects for side 1. The local type is left at 0, P-VOL.
         h.e(0).l.stat = FAM_PAIR;
         h.e(0).r.voltype = 1;
         strcpy(h.e(0).l.cfgdev, "c0");
     },
     chk_voltype_cas, 0, -27,
     "[sitegrab] Inconsist of volume type and descibed option: devname:c0, local(remote2) voltype :P-VOL, "
     "remote voltype :S-VOL\n"},
    {"volsize_differs",
     [](ctx_holder &h) {
         // The high parts agree, so the low parts alone must produce the failure.
         set_size(h.e(0).l.ldev, 1, 0x200000);
         set_size(h.e(0).r.ldev, 1, 0x100000);
     },
     chk_volsize, 0, -44,
     "[sitegrab] Inconsist of volume size between local and remote: devname:dev0, localsize(1:200000), "
     "remotesize(1:100000)\n"},
    {"volsize_equal_passes",
     [](ctx_holder &h) {
         set_size(h.e(0).l.ldev, 0, 0x2000);
         set_size(h.e(0).r.ldev, 0, 0x2000);
     },
     chk_volsize, 0, 0, ""},
    {"volsize_zero_falls_back_to_product_and_count",
     [](ctx_holder &h) {
         // One zero size is enough to drop the size comparison: local 0x2000 against remote 0
         // would differ, but product P1 and count 1 match on both halves, so the check passes. The
         // count is the 16-bit value at offset 0 of the ldev area.
         set_size(h.e(0).l.ldev, 0, 0x2000);
         put_be16(h.e(0).l.ldev, 1);
         put_be16(h.e(0).r.ldev, 1);
         strcpy(h.e(0).l.product, "P1");
         strcpy(h.e(0).r.product, "P1");
     },
     chk_volsize, 0, 0, ""},
    {"volsize_zero_product_differs",
     [](ctx_holder &h) {
         // Neither size is set, so product and count decide. The product is equal and the counts 2
         // and 1 are not, and the log shows product*count in place of the sizes.
         put_be16(h.e(0).l.ldev, 2);
         put_be16(h.e(0).r.ldev, 1);
         strcpy(h.e(0).l.product, "P1");
         strcpy(h.e(0).r.product, "P1");
     },
     chk_volsize, 0, -44,
     "[sitegrab] Inconsist of volume size between local and remote: devname:dev0, local:P1*2, remote:P1*1\n"},
    {"muno_remote3_passes_with_count4",
     [](ctx_holder &h) {
         // A count of 4 allows the numbers 0 to 3, so 3 is the last valid one; the next case
         // lowers the count to 3 and the same number fails.
         h.e(0).l.muno = 3;
         h.e(0).l.mumax_r = 4;
     },
     chk_muno, 0, 0, ""},
    {"muno_remote3_fails_with_count3",
     [](ctx_holder &h) {
         h.e(0).l.muno = 3;
         h.e(0).l.mumax_r = 3;
     },
     chk_muno, 0, -36, "[sitegrab] Invalid muno(3) is used in devname(dev0).\n"},
    {"muno_insystem0_fails_with_count0",
     [](ctx_holder &h) {
         // A count of 0 leaves no valid number, so even mirror 0 is refused.
         h.e(0).xalf = 1;
         h.e(0).l.muno = 0;
         h.e(0).l.mumax_x = 0;
     },
     chk_muno, 0, -36, "[sitegrab] Invalid muno(0) is used in devname(dev0).\n"},
    {"rmuno_remote",
     [](ctx_holder &h) {
         // The remote form takes number and count from the remote half; 1 is not below 1.
         h.e(0).r.muno = 1;
         h.e(0).r.mumax_r = 1;
     },
     chk_rmuno, 0, -36, "[sitegrab] Invalid muno(1) is used in remote devname(dev0).\n"},
    {"muno_create_journal_rule_status_fence",
     [](ctx_holder &h) {
         // Number 1 is inside the count of 4, so the range rule is satisfied and the failure comes
         // from the journal rule.
         h.op.type = 2;
         h.op.fence = FENCE_STATUS;
         h.e(0).l.muno = 1;
         h.e(0).l.mumax_r = 4;
     },
     chk_muno_create, 0, -36,
     "[sitegrab] Muno(1) is used without -jp/-js/-f ASYNC or -jp/-f[g] NEVER options in devname(dev0).\n"},
    {"muno_create_error_fence_skips_journal_rule",
     [](ctx_holder &h) {
         // With fence ERROR the line about -jp/-js is not logged; what remains is the range rule,
         // where 1 is not below the count of 1.
         h.op.type = 2;
         h.op.fence = FENCE_ERROR;
         h.e(0).l.muno = 1;
         h.e(0).l.mumax_r = 1;
     },
     chk_muno_create, 0, -36, "[sitegrab] Invalid muno(1) is used in devname(dev0).\n"},
    {"muno_create_never_with_jp_alone_passes",
     [](ctx_holder &h) {
         // The fence stays NEVER, and with PO_JP that permits a non-zero mirror number; 1 is below
         // 4, so both rules are met.
         h.op.type = 1;
         h.op.flags = PO_JP;
         h.e(0).l.muno = 1;
         h.e(0).l.mumax_r = 4;
     },
     chk_muno_create, 0, 0, ""},
    {"muno_create_async_needs_journal_pairs",
     [](ctx_holder &h) {
         // jnlpair is set in the local half alone, which does not satisfy the rule even with fence
         // ASYNC. The range is not the cause: 2 is below 4.
         h.op.type = 24;
         h.op.fence = FENCE_ASYNC;
         h.e(0).l.jnlpair = 1;
         h.e(0).l.muno = 2;
         h.e(0).l.mumax_r = 4;
     },
     chk_muno_create, 0, -36,
     "[sitegrab] Muno(2) is used without -jp/-js/-f ASYNC or -jp/-f[g] NEVER options in devname(dev0).\n"},
    {"rmuno_create_journal_rule",
     [](ctx_holder &h) {
         // The remote form has its own, shorter option list in the message, yet it still names the
         // entry by the local devname.
         h.op.type = 2;
         h.op.fence = FENCE_DATA;
         h.e(0).r.muno = 1;
         h.e(0).r.mumax_r = 4;
     },
     chk_rmuno_create, 0, -36, "[sitegrab] Muno(1) is used without -jp/-js options in devname(dev0).\n"},
    {"rmuno_cas_without_journal",
     [](ctx_holder &h) {
         // The number is in range, 1 below 4, but jnlpair is 0 in the remote half, so the journal
         // line appears without any operation type or fence being set.
         h.e(0).r.muno = 1;
         h.e(0).r.mumax_r = 4;
         strcpy(h.e(0).r.cfgdev, "rc0");
     },
     chk_rmuno_cas, 0, -36, "[sitegrab] Muno(1) is used without -jp/-js options in devname(rc0).\n"},
    {"rmuno_cas_mu_rule",
     [](ctx_holder &h) {
         // With jnlpair set the journal rule is met and the range rule fails instead, as 1 is not
         // below 1.
         h.e(0).r.jnlpair = 1;
         h.e(0).r.muno = 1;
         h.e(0).r.mumax_r = 1;
         strcpy(h.e(0).r.cfgdev, "rc0");
     },
     chk_rmuno_cas, 0, -36, "[sitegrab] Invalid muno(1) is used in remote devname(rc0).\n"},
    {"lctg_syncctg_ids_differ_at_second",
     [](ctx_holder &h) {
         // Mode 0x01 makes the CTGID count. Entry 0 passes with 5, then entry 1 with 6 is reported
         // against that 5.
         for (int i = 0; i < 2; ++i) {
             h.e(i).l.stat = FAM_PAIR;
             h.e(i).l.mode = 0x01;
             h.e(i).l.ctgid = uint8_t(5 + i);
         }
     },
     chk_lctg, 1, -42, "local:[sitegrab] Inconsist of CTGID[6] in devname[dev1] with 5\n"},
    {"lctg_without_ctg_bits_passes",
     [](ctx_holder &h) {
         // The same differing ids without a CTG mode bit: they are not compared.
         for (int i = 0; i < 2; ++i) {
             h.e(i).l.stat = FAM_PAIR;
             h.e(i).l.ctgid = uint8_t(5 + i);
         }
     },
     chk_lctg, 1, 0, ""},
    {"lctg_mode_differs",
     [](ctx_holder &h) {
         // The CTGIDs are equal, both 0, so it is the difference between mode 0x80 and 0x01 that
         // fails, with -20 where a CTGID mismatch gives -42.
         h.e(0).l.stat = FAM_PAIR;
         h.e(0).l.mode = 0x80;
         h.e(1).l.stat = FAM_PAIR;
         h.e(1).l.mode = 0x01;
     },
     chk_lctg, 1, -20,
     "local:[sitegrab] Inconsist of volume type (ASYNC/JV/SYNC-CTG/SYNC(no CTGID)) of devname[dev1]\n"},
    {"lctg_designated_ctgid",
     [](ctx_holder &h) {
         // A CTGID given with the operation is compared with the entry itself, so a single entry
         // can fail: 8 against the designated 9.
         h.op.type = 3;
         h.op.flags = PO_FENCECHG | PO_CTGID | PO_SYNCCTG;
         h.op.ctgid = 9;
         h.e(0).l.stat = FAM_PAIR;
         h.e(0).l.mode = 0x01;
         h.e(0).l.ctgid = 8;
     },
     chk_lctg, 0, -42, "local:[sitegrab] Inconsist of CTGID[8] in devname[dev0] with designated CTGID[9]\n"},
    {"rctg_mode_differs",
     [](ctx_holder &h) {
         // The remote form separates entries with a CTGID from those without: mode 0x80 has one,
         // mode 0x00 has none.
         h.e(0).r.stat = FAM_PAIR;
         h.e(0).r.mode = 0x80;
         h.e(0).xalf = 1;
         h.e(1).r.stat = FAM_PAIR;
         h.e(1).r.mode = 0x00;
         h.e(1).xalf = 1;
     },
     chk_rctg, 1, -20,
     "remote:[sitegrab] Inconsist of volume type (with CTGID / with no CTGID) in devname[dev1]\n"},
    {"lctg_cas_ctgid_differs",
     [](ctx_holder &h) {
         for (int i = 0; i < 2; ++i) {
             h.e(i).l.stat = FAM_PAIR;
             h.e(i).l.mode = 0x80;
             h.e(i).l.ctgid = uint8_t(3 + i);
             snprintf(h.e(i).l.cfgdev, 32, "c%d", i);
         }
     },
     chk_lctg_cas, 1, -42, "local:[sitegrab] Inconsist of CTGID[4] in devname[c1] with 3\n"},
    {"lctg_cas_mode_differs",
     [](ctx_holder &h) {
         // Entry 1 keeps mode 0 against 0x80 in entry 0.
         h.e(0).l.stat = FAM_PAIR;
         h.e(0).l.mode = 0x80;
         h.e(1).l.stat = FAM_PAIR;
         strcpy(h.e(1).l.cfgdev, "c1");
     },
     chk_lctg_cas, 1, -20,
     "local:[sitegrab] Inconsist of volume type (ASYNC/JV/SYNC-CTG/SYNC(no CTGID))in devname[c1]\n"},
};

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(all, volchk_fail, ::testing::ValuesIn(fail_cases),
                         [](const auto &p) { return std::string(p.param.name); });

// The two passing calls log nothing; the expected text is one line from each failing call, in call
// order. chk_lstat_same gives the common status family, chk_lstat_family the raw status 2 of entry
// 0.
TEST(volchk_list, status_forms_report_the_first_difference)
{
    log_capture log;
    ctx_holder h(2);
    h.e(0).l.raw = 2;
    h.e(0).l.stat = FAM_PAIR;
    h.e(1).l.raw = 12;
    h.e(1).l.stat = FAM_PAIR;
    // Selects the alternative status names, so raw 13 is logged as PFUS below.
    h.e(1).l.altname = 1;
    EXPECT_EQ(chk_lstat_same(h.g), FAM_PAIR);
    EXPECT_EQ(chk_lstat_family(h.g), 2); // raw 2 and 12 are both PAIR

    h.e(1).l.raw = 13;
    h.e(1).l.stat = FAM_PSUS;
    EXPECT_EQ(chk_lstat_same(h.g), -27);
    EXPECT_EQ(chk_lstat_family(h.g), -27);
    EXPECT_EQ(log.lines(),
              "[sitegrab] Inconsist local pair status\n"
              "[sitegrab] Inconsist local pair status: devname:dev1, status:PFUS, other status PAIR\n");
}

// The list forms over a context of three entries: the first failing entry alone is reported.
struct list_case {
    const char *name;
    std::function<void(ctx_holder &)> setup;
    int (*check)(grpctx *);
    int rc;
    const char *line;
};

class volchk_listform : public ::testing::TestWithParam<list_case> {};

// A single call walks the whole context. The exact log comparison proves that the walk ends at the
// first failure, since entry 2 would fail as well in the failing fence and voltype cases.
TEST_P(volchk_listform, reports_the_first_failing_entry)
{
    const list_case &c = GetParam();
    log_capture log;
    ctx_holder h(3);
    c.setup(h);
    EXPECT_EQ(c.check(h.g), c.rc);
    EXPECT_EQ(log.lines(), c.line);
}

// Entries 1 and 2 paired with fence NEVER against an ASYNC operation; entry 0 SMPL.
void never_vs_async(ctx_holder &h)
{
    // The entries' fence is not set and reads as NEVER. Entry 0 stays SMPL and must be passed
    // over, so dev1 is the first to be reported.
    h.op.fence = FENCE_ASYNC;
    for (int i = 1; i < 3; ++i) h.e(i).l.stat = FAM_PAIR;
}

// Entries 1 and 2 local S-VOL against a paired remote P-VOL, with the local side primary.
void svol_vs_pvol(ctx_holder &h)
{
    for (int i = 1; i < 3; ++i) {
        h.e(i).r.stat = FAM_PAIR;
        h.e(i).l.voltype = VOLTYPE_SVOL;
        h.e(i).r.voltype = VOLTYPE_PVOL;
    }
}

const list_case list_cases[] = {
    {"fence_list_first_failure", never_vs_async, chk_fence_list, -27,
     "[sitegrab] Inconsist of disk fencelevel and described fencelevel: devname:dev1, fencelevel: NEVER , "
     "other fencelevel:ASYNC \n"},
    {"fence_list_passes",
     [](ctx_holder &h) {
         // Overrides the fence after the shared setup, leaving the statuses as they were, so only
         // the fence level decides.
         never_vs_async(h);
         for (int i = 0; i < 3; ++i) h.e(i).l.fence = FENCE_ASYNC;
     },
     chk_fence_list, 0, ""},
    {"voltype_list_first_failure", svol_vs_pvol, chk_voltype_list, -27,
     "[sitegrab] Inconsist of volume type and descibed option: devname:dev1, local:S-VOL, remote:P-VOL\n"},
    {"voltype_list_passes_for_the_other_side",
     [](ctx_holder &h) {
         svol_vs_pvol(h);
         // Same volumes with the remote side primary: a local S-VOL against a remote P-VOL is then
         // the right way round.
         h.op.pside = 2;
     },
     chk_voltype_list, 0, ""},
    {"rstat_same_gives_entry0s_status",
     [](ctx_holder &h) {
         for (int i = 0; i < 3; ++i) h.e(i).r.stat = FAM_PSUS;
         h.e(2).l.stat = FAM_PAIR; // the local half is not looked at
     },
     chk_rstat_same, FAM_PSUS, ""},
    {"rstat_same_differs",
     [](ctx_holder &h) {
         h.e(0).r.stat = FAM_PAIR;
         h.e(1).r.stat = FAM_PAIR;
         h.e(2).r.stat = FAM_PSUE;
     },
     chk_rstat_same, -27, "[sitegrab] Inconsist remote pair status\n"},
};

INSTANTIATE_TEST_SUITE_P(all, volchk_listform, ::testing::ValuesIn(list_cases),
                         [](const auto &p) { return std::string(p.param.name); });

// The second argument picks the alternative names; a raw value without a name gives UNDEF with
// either setting, also when it is as large as 200.
TEST(volchk_list, status_name_of_an_unknown_raw_status_is_undef)
{
    EXPECT_STREQ(pv_statname(15, 0), "UNDEF");
    EXPECT_STREQ(pv_statname(200, 1), "UNDEF");
    EXPECT_STREQ(pv_statname(3, 1), "PFUS");
}

// The result is the maximum over the entries: 1 and 2 give 2. A status outside the table counts as
// 5, so 1 and 5 give 5.
TEST(volchk_list, currency_is_the_worst_value_of_the_group)
{
    ctx_holder h(2);
    h.e(0).l.stat = FAM_PAIR;
    h.e(0).l.fence = FENCE_NEVER; // 1
    h.e(1).l.stat = FAM_PSUS;
    h.e(1).l.fence = FENCE_NEVER; // 2
    EXPECT_EQ(calc_currency(h.g), 2);
    h.e(1).l.stat = FAM_SSWS; // outside the table
    EXPECT_EQ(calc_currency(h.g), 5);
}

TEST(volchk_accessors, fence_applies_the_async_rule)
{
    ctx_holder h(1);
    h.e(0).l.mode = 0x80;
    h.e(0).l.fence = FENCE_DATA;
    // Mode 0x80 overrides the stored fence DATA with ASYNC. Below, the same mode in the remote
    // half of an entry with xalf set leaves DATA as it is.
    EXPECT_EQ(pv_lfence(h.g, 0), FENCE_ASYNC);
    h.e(0).xalf = 1;
    h.e(0).r.mode = 0x80;
    h.e(0).r.fence = FENCE_DATA;
    EXPECT_EQ(pv_rfence(h.g, 0), FENCE_DATA);
    put_be16(h.e(0).l.ldev, 3);
    EXPECT_EQ(pv_lluse(h.g, 0), 3);
    h.e(0).l.port = 10001;
    EXPECT_STREQ(pv_lportname(h.g, 0), "CL1-B-0");
}

// Uses entry 1 and different values in the two halves, so an accessor that reads the wrong half or
// ignores the index fails. The last line reads the untouched entry 0.
TEST(volchk_accessors, each_reads_its_own_half)
{
    ctx_holder h(2);
    pairvol &e = h.e(1);
    e.l.stat = FAM_PAIR, e.r.stat = FAM_SSUS;
    e.l.raw = 12, e.r.raw = 13;
    e.l.voltype = VOLTYPE_PVOL, e.r.voltype = VOLTYPE_SVOL;
    put_be16(e.l.ldev, 3);
    put_be16(e.r.ldev, 0x0102);
    EXPECT_EQ(pv_lstat(h.g, 1), FAM_PAIR);
    EXPECT_EQ(pv_rstat(h.g, 1), FAM_SSUS);
    EXPECT_EQ(pv_lraw(h.g, 1), 12);
    EXPECT_EQ(pv_rraw(h.g, 1), 13);
    EXPECT_EQ(pv_lvoltype(h.g, 1), VOLTYPE_PVOL);
    EXPECT_EQ(pv_rvoltype(h.g, 1), VOLTYPE_SVOL);
    EXPECT_EQ(pv_lluse(h.g, 1), 3);
    EXPECT_EQ(pv_rluse(h.g, 1), 0x0102); // big-endian
    EXPECT_EQ(pv_rstat(h.g, 0), FAM_SMPL);
}

} // namespace
