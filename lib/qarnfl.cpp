// Buffered files: open, read, write, flush, mode switches and close of a bfile record.
// Output passes through one step (qarnfl_put): the output callback or the descriptor.
#include "lib/qarnfl.h"

#include <cstring>
#include <memory>
#include <new>

#include "lib/qarndg.h"

namespace {

// Wraps a file descriptor in a record that either collects output in one buffer or reads ahead
// through it, never both, since a record is opened for one direction. Writes fill the buffer and
// pass it on at capacity or on a flush; reads drain it before asking the file layer for more.
// Failures are recorded with a source and line and returned as -1, so callers decide when to
// report them. A successful close frees the record.
constexpr char SRC[] = "qarnfl";

int fail(int line, const char *text)
{
    qarndg_seterr(QDG_ERR_GEN, SRC, line, "%s", text);
    return -1;
}
// A macro, so that __LINE__ names the check that failed and not a line inside fail.
#define QFL_FAIL(text) fail(__LINE__, text)

// Does not test for null, so callers do that first. Both conditions matter: a QFL_NOFILE record is
// flagged open while its descriptor is still -1.
bool usable(const bfile *f) { return (f->flags & QFL_OPEN) && f->file.fd >= 0; }

void buf_empty(qarnfl_buf *b)
{
    b->pos = b->data;
    b->count = 0;
}

// Outputs the held bytes in one step and empties the buffer; on failure they stay held.
int buf_out(bfile *f)
{
    qarnfl_buf *b = f->buf;
    int r = qarnfl_put(f, b->data, b->count);
    if (r < 0) return -1;
    buf_empty(b);
    return r;
}

// Releases memory only and does not close the descriptor. In qarnfl_open this suffices because
// osd_open is the last step that can fail.
struct bfile_del {
    void operator()(bfile *f) const
    {
        if (f == nullptr) return;
        delete f->buf;
        delete f;
    }
};
using bfile_ptr = std::unique_ptr<bfile, bfile_del>;

} // namespace

int qarnfl_open(const char *path, int oflags, int pmode, uint32_t mode, bfile **result, uint32_t latch,
                const qarnfl_cbpair *cb)
{
    if (result == nullptr) return QFL_FAIL("NULL parameter.");
    *result = nullptr;
    if ((path == nullptr && !(mode & QFL_NOFILE)) || ((mode & QFL_LATCHED) && latch == 0) ||
        ((mode & QFL_CALLBACK) && (cb == nullptr || cb->cb == nullptr)))
        return QFL_FAIL("NULL parameter.");
    // Checked before the open, so that a refused access mode creates no file.
    int access = oflags & 3;
    if (access != OSD_O_RDONLY && access != OSD_O_WRONLY) return QFL_FAIL("Argument error.");

    bfile_ptr f(new (std::nothrow) bfile{});
    if (!f) return QFL_FAIL("Memory failure.");
    // The zeroed record would otherwise hold descriptor 0, which usable accepts.
    f->file.fd = -1;
    f->flags =
        (mode & ~(QFL_READ | QFL_WRITE | 0x4u | QFL_OPEN)) | (access == OSD_O_RDONLY ? QFL_READ : QFL_WRITE);
    // The buffer is allocated only here. qarnfl_setmode can switch its use off and on later, but
    // cannot add one.
    if (f->flags & QFL_BUFFERED) {
        f->buf = new (std::nothrow) qarnfl_buf{};
        if (f->buf == nullptr) return QFL_FAIL("Memory failure.");
        buf_empty(f->buf);
    }
    if (!(mode & QFL_NOFILE) && osd_open(path, oflags, pmode, &f->file) < 0) return -1;
    if (mode & QFL_LATCHED) f->latch = latch;
    if (mode & QFL_CALLBACK) {
        f->outcb = cb->cb;
        f->cbarg = cb->arg;
    }
    f->flags |= QFL_OPEN;
    *result = f.release();
    return 0;
}

// Makes no checks of its own. A callback must write to f->file directly, as the trace ring does;
// coming back through here would recurse.
int qarnfl_put(bfile *f, const void *bytes, int count)
{
    if (f->flags & QFL_CALLBACK) return f->outcb(f->cbarg, f, bytes, count);
    return osd_write(&f->file, bytes, count);
}

int qarnfl_write(bfile *f, const void *bytes, int count)
{
    if (f == nullptr) return QFL_FAIL("NULL parameter.");
    if (!usable(f)) return QFL_FAIL("Argument error, invalid file pointer.");
    if (f->flags & QFL_READ) return QFL_FAIL("Mode error, write to file opened for read.");
    // Tested before the pointer, so a null pointer with zero bytes succeeds.
    if (count == 0) return 0;
    if (count < 0 || bytes == nullptr) return QFL_FAIL("Argument error.");
    if (!(f->flags & QFL_BUFFERED) || f->buf == nullptr) return qarnfl_put(f, bytes, count);

    qarnfl_buf *b = f->buf;
    const unsigned char *src = static_cast<const unsigned char *>(bytes);
    // Bytes left above the capacity by a failed output step go out first: copying behind
    // them would overrun the area, and sending new bytes around them would reorder the log.
    if (b->count >= QFL_CAP && buf_out(f) < 0) return -1;

    int room = QFL_CAP - b->count;
    int n = count < room ? count : room;
    if (n > 0) {
        int over = count - n;
        // With 3500 bytes held, a 300-byte record finds room for 116 and is 184 over; it is taken
        // whole and 3800 bytes go out together. Without QFL_RECORDS, 3616 go out and 184 start the
        // next buffer. Capacity plus slack is exactly the data area, so the copy cannot overrun.
        if ((f->flags & QFL_RECORDS) && over >= 1 && over <= QFL_SLACK) {
            room += over;
            n += over;
        }
        std::memcpy(b->pos, src, static_cast<size_t>(n));
        b->pos += n;
        b->count += n;
        room -= n;
    }
    if (room == 0 && buf_out(f) < 0) return -1;

    int rest = count - n;
    // Bytes remain only if the buffer was filled and has just been emptied, so order is kept.
    // Whole multiples of the capacity bypass it: of 10000 bytes written to an empty buffer, 3616
    // go through it, 3616 go directly and 2768 stay held.
    if (rest > 0) {
        int direct = rest / QFL_CAP * QFL_CAP;
        if (direct > 0 && qarnfl_put(f, src + n, direct) < 0) return -1;
        std::memcpy(b->pos, src + n + direct, static_cast<size_t>(rest - direct));
        b->pos += rest - direct;
        b->count += rest - direct;
    }
    return count;
}

