// The pool table: one line per pool from the GETPOOLINFO reply that lcmd_getpoolinfo keeps
// in a pool record, under a header line printed before the first one. The columns follow the
// pool's kind; a value the kind or the array does not give prints "-". Telling the two kinds
// of tiered pools apart may take the pool's tiering monitor (GETPOOLINFO/QTRPM).
//
// A row is built whole and written through the one user-message printer, so that nothing of
// it reaches standard output while messages are off.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "arraycfg/requests.h"
#include "lib/usermsg.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

using namespace parm_poolinfo;

namespace {

// Formats a pool record as one fixed-width text row and, where the record cannot settle the type
// of a tiered pool, asks the array. pool_row_print drives the work: put_columns appends the cells
// up to PM, pool_type_text supplies the type, and the name comes last. The header state travels
// through its argument and return value, so a caller printing several pools passes each result
// into the next call.
constexpr uint8_t SC_POOLINFO = 0x81;

// The column widths here match the formats and the dash fillers in put_columns, so a change to one
// needs the same change in the other.
const char *const HEADER =
    "PID  POLS U(%)  LCNT SSCNT Available(MB) Capacity(MB) Snap_Used(MB) TL_CAP(MB) BM  "
    "TR_CAP(MB)  RCNT   Seq# Num LDEV# W(%) H(%) STIP    VCAP(%) TYPE PM PT  POOL_NAME\n";

void add(std::string &row, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string &row, const char *fmt, ...)
{
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, which may exceed the buffer. The append is then
    // capped at 127 bytes, leaving out the terminator; a negative result adds nothing.
    if (n > 0) row.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

const char *status_name(uint8_t s)
{
    static const char *const names[5] = {"   -", "POLN", "POLF", "POLS", "POLE"};
    return s <= 4 ? names[s] : "   -";
}

const char *bm_name(uint8_t b48, uint8_t b49)
{
    static const char *const names[4] = {"FB", "PB", "PF", "NB"};
    if (b48 == 0 && b49 == 0) return "- ";
    // With both bytes in 1..2 the index runs 0..3: (1,1) gives FB, (2,1) PB, (1,2) PF and (2,2)
    // NB. Other pairs may fall outside the table, as (1,0) does with -2, and print a dash.
    int i = b48 + 2 * b49 - 3;
    return i >= 0 && i <= 3 ? names[i] : "- ";
}

// The tiering monitor request: GETPOOLINFO with block byte 1 = 1.
void qtrpm_req(lcmd_msg *m, const areq_ctx *c, int unit, int pool)
{
    areq_init(m, c, SC_POOLINFO);
    m->desc.unit = unit;
    m->desc.objno = uint16_t(pool);
    m->parm[FORM] = 1;
}

const char *const QTRPM_OP = "GETPOOLINFO/QTRPM";

// The columns of a row from PID to PM.
void put_columns(std::string &row, const uint8_t *b, int pool, int flags, int32_t serial)
{
    const bool thin = b[KIND] == 1;
    const bool ext = b[EXT] != 0;
    // The snapshot byte counts only when EXT is set, so the columns that depend on it fall back to
    // dashes otherwise.
    const bool snaps = ext && b[SNAPS] == 1;
    if (thin) {
        add(row, "%03d  %4s %3d %6d", pool, status_name(b[STATUS]), b[USED], int32_t(get_be32(b + COUNT)));
        if (snaps)
            add(row, " %5d", int32_t(get_be32(b + SSCNT)));
        else
            row += "     -";
    } else {
        add(row, "%03d  %4s %3d", pool, status_name(b[STATUS]), b[USED]);
        // The same COUNT field lands under LCNT for kind 1 and under SSCNT for the others.
        add(row, "      - %5d", int32_t(get_be32(b + COUNT)));
    }
    add(row, "  %12" PRIu64 " %12" PRIu64, get_be48(b + AVAIL), get_be48(b + CAPACITY));
    if (thin && snaps)
        add(row, "  %12" PRIu64, get_be48(b + SNAP_USED));
    else
        row += "             -";
    if (thin)
        add(row, " %10" PRIu64 " %-2s", get_be48(b + TL_CAP), bm_name(b[BM1], b[BM2]));
    else
        row += "          - - ";
    if (thin && ext)
        add(row, " %11" PRIu64 " %5d", get_be48(b + TR_CAP), get_be16(b + RCNT));
    else
        row += "           -     -";
    add(row, " %6d %3d", serial, get_be16(b + NUM));
    add(row, (flags & 0x2000) ? " %5x" : " %5d", get_be16(b + LDEV));
    if (thin && b[WARN] != 0)
        add(row, "  %3d", b[WARN]);
    else
        row += "    -";
    if (b[HIGH] != 0)
        add(row, "  %3d", b[HIGH]);
    else
        row += "    -";
    if (thin && ext)
        row += b[STIP] == 1 ? " YES" : b[STIP] == 2 ? " NO " : " -  ";
    else
        row += " -  ";
    // The top bit of the flag byte says whether the value is there; 0xFFFF then means no limit.
    // The three forms are all 12 characters wide.
    if (thin && (b[VCAP_FLAG] & 0x80)) {
        if (get_be16(b + VCAP) == 0xFFFF)
            row += "   UNLIMITED";
        else
            add(row, "   %9d", get_be16(b + VCAP));
    } else {
        row += "           -";
    }
    add(row, " %4s", b[MF] != 0 ? "M/F " : "OPEN");
    if (b[PM2] != 0)
        add(row, " %2s", b[PM] == 1 ? "ST" : "NT");
    else
        add(row, " %c ", b[PM] == 1 ? 'S' : 'N');
}

} // namespace

int lcmd_getpoolinfo_qtrpm(areq_res *r, int pool, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    qtrpm_req(&m, c, c->unit_id, pool);
    areq_put_selector(&m, c->serial_sel);
    int rc = areq_send(&m, name, QTRPM_OP);
    if (rc < 0) return rc;
    areq_keep_reply(r, &m);
    return 0;
}

int lcmd_getpoolinfo_qtrpm_unit(const pairvol *rec, areq_res *r, int pool, const char *name)
{
    // There is no caller context on this path, so an empty one serves to set up the message, and
    // the unit comes from the record.
    static const areq_ctx none;
    lcmd_msg m;
    qtrpm_req(&m, &none, rec->l.unit, pool);
    int rc = areq_send(&m, name, QTRPM_OP);
    if (rc < 0) return rc;
    std::memcpy(r->reply, m.parm, CMD_PARMSZ);
    return 0;
}

// The output needs room for four bytes, three letters and the terminator. On failure it is left as
// an empty string.
int pool_type_text(const areq_ctx *ctx, const pairvol *rec, int pool, char *out, const char *name)
{
    out[0] = 0;
    const uint8_t *b = rec->l.poolinfo;
    const char *t = "-";
    if (b[KIND] == 0) {
        t = b[PM2] != 0 ? "ZW" : "CW";
    } else if (b[KIND] == 1 && b[TIERED] == 0) {
        t = b[EXT] != 0 && b[DM] == 1 ? "DM" : "QVN";
    } else if (b[KIND] == 1) {
        bool first;
        // A non-zero flag in the record settles the type without a request. Zero leaves it open,
        // and only then is the tiering monitor read.
        if (b[TIERFLAG] != 0) {
            first = b[TIERFLAG] == 1;
        } else {
            // Pool -1 means that no request may be sent, so the open case ends here.
            if (pool == -1) return AREQ_NOSUP;
            areq_res q;
            int rc;
            if (ctx) {
                q.ctx = ctx;
                rc = lcmd_getpoolinfo_qtrpm(&q, pool, name);
            } else {
                rc = lcmd_getpoolinfo_qtrpm_unit(rec, &q, pool, name);
            }
            if (rc < 0) return rc;
            first = q.reply[TIERFLAG] != 0;
        }
        t = first ? "RT" : "QTR";
    }
    std::strcpy(out, t);
    return 0;
}

int pool_row_print(const char *name, const pairvol *rec, int pool, int flags, const areq_ctx *ctx,
                   bool noquery, int header)
{
    const uint8_t *b = rec->l.poolinfo;
    // A pool with status 0 prints nothing and leaves the header pending for the next pool that has
    // a row.
    if (b[STATUS] == 0) return header;
    if (header > 0) {
        // The header text contains percent signs, so it is passed as an argument and not as the
        // format.
        umsg_out("%s", HEADER);
        header = 0;
    }
    std::string row;
    put_columns(row, b, pool, flags, rec->l.serial);
    char type[4];
    int rc = pool_type_text(noquery ? nullptr : ctx, rec, noquery ? -1 : pool, type, name);
    // The columns already built are still printed, without type and name, and the error code is
    // returned in place of the header state.
    if (rc < 0) {
        umsg_out("%s\n", row.c_str());
        return rc;
    }
    add(row, " %-3s", type);
    // The name field holds 32 bytes; a name that fills it has no terminator.
    const size_t len = strnlen(reinterpret_cast<const char *>(b + NAME), NAME_MAX);
    row += ' ';
    if (len)
        row.append(reinterpret_cast<const char *>(b + NAME), len);
    else
        row += '-';
    umsg_out("%s\n", row.c_str());
    return header;
}
