#include "tests/support/fakeclock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace {
constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();
// How often a wait looks again on its own whether the clock can move, beside the moves that
// the other threads' waits start.
constexpr int SLICE_MS = 1000;

// One lock for every fake clock: a thread that ends finds the clock it was counted by
// through it, whether or not that clock still lives.
std::mutex g_mu;
std::condition_variable g_left;
fake_clock *g_live = nullptr;
uint64_t g_epochs = 0;

void drain(int fd)
{
    uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {}
}

void kick(int fd)
{
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}
} // namespace

struct fake_clock::waiter {
    pollfd *fds;
    unsigned n;
    int64_t deadline;
    bool serving;
    int wakefd;
    bool woken = false;
    bool counted = true; // still counted as waiting
};

// What a thread is to the fake clocks: the clock (by its epoch) that counts it as a test
// thread, and the descriptor its waits are woken through.
struct thread_seat {
    uint64_t epoch = 0;
    int wakefd = -1;
    int wake()
    {
        if (wakefd < 0) wakefd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return wakefd;
    }
    ~thread_seat()
    {
        {
            const std::lock_guard<std::mutex> g(g_mu);
            if (epoch && g_live && g_live->epoch_ == epoch) {
                g_live->known_--;
                g_live->try_advance();
            }
        }
        if (wakefd >= 0) ::close(wakefd);
    }
};

namespace {
thread_local thread_seat t_seat;
}

fake_clock::fake_clock(int64_t start_real_us) : real0_(start_real_us - 1000000)
{
    seam_ = clock_seam{s_mono, s_real, s_sleep, s_poll, this, s_serving_changed};
    {
        const std::lock_guard<std::mutex> g(g_mu);
        epoch_ = ++g_epochs;
        g_live = this;
        know_caller();
    }
    clock_install(&seam_);
}

fake_clock::~fake_clock()
{
    clock_install(nullptr);
    std::unique_lock<std::mutex> g(g_mu);
    gone_ = true;
    if (g_live == this) g_live = nullptr;
    for (waiter *w : waits_) kick(w->wakefd);
    g_left.wait(g, [this] { return inside_ == 0; });
}

void fake_clock::know_caller()
{
    if (t_seat.epoch == epoch_) return;
    t_seat.epoch = epoch_;
    known_++;
}

void fake_clock::advance_us(int64_t us)
{
    const std::lock_guard<std::mutex> g(g_mu);
    now_.fetch_add(us);
    wake_due();
}

void fake_clock::wake_due()
{
    const int64_t now = now_.load();
    for (waiter *w : waits_) {
        if (w->woken || w->deadline > now) continue;
        w->woken = true;
        w->counted = false;
        if (w->serving)
            parked_--;
        else
            waiting_--;
        kick(w->wakefd);
    }
}

// Moves the clock when no thread can act: every counted thread waits, and no descriptor of
// any wait is ready (a ready one's thread is about to run).
void fake_clock::try_advance()
{
    if (gone_ || waiting_ < known_ || parked_ < clock_serving_threads()) return;
    int64_t earliest = NEVER;
    std::vector<pollfd> all;
    for (const waiter *w : waits_) {
        if (w->woken) continue;
        earliest = std::min(earliest, w->deadline);
        all.insert(all.end(), w->fds, w->fds + w->n);
    }
    if (earliest == NEVER) return;
    for (pollfd &p : all) p.revents = 0;
    if (!all.empty() && ::poll(all.data(), all.size(), 0) != 0) return;
    if (earliest > now_.load()) now_.store(earliest);
    wake_due();
}

namespace {
int host_wait(struct pollfd *fds, unsigned n, int64_t timeout_us)
{
    return ::poll(fds, n, timeout_us < 0 ? -1 : int(std::min<int64_t>((timeout_us + 999) / 1000, 1 << 30)));
}
} // namespace

