// Buffered files (qarnfl): the file handle of the debug package. Wraps a descriptor of the
// file layer with a write buffer that can keep a log line whole, an optional output
// callback that all output passes through (the trace ring), and a deferred open.
// Not thread-safe: the debug package uses it from one thread.
#pragma once
#include <cstdint>

#include "osd/sqarnfl.h"

// Mode flags. Callers pass QFL_NOFILE..QFL_CALLBACK at open; open sets the others.
constexpr uint32_t QFL_READ = 0x1;       // opened for reading
constexpr uint32_t QFL_WRITE = 0x2;      // opened for writing
constexpr uint32_t QFL_NOFILE = 0x10;    // no file now: the owner opens bf->file later
constexpr uint32_t QFL_BUFFERED = 0x20;  // output (input) passes through the buffer
constexpr uint32_t QFL_LATCHED = 0x40;   // needs a non-zero latch value
constexpr uint32_t QFL_RECORDS = 0x80;   // whole records: keep a write of <= 480 over whole
constexpr uint32_t QFL_CALLBACK = 0x100; // output goes to the output callback
constexpr uint32_t QFL_OPEN = 0x1000;    // the record is open

constexpr int QFL_BUFSZ = 4096; // data area
constexpr int QFL_CAP = 3616;   // normal capacity
constexpr int QFL_SLACK = 480;  // beyond it, for whole records only

struct bfile;

// The output callback: (callback argument, file, bytes, count) -> count taken, or -1.
using qarnfl_outcb = int (*)(void *arg, bfile *f, const void *bytes, int count);
struct qarnfl_cbpair {
    qarnfl_outcb cb;
    void *arg;
};

struct qarnfl_buf {
    unsigned char data[QFL_BUFSZ];
    unsigned char *pos; // next byte to fill (writing) or to deliver (reading)
    int count;          // bytes held
};

struct bfile {
    osdfile file; // first member: the owner of a QFL_NOFILE record opens it later
    uint32_t flags;
    qarnfl_buf *buf; // only with QFL_BUFFERED at open
    uint32_t latch;
    qarnfl_outcb outcb;
    void *cbarg;
};

// All return -1 on failure, with a generic error recorded (source "qarnfl").
[[nodiscard]] int qarnfl_open(const char *path, int oflags, int pmode, uint32_t mode, bfile **result,
                              uint32_t latch, const qarnfl_cbpair *cb);
[[nodiscard]] int qarnfl_read(bfile *f, void *dst, int size, int minimum);
[[nodiscard]] int qarnfl_write(bfile *f, const void *bytes, int count);
[[nodiscard]] int qarnfl_put(bfile *f, const void *bytes, int count);
[[nodiscard]] int qarnfl_flush(bfile *f);
int qarnfl_setmode(bfile *f, uint32_t mode, int on);
int qarnfl_close(bfile *f);

// Bytes held in the buffer (0 without one); for the owner's bookkeeping and tests.
inline int qarnfl_held(const bfile *f) { return f && f->buf ? f->buf->count : 0; }
