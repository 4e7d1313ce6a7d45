// Trace selection by level and bits, the ring writer of the trace file, and the dump.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/qarnfl.h"
#include "osd/sqarnfl.h"
#include "tests/support/temproot.h"

namespace {

std::string traced;
int32_t trc_collect(const char *t)
{
    traced += t;
    return 1;
}

class trace_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        qarndg_log_reset();
        qarndg_trc_reset();
        qarndg_setlogout(nullptr, trc_collect);
        traced.clear();
        qarndg_trc.ctl.flags = TRC_ON;
        qarndg_trc.ctl.level = 4;
    }
    void TearDown() override { qarndg_log_reset(); }
    void setbit(int n) { qarndg_trc.ctl.mask[n / 8] |= static_cast<uint8_t>(1u << (n % 8)); }
};

struct sel_case {
    const char *name;
    int code;     // trace code (level, + 100 dump, + 200 plain)
    int mask_bit; // bit set in the mask, -1 none
    int bits[3];  // the call's list: two bits and 511
    bool written;
};

class trace_sel : public trace_test, public ::testing::WithParamInterface<sel_case> {};

TEST_P(trace_sel, writes_only_selected_calls_within_the_level)
{
    const sel_case &c = GetParam();
    if (c.mask_bit >= 0) setbit(c.mask_bit);
    qarndg_trace(c.code, c.bits[0], c.bits[1], c.bits[2], "line %d\n", 7);
    EXPECT_EQ(traced.find("line 7\n") != std::string::npos, c.written) << traced;
}