int fake_clock::wait(void *c, struct pollfd *fds, unsigned n, int64_t timeout_us, bool sleep)
{
    if (timeout_us == 0) return n ? ::poll(fds, n, 0) : 0;
    const int wakefd = t_seat.wake();
    drain(wakefd);
    // The clock is looked up under the lock: one that has ended meanwhile is not touched, and
    // the rest of the wait runs in host time.
    std::unique_lock<std::mutex> g(g_mu);
    auto *f = static_cast<fake_clock *>(c);
    if (g_live != f) {
        g.unlock();
        return host_wait(fds, n, timeout_us);
    }
    if (sleep) {
        f->slept_.fetch_add(timeout_us);
        f->sleeps_.fetch_add(1);
    }
    return f->wait(g, fds, n, timeout_us);
}

int fake_clock::wait(std::unique_lock<std::mutex> &g, struct pollfd *fds, unsigned n, int64_t timeout_us)
{
    const int wakefd = t_seat.wakefd;
    waiter w{fds, n, NEVER, clock_thread_serving(), wakefd};
    inside_++;
    if (timeout_us > 0) w.deadline = now_.load() + timeout_us;
    if (w.serving) {
        parked_++;
    } else {
        know_caller();
        waiting_++;
    }
    waits_.push_back(&w);
    try_advance();

    std::vector<pollfd> p(fds, fds + n);
    p.push_back({wakefd, POLLIN, 0});
    const int64_t host0 = clock_host_us();
    int ready = 0, err = 0;
    bool lost = false;
    while (!w.woken && !gone_) {
        g.unlock();
        for (pollfd &q : p) q.revents = 0;
        const int r =
            ::poll(p.data(), p.size(), int(std::min<int64_t>(SLICE_MS, lost_wake_us_.load() / 1000 + 1)));
        err = r < 0 ? errno : 0;
        if (p[n].revents) drain(wakefd);
        g.lock();
        ready = int(std::count_if(p.begin(), p.begin() + n, [](const pollfd &q) { return q.revents != 0; }));
        if (ready > 0 || (r < 0 && err != EINTR)) break;
        if (!w.serving && clock_host_us() - host0 > lost_wake_us_.load()) {
            lost = true;
            break;
        }
        try_advance();
    }
    waits_.erase(std::find(waits_.begin(), waits_.end(), &w));
    if (w.counted) {
        if (w.serving)
            parked_--;
        else
            waiting_--;
    }
    // The others may now move the clock: this wait no longer holds it.
    if (!w.woken) try_advance();
    const bool gone = gone_ && !w.woken;
    const int64_t left = w.deadline == NEVER ? -1 : std::max<int64_t>(0, w.deadline - now_.load());
    if (lost && w.deadline != NEVER && now_.load() < w.deadline) {
        now_.store(w.deadline);
        wake_due();
    }
    if (--inside_ == 0 && gone_) g_left.notify_all();
    g.unlock();
    for (unsigned i = 0; i < n; i++) fds[i].revents = p[i].revents;
    if (lost) {
        ADD_FAILURE() << "fake clock: a wait on " << n << " descriptors found no moment to move the clock in "
                      << double(lost_wake_us_.load()) / 1e6
                      << " s of host time: some thread of the test neither waits "
                      << "through the clock nor acts";
        if (w.deadline == NEVER) {
            std::fprintf(stderr, "fake clock: a wait without a deadline was never woken\n");
            std::abort();
        }
        return 0;
    }
    if (ready > 0) return ready;
    if (err && err != EINTR) {
        errno = err;
        return -1;
    }
    // The clock ended under the wait: the rest of it in host time.
    if (gone) return host_wait(fds, n, left);
    return 0;
}

int64_t fake_clock::s_mono(void *c) { return static_cast<fake_clock *>(c)->mono_us(); }
int64_t fake_clock::s_real(void *c) { return static_cast<fake_clock *>(c)->real_us(); }

void fake_clock::s_sleep(void *c, int64_t us)
{
    if (us > 0) {
        wait(c, nullptr, 0, us, true);
        return;
    }
    const std::lock_guard<std::mutex> g(g_mu);
    if (g_live == c) g_live->sleeps_.fetch_add(1);
}

int fake_clock::s_poll(void *c, struct pollfd *fds, unsigned n, int timeout_ms)
{
    return wait(c, fds, n, timeout_ms < 0 ? -1 : int64_t{timeout_ms} * 1000, false);
}

void fake_clock::s_serving_changed(void *c)
{
    const std::lock_guard<std::mutex> g(g_mu);
    if (g_live == c) g_live->try_advance();
}
