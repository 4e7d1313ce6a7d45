// Timer queue: the queued timers in a binary heap ordered by expiry and, within one expiry,
// by the number of their arming, so that timers of the same expiry run in the order armed;
// beside it, by argument, a heap of the same order of that argument's timers, whose first
// is the first queued timer of the argument. Arming, running and disarming a timer cost the logarithm of
// the number queued. Expiry values count ticks from a base time that is taken again
// whenever a timer is armed on an empty queue (so the values stay small while the queue
// keeps emptying). The ticks since the base and the expiries are counted in 64 bits, so no
// delay and no length of time makes an expiry wrap: the first timer in the heap is always the
// one due first, and the dispatch that looks only at it runs every timer on time.
//
// A queued entry's links point to the queue's head, an entry that is not queued to itself:
// the callers tell by them whether their timer is armed.
#include "lib/timerq.h"

#include <cstdlib>
#include <new>
#include <unordered_map>
#include <vector>

#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"

namespace {

// A heap slot: the entry's order key kept beside it, so that the heap is compared without
// visiting the entries.
struct tm_key {
    int64_t expiry;
    uint64_t seq;
    tm_entry *e;
};

bool before(const tm_key &a, const tm_key &b) { return a.expiry != b.expiry ? a.expiry < b.expiry : a.seq < b.seq; }

// A binary min-heap of keys whose entries keep their place in it in the field Slot.
template <uint32_t tm_entry::*Slot> struct key_heap {
    std::vector<tm_key> v;

    void put(size_t i, const tm_key &k)
    {
        v[i] = k;
        k.e->*Slot = uint32_t(i);
    }
    void sift_up(size_t i)
    {
        const tm_key k = v[i];
        while (i > 0) {
            const size_t p = (i - 1) / 2;
            if (!before(k, v[p])) break;
            put(i, v[p]);
            i = p;
        }
        put(i, k);
    }
    void sift_down(size_t i)
    {
        const tm_key k = v[i];
        const size_t n = v.size();
        for (;;) {
            size_t c = 2 * i + 1;
            if (c >= n) break;
            if (c + 1 < n && before(v[c + 1], v[c])) c++;
            if (!before(v[c], k)) break;
            put(i, v[c]);
            i = c;
        }
        put(i, k);
    }
    // May throw std::bad_alloc, leaving the heap as it was.
    void push(const tm_key &k)
    {
        v.push_back(k);
        sift_up(v.size() - 1);
    }
    void erase(const tm_entry *e)
    {
        const size_t i = e->*Slot;
        const tm_key last = v.back();
        v.pop_back();
        if (i >= v.size()) return;
        put(i, last);
        if (i > 0 && before(last, v[(i - 1) / 2]))
            sift_up(i);
        else
            sift_down(i);
    }
    bool holds(const tm_entry *e) const { return e->*Slot < v.size() && v[e->*Slot].e == e; }
};

// Every queued timer in one heap, and those of each argument in a heap of their own, whose
// first is the argument's first in queue order.
struct tm_queue {
    tm_entry head{}; // linked to itself by tm_init; queued entries point to it
    osd_tstamp base{};
    uint64_t armed = 1; // the next entry's arming number (from 1: 0 is a fresh entry's)
    key_heap<&tm_entry::slot> order;
    std::unordered_map<const void *, key_heap<&tm_entry::argslot>> args;
};

tm_queue tq;

bool tm_empty() { return tq.order.v.empty(); }

tm_key key_of(tm_entry *e) { return tm_key{e->expiry, e->seq, e}; }

bool queued(const tm_entry *e) { return tq.order.holds(e); }

// Takes a queued entry out of both heaps; it then points to itself.
void tm_remove(tm_entry *e)
{
    tq.order.erase(e);
    const auto a = tq.args.find(e->arg);
    a->second.erase(e);
    if (a->second.v.empty()) tq.args.erase(a);
    e->next = e;
    e->prev = e;
}

tm_entry *tm_first() { return tq.order.v.front().e; }

int64_t tm_now() { return osd_elapsed64(&tq.base); }

// A span of ticks in the 32 bits of the results: a timer overdue by more than 2^31 ticks is
// given as the most that they hold.
int32_t tm_span(int64_t ticks)
{
    return ticks < INT32_MIN ? INT32_MIN : ticks > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ticks);
}

