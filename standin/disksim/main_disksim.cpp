// disksim: serves the simulated disks of a scenario on sockets under devices/ of the
// emulation root, after writing the root's descriptions of adapters, volumes, DOS names and
// mount points. Prints "disksim: ready" once serving; ends on TERM or INT.
//   disksim SCENARIO          describe and serve
//   disksim -n SCENARIO       describe only
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "osd/hostroot.h"
#include "standin/disksim/disksim.h"

static volatile sig_atomic_t g_stop = 0;
static void on_signal(int) { g_stop = 1; }

int main(int argc, char** argv) {
    bool serve = true;
    int i = 1;
    if (i < argc && !std::strcmp(argv[i], "-n")) {
        serve = false;
        ++i;
    }
    if (i + 1 != argc) {
        std::fprintf(stderr, "usage: disksim [-n] SCENARIO\n");
        return 2;
    }
    if (hostroot_check() != 0) return 1;
    scenario s;
    std::string err;
    if (scn_load(argv[i], s, &err) != 0) {
        std::fprintf(stderr, "disksim: %s\n", err.c_str());
        return 1;
    }
    disksim sim;
    if (dsk_load(s, sim, &err) != 0) {
        std::fprintf(stderr, "disksim: %s: %s\n", argv[i], err.c_str());
        return 1;
    }
    if (dsk_publish(sim) != 0) {
        std::fprintf(stderr, "disksim: cannot write the descriptions below %s\n",
                     hostroot_dir().c_str());
        return 1;
    }
    if (!serve) return 0;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (dsk_serve_start(sim) != 0) {
        std::fprintf(stderr, "disksim: cannot bind the disk sockets below %s\n",
                     hostroot_dir().c_str());
        return 1;
    }
    std::printf("disksim: ready\n");
    std::fflush(stdout);
    while (!g_stop) pause();
    dsk_serve_stop(sim);
    return 0;
}
