// The emulation core: name mapping, drive kinds, last-error mapping, argument-vector spawn,
// the clock seam.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "osd/clockseam.h"
#include "osd/hostroot.h"
#include "osd/spawn.h"
#include "osd/winerr.h"
#include "tests/support/fakeclock.h"
#include "tests/support/temproot.h"

namespace {

// Gives the path tests one suite to share. Each works through `root`, the temporary folder that
// stands for the emulated machine, and compares what the hostroot calls return with paths built by
// `root.path`.
class hostroot_test : public temp_root_test {};

// A drive letter picks a lower-case folder under `drives`, and a path without one falls to drive
// C. Names after `\\.\` split in two: mailslots keep their own folder, the others go under
// `devices`. Either slash separates, and `.` or empty components vanish, so `C:\a\.\b\\c` ends as
// `a/b/c`.
TEST_F(hostroot_test, maps_windows_names_below_the_root)
{
    struct row {
        const char *win;
        std::string rel;
    } rows[] = {
        {"C:\\QARNM\\log", "drives/c/QARNM/log"},
        {"d:/x/y.txt", "drives/d/x/y.txt"},
        {"\\QARNM\\etc", "drives/c/QARNM/etc"},
        {"\\\\.\\mailslot\\lcmep01", "mailslot/lcmep01"},
        {"\\\\.\\PhysicalDrive3", "devices/PhysicalDrive3"},
        {"\\\\.\\CMD-12345-1", "devices/CMD-12345-1"},
        {"C:\\a\\.\\b\\\\c", "drives/c/a/b/c"},
        {"C:", "drives/c"},
    };
    for (const auto &r : rows) {
        std::string out;
        ASSERT_EQ(hostroot_map(r.win, out), 0) << r.win;
        EXPECT_EQ(out, root.path(r.rel)) << r.win;
    }
}

TEST_F(hostroot_test, refuses_names_that_leave_the_root)
{
    // A `..` is refused wherever it stands, not resolved, in drive paths as well as in slot names.
    // A slot name is a single component, so a slash inside it is refused too, as are a control
    // byte and an empty device name.
    for (const char *bad : {"C:\\..\\etc", "\\QARNM\\..\\..\\x", "\\\\.\\mailslot\\..",
                            "\\\\.\\mailslot\\a/b", "C:\\a\x01", "\\\\.\\"}) {
        std::string out;
        // Cleared for each row, so that the code checked below must come from this call and not
        // from the row before.
        SetLastError(0);
        EXPECT_EQ(hostroot_map(bad, out), -1) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << bad;
    }
}

TEST_F(hostroot_test, inside_follows_links_and_refused_names_are_outside)
{
    root.write_file("drives/c/dir/f", "x");
    ASSERT_EQ(::symlink("/tmp", root.path("drives/c/out").c_str()), 0);
    // The target is relative, so it resolves to `drives/c/dir` and stays below the root, unlike
    // the absolute link above. The verdict thus depends on where a link leads, not on the fact
    // that it is one.
    ASSERT_EQ(::symlink("dir", root.path("drives/c/in").c_str()), 0);
    EXPECT_TRUE(hostroot_inside("C:"));
    EXPECT_TRUE(hostroot_inside("C:\\dir"));
    EXPECT_TRUE(hostroot_inside("C:\\in"));
    EXPECT_TRUE(hostroot_inside("C:\\new")); // need not exist yet
    EXPECT_FALSE(hostroot_inside("C:\\out"));
    EXPECT_FALSE(hostroot_inside("C:\\out\\x"));
    EXPECT_FALSE(hostroot_inside("C:\\..\\etc"));
}

TEST_F(hostroot_test, slotname_reverses_the_mailslot_mapping_only)
{
    std::string host;
    ASSERT_EQ(hostroot_map("\\\\.\\mailslot\\lcmcl01_", host), 0);
    EXPECT_EQ(hostroot_slotname(host.c_str()), "\\\\.\\mailslot\\lcmcl01_");
    // Only a single name directly in the root's own mailslot folder maps back. An empty name, a
    // nested one, another folder and a mailslot folder elsewhere each give the empty string, which
    // callers must take as "no slot".
    for (const std::string &other : {root.path("mailslot/"), root.path("mailslot/a/b"),
                                     root.path("devices/x"), std::string("/tmp/mailslot/x")})
        EXPECT_EQ(hostroot_slotname(other.c_str()), "") << other;
}

TEST_F(hostroot_test, current_drive_places_driveless_paths)
{
    // The letter is accepted in lower case and reported in upper case, while the host folder stays
    // lower case.
    hostroot_setcurdrive('e');
    EXPECT_EQ(hostroot_curdrive(), 'E');
    std::string out;
    ASSERT_EQ(hostroot_map("\\QARNM", out), 0);
    EXPECT_EQ(out, root.path("drives/e/QARNM"));
}

TEST_F(hostroot_test, drive_kinds_come_from_the_kind_file)
{
    // No kind is given here, and the drive counts as fixed.
    root.make_drive('c');
    root.make_drive('d', "cdrom");
    root.make_drive('r', "ramdisk");
    root.make_drive('f', "removable");
    EXPECT_EQ(hostroot_drive_kind('C'), DRIVE_FIXED);
    EXPECT_EQ(hostroot_drive_kind('d'), DRIVE_CDROM);
    EXPECT_EQ(hostroot_drive_kind('R'), DRIVE_RAMDISK);
    EXPECT_EQ(hostroot_drive_kind('F'), DRIVE_REMOVABLE);
    EXPECT_EQ(hostroot_drive_kind('Z'), DRIVE_NO_ROOT_DIR);
    // Bit 0 stands for A, so C, D, F and R set bits 2, 3, 5 and 17: 4 + 8 + 32 + 131072 = 131116.
    // Z has no folder and adds no bit.
    EXPECT_EQ(hostroot_logical_drives(), (1u << 2) | (1u << 3) | (1u << 5) | (1u << 17));
}

TEST_F(hostroot_test, mailslot_directory_is_sticky)
{
    const std::string d = hostroot_sub("mailslot");
    struct stat st;
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. Everyone may create sockets
    // here, but the sticky bit lets only an entry's owner, the folder's owner or root remove it.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
}

// The root leaves room for the names below it in the system's path length: the longest root
// passes, a longer one is refused with one line that says so, before a file is reached.
TEST(hostroot_bound, a_root_beyond_the_bound_is_refused_with_its_length)
{
    temp_root root;
    std::string at = root.dir();
    // The root is built from nested folders because a single name may not be longer than 255
    // characters. Each turn adds a slash and 200 characters, and the loop stops while the path is
    // still below the bound.
    while (at.size() + 201 < HOSTROOT_MAXLEN) {
        at += "/" + std::string(200, 'r');
        ASSERT_EQ(::mkdir(at.c_str(), 0755), 0) << at.size();
    }
    // The last component takes up what is left, at most 200 characters. From a 20-character start,
    // 17 turns reach 3437, and a slash plus 145 characters make exactly 3583.
    const std::string longest = at + "/" + std::string(HOSTROOT_MAXLEN - at.size() - 1, 'm');
    ASSERT_EQ(longest.size(), HOSTROOT_MAXLEN);
    ASSERT_EQ(::mkdir(longest.c_str(), 0755), 0);
    // The longer folder really exists, so its refusal below can come only from its length.
    ASSERT_EQ(::mkdir((longest + "x").c_str(), 0755), 0);
    // The row with the trailing slash is 3584 characters as written and still passes: that slash
    // is not counted, whereas one more letter is.
    const struct {
        std::string dir;
        int rc;
        std::string err;
    } cases[] = {
        {longest, 0, ""},
        {longest + "/", 0, ""},
        {longest + "x", -1,
         "DUO_SYSROOT is 3584 characters long, more than the 3583 that leave room for the names below it\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir.size());
        ::setenv("DUO_SYSROOT", c.dir.c_str(), 1);
        // The reset must follow every change of the variable, or the check could still answer for
        // the previous root.
        hostroot_reset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(hostroot_check(), c.rc);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        if (c.rc == 0) {
            // The deepest names below the root are reached.
            std::string log;
            ASSERT_EQ(hostroot_map("C:\\QARNM\\log\\curlog", log), 0);
            // `create_directories` returns true only if it made something. Both passing rows name
            // the same folder, so this depends on the removal at the end of the block.
            EXPECT_EQ(std::filesystem::create_directories(log), true);
            std::string longname;
            // 255 characters is the longest single name that the usual Linux file systems take, so
            // this tests the worst case directly below a drive.
            ASSERT_EQ(hostroot_map(("C:\\" + std::string(255, 'n')).c_str(), longname), 0);
            std::FILE *f = std::fopen(longname.c_str(), "w");
            EXPECT_NE(f, nullptr) << std::strerror(errno);
            if (f) std::fclose(f);
            std::filesystem::remove_all(longest + "/drives");
        }
    }
    ::setenv("DUO_SYSROOT", root.dir().c_str(), 1);
    // Later tests in the process must not keep a root that is deleted with `root`.
    hostroot_reset();
}

// A root too long for socket paths below it is no error: its sockets take the address of the
// descriptor form, and only that form maps back to a mailslot name; below a short root only
// the socket's own path does.
TEST(hostroot_sockets, a_long_root_addresses_its_sockets_through_a_folder_descriptor)
{
    temp_root root;
    // With 180 characters in one component, any path below exceeds the 108 bytes that `sun_path`
    // holds on Linux.
    const std::string longroot = root.dir() + "/" + std::string(180, 'x');
    ASSERT_EQ(::mkdir(longroot.c_str(), 0755), 0);
    ::setenv("DUO_SYSROOT", longroot.c_str(), 1);
    hostroot_reset();
    EXPECT_EQ(hostroot_check(), 0);
    const std::string dir = hostroot_sub("mailslot");
    sockaddr_un sa;
    unsigned len = 0;
    ASSERT_EQ(hostroot_sockaddr(dir + "/lcmcl01_", &sa, &len), 0);
    const std::string addr = sa.sun_path;
    // `rfind` with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(addr.rfind("/proc/self/fd/", 0), 0u) << addr;
    EXPECT_TRUE(hostroot_sockaddr_byfd(addr.c_str()));
    EXPECT_EQ(hostroot_slotname(addr.c_str()), "\\\\.\\mailslot\\lcmcl01_");
    EXPECT_EQ(hostroot_slotname((dir + "/lcmcl01_").c_str()), "");
    // Bound through it, the socket lies in the folder itself.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&sa), len), 0);
    struct stat st;
    // `lstat` does not follow links, so the check below proves that the socket itself lies in the
    // folder under its plain name.
    EXPECT_EQ(::lstat((dir + "/lcmcl01_").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ::close(fd);

    ::setenv("DUO_SYSROOT", root.dir().c_str(), 1);
    hostroot_reset();
    const std::string shortdir = hostroot_sub("mailslot");
    ASSERT_EQ(hostroot_sockaddr(shortdir + "/lcmcl01_", &sa, &len), 0);
    EXPECT_EQ(std::string(sa.sun_path), shortdir + "/lcmcl01_");
    // The descriptor form that was accepted under the long root is refused here, so the reverse
    // mapping depends on the current root and not on the address alone.
    EXPECT_EQ(hostroot_slotname("/proc/self/fd/3/lcmcl01_"), "");
}

TEST(winerr, maps_errno_in_one_table)
{
    // One errno has two readings: `win` is the last-error code, `sock` the socket code. EAGAIN,
    // for example, is ERROR_NO_DATA in one and WSAEWOULDBLOCK in the other.
    struct row {
        int e;
        uint32_t win;
        int sock;
    } rows[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND, WSAECONNREFUSED},    {EACCES, ERROR_ACCESS_DENIED, WSAEACCES},
        {EBADF, ERROR_INVALID_HANDLE, WSAENOTSOCK},         {EAGAIN, ERROR_NO_DATA, WSAEWOULDBLOCK},
        {ENOBUFS, ERROR_NO_SYSTEM_RESOURCES, WSAENOBUFS},   {ECONNRESET, ERROR_BROKEN_PIPE, WSAECONNRESET},
        {ECONNABORTED, ERROR_BROKEN_PIPE, WSAECONNABORTED}, {EINTR, ERROR_GEN_FAILURE, WSAEINTR},
        {ETIMEDOUT, ERROR_SEM_TIMEOUT, WSAETIMEDOUT},       {EEXIST, ERROR_ALREADY_EXISTS, WSAEADDRINUSE},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(winerr_from_errno(r.e), r.win) << r.e;
        EXPECT_EQ(winerr_from_sock_errno(r.e), r.sock) << r.e;
    }
    // The setter returns -1, so a failing function can store the last error and return in one
    // statement.
    EXPECT_EQ(winerr_set_errno(ENOENT), -1);
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_STREQ(winerr_text(2), "The system cannot find the file specified.");
    EXPECT_STREQ(winerr_text(424242), "Unknown error");
}

TEST(winerr, maps_by_the_call_where_the_call_decides)
{
    // The context may change either code alone. For EAGAIN, `ms_send` replaces the last error and
    // keeps WSAEWOULDBLOCK, while `udp_send` keeps ERROR_NO_DATA and answers WSAENOBUFS. The
    // EACCES rows show that pairs without a special case fall back to the general table.
    struct row {
        errctx c;
        int e;
        uint32_t win;
        int sock;
    } rows[] = {
        {errctx::dev_connect, ECONNREFUSED, ERROR_FILE_NOT_FOUND, WSAECONNREFUSED},
        {errctx::dev_connect, EACCES, ERROR_ACCESS_DENIED, WSAEACCES}, // as every call
        {errctx::dev_lock, EWOULDBLOCK, ERROR_ACCESS_DENIED, WSAEWOULDBLOCK},
        {errctx::ms_send, EAGAIN, ERROR_NOT_ENOUGH_QUOTA, WSAEWOULDBLOCK},
        {errctx::ms_send, ENOBUFS, ERROR_NOT_ENOUGH_QUOTA, WSAENOBUFS},
        {errctx::ms_send, ENOMEM, ERROR_NOT_ENOUGH_MEMORY, WSAENOBUFS},
        {errctx::udp_send, EAGAIN, ERROR_NO_DATA, WSAENOBUFS},
        {errctx::udp_send, ECONNREFUSED, ERROR_FILE_NOT_FOUND, WSAECONNRESET},
        {errctx::udp_send, EACCES, ERROR_ACCESS_DENIED, WSAEACCES},
        {errctx::udp_peer, ECONNREFUSED, ERROR_FILE_NOT_FOUND, WSAECONNRESET},
        {errctx::udp_peer, EAGAIN, ERROR_NO_DATA, WSAEWOULDBLOCK},
        {errctx::udp_peer, EHOSTUNREACH, ERROR_BAD_NETPATH, WSAEHOSTUNREACH},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(winerr_from_errno(r.e, r.c), r.win) << int(r.c) << " " << r.e;
        EXPECT_EQ(winerr_from_sock_errno(r.e, r.c), r.sock) << int(r.c) << " " << r.e;
    }
    // The other direction: the errno for the last error of a start or a refused name.
    struct back {
        errctx c;
        uint32_t win;
        int e;
    } backs[] = {
        {errctx::spawn, ERROR_FILE_NOT_FOUND, ENOENT},     {errctx::spawn, ERROR_PATH_NOT_FOUND, ENOENT},
        {errctx::spawn, ERROR_ACCESS_DENIED, EACCES},      {errctx::spawn, ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        {errctx::spawn, ERROR_INVALID_DRIVE, ENOEXEC},     {errctx::root_name, ERROR_INVALID_DRIVE, ENOENT},
        {errctx::root_name, ERROR_FILE_NOT_FOUND, EINVAL}, {errctx::any, ERROR_FILE_NOT_FOUND, EINVAL},
    };
    for (const auto &b : backs) EXPECT_EQ(winerr_to_errno(b.win, b.c), b.e) << int(b.c) << " " << b.win;
}

TEST(split_cmdline, follows_the_hosts_quoting)
{
    // Backslashes matter only before a quote, where each pair yields one and an odd one left over
    // makes the quote literal. Three and a quote give `\"`; two and a quote give one backslash and
    // open a quoted part; the one in `x\y` stays. Shell characters such as `;` have no meaning.
    struct row {
        const char *line;
        std::vector<std::string> words;
    } rows[] = {
        {"a b  c", {"a", "b", "c"}},
        {"\"C:\\Program Files\\x.exe\" -g grp", {"C:\\Program Files\\x.exe", "-g", "grp"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"x\\y", {"x\\y"}},
        {"  ", {}},
        {"g; rm -rf /", {"g;", "rm", "-rf", "/"}},
    };
    for (const auto &r : rows) EXPECT_EQ(split_cmdline(r.line), r.words) << r.line;
}

TEST(spawn, runs_an_argument_vector_without_a_shell)
{
    pid_t pid;
    int fd;
    // A shell would split at the semicolon and run `x`. Here both arguments must reach echo
    // unchanged, and echo joins them with one space.
    ASSERT_EQ(spawn_piped({"/bin/echo", "a;b", "$(x)"}, spawn_opts{}, false, &pid, &fd), 0);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    int code = -1;
    // The wait comes after the pipe is read to its end, since a child blocked on a full pipe would
    // never exit.
    ASSERT_EQ(spawn_wait(pid, &code), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "a;b $(x)\n");
}

TEST(spawn, reports_exit_codes_signals_and_missing_programs)
{
    pid_t pid;
    int code;
    bool sig = false;
    ASSERT_EQ(spawn_argv({"/bin/sh", "-c", "exit 7"}, spawn_opts{}, &pid), 0);
    ASSERT_EQ(spawn_wait(pid, &code, false, &sig), 1);
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(sig);
    // `$$` is the shell's own process id, so the shell itself dies by the signal. The code then
    // follows the shell convention of 128 plus the signal number, here 137, and `sig` tells it
    // from a plain exit with 137.
    ASSERT_EQ(spawn_argv({"/bin/sh", "-c", "kill -9 $$"}, spawn_opts{}, &pid), 0);
    ASSERT_EQ(spawn_wait(pid, &code, false, &sig), 1);
    EXPECT_TRUE(sig);
    EXPECT_EQ(code, 128 + 9);
    SetLastError(0);
    // A missing program fails the start itself, so there is no child to wait for.
    EXPECT_EQ(spawn_argv({"/nonexistent/prog"}, spawn_opts{}, &pid), -1);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(clockseam, fake_clock_makes_sleeps_and_timeouts_instant)
{
    fake_clock fc;
    const int64_t t0 = clock_mono_us();
    clock_sleep_ms(30000);
    EXPECT_EQ(clock_mono_us() - t0, 30000 * 1000);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Nothing is ever written to this pipe, so the poll can end only by its time-out, which adds
    // 2000 ms to the 30000 already slept.
    pollfd pfd{p[0], POLLIN, 0};
    EXPECT_EQ(clock_poll(&pfd, 1, 2000), 0);
    EXPECT_EQ(clock_mono_us() - t0, 32000 * 1000);
    ::close(p[0]);
    ::close(p[1]);
    // Only the sleep is counted; the poll moved the clock without adding to the count.
    EXPECT_EQ(fc.sleeps(), 1);
}

// Serves as a wake-up signal between threads: `put` makes the read end ready and `take` consumes
// that byte, so that the next poll waits again. An end closed early must be set to -1, or the
// destructor closes its number a second time.
struct pipe_pair {
    int fd[2] = {-1, -1};
    pipe_pair() { EXPECT_EQ(::pipe(fd), 0); }
    ~pipe_pair()
    {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void put() { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
    void take()
    {
        char c;
        EXPECT_EQ(::read(fd[0], &c, 1), 1);
    }
};

// A serving thread that the machine runs late still answers within the test's time-out: the
// clock stands still while the thread works, however long that takes in host time, and moves
// once the thread idles again.
TEST(clockseam, a_wait_times_out_only_once_every_serving_thread_idles)
{
    fake_clock fc;
    pipe_pair req, rsp;
    std::thread srv = clock_serve_thread([&] {
        pollfd p{req.fd[0], POLLIN, 0};
        if (clock_poll(&p, 1, -1) != 1) return;
        // The byte has to be consumed, or the idle poll at the end of this thread would return at
        // once.
        req.take();
        // This sleep bypasses the fake clock and takes real time, four times the 50 ms that the
        // test's poll allows.
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a loaded machine
        rsp.put();
        clock_poll(&p, 1, -1); // idle until the test closes its end
    });
    const int64_t t0 = fc.mono_us();
    req.put();
    pollfd r{rsp.fd[0], POLLIN, 0};
    EXPECT_EQ(clock_poll(&r, 1, 50), 1);
    // Not even part of the 50 ms has passed, because the serving thread was busy from the request
    // to its answer.
    EXPECT_EQ(fc.mono_us(), t0);
    rsp.take();
    // The answer has been taken and the serving thread is back in its endless poll, so nothing
    // holds the clock and the full 2000 ms pass.
    EXPECT_EQ(clock_poll(&r, 1, 2000), 0);
    EXPECT_EQ(fc.mono_us() - t0, 2000 * 1000);
    ::close(req.fd[1]);
    // Closing the write end hangs up the pipe, which ends the thread's last poll; without it the
    // join would never return. The -1 keeps the destructor from closing it again.
    req.fd[1] = -1;
    srv.join();
}

// Sleeps are waits: the clock goes from one deadline to the next, waking the waits of each
// alone, and a wait on a descriptor ends when another's deadline makes it ready.
TEST(clockseam, the_clock_moves_to_the_earliest_deadline_and_wakes_its_waits_alone)
{
    fake_clock fc;
    const int64_t t0 = fc.mono_us();
    pipe_pair p;
    int64_t woke[2] = {0, 0};
    // The deadlines are 10, 30 and 1000 ms. The clock steps to 10 and wakes `early`, then to 30
    // and wakes `late`, whose byte ends the test's poll there instead of at 1000.
    std::thread late = clock_serve_thread([&] {
        clock_sleep_ms(30);
        woke[0] = fc.mono_us() - t0;
        p.put();
    });
    std::thread early = clock_serve_thread([&] {
        clock_sleep_ms(10);
        woke[1] = fc.mono_us() - t0;
    });
    pollfd r{p.fd[0], POLLIN, 0};
    EXPECT_EQ(clock_poll(&r, 1, 1000), 1);
    EXPECT_EQ(fc.mono_us() - t0, 30 * 1000);
    late.join();
    early.join();
    // Read only after both joins, which order the threads' writes before these reads.
    EXPECT_EQ(woke[0], 30 * 1000);
    EXPECT_EQ(woke[1], 10 * 1000);
    EXPECT_EQ(fc.sleeps(), 2);
}

// A serving thread that neither waits through the clock nor ends holds the clock: the test's
// wait fails the test after the bound, not hangs, and then takes its time-out.
TEST(clockseam, a_wait_the_clock_cannot_end_fails_the_test)
{
    fake_clock fc;
    // The bound is host time, since the fake clock is what cannot move here. It is kept short
    // because the test waits it out in full.
    fc.lost_wake_bound_us(200 * 1000);
    const int64_t t0 = fc.mono_us();
    pipe_pair p;
    // A plain read on the pipe is invisible to the clock, so this thread counts as working for as
    // long as it blocks.
    std::thread stuck = clock_serve_thread([&] { p.take(); });
    // The macro catches the failure that the sleep reports and passes only if it occurs with this
    // text. The sleep still returns, with its 5 ms added.
    EXPECT_NONFATAL_FAILURE(clock_sleep_ms(5), "found no moment to move the clock");
    EXPECT_EQ(fc.mono_us() - t0, 5 * 1000);
    // Releases the thread from its read; the join would hang if it came first.
    p.put();
    stuck.join();
}

} // namespace
