// The interactive prompt reader on the manager-watching standard-input wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/general.h"
#include "tests/support/mgrfix.h"

namespace {

// Runs each test with the read end of a pipe on descriptor 0, so a test types by writing to p[1]
// through feed. saved keeps the real standard input for TearDown to put back.
class prompt_test : public mgr_test {
  protected:
    void SetUp() override
    {
        saved = dup(0);
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(dup2(p[0], 0), 0);
        close(p[0]);
        // End-of-file and error flags belong to the stream, so dup2 alone would leave those set by
        // an earlier test.
        clearerr(stdin);
    }
    void TearDown() override
    {
        // A test that closes the write end itself sets p[1] to -1, which prevents a second close
        // here.
        if (p[1] >= 0) close(p[1]);
        dup2(saved, 0);
        close(saved);
        clearerr(stdin);
        mgr_test::TearDown();
    }
    void feed(const std::string &s) { ASSERT_EQ(write(p[1], s.data(), s.size()), (ssize_t)s.size()); }
    int p[2] = {-1, -1};
    int saved = -1;
    argrec rec;
};

TEST_F(prompt_test, reads_lines_through_the_wait_and_cuts_long_lines_at_512)
{
    start(MGRFIX_SCENARIO);
    ASSERT_EQ(cm_open(), 0);
    feed("a  b\tc\r\n" + std::string(600, 'x') + "\n"); // CR LF reads as LF
    // With no writer left, the pipe gives end of input once drained, which the last read reports
    // as -1.
    close(p[1]);
    p[1] = -1;
    ASSERT_EQ(prompt_words(1, "duoexpect", &rec), 1);
    ASSERT_EQ(rec.count, 4);
    EXPECT_STREQ(rec.word[0], "duoexpect");
    EXPECT_STREQ(rec.word[3], "c");
    ASSERT_EQ(prompt_words(1, "duoexpect", &rec), 1);
    ASSERT_EQ(rec.count, 2);
    EXPECT_EQ(std::string(rec.word[1]), std::string(512, 'x'));
    // The rest of the long line stays in the input for the next read.
    ASSERT_EQ(prompt_words(1, "duoexpect", &rec), 1);
    // 600 - 512 = 88 characters are left.
    EXPECT_EQ(std::string(rec.word[1]), std::string(88, 'x'));
    EXPECT_EQ(prompt_words(1, "duoexpect", &rec), -1);
}

TEST_F(prompt_test, wait_fails_when_the_manager_goes_while_no_line_comes)
{
    start(MGRFIX_SCENARIO);
    ASSERT_EQ(cm_open(), 0);
    // The pipe stays open and empty, so neither a line nor end of input can end the wait.
    stop_server();
    EXPECT_EQ(prompt_words(1, "duoexpect", &rec), 0);
    EXPECT_TRUE(log_has(logs, "ERROR:scmcfdwt[QARNM is dead]\n"));
    EXPECT_TRUE(log_has(logs, "ERROR:cm_fdwait[WAIT resp fail, fd=0]\n"));
    feed("late\n"); // lets the reader thread finish
}

} // namespace
