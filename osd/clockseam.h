// The one seam through which all time passes: the monotonic clock, the wall clock, sleeps
// and waits on descriptors.
//
// In-process tests install a fake clock (tests/support/fakeclock.h), so every wait, retry and
// time-out runs instantly. Whole processes run the host's clock DUO_TIMESCALE times faster
// (default 1): sleeps and waits shrink and both clocks advance faster from the start of the
// process, so every time-out keeps its meaning.
#pragma once
#include <poll.h>

#include <cstdint>
#include <thread>
#include <utility>

struct clock_seam {
    int64_t (*mono_us)(void *ctx); // monotonic microseconds
    int64_t (*real_us)(void *ctx); // wall clock, microseconds since 1970
    void (*sleep_us)(void *ctx, int64_t us);
    // poll(2) with a time-out in milliseconds (-1: none); returns as poll does.
    int (*poll)(void *ctx, struct pollfd *fds, unsigned n, int timeout_ms);
    void *ctx;
    // Called when a thread that serves the process ends (null: nothing to tell).
    void (*serving_changed)(void *ctx) = nullptr;
};

// Installs a seam (null: the host's clock again). The seam must outlive its use.
void clock_install(const clock_seam *seam);
// True while no seam is installed: time is the host's, at the DUO_TIMESCALE speed.
bool clock_is_host();
// The host milliseconds that a wait of timeout_ms on the host's clock takes: shorter by
// DUO_TIMESCALE, yet at least 1 when timeout_ms is; 0 and -1 (none) as they are.
int clock_host_ms(int timeout_ms);
// How many times faster than the host's the process's clock runs: DUO_TIMESCALE on the
// host's clock, 1 under an installed seam (whose time both sides of a test share).
double clock_scale();
// Counts the installs, so that a module which ties one clock to the other can tell that the
// seam has changed under it.
uint32_t clock_generation();

int64_t clock_mono_us();
// The host's own monotonic time, whatever seam is installed and however fast DUO_TIMESCALE
// runs the clock: for floors of real waiting time, which a loaded machine needs to run
// another thread or process at all.
int64_t clock_host_us();
// The span of the clock (microseconds) to give a wait of us for another process, which a
// loaded machine may not run for a while: us, but while the host clock runs at least as long
// as floor_us of host time takes (floor_us times DUO_TIMESCALE, since the clock runs that
// much faster than the host's). Under an installed seam, us: a fake clock moves only once
// the other side of the process waits too.
int64_t clock_floor_us(int64_t us, int64_t floor_us);
// The least host time a manager gives another manager to answer, however fast its clock
// runs: under a fast clock (DUO_TIMESCALE) a time-out of seconds is a few host
// milliseconds, in which a loaded machine may not run the other manager, or the array host
// behind it, at all. A fake clock's waits are taken as they are.
constexpr int64_t CMR_ANSWER_FLOOR_US = 250000;
// The ticks to arm for an answer of another manager that the configuration gives ticks:
// ticks, or as many more as CMR_ANSWER_FLOOR_US of host time takes on the clock.
int32_t cmr_answerticks(int32_t ticks);
int64_t clock_real_us();
void clock_sleep_us(int64_t us);
void clock_sleep_ms(int64_t ms);
// Waits on descriptors through the seam; retried when a signal interrupts it.
int clock_poll(struct pollfd *fds, unsigned n, int timeout_ms);
// Threads that serve the process (a stand-in's server and receive threads, the simulated
// disks' thread, the scripted handlers of a test): a fake clock moves only while each of
// them waits through the seam with nothing to read, since until then one of them may still
// answer. The thread that starts such a thread counts it first (clock_serve_begin), so that
// no wait runs the clock past it before it has run at all; the thread itself then marks
// itself (clock_serve_enter) and ends its count as it leaves (clock_serve_end). On the
// host's clock the counts change nothing.
void clock_serve_begin();
void clock_serve_enter();
void clock_serve_end();
// The number of threads counted as serving, and whether the calling thread is one of them.
int clock_serving_threads();
bool clock_thread_serving();

// Starts fn on a thread counted as serving from before its start to its end.
template <class F> std::thread clock_serve_thread(F &&fn)
{
    clock_serve_begin();
    return std::thread([f = std::forward<F>(fn)]() mutable {
        clock_serve_enter();
        f();
        clock_serve_end();
    });
}
