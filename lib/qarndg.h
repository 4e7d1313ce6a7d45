// The debug package qarndg: log lines and their writers, system-error records and their
// report, and the Windows event log.
//
// Divisions: log writers and the command-log header (qarndg_log.cpp); error records and the
// "SYSTEM ERROR" report (qarndg_err.cpp); event log reports (qarndg_evt.cpp). The trace
// (qarndg_trc) and the package start and stop (qarndg_dbg) have headers of their own and
// share the writer state declared here.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

// ---------------------------------------------------------------------------------------
// Log lines and writers

// A writer hook takes one NUL-terminated text; a non-zero result means it took the text.
using qarndg_writer = int32_t (*)(const char *text);

// Destinations, each with its own command-log header flag.
enum qarndg_dest : int {
    QDG_LOGOUT = 0, // override log writer
    QDG_LOGFILE,    // the package's log file
    QDG_LOGDEF,     // fallback log writer
    QDG_TRCOUT,     // override trace writer
    QDG_TRCFILE,    // the trace file
    QDG_TRCDEF,     // fallback trace writer
    QDG_NDEST
};

constexpr size_t QDG_LINESZ = 2048;  // one formatted line, prefix included
constexpr size_t QDG_PREFIXLEN = 25; // "hh:mm:ss-uuuuu-pppppppp- "
constexpr size_t QDG_HDRSZ = 120;    // header line with its terminator
constexpr size_t QDG_CMDSZ = 820;    // "CMDLINE : ..." with its terminator
constexpr size_t QDG_CMDMAX = 800;   // an argument that brings the line to this is dropped
constexpr size_t QDG_COMBSZ = 2976;  // header + command line + text

// Writer state of the package (one per process). The trace module reads the trace hooks,
// the header texts and flags, and sets deferflush. The log file is the debug package's
// (qarndg_dbg.logfile, lib/qarndg_dbg.h); the deferred flush is qarndg_trcflush.
struct qarndg_logstate {
    qarndg_writer logout;       // override log writer
    qarndg_writer trcout;       // override trace writer
    qarndg_writer logdef;       // fallback log writer
    qarndg_writer trcdef;       // fallback trace writer
    char hdrline[QDG_HDRSZ];    // "COMMAND ERROR  : EUserId for ..." or empty; read it through qarndg_hdr
    char hdrmode[QDG_HDRSZ];    // the mode name of a header still to be built
    int64_t hdrtime;            // the start time it names, seconds since 1970
    uint8_t hdrpending;         // hdrline is built from hdrmode and hdrtime when first read
    char cmdline[QDG_CMDSZ];    // "CMDLINE : ...\n"
    int32_t hdrflag[QDG_NDEST]; // 0 = header not yet written to that destination
    uint16_t busy;              // trace writes in progress
    uint8_t deferflush;         // a trace flush waits for the busy count to drop
};
extern qarndg_logstate qarndg_ls;
void qarndg_log_reset(); // back to the start-of-process state (tests)
// The command-log header line (empty when there is none), built on first use.
const char *qarndg_hdr();

int qarndg_logf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int qarndg_lognf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int qarndg_vlogf(const char *fmt, va_list ap);
int qarndg_vlognf(const char *fmt, va_list ap);
int qarndg_logput(const char *text);
void qarndg_setlogout(qarndg_writer log, qarndg_writer trc);
void qarndg_setdefout(qarndg_writer log, qarndg_writer trc);
// Builds the command-log header line (mode name given) or turns it into the "COMMAND
// NORMAL :" form (mode null); with argc > 0 also the "CMDLINE : " line, clearing the flags.
void qarndg_cmdline(const char *mode, int argc, const char *const *argv);
int qarndg_enter();
int qarndg_leave();
int qarndg_busy();

