// Trace control and trace files of the debug package: the trace control block, the
// selection of trace calls by level and bits, the ring-file writer and the hexadecimal dump.
//
// The log lines and writer hooks are in lib/qarndg.h; the package start and stop (which
// opens the trace file) in lib/qarndg_dbg.h.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "lib/wire/debug.h"

struct bfile;

constexpr int TRC_END = 511; // ends the bit list of qarndg_trace

// The trace ring: write position and size limit in bytes.
struct trcring {
    uint32_t pos;
    uint32_t size;
};

// Trace state of the process (the control in use, the ring, the trace file).
struct trc_state {
    trcctl ctl;
    trcring ring;
    bfile *file;          // trace file record, null until the package starts
    char name[300];       // trace file name (Windows form)
    uint32_t cache_flags; // flags seen at the last trace call
    void *cache_writer;   // override trace writer seen at the last trace call
};
extern trc_state qarndg_trc;
void qarndg_trc_reset();

// qarndg_trace(code, bit, ..., TRC_END, then by code: format, args / title, data, length).
// Code < 100: prefixed line at level code; 100..199: dump at level code-100;
// 200 and above: plain line at level code-200.
int qarndg_trace(int code, ...);
int qarndg_trcf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int qarndg_vtrcf(const char *fmt, va_list ap);
int qarndg_trcnf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int qarndg_vtrcnf(const char *fmt, va_list ap);
int qarndg_trcput(const char *text);
int qarndg_trcmode();
// The output callback of the trace file: writes within the ring, wrapping to the start.
int qarndg_trcwrap(void *ring, bfile *f, const void *bytes, int count);
int qarndg_trcsync(int defer);
// Hexadecimal dump to the log (tolog != 0) or to the trace.
int qarndg_dump(int tolog, const char *title, const void *data, int length);
// Flushes the log file: qarnfl_flush's result (a failure when the log file is not open).
int qarndg_logflush();

// Flushes the trace file when it is open (failures reported and cleared); the deferred
// flush that qarndg_leave (lib/qarndg.h) performs. Returns 0 or the flush's error.
int qarndg_trcflush();
