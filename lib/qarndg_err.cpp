// System-error records and their report: qarndg_seterr stores what failed, where and when
// (capturing the error code at once); qarndg_syserr writes the "SYSTEM ERROR" report with
// the banner before the first report of the process. Reporting never clears; callers do.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/qarndg.h"
#include "lib/version.h"
#include "osd/clockseam.h"
#include "osd/winerr.h"

// Keeps one process-wide slot each for a failed call, its system-error text and a generic error,
// with flag bits telling which slots are filled. A failure passes through qarndg_callerr or
// qarndg_seterr into the slots, and qarndg_syserr later prints the filled ones through
// qarndg_lognf. A new error of the same kind overwrites its slot, while flags of other kinds stay
// set until qarndg_errclear. The code must be recorded right after the failing call, since a later
// call may replace it. No lock guards this state.
errstate qarndg_es;
// Nonzero once the banner is out; it lies outside errstate, so clearing the records alone does not
// bring the banner back.
uint8_t qarndg_errhdr;

namespace {

void copy_cut(char *dst, size_t cap, const char *src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

// The run-time library's date text of a time: "Www Mmm dd hh:mm:ss yyyy\n".
void date_text(char *buf, size_t size, int64_t secs)
{
    static const char wday[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char mon[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(secs);
    struct tm lt {};
    // The range checks protect the two name tables; the fallback text keeps the final newline that
    // callers rely on.
    if (!localtime_r(&t, &lt) || lt.tm_wday < 0 || lt.tm_wday > 6 || lt.tm_mon < 0 || lt.tm_mon > 11) {
        std::snprintf(buf, size, "??? ??? ?? ??:??:?? ????\n");
        return;
    }
    // The width in %3d also supplies the space after the month: day 5 gives "Jan  5", day 15 gives
    // "Jan 15".
    std::snprintf(buf, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", wday[lt.tm_wday], mon[lt.tm_mon], lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec, lt.tm_year + 1900);
}

int64_t now_secs() { return clock_real_us() / 1000000; }

} // namespace

// The first character of the name picks the error source: '#' for GetLastError, '@' for
// WSAGetLastError, anything else for errno. The marker is stored with the name because
// syserr_detail needs it to choose the matching text.
void syserr_record(callrec *c, const char *name)
{
    const int saved_errno = errno; // read before anything here can change it
    if (!c) return;
    if (!name) name = "";
    if (name[0] == '#')
        c->code = static_cast<int32_t>(GetLastError());
    else if (name[0] == '@')
        c->code = WSAGetLastError();
    else
        c->code = saved_errno;
    copy_cut(c->name, sizeof c->name, name);
}

int qarndg_seterr(int kind, const char *src, int line, ...)
{
    va_list ap;
    va_start(ap, line);
    errrec *target;
    uint32_t flag;
    // The low two bits choose the slot: 0 is a call, 1 a system error, 2 or 3 generic. Only 0
    // takes the call name as first variable argument, so it must be read before the format.
    if ((kind & 3) == 0) {
        syserr_record(&qarndg_es.call, va_arg(ap, const char *));
        qarndg_es.flags |= QDG_EF_CALL;
        target = &qarndg_es.syscall;
        flag = QDG_EF_SYS;
    } else if ((kind & 3) == 1) {
        target = &qarndg_es.syscall;
        flag = QDG_EF_SYS;
    } else {
        target = &qarndg_es.generic;
        flag = QDG_EF_GEN;
    }
    if (kind & QDG_ERR_NOFMT) {
        copy_cut(target->text, sizeof target->text, "Internal Error");
    } else {
        const char *fmt = va_arg(ap, const char *);
        if (fmt)
            std::vsnprintf(target->text, sizeof target->text, fmt, ap);
        else
            target->text[0] = '\0';
    }
    va_end(ap);
    copy_cut(target->src, sizeof target->src, src);
    target->time = now_secs();
    target->line = line;
    qarndg_es.flags |= flag;
    return static_cast<int>(qarndg_es.flags);
}

void qarndg_callerr(int then, const char *src, const char *call, const char *what, qdg_callsite at)
{
    const int line = at.line;
    if (what)
        qarndg_seterr(QDG_ERR_CALL, src, line, call, "%s", what);
    else
        qarndg_seterr(QDG_ERR_CALL | QDG_ERR_NOFMT, src, line, call);
    if (then == QDG_REPORT) qarndg_errreport();
}

void qarndg_prterr(const errrec *r)
{
    if (!r) return;
    char date[64];
    date_text(date, sizeof date, r->time);
    qarndg_lognf("ErrInfo: %s\n", r->text);
    // No newline in this format, as the date text brings its own.
    qarndg_lognf("ErrTime: %s", date);
    qarndg_lognf("SrcFile: %s\n", r->src);
    qarndg_lognf("SrcLine: %d\n\n", r->line);
}

void syserr_detail(const callrec *c)
{
    if (!c) return;
    if (c->name[0] == '#') {
        qarndg_lognf("SysCall: %s\n", c->name + 1);
        qarndg_lognf("LastErr: %d (%s)\n", c->code, winerr_text(static_cast<uint32_t>(c->code)));
    } else if (c->name[0] == '@') {
        qarndg_lognf("SysCall: %s\n", c->name + 1);
        qarndg_lognf("WSAerr : %d(0x%08x) (%s)\n", c->code, static_cast<unsigned>(c->code), "See winsock2.h");
    } else {
        char buf[256];
        const char *msg = strerror_r(c->code, buf, sizeof buf); // the GNU form
        qarndg_lognf("SysCall: %s\n", c->name);
        qarndg_lognf("Errorno: %d (%s)\n", c->code, msg ? msg : "Unknown error");
    }
}

void qarndg_syserr()
{
    const uint32_t f = qarndg_es.flags;
    // With no flags set nothing is printed and the banner stays due for the first real report.
    if (!qarndg_errhdr && f) {
        qarndg_lognf("*********** SYSTEM ERROR ***********\n");
        version_banner(version_rec());
        proc_info();
        qarndg_errhdr = 1;
    }
    if (f & QDG_EF_GEN) {
        qarndg_lognf("[Generic Call Error]\n");
        qarndg_prterr(&qarndg_es.generic);
    }
    if (f & (QDG_EF_SYS | QDG_EF_CALL)) {
        qarndg_lognf("[System Call Error]\n");
        if (f & QDG_EF_CALL) syserr_detail(&qarndg_es.call);
        if (f & QDG_EF_SYS) qarndg_prterr(&qarndg_es.syscall);
    }
}

const char *qarndg_ctime() { return qarndg_ctime_at(now_secs()); }

// The result points to a static buffer, ends in a newline, and is overwritten by a call for
// another second.
const char *qarndg_ctime_at(int64_t secs)
{
    // The manager's trace names the time of every command attached: the text of a second
    // is formatted once.
    static char buf[64];
    static int64_t done = INT64_MIN;
    if (secs != done) {
        date_text(buf, sizeof buf, secs);
        done = secs;
    }
    return buf;
}

void qarndg_errclear(bool with_hdr)
{
    qarndg_es = errstate{};
    if (with_hdr) qarndg_errhdr = 0;
}

void qarndg_errreport()
{
    qarndg_syserr();
    qarndg_errclear();
}
