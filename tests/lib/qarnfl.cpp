// Buffered files: the buffer arithmetic seen through the output callback, whole-record
// mode, failed output steps, the deferred open, mode switches, and a real file round trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qarndg.h"
#include "lib/qarnfl.h"
#include "osd/sqarnfl.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"

namespace {

// The output callback of the tests: records each output step, or fails it on demand.
struct sink {
    std::vector<int> steps;
    std::string out;
    bool fail = false;
};
// A negative return stands for a failed step. That path leaves before anything is recorded, so
// steps and out hold only the steps that succeeded.
int sink_cb(void *arg, bfile *, const void *bytes, int count)
{
    auto *s = static_cast<sink *>(arg);
    if (s->fail) return -1;
    s->steps.push_back(count);
    s->out.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    return count;
}

// Distinct bytes, so that a reordering shows in the output.
std::string pattern(size_t n, size_t seed)
{
    std::string s(n, '\0');
    // Cycles through the 90 printable characters from '!' to 'z'. The seed shifts the start, so
    // seed 7 begins at '(' and two patterns with different seeds don't look alike where they meet.
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('!' + (seed + i) % 90);
    return s;
}

class qarnfl : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root.make_drive('c');
        sqarnfl_reset();
        qarndg_errclear(true);
    }
    void TearDown() override
    {
        // Closes a record the test left open. Closing flushes held bytes, and a failed flush would
        // keep the record, so the sink has to accept output again first. A test that closes f
        // itself and opens no other must set it to null, or it would be closed twice.
        if (f) {
            s.fail = false;
            qarnfl_close(f);
        }
        qarndg_errclear(true);
    }
    // A buffered record writing to the sink (the descriptor is a real file).
    void open_sink(uint32_t mode)
    {
        // The pair is a local that ends with this helper, while later writes still have to reach
        // the sink. The sink itself is a fixture member and outlives the record.
        qarnfl_cbpair cb = {sink_cb, &s};
        ASSERT_EQ(qarnfl_open("C:\\t.log", OSD_O_WRONLY | OSD_O_CREAT, 0600, mode | QFL_CALLBACK, &f, 0, &cb),
                  0);
    }
    const char *generr() const { return qarndg_es.generic.text; }

    temp_root root;
    sink s;
    bfile *f = nullptr;
};

struct arith_case {
    const char *name;
    bool records;
    int held;  // bytes written (and held) first
    int count; // the write under test
    // Sizes of the output steps made by the write under test alone; the closing flush isn't
    // included.
    std::vector<int> steps;
    // Bytes left in the buffer after that write, which is also what the following flush must
    // return.
    int held_after;
};

TEST_F(qarnfl, buffer_arithmetic)
{
    // Output starts once 3616 bytes are held, and record mode may overrun that by up to 480 bytes
    // to keep a record whole. So 3500 + 500 = 4000 goes out as one step, while 3500 + 700 = 4200
    // would overrun by 584: 116 bytes fill the buffer to 3616 and 584 stay. A write of 10000 gives
    // two steps of 3616 and leaves 2768.
    const arith_case cases[] = {
        {"exactly the capacity", false, 0, 3616, {3616}, 0},
        {"whole record kept", true, 3500, 500, {4000}, 0},
        {"record too long for the slack", true, 3500, 700, {3616}, 584},
        {"plain mode splits", false, 3500, 500, {3616}, 384},
        {"long write bypasses", false, 0, 10000, {3616, 3616}, 2768},
        {"long write in record mode", true, 0, 10000, {3616, 3616}, 2768},
        {"slack of exactly 480", true, 3616 - 20, 500, {4096}, 0},
        {"small write is held", false, 100, 50, {}, 150},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s = sink{};
        open_sink(QFL_BUFFERED | (c.records ? QFL_RECORDS : 0u));
        std::string first = pattern(static_cast<size_t>(c.held), 0);
        std::string second = pattern(static_cast<size_t>(c.count), 7);
        if (c.held) {
            ASSERT_EQ(qarnfl_write(f, first.data(), c.held), c.held);
        }
        // Each first write stays below 3616 bytes, so nothing may have gone out yet.
        ASSERT_TRUE(s.steps.empty());
        EXPECT_EQ(qarnfl_write(f, second.data(), c.count), c.count);
        EXPECT_EQ(s.steps, c.steps);
        EXPECT_EQ(qarnfl_held(f), c.held_after);
        ASSERT_EQ(qarnfl_flush(f), c.held_after);
        // Compared only after the flush, so that the bytes still held count too and the full order
        // is checked.
        EXPECT_EQ(s.out, first + second);
        ASSERT_EQ(qarnfl_close(f), 0);
        f = nullptr;
    }
}

