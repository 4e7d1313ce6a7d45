// The clock seam and the host clock with its DUO_TIMESCALE speed-up.
#include "osd/clockseam.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <ctime>

#include "osd/sqarnmp.h"

namespace {

struct host_clock {
    bool started = false;
    double scale = 1.0;
    int64_t mono0 = 0; // host monotonic at start
    int64_t real0 = 0; // host wall clock at start
};

host_clock hc;
// Read by every thread that asks for the time, set by the test that installs a fake clock;
// each call reads it once, so a clock removed meanwhile is never called with the host's data.
std::atomic<const clock_seam *> installed{nullptr};
std::atomic<uint32_t> generation{0};

int64_t raw_us(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void start()
{
    if (hc.started) return;
    hc.started = true;
    const char *s = std::getenv("DUO_TIMESCALE");
    if (s && *s) {
        char *end = nullptr;
        const double v = std::strtod(s, &end);
        if (end && *end == '\0' && std::isfinite(v) && v > 0) hc.scale = v;
    }
    hc.mono0 = raw_us(CLOCK_MONOTONIC);
    hc.real0 = raw_us(CLOCK_REALTIME);
}

int64_t scaled_elapsed()
{
    start();
    const int64_t d = raw_us(CLOCK_MONOTONIC) - hc.mono0;
    return hc.scale == 1.0 ? d : static_cast<int64_t>(static_cast<double>(d) * hc.scale);
}

int64_t host_mono(void *)
{
    start(); // before mono0 is read: the first call must not see it unset
    return hc.mono0 + scaled_elapsed();
}

int64_t host_real(void *)
{
    if (hc.scale == 1.0) return raw_us(CLOCK_REALTIME);
    return hc.real0 + scaled_elapsed();
}

void host_sleep(void *, int64_t us)
{
    start();
    if (us <= 0) return;
    int64_t real = hc.scale == 1.0 ? us : static_cast<int64_t>(static_cast<double>(us) / hc.scale);
    if (real < 1) real = 1;
    timespec ts{static_cast<time_t>(real / 1000000), static_cast<long>((real % 1000000) * 1000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

int host_poll(void *, struct pollfd *fds, unsigned n, int timeout_ms)
{
    return ::poll(fds, n, clock_host_ms(timeout_ms));
}

const clock_seam host_seam = {host_mono, host_real, host_sleep, host_poll, nullptr, nullptr};

const clock_seam &seam()
{
    const clock_seam *s = installed.load();
    return s ? *s : host_seam;
}

std::atomic<int> serving{0};
thread_local bool t_serving = false;

} // namespace

void clock_install(const clock_seam *s)
{
    installed = s;
    generation.fetch_add(1);
}

bool clock_is_host() { return installed.load() == nullptr; }

int clock_host_ms(int timeout_ms)
{
    start();
    int t = timeout_ms;
    if (t > 0 && hc.scale != 1.0) {
        t = static_cast<int>(static_cast<double>(t) / hc.scale);
        if (t < 1) t = 1;
    }
    return t;
}

double clock_scale()
{
    if (installed.load()) return 1.0;
    start();
    return hc.scale;
}

uint32_t clock_generation() { return generation.load(); }

int64_t clock_mono_us()
{
    const clock_seam &s = seam();
    return s.mono_us(s.ctx);
}
int64_t clock_real_us()
{
    const clock_seam &s = seam();
    return s.real_us(s.ctx);
}
int64_t clock_host_us() { return raw_us(CLOCK_MONOTONIC); }

int64_t clock_floor_us(int64_t us, int64_t floor_us)
{
    if (installed.load() || floor_us <= 0) return us;
    start();
    // The host clock's time is host time times the scale from its start on, so a span of
    // host time is exactly that many times longer on it.
    const double span = static_cast<double>(floor_us) * hc.scale;
    if (span >= static_cast<double>(INT64_MAX)) return INT64_MAX;
    return std::max(us, static_cast<int64_t>(std::ceil(span)));
}
int32_t cmr_answerticks(int32_t ticks)
{
    constexpr int64_t TICK_US = int64_t{OSD_TICK_MS} * 1000;
    const int64_t us = clock_floor_us(int64_t{ticks} * TICK_US, CMR_ANSWER_FLOOR_US);
    const int64_t t = (us + TICK_US - 1) / TICK_US;
    return t > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
}
void clock_sleep_us(int64_t us)
{
    const clock_seam &s = seam();
    s.sleep_us(s.ctx, us);
}
void clock_sleep_ms(int64_t ms) { clock_sleep_us(ms * 1000); }

int clock_poll(struct pollfd *fds, unsigned n, int timeout_ms)
{
    for (;;) {
        const clock_seam &s = seam();
        const int r = s.poll(s.ctx, fds, n, timeout_ms);
        if (r >= 0 || errno != EINTR) return r;
    }
}

void clock_serve_begin() { serving.fetch_add(1); }

void clock_serve_enter() { t_serving = true; }

void clock_serve_end()
{
    t_serving = false;
    serving.fetch_sub(1);
    const clock_seam *s = installed.load();
    if (s && s->serving_changed) s->serving_changed(s->ctx);
}

int clock_serving_threads() { return serving.load(); }

bool clock_thread_serving() { return t_serving; }
