// The command path as a user sees it: whole processes timed from outside by a spawn-and-wait
// loop, each command run in turn with its baseline so that both see the same load. It prints
// the median of each and their ratio:
//   duoprobe -g G1 -IX against mgrsim on examples/one-site.scn (over the array host,
//   disksim -a, as every manager here runs), beside the bare client doing five exchanges with
//   each of three floor servers, all four run in each turn in a rotating order: the plain
//   echo; the hand-over, whose receive thread hands each datagram to a worker thread and
//   waits for it to be answered (the manager's two events); and the floor that does what a
//   status command's manager must, the hand-over whose worker makes the volume check's two
//   transfers to a second process standing for the array host over a Unix stream socket (the
//   command block written, 552 bytes out and 16 back, then read back, 40 out and 528 back).
//   Each ratio is the median of the turns' ratios, with the load;
//   duoexpect -g G1 -IX -l -nowait (the group is an in-system copy), beside the bare client;
//   sitegrab -g ORA on a group already taken over, against mgrsim on examples/two-site.scn
//   (instance 1, with instance 0 as its paired site), beside the bare client;
//   one VXSRA discoverLuns request over the tool stand-ins, per child it starts, beside a
//   spawn of /bin/true.
//
//   b_cmdpath [RUNS]     (the programs from $DUO_BIN, else from this program's folder)
//
// With $DUO_BIN_BEFORE naming the programs of another build, each command runs from there
// too, in the same turns, and a second line gives its median and ratio: a change is then
// measured before and after under the same load.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/median.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

std::string bin_dir;
std::string before_dir; // empty: no second build
std::string root;

// Children that VXSRA starts for one discoverLuns request on examples/tools.scn: the array
// list, the arrays of the groups, then the pair display of the one group.
constexpr int DISCOVER_LUNS_CHILDREN = 3;

double now_ms()
{
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Starts argv with the extra variables, its standard streams on the null device, or on in
// for standard input and err for standard error when given.
pid_t start(const std::vector<std::string> &argv, const std::vector<std::string> &extra,
            const char *in = nullptr, const char *err = nullptr)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char *> av, ev;
    for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const std::string &e : env) ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in ? in : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err ? err : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The commands get the default action of SIGPIPE back, which this program ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, av[0], &fa, &attr, av.data(), ev.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Runs to the end; the exit status, or -1.
int run(const std::vector<std::string> &argv, const std::vector<std::string> &extra, const char *in = nullptr)
{
    const pid_t pid = start(argv, extra, in);
    int st = 0;
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

struct job {
    std::vector<std::string> argv, env;
    const char *in = nullptr;
};

// The same job with its program taken from the other build.
job from_before(const job &a)
{
    job o = a;
    o.argv[0] = before_dir + "/" + fs::path(a.argv[0]).filename().string();
    return o;
}

// Wall time of one run in ms, or -1 when it failed to start (or, with must_pass, failed).
double timed(const job &j, bool must_pass = false)
{
    const double t0 = now_ms();
    const int rc = run(j.argv, j.env, j.in);
    if (rc < 0 || (must_pass && rc != 0)) return -1;
    return now_ms() - t0;
}

// The load average of the last minute (0 when unreadable).
double load1()
{
    double l = 0;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1) l = 0;
        std::fclose(f);
    }
    return l;
}

// Runs a and b in turn (and a from the other build, when there is one), runs times each,
// after one unmeasured run of each; prints the medians, the ratio of a's (divided by per)
// to b's, and the median of the ratios of each turn (paired: a turn's two runs see the same
// load), with the load average over the runs. False when a run failed to start or b failed.
bool compare(const char *label, const job &a, const job &b, int runs, int per = 1,
             const char *bname = "bare client")
{
    const bool two = !before_dir.empty();
    const job a0 = two ? from_before(a) : a;
    run(a.argv, a.env, a.in);
    if (two) run(a0.argv, a0.env, a0.in);
    if (run(b.argv, b.env, b.in) != 0) {
        std::fprintf(stderr, "%s: the baseline failed\n", label);
        return false;
    }
    std::vector<double> ta, ta0, tb, pa, pa0;
    const double l0 = load1();
    for (int i = 0; i < runs; i++) {
        const double x = timed(a), y = timed(b, true), z = two ? timed(a0) : 0;
        if (x < 0 || y < 0 || z < 0) return false;
        ta.push_back(x / per);
        tb.push_back(y);
        ta0.push_back(z / per);
        pa.push_back(x / per / y);
        pa0.push_back(z / per / y);
    }
    const double ma = bench_median(ta), mb = bench_median(tb), load = (l0 + load1()) / 2;
    std::printf("%-34s %8.3f ms   %-12s %8.3f ms   ratio %5.2f   paired %5.2f   load %4.1f\n", label, ma,
                bname, mb, ma / mb, bench_median(pa), load);
    if (two) {
        const double m0 = bench_median(ta0);
        std::printf("%-34s %8.3f ms   %-12s %8.3f ms   ratio %5.2f   paired %5.2f\n", "  the same, before",
                    m0, bname, mb, m0 / mb, bench_median(pa0));
    }
    std::fflush(stdout);
    return true;
}

