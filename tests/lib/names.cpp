// Pair-status names, fibre address tables, port names, instance and domain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/general.h"
#include "lib/names.h"
#include "tests/support/logcapture.h"

namespace {

// Tests the name and number conversions of lib/names.h against literal expected values:
// pair-status codes, fibre address tables, port names, and the instance and domain settings. Most
// tests walk a table of cases under SCOPED_TRACE, so a failure names its row. The library keeps
// process-wide state, namely the instance and domain it has read from the environment, so the
// fixture unsets both variables and calls names_reset before a test body runs. A test that changes
// a variable after the library has read it must call names_reset again to see the new value.
class names : public ::testing::Test {
  protected:
    void SetUp() override
    {
        unsetenv("QARNMINST");
        unsetenv("QARNMDOM");
        names_reset();
    }
    // Repeating the setup here keeps variables set by one test from reaching whatever runs next in
    // the same process.
    void TearDown() override { SetUp(); }
};

// ---------------------------------------------------------------------------------------
// Pair status

TEST_F(names, raw_codes_map_to_their_rows_and_display_names)
{
    // Several codes share a row: 3, 4, 7 and 13 all give row 3. Row 5 is reached by no raw code,
    // only by keyword lookup.
    const int rows[PAIRSTAT_NCODES] = {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 3, 7};
    const char *plain[PAIRSTAT_NCODES] = {"SMPL", "COPY", "PAIR", "PSUS", "PSUS", "SSUS", "PSUE", "PSUS",
                                          "PSUE", "PSUE", "PDUB", "RCPY", "PAIR", "PSUS", "SSUS"};
    // Only codes 12 to 14 differ from the plain names. They share rows 2, 3 and 7 with codes 2, 3
    // and 5, so the row alone cannot tell which name to show; the raw code is needed too.
    const char *side[PAIRSTAT_NCODES] = {"SMPL", "COPY", "PAIR", "PSUS", "PSUS", "SSUS", "PSUE", "PSUS",
                                         "PSUE", "PSUE", "PDUB", "RCPY", "PFUL", "PFUS", "SSWS"};
    for (int code = 0; code < PAIRSTAT_NCODES; code++) {
        SCOPED_TRACE(code);
        EXPECT_EQ(pairstat_bybit(pairstat_tbl, code), rows[code]);
        evt_dspside = 0;
        EXPECT_STREQ(pairstat_dispname(code), plain[code]);
        evt_dspside = 1;
        EXPECT_STREQ(pairstat_dispname(code), side[code]);
    }
    // Codes run from 0 to 14, so 15 is the first one past the end.
    EXPECT_EQ(pairstat_bybit(pairstat_tbl, 15), -1);
    EXPECT_EQ(pairstat_bybit(pairstat_tbl, -1), -1);
}

TEST_F(names, status_list_joins_names_in_bit_order)
{
    // The word is a bit mask with bit n standing for raw code n. 0x0810 has bits 4 and 11 set,
    // giving PSUS then RCPY. Names are not merged when codes share one, so the full mask repeats
    // PSUS and PSUE.
    struct {
        uint32_t word;
        int side;
        const char *want;
    } cases[] = {
        {0, 0, "UNDEF"},
        {0x8000, 0, "UNDEF"}, // bit 15 is no status
        {0x0810, 0, "PSUS,RCPY"},
        {1u << 12, 0, "PAIR"},
        {1u << 12, 1, "PFUL"},
        {0x7FFF, 1, "SMPL,COPY,PAIR,PSUS,PSUS,SSUS,PSUE,PSUS,PSUE,PSUE,PDUB,RCPY,PFUL,PFUS,SSWS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        evt_dspside = c.side;
        EXPECT_STREQ(pairstat_list(c.word), c.want);
    }
}

TEST_F(names, by_name_matches_keywords_exactly_and_by_content)
{
    // The result is a table row, not a raw code: "psue" is row 5, while raw code 5 maps to row 7.
    EXPECT_EQ(pairstat_byname(pairstat_tbl, "psue"), 5);
    EXPECT_EQ(pairstat_byname(pairstat_tbl, "psuse"), 4);
    EXPECT_EQ(pairstat_byname(pairstat_tbl, "PSUE"), -1);
    EXPECT_EQ(pairstat_byname(pairstat_tbl, "ssus"), 7);
    EXPECT_EQ(pairstat_byname(pairstat_tbl, ""), -1);
    // One buffer reused for different words must not return the answer for the old word.
    char word[8] = "pair";
    EXPECT_EQ(pairstat_byname(pairstat_tbl, word), 2);
    std::strcpy(word, "copy");
    EXPECT_EQ(pairstat_byname(pairstat_tbl, word), 1);
    std::strcpy(word, "bad");
    EXPECT_EQ(pairstat_byname(pairstat_tbl, word), -1);
}

// ---------------------------------------------------------------------------------------
// Fibre tables

TEST_F(names, fibre_tables_follow_the_loop_identifier_order)
{
    // Table 0 splits the loop order into groups of 16 targets. Address 0x01 has position 125 in
    // table 1, and 125 = 7 * 16 + 13, hence 7 and 13 in table 0. After 0xCE at target 15, 0xCD
    // starts the next group at 1 and 0. An address outside the loop set has -1 in both fields.
    struct {
        int tbl, alpa, first, target;
    } cases[] = {
        {1, 0xEF, 0, 0},   {1, 0x01, 7, 125}, {0, 0xEF, 0, 0},   {0, 0x01, 7, 13},    {0, 0xD1, 0, 14},
        {0, 0xCE, 0, 15},  {0, 0xCD, 1, 0},   {2, 0x01, 1, 1},   {2, 0x02, 1, 1},     {2, 0x04, 1, 2},
        {2, 0xEF, 5, 1},   {3, 0xCD, 1, 0},   {4, 0xE8, 1, 256}, {4, 0x01, 125, 256}, {1, 0x00, -1, -1},
        {1, 0xFF, -1, -1}, {1, 0x03, -1, -1}, {3, 0xF0, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "table " << c.tbl << " alpa " << c.alpa);
        fctbl_ent e = fctbl_get(c.tbl, c.alpa);
        EXPECT_EQ(e.first, c.first);
        EXPECT_EQ(e.target, c.target);
    }
}

TEST_F(names, every_table_has126_valid_addresses)
{
    for (int t = 0; t < FCTBL_COUNT; t++) {
        int valid = 0;
        for (int a = 0; a < 256; a++) {
            bool none = fctbl[t][a].first == -1 && fctbl[t][a].target == -1;
            valid += !none;
            // Comparing with the next table, wrapping round at the last, forces the tables to
            // agree on which addresses are valid. A count of 126 alone would miss two tables with
            // different sets of that size.
            EXPECT_EQ(none, fctbl[(t + 1) % FCTBL_COUNT][a].target == -1) << t << " " << a;
        }
        EXPECT_EQ(valid, 126) << "table " << t;
    }
}

TEST_F(names, table_numbers_select_or_convert_nothing)
{
    log_capture log;
    // Two failure results must stay distinct: FCTBL_NOCONV means no conversion applies, while -1
    // means a usable table has no entry for the address. Table 4 holds entries, yet converting
    // through it still gives FCTBL_NOCONV.
    struct {
        int tblno, alpa, target;
    } cases[] = {
        {-1, 0x01, 125}, // not yet known: table 1
        {1, 0x01, 125},
        {2, 0x01, 1},
        {4, 0x01, FCTBL_NOCONV},
        {100, 0x01, FCTBL_NOCONV},
        {5, 0x01, FCTBL_NOCONV}, // out of range: never an index
        {-2, 0x01, FCTBL_NOCONV},
        {99999, 0x01, FCTBL_NOCONV},
        {1, 0, FCTBL_NOCONV}, // loop addresses 0 and 255 keep the target ID
        {1, 255, FCTBL_NOCONV},
        {1, 300, FCTBL_NOCONV},
        {1, 0x03, -1}, // no valid AL_PA
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tblno << "/" << c.alpa);
        EXPECT_EQ(fctbl_target(c.tblno, c.alpa), c.target);
    }
    EXPECT_EQ(fctbl_select(-1), 1);
}

TEST_F(names, unknown_table_number_is_logged_once)
{
    log_capture log;
    EXPECT_EQ(fctbl_select(7), FCTBL_NONE);
    EXPECT_EQ(fctbl_select(8), FCTBL_NONE);
    EXPECT_EQ(fctbl_select(100), FCTBL_NONE);
    // Only the first unknown number, 7, may appear in the log; 8 is refused just the same but
    // silently.
    EXPECT_NE(log.text().find("fibre table number 7"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("fibre table number 8"), std::string::npos) << log.text();
}

// ---------------------------------------------------------------------------------------
// Ports

TEST_F(names, port_number_cases)
{
    struct {
        const char *text;
        int port;
    } cases[] = {
        {"CL1-A", 0},   {"cl1-a", 0},   {"CLG-R", 255}, {"clg-r", 255},  {"CL1-A12", 0},
        {"CL9-H", 135}, {"CLA-J", 152}, {"CL2-P", 29},  {"CL1-I", -1},   {"CL0-A", -1},
        {"CL1-O", -1},  {"CLH-A", -1},  {"CL1A", -1},   {"CL1_A", -1},   {"CL1-A1x", -1},
        {"XL1-A", -1},  {"", -1},       {"CL1-", -1},   {"CL1-A-1", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(port_number(c.text), c.port);
    }
    EXPECT_EQ(port_number(nullptr), -1);
}

TEST_F(names, port_parse_with_host_group)
{
    // A host group g is packed as (g + 1) * 10000 + port, so a code below 10000 means no group was
    // given. CL1-B-3 is 4 * 10000 + 1 = 40001. A trailing dash counts as group 0, and 010 is read
    // as decimal ten, not octal. 99999999 would not fit a 32-bit code once multiplied.
    struct {
        const char *text;
        int code;
    } cases[] = {
        {"CL1-B", 1},    {"CL1-B-3", 40001},     {"CL1-B-0x10", 170001}, {"CL1-B-", 10001},
        {"CL1-B-x", -1}, {"CL1-B-010", 110001},  {"CL1-B--3", -1},       {"CLI-B-3", -1},
        {"CL1B", -1},    {"CL1-B-99999999", -1}, {"CLG-R-0", 10255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(port_parse(c.text), c.code);
    }
    EXPECT_EQ(port_parse(std::string(200, 'C').c_str()), -1);
}

TEST_F(names, labels_and_names_round_trip)
{
    for (int p = 0; p < 256; p++) {
        // A fatal assertion, because the next line hands the label to port_number, which answers
        // null with -1 and would blur the cause.
        ASSERT_NE(port_label(p), nullptr);
        EXPECT_EQ(port_number(port_label(p)), p);
        EXPECT_STREQ(port_nametbl[p], port_label(p));
    }
    EXPECT_EQ(port_label(256), nullptr);
    EXPECT_EQ(port_label(-1), nullptr);

    // Without a group, the unit's place is held by a space when the unit is 0, so "CL1-B " keeps
    // its trailing blank.
    struct {
        int code, unit;
        const char *want;
    } cases[] = {
        {40001, 0, "CL1-B-3"},  {1, 0, "CL1-B "},      {1, 2, "CL1-B2"},
        {40001, 2, "CL1-B2-3"}, {10255, 0, "CLG-R-0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_STREQ(port_name(c.code, c.unit), c.want);
    }
    EXPECT_EQ(port_name(256, 0), nullptr);
    // 10256 unpacks to group 0 and port 256, one past the last port.
    EXPECT_EQ(port_name(10256, 0), nullptr);
    EXPECT_EQ(port_name(-1, 0), nullptr);
}

// ---------------------------------------------------------------------------------------
// Instance and domain

TEST_F(names, instance_and_domain_come_from_the_environment_once)
{
    EXPECT_EQ(inst_get(), -1);
    EXPECT_EQ(inst_isset(), 0);
    EXPECT_EQ(dom_get(), 0);

    // The getters above have already stored the unset result, so without this reset the new
    // variables would go unseen.
    names_reset();
    setenv("QARNMINST", "3", 1);
    setenv("QARNMDOM", "2", 1);
    EXPECT_EQ(inst_get(), 3);
    EXPECT_EQ(inst_isset(), 1);
    EXPECT_EQ(dom_get(), 2);
    setenv("QARNMINST", "7", 1); // read once and kept
    EXPECT_EQ(inst_get(), 3);
    // Setting -1 clears the instance and does not trigger a fresh read, although the variable now
    // holds 7.
    inst_set(-1);
    EXPECT_EQ(inst_isset(), 0);
    inst_set(5);
    EXPECT_EQ(inst_get(), 5);
}

TEST_F(names, malformed_instance_or_domain_counts_as_unset)
{
    // Trailing text rejects the whole value, so "3x" is not taken as 3. No reset is needed, as
    // nothing has read the variables since SetUp.
    setenv("QARNMINST", "3x", 1);
    setenv("QARNMDOM", "-4", 1);
    EXPECT_EQ(inst_isset(), 0);
    EXPECT_EQ(inst_get(), -1);
    EXPECT_EQ(dom_get(), 0);
}

TEST_F(names, configured_instance_wins_over_the_environment)
{
    setenv("QARNMINST", "9", 1);
    EXPECT_EQ(inst_cfg(), 9);
    inst_setcfg(12);
    EXPECT_EQ(inst_cfg(), 12);
    // An out-of-range value drops the earlier 12 rather than leaving it in force, so the
    // environment's 9 shows again.
    inst_setcfg(5000); // outside 0..2047: none
    EXPECT_EQ(inst_cfg(), 9);
}

TEST_F(names, mode_name_shows_the_instance)
{
    EXPECT_STREQ(mode_name(0), "QARN");
    EXPECT_STREQ(mode_name(3), "NEXALF");
    setenv("QARNMINST", "2", 1);
    // The mode_name calls above have already looked up the instance, so it must be forgotten
    // before the suffix can appear.
    names_reset();
    EXPECT_STREQ(mode_name(1), "NEXALF[2]");
    EXPECT_STREQ(mode_name(0), "QARN[2]");
}

} // namespace
