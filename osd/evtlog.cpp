// The emulated event log: registration finds the source's file below the emulation root;
// a report appends one line to it.
#include "osd/evtlog.h"

#include <cstdio>
#include <ctime>

#include "osd/clockseam.h"
#include "osd/hostroot.h"

namespace {

// Keeps a source as nothing but a file path: each report opens that file, adds its line and closes
// it again, so no handle or buffer lives between calls.
const char *type_name(int type)
{
    switch (type) {
    case EVTLOG_WARNING: return "Warning";
    case EVTLOG_INFO: return "Information";
    default: return "Error";
    }
}

} // namespace

int evtlog_register(const char *source, evtlog_src *out)
{
    std::string p;
    // On failure out is left as it was, so a fresh evtlog_src stays unregistered.
    if (hostroot_entry("eventlog", (std::string(source) + ".log").c_str(), p) != 0) return -1;
    out->path = p;
    return 0;
}

int evtlog_report(const evtlog_src &src, int type, int id, const char *text)
{
    if (src.path.empty()) return 0;
    std::FILE *f = std::fopen(src.path.c_str(), "a");
    if (!f) return 0;
    const time_t secs = static_cast<time_t>(clock_real_us() / 1000000);
    struct tm lt {};
    localtime_r(&secs, &lt);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &lt);
    std::string line = std::string(stamp) + " " + type_name(type) + " " + std::to_string(id) + " ";
    // Read as unsigned, so bytes from 0x80 up are kept and do not compare below 0x20.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        line += (*p < 0x20 || *p == 0x7f) ? ' ' : static_cast<char>(*p);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += '\n';
    const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // Closing flushes the buffered line, so a full disk may show only there; it runs even when
    // fwrite fell short.
    return (std::fclose(f) == 0 && ok) ? 1 : 0;
}
