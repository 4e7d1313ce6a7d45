// The Windows event log, emulated: an event source is the file eventlog/<source>.log below
// the emulation root, and each reported event is one appended line
//   <yyyy-mm-dd hh:mm:ss> <Error|Warning|Information> <id> <text>
// with the text's line ends and other control characters shown as blanks and trailing
// blanks cut. The debug package decides what to report (lib/qarndg_evt.cpp).
#pragma once
#include <string>

// Event types, numbered as the debug package numbers them; any other number is an error.
constexpr int EVTLOG_WARNING = 0;
constexpr int EVTLOG_INFO = 1;
constexpr int EVTLOG_ERROR = 2;

struct evtlog_src {
    std::string path; // the source's log file; empty while unregistered
};

// Registers a source: 0, or -1 when the emulation root has no place for its log.
int evtlog_register(const char *source, evtlog_src *out);

// Appends one event to a registered source: 1 when it was written, else 0.
int evtlog_report(const evtlog_src &src, int type, int id, const char *text);
