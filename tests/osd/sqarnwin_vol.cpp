// Drive, adapter and volume queries: display names, the volume control operations as a
// table (in use means another holder of the volume's lock file), the adapter cache and its
// walk over well-formed and malformed data, SCSI addresses, drives and volume information.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "osd/byteorder.h"
#include "osd/sqarnwin.h"
#include "osd/sqarnwin_frame.h"
#include "osd/winerr.h"
#include "tests/osd/sqw_world.h"

namespace {

// Sets up two unlike drives: C: has a target and a volume behind it, while E: is a CD-ROM with
// neither. PhysicalDrive1 is an empty device entry, enough to be opened.
class volumes : public sqw_world {
  protected:
    int holder = -1;
    void SetUp() override
    {
        sqw_world::SetUp();
        root.make_drive('C');
        root.make_drive('E', "cdrom");
        dosdev("C:", "\\Device\\HarddiskVolume1");
        root.write_file("volumes/HarddiskVolume1",
                        "volume label=\"SYS DISK\" fs=NTFS serial=0x1234abcd writeprotect=0\n"
                        "extent disk=0 offset=1048576 length=8388608\n");
        root.write_file("devices/PhysicalDrive1", "");
    }
    void TearDown() override
    {
        // Closing the descriptor also drops its lock; -1 means that the test never took one.
        if (holder >= 0) ::close(holder);
        sqw_world::TearDown();
    }
    // Another process's hold on a lock file below volumes/.
    void hold(const std::string &key)
    {
        // flock locks belong to the open file description, not to the process. This separate open
        // therefore conflicts with the layer's own lock although both are in the same process.
        holder = ::open(root.path("volumes/" + key + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_GE(holder, 0);
        // LOCK_NB makes a lock that is still held elsewhere fail the test at once instead of
        // hanging it.
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
};

} // namespace

// The result is built from two fields with a space between them. Names with a partition part fill
// both; for the others the second is empty, which is why they end in a space.
TEST(devname_short_, display_forms)
{
    EXPECT_STREQ(devname_short("\\Device\\CdRom0"), "CdRom0 ");
    EXPECT_STREQ(devname_short("\\Device\\Harddisk2\\Partition0"), "Harddisk2 Partition0");
    EXPECT_STREQ(devname_short("\\Device\\Harddisk3\\Partition1"), "Harddisk3 Partition1");
    EXPECT_STREQ(devname_short("\\Device\\HarddiskVolume3"), "HarddiskVolume3 ");
    EXPECT_STREQ(devname_short("\\Device\\Harddisk3\\DR3"), "Harddisk3\\DR3 ");
    EXPECT_STREQ(devname_short("\\Device\\Floppy"), "\\Device\\Floppy ");
}

// One row of the table: the state to prepare before the call, and the result setioctl must give
// for that device and operation.
struct ioctl_case {
    const char *name;
    const char *device;
    // Operation number as setioctl takes it: 1 locks, 2 looks for new devices, 3 rescans, 4
    // dismounts, 5 unmounts, 6 syncs and 7 just opens.
    int op;
    const char *held; // lock file key held by another, or null
    bool writeprotect;
    bool flush_fails;
    // 1 is success and 0 failure. Two results are special to a volume in use: -1 from an unmount,
    // and 2 from a sync that could not lock the volume but did not fail.
    int want;
};

class volume_control : public volumes, public ::testing::WithParamInterface<ioctl_case> {};

// Sets the last error as well as returning 0, as a failing system call would, so that the caller
// has a code to read.
int failing_flush(wdev *)
{
    SetLastError(ERROR_IO_DEVICE);
    return 0;
}

TEST_P(volume_control, outcome)
{
    const auto &k = GetParam();
    // The lock has to be taken before setioctl runs, since the operation under test meets it
    // there.
    if (k.held) hold(k.held);
    if (k.writeprotect)
        root.write_file("volumes/HarddiskVolume1",
                        "volume fs=NTFS writeprotect=1\nextent disk=0 offset=0 length=512\n");
    // The platform layer makes its system calls through the sqw_calls table, so replacing one
    // entry makes just that call fail.
    if (k.flush_fails) sqw_calls.flush = failing_flush;
    EXPECT_EQ(setioctl(k.device, k.op), k.want);
    if (k.want == 2) {
        // The failed lock stays recorded for the caller's report.
        EXPECT_NE(qarndg_es.flags & QDG_EF_CALL, 0u);
    } else {
        // The other outcomes, plain failures included, must leave no error record pending.
        EXPECT_EQ(qarndg_es.flags, 0u);
    }
}

// The rows show how a volume and a physical drive differ when in use: unmount gives -1 for C: but
// 0 for PhysicalDrive1, and sync gives 2 against 0. Operation 7 returns 0 whether or not the
// device exists. The lambda turns the row name into the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, volume_control,
    ::testing::Values(
        ioctl_case{"lock_free", "\\\\.\\C:", 1, nullptr, false, false, 1},
        ioctl_case{"lock_in_use", "\\\\.\\C:", 1, "HarddiskVolume1", false, false, 0},
        ioctl_case{"unmount_free", "\\\\.\\C:", 5, nullptr, false, false, 1},
        ioctl_case{"unmount_in_use", "\\\\.\\C:", 5, "HarddiskVolume1", false, false, -1},
        ioctl_case{"sync_free", "\\\\.\\C:", 6, nullptr, false, false, 1},
        ioctl_case{"sync_in_use_flushes", "\\\\.\\C:", 6, "HarddiskVolume1", false, false, 2},
        ioctl_case{"sync_in_use_write_protected", "\\\\.\\C:", 6, "HarddiskVolume1", true, false, 2},
        ioctl_case{"sync_in_use_flush_fails", "\\\\.\\C:", 6, "HarddiskVolume1", false, true, 0},
        ioctl_case{"unmount_physical_in_use", "\\\\.\\PhysicalDrive1", 5, "PhysicalDrive1", false, false, 0},
        ioctl_case{"sync_physical_in_use", "\\\\.\\PhysicalDrive1", 6, "PhysicalDrive1", false, false, 0},
        ioctl_case{"new_devices", "\\\\.\\PhysicalDrive1", 2, nullptr, false, false, 1},
        ioctl_case{"rescan", "\\\\.\\PhysicalDrive1", 3, nullptr, false, false, 1},
        ioctl_case{"dismount", "\\\\.\\C:", 4, nullptr, false, false, 1},
        ioctl_case{"open_only", "\\\\.\\C:", 7, nullptr, false, false, 0},
        ioctl_case{"open_only_missing", "\\\\.\\PhysicalDrive9", 7, nullptr, false, false, 0},
        ioctl_case{"missing", "\\\\.\\PhysicalDrive9", 1, nullptr, false, false, 0}),
    [](const auto &i) { return std::string(i.param.name); });

wdev *failing_open(const char *, uint32_t, uint32_t, uint32_t)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

int failing_ioctl(wdev *, uint32_t, const void *, uint32_t, void *, uint32_t, uint32_t *)
{
    SetLastError(ERROR_IO_DEVICE);
    return 0;
}

// The number of the line of the platform layer's source that holds text.
int source_line(const char *text)
{
    // Reads the source tree while the test runs, so DUO_SOURCE_DIR must still be valid on the
    // machine that runs it.
    std::ifstream in(std::string(DUO_SOURCE_DIR) + "/osd/sqarnwin_vol.cpp");
    std::string line;
    // Counts from 1 like __LINE__ and stops at the first match, so a text that occurs more than
    // once gives its earliest line.
    for (int n = 1; std::getline(in, line); n++)
        if (line.find(text) != std::string::npos) return n;
    // No line has the number 0, so the caller can tell a text that was not found.
    return 0;
}

TEST_F(volumes, a_failure_record_names_the_line_of_the_failing_call)
{
    // The site texts must match the source character for character and lie on one line there.
    // Reformatting those calls means changing them here too.
    const struct {
        const char *call; // the call that fails through the table
        const char *site; // the text of its record's line in the source
    } cases[] = {
        {"open", "\"#CreateFile\", \"setioctl\""},
        {"ioctl", "if (!r) qarndg_callerr(QDG_REPORT, SRC, \"#DeviceIoControl\", \"setioctl\")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        // Each round needs a fresh call table and an empty log. With failing_open still in place,
        // the second round would stop at the open and record the wrong line.
        sqarnwin_reset();
        sqw_log().clear();
        if (std::strcmp(c.call, "open") == 0) sqw_calls.open = failing_open;
        if (std::strcmp(c.call, "ioctl") == 0) sqw_calls.ioctl = failing_ioctl;
        EXPECT_EQ(setioctl("\\\\.\\PhysicalDrive1", 2), 0);
        const int line = source_line(c.site);
        ASSERT_GT(line, 0);
        EXPECT_NE(sqw_log().find("SrcLine: " + std::to_string(line) + "\n"), std::string::npos) << sqw_log();
    }
}

TEST_F(volumes, lock_is_released_when_the_call_returns)
{
    EXPECT_EQ(setioctl("\\\\.\\C:", 1), 1);
    EXPECT_EQ(setioctl("\\\\.\\C:", 5), 1);
    // Taking the lock here also shows that the two calls above let go of it, as hold does not
    // wait. The -1 that follows shows that the unmount really looks at this lock.
    hold("HarddiskVolume1");
    EXPECT_EQ(setioctl("\\\\.\\C:", 5), -1);
}

// ---------------------------------------------------------------------------------------
// The adapter cache

namespace {

// Two buses with different initiators, so that a test can tell which bus an entry was found on.
// The drive numbers link entries to PhysicalDrive names, and drive 4 is the one the address test
// looks up.
constexpr const char *ADAPTER =
    "bus id=0 initiator=7\n"
    "bus id=1 initiator=6\n"
    "dev bus=0 path=0 target=1 lun=0 drive=1 "
    "inquiry=0000050200000000414243444546474844554f2d4c55202020202020202020202030303031\n"
    "dev bus=0 path=0 target=2 lun=0 drive=2 inquiry=0000050200\n"
    "dev bus=1 path=1 target=5 lun=3 drive=4 inquiry=0000\n";

int opens = 0;
wdev *counting_open(const char *n, uint32_t a, uint32_t s, uint32_t f)
{
    ++opens;
    // Calls the host function directly. Going through sqw_calls.open would call this function
    // again without end.
    return sqw_hostcalls.open(n, a, s, f);
}

} // namespace

TEST_F(volumes, adapter_entry_by_address_with_its_initiator)
{
    root.write_file("adapters/scsi2", ADAPTER);
    int init = -1;
    const uint8_t *inq = getinqinfo(1, 2, 0, 1, 0, &init);
    ASSERT_NE(inq, nullptr);
    EXPECT_EQ(init, 7);
    // The vendor field of SCSI inquiry data is 8 bytes long at offset 8. Reading 7 characters
    // there means that its last byte gave way to a terminator; the 16-byte product field at offset
    // 16 likewise reads as 15.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(inq + 8)), "ABCDEFG");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(inq + 16)), "DUO-LU         ");
    ASSERT_NE(getinqinfo(1, 2, 1, 5, 3, &init), nullptr);
    EXPECT_EQ(init, 6);
    // A value that no bus has, to show that a failed lookup leaves the caller's variable alone.
    init = 42;
    EXPECT_EQ(getinqinfo(1, 2, 0, 9, 0, &init), nullptr);
    EXPECT_EQ(init, 42);
    EXPECT_EQ(getinqinfo(0, 3, 0, 1, 0, &init), nullptr); // no such adapter
}

TEST_F(volumes, adapter_walk_gives_every_entry_in_bus_order)
{
    root.write_file("adapters/scsi2", ADAPTER);
    int bus = 0, init = -1;
    std::vector<std::pair<int, int>> seen; // (bus, target)
    // A null entry starts the walk, and each later call takes the entry before it. The bus number
    // is updated through the pointer when the walk moves on to the next bus, so it has to be kept
    // between calls.
    for (const SCSI_INQUIRY_DATA *e = nxtinqinfo(2, &bus, nullptr, &init); e;
         e = nxtinqinfo(2, &bus, e, &init))
        seen.emplace_back(bus * 10 + init, e->TargetId);
    // The first number packs bus and initiator as bus * 10 + initiator: 0 * 10 + 7 = 7 for bus 0
    // and 1 * 10 + 6 = 16 for bus 1.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{7, 1}, {7, 2}, {16, 5}}));
}

TEST_F(volumes, adapter_is_read_once_for_the_same_port)
{
    root.write_file("adapters/scsi2", ADAPTER);
    sqw_calls.open = counting_open;
    opens = 0;
    EXPECT_EQ(setinqinfo(0, 2), 1);
    EXPECT_EQ(setinqinfo(0, 2), 1);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(setinqinfo(0, 5), 0); // a failed load empties the cache
    EXPECT_EQ(setinqinfo(0, 2), 1);
    // One open for the first load, none for the repeat, one for the failed port 5, and one more
    // because port 2 then had to be read again.
    EXPECT_EQ(opens, 3);
}

TEST(adapter_data, malformed_chains_and_offsets_end_the_walk)
{
    // Without the fixture the test clears the cache itself, here and at the end, so that the
    // handmade data does not reach other tests.
    sqarnwin_reset();
    std::vector<uint8_t> b(64, 0);
    // Bus records are 8 bytes each from offset 4, so 200 of them would end at 4 + 200 * 8 = 1604
    // in a block of 64 bytes.
    b[0] = 200;               // more buses than the data holds
    put_le32(&b[4 + 4], 16);  // bus 0: first entry at 16
    b[16] = 0, b[17] = 1;     // path 0, target 1
    put_le32(&b[16 + 4], 4);  // 4 inquiry bytes
    put_le32(&b[16 + 8], 16); // next: itself
    setinqinfo_raw(0, b.data(), b.size());
    int init = 0;
    // Target 9 is not in the chain, so the search has to follow the link of the entry at 16 back
    // to itself and still come to an end.
    EXPECT_EQ(getinqinfo(0, 0, 0, 9, 0, &init), nullptr); // loops are cut
    int bus = 0;
    const SCSI_INQUIRY_DATA *e = nxtinqinfo(0, &bus, nullptr, &init);
    ASSERT_NE(e, nullptr);
    int steps = 0;
    while (e && steps < 1000) e = nxtinqinfo(0, &bus, e, &init), ++steps;
    // The cap of 1000 turns an endless walk into a failed check instead of a hang.
    EXPECT_LT(steps, 1000);

    put_le32(&b[16 + 4], 1000); // a length past the data
    setinqinfo_raw(0, b.data(), b.size());
    bus = 0;
    // The address matches the entry, but 1000 bytes from offset 16 run past the 64 available, so
    // it is refused rather than returned cut short.
    EXPECT_EQ(getinqinfo(0, 0, 0, 1, 0, &init), nullptr);
    // Adding 16 to this offset wraps to 0 in 32 bits, so a bounds check on a 32-bit sum could be
    // passed by mistake.
    put_le32(&b[4 + 4], 0xFFFFFFF0u); // an offset past the data
    setinqinfo_raw(0, b.data(), b.size());
    EXPECT_EQ(nxtinqinfo(0, &bus, nullptr, &init), nullptr);
    sqarnwin_reset();
}

// ---------------------------------------------------------------------------------------
// SCSI address, drives, volume information

TEST_F(volumes, scsi_address_of_a_drive)
{
    root.write_file("adapters/scsi2", ADAPTER);
    SCSI_ADDRESS *a = getscport(0, 4);
    // The adapter file already names drive 4, yet the device must exist first. This marker is
    // distinct from null, which is the answer for a device that exists but has no address.
    EXPECT_EQ(a, SCSI_ADDR_NODEV); // drive 4 has no device entry
    root.write_file("devices/PhysicalDrive4", "");
    a = getscport(0, 4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, SCSI_ADDR_NODEV);
    EXPECT_EQ(a->PortNumber, 2);
    EXPECT_EQ(a->PathId, 1);
    EXPECT_EQ(a->TargetId, 5);
    EXPECT_EQ(a->Lun, 3);
    root.write_file("devices/PhysicalDrive6", "");
    EXPECT_EQ(getscport(0, 6), nullptr); // no address known: reported whatever the flag
    EXPECT_TRUE(logged("getscport"));
}

TEST_F(volumes, drives_and_their_targets)
{
    EXPECT_EQ(isfixdrive(0, 0), 0);
    EXPECT_EQ(isfixdrive(1, 5), 0); // E: is a CD-ROM
    // The first argument picks the test: 1 accepts fixed disks, 0 accepts other types too, which
    // is why E: passes here and not above.
    EXPECT_EQ(isfixdrive(0, 5), 1);
    EXPECT_EQ(isfixdrive(1, 3), 1);
    EXPECT_STREQ(qrydrive(1, 3, nullptr), "\\Device\\HarddiskVolume1");
    // Null for another reason than the next line: E: is refused as a CD-ROM before its missing
    // target matters.
    EXPECT_EQ(qrydrive(1, 5, nullptr), nullptr);
    EXPECT_EQ(qrydrive(0, 5, nullptr), nullptr); // E: has no target
    EXPECT_STREQ(phtoldrive("\\Device\\HarddiskVolume1"), "C:");
    EXPECT_EQ(phtoldrive("\\Device\\HarddiskVolume7"), nullptr);
}

TEST_F(volumes, windows_drive)
{
    EXPECT_EQ(getwindrv(), 0);
    EXPECT_TRUE(logged("SysCall: Get_WindowsDirectory"));
    ::setenv("windir", "D:\\WINDOWS", 1);
    // Only the drive letter counts, numbered from A as 1, so D gives 4.
    EXPECT_EQ(getwindrv(), 4);
}

TEST_F(volumes, label_file_system_and_serial)
{
    volinfo *v = getvolfmt(1, 3, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->label, "SYS DISK");
    EXPECT_STREQ(v->fsname, "NTFS");
    EXPECT_EQ(v->serial, 0x1234abcdu);
    // A first argument of 0 keeps the failure out of the log, and 1 reports it. The quiet call
    // comes first so that the log can be checked while still empty.
    EXPECT_EQ(getvolfmt(0, 5, nullptr), nullptr);
    EXPECT_EQ(sqw_log(), "");
    EXPECT_EQ(getvolfmt(1, 5, nullptr), nullptr);
    EXPECT_TRUE(logged("GetVolumeInformation"));

    // The volume file keeps its label between quotes, so quotes inside the label must survive both
    // the write and the read back. The file system name is checked again because a new label must
    // leave the other values in place.
    EXPECT_NE(setvollbl(3, "NEW \"LBL\""), 0);
    v = getvolfmt(1, 3, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->label, "NEW \"LBL\"");
    EXPECT_STREQ(v->fsname, "NTFS");
}
