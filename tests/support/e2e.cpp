/*
 * Starts programs as child processes, waits for them within a bound and hands back their exit code
 * and captured text. The waits are layered: e2e_wait_bounded only looks and reaps, e2e_end_bounded
 * and end_group add signals for one process or a whole group, and e2e_run and the disksim
 * functions build on those. Output goes through files below the test's root. e2e_on_cue watches a
 * count from a thread of its own while the test runs a command.
 */
#include "tests/support/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "osd/spawn.h"
#include "tests/support/textcat.h"

std::string e2e_prog(const std::string &name)
{
    const char *bin = std::getenv("DUO_BIN");
    return std::string(bin ? bin : "") + "/" + name;
}

std::string e2e_slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> e2e_environ(const std::vector<const char *> &drop)
{
    std::vector<std::string> e;
    for (const std::string &kv : spawn_environ()) {
        bool dropped = false;
        // The = belongs to the compared prefix, so dropping QARNMINST leaves a variable such as
        // QARNMINST2 alone.
        for (const char *v : drop) dropped |= kv.rfind(std::string(v) + "=", 0) == 0;
        if (!dropped) e.push_back(kv);
    }
    return e;
}

int e2e_wait_bounded(pid_t pid, int *code, int ms)
{
    // A descriptor of the process wakes the wait the moment it ends; without one (an old
    // kernel) the wait looks every few milliseconds.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int rc = 0;
    // The process is looked at before the clock, so a bound of 0 still gets one look. Any result
    // but 0 leaves the loop and is returned as it is, so callers compare with 1.
    while ((rc = spawn_wait(pid, code, true)) == 0) {
        // The time left is worked out afresh in each round, so a poll that a signal cuts short
        // neither ends the wait nor lengthens it.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(left < 5 ? left : 5));
        }
    }
    if (fd >= 0) ::close(fd);
    return rc;
}

int e2e_end_bounded(pid_t pid, int sig, int ms)
{
    int code = -1;
    if (sig) ::kill(pid, sig);
    if (e2e_wait_bounded(pid, &code, ms) == 1) return code;
    ::kill(pid, SIGKILL);
    // This wait needs no bound, since KILL cannot be caught; it reaps the process. The code is
    // dropped because -1 tells the caller that a kill was needed.
    spawn_wait(pid, &code);
    return -1;
}

namespace {

// Ends the process group that pid leads: TERM to every member, so that each may end in
// order (a shell runs its exit trap), then KILL to whatever is left after the stop bound.
// The leader is reaped; its code, or -1 when it had to be killed.
int end_group(pid_t pid)
{
    int code = -1;
    ::kill(-pid, SIGTERM);
    const bool ended = e2e_wait_bounded(pid, &code, E2E_STOP_BOUND_MS) == 1;
    // The members outlive their leader by a moment at most once TERM came: KILL reaches
    // those that ignore it.
    ::kill(-pid, SIGKILL);
    if (!ended) spawn_wait(pid, &code);
    return ended ? code : -1;
}

} // namespace

e2e_result e2e_run(const temp_root &root, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, int bound_ms, std::atomic<pid_t> *started)
{
    // Both files are truncated at each run, so runs below one root must follow one another;
    // earlier results keep their own copies of the text.
    const std::string outp = root.path("stdout.txt"), errp = root.path("stderr.txt");
    int ofd = ::open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int efd = ::open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    spawn_opts o;
    o.env = &env;
    o.in_fd = SPAWN_NULL;
    o.out_fd = ofd;
    o.err_fd = efd;
    o.search_path = false;
    o.own_group = true;
    pid_t pid = 0;
    e2e_result r{-1, "", ""};
    bool hung = false;
    if (spawn_argv(argv, o, &pid) == 0) {
        int code = -1;
        if (started) *started = pid;
        const int ended = e2e_wait_bounded(pid, &code, bound_ms);
        if (ended == 1) {
            r.status = code;
        } else {
            // Reported only after the files are read, so that the failure message can carry the
            // program's standard error.
            hung = true;
            end_group(pid);
        }
    }
    // Stored after a failed spawn too; otherwise a thread in e2e_started, which loops while the
    // value is 0, would never return.
    if (started) *started = -1;
    ::close(ofd);
    ::close(efd);
    r.out = e2e_slurp(outp);
    r.err = e2e_slurp(errp);
    if (hung) {
        ADD_FAILURE() << argv[0] << " did not end within " << bound_ms / 1000 << " s: its process group ended\n"
                      << r.err;
        r.status = -1;
    }
    return r;
}

