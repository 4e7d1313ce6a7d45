// Platform layer sqarnmp: time, process and user, strings, child processes, signals,
// environment. Divisions appear in this order below. Time goes through osd/clockseam, so a
// test's fake clock drives every tick and sleep; children start from an argument vector
// through osd/spawn, never through a shell.
#include "osd/sqarnmp.h"

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/version.h"
#include "osd/clockseam.h"
#include "osd/spawn.h"
#include "osd/sqarnfl.h"
#include "osd/winerr.h"

namespace {

constexpr char src_name[] = "sqarnmp";

struct sqarnmp_state {
    osd_tstamp upbase;
    bool upbase_taken;
    int32_t child[OSD_NCHILD];
    bool fault_flag; // osd_coredump installed through osd_setsignals
    bool nocm_read;
    int nocm;
    char pwname[100];
    osd_passwd pw;
    char devbuf[101];
};
sqarnmp_state mp;

// Wall clock minus monotonic clock, taken at the first stamp under each clock seam. The
// manager's threads take stamps too, hence atomics.
struct stamp_anchor {
    std::atomic<int64_t> us{0};
    std::atomic<uint32_t> gen{0};
    std::atomic<bool> set{false};
};
stamp_anchor anchor;

} // namespace

void sqarnmp_reset()
{
    mp = sqarnmp_state{};
    anchor.set.store(false);
}

// ---------------------------------------------------------------------------------------
// Time

namespace {

// Stamps are wall-clock times that advance with the monotonic clock: setting the host's
// clock while a wait runs neither ends the wait early nor makes it last longer.
int64_t stamp_us()
{
    const uint32_t gen = clock_generation();
    if (!anchor.set.load(std::memory_order_acquire) || anchor.gen.load(std::memory_order_acquire) != gen) {
        anchor.us.store(clock_real_us() - clock_mono_us(), std::memory_order_relaxed);
        anchor.gen.store(gen, std::memory_order_release);
        anchor.set.store(true, std::memory_order_release);
    }
    return anchor.us.load(std::memory_order_acquire) + clock_mono_us();
}

} // namespace

int osd_ftime(osd_tstamp *ts)
{
    const int64_t us = stamp_us();
    ts->sec = static_cast<int32_t>(us / 1000000);
    ts->usec = static_cast<int32_t>((us % 1000000) / 1000 * 1000); // millisecond clock
    return 0;
}

int osd_gettime(osd_tstamp *ts) { return osd_ftime(ts); }

int64_t osd_ticks_between64(const osd_tstamp *from, const osd_tstamp *to)
{
    int64_t sec = to->sec;
    int64_t usec = to->usec;
    if (usec < from->usec) {
        usec += 1000000;
        sec -= 1;
    }
    return (sec - from->sec) * 100 + (usec - from->usec) / 10000;
}

// The count of 32 bits wraps as the system's tick counts do, after about 248 days.
int32_t osd_ticks_between(const osd_tstamp *from, const osd_tstamp *to)
{
    return static_cast<int32_t>(static_cast<uint32_t>(osd_ticks_between64(from, to)));
}

int32_t osd_elapsed(const osd_tstamp *ts)
{
    osd_tstamp now;
    osd_ftime(&now);
    return osd_ticks_between(ts, &now);
}

int64_t osd_elapsed64(const osd_tstamp *ts)
{
    osd_tstamp now;
    osd_ftime(&now);
    return osd_ticks_between64(ts, &now);
}

int32_t osd_lap(osd_tstamp *ts)
{
    osd_tstamp now;
    osd_ftime(&now);
    const int32_t t = osd_ticks_between(ts, &now);
    *ts = now;
    return t;
}

int32_t osd_uptime()
{
    if (!mp.upbase_taken) {
        osd_ftime(&mp.upbase);
        mp.upbase_taken = true;
        return 0;
    }
    return osd_elapsed(&mp.upbase);
}

