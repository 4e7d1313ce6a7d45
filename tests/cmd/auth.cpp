// Authentication to the arrays, in process against the stand-in manager on a fake clock:
// logins that poll, fail or time out, certified user files that are re-used, refused or
// forged, checks that fail, and the wire form of the secrets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/ctlmain.h"
#include "cmd/duoctl_auth.h"
#include "lib/authmsg.h"
#include "lib/qarnmdc.h"
#include "lib/version.h"
#include "osd/byteorder.h"
#include "osd/sqarnfl.h"
#include "tests/support/mgrfix.h"

namespace {

// The array that asks for a login. The name of the user file is formed from this serial.
constexpr int32_t SER = 64015;

// Unit 0 asks for a login, unit 1 does not.
const char *const AUTH_SCENARIO = R"(
array serial=64015 type=0x21 mver=1 hver=9 login=1
array serial=64016 type=0x21
ldev serial=64015 ldev=256 port=CL1-A lun=1
ldev serial=64016 ldev=256 port=CL2-A lun=1
instance units=64015,64016
)";

// Starts the manager with begin() and then makes one authentication per run(), which leaves the
// records in table and the standard error text in err. A user file written by one run() is still
// there for the next, and the tests of re-use depend on that.
class auth_test : public mgr_test {
  protected:
    void SetUp() override
    {
        // These modules keep state for the whole process, so each test has to start them afresh.
        ctl_reset();
        version_reset();
        sqarnfl_reset();
        unsetenv("QARNC_AUTH_UID");
        // Writing this file creates the directory in which the user files are placed.
        root.write_file("drives/c/QARNM/usr/var/.keep", "");
    }
    void TearDown() override
    {
        // One test sets this variable; left in place, it would change the user file name in later
        // tests.
        unsetenv("QARNC_AUTH_UID");
        mgr_test::TearDown();
        version_reset();
    }
    void begin(const std::string &logins)
    {
        start(std::string(AUTH_SCENARIO) + logins);
        // ASSERT needs a void function, and a failure leaves only begin(), not the test that
        // called it.
        ASSERT_EQ(cm_open(), 0);
    }
    // Authenticates units 0 and 1. Null for user and password means that no credentials are given,
    // so success can then come only from a user file.
    int run(const char *user, const char *password, int32_t wait = 0)
    {
        // Cleared so that records of an earlier run cannot satisfy the checks of this one.
        table = nullptr;
        testing::internal::CaptureStderr();
        const int rc = cmddev_auth("duoprobe", &table, 0, 2, user, password, -1, wait);
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    std::string file_name() const
    {
        char name[256];
        EXPECT_EQ(usrfile_name(SER, name, sizeof name), 0);
        return name;
    }
    std::string file_host() const
    {
        std::string host;
        EXPECT_EQ(osd_hostpath(file_name().c_str(), host), 0);
        return host;
    }
    bool file_exists() const
    {
        struct stat st;
        // lstat looks at the entry itself, so even a link whose target is missing counts as
        // existing.
        return ::lstat(file_host().c_str(), &st) == 0;
    }
    std::vector<uint8_t> file_bytes() const
    {
        // A file that cannot be opened gives an empty vector, which the size check of the caller
        // then catches.
        std::ifstream f(file_host(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    void put_file(const std::vector<uint8_t> &b) const
    {
        // Truncation matters for an image that is shorter than the old file; otherwise the old
        // last byte would remain.
        std::ofstream f(file_host(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // Drops every session of the array, as an array restart would.
    void forget_sessions()
    {
        // The manager works on the same model, so it is touched only under its mutex.
        std::lock_guard<std::mutex> g(model.mu);
        sim_array_get(model, SER)->sessions.clear();
    }

    // One record per unit, indexed by unit. The capmask of record 0 is the combination over the
    // units rather than the mask of unit 0 alone.
    auth_unit *table = nullptr;
    std::string err;
};

TEST_F(auth_test, a_login_in_progress_is_polled_until_done_and_certified)
{
    begin("login serial=64015 user=alice password=s3cret polls=2 rsgids=0,5\n");
    EXPECT_EQ(run("alice", "s3cret"), 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0].serial, SER);
    EXPECT_NE(table[0].handle, 0);
    EXPECT_EQ(table[0].result, 0);
    EXPECT_EQ(table[1].serial, 0); // asks for no login
    EXPECT_TRUE(auth_bit(table[0].rsgmap, 0) && auth_bit(table[0].rsgmap, 5));
    EXPECT_FALSE(auth_bit(table[0].rsgmap, 1));
    // Two polls answered "in progress", each followed by a 300 ms sleep.
    EXPECT_EQ(clk->slept_us(), 2 * 300000);
    EXPECT_EQ(err, "");
    // The file is the record's image, owner-only, and certifies.
    const std::vector<uint8_t> b = file_bytes();
    ASSERT_EQ(b.size(), 464u);
    // Since file and record are equal byte for byte, what is wiped from the record is missing from
    // the file too.
    EXPECT_EQ(std::memcmp(b.data(), &table[0], 464), 0);
    struct stat st;
    ASSERT_EQ(::stat(file_host().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auth_unit back{};
    // The return value is the number of bytes read, here the full record, and it comes only after
    // the file has been certified.
    EXPECT_EQ(usrfile_read(SER, &back, 464), 464);
    // Neither credential is left in memory or the log.
    EXPECT_EQ(table[0].user[0], 0);
    EXPECT_EQ(table[0].password[0], 0);
    EXPECT_EQ(logs.text().find("s3cret"), std::string::npos);
}

TEST_F(auth_test, a_refused_login_fails_the_run_and_writes_no_file)
{
    begin("login serial=64015 user=alice password=s3cret\n");
    EXPECT_EQ(run("alice", "wrong"), -54);
    EXPECT_TRUE(log_has(logs, "User authentication has failed(stat = 3) on Serial#(64015).\n"));
    EXPECT_EQ(err, "duoprobe : User authentication has failed(stat = 3) on Serial#(64015).\n");
    EXPECT_FALSE(file_exists());
    // The failed unit permits nothing, and the combined mask shows it.
    EXPECT_FALSE(auth_bit(table[0].capmask, 0));
    EXPECT_FALSE(auth_bit(table[0].rsgmap, 0));
    // The same status 3 as in the messages above, here as two hexadecimal digits.
    EXPECT_EQ(lcmd_usr_ssbmsg(0, 1, 2), std::string("Login failed with code 0x03 on Serial#(64015)."));
}

TEST_F(auth_test, a_login_that_stays_in_progress_times_out_after_180_seconds)
{
    begin("login serial=64015 user=alice password=s3cret polls=-1\n");
    EXPECT_EQ(run("alice", "s3cret", 100), -23); // a shorter wait is raised to 180 s
    EXPECT_TRUE(log_has(logs, "authentication is timeout.\n"));
    // The fake clock starts at one second, which is taken off here. Polls are 300 ms apart, so 600
    // of them make up the 180 s; the upper bound allows less than one second more.
    EXPECT_GE(clk->mono_us() - 1000000, 180LL * 1000000);
    EXPECT_LT(clk->mono_us() - 1000000, 181LL * 1000000);
    EXPECT_FALSE(file_exists());
}

TEST_F(auth_test, no_user_name_and_no_file_fails_without_a_login)
{
    begin("login serial=64015 user=alice password=s3cret\n");
    // The code is the same as for a refused login, so the empty session list is what shows that no
    // login took place.
    EXPECT_EQ(run(nullptr, nullptr), -54);
    std::lock_guard<std::mutex> g(model.mu);
    EXPECT_TRUE(sim_array_get(model, SER)->sessions.empty());
}

TEST_F(auth_test, no_unit_asking_for_a_login_leaves_the_combined_mask_all_ones)
{
    // Uses a scenario of its own instead of begin(), whose scenario has an array that asks for a
    // login.
    start("array serial=64016\ninstance units=64016\n");
    ASSERT_EQ(cm_open(), 0);
    table = nullptr;
    EXPECT_EQ(cmddev_auth("duoprobe", &table, 0, 1, nullptr, nullptr, -1, 0), 0);
    ASSERT_NE(table, nullptr);
    // All ones is the neutral start when masks are combined: a unit without a login takes nothing
    // away.
    for (uint8_t b : table[0].capmask) EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(table[0].serial, 0);
}

TEST_F(auth_test, a_certified_file_is_reused_with_the_masks_the_array_gives)
{
    // nocap=111 withholds capability bit 111, and rsgids=0 grants resource group 0 alone; these
    // are the two limits that the altered file tries to lift.
    begin("login serial=64015 user=alice password=s3cret nocap=111 rsgids=0\n");
    ASSERT_EQ(run("alice", "s3cret"), 0);
    // Copied now because the next run() replaces the table.
    const uint16_t handle = table[0].handle;
    // Widen the file's masks and mend its check word: the file still certifies, but what
    // the login may do is the array's answer.
    auth_unit forged{};
    ASSERT_EQ(usrfile_read(SER, &forged, 464), 464);
    std::memset(forged.capmask, 0xFF, sizeof forged.capmask);
    std::memset(forged.rsgmap, 0xFF, sizeof forged.rsgmap);
    // The check word is computed while its own field is zero, so the old value has to go first.
    forged.check = 0;
    forged.check = auth_checkword(&forged);
    put_file(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(&forged),
                                  reinterpret_cast<uint8_t *>(&forged) + 464));

    EXPECT_EQ(run(nullptr, nullptr), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(table[0].handle, handle);
    // The file had this bit set, so a clear bit here proves that the mask came from the array.
    EXPECT_FALSE(auth_bit(table[0].capmask, 111));
    EXPECT_TRUE(auth_bit(table[0].capmask, 110));
    EXPECT_TRUE(auth_bit(table[0].rsgmap, 0));
    EXPECT_FALSE(auth_bit(table[0].rsgmap, 1));
    std::lock_guard<std::mutex> g(model.mu);
    EXPECT_EQ(sim_array_get(model, SER)->sessions.size(), 1u); // no second login
}

TEST_F(auth_test, a_login_the_array_no_longer_holds_removes_the_file)
{
    begin("login serial=64015 user=alice password=s3cret\n");
    ASSERT_EQ(run("alice", "s3cret"), 0);
    forget_sessions();
    // The file still certifies, but the array knows no such session and answers with status 5. The
    // file is then removed, so the next run cannot try the same dead login again.
    EXPECT_EQ(run(nullptr, nullptr), -54);
    EXPECT_TRUE(log_has(logs, "Authenticated user has failed(stat = 5) on Serial#(64015).\n"));
    EXPECT_EQ(err, "duoprobe : Authenticated user has failed(stat = 5) on Serial#(64015).\n");
    EXPECT_FALSE(file_exists());
}

// A check that the manager or the array fails is no verdict on the login: the check is only
// skipped, and the unit goes on with the file's login and masks, with or without a user name.
TEST_F(auth_test, a_check_that_cannot_be_made_is_skipped_and_the_file_stands)
{
    begin("login serial=64015 user=alice password=s3cret nocap=111 rsgids=0,5\n");
    ASSERT_EQ(run("alice", "s3cret"), 0);
    auth_unit file{};
    // Read before the failure is set up; handle, sequence number and masks are compared with this
    // copy in both rounds.
    ASSERT_EQ(usrfile_read(SER, &file, 464), 464);
    {
        // The inner block releases the mutex before run(), which needs the manager to work on the
        // same model.
        std::lock_guard<std::mutex> g(model.mu);
        model.faults.push_back(sim_fault{"GET_USR_AUTH", SER, -1, -19, -1});
    }
    // The entry in faults stays in force for both rounds. With a user name a new login would be
    // possible, but it must not be made while a certified file stands.
    for (const char *user : {static_cast<const char *>(nullptr), "alice"}) {
        SCOPED_TRACE(user ? "with a user name" : "without a user name");
        logs.clear();
        EXPECT_EQ(run(user, user ? "s3cret" : nullptr), 0);
        EXPECT_TRUE(log_has(logs, "User verification for Serial#(64015) was skipped with (RC = -19).\n"));
        EXPECT_TRUE(log_has(logs, "[duoprobe] L_CMD(GET_USR_AUTH/GETAUTHSTAT) ERROR :rc = -19\n"));
        EXPECT_EQ(log_count(logs, "L_CMD("), 1) << logs.text(); // the check alone: no login
        // The user sees the shorter text; the return code goes to the log only.
        EXPECT_EQ(err, "duoprobe : User verification for Serial#(64015) was skipped.\n");
        EXPECT_EQ(table[0].serial, SER);
        EXPECT_EQ(table[0].handle, file.handle);
        EXPECT_EQ(table[0].seqno, file.seqno);
        // Record 0 holds the combined capability mask, to which unit 1 (no login) adds nothing.
        EXPECT_EQ(std::memcmp(table[0].capmask, file.capmask, sizeof file.capmask), 0);
        EXPECT_EQ(std::memcmp(table[0].rsgmap, file.rsgmap, sizeof file.rsgmap), 0);
        EXPECT_TRUE(auth_bit(table[0].rsgmap, 5));
        EXPECT_FALSE(auth_bit(table[0].capmask, 111));
        EXPECT_TRUE(file_exists());
    }
    std::lock_guard<std::mutex> g(model.mu);
    EXPECT_EQ(sim_array_get(model, SER)->sessions.size(), 1u);
}

// A file that exists but does not certify: its warning, then a login as without a file.
struct bad_file {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get what
    // they need as arguments.
    void (*spoil)(std::vector<uint8_t> &, const std::string &other_path);
    const char *warning; // printf form with the path (and the stored path)
};

// Rewrites the stored serial (unless 0) and path (unless null) of a file image and mends
// its check word to match.
void rewrite(std::vector<uint8_t> &b, int32_t serial, const std::string *path)
{
    // The image must hold at least 464 bytes, because the whole record is copied out and back.
    auth_unit u{};
    std::memcpy(&u, b.data(), 464);
    if (serial) u.serial = serial;
    if (path) {
        // Clearing the whole field first removes the tail of a longer old path and leaves the new
        // one terminated, provided it is shorter than the field.
        std::memset(u.path, 0, sizeof u.path);
        std::memcpy(u.path, path->data(), path->size());
    }
    // With a matching check word the image gets past that test, so the stored path or serial is
    // what decides.
    u.check = 0;
    u.check = auth_checkword(&u);
    std::memcpy(b.data(), &u, 464);
}

// Where both path and serial are foreign, the warning names the path. A foreign serial under the
// right path gives the same text as a changed word. One byte less than 464 gives the 463 in the
// first warning.
const bad_file bad_files[] = {
    {"one_byte_short", [](std::vector<uint8_t> &b, const std::string &) { b.pop_back(); },
     "[WARNING] : couldn't certify '%s' due to be unmatched size(463 bytes).\n"},
    {"a_word_changed", [](std::vector<uint8_t> &b, const std::string &) { b[300] ^= 0x10; },
     "[WARNING] : couldn't certify '%s' due to be modified a few bytes.\n"},
    {"copied_from_another_path",
     [](std::vector<uint8_t> &b, const std::string &other) { rewrite(b, 0, &other); },
     "[WARNING] : couldn't certify '%s' due to be modified '%s'.\n"},
    // Another array's file, copied unchanged under this serial's name.
    {"copied_from_another_serial",
     [](std::vector<uint8_t> &b, const std::string &other) { rewrite(b, 64016, &other); },
     "[WARNING] : couldn't certify '%s' due to be modified '%s'.\n"},
    {"another_serial_at_this_path",
     [](std::vector<uint8_t> &b, const std::string &) { rewrite(b, 64016, nullptr); },
     "[WARNING] : couldn't certify '%s' due to be modified a few bytes.\n"},
};

// Runs the fixture once for each entry of bad_files.
class auth_badfile : public auth_test, public testing::WithParamInterface<bad_file> {};

TEST_P(auth_badfile, warns_and_is_not_used)
{
    begin("login serial=64015 user=alice password=s3cret\n");
    ASSERT_EQ(run("alice", "s3cret"), 0);
    const std::string other = "C:\\QARNM\\usr\\var\\elsewhere_64015";
    std::vector<uint8_t> b = file_bytes();
    GetParam().spoil(b, other);
    put_file(b);
    // No credentials are passed, so a file wrongly accepted would show up as 0 instead of -54.
    EXPECT_EQ(run(nullptr, nullptr), -54);
    char want[1024];
    // Some formats take only one path; printf ignores the surplus argument, so one call serves
    // every case.
    std::snprintf(want, sizeof want, GetParam().warning, file_name().c_str(), other.c_str());
    EXPECT_EQ(err, want);
}

// The entry names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(cases, auth_badfile, testing::ValuesIn(bad_files),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(auth_test, a_login_name_outside_the_safe_characters_uses_no_file)
{
    // Used in a file name, this value would lead out of the user file directory. It is set ahead
    // of the reset and the login, so that both already see it.
    setenv("QARNC_AUTH_UID", "../../x", 1);
    version_reset();
    begin("login serial=64015 user=alice password=s3cret\n");
    EXPECT_EQ(run("alice", "s3cret"), 0); // the login itself stands
    EXPECT_TRUE(log_has(logs, "no user file is used.\n"));
    EXPECT_EQ(err, "duoprobe : [WARNING] Couldn't create User file for Serial#(64015).\n");
}

TEST_F(auth_test, a_link_in_place_of_the_file_is_neither_followed_nor_replaced)
{
    begin("login serial=64015 user=alice password=s3cret\n");
    const std::string target = root.path("elsewhere");
    // The target does not exist, so a write through the link would create it and the last check
    // would notice.
    ASSERT_EQ(::symlink(target.c_str(), file_host().c_str()), 0);
    EXPECT_EQ(run("alice", "s3cret"), 0);
    EXPECT_EQ(err, "duoprobe : [WARNING] Couldn't create User file for Serial#(64015).\n");
    struct stat st;
    EXPECT_NE(::stat(target.c_str(), &st), 0); // nothing was written through the link
}

TEST_F(auth_test, a_directory_others_may_write_is_refused_unless_sticky)
{
    begin("login serial=64015 user=alice password=s3cret\n");
    const std::string dir = root.path("drives/c/QARNM/usr/var");
    // Without the sticky bit, any user could delete or replace files in a directory open to all.
    // With it, only the owner of a file or of the directory can, which is why mode 01777 is
    // accepted below.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    // Refusing the directory costs only the file; the login itself still succeeds.
    EXPECT_EQ(run("alice", "s3cret"), 0);
    EXPECT_FALSE(file_exists());
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    EXPECT_EQ(run("alice", "s3cret"), 0);
    EXPECT_TRUE(file_exists());
}

TEST_F(auth_test, logout_ends_the_login_and_removes_the_file)
{
    begin("login serial=64015 user=alice password=s3cret\n");
    ASSERT_EQ(run("alice", "s3cret"), 0);
    testing::internal::CaptureStdout();
    // Works from the records that run() left in table, so a login has to come first. Unit 1 has no
    // login and adds no line to the output.
    EXPECT_EQ(cmddev_logout("duoprobe", &table, 2, -1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "duoprobe : User on Serial#(64015) was removed.\n");
    EXPECT_FALSE(file_exists());
    std::lock_guard<std::mutex> g(model.mu);
    EXPECT_TRUE(sim_array_get(model, SER)->sessions.empty());
}

TEST(auth_scrambler, round_trips_and_hides_every_byte_for_every_key)
{
    // The text is shorter than the field, and the rest is zero. The whole field is scrambled, so
    // the padding does not give away the length.
    uint8_t plain[AUTH_FIELDSZ] = "s3cret-Password_1";
    for (uint32_t t = 0; t < 5000; t++) {
        uint8_t k1, k2;
        // The multiplier spreads the 5000 rounds over widely separated seeds, each of which yields
        // two keys.
        auth_keys_of(t * 7919u, &k1, &k2);
        for (uint8_t k : {k1, k2}) {
            // Zero cannot serve as a key, because a zero key byte marks a request without secrets,
            // as the next test shows.
            ASSERT_NE(k, 0);
            ASSERT_NE(k, AUTH_MARKER);
            uint8_t wire[AUTH_FIELDSZ], back[AUTH_FIELDSZ];
            auth_scramble(wire, plain, sizeof plain, k);
            auth_unscramble(back, wire, sizeof wire, k);
            ASSERT_EQ(std::memcmp(back, plain, sizeof plain), 0);
            for (size_t i = 0; i < sizeof wire; i++)
                ASSERT_TRUE(wire[i] & AUTH_MARKER); // no byte, padding included, is plain text
        }
    }
}

TEST(auth_scrambler, a_dump_of_a_login_request_shows_neither_secret)
{
    uint8_t parm[512] = {};
    // Lies outside the two secret fields, to show that masking leaves the rest of the request
    // readable.
    put_be16(parm, 0x1234);
    // Six bytes are the five letters and the terminator.
    auth_scramble(parm + AUTH_PA_USER, reinterpret_cast<const uint8_t *>("alice"), 6, 0x5A);
    parm[AUTH_PA_KEY1] = 0x5A;
    parm[AUTH_PA_KEY2] = 0x21;
    uint8_t status[512];
    // The same bytes with the first key set to zero, so the key alone decides whether anything is
    // masked.
    std::memcpy(status, parm, sizeof parm);
    status[AUTH_PA_KEY1] = 0; // a status request carries no keys: nothing to hide
    uint8_t status_before[512];
    std::memcpy(status_before, status, sizeof status);

    auth_parm_mask(parm, AUTH_SUB_GET);
    // The stars cover both fields to their full width, even the password field that was left zero
    // here, so a dump shows neither content nor length.
    for (size_t i = AUTH_PA_USER; i < AUTH_PA_PASSWORD + AUTH_FIELDSZ; i++) ASSERT_EQ(parm[i], '*') << i;
    EXPECT_EQ(get_be16(parm), 0x1234);
    auth_parm_mask(status, AUTH_SUB_GET);
    EXPECT_EQ(std::memcmp(status, status_before, sizeof status), 0);
}

} // namespace
