// Platform layer sqarnmp: time in ticks and sleep, process and user, separator searches and
// the device-name number parser, child processes, signals and the fault handler, the
// assertion-failure loop, and the environment.
//
// Divisions: time (through the clock seam, so tests run on a fake clock); process and user;
// strings; child processes (spawned with an argument vector, never through a shell);
// signals; environment.
#pragma once
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Time: ticks of 10 ms

constexpr int32_t OSD_TICK_MS = 10;

struct osd_tstamp {
    int32_t sec;  // seconds since the epoch
    int32_t usec; // microseconds within the second, a multiple of 1000
};

int osd_ftime(osd_tstamp *ts);
int osd_gettime(osd_tstamp *ts);
int32_t osd_elapsed(const osd_tstamp *ts);
int32_t osd_lap(osd_tstamp *ts);
int32_t osd_uptime();
int osd_sleep(int32_t ticks);
// Ticks between two stamps, with the borrow of the microseconds (exposed for callers that
// hold both stamps).
int32_t osd_ticks_between(const osd_tstamp *from, const osd_tstamp *to);
// The same in 64 bits, which do not wrap: for a count that may run past 2^31 ticks (about
// 248 days), such as the timer queue's while it never empties.
int64_t osd_ticks_between64(const osd_tstamp *from, const osd_tstamp *to);
int64_t osd_elapsed64(const osd_tstamp *ts);

// ---------------------------------------------------------------------------------------
// Process and user

struct osd_passwd {
    char *pw_name; // points to a static 100-byte buffer
};

int osd_getpid();
osd_passwd *osd_getpwuid(int uid);
// The host name as the socket library reports it, into buf; 0, or -1 (buf emptied).
int osd_gethostname(char *buf, size_t size);

// ---------------------------------------------------------------------------------------
// Strings

// First (last) position of c or '/' in text, or null.
char *osd_strsep(const char *text, int c);
char *osd_strrsep(const char *text, int c);
// The number of the first run of decimal digits in name, or -1. *rest is set to the part
// of name behind the number (null when the digits end the name); *namep, when asked, to the
// part of the shortened copy behind its last backslash. Both results are static.
int devnum_parse(const char *name, const char **rest, const char **namep);

// ---------------------------------------------------------------------------------------
// Child processes. A process handle is the child's process id (positive), -1 for none.

using osd_proc = int32_t;
constexpr int32_t STILL_ACTIVE = 259;
constexpr int OSD_NCHILD = 5;

int osd_procalive(osd_proc h);
// Splits the command line into words (split_cmdline of osd/spawn.h), runs the first word with the words as its argument vector,
// waits, and returns its exit status; 1 after a failure (recorded and reported).
int osd_system(const char *cmdline);
osd_proc osd_spawn(const char *prog, const char *const *argv);
osd_proc osd_execmgr(const char *const *argv);
int osd_waitchild(osd_proc h);
int osd_regchild(int32_t pid);
void osd_unregchild(int32_t pid);
void osd_nullstdio();
int osd_nocm();

// ---------------------------------------------------------------------------------------
// Signals

constexpr int OSD_SIGHUP = 1;
constexpr int OSD_SIGINT = 2;
constexpr int OSD_SIGILL = 4;
constexpr int OSD_SIGFPE = 8;
constexpr int OSD_SIGSEGV = 11;
constexpr int OSD_SIGTERM = 15;

using osd_sighandler = void (*)(int);
// The default and ignore actions as handler values.
extern const osd_sighandler OSD_SIG_DFL;
extern const osd_sighandler OSD_SIG_IGN;

struct osd_sigrec {
    osd_sighandler handler;
    uint32_t mask;  // 1 << (signal - 1); 0 for signal 0
    uint32_t flags; // 0
};

int osd_signal(int sig, osd_sighandler h, osd_sighandler *prev);
void osd_sigset(osd_sigrec *rec, osd_sighandler h, int sig);
int osd_sigaction(int sig, const osd_sigrec *rec, osd_sighandler *prev);
void osd_setsignals(osd_sighandler term, osd_sighandler fault);
void osd_setsignals2(osd_sighandler term, osd_sighandler fault);
// Sends sig to the process itself, as the manager does to stop after a fatal condition
// (TERM from the monitor or a shutdown request), so that it stops through its own handler.
// In-process tests install a hook that records the signal instead of taking it; 0 or -1.
int osd_raise(int sig);
using osd_raise_fn = void (*)(int sig, void *ctx);
// Installs the hook (null: raise for real again) and returns the one before.
osd_raise_fn osd_raise_hook(osd_raise_fn fn, void *ctx);
[[noreturn]] void osd_coredump(int sig);
[[noreturn]] void osd_debugloop(int sig);
// The internal assertion failure: the log line, the QARNM_004 event, then the debug loop.
[[noreturn]] void osd_assertfail(const char *src, int line);
// The core directory name "core_<host>_<pid>" (the fault handler's first step).
void osd_corename(char *buf, int size);

// ---------------------------------------------------------------------------------------
// Environment

int osd_setenv(const char *name, const char *value);

// Back to the start-of-process state: uptime base, child registry, flags (tests).
void sqarnmp_reset();
