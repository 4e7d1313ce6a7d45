// The manager's start-up at 1 250, 2 500, 5 000 and 10 000 devices: mgrsim over the array
// host (disksim -a) on a scenario of one array whose LDEVs are the devices of groups of ten,
// each at an address that a command block can carry (LUNs 1 to 250 of ports without a loop
// id), timed as the processor time of the manager's process (all its threads) from its start
// until it says it serves, and beside it the processor time that the array host spent
// meanwhile answering it. The sizes run in turn in each iteration, so that all see the same
// load; the counters give the time per device at each size and, for each process, the ratio
// of the largest size's to the smallest's, which stays near 1 while the start-up is linear in
// its devices. The run stops with an error when the manager does not serve every device (its
// configuration read does not give each one its LU path and its LDEV).
//
//   b_mgrstart      (mgrsim and disksim from $DUO_BIN, else from this program's folder)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/median.h"
#include "tests/support/freeport.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int SIZES[] = {1250, 2500, 5000, 10000};
constexpr int PER_GROUP = 10;
constexpr int PER_PORT = 250; // LUNs 1 to 250 of a port: an 8-byte header carries LUNs up to 255

std::string bin_dir;
bool failed = false; // the run met an error: the program exits 1

// A scenario of n devices on array 64015, its manager listening on a free port.
std::string scenario(const std::string &dir, int n)
{
    std::string t = "array serial=64015 type=0x21 mver=1 hver=9\n";
    char line[160];
    for (int i = 0; i < n; i++) {
        std::snprintf(line, sizeof line, "ldev serial=64015 ldev=%d port=%d lun=%d\n", 256 + i, i / PER_PORT,
                      1 + i % PER_PORT);
        t += line;
    }
    std::snprintf(line, sizeof line, "instance units=64015 addr=127.0.0.1 service=%u\n", free_port());
    t += line;
    for (int g = 0; g < n / PER_GROUP; g++) {
        std::snprintf(line, sizeof line, "group name=G%04d kind=xalf\n", g);
        t += line;
        for (int d = 0; d < PER_GROUP; d++) {
            std::snprintf(line, sizeof line, "dev group=G%04d name=d%05d serial=64015 ldev=%d mu=0\n", g,
                          g * PER_GROUP + d, 256 + g * PER_GROUP + d);
            t += line;
        }
    }
    const std::string path = dir + "/n" + std::to_string(n) + ".scn";
    std::ofstream(path) << t;
    return path;
}

