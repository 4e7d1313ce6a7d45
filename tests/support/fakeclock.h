// A fake clock for in-process tests: sleeps advance it at once, and a wait on descriptors
// that finds nothing ready within a short real grace period advances it by the whole
// time-out, so a 2-second time-out costs milliseconds. Thread-safe; installed for the life
// of the object.
#pragma once
#include <atomic>
#include <cstdint>

#include "osd/clockseam.h"

class fake_clock {
  public:
    // start_real_us: the wall-clock time the fake clock starts at (2026-12-15 12:00:00 UTC
    // by default). grace_ms: how long a wait really waits for a descriptor to become ready
    // (for servers on other threads) before the fake time-out is taken.
    explicit fake_clock(int64_t start_real_us = 1797336000LL * 1000000, int grace_ms = 50);
    ~fake_clock();
    fake_clock(const fake_clock &) = delete;
    fake_clock &operator=(const fake_clock &) = delete;

    void advance_us(int64_t us) { now_.fetch_add(us); }
    void advance_ms(int64_t ms) { advance_us(ms * 1000); }
    int64_t mono_us() const { return now_.load(); }
    int64_t real_us() const { return real0_ + now_.load(); }
    // Total time slept through the seam, and the number of sleeps.
    int64_t slept_us() const { return slept_.load(); }
    int sleeps() const { return sleeps_.load(); }

  private:
    static int64_t s_mono(void *c);
    static int64_t s_real(void *c);
    static void s_sleep(void *c, int64_t us);
    static int s_poll(void *c, struct pollfd *fds, unsigned n, int timeout_ms);

    std::atomic<int64_t> now_{1000000};
    std::atomic<int64_t> slept_{0};
    std::atomic<int> sleeps_{0};
    int64_t real0_;
    int grace_ms_;
    clock_seam seam_;
};