TEST_F(qarnfl, unbuffered_write_goes_out_in_one_step)
{
    open_sink(0);
    std::string t = pattern(5000, 1);
    EXPECT_EQ(qarnfl_write(f, t.data(), 5000), 5000);
    EXPECT_EQ(s.steps, std::vector<int>{5000});
    EXPECT_EQ(qarnfl_write(f, t.data(), 0), 0);
}

TEST_F(qarnfl, failed_output_step_keeps_order_and_stays_inside_the_area)
{
    open_sink(QFL_BUFFERED | QFL_RECORDS);
    std::string a = pattern(3500, 0), b = pattern(500, 3), c = pattern(9000, 5);
    ASSERT_EQ(qarnfl_write(f, a.data(), 3500), 3500);
    s.fail = true;
    // The 500 bytes fit the slack, so they are copied before the step of 4000 fails. Here -1
    // doesn't mean the record was dropped: it goes out later, and a caller that repeated the write
    // would output it twice.
    EXPECT_EQ(qarnfl_write(f, b.data(), 500), -1);
    EXPECT_EQ(qarnfl_held(f), 4000); // the held bytes stay
    // While the output keeps failing nothing more is copied.
    EXPECT_EQ(qarnfl_write(f, c.data(), 9000), -1);
    EXPECT_EQ(qarnfl_held(f), 4000);
    s.fail = false;
    // This write first has to get rid of the 4000 held bytes; only then may its own follow.
    EXPECT_EQ(qarnfl_write(f, c.data(), 9000), 9000);
    ASSERT_GE(qarnfl_flush(f), 0);
    EXPECT_EQ(s.out, a + b + c);
    EXPECT_EQ(s.steps.front(), 4000); // the held bytes went out first
}

TEST_F(qarnfl, flush_and_close_failures_keep_the_record)
{
    log_capture log;
    open_sink(QFL_BUFFERED);
    EXPECT_EQ(qarnfl_flush(f), 0); // empty: no output step at all
    EXPECT_TRUE(s.steps.empty());
    ASSERT_EQ(qarnfl_write(f, "line\n", 5), 5);
    s.fail = true;
    EXPECT_EQ(qarnfl_flush(f), -1);
    EXPECT_STREQ(generr(), "Error writing file during flush.");
    EXPECT_EQ(qarnfl_held(f), 5);
    // Close flushes first. When that fails it keeps the record and its 5 bytes, so the same
    // pointer can be closed again once output works.
    EXPECT_EQ(qarnfl_close(f), -1);
    EXPECT_STREQ(generr(), "Error flushing file during close.");
    // The flush failure was reported before close recorded its own.
    EXPECT_NE(log.text().find("ErrInfo: Error writing file during flush."), std::string::npos) << log.text();
    s.fail = false;
    EXPECT_EQ(qarnfl_close(f), 0);
    f = nullptr;
    EXPECT_EQ(s.out, "line\n");
}