// The echo server: a child process answering every datagram on its socket with the same bytes.
pid_t echo_server(const std::string &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        char buf[2048];
        for (;;) {
            sockaddr_un from{};
            socklen_t fl = sizeof from;
            const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n >= 0) ::sendto(fd, buf, n, 0, reinterpret_cast<sockaddr *>(&from), fl);
        }
    }
    ::close(fd);
    return pid;
}

// Reads or writes exactly n bytes of a stream; false when the peer went or failed.
bool stream_io(int fd, void *buf, size_t n, bool out)
{
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        const ssize_t r = out ? ::write(fd, p, n) : ::read(fd, p, n);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The volume check's two transfers with the array host, as the manager makes them for a
// status read: the command block written (552 bytes out, 16 back), then read back (40 out,
// 528 back).
constexpr size_t BLK_WRITE_OUT = 552, BLK_WRITE_IN = 16, BLK_READ_OUT = 40, BLK_READ_IN = 528;

// The array host of the floor: a child process that serves each stream connection on its
// socket, answering every command-block write and every read-back with the bytes of its reply.
pid_t array_floor(const std::string &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        char buf[BLK_WRITE_OUT + BLK_READ_IN];
        std::memset(buf, 0, sizeof buf);
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) continue;
            while (stream_io(c, buf, BLK_WRITE_OUT, false) && stream_io(c, buf, BLK_WRITE_IN, true) &&
                   stream_io(c, buf, BLK_READ_OUT, false) && stream_io(c, buf, BLK_READ_IN, true)) {}
            ::close(c);
        }
    }
    ::close(fd);
    return pid;
}

// The hand-over server: a child process whose receive thread reads each datagram and hands it
// to the worker (the main thread) by one event, then waits for the other event, which the
// worker sets once it has answered with the same bytes. With an array socket, the worker first
// makes the volume check's two transfers for every request that begins with 'v'.
pid_t handover_server(const std::string &path, const std::string &array)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
    int arr = -1;
    if (!array.empty()) {
        sockaddr_un h{};
        h.sun_family = AF_UNIX;
        std::snprintf(h.sun_path, sizeof h.sun_path, "%s", array.c_str());
        arr = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (arr < 0 || ::connect(arr, reinterpret_cast<sockaddr *>(&h), sizeof h) != 0) return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int req = ::eventfd(0, 0), rsp = ::eventfd(0, 0);
        static char buf[2048];
        static sockaddr_un from;
        static socklen_t fl;
        static ssize_t n;
        std::thread([fd, req, rsp] {
            uint64_t v = 1;
            for (;;) {
                fl = sizeof from;
                n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
                if (n < 0) continue;
                v = 1;
                if (::write(req, &v, sizeof v) != sizeof v || ::read(rsp, &v, sizeof v) != sizeof v) _exit(1);
            }
        }).detach();
        char blk[BLK_WRITE_OUT + BLK_READ_IN];
        std::memset(blk, 0, sizeof blk);
        for (;;) {
            uint64_t v;
            if (::read(req, &v, sizeof v) != sizeof v) _exit(1);
            if (arr >= 0 && n > 0 && buf[0] == 'v' &&
                !(stream_io(arr, blk, BLK_WRITE_OUT, true) && stream_io(arr, blk, BLK_WRITE_IN, false) &&
                  stream_io(arr, blk, BLK_READ_OUT, true) && stream_io(arr, blk, BLK_READ_IN, false)))
                _exit(1);
            ::sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), fl);
            v = 1;
            if (::write(rsp, &v, sizeof v) != sizeof v) _exit(1);
        }
    }
    ::close(fd);
    if (arr >= 0) ::close(arr);
    return pid;
}

