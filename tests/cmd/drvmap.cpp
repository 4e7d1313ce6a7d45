// The drive mapping over simulated disks: drive texts to serial and LDEV, the device-search
// record of a drive searched through the stand-in manager, the disk identification lines
// and the walk over device names.
#include <cstdio>
#include <ostream>

#include "lib/query.h"
#include "tests/cmd/diskworld.h"
#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"

namespace {

// Drives 0 to 2 are array disks with an identity to find, drive 3 answers with an error and drive
// 4 is no array disk. Volume E: lies on disk 0, as its extent says. Drive 2 names no port, and the
// tests below expect CL1-A for it.
const char *const map_disks =
    "disk drive=0 family=S1 serial=164015 ldev=0x123 port=CL1-A\n"
    "disk drive=1 family=V2 serial=64016 ldev=0x45 port=CL2-B\n"
    "disk drive=2 family=S3 serial=30001 ldev=12 mu=3\n"
    "disk drive=3 fault=check\n"
    "disk drive=4 vendor=HOSTDISK product=StLocalDisk\n"
    "volume name=Volume{aaaa-1} target=\\Device\\HarddiskVolume2 letter=E extent=0:0:1000\n";

class drvmap_test : public disk_world {
  protected:
    // The helper uses fatal assertions. Called from SetUp, a failure there makes GoogleTest skip
    // the test body instead of running it without disks.
    void SetUp() override { disks(map_disks); }
};

// One drive text and what the mapping makes of it. The serial and ldev of a failing row are not
// compared.
struct map_case {
    const char *name;
    const char *drive;
    int rc;
    int32_t serial, ldev;
    const char *text; // the drive text afterwards
    const char *log;  // a log line the mapping writes
};
void PrintTo(const map_case &c, std::ostream *os) { *os << c.name; }

class map_test : public drvmap_test, public ::testing::WithParamInterface<map_case> {};

TEST_P(map_test, case)
{
    const map_case &c = GetParam();
    // The drive text is input and output: on success the mapping writes the port name over it, so
    // it needs a writable buffer of the full length.
    char text[EVT_PAIRVOL_LEN];
    std::snprintf(text, sizeof text, "%s", c.drive);
    // Neither is an expected value, so a success that left them unwritten would show.
    int32_t serial = -1, ldev = -1;
    ::testing::internal::CaptureStderr();
    int rc = drive2ldev(text, &serial, &ldev, nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.rc);
    // After a failure the text must still be the drive as given.
    EXPECT_EQ(std::string(text), c.text);
    if (rc == 0) {
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(ldev, c.ldev);
        EXPECT_EQ(err, "");
    } else {
        // Built from the row's drive and not from the buffer. The same line is expected on
        // standard error and in the log.
        std::string line = std::string("Could not find a mapping LDEV for this device(") + c.drive +
            ") by the inquiry command.\n";
        EXPECT_EQ(err, line);
        EXPECT_TRUE(logged(line));
    }
    if (c.log) {
        EXPECT_TRUE(logged(c.log)) << disk_log();
    }
}

// In the path with two Dsk parts the last one decides: Dsk1 leads to drive 1, hence serial 64016
// and CL2-B. Drives 3 and 4 fail with the same log line, although one reports an error and the
// other answers as a different vendor.
INSTANTIATE_TEST_SUITE_P(
    drvmap, map_test,
    ::testing::Values(map_case{"standard_data", "Harddisk0", 0, 164015, 0x123, "CL1-A", nullptr},
                      map_case{"page83_of_the_last_dsk_part", "\\\\?\\x\\Dsk0\\Dsk1", 0, 64016, 0x45, "CL2-B",
                               nullptr},
                      map_case{"missing_drive", "Harddisk7", -29, 0, 0, "Harddisk7",
                               "This device(Harddisk7) is NOT configured.\n"},
                      map_case{"no_usable_answer", "Harddisk3", -29, 0, 0, "Harddisk3",
                               "Could not get INQUIRY_P83 for this device(Harddisk3).\n"},
                      map_case{"not_an_array_disk", "Harddisk4", -29, 0, 0, "Harddisk4",
                               "Could not get INQUIRY_P83 for this device(Harddisk4).\n"},
                      map_case{"no_number", "Harddisk", -29, 0, 0, "Harddisk",
                               "Harddisk must be specified 'Harddisk#(0-N)'.\n"}),
    [](const ::testing::TestParamInfo<map_case> &i) { return std::string(i.param.name); });

TEST_F(drvmap_test, the_mu_number_reaches_a_record_only)
{
    char text[EVT_PAIRVOL_LEN] = "Harddisk2";
    int32_t serial = 0, ldev = 0;
    ASSERT_EQ(drive2ldev(text, &serial, &ldev, nullptr), 0);
    EXPECT_EQ(std::string(text), "CL1-A") << "without a record the MU# is left out";

    dev_search rec{};
    // This flag asks for the MU# to be appended to the port name, so drive 2 with mu=3 gives
    // CL1-A-3. The record also receives the number and the flag saying it is valid.
    rec.flags = DS_F_ADDSUB;
    // Filled again because the call before replaced the drive with its port name.
    std::snprintf(text, sizeof text, "Harddisk2");
    ASSERT_EQ(drive2ldev(text, &serial, &ldev, &rec), 0);
    EXPECT_EQ(std::string(text), "CL1-A-3");
    EXPECT_TRUE(rec.flags & DS_F_SUBNO);
    EXPECT_EQ(rec.subno, 3);

    // The number flag is set beforehand, as if left from an earlier drive. Drive 1 has no MU#, so
    // the mapping must remove the flag and append nothing.
    rec.flags = DS_F_SUBNO | DS_F_ADDSUB;
    std::snprintf(text, sizeof text, "Harddisk1");
    ASSERT_EQ(drive2ldev(text, &serial, &ldev, &rec), 0);
    EXPECT_FALSE(rec.flags & DS_F_SUBNO) << "a drive without a MU# (page 83h) clears the flag";
    EXPECT_EQ(std::string(text), "CL2-B");
}

TEST_F(drvmap_test, a_diskident_line_with_a_changed_character_fails_its_check)
{
    dev_search rec{};
    // The fourth value is the check. Calculated as in the last test of this file, this line gives
    // 24, so the 0 it carries does not match.
    EXPECT_EQ(diskident_parse("duoprobe", 1, "DISKIDENT: CL1-A 64015 256 0 DUO-LU Harddisk0", &rec, nullptr),
              -29);
    EXPECT_EQ(diskident_parse("duoprobe", 1, "DISKIDENT: CL1-A 64015", &rec, nullptr), -29)
        << "too few words";
}

TEST_F(drvmap_test, get_argv_expands_ranges_and_dos_names)
{
    // The words start at index 0 with no program name before them, which is why the position
    // starts at -1. A range includes both ends, and a DOS name after the dollar sign yields the
    // volume and the disk that holds it.
    argv_buf args({"0-2", "$E:", "7"});
    std::vector<std::string> got;
    int pos = -1;
    while (const char *n = get_argv(&pos, args.argc(), args.argv())) got.push_back(n);
    EXPECT_EQ(
        got,
        (std::vector<std::string>{"Harddisk0", "Harddisk1", "Harddisk2", "E:\\Vol2\\Dsk0", "Harddisk7"}));
}

// ---- the device search through the manager -------------------------------------------------

class findpair_test : public ::testing::Test {
  protected:
    mgr_fixture mgr{pair_scenario(2)}; // LDEVs 256 and 257 on port 1 (CL1-B), LUN 0 and 1
    disksim sim;
    log_capture log;

