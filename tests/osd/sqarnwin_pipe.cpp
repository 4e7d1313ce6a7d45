// Child processes with piped output: line ends, large output, a child that fails to start,
// one killed by a signal, the word reader, the merged environment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "osd/sqarnwin.h"
#include "osd/winerr.h"
#include "tests/osd/sqw_world.h"
#include "tests/support/textcat.h"

namespace {

class pipes : public sqw_world {};

// Reads up to the -1 that marks the end. The variable must be an int, since a char could not tell
// -1 from the byte 0xFF.
std::string read_all(pipe_file *pf)
{
    std::string s;
    for (int c; (c = pipe_getc(pf)) != -1;) s += char(c);
    return s;
}

} // namespace

TEST_F(pipes, carriage_return_line_feed_reads_as_line_feed)
{
    int h = -1;
    // The backslashes reach printf as written, and printf turns them into control characters. The
    // last carriage return has no line feed after it and must be kept.
    pipe_file *pf = pipe_spawn(&h, "printf a\\r\\nb\\r", nullptr);
    ASSERT_NE(pf, nullptr);
    EXPECT_GT(h, 0);
    EXPECT_EQ(read_all(pf), "a\nb\r");
    EXPECT_EQ(pipe_close(h, pf), 0);
}

TEST_F(pipes, carriage_return_that_ends_a_read_pairs_with_the_next_line_feed)
{
    // 4095 bytes, a carriage return as byte 4096, then a line feed in the next read.
    std::string body(4095, 'x');
    root.write_file("out.txt", text_cat({body, "\r\ny"}));
    int h = -1;
    pipe_file *pf = pipe_spawn(&h, ("cat " + root.path("out.txt")).c_str(), nullptr);
    ASSERT_NE(pf, nullptr);
    std::string got = read_all(pf);
    // Of the 4098 bytes written, 4097 arrive. A reader that looked at each block alone would let
    // the carriage return through.
    EXPECT_EQ(got, body + "\ny");
    EXPECT_EQ(pipe_close(h, pf), 0);
}

TEST_F(pipes, large_output_arrives_whole)
{
    int h = -1;
    pipe_file *pf = pipe_spawn(&h, "seq 1 100000", nullptr);
    ASSERT_NE(pf, nullptr);
    std::string got = read_all(pf);
    EXPECT_EQ(pipe_close(h, pf), 0);
    // One to five digits plus line feed give 18 + 270 + 3600 + 45000 + 540000 bytes, and
    // "100000\n" adds 7.
    EXPECT_EQ(got.size(), 588895u);
    EXPECT_EQ(got.substr(got.size() - 7), "100000\n");
}

TEST_F(pipes, reader_that_stops_early_does_not_hang_the_close)
{
    int h = -1;
    pipe_file *pf = pipe_spawn(&h, "seq 1 10000000", nullptr);
    ASSERT_NE(pf, nullptr);
    // One byte is read out of nearly 79 MB, so the child is still blocked on a full pipe when
    // pipe_close runs. Waiting for it with the read end open would never finish.
    EXPECT_EQ(pipe_getc(pf), '1');
    EXPECT_NE(pipe_close(h, pf), -1); // the child ends on its broken pipe
}

TEST_F(pipes, child_that_cannot_start_gives_null_and_no_record)
{
    // Starts at 0 so that the -1 checked below must have been written by pipe_spawn.
    int h = 0;
    EXPECT_EQ(pipe_spawn(&h, "/no/such/program arg", nullptr), nullptr);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(sqw_log(), "");
    EXPECT_EQ(pipe_system("/no/such/program"), -1);
}

