// Log lines and their writers: the line prefix, the choice of destination at each call
// (override writer, log file, fallback writer, standard error), and the command-log header
// that goes once in front of the first text of each destination.
// It does not format trace lines (qarndg_trc) nor open the log file (qarndg_dbg).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "lib/qarnfl.h"
#include "lib/version.h"
#include "osd/clockseam.h"
#include "osd/sqarnmp.h"

qarndg_logstate qarndg_ls;

void qarndg_log_reset() { qarndg_ls = qarndg_logstate{}; }

const char *qarndg_hdr()
{
    // The error form names the user and the start time; built only when a header is first
    // written or read, a command that logs nothing never looks up either.
    if (qarndg_ls.hdrpending) {
        qarndg_ls.hdrpending = 0;
        char *hdr = qarndg_ls.hdrline;
        const int n = std::snprintf(hdr, QDG_HDRSZ, "COMMAND ERROR  : EUserId for %s : %s  %s",
                                    qarndg_ls.hdrmode, user_id_text(), qarndg_ctime_at(qarndg_ls.hdrtime));
        // A cut header still ends its line, so the command line starts a line of its own.
        if (n >= static_cast<int>(QDG_HDRSZ)) hdr[QDG_HDRSZ - 2] = '\n';
    }
    return qarndg_ls.hdrline;
}

namespace {

constexpr char hdr_normal[] = "COMMAND NORMAL :"; // replaces the first 16 characters

bool logfile_usable(const bfile *f) { return f && (f->flags & QFL_OPEN) && f->file.fd >= 0; }

int logfile_write(bfile *f, const char *text)
{
    return qarnfl_write(f, text, static_cast<int>(std::strlen(text)));
}

// Appends src to dst (capacity cap, dst already terminated), cutting to fit.
void append_cut(char *dst, size_t cap, size_t &len, const char *src)
{
    const size_t n = std::strlen(src);
    const size_t room = cap - 1 - len;
    const size_t k = n < room ? n : room;
    std::memcpy(dst + len, src, k);
    len += k;
    dst[len] = '\0';
}

} // namespace

const clock_rec *clock_now()
{
    static clock_rec rec;
    static int32_t last_sec = -1; // the local-time conversion is redone once a second
    // The wall clock itself, so that log times follow a change of the host's clock.
    const int64_t us = clock_real_us();
    osd_tstamp ts{static_cast<int32_t>(us / 1000000), static_cast<int32_t>(us % 1000000)};
    if (ts.sec != last_sec) {
        const time_t secs = ts.sec;
        struct tm lt {};
        localtime_r(&secs, &lt);
        rec.hour = static_cast<int16_t>(lt.tm_hour);
        rec.min = static_cast<int16_t>(lt.tm_min);
        rec.sec = static_cast<int16_t>(lt.tm_sec);
        last_sec = ts.sec;
    }
    rec.usec = (ts.usec / 1000) * 1000;
    return &rec;
}

namespace {

// Writes v as n decimal (base 10) or hexadecimal (base 16) digits, with leading zeros.
char *put_digits(char *p, unsigned v, int n, unsigned base)
{
    for (int i = n - 1; i >= 0; i--, v /= base) p[i] = "0123456789abcdef"[v % base];
    return p + n;
}

} // namespace

int qarndg_prefix(char *buf, size_t size)
{
    const clock_rec *c = clock_now();
    const int pid = proc_id();
    // Every log and trace line starts so: written digit by digit where each field has the
    // width its format gives it (the manager writes a few lines for every request).
    constexpr size_t LEN = 25; // "hh:mm:ss-xxxxx-pppppppp- "
    const auto two = [](int v) { return v >= 0 && v <= 99; };
    if (size > LEN && two(c->hour) && two(c->min) && two(c->sec) && c->usec >= 0 && c->usec <= 0xfffff &&
        pid >= 0 && pid <= 99999999) {
        char *p = buf;
        p = put_digits(p, static_cast<unsigned>(c->hour), 2, 10);
        *p++ = ':';
        p = put_digits(p, static_cast<unsigned>(c->min), 2, 10);
        *p++ = ':';
        p = put_digits(p, static_cast<unsigned>(c->sec), 2, 10);
        *p++ = '-';
        p = put_digits(p, static_cast<unsigned>(c->usec), 5, 16);
        *p++ = '-';
        p = put_digits(p, static_cast<unsigned>(pid), 8, 10);
        *p++ = '-';
        *p++ = ' ';
        *p = '\0';
        return static_cast<int>(LEN);
    }
    const int n = std::snprintf(buf, size, "%2.2d:%2.2d:%2.2d-%05x-%08d- ", c->hour, c->min, c->sec,
                                static_cast<unsigned>(c->usec), pid);
    if (n < 0) return 0;
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size) - 1;
}

