// The device layer against the simulated disks over the frame protocol: recognition of each
// array family and port form, the faults a disk can show (not ready, check condition, no
// answer), the signature read of command devices, and mount points through the mountvol
// stand-in.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "osd/sqarnwin.h"
#include "osd/sqarnwin_frame.h"
#include "osd/winerr.h"
#include "standin/disksim/disksim.h"
#include "tests/osd/sqw_world.h"
#include "tests/support/fakeclock.h"

namespace {

// Tests on this fixture put a scenario text in place with world(), which parses it, loads it into
// sim, publishes the result and, unless told otherwise, starts the disk server. They then call the
// osd functions and check the results, the last error and the log. The flag serving records that
// the server runs, so a test that stops it by hand must also clear the flag. The sense and load
// tests further down need no server and call dsk_answer and dsk_load directly.
class served : public sqw_world {
  protected:
    disksim sim;
    bool serving = false;
    void TearDown() override
    {
        // The server is stopped before the base class takes its world down. After world() with
        // serve false, or after a failed start, the flag is still false and nothing is stopped.
        if (serving) dsk_serve_stop(sim);
        sqw_world::TearDown();
    }
    // Each step needs the result of the one before. A failed ASSERT returns from this helper
    // alone, so the calling test body still runs on.
    void world(const std::string &text, bool serve = true)
    {
        scenario s;
        std::string err;
        ASSERT_EQ(scn_parse(text, s, &err), 0) << err;
        ASSERT_EQ(dsk_load(s, sim, &err), 0) << err;
        ASSERT_EQ(dsk_publish(sim), 0);
        if (serve) {
            ASSERT_EQ(dsk_serve_start(sim), 0);
            serving = true;
        }
    }
};

// A row holds the record text and the values that must come back from it; the two are written
// separately and must be changed together.
struct family_case {
    const char *name;
    const char *disk; // attributes of a "disk drive=1 ..." record
    int serial;
    int ldev;
    const char *port;
};

// The served fixture is already a gtest Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class recognition : public served, public ::testing::WithParamInterface<family_case> {};

TEST_P(recognition, serial_ldev_and_port_from_the_served_disk)
{
    const auto &k = GetParam();
    world(std::string("disk drive=1 ") + k.disk + "\n");
    sdev_info *in = sdev_inq83(0, 1, 1, nullptr);
    // There are two failure values, null and SDEV_NODEV, and both must be ruled out before the
    // result is dereferenced.
    ASSERT_NE(in, nullptr) << sqw_log();
    ASSERT_NE(in, SDEV_NODEV) << sqw_log();
    EXPECT_EQ(in->serial, k.serial);
    EXPECT_EQ(in->ldev, k.ldev);
    EXPECT_STREQ(in->port, k.port);
}

// The last argument names each test after its row, so row names must be unique and hold just
// letters, digits and underscores. Numbers in a record may be decimal or hex: serial=0xfa0b is
// 64011 and ldev=0x12c is 300.
INSTANTIATE_TEST_SUITE_P(
    families, recognition,
    ::testing::Values(
        family_case{"S1_series", "family=S1 digit=1 serial=91234567 ldev=0x1f port=CL1-B", 91234567, 0x1f,
                    "CL1-B"},
        family_case{"S1_code", "family=S1 serial=12345678 ldev=0x20 port=CL3-D", 12345678, 0x20, "CL3-D"},
        family_case{"S2", "family=S2 serial=741394 ldev=0x300 port=CLA-A", 741394, 0x300, "CLA-A"},
        family_case{"S3_four", "family=S3 code=0 serial=0xfa0b ldev=0x12c port=CLG-R", 0xfa0b, 0x12c,
                    "CLG-R"},
        family_case{"S3_three", "family=S3 code=1 serial=4660 ldev=1 port=CL1-A", 4660, 1, "CL1-A"},
        family_case{"S3_two", "family=S3 code=3 serial=77 ldev=2 port=CL2-A", 77, 2, "CL2-A"},
        family_case{"V1", "family=V1 code=0 serial=4011001 ldev=513 port=CL5-E", 4011001, 513, "CL5-E"},
        family_case{"V2", "family=V2 code=1 serial=0x1f2e ldev=0x3a0 port=CL2-C", 0x1f2e, 0x3a0, "CL2-C"},
        family_case{"V2_long", "family=V2 code=4 serial=0xa1b2c ldev=7 port=CL1-J", 0xa1b2c, 7, "CL1-J"},
        family_case{"V2_series", "family=V2 digit=1 serial=741394 ldev=8 port=CL1-P", 741394, 8, "CL1-P"},
        family_case{"V3", "family=V3 code=0 serial=9876 ldev=123 port=CL1-A", 9876, 123, "CL1-A"},
        family_case{"V3_series", "family=V3 digit=1 serial=90001234 ldev=65 port=CL3-C", 90001234, 65,
                    "CL3-C"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(served, two_character_code_takes_no_attribute_bytes)
{
    // The two records differ just in drive and code, so the missing attributes of drive 1 can come
    // from nothing but its code.
    world("disk drive=1 family=S3 code=3 attr=0x01020304 mu=5\n"
          "disk drive=2 family=S3 code=0 attr=0x01020304 mu=5\n");
    sdev_info *in = sdev_inq83(0, 1, 1, nullptr);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in, SDEV_NODEV) << sqw_log();
    EXPECT_EQ(in->attr[0], 0);
    EXPECT_EQ(in->muflag, 0);
    in = sdev_inq83(0, 0, 2, nullptr);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in, SDEV_NODEV);
    // The attribute value is laid out high byte first: 0x01020304 gives attr[0] = 1 and attr[3] =
    // 4. With mu=5 the flag is set and mun holds the 5.
    EXPECT_EQ(in->attr[0], 1);
    EXPECT_EQ(in->attr[3], 4);
    EXPECT_EQ(in->muflag, 1);
    EXPECT_EQ(in->mun, 5);
}

TEST_F(served, not_ready_disk_falls_back_to_its_storage_properties)
{
    // Between them the two disks show that serial, port and LDEV number can all be had without a
    // ready disk.
    world("disk drive=2 family=S3 serial=555 ldev=9 port=CL4-B fault=notready\n"
          "disk drive=3 family=V1 serial=444 ldev=10 port=CL1-C fault=notready\n");
    sdev_info *in = sdev_inq83(0, 1, 2, nullptr);
    ASSERT_NE(in, nullptr) << sqw_log();
    ASSERT_NE(in, SDEV_NODEV) << sqw_log();
    EXPECT_EQ(in->serial, 555);
    EXPECT_STREQ(in->port, "CL4-B");
    in = sdev_inq83(0, 1, 3, nullptr);
    ASSERT_NE(in, nullptr) << sqw_log();
    ASSERT_NE(in, SDEV_NODEV) << sqw_log();
    EXPECT_EQ(in->serial, 444);
    EXPECT_EQ(in->ldev, 10);
}

TEST_F(served, check_condition_gives_null_with_its_sense)
{
    world("disk drive=1 family=S3 fault=check sensekey=2 asc=0x04\n");
    // A check condition gives null, whereas a missing drive or a timeout gives SDEV_NODEV. The
    // logged key and code are those set in the record.
    EXPECT_EQ(sdev_inq83(0, 1, 1, nullptr), nullptr);
    EXPECT_TRUE(logged("SKEY = 0x02, ASC  = 0x04\n")) << sqw_log();
}

TEST_F(served, disk_that_does_not_answer_times_out)
{
    fake_clock fc;
    world("disk drive=1 family=S3 fault=noanswer\n");
    ::setenv("QARNCM_INQ_TOV", "30000", 1);
    version_reset();
    // Both readings are taken from the fake clock, so the 32 seconds are measured in its time.
    int64_t t0 = fc.mono_us();
    EXPECT_EQ(sdev_inq83(0, 1, 1, nullptr), SDEV_NODEV);
    EXPECT_GE(fc.mono_us() - t0, 32000000); // 30000 / 1000 + 2 seconds
    EXPECT_TRUE(logged("LastErr: 121")) << sqw_log();
}

TEST_F(served, missing_drive_and_dead_server)
{
    world("disk drive=1 family=S3\n");
    // The server is up here, but the scenario has no drive 4.
    EXPECT_EQ(sdev_inq83(0, 0, 4, nullptr), SDEV_NODEV);
    dsk_serve_stop(sim);
    // Cleared by hand so that TearDown does not stop the server a second time.
    serving = false;
    // Drive 1 is in the scenario, yet with no server it looks like a drive that does not exist.
    EXPECT_EQ(sdev_inq83(0, 0, 1, nullptr), SDEV_NODEV);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(served, signature_of_served_command_devices)
{
    world("disk drive=1 family=S3 cmddev=1 serial=64015 ldev=16\n"
          "disk drive=2 family=S3 cmddev=1 serial=7 sysdata=ZM sysserial=410001\n"
          "disk drive=3 family=S3 cmddev=1 sysdata=bad\n"
          "disk drive=4 family=S3 cmddev=1 sysserialhex=f0f0c1\n"
          "disk drive=5 family=S3\n");
    // Drive 1 gives its serial. On drive 2 sysserial wins over serial=7. The bad system data of
    // drive 3 and the plain disk 5 give -4. The result -1 does not tell an absent drive from a
    // present one: drive 6 does not exist, while drive 4 does.
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive1"), 64015);
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive2"), 410001);
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive3"), -4);
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive4"), -1);
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive5"), -4);
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive6"), -1);
    // The reverse look-up: from a name holding the serial to the drive whose signature matches,
    // here drive 1.
    EXPECT_STREQ(cmdtophdr("\\\\.\\CMD-64015"), "\\\\.\\PhysicalDrive1");
}

TEST_F(served, volume_reads_reach_the_disk_of_its_first_extent)
{
    // The extent reads disk:offset:length, so the volume starts at offset 0 of disk 1, and both
    // its letter and its name must lead to that disk's serial 321.
    world("disk drive=1 family=S3 cmddev=1 serial=321\n"
          "volume name=Volume{c1} target=\\Device\\HarddiskVolume9 letter=F extent=1:0:40000000\n");
    EXPECT_EQ(rdcmdsig("\\\\.\\F:"), 321);
    EXPECT_EQ(rdcmdsig("\\\\.\\Volume{c1}"), 321);
}

// ---------------------------------------------------------------------------------------
// Mount points through the mountvol stand-in

TEST_F(served, mount_points_listed_unmounted_and_mounted_again)
{
    install_mountvol();
    root.make_drive('C');
    // The final false keeps the disk server off; these calls work from the published volumes.
    world("volume name=Volume{aaaa} target=\\Device\\HarddiskVolume1 letter=C\n"
          "volume name=Volume{bbbb} target=\\Device\\HarddiskVolume2 mount=C:\\mnt\\data\\ fs=FAT32 "
          "extent=1:0:100\n",
          false);
    EXPECT_STREQ(findmntvol("C:\\mnt\\data"), "Volume{bbbb}");
    char t[256];
    // A result of 0 means failure, and t is not initialised, so this must hold before t is read.
    ASSERT_GT(qrydospath("C:\\mnt\\data\\", t, sizeof t), 0u);
    EXPECT_STREQ(t, "\\Device\\HarddiskVolume2");

    // Removing and mounting again is a round trip: the volume is given back by its device target,
    // and the look-up must find its name again. The path is passed both with and without its
    // closing backslash.
    EXPECT_EQ(defdosdev(DDD_REMOVE_DEFINITION, "C:\\mnt\\data", nullptr), 1);
    EXPECT_EQ(findmntvol("C:\\mnt\\data"), nullptr);
    EXPECT_EQ(defdosdev(DDD_RAW_TARGET_PATH, "C:\\mnt\\data\\", "\\Device\\HarddiskVolume2"), 1);
    EXPECT_STREQ(findmntvol("C:\\mnt\\data"), "Volume{bbbb}");

    // A mount point's path reaches its volume: its file system, and its lock.
    volinfo *vi = getvolfmt(1, 0, "C:\\mnt\\data");
    ASSERT_NE(vi, nullptr) << sqw_log();
    EXPECT_STREQ(vi->fsname, "FAT32");
    EXPECT_EQ(setioctl("\\\\.\\C:\\mnt\\data\\", 1), 1);
    // The test opens the lock file itself because flock conflicts between separate opens, even
    // within one process. LOCK_NB makes a lock still held fail at once instead of hanging the
    // test.
    int other = ::open(root.path("volumes/HarddiskVolume2.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    // With HarddiskVolume2 locked, the call through the mount point must fail, while the same call
    // on C: works because C: is HarddiskVolume1. A path wrongly taken for its drive letter would
    // show up here.
    EXPECT_EQ(setioctl("\\\\.\\C:\\mnt\\data", 5), -1);
    EXPECT_EQ(setioctl("\\\\.\\C:", 5), 1);
    ::close(other);

    // Drive letters go through mountvol too, and a new letter becomes a drive.
    EXPECT_EQ(defdosdev(DDD_RAW_TARGET_PATH, "G:\\", "\\Device\\HarddiskVolume2"), 1);
    // Drives count from A = 1, so 7 is G.
    EXPECT_STREQ(qrydrive(1, 7, nullptr), "\\Device\\HarddiskVolume2");
    EXPECT_EQ(defdosdev(DDD_REMOVE_DEFINITION, "G:\\", nullptr), 1);
    EXPECT_EQ(qrydrive(0, 7, nullptr), nullptr);
}

TEST_F(served, mountvol_refuses_paths_outside_the_root)
{
    install_mountvol();
    root.make_drive('C');
    world("volume name=Volume{bbbb} target=\\Device\\HarddiskVolume2\n", false);
    // Success is 1 and refusal 0; the look-up below checks that no mount point was left behind.
    EXPECT_EQ(defdosdev(DDD_RAW_TARGET_PATH, "C:\\..\\..\\..\\tmp\\", "\\Device\\HarddiskVolume2"), 0);
    EXPECT_TRUE(logged("faiied with rc = [0x00000001]")) << sqw_log();
    EXPECT_EQ(findmntvol("C:\\..\\..\\..\\tmp"), nullptr);
}

// A refused or failing SCSI frame answers CHECK CONDITION with fixed-format sense data.
struct sense_case {
    const char *name;
    // With DSK_OK the refusal comes from the command itself; with DSK_CHECK the disk's own sense
    // is reported.
    int fault;
    std::vector<uint8_t> cdb;
    uint8_t key, asc, ascq;
};

class sense_answer : public ::testing::TestWithParam<sense_case> {};

TEST_P(sense_answer, is_check_condition_with_its_sense_bytes)
{
    const sense_case &c = GetParam();
    dsk_disk d;
    d.fault = c.fault;
    // Set in all rows, so a row expecting key 5 also proves that a refused command does not report
    // the disk's sense.
    d.sense_key = 2, d.asc = 4, d.ascq = 1;
    frm_req rq{};
    rq.op = FRM_OP_SCSI;
    rq.cdblen = uint8_t(c.cdb.size());
    // The request leaves room for 255 bytes, so an empty data part in the reply is not for lack of
    // space.
    rq.datalen = 255;
    std::copy(c.cdb.begin(), c.cdb.end(), rq.cdb);
    std::vector<uint8_t> out;
    ASSERT_TRUE(dsk_answer(d, rq, nullptr, out));
    // The header must be complete before frm_get_rsp reads it.
    ASSERT_GE(out.size(), FRM_RSPHDR);
    frm_rsp r{};
    ASSERT_EQ(frm_get_rsp(out.data(), r), 0);
    // The exchange itself succeeded; the failure is carried by SCSI status 2, CHECK CONDITION.
    EXPECT_EQ(r.winerr, 0u);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.datalen, 0u);
    ASSERT_EQ(r.senselen, 18);
    ASSERT_EQ(out.size(), FRM_RSPHDR + 18);
    std::vector<uint8_t> want(18, 0);
    // In fixed format 0x70 marks a current error, and byte 7 counts the bytes after it: 18 - 8 =
    // 10. The whole block is compared, so the other bytes must be zero.
    want[0] = 0x70, want[2] = c.key, want[7] = 10, want[12] = c.asc, want[13] = c.ascq;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + FRM_RSPHDR, out.end()), want);
}

// Key 5 is an illegal request, with 0x20 for an unknown opcode and 0x24 for a bad CDB field. The
// third row names page 0x83 without the EVPD bit that a page needs.
INSTANTIATE_TEST_SUITE_P(
    cases, sense_answer,
    ::testing::Values(sense_case{"unknown_opcode", DSK_OK, {0xA0, 0, 0, 0, 0, 0}, 5, 0x20, 0},
                      sense_case{"unserved_vpd_page", DSK_OK, {0x12, 1, 0x80, 0, 255, 0}, 5, 0x24, 0},
                      sense_case{
                          "standard_inquiry_with_a_page", DSK_OK, {0x12, 0, 0x83, 0, 255, 0}, 5, 0x24, 0},
                      sense_case{"disk_fault", DSK_CHECK, {0x12, 0, 0, 0, 255, 0}, 2, 4, 1}),
    [](const auto &i) { return std::string(i.param.name); });

// Disks are read before volumes, but every error of the file is reported in line order.
TEST(disksim_load, reports_every_error_in_line_order)
{
    scenario s;
    std::string err;
    // Parsing succeeds because the records are well formed; their mistakes come out in dsk_load.
    ASSERT_EQ(scn_parse("volume name=x target=y\n"
                        "disk drive=1 family=S3 serial=1 ldev=1 port=CL1-A\n"
                        "disk drive=1 family=S3 serial=1 ldev=2 port=CL1-A\n"
                        "volume name=Volume{1} target=\\Device\\V1 extent=1:2\n"
                        "disk family=S3\n",
                        s, &err),
              0);
    disksim sim;
    EXPECT_EQ(dsk_load(s, sim, &err), -1);
    EXPECT_EQ(err,
              "line 1: volume needs name=Volume{...} and target=\\Device\\...\n"
              "line 3: drive used twice\n"
              "line 4: extent=disk:offset:length\n"
              "line 5: disk needs drive=0..999");
}

} // namespace