int osd_sleep(int32_t ticks)
{
    // A count of 0 sleeps one tick; a negative count (callers refuse it) is treated alike.
    const int64_t t = ticks > 0 ? ticks : 1;
    clock_sleep_ms(t * OSD_TICK_MS);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Process and user

namespace {
// The process id, asked of the kernel once (the mailslot name and the process texts both
// need it); a child made by fork asks again.
std::atomic<int> own_pid{0};
} // namespace

int osd_getpid()
{
    int p = own_pid.load(std::memory_order_relaxed);
    if (p) return p;
    static const bool forget_in_child = [] {
        ::pthread_atfork(nullptr, nullptr, [] { own_pid.store(0, std::memory_order_relaxed); });
        return true;
    }();
    (void)forget_in_child;
    p = static_cast<int>(::getpid());
    p = p < 0 ? -p : p;
    own_pid.store(p, std::memory_order_relaxed);
    return p;
}

osd_passwd *osd_getpwuid(int /*uid*/)
{
    struct passwd pwd;
    struct passwd *res = nullptr;
    char buf[1024];
    if (::getpwuid_r(::geteuid(), &pwd, buf, sizeof buf, &res) == 0 && res && res->pw_name)
        std::snprintf(mp.pwname, sizeof mp.pwname, "%s", res->pw_name);
    mp.pw.pw_name = mp.pwname;
    return &mp.pw;
}

int osd_gethostname(char *buf, size_t size)
{
    if (!buf || !size) return -1;
    if (::gethostname(buf, size) != 0) {
        buf[0] = '\0';
        return -1;
    }
    buf[size - 1] = '\0';
    return 0;
}

// ---------------------------------------------------------------------------------------
// Strings

char *osd_strsep(const char *text, int c)
{
    if (!text) return nullptr;
    for (const char *p = text; *p; ++p)
        if (*p == c || *p == '/') return const_cast<char *>(p);
    return nullptr;
}

char *osd_strrsep(const char *text, int c)
{
    if (!text) return nullptr;
    const char *last = nullptr;
    for (const char *p = text; *p; ++p)
        if (*p == c || *p == '/') last = p;
    return const_cast<char *>(last);
}

int devnum_parse(const char *name, const char **rest, const char **namep)
{
    if (rest) *rest = nullptr;
    if (!name) return -1;
    std::snprintf(mp.devbuf, sizeof mp.devbuf, "%s", name);
    const size_t len = std::strlen(mp.devbuf);
    size_t i = 0;
    while (i < len && !(mp.devbuf[i] >= '0' && mp.devbuf[i] <= '9')) ++i;
    if (i == len) return -1;
    long long num = 0;
    size_t j = i;
    for (; j < len && mp.devbuf[j] >= '0' && mp.devbuf[j] <= '9'; ++j)
        if (num < 1000000000LL) num = num * 10 + (mp.devbuf[j] - '0');
    if (j < len) {
        mp.devbuf[j] = '\0';
        if (rest) *rest = name + j;
    }
    if (namep) {
        const char *bs = std::strrchr(mp.devbuf, '\\');
        *namep = bs ? bs + 1 : mp.devbuf;
    }
    return num > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(num);
}

// ---------------------------------------------------------------------------------------
// Child processes

namespace {

// A Windows program path (one holding '\' or a drive) names a file below the emulation
// root; a bare name is looked up along the search path.
std::string program_path(const char *prog)
{
    const bool windows_form = std::strchr(prog, '\\') || (prog[0] && prog[1] == ':');
    std::string host;
    if (windows_form && osd_hostpath(prog, host) == 0) return host;
    return prog;
}

// The emulated current directory as a host directory for the child, when it maps; the
// error record is left alone.
std::string child_cwd()
{
    std::string host;
    struct stat st;
    if (osd_hostpath(".", host) == 0 && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return host;
    return {};
}

void errno_from_lasterror() { errno = winerr_to_errno(GetLastError(), errctx::spawn); }

} // namespace

int osd_procalive(osd_proc h)
{
    if (h <= 0) return 0;
    siginfo_t si{};
    // WNOWAIT keeps a finished child waitable, so osd_waitchild still gets its status.
    if (::waitid(P_PID, static_cast<id_t>(h), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return 0;
    return si.si_pid == 0 ? 1 : 0;
}

int osd_system(const char *cmdline)
{
    errno = 0;
    std::vector<std::string> words = split_cmdline(cmdline ? cmdline : "");
    int code = -1;
    if (!words.empty()) {
        words[0] = program_path(words[0].c_str());
        pid_t pid = 0;
        if (spawn_argv(words, spawn_opts{}, &pid) == 0 && spawn_wait(pid, &code) == 1) {
            errno = 0;
            return code;
        }
        errno_from_lasterror();
    } else {
        errno = EINVAL;
    }
    qarndg_seterr(QDG_ERR_CALL, src_name, __LINE__, "system()", "%s", cmdline ? cmdline : "");
    qarndg_errreport();
    return 1;
}

osd_proc osd_spawn(const char *prog, const char *const *argv)
{
    char cwd[256];
    if (osd_getcwd(cwd, sizeof cwd) != 0) {
        std::snprintf(cwd, sizeof cwd, "%s", "unknown");
        qarndg_errclear(true);
    }
    const char *first = (argv && argv[0]) ? argv[0] : "";
    qarndg_logf("_spawnvp() %s using %s [CWD=%s]\n", first, prog ? prog : "(null)", cwd);
    if (!prog || !*prog) {
        errno = ENOENT;
        return -1;
    }
    std::vector<std::string> words;
    words.push_back(program_path(prog));
    if (argv && argv[0])
        for (int i = 1; argv[i]; ++i) words.emplace_back(argv[i]);
    spawn_opts opts;
    const std::string dir = child_cwd();
    if (!dir.empty()) opts.cwd = dir.c_str();
    pid_t pid = 0;
    if (spawn_argv(words, opts, &pid) != 0) {
        errno_from_lasterror();
        return -1;
    }
    return static_cast<osd_proc>(pid);
}

osd_proc osd_execmgr(const char *const *argv)
{
    ::umask(0);
    if (osd_chdir("\\") == 0) qarndg_errclear(true);
    osd_chdir(std::getenv("QARNM_EXECCWD")); // a failure is only recorded
    const char *path = std::getenv("QARNM_EXECPATH");
    const osd_proc h = osd_spawn(path, argv);
    if (h >= 0) return h;
    qarndg_lognf("Unable to fork and exec child process:%d\n", errno);
    qarndg_seterr(QDG_ERR_CALL, src_name, __LINE__, "_spawnvp", "Could not execute program '%s'.",
                  path ? path : "(null)");
    qarndg_errreport();
    return -1;
}

int osd_waitchild(osd_proc h)
{
    int code = 0;
    if (h <= 0 || spawn_wait(static_cast<pid_t>(h), &code) != 1 || code == 1) return 3;
    return 4;
}

int osd_regchild(int32_t pid)
{
    if (pid == 0) return -1;
    for (int32_t &slot : mp.child)
        if (slot == 0) {
            slot = pid;
            return 0;
        }
    return -1;
}

void osd_unregchild(int32_t pid)
{
    if (pid == 0) return;
    for (int32_t &slot : mp.child)
        if (slot == pid) {
            slot = 0;
            return;
        }
}

void osd_nullstdio()
{
    ::close(0);
    const int fd = ::open("/dev/null", O_RDWR, 0600);
    if (fd == 0) {
        ::close(1);
        ::close(2);
        (void)::dup(0);
        (void)::dup(0);
    } else if (fd > 0) {
        (void)::dup(fd);
        ::close(fd);
    }
    for (int d = 20; d >= 3; --d) ::close(d);
    errno = 0;
}

int osd_nocm()
{
    if (!mp.nocm_read) {
        mp.nocm = std::getenv("QARNMGR_NOCM") ? 1 : 0;
        mp.nocm_read = true;
    }
    return mp.nocm;
}

// ---------------------------------------------------------------------------------------
// Signals

const osd_sighandler OSD_SIG_DFL = SIG_DFL;
const osd_sighandler OSD_SIG_IGN = SIG_IGN;

namespace {

void install(int sig, osd_sighandler h, uint32_t mask, osd_sighandler *prev)
{
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = h;
    sigemptyset(&sa.sa_mask);
    for (int s = 1; s <= 32; ++s)
        if (mask & (1u << (s - 1))) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = 0;
    ::sigaction(sig, &sa, &old);
    if (prev) *prev = old.sa_handler;
}

} // namespace

int osd_signal(int sig, osd_sighandler h, osd_sighandler *prev)
{
    install(sig, h, 0, prev);
    return 0;
}

void osd_sigset(osd_sigrec *rec, osd_sighandler h, int sig)
{
    rec->handler = h;
    rec->mask = (sig >= 1 && sig <= 32) ? (1u << (sig - 1)) : 0;
    rec->flags = 0;
}

int osd_sigaction(int sig, const osd_sigrec *rec, osd_sighandler *prev)
{
    install(sig, rec->handler, rec->mask, prev);
    return 0;
}

void osd_setsignals(osd_sighandler term, osd_sighandler fault)
{
    osd_sigrec rec;
    osd_sigset(&rec, term ? term : OSD_SIG_DFL, OSD_SIGTERM);
    osd_sigaction(OSD_SIGTERM, &rec, nullptr);
    osd_sigset(&rec, term ? term : OSD_SIG_DFL, OSD_SIGINT);
    osd_sigaction(OSD_SIGINT, &rec, nullptr);
    // A hang-up (a closed terminal or session) ends the process as TERM does, so that its
    // sockets are removed and its end is logged.
    osd_sigset(&rec, term ? term : OSD_SIG_DFL, OSD_SIGHUP);
    osd_sigaction(OSD_SIGHUP, &rec, nullptr);
    if (fault == osd_coredump) mp.fault_flag = true;
    for (int sig : {OSD_SIGILL, OSD_SIGFPE, OSD_SIGSEGV}) {
        osd_sigset(&rec, fault ? fault : OSD_SIG_DFL, sig);
        osd_sigaction(sig, &rec, nullptr);
    }
}

void osd_setsignals2(osd_sighandler term, osd_sighandler fault) { osd_setsignals(term, fault); }

namespace {
std::atomic<osd_raise_fn> raise_fn{nullptr};
std::atomic<void *> raise_ctx{nullptr};
} // namespace

int osd_raise(int sig)
{
    if (osd_raise_fn fn = raise_fn.load()) {
        fn(sig, raise_ctx.load());
        return 0;
    }
    return ::raise(sig) == 0 ? 0 : -1;
}

osd_raise_fn osd_raise_hook(osd_raise_fn fn, void *ctx)
{
    raise_ctx.store(ctx);
    return raise_fn.exchange(fn);
}

void osd_corename(char *buf, int size)
{
    std::snprintf(buf, static_cast<size_t>(size), "core_%s_%d", host_name(), osd_getpid());
}

void osd_coredump(int /*sig*/)
{
    char name[260];
    osd_corename(name, sizeof name);
    if (mp.fault_flag) {
        for (int sig : {OSD_SIGHUP, OSD_SIGINT, OSD_SIGILL, OSD_SIGFPE, OSD_SIGSEGV, OSD_SIGTERM})
            osd_signal(sig, OSD_SIG_DFL, nullptr);
        osd_chdir("\\QARNM\\log\\curlog");
        const char *logdir = qarndg_logdir();
        if (logdir && logdir[0]) {
            osd_chdir(logdir);
            osd_chdir("..");
        }
        if (osd_mkdir(name, 0755) == 0 && osd_chdir(name) == 0) {
            // The host process follows, so that a core file lands in that directory.
            std::string host;
            if (osd_hostpath(".", host) == 0) {
                const int rc = ::chdir(host.c_str());
                (void)rc;
            }
        }
    }
    std::abort();
}

void osd_debugloop(int /*sig*/)
{
    for (;;) {
        qarndg_lognf("%d:debug\n", osd_getpid());
        osd_sleep(1000);
    }
}

void osd_assertfail(const char *src, int line)
{
    qarndg_lognf("Assert (%s) failed at line %d in file %s\n", "condition", line, src ? src : "");
    qarndg_event(QDG_EVT_ERROR, "[QARNM_004] Fatal QARNM internal error: qarnm assert failure\n");
    osd_debugloop(0);
}

// ---------------------------------------------------------------------------------------
// Environment

int osd_setenv(const char *name, const char *value)
{
    if (!name || !value) {
        qarndg_seterr(QDG_ERR_GEN, src_name, __LINE__, "NULL parameter.");
        return -1;
    }
    // A name with '=' would set a different variable than the one asked for.
    if (!*name || std::strchr(name, '=')) {
        errno = EINVAL;
        qarndg_seterr(QDG_ERR_CALL, src_name, __LINE__, "putenv", "Could not set environment variable '%s'.",
                      name);
        return -1;
    }
    if (!*value) {
        // An empty value removes the variable, as the original host's environment does.
        if (::unsetenv(name) != 0) {
            qarndg_seterr(QDG_ERR_CALL, src_name, __LINE__, "putenv",
                          "Could not set environment variable '%s'.", name);
            return -1;
        }
        return 0;
    }
    // The environment keeps its own copy: a text handed over and later replaced would be
    // lost memory with every change of the same variable.
    if (::setenv(name, value, 1) != 0) {
        if (errno == ENOMEM) {
            qarndg_seterr(QDG_ERR_GEN, src_name, __LINE__, "Memory failure.");
        } else {
            qarndg_seterr(QDG_ERR_CALL, src_name, __LINE__, "putenv",
                          "Could not set environment variable '%s'.", name);
        }
        return -1;
    }
    return 0;
}