    // Publishing and serving come after the resets, which would otherwise act on the new state.
    // Drive 0 describes the unit the manager knows as LDEV 257; drive 1 carries a serial that no
    // array of the manager has.
    void SetUp() override
    {
        ASSERT_TRUE(mgr.ok());
        sqarnwin_reset();
        drvmap_reset();
        ldevpath_reset();
        scenario s;
        std::string err;
        ASSERT_EQ(scn_parse("disk drive=0 family=S3 serial=64015 ldev=257 port=CL1-B\n"
                            "disk drive=1 family=S3 serial=99999 ldev=1 port=CL1-B\n",
                            s, &err),
                  0);
        ASSERT_EQ(dsk_load(s, sim, &err), 0) << err;
        ASSERT_EQ(dsk_publish(sim), 0);
        ASSERT_EQ(dsk_serve_start(sim), 0);
        ::setenv("QARNMFCTBL", "100", 1); // no address conversion
    }
    void TearDown() override
    {
        // The serving thread works on sim, so it is stopped before the state is reset and before
        // the fixture destroys that member.
        dsk_serve_stop(sim);
        ::unsetenv("QARNMFCTBL");
        sqarnwin_reset();
        drvmap_reset();
        ldevpath_reset();
    }
};

TEST_F(findpair_test, a_drive_is_found_on_its_port)
{
    dev_search rec{};
    rec.selser = -1;
    unit_info ui{};
    ASSERT_EQ(dev_findpair("duoprobe", 1, "Harddisk0", &rec, &ui), 0);
    EXPECT_EQ(rec.serial, 64015);
    EXPECT_EQ(rec.ldev, 257);
    EXPECT_EQ(std::string(rec.name), "CL1-B");
    EXPECT_EQ(rec.port, 1);
    EXPECT_EQ(rec.unit, 0);
    EXPECT_TRUE(rec.flags & DS_F_FINDPAIR);
    ASSERT_NE(rec.result, nullptr);
    // LDEV 257 is the second unit on the port, hence port 1, target 0 and LUN 1.
    EXPECT_EQ(std::make_tuple(rec.result->port, rec.result->tid, rec.result->lun), std::make_tuple(1, 0, 1));
    ASSERT_NE(rec.inq, nullptr);
    EXPECT_EQ(std::string(rec.inq->devname), "Harddisk0");
}

TEST_F(findpair_test, failures_of_the_drive_and_the_unit)
{
    dev_search rec{};
    EXPECT_EQ(dev_findpair("duoprobe", 1, "Harddisk5", &rec, nullptr), -29);
    // Drive 1 exists and answers, so the failure comes from the search for its serial 99999. Only
    // the sign is checked.
    EXPECT_LT(dev_findpair("duoprobe", 1, "Harddisk1", &rec, nullptr), 0)
        << "an array the manager does not know";
    // The same drive is found when the second argument is 1, so the 0 alone causes -37.
    EXPECT_EQ(dev_findpair("duoprobe", 0, "Harddisk0", &rec, nullptr), -37);
}

TEST_F(findpair_test, a_diskident_line_names_its_unit)
{
    // The text the check covers: the words of the line joined by @, without the check value
    // itself.
    const char *body = "DISKIDENT:@CL1-B@64015@257@DUO-LU@Harddisk0";
    int chk = 0;
    // Exclusive or over all characters. For this body it gives 26, which goes between the LDEV and
    // DUO-LU in the line below.
    for (const char *p = body; *p; ++p) chk ^= static_cast<unsigned char>(*p);
    char line[128];
    std::snprintf(line, sizeof line, "DISKIDENT: CL1-B 64015 257 %d DUO-LU Harddisk0", chk);
    dev_search rec{};
    unit_info ui{};
    ASSERT_EQ(diskident_parse("duoprobe", 1, line, &rec, &ui), 0);
    EXPECT_EQ(std::make_tuple(rec.serial, rec.ldev, rec.unit), std::make_tuple(64015, 257, 0));
    EXPECT_EQ(std::string(rec.name), "CL1-B");
    EXPECT_EQ(std::string(rec.inq->devname), "Harddisk0");
    // The line still passes its check, so -37 comes from the second argument as it does in the
    // search by drive.
    EXPECT_EQ(diskident_parse("duoprobe", 0, line, &rec, &ui), -37);
}

} // namespace
