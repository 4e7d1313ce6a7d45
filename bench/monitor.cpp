// The monitor at 100, 1 000 and 10 000 volumes, built in turn in one run: poll sweeps (one
// poll step per volume, each a status read through the command exchange) and delivery passes
// of an event of every volume to a client that takes them all, 10 000 volumes' worth at each
// size. The monitor finds an entry, its next entry and its events in constant time, so the
// cost per volume must stay flat: the counters ratio_poll and ratio_deliver (the largest
// size's cost per volume over the smallest's, times 100) stay at 110 or below (noise puts
// them a little either side of 100). On a shared machine one turn's poll figure can stray far
// either way, so each ratio is taken per turn, from the sizes run side by side in it, and
// reported as the median of the turns with its spread beside it (_lo and _hi, the smallest
// and the largest turn's): a median above 110 with a narrow spread is growth, a wide spread is
// the machine.
//
// The array is the simulated one behind a command device served on a thread; the status
// reads themselves are answered by a small in-process responder at the command device's
// SCSI call, since the array model finds a volume by walking its LDEVs and would put its
// own growth into the measure. Time is the thread's processor time: the machine is shared.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/median.h"
#include "lib/qarndg.h"
#include "mgr/monitor/monevt.h"
#include "mgr/monitor/monstat.h"
#include "mgr/server/lcmsrv.h"
#include "osd/byteorder.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnwin.h"
#include "tests/support/monhost.h"

namespace {

int32_t quiet(const char *) { return 1; }

double cpu_ns()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The status reads at the command LBA: the SHOWPAIR block written is answered by the next
// read with a P-VOL in the status `status`; every other transfer goes to the disk.
int (*disk_scsi)(wdev *, scsi_cmd *) = nullptr;
uint8_t written[CMDBLK_SZ];
bool pending = false;
uint8_t status = 2;

int responder(wdev *h, scsi_cmd *c)
{
    const uint8_t op = c->cdb[0];
    const uint32_t lba = get_be32(c->cdb + 2);
    const bool cmdlba = lba >= CMD_LBA0 && lba < SYSDATA_LBA0 - 1;
    if (cmdlba && op == 0x2A && c->data[CB_CODE] == CC_SHOWPAIR) {
        std::memcpy(written, c->data, CMDBLK_SZ);
        pending = true;
        c->status = 0;
        c->senselen = 0;
        return 1;
    }
    if (cmdlba && op == 0x28 && pending) {
        pending = false;
        std::memset(c->data, 0, CMDBLK_SZ);
        std::memcpy(c->data, written, CB_HDR8);
        c->data[CB_FLAGS] &= uint8_t(~CB_FLAG_HDR12);
        c->data[CB_CODE] = CB_REPLY_CODE;
        uint8_t *p = c->data + CB_HDR8;
        p[0] = status;
        p[2] = p[3] = written[7]; // the LDEV# low byte, by which the reply is the volume's
        c->datalen = CMDBLK_SZ;
        c->status = 0;
        c->senselen = 0;
        return 1;
    }
    return disk_scsi(h, c);
}

const char *const WORLD = "array serial=64015 cmddev=\\\\.\\CMD-64015-0\n"
                          "ldev serial=64015 ldev=0 port=CL1-A cmddev=1\n"
                          "instance units=64015\n"
                          "disk drive=1 family=S3 serial=64015 ldev=0 cmddev=1\n";

struct world : mon_host {
    world() : mon_host(WORLD)
    {
        ok = ok && cm_lepcre() == 0;
        disk_scsi = sqw_scsi;
        sqw_scsi = responder;
    }
    ~world()
    {
        sqw_scsi = disk_scsi;
        cm_lepdel();
    }

