// Exit codes: the 64-entry table of names and the parallel Cause/Action texts, and the
// lookup of a negative result. Printing them is the finish callback's business.
#pragma once
#include <cstddef>

constexpr int EX_NCODES = 64;

// The failing results, named as in the table: entry N names the result -N. A plain enum,
// so a code is an int wherever results are (a negative result is a failure).
enum ex_code : int {
    EX_COMERR = -1,
    EX_REQARG = -2,
    EX_INVARG = -3,
    EX_UNWOPT = -4,
    EX_ATTQAR = -5,
    EX_ATTDBG = -6,
    EX_INVNAM = -7,
    EX_OPTINV = -8,
    EX_ENOENT = -9,
    EX_ENODEV = -10,
    EX_ENOMEM = -11,
    EX_ERANGE = -12,
    EX_ENAMLG = -13,
    EX_ENORMT = -14,
    EX_INVMOD = -15,
    EX_INVCMD = -16,
    EX_ENOGRP = -17,
    EX_UNWCOD = -18,
    EX_CMDIOE = -19,
    EX_ENQVOL = -20,
    EX_EVOLCE = -21,
    EX_EWSUSE = -22,
    EX_EWSTOT = -23,
    EX_EWSLTO = -24,
    EX_ESTMON = -25,
    EX_UNWCMD = -26,
    EX_INCSTG = -27,
    EX_INVSTP = -28,
    EX_ENLDEV = -29,
    EX_INVRCD = -30,
    EX_VOLCUR = -31,
    EX_VOLCUE = -32,
    EX_VOLCRE = -33,
    EX_INVVOL = -34,
    EX_CMDRJE = -35,
    EX_INVMUN = -36,
    EX_ENOUNT = -37,
    EX_ENQSER = -38,
    EX_ENOCTG = -39,
    EX_EXTCTG = -40,
    EX_ENXCTG = -41,
    EX_ENQCTG = -42,
    EX_ENPERM = -43,
    EX_ENQSIZ = -44,
    EX_ERPERM = -45,
    EX_ENOSUP = -46,
    EX_ESVOLD = -47,
    EX_EPRORT = -48,
    EX_ESPERM = -49,
    EX_ENOPOL = -50,
    EX_ENOOBJ = -51,
    EX_ENQCLP = -52,
    EX_EPPERM = -53,
    EX_ENAUTH = -54,
    EX_EGPERM = -55,
    EX_EACCES = -56,
    EX_CTXCHK = -57,
    EX_CHGOBJ = -58,
};

// Entry N names the result -N; entries 0 and 59 to 63 are the unknown code.
extern const char *const ex_msgtbl[EX_NCODES];
extern const char *const ex_causetbl[EX_NCODES];

// The table entry of a result: N for -63 <= r <= -1, 0 (the unknown code) for a result
// below -63; a result of 0 or more is no exit code and also gives 0.
int ex_entry(int result);

// The name text of a result ("[EX_REQARG] Required Arg list" for -2).
const char *ex_name(int result);

// 1 when the Cause/Action text of entry n carries the "(QARNM_LOG=%s)" placeholder.
int ex_hasarg(int n);

// The Cause/Action text of a result, with the placeholder (when the entry has one)
// replaced by logparent (null counts as empty). Writes at most size bytes, always
// terminated; returns the length of the whole text.
size_t ex_cause(char *buf, size_t size, int result, const char *logparent);

// The process exit status a result leaves: its low byte.
constexpr int ex_status(int result) { return result & 255; }