int qarnfl_read(bfile *f, void *dst, int size, int minimum)
{
    if (f == nullptr) return QFL_FAIL("NULL parameter.");
    if (!usable(f)) return QFL_FAIL("Argument error, invalid file pointer.");
    if (f->flags & QFL_WRITE) return QFL_FAIL("Mode error, read from file opened for write.");
    if (size == 0) return 0;
    if (size < 0 || dst == nullptr) return QFL_FAIL("Argument error.");
    if (!(f->flags & QFL_BUFFERED) || f->buf == nullptr) return osd_read(&f->file, dst, size, minimum);

    qarnfl_buf *b = f->buf;
    unsigned char *out = static_cast<unsigned char *>(dst);
    if (b->count >= size) {
        std::memcpy(out, b->pos, static_cast<size_t>(size));
        b->pos += size;
        b->count -= size;
        return size;
    }
    int held = b->count;
    std::memcpy(out, b->pos, static_cast<size_t>(held));
    size -= held;
    // Held bytes count towards the minimum: with 30 held, a request for 100 with minimum 50
    // becomes 70 with minimum 20.
    minimum = minimum > held ? minimum - held : 0;
    buf_empty(b);
    // A failing read after bytes were delivered from the buffer still returns those bytes;
    // the failure stays recorded for the caller's next report.
    if (size > QFL_CAP) {
        int r = osd_read(&f->file, out + held, size, minimum);
        return r < 0 ? (held ? held : -1) : held + r;
    }
    // Reads up to a full capacity, beyond what was asked. If 200 bytes arrive when 70 are wanted,
    // 130 stay for the next call.
    int r = osd_read(&f->file, b->data, QFL_CAP, minimum);
    if (r < 0) return held ? held : -1;
    int give = r > size ? size : r;
    std::memcpy(out + held, b->data, static_cast<size_t>(give));
    b->pos = b->data + give;
    b->count = r - give;
    if (b->count == 0) buf_empty(b);
    return held + give;
}

int qarnfl_flush(bfile *f)
{
    if (f == nullptr) return QFL_FAIL("NULL parameter.");
    if (!usable(f)) return QFL_FAIL("Argument error, invalid file pointer.");
    // Tests the buffer, not QFL_BUFFERED, so bytes held when buffering was switched off can still
    // be flushed.
    if (f->buf == nullptr) return QFL_FAIL("File mode error, flush on non-buffered file.");
    // Bytes held by a file open for reading were read ahead, not written: writing them
    // back would corrupt the file.
    if (f->buf->count == 0 || (f->flags & QFL_READ)) return 0;
    int r = buf_out(f);
    if (r < 0) return QFL_FAIL("Error writing file during flush.");
    return r;
}

// Changes the flag only and leaves held bytes where they are. Flush before switching buffering
// off, as the trace code does, or later direct writes overtake them.
int qarnfl_setmode(bfile *f, uint32_t mode, int on)
{
    if (f == nullptr) return QFL_FAIL("NULL parameter.");
    if (mode == QFL_BUFFERED) {
        if (on && f->buf == nullptr)
            return QFL_FAIL("File mode error, trying to enable buffering non-buffered file.");
    } else if (mode == QFL_LATCHED) {
        if (on && f->latch == 0)
            return QFL_FAIL("File mode error, trying to enable latching non-latched file.");
    } else {
        return QFL_FAIL("File mode error, trying to change unsupported file mode.");
    }
    if (on)
        f->flags |= mode;
    else
        f->flags &= ~mode;
    return 0;
}

// After success the pointer is dead. After a failure the record is not freed and still belongs to
// the caller.
int qarnfl_close(bfile *f)
{
    if (f == nullptr) return QFL_FAIL("NULL parameter.");
    if (!usable(f)) return QFL_FAIL("Argument error, invalid file pointer.");
    if ((f->flags & QFL_WRITE) && f->buf && qarnfl_flush(f) < 0) {
        // Reports the flush's own error before the close failure is recorded for the caller.
        qarndg_errreport();
        return QFL_FAIL("Error flushing file during close.");
    }
    if (osd_close(&f->file) < 0) {
        qarndg_errreport();
        return QFL_FAIL("Error closing OSD file structure.");
    }
    f->flags &= ~QFL_OPEN;
    bfile_del{}(f);
    return 0;
}