bool tm_tracing() { return (qarndg_trc.ctl.flags & TRC_ON) != 0; }

bool tm_due(const tm_entry *e, int64_t now) { return now >= e->expiry; }

} // namespace

int tm_init()
{
    tq.head.next = &tq.head;
    tq.head.prev = &tq.head;
    tq.order.v.clear();
    tq.args.clear();
    osd_gettime(&tq.base);
    return 0;
}

tm_entry *tm_timeout(void *arg, tm_func func, int32_t ticks, tm_entry *entry)
{
    // A caller's entry that is still queued is taken out first: queued twice, it would run
    // twice and break the heap.
    if (entry && queued(entry)) tm_remove(entry);
    if (tm_empty()) {
        osd_gettime(&tq.base);
        if (tm_tracing())
            qarndg_trace(7, 24, 510, TRC_END, "[TIMER] :Set to %d(10ms) base timer for queue null.\n",
                         tm_span(tm_now()));
    }
    tm_entry *e = entry;
    if (!e) {
        e = static_cast<tm_entry *>(std::malloc(sizeof(tm_entry)));
        if (!e) {
            qarndg_logf("tm_timeout():malloc() failed\n");
            return nullptr;
        }
    }
    // A negative delay is taken as due now.
    if (ticks < 0) ticks = 0;
    e->kind = entry ? TM_USER : TM_ALLOC;
    e->func = func;
    e->arg = arg;
    e->expiry = tm_now() + ticks;
    e->seq = tq.armed++;
    try {
        tq.args[arg].push(key_of(e));
        try {
            tq.order.push(key_of(e));
        } catch (const std::bad_alloc &) {
            const auto a = tq.args.find(arg);
            a->second.erase(e);
            if (a->second.v.empty()) tq.args.erase(a);
            throw;
        }
    } catch (const std::bad_alloc &) {
        const auto a = tq.args.find(arg);
        if (a != tq.args.end() && a->second.v.empty()) tq.args.erase(a);
        qarndg_logf("tm_timeout():malloc() failed\n");
        if (!entry) std::free(e);
        return nullptr;
    }
    e->next = &tq.head;
    e->prev = &tq.head;
    return e;
}

int32_t tm_dispatch()
{
    if (!tm_empty() && tm_due(tm_first(), tm_now())) {
        tm_entry *e = tm_first();
        tm_remove(e);
        tm_func func = e->func;
        void *arg = e->arg;
        if (e->kind == TM_ALLOC) std::free(e);
        if (func) func(arg);
    }
    if (tm_empty()) return TM_IDLE_TICKS;
    const int64_t now = tm_now();
    if (tm_due(tm_first(), now)) return TM_DUE_TICKS;
    // Not due: at most the delay it was armed with, which fits 32 bits.
    const int32_t rest = static_cast<int32_t>(tm_first()->expiry - now);
    if (tm_tracing())
        qarndg_trace(7, 24, 510, TRC_END, "[TIMER] :Set to %d(10ms) restime for event waitting.\n", rest);
    return rest;
}

int32_t tm_untimeout(void *arg)
{
    const auto a = tq.args.find(arg);
    if (a == tq.args.end()) {
        qarndg_logf("tm_untimeout():Can't find on the timer_queue \n");
        return 0;
    }
    tm_entry *e = a->second.v.front().e;
    const int32_t rest = tm_span(e->expiry - tm_now());
    tm_remove(e);
    if (e->kind == TM_ALLOC) std::free(e);
    if (rest == 0) return 1;
    if (rest < 0) {
        const int64_t ms = -int64_t{rest} * OSD_TICK_MS;
        qarndg_logf("tm_untimeout():over time = %dms \n", ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms));
    }
    return rest;
}
