// Timer queue: a circular doubly linked list with its own head, ordered by expiry, with
// expiry values counted in ticks from a base time that is taken again whenever a timer is
// armed on an empty queue (so the values stay small while the queue keeps emptying).
#include "lib/timerq.h"

#include <cstdlib>

#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"

namespace {

struct tm_queue {
    tm_entry head;
    osd_tstamp base;
};

tm_queue tq = {{&tq.head, &tq.head, 0, nullptr, nullptr, 0}, {0, 0}};

bool tm_empty() { return tq.head.next == &tq.head; }

void tm_unlink(tm_entry *e)
{
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e;
    e->prev = e;
}

void tm_insert_before(tm_entry *pos, tm_entry *e)
{
    e->next = pos;
    e->prev = pos->prev;
    pos->prev->next = e;
    pos->prev = e;
}

int32_t tm_now() { return osd_elapsed(&tq.base); }

bool tm_tracing() { return (qarndg_trc.ctl.flags & TRC_ON) != 0; }

// Compared as unsigned numbers, as the expiry is never negative.
bool tm_due(const tm_entry *e, int32_t now)
{
    return static_cast<uint32_t>(now) >= static_cast<uint32_t>(e->expiry);
}

} // namespace

int tm_init()
{
    tq.head.next = &tq.head;
    tq.head.prev = &tq.head;
    osd_gettime(&tq.base);
    return 0;
}

tm_entry *tm_timeout(void *arg, tm_func func, int32_t ticks, tm_entry *entry)
{
    if (tm_empty()) {
        osd_gettime(&tq.base);
        if (tm_tracing())
            qarndg_trace(7, 24, 510, TRC_END, "[TIMER] :Set to %d(10ms) base timer for queue null.\n",
                         tm_now());
    }
    tm_entry *e = entry;
    if (e) {
        e->kind = TM_USER;
    } else {
        e = static_cast<tm_entry *>(std::malloc(sizeof(tm_entry)));
        if (!e) {
            qarndg_logf("tm_timeout():malloc() failed\n");
            return nullptr;
        }
        e->kind = TM_ALLOC;
    }
    // A negative delay would sort first yet never come due under the unsigned comparison,
    // blocking every later timer: it is taken as due now.
    if (ticks < 0) ticks = 0;
    e->func = func;
    e->arg = arg;
    e->expiry = tm_now() + ticks;

    tm_entry *pos = tq.head.next;
    while (pos != &tq.head && pos->expiry <= e->expiry) pos = pos->next;
    tm_insert_before(pos, e);
    return e;
}

int32_t tm_dispatch()
{
    if (!tm_empty() && tm_due(tq.head.next, tm_now())) {
        tm_entry *e = tq.head.next;
        tm_unlink(e);
        tm_func func = e->func;
        void *arg = e->arg;
        if (e->kind == TM_ALLOC) std::free(e);
        if (func) func(arg);
    }
    if (tm_empty()) return TM_IDLE_TICKS;
    const int32_t now = tm_now();
    if (tm_due(tq.head.next, now)) return TM_DUE_TICKS;
    const int32_t rest = tq.head.next->expiry - now;
    if (tm_tracing())
        qarndg_trace(7, 24, 510, TRC_END, "[TIMER] :Set to %d(10ms) restime for event waitting.\n", rest);
    return rest;
}

int32_t tm_untimeout(void *arg)
{
    tm_entry *e = tq.head.next;
    while (e != &tq.head && e->arg != arg) e = e->next;
    if (e == &tq.head) {
        qarndg_logf("tm_untimeout():Can't find on the timer_queue \n");
        return 0;
    }
    const int32_t rest = e->expiry - tm_now();
    tm_unlink(e);
    if (e->kind == TM_ALLOC) std::free(e);
    if (rest == 0) return 1;
    if (rest < 0) qarndg_logf("tm_untimeout():over time = %dms \n", -rest * 10);
    return rest;
}