namespace {

// True when every conversion of fmt is one that plain_format writes: d, i, u, x, X, s, c or
// %, with at most an l before it, and no flag, width or precision.
bool plain_only(const char *fmt)
{
    for (const char *p = fmt; (p = std::strchr(p, '%')) != nullptr;) {
        ++p;
        const bool lng = *p == 'l';
        if (lng) ++p;
        // With an l, s and c would be wide characters.
        if (!*p || !std::strchr(lng ? "diuxX" : "diuxXsc%", *p)) return false;
        ++p;
    }
    return true;
}

struct out_buf {
    char *p, *end; // end: the last byte, kept for the terminator
    void put(char c)
    {
        if (p < end) *p++ = c;
    }
    void put(const char *s, size_t n)
    {
        const size_t k = std::min(n, static_cast<size_t>(end - p));
        std::memcpy(p, s, k);
        p += k;
    }
};

void put_unsigned(out_buf &o, unsigned long v, unsigned base, const char *digits)
{
    char tmp[24];
    char *q = tmp + sizeof tmp;
    do {
        *--q = digits[v % base];
        v /= base;
    } while (v);
    o.put(q, static_cast<size_t>(tmp + sizeof tmp - q));
}

// The conversions that plain_only admits, written as vsnprintf writes them.
void plain_format(char *buf, size_t size, const char *fmt, va_list ap)
{
    out_buf o{buf, buf + size - 1};
    for (const char *p = fmt; *p;) {
        const char *pc = std::strchr(p, '%');
        if (!pc) {
            o.put(p, std::strlen(p));
            break;
        }
        o.put(p, static_cast<size_t>(pc - p));
        p = pc + 1;
        const bool lng = *p == 'l';
        if (lng) ++p;
        switch (*p++) {
        case 'd':
        case 'i': {
            const long v = lng ? va_arg(ap, long) : va_arg(ap, int);
            if (v < 0) o.put('-');
            put_unsigned(o, v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v), 10,
                         "0123456789");
            break;
        }
        case 'u':
            put_unsigned(o, lng ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 10, "0123456789");
            break;
        case 'x':
            put_unsigned(o, lng ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 16, "0123456789abcdef");
            break;
        case 'X':
            put_unsigned(o, lng ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 16, "0123456789ABCDEF");
            break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s) s = "(null)";
            o.put(s, std::strlen(s));
            break;
        }
        case 'c': o.put(static_cast<char>(va_arg(ap, int))); break;
        default: o.put('%'); break;
        }
    }
    *o.p = '\0';
}

} // namespace

void qarndg_vformat(char *buf, size_t size, const char *fmt, va_list ap)
{
    if (size == 0) return;
    // The manager writes trace lines of a few numbers and names for every message: those go
    // without the general formatter's set-up; any other form is the C library's.
    if (plain_only(fmt))
        plain_format(buf, size, fmt, ap);
    else
        std::vsnprintf(buf, size, fmt, ap);
}

void qarndg_fmtline(char *buf, bool prefix, const char *fmt, va_list ap)
{
    size_t len = 0;
    buf[0] = '\0';
    if (prefix) len = static_cast<size_t>(qarndg_prefix(buf, QDG_LINESZ));
    qarndg_vformat(buf + len, QDG_LINESZ - len, fmt, ap);
}

