// Trace control and trace files: selection of trace calls by level and bits, the trace
// writer with its destinations, the ring writer of the trace file, flushes, and the
// hexadecimal dump (to the log or to the trace).
//
// The trace file record is created by the package start (qarndg_dbg.cpp); on a command it
// holds no file until the first trace line opens it.
#include "lib/qarndg_trc.h"

#include <cstdio>
#include <cstring>

#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnfl.h"

trc_state qarndg_trc;

namespace {

const char SRC[] = "qarndg";

bool file_usable(const bfile *f) { return f && (f->flags & QFL_OPEN) && f->file.fd >= 0; }

int write_stderr(const char *text)
{
    const size_t n = std::strlen(text);
    return static_cast<int>(std::fwrite(text, 1, n, stderr));
}

// Follows a change of the flags or of the override writer: the trace file is flushed and
// takes the buffering that flag bit 3 asks for.
void follow_flags()
{
    trc_state &t = qarndg_trc;
    void *writer = reinterpret_cast<void *>(qarndg_ls.trcout);
    if (t.ctl.flags == t.cache_flags && writer == t.cache_writer) return;
    if (file_usable(t.file)) {
        if (qarnfl_flush(t.file) < 0) qarndg_errreport();
        if (qarnfl_setmode(t.file, QFL_BUFFERED, (t.ctl.flags & TRC_BUF) ? 1 : 0) < 0) qarndg_errreport();
    }
    t.cache_flags = t.ctl.flags;
    t.cache_writer = writer;
}

bool selected(va_list *ap)
{
    bool any = false;
    for (;;) {
        const int bit = va_arg(*ap, int);
        // 511 ends the list; so does any number outside the 512-bit mask.
        if (bit < 0 || bit >= TRC_END) break;
        if (qarndg_trc.ctl.mask[bit / 8] & (1u << (bit % 8))) any = true;
    }
    return any;
}

} // namespace

void qarndg_trc_reset() { std::memset(&qarndg_trc, 0, sizeof qarndg_trc); }

int qarndg_trace(int code, ...)
{
    const int level = code < 100 ? code : code < 200 ? code - 100 : code - 200;
    follow_flags();
    va_list ap;
    va_start(ap, code);
    int rc = 0;
    if (level <= qarndg_trc.ctl.level && selected(&ap)) {
        if (code < 100) {
            const char *fmt = va_arg(ap, const char *);
            rc = qarndg_vtrcf(fmt, ap);
        } else if (code < 200) {
            const char *title = va_arg(ap, const char *);
            const void *data = va_arg(ap, const void *);
            const int length = va_arg(ap, int);
            rc = qarndg_dump(0, title, data, length);
        } else {
            const char *fmt = va_arg(ap, const char *);
            rc = qarndg_vtrcnf(fmt, ap);
        }
    }
    va_end(ap);
    return rc;
}

int qarndg_vtrcf(const char *fmt, va_list ap)
{
    char line[QDG_LINESZ];
    qarndg_fmtline(line, true, fmt, ap);
    return qarndg_trcput(line);
}

int qarndg_vtrcnf(const char *fmt, va_list ap)
{
    char line[QDG_LINESZ];
    qarndg_fmtline(line, false, fmt, ap);
    return qarndg_trcput(line);
}

int qarndg_trcf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = qarndg_vtrcf(fmt, ap);
    va_end(ap);
    return r;
}

int qarndg_trcnf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = qarndg_vtrcnf(fmt, ap);
    va_end(ap);
    return r;
}

int qarndg_trcput(const char *text)
{
    trc_state &t = qarndg_trc;
    qarndg_enter();
    bool failed = false;
    if (qarndg_ls.trcout) {
        // A trace line that its writer refuses is lost, as the hook's owner chose; the header
        // goes with the next line that it takes.
        (void)qarndg_hdrsend(qarndg_ls.trcout, QDG_TRCOUT, text);
    } else {
        const bool tofile = !(t.ctl.flags & TRC_HOOK);
        // A failed open stays recorded until the next report, rather than writing one error
        // block per trace line; the next trace line tries again.
        if (tofile && t.file && !file_usable(t.file) && t.name[0] &&
            osd_open(t.name, OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC, 0644, &t.file->file) == 0)
            t.file->flags |= QFL_OPEN;
        if (tofile && file_usable(t.file)) {
            if (!qarndg_ls.hdrflag[QDG_TRCFILE] && qarndg_hdr()[0]) {
                if (qarnfl_write(t.file, qarndg_hdr(), static_cast<int>(std::strlen(qarndg_hdr()))) < 0 ||
                    qarnfl_write(t.file, qarndg_ls.cmdline,
                                 static_cast<int>(std::strlen(qarndg_ls.cmdline))) < 0) {
                    qarndg_errreport();
                    failed = true;
                }
                qarndg_ls.hdrflag[QDG_TRCFILE] = 1;
            }
            if (qarnfl_write(t.file, text, static_cast<int>(std::strlen(text))) < 0) {
                qarndg_errreport();
                failed = true;
            }
        } else if (qarndg_ls.trcdef) {
            (void)qarndg_hdrsend(qarndg_ls.trcdef, QDG_TRCDEF, text); // as above
        } else {
            write_stderr(text);
        }
    }
    if (failed) qarndg_trcflush();
    return qarndg_leave();
}

