// Block transfers on a command device served by the disk simulator: every row of the retry
// table by the fault injected into the device, the attempts it counts, the pauses it takes
// through the clock seam, and the cap on the attempts that do not count.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "osd/winerr.h"
#include "tests/mgr/cmddev/arrayworld.h"

namespace {

// One row pairs an injected fault with the outcome it must give. A positive count is the number of
// commands that meet the fault before the device answers normally again; the rows with -1 keep
// failing until the transfer gives up.
struct retry_case {
    const char *name;
    int kind;
    int key;
    int count;
    int err;    // errno of the transfer, 0 for success
    int frames; // transfers that reached the device
    int sleeps; // pauses taken
};

class retries : public array_world, public ::testing::WithParamInterface<retry_case> {};

// Each row gets its own world and a freshly opened handle, then a single one-block transfer runs
// against the armed disk.
TEST_P(retries, follow_the_table)
{
    const auto &k = GetParam();
    world();
    open();
    dsk_disk &d = disk(1);
    d.inject.kind = k.kind;
    d.inject.key = uint8_t(k.key);
    d.inject.count = k.count;
    alignas(512) uint8_t buf[512];
    // The fill marks bytes the transfer never wrote, which the sense length check at the end
    // relies on.
    std::memset(buf, 0xEE, sizeof buf);
    // Only the difference from this reading counts, so pauses taken before the transfer do not
    // matter.
    int before = clk.sleeps();
    // Starting one block early makes a good transfer end exactly at SYSDATA_LBA0, the position
    // checked below.
    int rc = xfer(0, SYSDATA_LBA0 - 1, buf);
    // Saved at once, because building the log text or reporting an expectation could change errno.
    int e = errno;
    EXPECT_EQ(rc, k.err ? -1 : 512) << sqw_log();
    EXPECT_EQ(e, k.err);
    EXPECT_EQ(int(d.io_frames), k.frames);
    EXPECT_EQ(clk.sleeps() - before, k.sleeps);
    if (!k.err) {
        EXPECT_EQ(sysdata_sigtype(buf), 0);
        EXPECT_EQ(GetDevPointer(h), int64_t(SYSDATA_LBA0) * 512) << "the position moves on";
    }
    // On EINVAL the sense data lies in the buffer from byte 480: the response code first, the key
    // in byte 2. Byte 496 is the first one past 16 bytes, so it keeps 0xEE for key 0 and is
    // overwritten for a refused command.
    if (k.err == EINVAL) {
        EXPECT_EQ(buf[480], 0x70);
        EXPECT_EQ(buf[482], k.key);
        // Sense key 0 leaves 16 bytes, a refused command 24.
        EXPECT_EQ(buf[480 + 16] == 0xEE, k.key == 0);
    }
}

// The first attempt plus the free retries, so a fault that never clears reaches the device this
// many times.
constexpr int UNCOUNTED_CAP = SCTL_FREE_RETRIES + 1;

// A pause follows each failed attempt that has one, even the last: not_ready sends 3 frames and
// pauses 3 times. An unknown status uses up two attempts, so the same limit is reached after 2
// frames. Unit attention and sense key 0 are retried without a pause, and a second key 0 ends in
// EINVAL.
INSTANTIATE_TEST_SUITE_P(
    table, retries,
    ::testing::Values(retry_case{"good", DSK_INJ_NONE, 0, 0, 0, 1, 0},
                      retry_case{"unit_attention_twice", DSK_INJ_SENSE, 6, 2, 0, 3, 0},
                      retry_case{"unit_attention_capped", DSK_INJ_SENSE, 6, -1, EIO, UNCOUNTED_CAP, 0},
                      retry_case{"key15_twice", DSK_INJ_SENSE, 15, 2, 0, 3, 2},
                      retry_case{"key15_capped", DSK_INJ_SENSE, 15, -1, EIO, UNCOUNTED_CAP, UNCOUNTED_CAP},
                      retry_case{"busy_twice", DSK_INJ_BUSY, 0, 2, 0, 3, 2},
                      retry_case{"busy_capped", DSK_INJ_BUSY, 0, -1, EIO, UNCOUNTED_CAP, UNCOUNTED_CAP},
                      retry_case{"queue_full_twice", DSK_INJ_QFULL, 0, 2, 0, 3, 2},
                      retry_case{"not_ready_uses_attempts", DSK_INJ_SENSE, 2, -1, EIO, 3, 3},
                      retry_case{"hardware_error_once", DSK_INJ_SENSE, 4, 1, 0, 2, 1},
                      retry_case{"illegal_request", DSK_INJ_SENSE, 5, 1, EINVAL, 1, 0},
                      retry_case{"no_sense_once", DSK_INJ_SENSE, 0, 1, 0, 2, 0},
                      retry_case{"no_sense_twice", DSK_INJ_SENSE, 0, 2, EINVAL, 2, 0},
                      retry_case{"medium_error", DSK_INJ_SENSE, 3, 1, EIO, 1, 0},
                      retry_case{"selection_timeout_twice", DSK_INJ_SELTMO, 0, 2, 0, 3, 2},
                      retry_case{"selection_timeout", DSK_INJ_SELTMO, 0, -1, EIO, 3, 3},
                      retry_case{"unknown_status_once", DSK_INJ_UNKNOWN, 0, 1, 0, 2, 1},
                      retry_case{"unknown_status_counts_twice", DSK_INJ_UNKNOWN, 0, -1, EIO, 2, 2},
                      retry_case{"short_transfer", DSK_INJ_SHORT, 0, 1, EIO, 1, 0}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(array_world, refuses_unaligned_positions_and_lengths_before_sending)
{
    world();
    open();
    alignas(512) uint8_t buf[1024];
    // Setting the odd position succeeds, so the refusal comes from the transfer: 1000 is not a
    // multiple of 512.
    ASSERT_TRUE(SetDevPointer(h, 1000));
    EXPECT_EQ(sctl_wtrd(0, h, buf, 512), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(xfer(0, 0x8000, buf, 500), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(sqw_log().find("SCSI : Block size Error.\n"), std::string::npos);
    EXPECT_EQ(disk(1).io_frames, 0u);
}

TEST_F(array_world, stop_flag_halts_every_transfer)
{
    world();
    open();
    alignas(512) uint8_t buf[512];
    EXPECT_EQ(sctl_setstop(1), 1);
    EXPECT_EQ(xfer(0, SYSDATA_LBA0, buf), -1);
    EXPECT_EQ(errno, EIO);
    sctl_setstop(0);
    EXPECT_EQ(xfer(0, SYSDATA_LBA0, buf), 512);
    // One frame for two calls shows that the stopped transfer never reached the device.
    EXPECT_EQ(disk(1).io_frames, 1u);
}

TEST_F(array_world, a_dead_array_gives_eio_at_once)
{
    world();
    open();
    // Marked dead only after the open, so it is the transfer that meets the failure.
    model.arrays[64015].dead = true;
    alignas(512) uint8_t buf[512];
    EXPECT_EQ(xfer(0, SYSDATA_LBA0, buf), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_NE(sqw_log().find("sctl_wtrd"), std::string::npos) << "the failed call is reported";
}

TEST_F(array_world, sense_lines_name_key_code_and_ssb)
{
    world();
    open();
    dsk_disk &d = disk(1);
    // A single fault is enough, since key 3 is not retried.
    d.inject = {DSK_INJ_SENSE, 3, 0x11, 1};
    alignas(512) uint8_t buf[512];
    EXPECT_EQ(xfer(0, SYSDATA_LBA0, buf), -1);
    EXPECT_NE(sqw_log().find("SCSI : Check Condition.\n"), std::string::npos);
    EXPECT_NE(sqw_log().find("SKEY = 0x03\n"), std::string::npos);
    EXPECT_NE(sqw_log().find("ASC  = 0x11\n"), std::string::npos);
}

} // namespace

// The position leads the next transfer, so a transfer after which it cannot be set fails
// rather than leave the handle where the next transfer would miss its block.
TEST_F(array_world, a_transfer_whose_position_cannot_be_set_after_it_fails)
{
    world();
    open();
    // Static, so the lambda below can read it without a capture.
    static int64_t refused;
    refused = int64_t(SYSDATA_LBA0) * 512;
    sqw_calls.seek = [](wdev *d, int64_t offset) {
        // Other offsets go to the real seek, so the transfer can still be positioned on its own
        // block first.
        if (offset != refused) return sqw_hostcalls.seek(d, offset);
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    };
    alignas(512) uint8_t buf[512];
    EXPECT_EQ(xfer(0, SYSDATA_LBA0 - 1, buf), -1);
    EXPECT_EQ(errno, EIO);
    // The handle stays at the block where the transfer began.
    EXPECT_EQ(GetDevPointer(h), int64_t(SYSDATA_LBA0 - 1) * 512);
}
