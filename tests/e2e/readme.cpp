// The README's "Running it by hand" section, run line by line from the README itself, so that
// the section and the programs cannot drift apart. Each line must end with the exit status its
// comment names ("exit status N"), else 0. The build line is the one line not run: the tree
// under test is built already, and DUO_BIN is pointed back at it after the line that sets it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>

#include "tests/support/e2e.h"
#include "tests/support/temproot.h"

namespace {

constexpr int README_BOUND_MS = 240000;

struct readme_line {
    int number; // in README.md
    std::string text;
    int status; // the exit status the line's comment names
};

// The indented lines of the section, in order.
std::vector<readme_line> by_hand_lines(const std::string &readme)
{
    std::ifstream in(readme);
    std::vector<readme_line> out;
    std::string line;
    bool inside = false;
    static const std::regex status_re("#.*exit status ([0-9]+)");
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## Running it by hand";
            continue;
        }
        if (!inside || line.rfind("    ", 0) != 0) continue;
        std::smatch m;
        const int status = std::regex_search(line, m, status_re) ? std::stoi(m[1]) : 0;
        out.push_back({n, line.substr(4), status});
    }
    return out;
}

// Shell single quoting.
std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST(readme, running_it_by_hand_works_as_written)
{
    const char *src = DUO_SOURCE_DIR;
    const char *bin = std::getenv("DUO_BIN");
    ASSERT_TRUE(bin);
    const std::vector<readme_line> lines = by_hand_lines(std::string(src) + "/README.md");
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines.front().text.rfind("bash scripts/build ", 0), 0u);

    std::ostringstream sh;
    sh << "unset DUO_SYSROOT QARNMINST QARNMROOT SRATOOLS_SCENARIO\n"
       << "cd " << quoted(src) << " || exit 90\n"
       << "trap 'kill $(jobs -p) 2>/dev/null; wait; [ -n \"$DUO_SYSROOT\" ] && rm -rf "
          "\"$DUO_SYSROOT\"' EXIT\n"
       << "check() { [ \"$1\" = \"$2\" ] || { echo \"README.md:$3: exit status $1, expected $2\" "
          ">&2; exit 1; }; }\n";
    for (const readme_line &l : lines) {
        if (l.text.rfind("bash scripts/build ", 0) == 0) continue;
        sh << l.text << "\ncheck $? " << l.status << ' ' << l.number << '\n';
        if (l.text.find("DUO_BIN=") != std::string::npos) sh << "DUO_BIN=" << quoted(bin) << '\n';
    }
    sh << "echo by-hand: done\n";

    temp_root root;
    root.write_file("byhand.sh", sh.str());
    // The lines make their emulation root with mktemp: in this test's root, so that it goes
    // with the test's root whatever becomes of the script (directly in it: a root below
    // must stay short enough for the socket paths below it).
    std::string dir = root.path("");
    dir.pop_back();
    std::vector<std::string> env = e2e_environ({"TMPDIR"});
    env.push_back("TMPDIR=" + dir);
    // The lines start the managers at their default services (31000 to 31002), which every
    // run of them on this machine binds: runs of other trees wait for each other here.
    const int lock = ::open("/tmp/duoctl-default-services.lock", O_RDONLY | O_CREAT, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    // The whole section runs within one bound, longer than a single program's: past it, the
    // script's process group (the shell, the array host and the managers it started) is
    // ended, the shell's exit trap stopping what it started.
    const e2e_result r = e2e_run(root, {"/bin/bash", root.path("byhand.sh")}, env, README_BOUND_MS);
    if (lock >= 0) ::close(lock);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "by-hand: done")) << r.out;
    // The failover's response lists the key it took over.
    EXPECT_TRUE(contains(r.out, "<ReplicaLun key=\"256\" id=\"256\"")) << r.out;
}

} // namespace

namespace {

// The bound of a run ends the program's whole process group: a shell past it does not leave
// what it started running (the README's lines start an array host and managers in the
// background), and its exit trap runs.
TEST(readme_harness, a_run_past_its_bound_ends_everything_it_started)
{
    temp_root root;
    root.write_file("run.sh",
                    "trap 'echo trapped > trap.txt' EXIT\n"
                    "sleep 1000 & echo $! > child.tmp && mv child.tmp child.txt\n"
                    "wait\n");
    e2e_result r{};
    EXPECT_NONFATAL_FAILURE(r = e2e_run(root, {"/bin/bash", "-c", "cd " + root.path("") + " && . ./run.sh"},
                                        e2e_environ(), 5000),
                            "its process group ended");
    EXPECT_EQ(r.status, -1);
    const std::string child = root.read_file("child.txt");
    ASSERT_FALSE(child.empty()) << "the shell did not start its child within the bound";
    const pid_t pid = static_cast<pid_t>(std::stol(child));
    // The child was the shell's, not ours: once killed it is gone (reaped by whoever adopted
    // it) within the stop bound.
    bool gone = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(E2E_STOP_BOUND_MS);
         !gone && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        gone = ::kill(pid, 0) != 0 || e2e_slurp("/proc/" + child.substr(0, child.find('\n')) + "/stat").find(") Z ") !=
                                          std::string::npos;
    EXPECT_TRUE(gone) << "the shell's child " << pid << " still runs";
    EXPECT_EQ(root.read_file("trap.txt"), "trapped\n");
}

} // namespace

