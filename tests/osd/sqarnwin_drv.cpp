// Drive-name expansion and command-device lookup: number ranges and special forms, DOS
// names of disks, partitions and volumes on one or several disks, disk names, and the
// selection of command devices by name (a name selects only where the device's name ends
// after it or goes on with '-').
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/arraymodel.h"
#include "osd/sqarnwin.h"
#include "osd/winerr.h"
#include "tests/osd/sqw_world.h"
#include "tests/support/fakeclock.h"

namespace {

// Checks finddrive, getdskname, fntophdr, cmdtophdr and cmdname_selects against a made-up machine
// with exact expected strings and numbers. Expansion tests go through expand, which turns one name
// into a list of hits. The drives fixture supplies DOS names plus volume files that tie a volume
// to its disks. The cmddevs fixture swaps two hooks instead: noting_open leaves the opened name in
// last_open and cmd_scsi picks its answer by it, so an inquiry has to follow the open of the same
// drive.
struct hit {
    int result;
    std::string disp;
    bool operator==(const hit &o) const { return result == o.result && disp == o.disp; }
};
std::ostream &operator<<(std::ostream &os, const hit &h)
{
    return os << "{" << h.result << ", " << h.disp << "}";
}
using hits = std::vector<hit>;

// Calls finddrive with the same state and ext until it returns -1, so that each call carries on
// from the one before; the cap of 20 ends the loop if -1 never comes. devpath gets the path of the
// first hit and is left alone when there is none.
hits expand(int mode, const char *name, std::string *devpath = nullptr)
{
    fdrv_state st{mode, nullptr};
    int ext = 0;
    char dev[512] = "", disp[FDRV_DISPSZ] = "";
    hits out;
    for (int i = 0; i < 20; ++i) {
        int r = finddrive(&st, &ext, name, dev, disp);
        if (r == -1) break;
        out.push_back({r, disp});
        if (devpath && i == 0) *devpath = dev;
    }
    return out;
}

class drives : public sqw_world {
  protected:
    void SetUp() override
    {
        sqw_world::SetUp();
        for (char c : {'C', 'D', 'F', 'G'}) root.make_drive(c);
        // The letters cover four shapes: C: is a volume on disk 0, D: a volume over disks 1 and 2,
        // F: a partition named directly, and G: Partition0, which stands for the whole of disk 4.
        dosdev("C:", "\\Device\\HarddiskVolume2");
        dosdev("D:", "\\Device\\HarddiskVolume5");
        dosdev("F:", "\\Device\\Harddisk3\\Partition1");
        dosdev("G:", "\\Device\\Harddisk4\\Partition0");
        dosdev("PhysicalDrive0", "\\Device\\Harddisk0\\DR0");
        dosdev("Volume{dm}", "\\Device\\HarddiskDmVolumes\\Dg0\\Volume3");
        // This target has no volume file and names no disk, so it must add nothing when the
        // Volume{ prefix is expanded.
        dosdev("Volume{net}", "\\Device\\LanmanRedirector");
        root.write_file("volumes/HarddiskVolume2", "extent disk=0 offset=0 length=100\n");
        root.write_file("volumes/HarddiskVolume5",
                        "extent disk=1 offset=0 length=100\nextent disk=2 offset=0 length=100\n");
        root.write_file("volumes/HarddiskDmVolumes#Dg0#Volume3", "extent disk=6 offset=0 length=9\n");
    }
};

} // namespace

TEST(finddrive_numbers, numbers_ranges_and_special_forms)
{
    std::string dev;
    EXPECT_EQ(expand(1, "5", &dev), (hits{{5, "Harddisk5"}}));
    EXPECT_EQ(dev, "\\\\.\\PhysicalDrive5");
    // A range given high to low still comes out ascending, both ends included.
    EXPECT_EQ(
        expand(1, "7-3"),
        (hits{{3, "Harddisk3"}, {4, "Harddisk4"}, {5, "Harddisk5"}, {6, "Harddisk6"}, {7, "Harddisk7"}}));
    EXPECT_EQ(expand(1, "Harddisk12"), (hits{{12, "Harddisk12"}}));
    // A special form comes back unchanged as one hit with result -2, and its device path carries
    // no drive number.
    EXPECT_EQ(expand(1, "C:\\Vol3\\Dsk1", &dev), (hits{{-2, "C:\\Vol3\\Dsk1"}}));
    EXPECT_EQ(dev, "\\\\.\\???");
    EXPECT_EQ(expand(1, "DISKIDENT:CL1-A@1@2"), (hits{{-2, "DISKIDENT:CL1-A@1@2"}}));
    EXPECT_EQ(expand(1, "none"), hits{});
}