// A floor: the bare client against one of the servers above.
struct floor_job {
    const char *name;
    job bare;
};

// Runs a (and a from the other build, when there is one) and each floor in every turn, in an
// order that turns round from turn to turn, runs turns after one unmeasured run of each; prints
// a's median and, for each floor, the floor's median, the ratio of the medians and the median of
// the turns' ratios (paired: a turn's runs see the same load), with the load average over the
// runs. False when a run failed to start or a floor failed.
bool compare_floors(const char *label, const job &a, const std::vector<floor_job> &floors, int runs)
{
    std::vector<job> subj = {a};
    if (!before_dir.empty()) subj.push_back(from_before(a));
    for (const job &j : subj) run(j.argv, j.env, j.in);
    for (const floor_job &f : floors)
        if (run(f.bare.argv, f.bare.env) != 0) {
            std::fprintf(stderr, "%s: the %s floor failed\n", label, f.name);
            return false;
        }
    const size_t nf = floors.size(), ns = subj.size(), n = nf + ns;
    // t[k][i]: run k's time in turn i, the floors first, then the subjects.
    std::vector<std::vector<double>> t(n);
    const double l0 = load1();
    for (int i = 0; i < runs; i++)
        for (size_t k = 0; k < n; k++) {
            const size_t j = (k + static_cast<size_t>(i)) % n;
            const double x = j < nf ? timed(floors[j].bare, true) : timed(subj[j - nf]);
            if (x < 0) return false;
            t[j].push_back(x);
        }
    const double load = (l0 + load1()) / 2;
    for (size_t s = 0; s < ns; s++) {
        const std::vector<double> &ts = t[nf + s];
        const double ms = bench_median(ts);
        std::printf("%-34s %8.3f ms   load %4.1f\n", s == 0 ? label : "  the same, before", ms, load);
        for (size_t j = 0; j < nf; j++) {
            std::vector<double> p;
            for (size_t i = 0; i < ts.size(); i++) p.push_back(ts[i] / t[j][i]);
            const double mf = bench_median(t[j]);
            std::printf("  against the %-21s %8.3f ms   ratio %5.2f   paired %5.2f\n", floors[j].name, mf,
                        ms / mf, bench_median(p));
        }
    }
    std::fflush(stdout);
    return true;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// A manager as a site runs it: the array host (disksim -a) serving the scenario's command
// devices, and mgrsim over it.
struct site {
    pid_t host = -1, mgr = -1;
};

void stop(site *s)
{
    stop(s->mgr);
    stop(s->host);
    s->mgr = s->host = -1;
}

std::string example(const std::string &scn) { return std::string(DUO_SOURCE_DIR) + "/examples/" + scn; }

// Starts mgrsim on a scenario of examples/ (over an array host already serving it) and waits
// until the probe answers with want; -1 when it does not come up.
pid_t mgrsim_up(const std::string &scn, const std::vector<std::string> &margs, const job &probe, int want)
{
    std::vector<std::string> argv = {bin_dir + "/mgrsim", "-s", example(scn)};
    argv.insert(argv.end(), margs.begin(), margs.end());
    const pid_t mgr = start(argv, {});
    for (int i = 0; mgr > 0 && i < 500; i++) {
        if (run(probe.argv, probe.env) == want) return mgr;
        // A manager that ended at its start (a taken port, say) answers no probe: stop at once
        // instead of probing it for the whole bound.
        if (::waitpid(mgr, nullptr, WNOHANG) == mgr) {
            std::fprintf(stderr, "mgrsim on %s ended at its start\n", scn.c_str());
            return -1;
        }
        ::usleep(10000);
    }
    std::fprintf(stderr, "mgrsim on %s did not answer\n", scn.c_str());
    stop(mgr);
    return -1;
}

// Starts the array host and mgrsim on a scenario of examples/ and waits until the probe
// answers with want; false when either does not come up.
bool manager(site *s, const std::string &scn, const std::vector<std::string> &margs, const job &probe,
             int want)
{
    const std::string err = root + "/disksim.err";
    s->host = start({bin_dir + "/disksim", "-a", example(scn)}, {}, nullptr, err.c_str());
    for (int i = 0; s->host > 0 && i < 500; i++) {
        std::ifstream f(err);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (text.find("disksim: ready:") != std::string::npos) break;
        ::usleep(10000);
    }
    s->mgr = mgrsim_up(scn, margs, probe, want);
    if (s->mgr > 0) return true;
    stop(s);
    return false;
}

std::string here()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

} // namespace

