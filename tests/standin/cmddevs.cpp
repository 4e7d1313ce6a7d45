// The drives of the command devices that no disk record describes, as every server of them
// chooses them (mgrsim for its own units, the array host for every array).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "standin/arraysim/arraysim.h"
#include "standin/disksim/disksim.h"

namespace {

struct choice {
    const char *name;
    const char *extra;              // records after the three arrays
    std::vector<uint32_t> serials;  // the order asked for
    std::vector<int> unusable;      // drives another process holds
    std::map<uint32_t, std::string> drives;
};

const choice CHOICES[] = {
    {"in_the_order_asked_from_900", "", {64016, 64015}, {},
     {{64016, "\\\\.\\PhysicalDrive900"}, {64015, "\\\\.\\PhysicalDrive901"}}},
    {"a_described_array_and_its_drive_are_skipped",
     "disk drive=900 family=S3 serial=64015 ldev=0 cmddev=1\n", {64015, 64016}, {},
     {{64016, "\\\\.\\PhysicalDrive901"}}},
    {"a_named_drive_is_kept_and_several_names_make_several",
     "array serial=64017 cmddev=\\\\.\\PhysicalDrive5,\\\\.\\CMD-64017-0\n", {64017, 64015}, {},
     {{64017, "\\\\.\\PhysicalDrive5,\\\\.\\PhysicalDrive900"}, {64015, "\\\\.\\PhysicalDrive901"}}},
    {"drives_held_elsewhere_are_passed_over", "", {64015}, {900, 901}, {{64015, "\\\\.\\PhysicalDrive902"}}},
    {"an_unknown_array_gets_nothing", "", {12345}, {}, {}},
};

class cmddevs : public ::testing::TestWithParam<choice> {};

TEST_P(cmddevs, chooses_the_drives)
{
    const choice &c = GetParam();
    const std::string text = std::string("array serial=64015\narray serial=64016\n") + c.extra;
    sim_model m;
    std::string err;
    ASSERT_EQ(sim_load_text(m, text, &err), 0) << err;
    scenario s;
    ASSERT_EQ(scn_parse(text, s, &err), 0) << err;
    disksim described;
    ASSERT_EQ(dsk_load(s, described, &err), 0) << err;
    std::vector<dsk_disk> made;
    std::map<uint32_t, std::string> drives;
    const auto usable = [&](int d) { return std::find(c.unusable.begin(), c.unusable.end(), d) == c.unusable.end(); };
    ASSERT_EQ(dsk_cmddevs(described, m, c.serials, 3, usable, made, drives, &err), 0) << err;
    EXPECT_EQ(drives, c.drives);
    size_t n = 0;
    for (const auto &[serial, names] : c.drives) n += std::count(names.begin(), names.end(), ',') + 1;
    ASSERT_EQ(made.size(), n);
    for (const dsk_disk &d : made) {
        EXPECT_EQ(d.adapter, 3);
        EXPECT_TRUE(drives.count(dsk_sysdata_serial(d))) << d.drive; // a command device of its array
    }
}

INSTANTIATE_TEST_SUITE_P(all, cmddevs, ::testing::ValuesIn(CHOICES),
                         [](const ::testing::TestParamInfo<choice> &i) { return std::string(i.param.name); });

} // namespace
