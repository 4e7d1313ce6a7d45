// The manager link's round trip: cm_sndrcv of a type-9 query against the stand-in manager
// on a thread, beside a raw AF_UNIX datagram round trip of the same size between two bound
// sockets on the same machine. The ratio shows what the header, the checks and the
// stand-in's answer cost on top of the kernel's datagram path.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "lib/query.h"
#include "osd/hostroot.h"
#include "osd/sqarnmc.h"
#include "tests/support/fakemgr/fakemgr.h"

namespace {

const char *const SCENARIO = R"(
array serial=64015 type=0x21
ldev serial=64015 ldev=256
instance units=64015
)";

// Fills both slots of qarndg_setlogout in main, so whatever text reaches it during the timed loops
// is dropped.
int32_t quiet(const char *) { return 1; }

// Empty until main has made the directory; BM_raw_dgram builds both of its socket paths from it.
std::string tmpdir;

void BM_cm_sndrcv(benchmark::State &state)
{
    // Declared before the server, which is handed its address, so the model is destroyed after it.
    sim_model model;
    sim_load_text(model, SCENARIO, nullptr);
    fakemgr_server srv;
    if (fakemgr_open(srv, &model, -1, 0) != 0) {
        state.SkipWithError("no manager mailslot");
        return;
    }
    std::thread th([&] { fakemgr_run(srv); });
    if (cm_open() != 0) {
        // No return here: the server thread is already running, and destroying a joinable
        // std::thread would terminate the process, so this path also goes through the teardown
        // below.
        state.SkipWithError("cm_open failed");
    } else {
        for (auto _ : state) {
            // Built afresh in each iteration because the call gets m as both its first and its
            // last argument; the filling is therefore part of the measured time.
            rdevt_msg m{};
            m.opcode = EVT_GETUID;
            m.serial = 64015;
            m.ldev = 0xFFFF;
            benchmark::DoNotOptimize(cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SZ, &m));
        }
    }
    cm_reset();
    fakemgr_stop(srv);
    th.join();
    fakemgr_close(srv);
}
// Wall time is used because part of each round trip runs on the server thread, which the CPU time
// of the calling thread would miss.
BENCHMARK(BM_cm_sndrcv)->UseRealTime();

// Removes a leftover name first, since bind fails on an existing path. The client end needs a name
// too: the echo thread replies to the sender's address.
int bound(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

void BM_raw_dgram(benchmark::State &state)
{
    const std::string pa = tmpdir + "/a", pb = tmpdir + "/b";
    const int a = bound(pa), b = bound(pb);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        char buf[1024];
        sockaddr_un from{};
        while (!stop) {
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n <= 0) break;
            sendto(b, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    });
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::snprintf(to.sun_path, sizeof to.sun_path, "%s", pb.c_str());
    char msg[L_RDEVT_SZ] = {};
    for (auto _ : state) {
        sendto(a, msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        benchmark::DoNotOptimize(recv(a, msg, sizeof msg, 0));
    }
    // The flag is set before the shutdown, which wakes an echo thread blocked in recvfrom. The
    // sockets are closed only after the join, so the thread never uses a closed descriptor.
    stop = true;
    shutdown(b, SHUT_RDWR);
    sendto(a, msg, 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    echo.join();
    close(a);
    close(b);
    unlink(pa.c_str());
    unlink(pb.c_str());
}
BENCHMARK(BM_raw_dgram)->UseRealTime();

// Keeps the real time per iteration of each run, to print the ratio at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    // Picks the runs by a part of their function names, so renaming a benchmark means changing the
    // text here. Both keep the default time unit, so the ratio has none.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &r : runs) {
            const double t = r.GetAdjustedRealTime();
            if (r.benchmark_name().find("cm_sndrcv") != std::string::npos) link = t;
            if (r.benchmark_name().find("raw_dgram") != std::string::npos) raw = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Zero means no such run was reported, for example when a filter left it out; main then prints
    // no ratio.
    double link = 0, raw = 0;
};

} // namespace

int main(int argc, char **argv)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/duobenchXXXXXX";
    if (!mkdtemp(dir)) return 1;
    tmpdir = dir;
    setenv("DUO_SYSROOT", dir, 1);
    hostroot_reset();
    qarndg_setlogout(quiet, quiet);
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    if (rep.link > 0 && rep.raw > 0)
        std::printf("cm_sndrcv round trip / raw AF_UNIX datagram round trip: %.2f\n", rep.link / rep.raw);
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