pid_t e2e_started(const std::atomic<pid_t> &started)
{
    pid_t pid;
    // Bounded by the run: e2e_run stores the pid as its spawn returns, and -1 at its end.
    while ((pid = started.load()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pid > 0 ? pid : 0;
}

std::string e2e_log_rel(const std::string &host) { return "drives/c/QARNM/log/qarnc_" + host + "_log.txt"; }

std::string e2e_log_name(const std::string &host) { return "C:\\QARNM\\log\\qarnc_" + host + "_log.txt"; }

std::string e2e_referral(const std::string &host)
{
    return "Refer to the command log(" + e2e_log_name(host) + ") for details.\n";
}

int e2e_ready_lines(const std::string &path)
{
    const std::string text = e2e_slurp(path);
    int n = 0;
    for (size_t at = 0; (at = text.find("mgrsim: ready:", at)) != std::string::npos; at++) n++;
    return n;
}

std::string e2e_trace_text(const temp_root &root)
{
    std::string text;
    // A missing folder or a failed step sets ec and ends the walk without an exception, leaving
    // the text gathered so far.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root.path("drives/c/QARNM/log"), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (std::strstr(it->path().filename().c_str(), "_trc.txt")) text += e2e_slurp(it->path().string());
    return text;
}

int e2e_trace_count(const temp_root &root, const std::string &line)
{
    return text_count(e2e_trace_text(root), line);
}

// The lambda keeps a reference to root, so the root must outlive this object.
e2e_on_cue::e2e_on_cue(const temp_root &root, std::string cue, std::function<void()> act)
    : e2e_on_cue([&root, cue = std::move(cue)] { return e2e_trace_count(root, cue); }, std::move(act))
{
}

e2e_on_cue::e2e_on_cue(std::function<int()> count, std::function<void()> act)
{
    // Counted on the caller's thread before the waiter starts, so a cue traced after the
    // constructor returns shows as growth.
    const int first = count();
    waiter_ = std::thread([this, count = std::move(count), act = std::move(act), first] {
        for (int last = first; !done_;) {
            const int now = count();
            // With looks of 3, 1 and 2, act runs at the 2, although that is still below the first
            // look. cued_ is set first, so cued() can be true while act is still running.
            if (now > last) {
                cued_ = true;
                act();
                return;
            }
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

e2e_on_cue::~e2e_on_cue()
{
    // The waiter reads done_ only between looks, so the join also waits for a count or an act in
    // progress; act must return by itself.
    done_ = true;
    if (waiter_.joinable()) waiter_.join();
}

pid_t e2e_disksim_start(const temp_root &root, const std::string &scenario, const std::vector<std::string> &opts)
{
    root.write_file("scn.txt", scenario);
    const std::string errfile = root.path("disksim.err");
    const int efd = ::open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (efd < 0) return -1;
    std::vector<std::string> env = e2e_environ();
    spawn_opts o;
    o.env = &env;
    o.err_fd = efd;
    pid_t pid = -1;
    std::vector<std::string> argv{e2e_prog("disksim")};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back(root.path("scn.txt"));
    const int rc = spawn_argv(argv, o, &pid);
    ::close(efd);
    if (rc != 0) return -1;
    // Until it says it is ready or has ended, within the bound of a run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(E2E_RUN_BOUND_MS);
    int code = 0;
    while (!contains(e2e_slurp(errfile), "ready") && std::chrono::steady_clock::now() < until) {
        if (spawn_wait(pid, &code, true) == 1) {
            pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop also ends at the deadline with the program still running, so without the full ready
    // line it is stopped here rather than left behind.
    if (!contains(e2e_slurp(errfile), "disksim: ready:")) {
        e2e_disksim_stop(&pid);
        return -1;
    }
    return pid;
}

void e2e_disksim_stop(pid_t *pid)
{
    // The test for a pid above 0 matters: kill with -1 would signal every process the test may
    // reach. Setting *pid to -1 makes a second stop do nothing.
    if (*pid > 0 && e2e_end_bounded(*pid, SIGTERM, E2E_STOP_BOUND_MS) < 0)
        ADD_FAILURE() << "disksim did not end on TERM within " << E2E_STOP_BOUND_MS / 1000 << " s: killed";
    *pid = -1;
}
