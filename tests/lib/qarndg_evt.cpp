// Event log reports: the event id, the event type, the fixed text for a wrong kind, and the
// one-time registration of the source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/qarndg.h"
#include "osd/hostroot.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"

namespace {

// Resets the source registration around each test. It outlives a single test, while every test has
// a temporary root of its own, so a registration left over would send events to an earlier root.
class event_log : public temp_root_test {
  protected:
    void SetUp() override { qarndg_evt_reset(); }
    void TearDown() override { qarndg_evt_reset(); }
    std::string events() const { return root.read_file("eventlog/QARNM.log"); }
    log_capture cap;
};

// The text of one event line after its time stamp.
std::string after_stamp(const std::string &line) { return line.size() > 20 ? line.substr(20) : ""; }

} // namespace

struct id_case {
    const char *name;
    const char *text;
    int id;
};

class event_id : public ::testing::TestWithParam<id_case> {};

// The id is read from the digits that follow the seven characters of "[QARNM_". Reading stops at
// the first character that is not a digit, so "1x2" gives 1, and a text that ends early gives 0 or
// the digits found so far.
TEST_P(event_id, reads_the_three_digits_after_the_tag)
{
    EXPECT_EQ(qarndg_evtid(GetParam().text), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(cases, event_id,
                         ::testing::Values(id_case{"tag001", "[QARNM_001] Could not open", 1},
                                           id_case{"tag103", "[QARNM_103] Detected", 103},
                                           id_case{"digits_then_letter", "[QARNM_1x2] odd", 1},
                                           id_case{"no_digits", "plain text here", 0},
                                           id_case{"empty", "", 0}, id_case{"shorter_than_tag", "[QARN", 0},
                                           id_case{"ends_at_digits", "[QARNM_", 0},
                                           id_case{"one_digit_then_end", "[QARNM_7", 7}),
                         [](const auto &pi) { return std::string(pi.param.name); });

TEST_F(event_log, kind_one_is_an_information_event_with_the_tags_id)
{
    EXPECT_EQ(qarndg_event(QDG_EVT_INFO,
                           "[QARNM_102] Detected a suspending status on this paired volume(Volume(%s):%s)\n",
                           "grp", "dev"),
              1);
    EXPECT_EQ(after_stamp(events()),
              "Information 102 [QARNM_102] Detected a suspending status on this paired "
              "volume(Volume(grp):dev)\n");
    EXPECT_EQ(cap.text(), ""); // the caller writes its own log line
}

TEST_F(event_log, kind_out_of_range_reports_the_fixed_text_as_error_four_and_logs_once)
{
    // 7 is not a valid kind, so the caller's text and argument are dropped altogether. The id 4
    // comes from the tag of the fixed text, not from the 101 passed in.
    qarndg_event(7, "[QARNM_101] ignored %d\n", 1);
    EXPECT_EQ(after_stamp(events()), "Error 4 [QARNM_004] Fatal Internal QARNM error: Wrong argument\n");
    EXPECT_EQ(cap.calls(), 1);
    // The log line has a prefix that ends in "- " and carries the text without its tag, so the
    // search starts at that dash.
    EXPECT_NE(cap.text().find("- Fatal Internal QARNM error: Wrong argument\n"), std::string::npos);
    qarndg_event(QDG_EVT_WARNING, "[QARNM_009] w\n");
    // 009 gives 9: the digits are read as decimal despite the leading zeros.
    EXPECT_NE(events().find(" Warning 9 [QARNM_009] w\n"), std::string::npos);
}

TEST_F(event_log, either_open_registers_the_source_once)
{
    // The first call registers the source; the later calls find it registered and still return 0,
    // so callers need not know which open came first.
    EXPECT_EQ(qarndg_evtopen2(), 0);
    temp_root other; // registered already: the later root is not looked at
    EXPECT_EQ(qarndg_evtopen(), 0);
    EXPECT_EQ(qarndg_evtopen2(), 0);
    qarndg_event(QDG_EVT_ERROR, "[QARNM_001] after open2\n");
    EXPECT_NE(events().find("[QARNM_001] after open2"), std::string::npos);
    EXPECT_EQ(other.read_file("eventlog/QARNM.log"), "");
}

TEST_F(event_log, the_source_is_registered_only_once)
{
    // No open call comes before this, so the event itself has to register the source, and it does
    // so under the fixture's root.
    qarndg_event(QDG_EVT_ERROR, "[QARNM_001] first\n");
    {
        temp_root other; // a later root is not looked at: the source stays where it was
        qarndg_event(QDG_EVT_ERROR, "[QARNM_002] second\n");
    }
    // Both events are read from the fixture's root, after the second root has gone.
    const std::string ev = events();
    EXPECT_NE(ev.find("[QARNM_001] first"), std::string::npos);
    EXPECT_NE(ev.find("[QARNM_002] second"), std::string::npos);
}
