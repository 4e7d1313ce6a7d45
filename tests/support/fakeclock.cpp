#include "tests/support/fakeclock.h"

#include <poll.h>

fake_clock::fake_clock(int64_t start_real_us, int grace_ms)
    : real0_(start_real_us - 1000000), grace_ms_(grace_ms)
{
    seam_ = clock_seam{s_mono, s_real, s_sleep, s_poll, this};
    clock_install(&seam_);
}

fake_clock::~fake_clock() { clock_install(nullptr); }

int64_t fake_clock::s_mono(void *c) { return static_cast<fake_clock *>(c)->mono_us(); }
int64_t fake_clock::s_real(void *c) { return static_cast<fake_clock *>(c)->real_us(); }

void fake_clock::s_sleep(void *c, int64_t us)
{
    auto *f = static_cast<fake_clock *>(c);
    if (us < 0) us = 0;
    f->now_.fetch_add(us);
    f->slept_.fetch_add(us);
    f->sleeps_.fetch_add(1);
}

int fake_clock::s_poll(void *c, struct pollfd *fds, unsigned n, int timeout_ms)
{
    auto *f = static_cast<fake_clock *>(c);
    if (timeout_ms < 0) {
        for (;;) {
            const int r = ::poll(fds, n, f->grace_ms_);
            if (r != 0) return r;
            f->now_.fetch_add(static_cast<int64_t>(f->grace_ms_) * 1000);
        }
    }
    const int wait = timeout_ms < f->grace_ms_ ? timeout_ms : f->grace_ms_;
    const int r = ::poll(fds, n, wait);
    if (r == 0) f->now_.fetch_add(static_cast<int64_t>(timeout_ms) * 1000);
    return r;
}
