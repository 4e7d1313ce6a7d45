#include "tests/support/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "osd/spawn.h"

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
    while ((rc = spawn_wait(pid, code, true)) == 0) {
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
    spawn_wait(pid, &code);
    return -1;
}

e2e_result e2e_run(const temp_root &root, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env)
{
    const std::string outp = root.path("stdout.txt"), errp = root.path("stderr.txt");
    int ofd = ::open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int efd = ::open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    spawn_opts o;
    o.env = &env;
    o.in_fd = SPAWN_NULL;
    o.out_fd = ofd;
    o.err_fd = efd;
    o.search_path = false;
    pid_t pid = 0;
    e2e_result r{-1, "", ""};
    bool hung = false;
    if (spawn_argv(argv, o, &pid) == 0) {
        r.status = e2e_end_bounded(pid, 0, E2E_RUN_BOUND_MS);
        hung = r.status < 0;
    }
    ::close(ofd);
    ::close(efd);
    r.out = e2e_slurp(outp);
    r.err = e2e_slurp(errp);
    if (hung) {
        ADD_FAILURE() << argv[0] << " did not end within " << E2E_RUN_BOUND_MS / 1000 << " s: killed\n"
                      << r.err;
        r.status = -1;
    }
    return r;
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
    for (int i = 0; i < 3000 && !contains(e2e_slurp(errfile), "ready"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!contains(e2e_slurp(errfile), "disksim: ready:")) {
        e2e_disksim_stop(&pid);
        return -1;
    }
    return pid;
}

void e2e_disksim_stop(pid_t *pid)
{
    if (*pid > 0 && e2e_end_bounded(*pid, SIGTERM, E2E_STOP_BOUND_MS) < 0)
        ADD_FAILURE() << "disksim did not end on TERM within " << E2E_STOP_BOUND_MS / 1000 << " s: killed";
    *pid = -1;
}
