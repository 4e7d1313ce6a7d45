// The frame protocol from the device layer's side: replies that a disk may send, good or
// not, each checked before a byte of it is used; the header codec's refusals.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "osd/byteorder.h"
#include "osd/sqarnwin.h"
#include "osd/sqarnwin_frame.h"
#include "osd/winerr.h"
#include "tests/osd/sqw_world.h"
#include "tests/support/fakeclock.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes reply(uint32_t magic, uint32_t winerr, uint8_t status, uint8_t senselen, uint32_t datalen, size_t body)
{
    bytes b(FRM_RSPHDR + body, 0x20);
    put_be32(&b[0], magic);
    put_be32(&b[4], winerr);
    b[8] = status;
    b[9] = senselen;
    b[10] = b[11] = 0;
    put_be32(&b[12], datalen);
    return b;
}

// A disk at devices/PhysicalDrive2 that answers each request with the given bytes.
class scripted_disk : public sqw_world {
  protected:
    fake_clock fc; // a reply that never completes times out at once
    int lfd = -1;
    std::thread th;
    // With trickle, each answer goes out a byte a send, so that the reader gets its parts
    // in as many pieces.
    void serve(const bytes &answer, bool trickle = false)
    {
        std::string path = root.path("devices/PhysicalDrive2");
        root.write_file("devices/.keep", "");
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
        lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        ASSERT_EQ(::listen(lfd, 4), 0);
        // The disk serves from waits through the clock, so the reader's time-out passes only
        // once it idles.
        th = clock_serve_thread([this, answer, trickle] {
            pollfd l{lfd, POLLIN, 0};
            if (clock_poll(&l, 1, -1) <= 0) return;
            int c = ::accept(lfd, nullptr, nullptr);
            if (c < 0) return;
            // Every request gets the same answer until the client closes; an empty answer
            // closes the connection after the first request.
            for (;;) {
                uint8_t hdr[FRM_REQHDR];
                size_t got = 0;
                while (got < sizeof hdr) {
                    pollfd in{c, POLLIN, 0};
                    if (clock_poll(&in, 1, -1) <= 0) break;
                    ssize_t k = ::recv(c, hdr + got, sizeof hdr - got, 0);
                    if (k <= 0) break;
                    got += size_t(k);
                }
                if (got < sizeof hdr || answer.empty()) break;
                bool sent = true;
                for (size_t at = 0, step = trickle ? 1 : answer.size(); sent && at < answer.size(); at += step)
                    sent = ::send(c, answer.data() + at, step, MSG_NOSIGNAL) == ssize_t(step);
                if (!sent) break;
            }
            ::close(c);
        });
    }
    void TearDown() override
    {
        if (th.joinable()) th.join();
        if (lfd >= 0) ::close(lfd);
        sqw_world::TearDown();
    }
};

struct reply_case {
    const char *name;
    bytes answer;
    uint32_t want_error; // 0: the inquiry gets a result
};

class disk_replies : public scripted_disk, public ::testing::WithParamInterface<reply_case> {};

