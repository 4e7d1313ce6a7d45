// General routines: strict number parsing, the EBCDIC serial codec, mode and MU# names,
// string comparisons, the word readers and the reading of a device identification text.
#include "lib/general.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/arraymodel.h"
#include "lib/names.h"

// ---------------------------------------------------------------------------------------
// Numbers

namespace {

// Converts between raw text and the values the rest of the program uses: numbers, 12-byte serials,
// display names, words of a line and device identification bytes. strtonum accepts a number only
// when the whole text was used, and inqtoserial inherits that strictness by cutting byte ranges
// with field and passing them on. read_words feeds characters from text_getc to the wsplit
// routines, which must run in the order begin, put, end. Several results live in static buffers,
// so copy them before the next call and do not share them between threads.
bool base_ok(int base) { return base == 0 || (base >= 2 && base <= 36); }

int hexval(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The standard signed conversion of the whole text; false when anything follows the
// number or the value does not fit in 32 bits.
bool conv_signed(const char *t, int base, int32_t *out)
{
    // Checked first because strtoll need not set end for an invalid base, and the test below reads
    // through it.
    if (!base_ok(base)) return false;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(t, &end, base);
    // long long is wider than the result, so 2147483648 converts without ERANGE and is caught by
    // the INT32_MAX comparison. The *end test turns "12x" into a failure.
    if (errno == ERANGE || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

} // namespace

int32_t strtonum(const char *text, int base)
{
    if (text == nullptr || *text == '\0') return 0;
    if (text[0] == 'h' && text[1] != '\0') text++;
    int32_t v;
    // A failure and the valid text "-1" both give -1, so callers cannot tell them apart.
    return conv_signed(text, base, &v) ? v : -1;
}

uint32_t strtounum(const char *text, int base)
{
    if (text == nullptr || *text == '\0') return 0;
    if (text[0] == 'h' && text[1] != '\0') text++;
    if (!base_ok(base)) return UINT32_MAX;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, base);
    // strtoull accepts a minus sign and wraps the value: "-1" becomes the largest 64-bit number,
    // exceeds UINT32_MAX and is reported as an error.
    if (errno == ERANGE || *end != '\0' || v > UINT32_MAX) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

int64_t strtonum64(const char *text, int base)
{
    if (text == nullptr) return 0;
    bool prefix = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // Any base other than 16, or 0 with a prefix, ends in the decimal conversion below.
    // Hexadecimal digits are read by hand, so signs and blanks are refused, and sixteen F digits
    // give -1 as a value.
    if (base == 16 || (base == 0 && prefix)) {
        const char *p = prefix ? text + 2 : text;
        size_t n = std::strlen(p);
        // At most 8 digits for each of the two words.
        if (n > 16) return -1;
        uint64_t v = 0;
        for (size_t i = 0; i < n; i++) {
            int d = hexval(static_cast<unsigned char>(p[i]));
            if (d < 0) return -1;
            v = (v << 4) | static_cast<uint64_t>(d);
        }
        return static_cast<int64_t>(v);
    }
    if (*text == '\0') return 0;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || *end != '\0') return -1;
    return v;
}

int32_t strtonum_dash(const char *text, int base)
{
    if (text == nullptr || *text == '\0') return 0;
    const char *dash = std::strchr(text, '-');
    size_t n = dash ? static_cast<size_t>(dash - text) : std::strlen(text);
    char num[64];
    if (n >= sizeof num) return -1;
    std::memcpy(num, text, n);
    num[n] = '\0';
    // Reached when the text starts with the dash: "-5" gives 0, while "12-34" gives 12.
    if (n == 0) return 0;
    int32_t v;
    return conv_signed(num, base, &v) ? v : -1;
}

// ---------------------------------------------------------------------------------------
// EBCDIC serials

int32_t ebcdic2int(const unsigned char *bytes)
{
    if (bytes == nullptr) return 0;
    int64_t v = 0;
    // Twelve digits reach at most 999999999999, which fits in the 64-bit sum, so the range needs
    // checking only once, after the loop.
    for (int i = 0; i < EBCDIC_SERLEN && bytes[i] != 0; i++) {
        if (bytes[i] < 0xF0 || bytes[i] > 0xF9) return -1;
        v = v * 10 + (bytes[i] - 0xF0);
    }
    return v > INT32_MAX ? -1 : static_cast<int32_t>(v);
}

namespace {
unsigned char ebcdic_out[EBCDIC_SERLEN];
}

int int2ebcdic_buf(unsigned char *buf, int64_t number)
{
    char t[32];
    int n = std::snprintf(t, sizeof t, "%012lld", static_cast<long long>(number));
    // The width 12 is a minimum, so a number of 13 digits prints longer and is refused before buf
    // is touched. The OR below maps '0' (30h) to F0h and '9' (39h) to F9h.
    if (n != EBCDIC_SERLEN || buf == nullptr) return 0;
    for (int i = 0; i < EBCDIC_SERLEN; i++)
        buf[i] = static_cast<unsigned char>(static_cast<unsigned char>(t[i]) | 0xC0);
    return EBCDIC_SERLEN;
}

const unsigned char *int2ebcdic(int64_t number)
{
    return int2ebcdic_buf(ebcdic_out, number) ? ebcdic_out : nullptr;
}

// ---------------------------------------------------------------------------------------
// Names and comparisons

const char *mode_name(int mode)
{
    static char buf[32];
    const char *name = (mode & 1) ? "NEXALF" : "QARN";
    if (!inst_isset()) return name;
    std::snprintf(buf, sizeof buf, "%s[%d]", name, inst_get());
    return buf;
}

const char *mun_name(int muno)
{
    static char buf[16];
    if (muno <= 63)
        std::snprintf(buf, sizeof buf, "%d", muno);
    else if (muno == 64)
        return "-";
    else if (muno <= 67)
        std::snprintf(buf, sizeof buf, "h%d", muno - 64);
    else
        return "?";
    return buf;
}

int str_ndiff(const char *a, const char *b, size_t n) { return std::strncmp(a ? a : "", b ? b : "", n) != 0; }

int str_diff(const char *a, const char *b) { return std::strcmp(a ? a : "", b ? b : "") != 0; }

int str_index(const char *const *texts, int count, const char *text)
{
    if (texts == nullptr) return -1;
    // Null entries are skipped, so a table may have gaps. A null text compares as "" and finds an
    // empty entry if there is one.
    for (int i = 0; i < count; i++)
        if (texts[i] && !str_diff(texts[i], text)) return i;
    return -1;
}

// ---------------------------------------------------------------------------------------
// Word readers

void wsplit_begin(word_split *ws, argrec *rec, const char *label)
{
    ws->rec = rec;
    ws->pos = 1;
    ws->inword = false;
    ws->last = 0;
    rec->word[0] = label;
    rec->count = 1;
    rec->text[0] = '\0';
}

int wsplit_put(word_split *ws, int ch)
{
    argrec *rec = ws->rec;
    ws->last = ch;
    if (ch == EOF || ch == '\n') {
        rec->text[ws->pos] = '\0';
        return 1;
    }
    if (ch == ' ' || ch == '\t') {
        rec->text[ws->pos++] = '\0';
        ws->inword = false;
        // count includes the label, so a record holds at most 99 words from the line.
        if (rec->count >= ARG_MAXWORDS) return 1;
    } else {
        if (!ws->inword) {
            if (rec->count >= ARG_MAXWORDS) return 1;
            rec->word[rec->count++] = &rec->text[ws->pos];
            ws->inword = true;
        }
        rec->text[ws->pos++] = static_cast<char>(ch);
    }
    // pos is at most 25599 here, the last index of text, so the terminator still fits.
    if (ws->pos > ARG_MAXPOS) {
        rec->text[ws->pos] = '\0';
        return 1;
    }
    return 0;
}

void wsplit_end(word_split *ws) { ws->rec->text[ws->pos] = '\0'; }

// An interrupted read restarts the line this many times before the input counts as ended;
// any other stream error ends the input at once (a directory or a failing disk would
// otherwise fail the same way for ever).
constexpr int READ_RETRIES = 5;

int text_getc(FILE *stream)
{
    const int ch = std::getc(stream);
    if (ch != '\r') return ch;
    const int next = std::getc(stream);
    if (next == '\n') return next;
    // Pushes back the one character read ahead, so a lone carriage return is delivered without
    // losing its successor.
    if (next != EOF) std::ungetc(next, stream);
    return ch;
}

argrec *read_words(FILE *stream, const char *label, argrec *rec)
{
    if (stream == nullptr || rec == nullptr) return nullptr;
    word_split ws;
    for (int tries = 0;; tries++) {
        wsplit_begin(&ws, rec, label);
        // Cleared so that an EINTR left from earlier work cannot make another stream error look
        // like an interruption.
        errno = 0;
        int ch;
        do {
            ch = text_getc(stream);
        } while (!wsplit_put(&ws, ch));
        wsplit_end(&ws);
        if (ch != EOF || !std::ferror(stream)) break;
        if (errno != EINTR || tries >= READ_RETRIES) return nullptr;
        // The error flag stays set until cleared, and ferror would report the old failure again at
        // the next end of input.
        std::clearerr(stream);
    }
    return ws.last == EOF ? nullptr : rec;
}

argrec *split_words(const char *label, argrec *rec, int sep)
{
    if (rec == nullptr) return nullptr;
    rec->word[0] = label;
    rec->count = 1;
    rec->text[0] = '\0';
    bool start = true;
    int pos = 1;
    for (; pos <= ARG_MAXPOS; pos++) {
        unsigned char c = static_cast<unsigned char>(rec->text[pos]);
        if (c == '\0') break;
        if (c == ' ' || c == '\t' || (sep != 0 && c == static_cast<unsigned char>(sep))) {
            rec->text[pos] = '\0';
            start = true;
            continue;
        }
        if (start) {
            // The word that would exceed the limit is cut off by the terminator after the loop.
            // Repeated separators make no empty words: "a,,b" with ',' gives a count of 3, label
            // included.
            if (rec->count >= ARG_MAXWORDS) break;
            rec->word[rec->count++] = &rec->text[pos];
            start = false;
        }
    }
    rec->text[pos] = '\0';
    return rec;
}

// ---------------------------------------------------------------------------------------
// Device identification text

namespace {

char inq_port[13];
char inq_extra[17];

// strtonum of bytes [from, to] of the 36-byte copy.
int32_t field(const unsigned char *t, int from, int to, int base)
{
    char num[INQ_IDTEXTLEN + 1];
    int n = to - from + 1;
    std::memcpy(num, t + from, static_cast<size_t>(n));
    num[n] = '\0';
    return strtonum(num, base);
}

// out needs len + 1 bytes; the callers pass 12 for inq_port[13] and 16 for inq_extra[17].
void text_of(char *out, const unsigned char *t, int from, int len)
{
    std::memcpy(out, t + from, static_cast<size_t>(len));
    out[len] = '\0';
}

} // namespace

int inqtoserial(const unsigned char *text, int32_t *serial, int32_t *ldev, const char **port,
                const char **extra)
{
    std::strcpy(inq_port, "-");
    std::strcpy(inq_extra, "-");
    if (port) *port = inq_port;
    if (extra) *extra = inq_extra;
    if (text == nullptr) return -1;
    unsigned char t[INQ_IDTEXTLEN];
    std::memcpy(t, text, sizeof t);
    bool zero = true;
    for (unsigned char c : t) zero = zero && c == 0;
    if (zero) return -1;

    int32_t sn = -1, ld = -1;
    am_hit hit = am_match_ident(t, sizeof t);
    if (hit.group == AM_V2) {
        ld = field(t, 16, 19, 16);
        bool s2 = hit.code->kind == AM_DIGIT;
        sn = field(t, am_longserial(hit.code) ? 11 : 12, 15, 16);
        if (s2 && sn >= 0) {
            int32_t series = field(t, 8, 10, 10);
            // With series 502 and serial digits 1234h (4660) this gives 4660 + 2 * 100000 =
            // 204660. A series below 500 can turn the sum negative, which becomes -1.
            int64_t v = series < 0 ? -1 : sn + int64_t(series - 500) * 100000;
            sn = (v < 0 || v > INT32_MAX) ? -1 : static_cast<int32_t>(v);
        }
    } else if (hit.group == AM_V1) {
        // The conversion refuses a trailing blank, so a four-digit number must stop at byte 17.
        ld = field(t, 14, t[18] == ' ' ? 17 : 18, 10);
        sn = field(t, 5, 12, 10);
    } else if (hit.group == AM_V3) {
        ld = field(t, 16, 19, 10);
        sn = field(t, hit.code->kind == AM_DIGIT ? 8 : 12, 15, 10);
    } else if (std::memcmp(t, "$-CM", 4) == 0) {
        if (t[5] == '$') {
            sn = field(t, 6, 13, 16);
            if (t[15] == '$')
                ld = field(t, 16, 19, 16);
            else
                text_of(inq_extra, t, 16, 16);
        } else {
            // This form carries a port instead of a serial, so serial stays -1. The extra text
            // from byte 20 ends exactly at the last of the 36 bytes.
            text_of(inq_port, t, 6, 12);
            if (t[19] == '$')
                ld = field(t, 20, 23, 16);
            else
                text_of(inq_extra, t, 20, 16);
        }
    }
    if (serial) *serial = sn;
    if (ldev) *ldev = ld;
    return 0;
}