int32_t qarndg_hdrsend(qarndg_writer w, qarndg_dest d, const char *text)
{
    if (qarndg_ls.hdrflag[d] || qarndg_hdr()[0] == '\0') return w(text);
    char comb[QDG_COMBSZ];
    size_t len = 0;
    comb[0] = '\0';
    append_cut(comb, sizeof comb, len, qarndg_hdr());
    append_cut(comb, sizeof comb, len, qarndg_ls.cmdline);
    append_cut(comb, sizeof comb, len, text);
    const int32_t r = w(comb);
    if (r) qarndg_ls.hdrflag[d] = 1;
    return r;
}

int qarndg_logput(const char *text)
{
    if (!text) return 0;
    if (qarndg_ls.logout) return qarndg_hdrsend(qarndg_ls.logout, QDG_LOGOUT, text);
    bfile *f = qarndg_dbg.logfile;
    if (logfile_usable(f)) {
        if (!qarndg_ls.hdrflag[QDG_LOGFILE] && qarndg_hdr()[0]) {
            logfile_write(f, qarndg_hdr());
            logfile_write(f, qarndg_ls.cmdline);
            qarndg_ls.hdrflag[QDG_LOGFILE] = 1;
        }
        return logfile_write(f, text);
    }
    if (qarndg_ls.logdef) return qarndg_hdrsend(qarndg_ls.logdef, QDG_LOGDEF, text);
    return std::fprintf(stderr, "%s", text);
}

int qarndg_vlogf(const char *fmt, va_list ap)
{
    char line[QDG_LINESZ];
    qarndg_fmtline(line, true, fmt, ap);
    return qarndg_logput(line);
}

int qarndg_vlognf(const char *fmt, va_list ap)
{
    char line[QDG_LINESZ];
    qarndg_fmtline(line, false, fmt, ap);
    return qarndg_logput(line);
}

int qarndg_logf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = qarndg_vlogf(fmt, ap);
    va_end(ap);
    return r;
}

int qarndg_lognf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = qarndg_vlognf(fmt, ap);
    va_end(ap);
    return r;
}

void qarndg_setlogout(qarndg_writer log, qarndg_writer trc)
{
    qarndg_ls.logout = log;
    qarndg_ls.trcout = trc;
}

void qarndg_setdefout(qarndg_writer log, qarndg_writer trc)
{
    qarndg_ls.logdef = log;
    qarndg_ls.trcdef = trc;
}

void qarndg_cmdline(const char *mode, int argc, const char *const *argv)
{
    char *hdr = qarndg_ls.hdrline;
    if (mode) {
        std::snprintf(qarndg_ls.hdrmode, sizeof qarndg_ls.hdrmode, "%s", mode);
        qarndg_ls.hdrtime = clock_real_us() / 1000000;
        qarndg_ls.hdrpending = 1;
    } else {
        qarndg_hdr();
        const size_t old = std::strlen(hdr);
        std::memcpy(hdr, hdr_normal, 16);
        hdr[16] = ' ';
        if (old < 17) hdr[17] = '\0';
    }
    if (argc <= 0 || !argv) return;

    char *cl = qarndg_ls.cmdline;
    std::strcpy(cl, "CMDLINE : ");
    size_t len = 10;
    int masked = -1;
    for (int i = 0; i < argc && argv[i]; ++i) {
        const char *a = argv[i];
        const bool hide = (i == masked && a[0] != '-');
        const char *shown = hide ? "*****" : a;
        const size_t add = hide ? 6 : std::strlen(a) + 1;
        if (len + add >= QDG_CMDMAX) break;
        std::memcpy(cl + len, shown, add - 1);
        cl[len + add - 1] = ' ';
        len += add;
        if (!std::strcmp(a, "-login"))
            masked = i + 2;
        else if (!std::strcmp(a, "-pkycd"))
            masked = i + 1;
    }
    cl[len - 1] = '\n';
    cl[len] = '\0';
    for (int32_t &f : qarndg_ls.hdrflag) f = 0;
}

int qarndg_enter()
{
    ++qarndg_ls.busy;
    return 0;
}

int qarndg_leave()
{
    int rc = 0;
    if (qarndg_ls.deferflush) {
        qarndg_ls.deferflush = 0;
        rc = qarndg_trcflush();
    }
    if (qarndg_ls.busy) --qarndg_ls.busy;
    return rc;
}

int qarndg_busy() { return (qarndg_ls.busy & 0xff) ? 1 : 0; }