    // The monitor over n volumes (LDEVs 0x100 on, groups of 100), each read once. Each
    // target of CL1-A takes 1 000 of them, at LUNs 1 to 1000: an 8-byte header with a target
    // carries LUNs up to 1023.
    bool build(int n)
    {
        std::string t = "QARNM_MON\n127.0.0.1 31000 -1 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\nQARNM_DEV\n";
        char line[96];
        for (int i = 0; i < n; i++) {
            std::snprintf(line, sizeof line, "G%d d%d CL1-A %d %d h0\n", i / 100, i, i / 1000, 1 + i % 1000);
            t += line;
        }
        if (!conf(t)) return false;
        int i = 0;
        for (cfg_group *g = qarnm_conf.grp_head.next; g != &qarnm_conf.grp_head; g = g->next)
            for (cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next) ldev(d, 0, 0x100 + i++);
        if (mon_init() < 0 || mon_tbl[0].count != n) return false;
        mon_tbl[0].interval = 1000; // registrations need polling on; no timer runs here
        status = 2;
        for (int k = 0; k < n; k++) mon_polling(&mon_tbl[0]);
        return true;
    }
};

// A client that reads its replies on a thread of its own.
struct reader {
    lcm_addr addr{};
    int fd;
    std::atomic<bool> stop{false};
    std::atomic<int> got{0};
    std::thread thr;
    reader()
    {
        addr.family = LCM_FAMILY;
        std::snprintf(addr.name, sizeof addr.name, "\\\\.\\mailslot\\lcmcl_1_%d", int(::getpid()));
        fd = scmc_mailslot_create(addr.name, 0600);
        timeval tv{0, 20000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thr = std::thread([this] {
            uint8_t buf[LCM_MSGMAX];
            while (!stop.load())
                if (::recv(fd, buf, sizeof buf, 0) > 0) got.fetch_add(1);
        });
    }
    ~reader()
    {
        stop = true;
        thr.join();
        scmc_mailslot_close(fd);
    }
    void reg()
    {
        rdevt_msg m{};
        m.hdr.sender = addr;
        m.hdr.type = L_RDEVT;
        m.hdr.length = L_RDEVT_SZ - LCM_HDRSZ;
        m.opcode = MON_REG_ALL | MON_REG_CLEAR;
        ymon_l_rdevt(reinterpret_cast<uint8_t *>(&m), 0);
    }
};

void BM_monitor_per_volume(benchmark::State &state)
{
    world w;
    if (!w.ok) {
        state.SkipWithError("the world does not start");
        return;
    }
    reader client;
    const int sizes[] = {100, 1000, 10000};
    std::vector<double> poll[3], deliver[3];
    for (auto _ : state) {
        for (int s = 0; s < 3; s++) {
            const int n = sizes[s];
            if (!w.build(n)) {
                state.SkipWithError("the monitor does not build");
                return;
            }
            // Sweeps in which every volume changes (n poll steps, n events queued), each
            // followed by a delivery pass; as many as make 10 000 volumes at every size.
            double tp = 0, td = 0;
            for (int rep = 0; rep < 10000 / n; rep++) {
                status = status == 2 ? 3 : 2;
                const double t0 = cpu_ns();
                for (int k = 0; k < n; k++) mon_polling(&mon_tbl[0]);
                tp += cpu_ns() - t0;
                if (mon_eventcount(&mon_tbl[0]) != n) {
                    state.SkipWithError("a sweep did not queue an event per volume");
                    return;
                }
                client.reg();
                const int before = client.got.load();
                const double t2 = cpu_ns();
                mon_sendevent(&mon_tbl[0]);
                td += cpu_ns() - t2;
                while (client.got.load() - before < n) std::this_thread::yield();
            }
            poll[s].push_back(tp / 10000);
            deliver[s].push_back(td / 10000);
        }
    }
    const size_t turns = std::min(poll[0].size(), poll[2].size());
    if (turns == 0) return;
    // The ratio of a size to the smallest, turn by turn, times 100.
    auto ratios = [&](const std::vector<double> *v, int s) {
        std::vector<double> r;
        for (size_t i = 0; i < turns && i < v[s].size(); i++) r.push_back(100 * v[s][i] / v[0][i]);
        return r;
    };
    auto report = [&](const std::string &name, const std::vector<double> &r) {
        state.counters[name] = bench_median(r);
        state.counters[name + "_lo"] = *std::min_element(r.begin(), r.end());
        state.counters[name + "_hi"] = *std::max_element(r.begin(), r.end());
    };
    state.counters["poll_ns_100"] = bench_median(poll[0]);
    state.counters["poll_ns_10000"] = bench_median(poll[2]);
    state.counters["deliver_ns_100"] = bench_median(deliver[0]);
    state.counters["deliver_ns_10000"] = bench_median(deliver[2]);
    report("ratio_poll", ratios(poll, 2));
    report("ratio_poll_1000", ratios(poll, 1));
    report("ratio_deliver", ratios(deliver, 2));
    report("ratio_deliver_1000", ratios(deliver, 1));
}
BENCHMARK(BM_monitor_per_volume)->Unit(benchmark::kMillisecond)->Iterations(bench_turns(9));

} // namespace

int main(int argc, char **argv)
{
    qarndg_setlogout(quiet, quiet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
