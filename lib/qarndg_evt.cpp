// Windows event log reports. The event source "QARNM" is the file eventlog/QARNM.log below
// the emulation root; each event is one appended line:
//   <yyyy-mm-dd hh:mm:ss> <Error|Warning|Information> <id> <text>
// with the text's line ends and other control characters shown as blanks. The event id is
// the three digits after "[QARNM_". The caller writes its own log line when it wants one.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "lib/qarndg.h"
#include "osd/clockseam.h"
#include "osd/hostroot.h"

namespace {

struct evt_state {
    bool tried = false;   // registration is tried once per process, success or not
    std::string path;     // the source's log file; empty when registration failed
};
evt_state evt;

constexpr char wrong_arg[] = "[QARNM_004] Fatal Internal QARNM error: Wrong argument\n";

const char* type_name(int kind) {
    switch (kind) {
    case QDG_EVT_WARNING: return "Warning";
    case QDG_EVT_INFO: return "Information";
    default: return "Error";
    }
}

// One event line appended to the source's file; 1 when it was written, else 0.
int report_event(const char* type, int id, const char* text) {
    std::FILE* f = std::fopen(evt.path.c_str(), "a");
    if (!f) return 0;
    const time_t secs = static_cast<time_t>(clock_real_us() / 1000000);
    struct tm lt {};
    localtime_r(&secs, &lt);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &lt);
    std::string line = std::string(stamp) + " " + type + " " + std::to_string(id) + " ";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        line += (*p < 0x20 || *p == 0x7f) ? ' ' : static_cast<char>(*p);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += '\n';
    const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    return (std::fclose(f) == 0 && ok) ? 1 : 0;
}

}  // namespace

int qarndg_evtid(const char* text) {
    if (!text) return 0;
    // Walk to position 7 without passing the terminator of a short text.
    size_t i = 0;
    while (i < 7 && text[i]) ++i;
    if (i < 7) return 0;
    int id = 0;
    for (; i < 10 && text[i] >= '0' && text[i] <= '9'; ++i) id = id * 10 + (text[i] - '0');
    return id;
}

int qarndg_evtopen() {
    if (evt.tried) return evt.path.empty() ? -1 : 0;
    evt.tried = true;
    std::string p;
    if (hostroot_entry("eventlog", "QARNM.log", p) != 0) return -1;
    evt.path = p;
    return 0;
}

int qarndg_evtopen2() { return qarndg_evtopen(); }

void qarndg_evt_reset() { evt = evt_state{}; }

int qarndg_event(int kind, const char* fmt, ...) {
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
    qarndg_evtopen();
    if (evt.path.empty()) return 0;
    return report_event(type_name(kind), id, text);
}
