// disksim: serves the simulated disks of a scenario on sockets under devices/ of the
// emulation root, after writing the root's descriptions of adapters, volumes, DOS names and
// mount points. Prints one ready line on standard error, naming the drives, once serving;
// ends on TERM or INT. The command devices of the scenario's arrays answer command blocks
// from the array model.
//   disksim SCENARIO          describe and serve
//   disksim -n SCENARIO       describe only
//   disksim -a SCENARIO       the array host: also a command device for every array of the
//                             scenario that no disk record describes (the drives mgrsim
//                             chooses for them), for the managers that share the arrays
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "osd/hostroot.h"
#include "standin/arraysim/arraysim.h"
#include "standin/disksim/disksim.h"

static volatile sig_atomic_t g_stop = 0;
static void on_signal(int) { g_stop = 1; }

static const char usage_text[] =
    "usage: disksim [-n] [-a] SCENARIO\n"
    "  writes the descriptions of SCENARIO's disks, adapters and volumes below DUO_SYSROOT,\n"
    "  then serves each disk on devices/PhysicalDriveN until TERM or INT\n"
    "  -n  write the descriptions only\n"
    "  -a  also serve a command device for each array that no disk record describes, at the\n"
    "      drives that mgrsim names for them (the array host of the managers)\n"
    "  -h  this text\n";

// One array host per root: the managers of a root reach the one copy of the arrays that it
// holds, and a second one would take the sockets over with a model of its own, so that two
// sites no longer see the same arrays. The host holds a lock on a file of the root's devices/
// for its whole life; the kernel lets it go when the host ends, however it ends. The lock
// file's descriptor stays open (and is not inherited) until then.
static bool array_host_lock()
{
    std::string path;
    if (hostroot_entry("devices", "arrayhost.lock", path) != 0) return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

static int usage_error(const char *what, const char *arg)
{
    std::fprintf(stderr, "disksim: %s%s\n%s", what, arg, usage_text);
    return 2;
}

int main(int argc, char **argv)
{
    bool serve = true, arrays = false;
    const char *file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-h")) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "-n"))
            serve = false;
        else if (!std::strcmp(argv[i], "-a"))
            arrays = true;
        else if (argv[i][0] == '-')
            return usage_error("unknown option ", argv[i]);
        else if (file)
            return usage_error("one scenario only: ", argv[i]);
        else
            file = argv[i];
    }
    if (!file) return usage_error("no scenario", "");
    if (hostroot_check() != 0) return 1;
    if (arrays && serve && !array_host_lock()) {
        std::fprintf(stderr, "disksim: another array host serves %s\n", hostroot_dir().c_str());
        return 1;
    }
    // The arrays of the scenario answer on their command devices. The model's reading reports
    // the errors of the format and of the model's records together, in line order.
    std::string err;
    static sim_model model;
    if (sim_load(model, file, &err) != 0) {
        scn_report("disksim", file, err);
        return 1;
    }
    scenario s;
    if (scn_load(file, s, &err) != 0) {
        scn_report("disksim", file, err);
        return 1;
    }
    disksim sim;
    if (dsk_host_load(s, model, arrays, sim, &err) != 0) {
        scn_report("disksim", file, err);
        return 1;
    }
    if (dsk_publish(sim) != 0) {
        std::fprintf(stderr, "disksim: cannot write the descriptions below %s\n", hostroot_dir().c_str());
        return 1;
    }
    if (!serve) return 0;
    // TERM and INT stay blocked except inside sigsuspend, so one that comes between the test
    // of g_stop and the wait is not lost (a plain pause() would then wait for ever).
    sigset_t stops, waiting;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (dsk_serve_start(sim) != 0) {
        std::fprintf(stderr, "disksim: cannot bind the disk sockets below %s\n", hostroot_dir().c_str());
        return 1;
    }
    std::string drives;
    for (const dsk_disk &d : sim.disks) drives += " PhysicalDrive" + std::to_string(d.drive);
    std::fprintf(stderr, "disksim: ready:%s\n", drives.empty() ? " no disks" : drives.c_str());
    while (!g_stop) sigsuspend(&waiting);
    dsk_serve_stop(sim);
    return 0;
}
