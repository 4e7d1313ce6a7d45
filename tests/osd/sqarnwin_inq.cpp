// Device inquiry: the standard and page 83h readers on exact answer bytes, the request and
// its time-out, the not-ready fallback through the storage properties, check conditions, and
// the command-device signature read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/arraymodel.h"
#include "lib/general.h"
#include "osd/sqarnwin.h"
#include "osd/winerr.h"
#include "tests/osd/sqw_world.h"

namespace {

using bytes = std::vector<uint8_t>;

// Writes s at the given offset and grows the buffer with blanks if needed, but never shrinks it.
// The length byte of an answer is not touched: with additional length 42 the 47 bytes grow to hold
// the code and numbers from byte 36, while byte 4 still says 42.
void put(bytes &b, size_t at, const std::string &s)
{
    if (b.size() < at + s.size()) b.resize(at + s.size(), ' ');
    std::memcpy(&b[at], s.data(), s.size());
}

// Standard data with the given additional length; bytes 36.. from body.
bytes stdans(int addlen, const std::string &product, const std::string &body)
{
    // Byte 4 counts the bytes after itself, so the whole answer is 5 longer: 123 gives 128 bytes,
    // 59 gives 64.
    bytes b(size_t(5 + addlen), 0);
    b[4] = uint8_t(addlen);
    put(b, 8, "ZORVANE ");
    std::string p = product;
    // The product field is 16 bytes wide; a shorter name is filled with blanks and a longer one is
    // cut, so it can't run into the body at byte 36.
    p.resize(16, ' ');
    put(b, 16, p);
    put(b, 36, body);
    return b;
}

// Takes the code from the model table, so the answers built here follow that table. An entry that
// isn't found gives an empty string, which would shift the fields after it to the left.
std::string code(unsigned group, am_kind kind, int n)
{
    const am_code *c = am_find(group, kind, n);
    return c ? std::string(c->text, c->len) : "";
}

// Page 83h with a 20-byte first identifier and the two bytes of the second.
bytes page83(const std::string &ident, uint8_t b32, uint8_t b33, uint8_t pagelen = 30)
{
    // 34 bytes are the 4-byte page header and the 30 bytes that the page length counts. The first
    // identifier has its header at 4 to 7 and its text at 8 to 27; the second has its header at 28
    // to 31 and its two bytes at 32 and 33. pagelen changes only the length byte, not the size of
    // the buffer.
    bytes b(34, 0);
    b[1] = 0x83;
    b[3] = pagelen;
    b[7] = 20;
    std::string t = ident;
    t.resize(20, ' ');
    put(b, 8, t);
    b[31] = 2;
    b[32] = b32;
    b[33] = b33;
    return b;
}

// The answers the pass-through hook gives.
struct fake_disk {
    bytes std_data, vpd;
    uint32_t fail = 0; // a Windows error for every request
    uint8_t status = 0;
    bytes sense;
    uint32_t last_timeout = 0;
    // Counts failed requests too, so a test can tell one pass from two.
    int requests = 0;
} fd;

// Stands in for the pass-through call: 0 with the last error set means that the request itself
// failed, 1 that the disk answered, whatever its SCSI status.
int fake_scsi(wdev *, scsi_cmd *c)
{
    ++fd.requests;
    fd.last_timeout = c->timeout_ms;
    if (fd.fail) {
        SetLastError(fd.fail);
        return 0;
    }
    c->status = fd.status;
    // senselen and datalen come in as the room in the buffers and go out as the bytes given, so a
    // longer prepared answer is cut to fit.
    c->senselen = uint8_t(std::min<size_t>(fd.sense.size(), c->senselen));
    if (c->senselen) std::memcpy(c->sense, fd.sense.data(), c->senselen);
    // Bit 0 of CDB byte 1 asks an INQUIRY for a vital product data page; without it the standard
    // data is returned.
    const bytes &src = (c->cdb[1] & 1) ? fd.vpd : fd.std_data;
    c->datalen = uint32_t(std::min<size_t>(src.size(), c->datalen));
    if (c->datalen) std::memcpy(c->data, src.data(), c->datalen);
    return 1;
}

class inquiry : public sqw_world {
  protected:
    void SetUp() override
    {
        sqw_world::SetUp();
        // fd is a global that outlives a test, so an error or status set by one test must not
        // reach the next.
        fd = fake_disk{};
        root.write_file("devices/PhysicalDrive3", "");
        sqw_scsi = fake_scsi;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------
// The readers

TEST(inquiry_std, s3_answer_gives_serial_ldev_port_and_the_attribute_bytes)
{
    bytes b = stdans(123, "DUO-LU", code(AM_S3, AM_CODE, 0) + "FA0B012C cb");
    // Each byte tests one offset: 52 and 55 are attr[0] and attr[3], 96 is ext[0], and 122 and 123
    // form the MU number high byte first, 0x0102.
    b[52] = 1, b[55] = 4, b[96] = 7, b[122] = 0x01, b[123] = 0x02;
    sdev_info in{};
    ASSERT_EQ(sdev_parse_std(b.data(), b.size(), 0, &in), 1);
    EXPECT_EQ(in.serial, 0xFA0B);
    EXPECT_EQ(in.ldev, 0x012C);
    EXPECT_STREQ(in.port, "CLC-B");
    EXPECT_STREQ(in.vendor, "ZORVANE ");
    EXPECT_EQ(in.cmddev, 0);
    EXPECT_EQ(in.attr[0], 1);
    EXPECT_EQ(in.attr[3], 4);
    EXPECT_EQ(in.extflag, 1);
    EXPECT_EQ(in.ext[0], 7);
    EXPECT_EQ(in.muflag, 1);
    EXPECT_EQ(in.mun, 0x0102);
}

TEST(inquiry_std, command_device_gets_the_mu_number_but_no_attribute_or_extended_bytes)
{
    bytes b = stdans(123, "DUO-LU-CM", code(AM_S3, AM_CODE, 0) + "00100010 1a");
    // The bytes at 52 and 96 are filled on purpose: the zeros expected below show that they are
    // skipped for a command device, not that they were blank.
    b[52] = 9, b[96] = 9, b[123] = 3;
    sdev_info in{};
    ASSERT_EQ(sdev_parse_std(b.data(), b.size(), 0, &in), 1);
    EXPECT_EQ(in.cmddev, 1);
    EXPECT_EQ(in.attr[0], 0);
    EXPECT_EQ(in.extflag, 0);
    EXPECT_EQ(in.muflag, 1);
    EXPECT_EQ(in.mun, 3);
    sdev_info other{};
    // This product also holds -CM, but at another place and followed by X, so finding the text
    // somewhere in the field must not make a command device.
    bytes c = stdans(123, "DUOL-CMX", code(AM_S3, AM_CODE, 0) + "00100010 1a");
    sdev_parse_std(c.data(), c.size(), 0, &other);
    EXPECT_EQ(other.cmddev, 0);
}

TEST(inquiry_std, s2_serial_adds_the_hundred_thousands_unless_byte_38_is_blank)
{
    std::string d(1, am_s2digit());
    // Byte 38 is the 7 and counts hundred thousands; hex A1B2 at bytes 40 to 43 is 41394, so the
    // serial is 700000 + 41394 = 741394. With a blank in byte 38 just 41394 is left.
    bytes b = stdans(59, "DUO-LU", d + "070A1B20000 1a");
    sdev_info in{};
    ASSERT_EQ(sdev_parse_std(b.data(), b.size(), 0, &in), 1);
    EXPECT_EQ(in.serial, 741394);
    EXPECT_EQ(in.ldev, 0);
    bytes c = stdans(59, "DUO-LU", d + "0 0A1B20000 1a");
    sdev_info in2{};
    ASSERT_EQ(sdev_parse_std(c.data(), c.size(), 0, &in2), 1);
    EXPECT_EQ(in2.serial, 41394);
}

TEST(inquiry_std, s1_code_at_128_wins_and_serial_is_decimal)
{
    // Additional length 139 gives 144 bytes, enough to reach the code at 128. The body then has no
    // code in front: eight decimal digits of serial start at byte 36, followed by four hex digits
    // of LDEV.
    bytes b = stdans(139, "DUO-LU", "12345678ABCD 2a");
    put(b, 128, code(AM_S1, AM_CODE, 0));
    sdev_info in{};
    ASSERT_EQ(sdev_parse_std(b.data(), b.size(), 0, &in), 1);
    EXPECT_EQ(in.serial, 12345678);
    EXPECT_EQ(in.ldev, 0xABCD);
    EXPECT_STREQ(in.port, "CL2-A");
}

struct unusable_case {
    const char *name;
    int addlen;
    const char *product;
    bool known_code;
    bool cluster;
};

class inquiry_unusable : public ::testing::TestWithParam<unusable_case> {};

// Result 2 means that the standard data can't identify the device and page 83h has to be asked; it
// is neither the success value 1 nor a refusal.
TEST_P(inquiry_unusable, asks_for_a_page_83h_pass)
{
    const auto &k = GetParam();
    // The length is passed because the first character is a NUL, which would otherwise end the
    // literal and leave the string empty.
    std::string body = (k.known_code ? code(AM_S3, AM_CODE, 0) : std::string("QQQQ")) + "00010001 " +
        (k.cluster ? "1a" : std::string("\0a", 2));
    bytes b = stdans(k.addlen, k.product, body);
    sdev_info in{};
    EXPECT_EQ(sdev_parse_std(b.data(), b.size(), 0, &in), 2);
}

// Each case spoils one property and keeps the others usable, so a failure points at a single
// check.
INSTANTIATE_TEST_SUITE_P(cases, inquiry_unusable,
                         ::testing::Values(unusable_case{"addlen_42", 42, "DUO-LU", true, true},
                                           unusable_case{"product_St", 123, "Storage", true, true},
                                           unusable_case{"unknown_code", 123, "DUO-LU", false, true},
                                           unusable_case{"addlen_50", 50, "DUO-LU", true, true},
                                           unusable_case{"no_cluster", 123, "DUO-LU", true, false}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(inquiry_83, v1_v2_v3_identifiers)
{
    sdev_info in{};
    // Here the serial and LDEV are decimal in spite of their leading zeros, and the port comes as
    // two characters: c and d give CLC-D.
    bytes v1 = page83(code(AM_V1, AM_CODE, 0) + "01234567 00042 ", 'c', 'd');
    ASSERT_EQ(sdev_parse_83(v1.data(), v1.size(), 0, &in), 1);
    EXPECT_EQ(in.serial, 1234567);
    EXPECT_EQ(in.ldev, 42);
    EXPECT_STREQ(in.port, "CLC-D");

    in = {};
    std::string c2 = code(AM_V1, AM_CODE, 0); // a four-character V2 code
    // After the vendor come the code and four hex digits each for serial and LDEV. The port is in
    // two binary bytes, 3 * 4 + 1 = 13.
    bytes v2 = page83("ZORVANE " + c2 + "1F2E03A0", 3, 1);
    ASSERT_EQ(sdev_parse_83(v2.data(), v2.size(), 0, &in), 1);
    EXPECT_EQ(in.serial, 0x1F2E);
    EXPECT_EQ(in.ldev, 0x03A0);
    EXPECT_STREQ(in.port, "CL1-P"); // port 13

    in = {};
    std::string c3 = code(AM_V3, AM_CODE, 0);
    // The nine digits are decimal, five for the serial (09876) and four for the LDEV (0123).
    bytes v3 = page83("ZORVANE " + c3 + "098760123", '0', '0');
    ASSERT_EQ(sdev_parse_83(v3.data(), v3.size(), 0, &in), 1);
    EXPECT_EQ(in.serial, 9876);
    EXPECT_EQ(in.ldev, 123);
    EXPECT_STREQ(in.port, "CL1-A");
}

TEST(inquiry_83, refusals_log_their_reason_when_verbose)
{
    sqw_log().clear();
    qarndg_setlogout(sqw_capture, sqw_capture);
    sdev_info in{};
    // The page length says 29, one less than the two identifiers need, though the buffer still has
    // all 34 bytes.
    bytes shortpage = page83("ZORVANE " + code(AM_V1, AM_CODE, 0) + "1F2E03A0", 0, 0, 29);
    EXPECT_EQ(sdev_parse_83(shortpage.data(), shortpage.size(), 1, &in), 0);
    EXPECT_NE(sqw_log().find("This device is NOT supported RAID.\n"), std::string::npos);

    // 64 * 4 + 0 = 256 is refused as a port number with 0, whereas the LDEV FF00h (65280) below is
    // refused with -1. Callers can tell the two apart.
    bytes port256 = page83("ZORVANE " + code(AM_V1, AM_CODE, 0) + "1F2E03A0", 64, 0);
    EXPECT_EQ(sdev_parse_83(port256.data(), port256.size(), 1, &in), 0);
    EXPECT_NE(sqw_log().find("This device is reported Invalid port number(256).\n"), std::string::npos);

    bytes ldev = page83("ZORVANE " + code(AM_V1, AM_CODE, 0) + "1F2EFF00", 0, 0);
    EXPECT_EQ(sdev_parse_83(ldev.data(), ldev.size(), 1, &in), -1);
    EXPECT_NE(sqw_log().find("This device is reported Invalid LDEV number(65280).\n"), std::string::npos);

    sqw_log().clear();
    EXPECT_EQ(sdev_parse_83(shortpage.data(), shortpage.size(), 0, &in), 0);
    EXPECT_EQ(sqw_log(), "");
    // This test has no fixture to clean up after it, so it takes its own log capture out again.
    qarndg_setlogout(nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------
// The request

TEST_F(inquiry, unrecognised_standard_pass_is_followed_by_one_page_83h_pass)
{
    // Additional length 42 makes the standard reader answer 2, which leads to the second request.
    fd.std_data = stdans(42, "DUO-LU", code(AM_S3, AM_CODE, 0) + "00010001 1a");
    fd.vpd = page83(code(AM_V1, AM_CODE, 0) + "00054321 00077 ", 'a', 'b');
    sdev_info *in = sdev_inq83(0, 1, 3, nullptr);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in, SDEV_NODEV);
    EXPECT_EQ(fd.requests, 2);
    EXPECT_EQ(in->serial, 54321);
    EXPECT_EQ(in->ldev, 77);
    // The product is still the one from the standard pass: the page 83h pass adds to the same
    // record and doesn't clear it.
    EXPECT_STREQ(in->product, "DUO-LU          ");
}

TEST_F(inquiry, ldev_out_of_range_is_the_failure_value_by_number_and_null_by_name)
{
    // With 1 as the first argument page 83h is read directly, so no standard data is prepared. The
    // reader's -1 becomes SDEV_NODEV for a drive number but null for a name, so a caller by name
    // has to test for null.
    fd.vpd = page83("ZORVANE " + code(AM_V1, AM_CODE, 0) + "1F2EFF00", 0, 0);
    EXPECT_EQ(sdev_inq83(1, 0, 3, nullptr), SDEV_NODEV);
    EXPECT_EQ(sdev_inq83(1, 0, 0, "\\\\.\\PhysicalDrive3"), nullptr);
}

TEST_F(inquiry, missing_device_is_the_failure_value_and_reported_only_when_verbose)
{
    // The quiet call comes first, while the log is still empty; after the verbose one the check
    // for an empty log would fail.
    EXPECT_EQ(sdev_inq83(0, 0, 7, nullptr), SDEV_NODEV);
    EXPECT_EQ(sqw_log(), "");
    EXPECT_EQ(sdev_inq83(0, 1, 7, nullptr), SDEV_NODEV);
    EXPECT_TRUE(logged("SysCall: CreateFile"));
    EXPECT_TRUE(logged("sdev_inq83"));
}

TEST_F(inquiry, time_out_follows_qarncm_inq_tov)
{
    fd.std_data = stdans(59, "DUO-LU", code(AM_S3, AM_CODE, 0) + "00010001 1a");
    sdev_inq83(0, 0, 3, nullptr);
    EXPECT_EQ(fd.last_timeout, 4000u);
    ::setenv("QARNCM_INQ_TOV", "10000", 1);
    // The reset stands between the new setting and the next request so that the request takes it
    // up. The value isn't passed on as it is: 10000 leads to a time-out of 12000.
    version_reset();
    sdev_inq83(0, 0, 3, nullptr);
    EXPECT_EQ(fd.last_timeout, 12000u);
}

TEST_F(inquiry, failed_request_is_the_failure_value_with_a_report_when_verbose)
{
    fd.fail = ERROR_SEM_TIMEOUT;
    EXPECT_EQ(sdev_inq83(0, 1, 3, nullptr), SDEV_NODEV);
    EXPECT_TRUE(logged("SysCall: DeviceIoControl"));
    EXPECT_TRUE(logged("LastErr: 121"));
}

TEST_F(inquiry, check_condition_and_other_status_give_null)
{
    fd.status = 2;
    fd.sense = bytes(18, 0);
    // The sense key is the low four bits of byte 2, so 0x25 must be logged as 0x05. Byte 12 is the
    // additional sense code.
    fd.sense[2] = 0x25;
    fd.sense[12] = 0x3a;
    // The disk did answer, so the result is null and not SDEV_NODEV, which stands for a device
    // that couldn't be opened or asked.
    EXPECT_EQ(sdev_inq83(0, 1, 3, nullptr), nullptr);
    EXPECT_TRUE(logged("SKEY = 0x05, ASC  = 0x3a\n"));
    fd.status = 8;
    EXPECT_EQ(sdev_inq83(0, 1, 3, nullptr), nullptr);
    EXPECT_TRUE(logged("ScsiStatus: 0x08\n"));
}

TEST_F(inquiry, not_ready_disk_is_read_from_its_storage_properties)
{
    fd.fail = ERROR_NOT_READY;
    // The two descriptions carry different serials, ABCh and 11111, so the result shows which of
    // them was read.
    bytes s = stdans(123, "DUO-LU", code(AM_S3, AM_CODE, 0) + "0ABC0123 2b");
    bytes v = page83(code(AM_V1, AM_CODE, 0) + "00011111 00005 ", 'a', 'a');
    auto hex = [](const bytes &b) {
        std::string h;
        char x[3];
        for (uint8_t c : b) std::snprintf(x, sizeof x, "%02x", c), h += x;
        return h;
    };
    root.write_file("adapters/scsi1",
                    "bus id=0\ndev bus=0 target=3 drive=3 inquiry=" + hex(s) + " page83=" + hex(v) + "\n");
    sdev_info *in = sdev_inq83(0, 0, 3, nullptr);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in, SDEV_NODEV);
    EXPECT_EQ(in->serial, 0xABC);
    EXPECT_EQ(in->ldev, 0x123);
    EXPECT_STREQ(in->port, "CL2-B");
    in = sdev_inq83(1, 0, 3, nullptr);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in, SDEV_NODEV);
    EXPECT_EQ(in->serial, 11111);
    EXPECT_EQ(in->ldev, 5);
    // Without a description the fallback fails too.
    root.write_file("adapters/scsi1", "bus id=0\n");
    EXPECT_EQ(sdev_inq83(0, 0, 3, nullptr), SDEV_NODEV);
}

// ---------------------------------------------------------------------------------------
// The command-device signature

class signature : public sqw_world {
  protected:
    // A sparse image file as drive 5 with block F001h as given (cut short without it).
    void image(const std::string &text, int32_t serial, bool with_block = true, uint8_t bad_digit = 0)
    {
        // A zero-filled block, so bytes that a test doesn't set are zero. The text goes at byte 0
        // and the serial, in EBCDIC digits, at byte 48; a negative serial leaves that field
        // unwritten.
        std::string blk(512, '\0');
        std::memcpy(&blk[0], text.data(), std::min<size_t>(text.size(), 512));
        if (serial >= 0) int2ebcdic_buf(reinterpret_cast<unsigned char *>(&blk[48]), serial);
        // F1h is the EBCDIC digit 1, so the field begins well and goes wrong at its second byte.
        if (bad_digit) blk[48] = char(0xF1), blk[49] = char(bad_digit);
        // Creates the file, which the r+b mode below needs, and empties an earlier image;
        // otherwise the old full block would hide a short one.
        root.write_file("devices/PhysicalDrive5", "");
        std::FILE *f = std::fopen(root.path("devices/PhysicalDrive5").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // Block F001h is 61441, and 61441 * 512 = 31457792. The seek past the end leaves a gap, so
        // little data is written.
        std::fseek(f, 31457792, SEEK_SET);
        std::fwrite(blk.data(), 1, with_block ? 512 : 100, f);
        std::fclose(f);
    }
};

TEST_F(signature, good_block_gives_the_serial_of_either_family)
{
    // The text is 44 characters long, so the added NUL is byte 44 and belongs to what is compared.
    image(std::string("ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE 01") + '\0', 64015);
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive5"), 64015);
    image(std::string("ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE ZM") + '\0', 410001);
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive5"), 410001);
}

TEST_F(signature, failures_as_a_table)
{
    // Has to run before the first image call, which creates the device file.
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive5"), -1); // no such device
    image("ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE 01 ", 1);
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive5"), -4); // a blank, not a 0, ends it
    image(std::string("ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE 01") + '\0', 1, false);
    // The 100 bytes do hold the whole text and the serial, yet a block that isn't complete is
    // refused.
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive5"), -3); // short read
    image(std::string("ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE 01") + '\0', -1, true, 0x41);
    // A bad digit gives -1, the same value as a missing device, so -1 alone doesn't tell which of
    // the two happened.
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive5"), -1);
}