TEST_P(disk_replies, are_checked)
{
    const auto &k = GetParam();
    serve(k.answer);
    sdev_info *in = sdev_inq83(0, 0, 2, nullptr);
    if (k.want_error) {
        EXPECT_EQ(in, SDEV_NODEV);
        EXPECT_EQ(GetLastError(), k.want_error);
    } else {
        EXPECT_EQ(in, nullptr); // a well-formed answer of an unknown device
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, disk_replies,
    ::testing::Values(
        reply_case{"good_but_unknown", reply(FRM_MAGIC_RSP, 0, 0, 0, 36, 36), 0},
        reply_case{"windows_error", reply(FRM_MAGIC_RSP, ERROR_GEN_FAILURE, 0, 0, 0, 0), ERROR_GEN_FAILURE},
        reply_case{"bad_magic", reply(0x12345678, 0, 0, 0, 0, 0), ERROR_INVALID_DATA},
        reply_case{"data_beyond_the_buffer", reply(FRM_MAGIC_RSP, 0, 0, 0, 256, 256), ERROR_INVALID_DATA},
        reply_case{"huge_length", reply(FRM_MAGIC_RSP, 0, 0, 0, 0xFFFFFFFF, 0), ERROR_INVALID_DATA},
        reply_case{"cut_short", reply(FRM_MAGIC_RSP, 0, 0, 18, 36, 10), ERROR_SEM_TIMEOUT},
        reply_case{"no_reply", bytes{}, ERROR_IO_DEVICE}),
    [](const auto &i) { return std::string(i.param.name); });

// A reply's sense, shorter than the room for it, and its data, whether they come in one
// piece or a byte at a time, each land in their own buffer; a reply longer than its header
// says is refused, as the bytes past it would be taken for the next reply.
bytes sensed_reply(uint8_t senselen, uint32_t datalen, size_t extra = 0)
{
    bytes b = reply(FRM_MAGIC_RSP, 0, 2, senselen, datalen, senselen + datalen + extra);
    for (size_t i = 0; i < senselen; i++) b[FRM_RSPHDR + i] = uint8_t(0xE0 + i);
    for (size_t i = 0; i < datalen; i++) b[FRM_RSPHDR + senselen + i] = uint8_t(i * 7);
    return b;
}

// An inquiry with 32 bytes of room for sense and 96 for data: sqw_scsi_host's result.
int inquire(scsi_cmd &c, uint8_t *data)
{
    wdev *h = CreateFileDev("\\\\.\\PhysicalDrive2", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            FILE_FLAG_NO_BUFFERING);
    EXPECT_NE(h, nullptr);
    if (!h) return -1;
    static const uint8_t cdb[6] = {0x12, 0, 0, 0, 96, 0};
    c.cdb = cdb;
    c.cdblen = 6;
    c.dir = SCSI_IOCTL_DATA_IN;
    c.data = data;
    c.datalen = 96;
    c.timeout_ms = 1000;
    c.senselen = 32;
    const int ok = sqw_scsi_host(h, &c);
    CloseDev(h);
    return ok;
}

class frame_parts : public scripted_disk, public ::testing::WithParamInterface<std::tuple<bool, uint32_t>> {};

TEST_P(frame_parts, sense_and_data_land_in_their_buffers)
{
    const auto [trickle, datalen] = GetParam();
    serve(sensed_reply(18, datalen), trickle);
    scsi_cmd c{};
    uint8_t data[97];
    std::memset(data, 0xAA, sizeof data);
    ASSERT_EQ(inquire(c, data), 1) << GetLastError();
    EXPECT_EQ(c.status, 2);
    ASSERT_EQ(c.senselen, 18);
    for (int i = 0; i < 18; i++) EXPECT_EQ(c.sense[i], 0xE0 + i) << i;
    ASSERT_EQ(c.datalen, datalen);
    for (uint32_t i = 0; i < datalen; i++) ASSERT_EQ(data[i], uint8_t(i * 7)) << i;
    EXPECT_EQ(data[datalen], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(delivery, frame_parts, ::testing::Combine(::testing::Bool(), ::testing::Values(0u, 5u, 96u)),
                         [](const auto &i) {
                             return std::string(std::get<0>(i.param) ? "a_byte_at_a_time_" : "in_one_piece_") +
                                 std::to_string(std::get<1>(i.param));
                         });

TEST_F(scripted_disk, a_reply_longer_than_its_header_says_is_refused)
{
    serve(sensed_reply(0, 8, 4));
    scsi_cmd c{};
    uint8_t data[96];
    EXPECT_EQ(inquire(c, data), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST(frame_codec, refuses_bad_requests_and_keeps_good_ones)
{
    frm_req r{};
    r.op = FRM_OP_SCSI;
    r.dir = SCSI_IOCTL_DATA_IN;
    r.cdblen = 6;
    r.timeout_ms = 4000;
    r.datalen = 255;
    r.offset = 0x0123456789ull;
    r.cdb[0] = 0x12;
    uint8_t h[FRM_REQHDR];
    frm_put_req(h, r);
    frm_req back{};
    ASSERT_EQ(frm_get_req(h, back), 0);
    EXPECT_EQ(back.offset, r.offset);
    EXPECT_EQ(back.datalen, 255u);
    EXPECT_EQ(back.cdb[0], 0x12);

    auto refused = [&](auto change) {
        uint8_t c[FRM_REQHDR];
        std::memcpy(c, h, sizeof c);
        change(c);
        frm_req x{};
        return frm_get_req(c, x) == -1;
    };
    EXPECT_TRUE(refused([](uint8_t *c) { c[0] = 0; }));  // magic
    EXPECT_TRUE(refused([](uint8_t *c) { c[4] = 9; }));  // op
    EXPECT_TRUE(refused([](uint8_t *c) { c[6] = 17; })); // CDB length
    EXPECT_TRUE(refused([](uint8_t *c) { c[6] = 0; }));
    EXPECT_TRUE(refused([](uint8_t *c) { put_be32(c + 12, FRM_MAXDATA + 1); }));
    EXPECT_TRUE(refused([](uint8_t *c) { c[5] = 7; })); // direction
}

} // namespace