TEST_F(pipes, no_pipe_records_create_pipe)
{
    // With every descriptor below the limit taken, no pipe can be made.
    const int lowest = ::dup(0);
    // dup returns the lowest free descriptor, so each number below it is in use. A limit equal to
    // it, say 3 with 0 to 2 open, leaves none to hand out.
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    int h = 0;
    pipe_file *pf = pipe_spawn(&h, "true", nullptr);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // Checked after the limit is restored, because reporting a failure may itself need a
    // descriptor.
    EXPECT_EQ(pf, nullptr);
    EXPECT_EQ(h, -1);
    EXPECT_NE(sqw_log().find("SysCall: CreatePipe\n"), std::string::npos) << sqw_log();
}

TEST_F(pipes, exit_status_and_signal_reach_the_caller)
{
    EXPECT_EQ(pipe_system("sh -c \"exit 3\""), 3);
    // The child sh expands $$ to its own process id and kills itself. Death by a signal is
    // reported as 128 plus its number, here 137.
    EXPECT_EQ(pipe_system("sh -c \"kill -9 $$\""), 128 + 9);
}

TEST_F(pipes, command_words_are_not_interpreted_by_a_shell)
{
    root.write_file("victim", "keep");
    std::string cmd = "echo x;rm " + root.path("victim");
    // echo receives "x;rm" and the path as plain arguments and just prints them; a shell would
    // have split at the semicolon and deleted the file.
    EXPECT_EQ(pipe_system(cmd.c_str()), 0);
    EXPECT_EQ(root.read_file("victim"), "keep");
}

TEST_F(pipes, getargs_splits_lines_and_drops_a_last_line_without_line_end)
{
    int h = -1;
    // \040 is an octal space, which keeps the format a single word of the command line while the
    // output still holds two spaces in a row.
    pipe_file *pf = pipe_spawn(&h, "printf one\\040\\040two\\tthree\\n\\nlast", nullptr);
    ASSERT_NE(pf, nullptr);
    auto *rec = new argrec;
    ASSERT_EQ(pipe_getargs(pf, "label", rec), rec);
    // The label takes word 0, and the double space counts as one separator: 1 + 3 words.
    ASSERT_EQ(rec->count, 4);
    EXPECT_STREQ(rec->word[0], "label");
    EXPECT_STREQ(rec->word[1], "one");
    EXPECT_STREQ(rec->word[2], "two");
    EXPECT_STREQ(rec->word[3], "three");
    // The empty line still yields a record, holding the label alone, so null is left to mean the
    // end of input.
    ASSERT_EQ(pipe_getargs(pf, "label", rec), rec);
    EXPECT_EQ(rec->count, 1);
    EXPECT_EQ(pipe_getargs(pf, "label", rec), nullptr);
    EXPECT_EQ(pipe_close(h, pf), 0);
    delete rec;
}

TEST_F(pipes, extra_environment_reaches_the_child)
{
    const char *extra[] = {"DUO_PIPE_TEST=seen", nullptr};
    int h = -1;
    pipe_file *pf = pipe_spawn(&h, "sh -c \"echo $DUO_PIPE_TEST\"", extra);
    ASSERT_NE(pf, nullptr);
    EXPECT_EQ(read_all(pf), "seen\n");
    pipe_close(h, pf);
    // A first call with a null destination returns the size needed, closing null included; the
    // second call fills the array. The added entry comes last, just before that null.
    int n = mrgenv(extra, nullptr);
    std::vector<const char *> dest(static_cast<size_t>(n));
    EXPECT_EQ(mrgenv(extra, dest.data()), n);
    EXPECT_STREQ(dest[size_t(n) - 2], "DUO_PIPE_TEST=seen");
    EXPECT_EQ(dest[size_t(n) - 1], nullptr);
}

TEST_F(pipes, console_echo_needs_a_console)
{
    // Standard input is swapped for /dev/null, which is no terminal, and put back afterwards for
    // the tests that follow.
    int saved = ::dup(0);
    int null = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    ::dup2(null, 0);
    EXPECT_EQ(setconecho(1), 0);
    EXPECT_EQ(setconecho(0), 0);
    ::dup2(saved, 0);
    ::close(saved);
    ::close(null);
}
