// Identity texts: host name rule, user-file base, inquiry time-out, version text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/version.h"
#include "osd/sqarnfl.h"
#include "osd/sqarnmp.h"
#include "tests/support/temproot.h"

// Checks the identity texts against fixed expectations. Host names go through a table of raw and
// expected values, while the user-file base and the inquiry time-out run on a temporary drive tree
// with their environment variables cleared. Results can outlive a call, so these tests reset the
// version state before they read a changed variable. The remaining tests need no fixture.
struct host_case {
    const char *name;
    const char *raw;
    const char *host;
};

class host_name_test : public ::testing::TestWithParam<host_case> {};

TEST_P(host_name_test, is_cut_at_the_first_dot_and_never_empty)
{
    char out[200];
    host_name_norm(GetParam().raw, out, sizeof out);
    EXPECT_STREQ(out, GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(cases, host_name_test,
                         ::testing::Values(host_case{"domain", "node7.example.com", "node7"},
                                           host_case{"plain", "node7", "node7"},
                                           host_case{"empty", "", "Unknown"},
                                           host_case{"leading_dot", ".local", "Unknown"},
                                           host_case{"null", nullptr, "Unknown"}),
                         [](const auto &pi) { return std::string(pi.param.name); });

class version_texts : public temp_root_test {
  protected:
    void SetUp() override
    {
        root.make_drive('C');
        root.make_drive('D');
        // Both drives exist, but only D gets a QARNM tree, which is why the expected base below
        // starts with D:.
        root.write_file("drives/d/QARNM/etc/x", "");
        sqarnfl_reset();
        version_reset();
        ::unsetenv("QARNC_AUTH_UID");
        ::unsetenv("QARNCM_INQ_TOV");
    }
    // Environment and kept values belong to the whole process, so both are cleared again or they
    // would leak into later tests.
    void TearDown() override
    {
        ::unsetenv("QARNC_AUTH_UID");
        ::unsetenv("QARNCM_INQ_TOV");
        version_reset();
        sqarnfl_reset();
    }
};

TEST_F(version_texts, user_file_base_is_on_the_install_drive_with_host_login_and_uid)
{
    const std::string login = osd_getpwuid(0)->pw_name;
    const std::string stem = std::string("D:\\QARNM\\usr\\var\\") + host_name() + "_" + login;
    EXPECT_EQ(usrfile_base(), stem);
    version_reset();
    ::setenv("QARNC_AUTH_UID", "ops7", 1);
    EXPECT_EQ(usrfile_base(), stem + "_ops7");
    // The override changes the file base only: with ops7 set, this text still shows the login and
    // uid 0.
    EXPECT_EQ(std::string(user_id_text()), login + " (0)");
}

TEST_F(version_texts, inquiry_timeout_defaults_to2000_and_reads_letters_as_zero)
{
    EXPECT_EQ(inq_timeout(), 2000);
    // The 2000 from the first call would otherwise be returned again and "abc" never read.
    version_reset();
    ::setenv("QARNCM_INQ_TOV", "abc", 1);
    EXPECT_EQ(inq_timeout(), 0);
    version_reset();
    ::setenv("QARNCM_INQ_TOV", "1500", 1);
    EXPECT_EQ(inq_timeout(), 1500);
    ::setenv("QARNCM_INQ_TOV", "9", 1);
    EXPECT_EQ(inq_timeout(), 1500); // kept for the process
}

TEST(version, text_and_record_comparison)
{
    EXPECT_STREQ(version_text(), "01-41-03/05");
    EXPECT_STREQ(model_name(), "Vexlor/WindowsNT");
    unsigned char copy[8];
    version_copy(copy);
    EXPECT_EQ(version_same(copy), 1);
    // Flipping one bit makes the copy differ whatever the byte held.
    copy[2] ^= 1;
    EXPECT_EQ(version_same(copy), 0);
    EXPECT_GT(proc_id(), 0);
}

TEST(version, passthru_forms_return_their_argument)
{
    int x = 0;
    EXPECT_EQ(passthru(&x), &x);
    EXPECT_EQ(passthru(nullptr), nullptr);
    const char *text = "G1";
    // EXPECT_EQ on two char pointers compares addresses, so an equal copy of the text would fail
    // here.
    EXPECT_EQ(passthru_str(text), text);
    EXPECT_EQ(passthru_str(nullptr), nullptr);
}