pid_t start(const std::vector<std::string> &argv, const std::string &err, const std::string &out = "/dev/null")
{
    std::vector<char *> av;
    for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// Waits until the file holds the text, or the process ended, or a minute passed.
bool wait_for(const std::string &file, const char *text, pid_t pid)
{
    for (int i = 0; i < 30000; i++) {
        std::ifstream f(file);
        const std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (s.find(text) != std::string::npos) return true;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
        ::usleep(2000);
    }
    return false;
}

// The processor time of every thread of a process so far, in nanoseconds.
double cpu_ns(pid_t pid)
{
    double ns = 0;
    std::error_code ec;
    for (const auto &t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(t.path() / "schedstat");
        double run = 0;
        if (f >> run) ns += run;
    }
    return ns;
}

// The processor times of one start: the manager's until it serves, and the array host's
// over the same span (what answering the manager cost it).
struct startup {
    double mgr_ns = -1, host_ns = -1;
};

pid_t start_host(const std::string &dir, const std::string &scn)
{
    const std::string herr = dir + "/disksim.err";
    const pid_t host = start({bin_dir + "/disksim", "-a", scn}, herr);
    if (host < 0 || !wait_for(herr, "disksim: ready:", host)) {
        stop(host);
        return -1;
    }
    return host;
}

// One start of the manager on the scenario; negative times when it did not come up.
startup startup_ns(const std::string &dir, const std::string &scn)
{
    startup t;
    const pid_t host = start_host(dir, scn);
    if (host < 0) return t;
    const double host0 = cpu_ns(host);
    const std::string merr = dir + "/mgrsim.err";
    const pid_t mgr = start({bin_dir + "/mgrsim", "-s", scn}, merr);
    if (mgr > 0 && wait_for(merr, "mgrsim: ready:", mgr)) {
        t.mgr_ns = cpu_ns(mgr);
        t.host_ns = cpu_ns(host) - host0;
    }
    stop(mgr);
    stop(host);
    return t;
}

// The devices of the scenario that the manager serves: those whose port/LU information, as
// its configuration read completes them (mgrsim --verify-conf), lists their own LDEV.
int served(const std::string &dir, const std::string &scn)
{
    const pid_t host = start_host(dir, scn);
    if (host < 0) return -1;
    const std::string out = dir + "/verify.out";
    const pid_t v = start({bin_dir + "/mgrsim", "-s", scn, "--verify-conf"}, dir + "/verify.err", out);
    int status = -1;
    if (v > 0) ::waitpid(v, &status, 0);
    stop(host);
    if (status != 0) return -1;
    std::ifstream f(out);
    int n = 0;
    for (std::string line; std::getline(f, line);) {
        const size_t l = line.find(" ldev="), i = line.find(" info=");
        if (line.rfind("dev ", 0) != 0 || l == std::string::npos || i == std::string::npos) continue;
        if (std::atoi(line.c_str() + l + 6) == std::atoi(line.c_str() + i + 6) && line[i + 6] != '-') n++;
    }
    return n;
}

void startup_per_device(benchmark::State &state)
{
    char tmpl[] = "/tmp/duo.mgrstart.XXXXXX";
    if (!::mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string root = tmpl;
    ::setenv("DUO_SYSROOT", root.c_str(), 1);
    ::unsetenv("QARNMINST");
    ::unsetenv("DUO_TIMESCALE");
    fs::create_directories(root + "/drives/c/QARNM/log");
    std::vector<std::string> scns;
    for (int n : SIZES) {
        scns.push_back(scenario(root, n));
        // A device the manager does not serve would time an error path, not the start-up.
        const int got = served(root, scns.back());
        if (got != n) {
            const std::string why =
                "the manager serves " + std::to_string(got) + " of " + std::to_string(n) + " devices";
            std::fprintf(stderr, "b_mgrstart: %s\n", why.c_str());
            state.SkipWithError(why.c_str());
            failed = true;
            break;
        }
    }
    if (failed) {
        for (auto _ : state) {
        }
        std::error_code ec;
        fs::remove_all(root, ec);
        return;
    }
    std::vector<std::vector<double>> per(std::size(SIZES)), host(std::size(SIZES));
    for (auto _ : state)
        for (size_t k = 0; k < std::size(SIZES); k++) {
            const startup t = startup_ns(root, scns[k]);
            if (t.mgr_ns < 0) {
                state.SkipWithError("the manager did not come up");
                failed = true;
                break;
            }
            per[k].push_back(t.mgr_ns / SIZES[k]);
            host[k].push_back(t.host_ns / SIZES[k]);
        }
    if (!per.back().empty()) {
        for (size_t k = 0; k < std::size(SIZES); k++) {
            state.counters["us_per_dev_" + std::to_string(SIZES[k])] = bench_median(per[k]) / 1000;
            state.counters["host_us_per_dev_" + std::to_string(SIZES[k])] = bench_median(host[k]) / 1000;
        }
        state.counters["ratio_10000_1250"] = bench_median(per.back()) / bench_median(per.front());
        state.counters["host_ratio_10000_1250"] = bench_median(host.back()) / bench_median(host.front());
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(startup_per_device)->Iterations(bench_turns(3))->Unit(benchmark::kMillisecond);

std::string here()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

} // namespace

int main(int argc, char **argv)
{
    const char *b = std::getenv("DUO_BIN");
    bin_dir = b && *b ? b : here();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