const sel_case sel_cases[] = {
    {"level_within", 4, 510, {510, 510, 511}, true},
    {"level_above", 5, 510, {510, 510, 511}, false},
    {"no_bit_set", 4, 3, {1, 2, 511}, false},
    {"one_of_several", 4, 2, {1, 2, 511}, true},
    {"plain_line_level", 204, 510, {510, 510, 511}, true},
    {"plain_line_above", 205, 510, {510, 510, 511}, false},
};
INSTANTIATE_TEST_SUITE_P(cases, trace_sel, ::testing::ValuesIn(sel_cases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(trace_test, prefixed_and_plain_lines)
{
    setbit(510);
    qarndg_trace(1, 510, 511, "abc\n");
    qarndg_trace(201, 510, 511, "def\n");
    ASSERT_EQ(traced.size(), QDG_PREFIXLEN + 4 + 4);
    EXPECT_EQ(traced.substr(QDG_PREFIXLEN), "abc\ndef\n");
}

TEST_F(trace_test, trcf_prefixes_its_line_and_trcnf_does_not)
{
    qarndg_trcf("a%d\n", 1);
    qarndg_trcnf("b%s\n", "c");
    ASSERT_EQ(traced.size(), QDG_PREFIXLEN + 3 + 3) << traced;
    EXPECT_EQ(traced.substr(QDG_PREFIXLEN), "a1\nbc\n");
    // A line longer than the 2048-character buffer is cut, not overrun.
    traced.clear();
    const std::string longer(3000, 'x');
    qarndg_trcnf("%s", longer.c_str());
    EXPECT_EQ(traced, std::string(QDG_LINESZ - 1, 'x'));
}

TEST_F(trace_test, dump_of_17_bytes_gives_header_one_full_row_and_one_byte)
{
    uint8_t data[17];
    for (int i = 0; i < 16; i++) data[i] = static_cast<uint8_t>(0x41 + i);
    data[3] = 0xF5;
    data[4] = 0x00;
    data[16] = 0x7F;
    qarndg_dump(0, "TITLE", data, 17);
    const std::string t = traced.substr(QDG_PREFIXLEN);
    const size_t l1 = t.find('\n'), l2 = t.find('\n', l1 + 1), l3 = t.find('\n', l2 + 1);
    const size_t l4 = t.find('\n', l3 + 1);
    EXPECT_EQ(t.substr(0, l1 + 1), "               *****  TITLE  *****\n");
    EXPECT_EQ(t.substr(l1 + 1, l2 - l1),
              " ---ADDR--- -OFF-   0-1-2-3- 4-5-6-7- 8-9-A-B- C-D-E-F-     ------CHAR------\n");
    const std::string row1 = t.substr(l2 + 1, l3 - l2 - 1);
    const std::string row2 = t.substr(l3 + 1, l4 - l3 - 1);
    ASSERT_EQ(row1.size(), 78u);
    ASSERT_EQ(row2.size(), 78u);
    EXPECT_EQ(row1.substr(0, 3), "[0x");
    EXPECT_EQ(row1.substr(12, 5), "0000:");
    EXPECT_EQ(row1.substr(17), "   414243f5 00464748 494a4b4c 4d4e4f50     ABC5.FGHIJKLMNOP  ");
    EXPECT_EQ(row2.substr(12, 5), "0010:");
    EXPECT_EQ(row2.substr(17, 5), "   7f");
    EXPECT_EQ(row2[60], '.');
    EXPECT_EQ(l4 + 1, t.size());
}

TEST_F(trace_test, dump_rows_past_64k_keep_counting)
{
    std::vector<uint8_t> data(0x10010, 0x41);
    qarndg_dump(0, "BIG", data.data(), static_cast<int>(data.size()));
    const size_t at = traced.find("]10000:  41414141 ");
    ASSERT_NE(at, std::string::npos);
    const size_t first = traced.find("]0000:");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(traced.find("]0000:", first + 1), std::string::npos); // no wrap at 64 KiB
    // The wider offset still ends before the first byte column.
    EXPECT_EQ(traced.substr(at - 11, 3), "[0x");
}

TEST(trace_ring, line_that_does_not_fit_blanks_the_tail_and_starts_at_zero)
{
    temp_root root;
    root.make_drive('c');
    osdfile f{-1};
    ASSERT_GE(osd_open("C:\\ring.txt", OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC, 0644, &f), 0);
    bfile bf{};
    bf.file = f;
    trcring ring{0, 16};
    EXPECT_EQ(qarndg_trcwrap(&ring, &bf, "AAAAAAAAAA", 10), 10);
    EXPECT_EQ(ring.pos, 10u);
    EXPECT_EQ(qarndg_trcwrap(&ring, &bf, "0123456789", 10), 10);
    EXPECT_EQ(ring.pos, 10u);
    osd_close(&bf.file);
    // The file ends at size + 1 bytes; the blank run marks where the last pass ended.
    EXPECT_EQ(root.read_file("drives/c/ring.txt"), "0123456789       ");
}

// The trace file: the command-log header goes in front of its first line, and a change
// of flag bit 3 is followed at the next trace call, after a flush.
TEST_F(trace_test, trace_file_takes_the_header_and_follows_the_buffering_bit)
{
    temp_root root;
    root.make_drive('c');
    qarndg_setlogout(nullptr, nullptr);
    std::snprintf(qarndg_ls.hdrline, sizeof qarndg_ls.hdrline, "HEADER\n");
    std::snprintf(qarndg_ls.cmdline, sizeof qarndg_ls.cmdline, "CMDLINE : x\n");
    qarndg_trc.ring = trcring{0, 1 << 20};
    const qarnfl_cbpair cb{qarndg_trcwrap, &qarndg_trc.ring};
    std::snprintf(qarndg_trc.name, sizeof qarndg_trc.name, "C:\\trc.txt");
    ASSERT_EQ(qarnfl_open(qarndg_trc.name, OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC, 0644,
                          QFL_NOFILE | QFL_BUFFERED | QFL_RECORDS | QFL_CALLBACK, &qarndg_trc.file, 0, &cb),
              0);
    qarndg_trc.ctl.flags = TRC_ON | TRC_BUF;
    setbit(510);
    qarndg_trace(204, 510, 511, "one\n");
    EXPECT_GT(qarnfl_held(qarndg_trc.file), 0);
    EXPECT_EQ(root.read_file("drives/c/trc.txt"), "");
    qarndg_trc.ctl.flags = TRC_ON; // unbuffered from the next call on
    qarndg_trace(204, 510, 511, "two\n");
    EXPECT_EQ(qarnfl_held(qarndg_trc.file), 0);
    EXPECT_EQ(root.read_file("drives/c/trc.txt"), "HEADER\nCMDLINE : x\none\ntwo\n");
    qarnfl_close(qarndg_trc.file);
    qarndg_trc.file = nullptr;
}

// A trace file that cannot be opened: the text goes to the fallback writer, the failed open
// stays recorded and is not reported line by line, and each line tries the open again.
TEST_F(trace_test, failed_open_stays_recorded_and_is_retried)
{
    temp_root root;
    root.make_drive('c');
    std::string logged;
    static std::string *sink;
    sink = &logged;
    qarndg_setlogout(
        [](const char *t) -> int32_t {
            *sink += t;
            return 1;
        },
        nullptr);
    qarndg_setdefout(nullptr, trc_collect);
    qarndg_errclear();
    qarndg_trc.ring = trcring{0, 1 << 20};
    const qarnfl_cbpair cb{qarndg_trcwrap, &qarndg_trc.ring};
    std::snprintf(qarndg_trc.name, sizeof qarndg_trc.name, "C:\\later\\trc.txt");
    ASSERT_EQ(qarnfl_open(qarndg_trc.name, OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC, 0644,
                          QFL_NOFILE | QFL_RECORDS | QFL_CALLBACK, &qarndg_trc.file, 0, &cb),
              0);
    setbit(510);
    qarndg_trace(204, 510, 511, "one\n");
    qarndg_trace(204, 510, 511, "two\n");
    EXPECT_EQ(traced, "one\ntwo\n");
    EXPECT_EQ(logged, "");
    EXPECT_NE(qarndg_es.flags & QDG_EF_CALL, 0u);
    EXPECT_STREQ(qarndg_es.call.name, "open");
    // Once the directory exists, the next line opens the file.
    ASSERT_EQ(::mkdir(root.path("drives/c/later").c_str(), 0755), 0);
    qarndg_trace(204, 510, 511, "three\n");
    EXPECT_EQ(traced, "one\ntwo\n");
    qarndg_trcflush();
    EXPECT_EQ(root.read_file("drives/c/later/trc.txt"), "three\n");
    qarnfl_close(qarndg_trc.file);
    qarndg_trc.file = nullptr;
    qarndg_errclear();
}

// A flush asked for while a trace write is in progress waits for that write to end.
TEST_F(trace_test, sync_during_a_trace_write_is_deferred_to_its_end)
{
    temp_root root;
    root.make_drive('c');
    qarndg_trc.ring = trcring{0, 1 << 20};
    const qarnfl_cbpair cb{qarndg_trcwrap, &qarndg_trc.ring};
    ASSERT_EQ(qarnfl_open("C:\\s.txt", OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC, 0644,
                          QFL_BUFFERED | QFL_RECORDS | QFL_CALLBACK, &qarndg_trc.file, 0, &cb),
              0);
    ASSERT_GE(qarnfl_write(qarndg_trc.file, "held\n", 5), 0);
    qarndg_enter();
    EXPECT_EQ(qarndg_trcsync(1), 1);
    EXPECT_EQ(root.read_file("drives/c/s.txt"), "");
    qarndg_leave();
    EXPECT_EQ(root.read_file("drives/c/s.txt"), "held\n");
    qarnfl_close(qarndg_trc.file);
    qarndg_trc.file = nullptr;
}

} // namespace
