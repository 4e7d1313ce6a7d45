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

struct clock_seam {
    int64_t (*mono_us)(void *ctx); // monotonic microseconds
    int64_t (*real_us)(void *ctx); // wall clock, microseconds since 1970
    void (*sleep_us)(void *ctx, int64_t us);
    // poll(2) with a time-out in milliseconds (-1: none); returns as poll does.
    int (*poll)(void *ctx, struct pollfd *fds, unsigned n, int timeout_ms);
    void *ctx;
};

// Installs a seam (null: the host's clock again). The seam must outlive its use.
void clock_install(const clock_seam *seam);
// True while no seam is installed: time is the host's, at the DUO_TIMESCALE speed.
bool clock_is_host();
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
// much faster than the host's). Under an installed seam, us: a fake clock's waits give the
// other side a grace of their own.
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
// Makes the waits on descriptors of the calling thread wait on the host's clock whatever seam
// is installed, while its clock reads and sleeps still go through the seam. A server run on a
// thread of an in-process test idles on its descriptors this way, so that it does not push a
// fake clock forward by every idle time-out under the test's feet.
void clock_thread_hostpoll(bool on);