int main(int argc, char **argv)
{
    // Output into a pipe closed early (| head) must not end this program before it has
    // stopped its managers and servers: they would hold the default services.
    ::signal(SIGPIPE, SIG_IGN);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const char *b = std::getenv("DUO_BIN");
    bin_dir = b && *b ? b : here();
    if (const char *o = std::getenv("DUO_BIN_BEFORE"); o && *o) before_dir = o;
    char tmpl[] = "/tmp/duo.cmdpath.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    root = tmpl;
    ::setenv("DUO_SYSROOT", root.c_str(), 1);
    ::unsetenv("QARNMINST");
    ::unsetenv("DUO_TIMESCALE");
    fs::create_directories(root + "/drives/c/QARNM/log");
    // The managers of examples/ bind their default services (31000 to 31002), as the README's
    // lines do: every run of either on this machine waits for the others here, else one
    // manager ends at its start on a taken port and its probes wait in vain.
    const int lock = ::open("/tmp/duoctl-default-services.lock", O_RDONLY | O_CREAT, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);

    const pid_t echo = echo_server(root + "/echo.sock");
    const pid_t handover = handover_server(root + "/handover.sock", "");
    const pid_t array = array_floor(root + "/array.sock");
    const pid_t floor = array > 0 ? handover_server(root + "/floor.sock", root + "/array.sock") : -1;
    auto bare_to = [](const char *server) {
        return job{{bin_dir + "/bench_bare_client", root + "/" + server, root + "/bare.sock"}, {}};
    };
    const job bare = bare_to("echo.sock");
    bool ok = echo > 0 && handover > 0 && floor > 0;
    std::printf("median of %d runs, wall time of whole processes\n", runs);

    const job probe{{bin_dir + "/duoprobe", "-g", "G1", "-IX"}, {}};
    const job expect{{bin_dir + "/duoexpect", "-g", "G1", "-IX", "-l", "-nowait"}, {}};
    site mgr;
    ok = ok && manager(&mgr, "one-site.scn", {}, probe, 2);
    ok = ok &&
        compare_floors("duoprobe -g G1 -IX", probe,
                       {{"floor with the array", bare_to("floor.sock")},
                        {"hand-over floor", bare_to("handover.sock")},
                        {"plain echo", bare}},
                       runs);
    ok = ok && compare("duoexpect -g G1 -IX -l -nowait", expect, bare, runs);
    stop(&mgr);

    const std::vector<std::string> inst1 = {"QARNMINST=1"};
    const job grab{{bin_dir + "/sitegrab", "-g", "ORA"}, inst1};
    ok = ok && manager(&mgr, "two-site.scn", {"-i", "1"}, {{bin_dir + "/duoprobe", "-g", "ORA"}, inst1}, 3);
    // The other site's manager too, over the same array host: a takeover asks the paired site
    // first, and without it every run would wait out its silence.
    const job probe0{{bin_dir + "/duoprobe", "-g", "ORA"}, {"QARNMINST=0"}};
    const pid_t mgr0 = ok ? mgrsim_up("two-site.scn", {"-i", "0"}, probe0, 2) : -1;
    ok = ok && mgr0 > 0;
    // The first takeover swaps the pair; every later one finds it done.
    ok = ok && run(grab.argv, grab.env) >= 0;
    ok = ok && compare("sitegrab -g ORA (taken over)", grab, bare, runs);

    const std::string etc = root + "/sra/QARNM/etc";
    fs::create_directories(etc);
    for (const char *t :
         {"arrayinfo", "duoshow", "duobreak", "duomend", "guardarm", "mgrlaunch", "mgrhalt", "sitegrab"})
        fs::create_symlink(bin_dir + "/" + t, etc + "/" + t + ".exe");
    const std::string req = example("vxsra/discoverLuns.xml");
    const job sra{{bin_dir + "/VXSRA", "-XMLSTDOUT"},
                  {"QARNMROOT=" + root + "/sra",
                   "SRATOOLS_SCENARIO=" + example("tools.scn")},
                  req.c_str()};
    const job truth{{"/bin/true"}, {}};
    ok =
        ok && compare("VXSRA discoverLuns, per child", sra, truth, runs, DISCOVER_LUNS_CHILDREN, "/bin/true");
    stop(mgr0);
    stop(&mgr);
    stop(echo);
    stop(handover);
    stop(floor);
    stop(array);
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 1;
}