namespace {

// The README's code lines (indented by four) and the commands it quotes in its prose.
std::vector<readme_line> code_lines(const std::string &readme)
{
    std::ifstream in(readme);
    std::vector<readme_line> out;
    std::string line;
    static const std::regex quoted_re("`([^`]+)`");
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.rfind("    ", 0) == 0) {
            out.push_back({n, line.substr(4), 0});
            continue;
        }
        for (std::sregex_iterator it(line.begin(), line.end(), quoted_re), end; it != end; ++it)
            out.push_back({n, (*it)[1], 0});
    }
    return out;
}

// A ctest that finds no test exits 0: every ctest line of the README says that it must fail.
TEST(readme_tests, every_ctest_line_fails_when_it_finds_no_test)
{
    static const std::regex ctest_re("(^|[;&|(]\\s*|^([A-Z_]+=\\S*\\s+)+)ctest\\s");
    int seen = 0;
    for (const readme_line &l : code_lines(std::string(DUO_SOURCE_DIR) + "/README.md")) {
        if (!std::regex_search(l.text, ctest_re)) continue;
        seen++;
        EXPECT_TRUE(contains(l.text, "--no-tests=error")) << "README.md:" << l.number << ": " << l.text;
    }
    EXPECT_GE(seen, 5);
}

// The words of a "bash scripts/build DIR options..." line after DIR, and DIR; false for
// any other line.
bool build_line(const std::string &text, std::string &dir, std::string &options)
{
    static const std::regex build_re("^bash scripts/build (\\S+)([^#]*)");
    std::smatch m;
    if (!std::regex_search(text, m, build_re)) return false;
    dir = m[1];
    options = m[2];
    return true;
}

std::string cache_value(const std::string &cache, const std::string &name)
{
    std::smatch m;
    const std::regex re("\n" + name + ":[A-Z]+=([^\n]*)");
    return std::regex_search(cache, m, re) ? std::string(m[1]) : "(not set)";
}

// The demo configures its tree without tests and benchmarks; a README line that builds that
// tree afterwards (the tests' own, the one by hand whose tree the benchmarks use) has them
// again. Each is checked in a scratch tree, configured as scripts/build configures one:
// first with the demo's options, then with the line's.
TEST(readme_tests, a_tree_that_the_demo_configured_gets_its_tests_and_benchmarks_back)
{
    const std::string src = DUO_SOURCE_DIR;
    std::string demo_dir, demo_options;
    {
        std::ifstream in(src + "/scripts/demo");
        std::string line;
        while (std::getline(in, line) && !build_line(line, demo_dir, demo_options)) {}
    }
    ASSERT_FALSE(demo_dir.empty()) << "scripts/demo builds no tree";

    int checked = 0;
    for (const readme_line &l : code_lines(src + "/README.md")) {
        std::string dir, options;
        if (!build_line(l.text, dir, options) || dir != demo_dir) continue;
        SCOPED_TRACE("README.md:" + std::to_string(l.number) + ": " + l.text);
        checked++;
        temp_root root;
        const std::string tree = root.path("tree");
        const std::string configure =
            "cd " + quoted(src) + " && " + quoted(DUO_CMAKE) + " -S . -B " + quoted(tree) + " -G Ninja";
        const std::string sh = configure + demo_options + " >/dev/null && " + configure + options + " >/dev/null";
        const e2e_result r = e2e_run(root, {"/bin/bash", "-c", sh}, e2e_environ(), README_BOUND_MS);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string cache = e2e_slurp(tree + "/CMakeCache.txt");
        EXPECT_EQ(cache_value(cache, "DUO_TESTS"), "ON");
        EXPECT_EQ(cache_value(cache, "DUO_BENCH"), "ON");
    }
    EXPECT_GE(checked, 2) << "the lines by hand and the Tests section's line build the demo's tree " << demo_dir;
}

} // namespace
