// The user-message printer: nothing while messages are off, and the two streams in the
// order the messages were written when they share one file.
#include "lib/usermsg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Points standard output and standard error at one temporary file for the test's life.
class shared_file {
  public:
    shared_file()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        f_ = std::tmpfile();
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        dup2(fileno(f_), 1);
        dup2(fileno(f_), 2);
    }
    ~shared_file()
    {
        std::fflush(stdout);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
        std::fclose(f_);
    }
    std::string text()
    {
        std::fflush(stdout);
        std::string s;
        std::rewind(f_);
        for (int c; (c = std::fgetc(f_)) != EOF;) s += static_cast<char>(c);
        return s;
    }

  private:
    std::FILE *f_;
    int saved_out_, saved_err_;
};

TEST(usermsg, messages_keep_their_order_across_the_two_streams)
{
    usermsg_reset();
    shared_file f;
    umsg_out("one %d\n", 1);
    umsg_err("two\n");
    umsg_out("three\n");
    umsg_err("four\n");
    EXPECT_EQ(f.text(), "one 1\ntwo\nthree\nfour\n");
}

TEST(usermsg, nothing_is_written_while_messages_are_off)
{
    shared_file f;
    ctl_msgon = 0;
    umsg_out("out\n");
    umsg_err("err\n");
    usermsg_reset();
    EXPECT_EQ(ctl_msgon, 1);
    umsg_err("on again\n");
    EXPECT_EQ(f.text(), "on again\n");
}

} // namespace
