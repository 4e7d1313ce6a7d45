// The stand-in programs as a user meets them: each prints its usage for -h and refuses an
// unknown option without touching the emulation root, and the serving ones (mgrsim, disksim)
// say on standard error, once ready, what they serve.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "osd/hostroot.h"
#include "osd/spawn.h"
#include "tests/support/e2e.h"
#include "tests/support/e2esites.h"
#include "tests/support/temproot.h"

namespace {

struct standin_case {
    const char *prog;
    const char *name; // the name its messages carry
};

class standin_cmdline : public ::testing::TestWithParam<standin_case> {};

TEST_P(standin_cmdline, prints_its_usage_and_refuses_unknown_options)
{
    const standin_case &c = GetParam();
    temp_root root;
    // A root that does not exist: neither run may create it.
    const std::string none = root.path("no-root");
    std::vector<std::string> env = e2e_environ({"DUO_SYSROOT"});
    env.push_back("DUO_SYSROOT=" + none);

    const e2e_result help = e2e_run(root, {e2e_prog(c.prog), "-h"}, env);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + c.name + " ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    const e2e_result bad = e2e_run(root, {e2e_prog(c.prog), "-k"}, env);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind(std::string(c.name) + ": unknown option -k\nusage: ", 0), 0u) << bad.err;
    EXPECT_EQ(bad.out, "");

    struct stat st;
    EXPECT_NE(::stat(none.c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(
    all, standin_cmdline,
    ::testing::Values(standin_case{"mgrsim", "mgrsim"}, standin_case{"disksim", "disksim"},
                      standin_case{"mountvol", "mountvol"}, standin_case{"arrayinfo", "arrayinfo"},
                      standin_case{"duoshow", "duoshow"}, standin_case{"duobreak", "duobreak"},
                      standin_case{"duomend", "duomend"}, standin_case{"duoform", "duoform"},
                      standin_case{"guardarm", "guardarm"},
                      standin_case{"mgrlaunch", "mgrlaunch"}, standin_case{"mgrhalt", "mgrhalt"},
                      standin_case{"sitegrab_stub", "sitegrab"}),
    [](const auto &i) { return std::string(i.param.prog); });

// The pair tools' forms that act on the arrays refuse, with status 2 and the usage, what
// they cannot carry out as given, before they reach a manager (none runs here).
TEST(standin_cmdline_arrayforms, refuse_an_incomplete_or_wrong_form)
{
    temp_root root;
    const struct {
        std::vector<std::string> argv;
        const char *why;
    } rows[] = {
        {{"duoform", "-g", "G", "-f", "data"}, "duoform: needs -vl: the local volumes become the P-VOLs"},
        {{"duoform", "-g", "G", "-vl"}, "duoform: needs -f fence"},
        {{"duoform", "-vl", "-f", "data"}, "duoform: needs -g group"},
        {{"duoform", "-g", "G", "-vl", "-f", "sync"}, "duoform: -f takes never, status, data, error or async: sync"},
        {{"duoform", "-g", "G", "-vl", "-f", "async", "256"}, "duoform: a CTGID is 0 to 255: 256"},
        {{"duoform", "-g", "G", "-vl", "-f", "data", "-jp", "x"}, "duoform: a journal id is 0 to 255: x"},
        {{"duoform", "-g", "G", "-vl", "-f", "data", "-swaps"}, "duoform: unknown option -swaps"},
        {{"duoform", "-g", "G", "-vl", "-f"}, "duoform: -f needs a value"},
        {{"duomend", "-g", "G", "-c", "16"}, "duomend: -c takes a pace of 1 to 15: 16"},
        {{"duomend", "-g", "G", "-vl"}, "duomend: unknown option -vl"},
        {{"duomend", "-swaps"}, "duomend: needs -g group"},
        {{"duomend", "-g", std::string(40, 'G')}, "duomend: name too long"},
    };
    for (const auto &row : rows) {
        std::vector<std::string> argv = row.argv;
        argv[0] = e2e_prog(argv[0]);
        const e2e_result r = e2e_run(root, argv, e2e_environ());
        EXPECT_EQ(r.status, 2) << row.why;
        EXPECT_EQ(r.err.rfind(std::string(row.why) + "\nusage: " + row.argv[0] + " -g group", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << row.why;
    }
}

// arraysetup takes a verb, not options: -h prints the usage and its verbs on standard output,
// a command line without a known verb prints them on standard error and exits 3.
TEST(standin_cmdline_arraysetup, prints_its_usage_and_refuses_what_is_no_verb)
{
    temp_root root;
    const std::string none = root.path("no-root");
    std::vector<std::string> env = e2e_environ({"DUO_SYSROOT"});
    env.push_back("DUO_SYSROOT=" + none);

    const e2e_result help = e2e_run(root, {e2e_prog("arraysetup"), "-h"}, env);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: arraysetup VERB [key=value ...]\nverbs: ports ", 0), 0u) << help.out;
    EXPECT_TRUE(contains(help.out, " rsgmove\n")) << help.out;
    EXPECT_EQ(help.err, "");

    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{}, {"-k"}, {"nosuchverb"}}) {
        std::vector<std::string> argv{e2e_prog("arraysetup")};
        argv.insert(argv.end(), args.begin(), args.end());
        const e2e_result bad = e2e_run(root, argv, env);
        EXPECT_EQ(bad.status, 3) << argv.size();
        EXPECT_EQ(bad.err, help.out);
        EXPECT_EQ(bad.out, "");
    }
    struct stat st;
    EXPECT_NE(::stat(none.c_str(), &st), 0);
}

// Starts a serving stand-in with its standard error in a file, waits until it has written its
// ready line, stops it with TERM and returns what it wrote; *status is its exit status.
std::string ready_text(const temp_root &root, const std::vector<std::string> &argv, int *status)
{
    const std::string errfile = root.path("serve.err");
    const int efd = ::open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = e2e_environ();
    spawn_opts o;
    o.env = &env;
    o.err_fd = efd;
    pid_t pid = -1;
    const int rc = spawn_argv(argv, o, &pid);
    ::close(efd);
    *status = -1;
    if (rc != 0) return "";
    std::string text;
    // The manager's log lines of its start come before the ready line.
    for (int i = 0; i < 3000 && !(contains(text, ": ready:") && text.back() == '\n'); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = e2e_slurp(errfile);
    }
    // TERM must end it; one that does not end within a bound is killed and fails the test.
    ::kill(pid, SIGTERM);
    bool signaled = false;
    for (int i = 0; i < 1000; i++) {
        if (spawn_wait(pid, status, true, &signaled) == 1)
            return signaled ? "(killed by a signal)" : e2e_slurp(errfile);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    spawn_wait(pid, status);
    *status = -1;
    return "(TERM did not end it)";
}

// The line of a text that starts with a prefix, with its line end; empty when none does.
std::string line_of(const std::string &text, const std::string &prefix)
{
    const size_t at = text.rfind("\n" + prefix);
    const size_t from = text.compare(0, prefix.size(), prefix) == 0 ? 0
        : at == std::string::npos                                   ? at
                                                                    : at + 1;
    if (from == std::string::npos) return "";
    const size_t end = text.find('\n', from);
    return text.substr(from, end == std::string::npos ? end : end + 1 - from);
}

// The sites of an example scenario on free ports: the array host on it, and the scenario's
// path below the root, for a manager to start on.
std::string example_sites(const temp_root &root, const char *example, pid_t *host)
{
    const std::string text = e2e_slurp(std::string(DUO_SOURCE_DIR) + "/examples/" + example);
    const e2e_sites sites(e2e_sites::instances_of(text));
    *host = e2e_disksim_start(root, sites.addressed(text), {"-a"});
    return root.path("scn.txt");
}

TEST(standin_ready, mgrsim_names_its_instance_and_mailslot)
{
    temp_root root;
    pid_t host = -1;
    std::string scn = example_sites(root, "two-site.scn", &host);
    ASSERT_GT(host, 0) << root.read_file("disksim.err");
    int status;
    // Before it is ready the manager has read its configuration from the arrays that the
    // array host serves.
    std::string text = ready_text(root, {e2e_prog("mgrsim"), "-s", scn, "-i", "1"}, &status);
    EXPECT_EQ(line_of(text, "mgrsim: ready:"),
              "mgrsim: ready: instance 1 (domain 0), mailslot \\\\.\\mailslot\\lcmep01\n");
    EXPECT_LT(text.find("[QARNREAD] execute-test read is done.:\\\\.\\PhysicalDrive900\n"),
              text.find("mgrsim: ready:"))
        << text;
    // TERM ends it as a manager ends, its closing line after the ready line, and exit status 0.
    EXPECT_NE(text.find("- Received signal(SIG=15)\n"), std::string::npos) << text;
    EXPECT_LT(text.find("mgrsim: ready:"), text.find("- Received signal(SIG=15)\n")) << text;
    EXPECT_EQ(status, 0);
    e2e_disksim_stop(&host);
    scn = example_sites(root, "one-site.scn", &host);
    ASSERT_GT(host, 0) << root.read_file("disksim.err");
    text = ready_text(root, {e2e_prog("mgrsim"), "-s", scn}, &status);
    EXPECT_EQ(line_of(text, "mgrsim: ready:"),
              "mgrsim: ready: the unnumbered instance (domain 0), mailslot "
              "\\\\.\\mailslot\\lcmep\n");
    EXPECT_EQ(status, 0);
    e2e_disksim_stop(&host);
}

// A manager whose arrays no array host serves does not start, and says why.
TEST(standin_ready, mgrsim_without_the_array_host_names_the_device_it_misses)
{
    temp_root root;
    const std::string text = e2e_slurp(std::string(DUO_SOURCE_DIR) + "/examples/one-site.scn");
    root.write_file("scn.txt", e2e_sites(e2e_sites::instances_of(text)).addressed(text));
    const e2e_result r = e2e_run(root, {e2e_prog("mgrsim"), "-s", root.path("scn.txt")}, e2e_environ());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(
        contains(r.err, "mgrsim: \\\\.\\PhysicalDrive900 (array 64015) is not served: start the array host first\n"))
        << r.err;
}

// The program serves every type a command sends on the manager side, and nothing else.
TEST(standin_ready, mgrsim_handlers_are_all_the_manager_sides)
{
    temp_root root;
    const e2e_result r = e2e_run(root, {e2e_prog("mgrsim"), "--handlers"}, e2e_environ());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              " 0 -        none\n"
              " 1 L_QRY1   real\n"
              " 2 L_QRY1P  real\n"
              " 3 -        none\n"
              " 4 -        none\n"
              " 5 L_CMD    real\n"
              " 6 R_CMD    real\n"
              " 7 L_RDCFG  real\n"
              " 8 R_RDCFG  real\n"
              " 9 L_RDEVT  real\n"
              "10 L_DEBUG  real\n"
              "11 L_WTEVT  real\n"
              "12 L_WTSYN  real\n"
              "13 -        none\n"
              "14 -        none\n"
              "15 -        none (never answered)\n");
}

TEST(standin_ready, disksim_names_the_drives_it_serves_and_removes_their_sockets_at_its_end)
{
    temp_root root;
    root.write_file("disks.scn",
                    "disk drive=3 family=S3 serial=64015 ldev=2 port=CL1-A\n"
                    "disk drive=1 family=S3 serial=64015 ldev=1 port=CL1-A\n");
    int status;
    EXPECT_EQ(ready_text(root, {e2e_prog("disksim"), root.path("disks.scn")}, &status),
              "disksim: ready: PhysicalDrive3 PhysicalDrive1\n");
    EXPECT_EQ(status, 0);
    struct stat st;
    EXPECT_NE(::stat(root.path("devices/PhysicalDrive3").c_str(), &st), 0);
    EXPECT_NE(::stat(root.path("devices/PhysicalDrive1").c_str(), &st), 0);
    // The descriptions stay: they are what disksim -n writes alone.
    EXPECT_EQ(::stat(root.path("dosdevices/PhysicalDrive1").c_str(), &st), 0);
}

// A root of len bytes below the test's root, made folder by folder (each name within the
// system's bound of a name).
std::string root_of_length(const temp_root &root, size_t len)
{
    std::string at = root.dir();
    while (at.size() < len) {
        at += "/" + std::string(std::min<size_t>(200, len - at.size() - 1), 'r');
        EXPECT_EQ(::mkdir(at.c_str(), 0755), 0) << at.size();
    }
    EXPECT_EQ(at.size(), len);
    return at;
}

// A root of 200 bytes, far longer than a socket path holds below it, runs the one-site world:
// the array host, the manager and the commands reach each other's sockets through the
// descriptors of their folders. So does the longest root that the programs take, whose files
// lie deepest.
TEST(standin_ready, a_long_root_runs_the_one_site_world)
{
    for (const size_t len : {size_t{200}, HOSTROOT_MAXLEN}) {
        SCOPED_TRACE(len);
        temp_root root;
        const std::string longroot = root_of_length(root, len);
        ::setenv("DUO_SYSROOT", longroot.c_str(), 1);
        hostroot_reset();
        root.write_file(longroot.substr(root.dir().size() + 1) + "/drives/c/QARNM/log/.keep", "");
        const std::vector<std::string> env = e2e_environ(e2e_command_vars);
        const std::string text = e2e_slurp(std::string(DUO_SOURCE_DIR) + "/examples/one-site.scn");
        {
            e2e_sites sites(e2e_sites::instances_of(text));
            sites.start(root, sites.addressed(text), env);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            const struct {
                std::vector<std::string> argv;
                int status;
            } lines[] = {
                {{"duoprobe", "-g", "G1", "-IX"}, 2},
                {{"duoprobe", "-g", "G1", "-IX", "-ss"}, 23},
                {{"duoexpect", "-g", "G1", "-IX", "-l", "-s", "pair", "-t", "10"}, 0},
            };
            for (const auto &l : lines) {
                std::vector<std::string> argv = l.argv;
                argv[0] = e2e_prog(argv[0]);
                const e2e_result r = e2e_run(root, argv, env);
                EXPECT_EQ(r.status, l.status) << l.argv[0] << ": " << r.out << r.err;
            }
            // The sockets lie in the long root itself.
            struct stat st {};
            EXPECT_EQ(::lstat((longroot + "/mailslot/lcmep").c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
        }
        ::setenv("DUO_SYSROOT", root.dir().c_str(), 1);
        hostroot_reset();
    }
}

// A root longer than that is refused by every program at its start, with one line that says
// so, before it reaches a file (a manager once failed on it at its log).
TEST(standin_ready, a_root_beyond_the_bound_is_refused_at_start)
{
    temp_root root;
    const std::string longroot = root_of_length(root, HOSTROOT_MAXLEN + 1);
    std::vector<std::string> env = e2e_environ({"DUO_SYSROOT"});
    env.push_back("DUO_SYSROOT=" + longroot);
    const std::string scn = std::string(DUO_SOURCE_DIR) + "/examples/one-site.scn";
    const std::string line = "DUO_SYSROOT is 3584 characters long, more than the 3583 that leave room for the "
                             "names below it\n";
    const struct {
        std::vector<std::string> argv;
        int status;
    } programs[] = {
        {{"mgrsim", "-s", scn}, 1},
        {{"disksim", "-a", scn}, 1},
        {{"duoprobe", "-g", "G1", "-IX"}, 251},
        {{"VXSRA", "-XMLSTDOUT"}, 1},
    };
    for (const auto &p : programs) {
        std::vector<std::string> argv = p.argv;
        argv[0] = e2e_prog(argv[0]);
        const e2e_result r = e2e_run(root, argv, env);
        EXPECT_EQ(r.status, p.status) << p.argv[0] << ": " << r.err;
        EXPECT_TRUE(contains(r.err, line)) << p.argv[0] << ": " << r.err;
    }
}

// A second array host on a root that one serves would take its sockets over with a model of
// its own: it is refused, and the first serves on with its sockets.
TEST(standin_ready, a_second_array_host_on_a_served_root_is_refused)
{
    temp_root root;
    pid_t host = -1;
    const std::string scn = example_sites(root, "two-site.scn", &host);
    ASSERT_GT(host, 0) << root.read_file("disksim.err");
    // The sockets that the host serves, by name and inode.
    auto sockets = [&] {
        std::vector<std::pair<std::string, ino_t>> out;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(root.path("devices"), ec)) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
                out.emplace_back(e.path().filename().string(), st.st_ino);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto before = sockets();
    ASSERT_FALSE(before.empty());
    const e2e_result r = e2e_run(root, {e2e_prog("disksim"), "-a", scn}, e2e_environ());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "disksim: another array host serves " + root.dir() + "\n");
    EXPECT_EQ(sockets(), before);
    e2e_disksim_stop(&host);
    // Once it has ended, another may serve the root.
    host = e2e_disksim_start(root, e2e_slurp(scn), {"-a"});
    EXPECT_GT(host, 0) << root.read_file("disksim.err");
    e2e_disksim_stop(&host);
}

// The manager log files below the root's drive C:, by folder.
std::vector<std::string> manager_logs(const temp_root &root)
{
    std::vector<std::string> out;
    std::error_code ec;
    const std::string top = root.path("drives/c/QARNM/log");
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "qarnm_log.txt" && std::filesystem::file_size(it->path(), ec) > 0)
            out.push_back(it->path().parent_path().parent_path().string().substr(top.size()));
    std::sort(out.begin(), out.end());
    return out;
}

// Two managers in one root keep their logs apart, and a manager that cannot serve (its
// mailslot or its port held) ends before it makes its log folder fresh.
TEST(standin_ready, managers_keep_their_logs_apart_and_one_that_cannot_serve_clears_none)
{
    temp_root root;
    const std::string text = e2e_slurp(std::string(DUO_SOURCE_DIR) + "/examples/two-site.scn");
    e2e_sites sites(e2e_sites::instances_of(text));
    sites.start(root, sites.addressed(text), e2e_environ({"QARNM_LOG"}));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::vector<std::string> both{"/curlog0", "/curlog1"};
    EXPECT_EQ(manager_logs(root), both);

    const std::vector<std::string> again{e2e_prog("mgrsim"), "-s", root.path("scn.txt"), "-i", "1"};
    e2e_result r = e2e_run(root, again, e2e_environ({"QARNM_LOG"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mgrsim: another manager serves the mailslot of this instance\n");
    EXPECT_EQ(manager_logs(root), both);

    // Instance 1's manager gone and its port held by another program.
    sites.stop_manager(1);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(sites.service(1));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    r = e2e_run(root, again, e2e_environ({"QARNM_LOG"}));
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mgrsim: the port " + std::to_string(sites.service(1)) + " of this instance is taken\n");
    EXPECT_EQ(manager_logs(root), both);
}

// A misspelt attribute is no default: the manager does not start on it.
TEST(standin_ready, a_scenario_attribute_the_format_does_not_name_is_refused_with_its_line)
{
    temp_root root;
    root.write_file("bad.scn", "array serial=64015\n# the manager\ninstance inst=1 servce=31005\n");
    for (const char *prog : {"mgrsim", "disksim"}) {
        const std::vector<std::string> argv =
            std::string(prog) == "mgrsim" ? std::vector<std::string>{e2e_prog(prog), "-s", root.path("bad.scn"), "-i", "1"}
                                          : std::vector<std::string>{e2e_prog(prog), "-n", root.path("bad.scn")};
        const e2e_result r = e2e_run(root, argv, e2e_environ());
        EXPECT_EQ(r.status, 1) << prog;
        EXPECT_EQ(r.err, std::string(prog) + ": " + root.path("bad.scn") + ": line 3: unknown attribute servce= of instance\n");
    }
}

// A scenario path that names a directory is refused with its name, as a file that does not
// open is: read as an empty file it would be a world of no arrays (disksim -n 0, the array
// host "ready: no disks", the manager "no instance -1").
TEST(standin_ready, a_scenario_path_that_is_a_directory_is_refused_with_its_name)
{
    temp_root root;
    const std::string dir = root.path("scenarios");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string why = "cannot read " + dir + ": Is a directory\n";
    const struct {
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {{"disksim", "-n", dir}, "disksim: " + dir + ": " + why},
        {{"disksim", "-a", dir}, "disksim: " + dir + ": " + why},
        {{"mgrsim", "-s", dir}, "mgrsim: " + dir + ": " + why},
        // The tool stand-ins read theirs from SRATOOLS_SCENARIO.
        {{"arrayinfo", "-IQ", "-l"}, "arrayinfo: scenario " + dir + ": " + why},
    };
    std::vector<std::string> env = e2e_environ({"SRATOOLS_SCENARIO"});
    env.push_back("SRATOOLS_SCENARIO=" + dir);
    for (const auto &c : cases) {
        std::vector<std::string> argv = c.argv;
        argv[0] = e2e_prog(argv[0]);
        const e2e_result r = e2e_run(root, argv, env);
        EXPECT_EQ(r.status, 1) << c.argv[0] << " " << c.argv[1] << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.argv[0] << " " << c.argv[1];
        EXPECT_EQ(r.out, "") << c.argv[0] << " " << c.argv[1];
    }
}

// A DUO_SYSROOT that does not exist, or is empty, is refused by every program with one line,
// and is not made (a misspelt root would otherwise grow, parents and all; an empty one would
// fall back on the default root). The root is checked before the command line is read, so
// -h is refused too.
TEST(standin_ready, every_program_refuses_a_root_that_does_not_exist_or_is_empty)
{
    temp_root root;
    root.write_file("one.scn", e2e_slurp(std::string(DUO_SOURCE_DIR) + "/examples/one-site.scn"));
    const struct {
        std::vector<std::string> argv;
        int status;
    } cases[] = {
        {{"duoprobe", "-g", "G1", "-IX"}, 251},
        {{"duowatch", "-nowait"}, 251},
        {{"duoexpect", "-h"}, 251},
        {{"VXSRA", "-XMLSTDOUT"}, 1},
        {{"mgrsim", "-s", root.path("one.scn")}, 1},
        {{"disksim", "-a", root.path("one.scn")}, 1},
        {{"arrayinfo", "-IQ", "-l"}, 1},
        {{"mountvol"}, 1},
        {{"arraysetup", "ports"}, 3},
    };
    for (const std::string &none : {root.path("no/such/root"), std::string()}) {
        std::vector<std::string> env = e2e_environ({"DUO_SYSROOT", "SRATOOLS_SCENARIO"});
        env.push_back("DUO_SYSROOT=" + none);
        env.push_back("SRATOOLS_SCENARIO=" + root.path("one.scn"));
        const std::string line = "DUO_SYSROOT is not an existing directory: " + none + "\n";
        for (const auto &c : cases) {
            std::vector<std::string> argv = c.argv;
            argv[0] = e2e_prog(argv[0]);
            const e2e_result r = e2e_run(root, argv, env);
            EXPECT_EQ(r.status, c.status) << c.argv[0] << " '" << none << "': " << r.err;
            EXPECT_EQ(r.err, line) << c.argv[0] << " '" << none << "'";
            EXPECT_EQ(r.out, "") << c.argv[0] << " '" << none << "'";
            struct stat st;
            EXPECT_NE(::stat(root.path("no").c_str(), &st), 0) << c.argv[0];
        }
    }
}

} // namespace