// Writes the 25-character line prefix (time, microseconds, process id) into buf
// (at least QDG_PREFIXLEN + 1 bytes); returns its length.
int qarndg_prefix(char *buf, size_t size);
// Formats prefix (when asked) and text into buf of QDG_LINESZ bytes, cut to fit.
void qarndg_fmtline(char *buf, bool prefix, const char *fmt, va_list ap);
// vsnprintf into buf (size bytes, cut to fit), without its return value.
void qarndg_vformat(char *buf, size_t size, const char *fmt, va_list ap);
// Sends text through writer w, with the header line and command line in front while the
// destination's flag is clear and the header is not empty; sets the flag when w takes it.
[[nodiscard]] int32_t qarndg_hdrsend(qarndg_writer w, qarndg_dest d, const char *text);

struct clock_rec {
    int32_t usec;
    int16_t hour, min, sec;
};
const clock_rec *clock_now();

// ---------------------------------------------------------------------------------------
// System-error records

// qarndg_seterr kinds.
constexpr int QDG_ERR_CALL = 0;  // a failed call: call name, then format and arguments
constexpr int QDG_ERR_SYS = 1;   // a failed call without a name: format and arguments
constexpr int QDG_ERR_GEN = 2;   // a generic error: format and arguments
constexpr int QDG_ERR_NOFMT = 4; // no format: the text is "Internal Error"

// errstate flags.
constexpr uint32_t QDG_EF_GEN = 0x1;
constexpr uint32_t QDG_EF_SYS = 0x2;
constexpr uint32_t QDG_EF_CALL = 0x4;

struct errrec {
    int64_t time; // seconds since the epoch when recorded
    char text[256];
    int32_t line;
    char src[300];
};
struct callrec {
    char name[100]; // '#' Windows call, '@' socket call, else a run-time call
    int32_t code;   // GetLastError, WSAGetLastError or errno at the time
};
struct errstate {
    uint32_t flags;
    errrec generic;
    errrec syscall;
    callrec call;
};
extern errstate qarndg_es;
extern uint8_t qarndg_errhdr; // the banner of the first report has been written

int qarndg_seterr(int kind, const char *src, int line, ...);
// The line of a call, taken where the call is written when this is a defaulted last
// parameter, as std::source_location::current() would be (the clang of the sanitizer build
// has no std::source_location with the standard library it uses).
struct qdg_callsite {
    int line;
    static constexpr qdg_callsite current(int here = __builtin_LINE()) { return {here}; }
};
// What qarndg_callerr does after the record.
constexpr int QDG_KEEP = 0;   // the record stays for a later report
constexpr int QDG_REPORT = 1; // the report is written and the record cleared (qarndg_errreport)
// Records the failed call named call (a QDG_ERR_CALL record) with the text what ("Internal
// Error" for null) at the line of its caller, so that the report's "SrcLine" leads to the
// call that failed and not to a wrapper.
void qarndg_callerr(int then, const char *src, const char *call, const char *what,
                    qdg_callsite at = qdg_callsite::current());
void qarndg_syserr();
void qarndg_prterr(const errrec *r);
void syserr_detail(const callrec *c);
void syserr_record(callrec *c, const char *name);
const char *qarndg_ctime();
const char *qarndg_ctime_at(int64_t secs); // the same text of a given time
// Clears the error state; with_hdr also clears the report-header flag.
void qarndg_errclear(bool with_hdr = false);
// Report and clear: qarndg_syserr, then qarndg_errclear.
void qarndg_errreport();

// ---------------------------------------------------------------------------------------
// Windows event log: source "QARNM", one line per event appended to the root's
// eventlog/QARNM.log: "<yyyy-mm-dd hh:mm:ss> <Error|Warning|Information> <id> <text>", the
// text's line ends and control characters shown as blanks.

constexpr int QDG_EVT_WARNING = 0;
constexpr int QDG_EVT_INFO = 1;
constexpr int QDG_EVT_ERROR = 2;

int qarndg_event(int kind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[nodiscard]] int qarndg_evtopen();
// The same registration under the second name the system exports.
int qarndg_evtopen2();
// The event id of a text: the three digits after "[QARNM_" (characters 7 to 9), else 0.
int qarndg_evtid(const char *text);
void qarndg_evt_reset(); // forget the registration (tests)