int qarndg_trcmode()
{
    if (!qarndg_trc.file) return -1;
    return qarnfl_setmode(qarndg_trc.file, QFL_BUFFERED, (qarndg_trc.ctl.flags & TRC_BUF) ? 1 : 0);
}

int qarndg_trcwrap(void *ringp, bfile *f, const void *bytes, int count)
{
    trcring *ring = static_cast<trcring *>(ringp);
    if (count < 0) return -1;
    if (static_cast<uint64_t>(ring->pos) + static_cast<uint64_t>(count) > ring->size) {
        // Blank the tail through offset `size` inclusive, so the blank run marks where the
        // last pass ended, then start again at the front.
        char run[512];
        std::memset(run, ' ', sizeof run);
        uint64_t left = static_cast<uint64_t>(ring->size) + 1 - ring->pos;
        if (ring->pos > ring->size) left = 0;
        while (left > 0) {
            const int n = static_cast<int>(left < sizeof run ? left : sizeof run);
            const int w = osd_write(&f->file, run, n);
            if (w != n) {
                qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__, "Could not recycle trace file.");
                return w < 0 ? w : -1;
            }
            left -= static_cast<uint64_t>(n);
        }
        if (osd_lseek(&f->file, 0, OSD_SEEK_SET) < 0) {
            qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__, "Could not recycle trace file.");
            return -1;
        }
        ring->pos = 0;
    }
    const int w = osd_write(&f->file, bytes, count);
    if (w > 0) ring->pos += static_cast<uint32_t>(w);
    return w;
}

int qarndg_trcflush()
{
    if (!file_usable(qarndg_trc.file)) return 0;
    const int r = qarnfl_flush(qarndg_trc.file);
    if (r < 0) qarndg_errreport();
    return r < 0 ? r : 0;
}

int qarndg_trcsync(int defer)
{
    if (qarndg_busy() && defer) {
        qarndg_ls.deferflush = 1;
        return 1;
    }
    qarndg_enter();
    const int r = qarndg_trcflush();
    qarndg_leave();
    return r;
}

// ---------------------------------------------------------------------------------------
// Hexadecimal dump

int qarndg_logflush() { return qarnfl_flush(qarndg_dbg.logfile); }

int qarndg_dump(int tolog, const char *title, const void *data, int length)
{
    char line[100];
    std::snprintf(line, sizeof line, "               *****  %s  *****\n", title ? title : "");
    int rc = tolog ? qarndg_logf("%s", line) : qarndg_trcf("%s", line);
    auto put = [tolog](const char *s) { return tolog ? qarndg_logput(s) : qarndg_trcput(s); };
    static const char hex[] = "0123456789abcdef";
    const auto *p = static_cast<const uint8_t *>(data);
    for (int off = 0; p && off < length; off += 16) {
        if (off % 256 == 0)
            rc = put(" ---ADDR--- -OFF-   0-1-2-3- 4-5-6-7- 8-9-A-B- C-D-E-F-     ------CHAR------\n");
        char row[80];
        std::memset(row, ' ', 78);
        row[78] = '\n';
        row[79] = 0;
        char head[24];
        std::snprintf(head, sizeof head,
                      "[0x%08x]%04x:", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p + off)),
                      static_cast<unsigned>(off));
        std::memcpy(row, head, std::strlen(head) < 20 ? std::strlen(head) : 20);
        for (int i = 0; i < 16 && off + i < length; i++) {
            const uint8_t b = p[off + i];
            const int col = 20 + (i / 4) * 9 + (i % 4) * 2;
            row[col] = hex[b >> 4];
            row[col + 1] = hex[b & 15];
            char c = '.';
            if (b >= 0xF0 && b <= 0xF9)
                c = static_cast<char>('0' + (b - 0xF0));
            else if (b >= 0x20 && b <= 0x7E)
                c = static_cast<char>(b);
            row[60 + i] = c;
        }
        rc = put(row);
    }
    return rc;
}