TEST_F(drives, dos_names_expand_to_the_disks_behind_them)
{
    EXPECT_EQ(expand(0, "C:"), (hits{{0, "C:\\Vol2\\Dsk0"}}));
    // The result is the disk number, so D: gives two hits, 1 and 2, one for each of its extents.
    EXPECT_EQ(expand(0, "LETALL"),
              (hits{{0, "C:\\Vol2\\Dsk0"},
                    {1, "D:\\Vol5\\Dsk1"},
                    {2, "D:\\Vol5\\Dsk2"},
                    {3, "F:\\Dsk3\\p1"},
                    {4, "G:Harddisk4"}}));
    EXPECT_EQ(expand(0, "PhysicalDrive"), (hits{{0, "Harddisk0"}}));
    EXPECT_EQ(expand(0, "Volume{"), (hits{{6, "\\Dms3\\Dsk6"}}));
}

TEST_F(drives, volume_without_extents_is_skipped_with_a_report)
{
    dosdev("H:", "\\Device\\HarddiskVolume8");
    root.make_drive('H');
    EXPECT_EQ(expand(0, "H:"), hits{});
    EXPECT_TRUE(logged("finddrive"));
}

TEST_F(drives, disk_names_of_volumes)
{
    EXPECT_STREQ(getdskname("\\\\.\\C:"), "Harddisk0");
    EXPECT_STREQ(getdskname("\\\\.\\D:"), "Harddisk1[2]");
    // An unknown name is reported in two ways: getdskname returns a text, while fntophdr returns
    // null, which its callers have to check.
    EXPECT_STREQ(getdskname("\\\\.\\Z:"), "Unknown");
    EXPECT_STREQ(fntophdr("\\\\.\\D:"), "\\\\.\\PhysicalDrive1");
    EXPECT_STREQ(cmdtophdr("\\\\.\\C:"), "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(fntophdr("\\\\.\\Z:"), nullptr);
}

// ---------------------------------------------------------------------------------------
// Command devices

struct sel_case {
    const char *given;
    const char *full;
    int want;
};

class cmd_selection : public ::testing::TestWithParam<sel_case> {};

TEST_P(cmd_selection, prefix_that_ends_at_a_field)
{
    EXPECT_EQ(cmdname_selects(GetParam().given, GetParam().full), GetParam().want);
}

// The match ignores case. CMD-1234 fails because the full name goes on with 5, not '-'; CMD-
// passes because it ends in the separator itself; a given name longer than the full one fails.
INSTANTIATE_TEST_SUITE_P(
    cases, cmd_selection,
    ::testing::Values(sel_case{"\\\\.\\CMD", "\\\\.\\CMD-12345-16-CL1-A", 1},
                      sel_case{"\\\\.\\CMD-", "\\\\.\\CMD-12345-16-CL1-A", 1},
                      sel_case{"\\\\.\\CMD-12345", "\\\\.\\CMD-12345-16-CL1-A", 1},
                      sel_case{"\\\\.\\cmd-12345-16-cl1-a", "\\\\.\\CMD-12345-16-CL1-A-0", 1},
                      sel_case{"\\\\.\\CMD-12345-16-CL1-A-0", "\\\\.\\CMD-12345-16-CL1-A-0", 1},
                      sel_case{"\\\\.\\CMD-1234", "\\\\.\\CMD-12345-16-CL1-A", 0},
                      sel_case{"\\\\.\\CMD-12345-1", "\\\\.\\CMD-12345-16-CL1-A", 0},
                      sel_case{"\\\\.\\CMD-12345-16-CL1-A-", "\\\\.\\CMD-12345-16-CL1-A", 0},
                      sel_case{"\\\\.\\CMD-12345-16-CL1-A-0-1", "\\\\.\\CMD-12345-16-CL1-A-0", 0}));

namespace {

// Physical drives 0, 1 and 2: drive 0 a plain volume, drive 1 the command device of array
// 12345 (with an MU number), drive 2 the command device of array 1234 (without).
std::string last_open;
int inquiries = 0;
wdev *noting_open(const char *n, uint32_t a, uint32_t s, uint32_t f)
{
    last_open = n ? n : "";
    return sqw_hostcalls.open(n, a, s, f);
}
int cmd_scsi(wdev *, scsi_cmd *c)
{
    ++inquiries;
    std::vector<uint8_t> b(128, ' ');
    std::fill(b.begin(), b.begin() + 8, 0);
    std::string code(am_find(AM_S3, AM_CODE, 0)->text, am_find(AM_S3, AM_CODE, 0)->len);
    std::string product = "DUO-LU-CM       ", body;
    if (last_open == "\\\\.\\PhysicalDrive1") {
        // Additional length 123 makes a 128-byte answer, which takes in the MU number at bytes 122
        // and 123; with 59 the answer ends at byte 63.
        b[4] = 123;
        // Hex 3039 is serial 12345, 0010 is LDEV 16 and 1a is port CL1-A. Likewise 04D2, 0011 and
        // 2b below give 1234, 17 and CL2-B.
        body = code + "30390010 1a";
    } else if (last_open == "\\\\.\\PhysicalDrive2") {
        b[4] = 59;
        body = code + "04D20011 2b";
    } else {
        b[4] = 59;
        product = "DUO-LU          ";
        body = code + "00010001 1a";
    }
    std::memcpy(&b[8], "ZORVANE ", 8);
    std::memcpy(&b[16], product.data(), 16);
    std::memcpy(&b[36], body.data(), body.size());
    // Clearing from byte 52 also makes the MU number of drive 1 zero, the last field of
    // CMD-12345-16-CL1-A-0.
    for (size_t i = 52; i < b.size(); ++i) b[i] = 0;
    c->status = 0;
    c->datalen = uint32_t(std::min<size_t>(b.size(), c->datalen));
    std::memcpy(c->data, b.data(), c->datalen);
    return 1;
}

class cmddevs : public sqw_world {
  protected:
    void SetUp() override
    {
        sqw_world::SetUp();
        for (int d = 0; d < 3; ++d) {
            std::string n = "PhysicalDrive" + std::to_string(d);
            dosdev(n, "\\Device\\Harddisk" + std::to_string(d) + "\\DR" + std::to_string(d));
            root.write_file("devices/" + n, "");
        }
        sqw_calls.open = noting_open;
        sqw_scsi = cmd_scsi;
        inquiries = 0;
    }
};

} // namespace

TEST_F(cmddevs, name_selects_its_own_array_only)
{
    fake_clock fc;
    EXPECT_STREQ(fntophdr("\\\\.\\CMD-12345"), "\\\\.\\PhysicalDrive1");
    // Drive 1 comes first and its name starts with the same characters, so a plain prefix match
    // would stop there.
    EXPECT_STREQ(fntophdr("\\\\.\\CMD-1234"), "\\\\.\\PhysicalDrive2");
    EXPECT_STREQ(fntophdr("\\\\.\\CMD-12345-16-cl1-a"), "\\\\.\\PhysicalDrive1");
    EXPECT_STREQ(fntophdr("\\\\.\\CMD-1234-17-CL2-B"), "\\\\.\\PhysicalDrive2");
    // Both command devices fit this name; the first in drive order wins.
    EXPECT_STREQ(fntophdr("\\\\.\\CMD"), "\\\\.\\PhysicalDrive1");
    EXPECT_EQ(fc.sleeps(), 0);
}

TEST_F(cmddevs, unanswered_name_waits_once_for_new_devices)
{
    fake_clock fc;
    EXPECT_EQ(fntophdr("\\\\.\\CMD-99999"), nullptr);
    EXPECT_EQ(fc.sleeps(), 1);
    EXPECT_EQ(fc.slept_us(), 10000000);
    EXPECT_TRUE(logged("fntophdr : waits for PnP and try re-scanning.\n"));
    EXPECT_EQ(inquiries, 6); // two walks over three drives
}

TEST_F(cmddevs, cached_list_is_built_once)
{
    EXPECT_STREQ(cmdtophdr("\\\\.\\CMD-1234"), "\\\\.\\PhysicalDrive2");
    EXPECT_STREQ(cmdtophdr("\\\\.\\CMD-12345-16-CL1-A-0"), "\\\\.\\PhysicalDrive1");
    // A name that fits nothing in the list gives null without a new walk: the count stays at one
    // inquiry for each of the three drives.
    EXPECT_EQ(cmdtophdr("\\\\.\\CMD-123"), nullptr);
    EXPECT_EQ(inquiries, 3);
}
