// Event log reports of the debug package: the event source "QARNM" is registered once per
// process, and each report goes to the emulated event log (osd/evtlog) with the event id
// taken from the text. The caller writes its own log line when it wants one.
#include <cstdarg>
#include <cstdio>

#include "lib/qarndg.h"
#include "osd/evtlog.h"

namespace {

struct evt_state {
    bool tried = false; // registration is tried once per process, success or not
    evtlog_src src;     // empty path when registration failed
};
evt_state evt;

static_assert(QDG_EVT_WARNING == EVTLOG_WARNING && QDG_EVT_INFO == EVTLOG_INFO &&
              QDG_EVT_ERROR == EVTLOG_ERROR);

constexpr char wrong_arg[] = "[QARNM_004] Fatal Internal QARNM error: Wrong argument\n";

} // namespace

int qarndg_evtid(const char *text)
{
    if (!text) return 0;
    // Walk to position 7 without passing the terminator of a short text.
    size_t i = 0;
    while (i < 7 && text[i]) ++i;
    if (i < 7) return 0;
    int id = 0;
    for (; i < 10 && text[i] >= '0' && text[i] <= '9'; ++i) id = id * 10 + (text[i] - '0');
    return id;
}

int qarndg_evtopen()
{
    if (evt.tried) return evt.src.path.empty() ? -1 : 0;
    evt.tried = true;
    return evtlog_register("QARNM", &evt.src);
}

int qarndg_evtopen2() { return qarndg_evtopen(); }

void qarndg_evt_reset() { evt = evt_state{}; }

int qarndg_event(int kind, const char *fmt, ...)
{
    char text[QDG_LINESZ];
    if (kind < 0 || kind > 4) {
        qarndg_logf("Fatal Internal QARNM error: Wrong argument\n");
        std::snprintf(text, sizeof text, "%s", wrong_arg);
        kind = QDG_EVT_ERROR;
    } else {
        text[0] = '\0';
        if (fmt) {
            va_list ap;
            va_start(ap, fmt);
            std::vsnprintf(text, sizeof text, fmt, ap);
            va_end(ap);
        }
    }
    const int id = qarndg_evtid(text);
    // A failed registration leaves the source without its log, and the report fails with it.
    (void)qarndg_evtopen();
    return evtlog_report(evt.src, kind, id, text);
}