TEST_F(qarnfl, deferred_open_rejects_io_until_the_descriptor_is_open)
{
    qarnfl_cbpair cb = {sink_cb, &s};
    // QFL_NOFILE allows a null path and leaves the descriptor at -1 for the caller to open.
    ASSERT_EQ(qarnfl_open(nullptr, OSD_O_WRONLY, 0, QFL_NOFILE | QFL_BUFFERED | QFL_CALLBACK, &f, 0, &cb), 0);
    EXPECT_EQ(f->file.fd, -1);
    EXPECT_EQ(qarnfl_write(f, "x", 1), -1);
    EXPECT_STREQ(generr(), "Argument error, invalid file pointer.");
    EXPECT_EQ(qarnfl_flush(f), -1);
    EXPECT_EQ(qarnfl_close(f), -1); // the record is not freed
    // Opens straight into the record's own descriptor. From here on writes are accepted, and
    // TearDown can close the record.
    ASSERT_EQ(osd_open("C:\\later.trc", OSD_O_WRONLY | OSD_O_CREAT, 0600, &f->file), 0);
    EXPECT_EQ(qarnfl_write(f, "x", 1), 1);
}

TEST_F(qarnfl, open_argument_errors)
{
    // A pair that exists but has no function, as opposed to a missing pair.
    qarnfl_cbpair none = {nullptr, nullptr};
    struct {
        const char *name;
        const char *path;
        uint32_t mode;
        uint32_t latch;
        const qarnfl_cbpair *cb;
        bool null_result;
        const char *text;
    } cases[] = {
        {"no result", "C:\\a", 0, 0, nullptr, true, "NULL parameter."},
        {"no path", nullptr, 0, 0, nullptr, false, "NULL parameter."},
        {"latched without value", "C:\\a", QFL_LATCHED, 0, nullptr, false, "NULL parameter."},
        {"callback without pair", "C:\\a", QFL_CALLBACK, 0, nullptr, false, "NULL parameter."},
        {"callback null", "C:\\a", QFL_CALLBACK, 0, &none, false, "NULL parameter."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null marker that is never dereferenced; finding null afterwards proves that a
        // failed open clears the result.
        bfile *r = reinterpret_cast<bfile *>(1);
        EXPECT_EQ(qarnfl_open(c.path, OSD_O_WRONLY | OSD_O_CREAT, 0600, c.mode, c.null_result ? nullptr : &r,
                              c.latch, c.cb),
                  -1);
        EXPECT_STREQ(generr(), c.text);
        if (!c.null_result) {
            EXPECT_EQ(r, nullptr);
        }
    }
}

TEST_F(qarnfl, read_write_access_is_refused_and_creates_no_file)
{
    bfile *r = nullptr;
    EXPECT_EQ(qarnfl_open("C:\\rw.log", OSD_O_RDWR | OSD_O_CREAT, 0600, QFL_BUFFERED, &r, 0, nullptr), -1);
    EXPECT_STREQ(generr(), "Argument error.");
    EXPECT_EQ(r, nullptr);
    int64_t size = 0;
    // The stat must fail: the access mode is refused before OSD_O_CREAT can take effect.
    EXPECT_EQ(osd_stat("C:\\rw.log", &size), -1);
}

TEST_F(qarnfl, mode_switches)
{
    open_sink(0);
    // A mode can be switched on only if the open asked for it, and this record was opened with
    // none.
    EXPECT_EQ(qarnfl_setmode(f, QFL_BUFFERED, 1), -1);
    EXPECT_STREQ(generr(), "File mode error, trying to enable buffering non-buffered file.");
    EXPECT_EQ(qarnfl_setmode(f, QFL_LATCHED, 1), -1);
    EXPECT_STREQ(generr(), "File mode error, trying to enable latching non-latched file.");
    EXPECT_EQ(qarnfl_setmode(f, QFL_RECORDS, 1), -1);
    EXPECT_STREQ(generr(), "File mode error, trying to change unsupported file mode.");
    EXPECT_EQ(qarnfl_flush(f), -1);
    EXPECT_STREQ(generr(), "File mode error, flush on non-buffered file.");
    ASSERT_EQ(qarnfl_close(f), 0);

    // Switching buffering off does not flush: held bytes wait for the next flush or close.
    s = sink{};
    open_sink(QFL_BUFFERED);
    ASSERT_EQ(qarnfl_write(f, "held", 4), 4);
    ASSERT_EQ(qarnfl_setmode(f, QFL_BUFFERED, 0), 0);
    EXPECT_TRUE(s.out.empty());
    ASSERT_EQ(qarnfl_write(f, "direct", 6), 6);
    EXPECT_EQ(s.out, "direct");
    ASSERT_EQ(qarnfl_setmode(f, QFL_BUFFERED, 1), 0);
    ASSERT_EQ(qarnfl_close(f), 0);
    f = nullptr;
    // The direct write overtook the held bytes. Code that needs the order kept must flush before
    // switching buffering off.
    EXPECT_EQ(s.out, "directheld");
}

TEST_F(qarnfl, file_round_trip_through_the_buffer)
{
    std::string text = pattern(20000, 11);
    ASSERT_EQ(qarnfl_open("C:\\data.log", OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC, 0600,
                          QFL_BUFFERED | QFL_RECORDS, &f, 0, nullptr),
              0);
    // Five records of 777 make 3885 bytes, which fit the slack and go out whole. The last piece is
    // 575 bytes and waits for the close.
    for (size_t at = 0; at < text.size(); at += 777) {
        int n = static_cast<int>(std::min<size_t>(777, text.size() - at));
        ASSERT_EQ(qarnfl_write(f, text.data() + at, n), n);
    }
    // The null destination doesn't matter, since the mode error is the one reported.
    EXPECT_EQ(qarnfl_read(f, nullptr, 1, 0), -1);
    EXPECT_STREQ(generr(), "Mode error, read from file opened for write.");
    ASSERT_EQ(qarnfl_close(f), 0);
    EXPECT_EQ(root.read_file("drives/c/data.log"), text);

    ASSERT_EQ(qarnfl_open("C:\\data.log", OSD_O_RDONLY, 0, QFL_BUFFERED, &f, 0, nullptr), 0);
    EXPECT_EQ(qarnfl_write(f, "x", 1), -1);
    EXPECT_STREQ(generr(), "Mode error, write to file opened for read.");
    std::string back;
    char chunk[6000];
    // Small reads come from the buffer; a large one goes straight to the destination.
    for (int size : {10, 3000, 700, 5000, 100, 6000, 6000}) {
        int r = qarnfl_read(f, chunk, size, 0);
        ASSERT_GE(r, 0);
        back.append(chunk, static_cast<size_t>(r));
    }
    // Zero means end of file. A negative result enters the loop and stops the test at the
    // assertion instead of looping on.
    while (int r = qarnfl_read(f, chunk, sizeof chunk, 0)) {
        ASSERT_GT(r, 0);
        back.append(chunk, static_cast<size_t>(r));
    }
    EXPECT_EQ(back, text);
    // Read-ahead bytes are never written back by a flush.
    EXPECT_EQ(qarnfl_flush(f), 0);
    ASSERT_EQ(qarnfl_close(f), 0);
    f = nullptr;
    EXPECT_EQ(root.read_file("drives/c/data.log"), text);
}

TEST_F(qarnfl, null_record_is_refused_everywhere)
{
    EXPECT_EQ(qarnfl_write(nullptr, "x", 1), -1);
    EXPECT_EQ(qarnfl_read(nullptr, nullptr, 1, 0), -1);
    EXPECT_EQ(qarnfl_flush(nullptr), -1);
    EXPECT_EQ(qarnfl_setmode(nullptr, QFL_BUFFERED, 0), -1);
    EXPECT_EQ(qarnfl_close(nullptr), -1);
    // Only the text left after the last call is compared; the earlier calls are checked by their
    // result.
    EXPECT_STREQ(generr(), "NULL parameter.");
}

} // namespace
