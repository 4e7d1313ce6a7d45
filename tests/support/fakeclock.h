// A fake clock for in-process tests. Time moves only when nothing in the process can act:
// every thread counted as serving (clock_serve_begin) waits through the seam, every test
// thread that has waited through the seam (and the thread that installed the clock) waits
// too, and no descriptor of any wait is ready. The clock then moves to the earliest
// deadline of all waits, a sleep's as any other, and wakes the waits of that deadline
// alone. So a 2-second time-out costs microseconds, and an answer that a loaded machine
// runs late still comes before it. A test thread's wait that finds no such moment within a
// minute of host time fails the test: a lost wake-up is a failure, not a hang. Installed
// for the life of the object.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "osd/clockseam.h"

class fake_clock {
  public:
    // start_real_us: the wall-clock time the fake clock starts at (2026-12-15 12:00:00 UTC
    // by default).
    explicit fake_clock(int64_t start_real_us = 1797336000LL * 1000000);
    ~fake_clock();
    fake_clock(const fake_clock &) = delete;
    fake_clock &operator=(const fake_clock &) = delete;

    // Moves the clock by hand; the waits whose deadline it passes end.
    void advance_us(int64_t us);
    void advance_ms(int64_t ms) { advance_us(ms * 1000); }
    int64_t mono_us() const { return now_.load(); }
    int64_t real_us() const { return real0_ + now_.load(); }
    // Total time slept through the seam, and the number of sleeps.
    int64_t slept_us() const { return slept_.load(); }
    int sleeps() const { return sleeps_.load(); }
    // How long a test thread's wait may find no moment to move the clock before it fails the
    // test (a minute of host time unless set).
    void lost_wake_bound_us(int64_t us) { lost_wake_us_ = us; }

    struct waiter;

  private:
    static int64_t s_mono(void *c);
    static int64_t s_real(void *c);
    static void s_sleep(void *c, int64_t us);
    static int s_poll(void *c, struct pollfd *fds, unsigned n, int timeout_ms);
    static void s_serving_changed(void *c);

    static int wait(void *c, struct pollfd *fds, unsigned n, int64_t timeout_us, bool sleep);
    int wait(std::unique_lock<std::mutex> &g, struct pollfd *fds, unsigned n, int64_t timeout_us);
    void know_caller();
    void try_advance();
    void wake_due();

    std::atomic<int64_t> now_{1000000};
    std::atomic<int64_t> slept_{0};
    std::atomic<int> sleeps_{0};
    int64_t real0_;
    uint64_t epoch_;
    std::atomic<int64_t> lost_wake_us_{60 * 1000000LL};
    // Guarded by the one lock of the fake clocks.
    std::vector<waiter *> waits_;
    int known_ = 0;   // test threads counted
    int waiting_ = 0; // of them, those in a wait
    int parked_ = 0;  // serving threads in a wait
    int inside_ = 0;  // threads inside a wait of this clock
    bool gone_ = false;
    clock_seam seam_;

    friend struct thread_seat;
};
