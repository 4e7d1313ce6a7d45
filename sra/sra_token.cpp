// The line tokenizer that reads both the XML request and the tools' output: a line is cut
// into tokens at blanks, tabs, carriage returns, '"', '<' and '>'; there is no XML parser.
//
// A line holds at most 99 tokens and 2046 characters; what does not fit comes back from
// the next call as a new line, always at a token boundary, so no token is cut in two.
#include <cerrno>

#include "sra/sra.h"

namespace {

// An interrupted read is retried this often before it counts as a read error.
constexpr int EINTR_RETRIES = 100;

bool is_sep(int ch)
{
    return ch == ' ' || ch == '"' || ch == '<' || ch == '>' || ch == '\t' || ch == '\r' || ch == '\0';
}

// The next character: kept-back ones first. EOF at the end of the input or on a read error
// (err then holds the error number).
int next_char(token_reader &rd, int &err)
{
    err = 0;
    if (!rd.pending.empty()) {
        const unsigned char ch = static_cast<unsigned char>(rd.pending.front());
        rd.pending.erase(0, 1);
        return ch;
    }
    if (!rd.fp) return EOF;
    for (int tries = 0;; ++tries) {
        errno = 0;
        const int ch = getc_unlocked(rd.fp); // one thread reads each stream
        if (ch != EOF) return ch;
        if (!std::ferror(rd.fp)) return EOF;
        err = errno ? errno : EIO;
        if (err != EINTR || tries >= EINTR_RETRIES) return EOF;
        std::clearerr(rd.fp);
    }
}

} // namespace

token_line *read_tokens(token_reader &rd, const char *name, token_line &tl)
{
    tl.count = 1;
    tl.tok[0] = name;
    tl.buf[0] = 0;
    tl.read_error = false;
    tl.error_no = 0;

    int pos = 1;
    int last_sep = 0;
    int tok_start = 0;
    bool any = false;
    bool at_end = false;
    while (pos < TOK_BUF - 1) {
        int err = 0;
        const int ch = next_char(rd, err);
        if (ch == EOF) {
            if (err) {
                tl.read_error = true;
                tl.error_no = err;
                rd.error = err;
                tl.count = 1;
                tl.buf[0] = 0;
                return nullptr;
            }
            at_end = true;
            break;
        }
        any = true;
        if (ch == '\n') break;
        if (is_sep(ch)) {
            tl.buf[pos] = 0;
            last_sep = pos++;
            continue;
        }
        if (pos == 1 || last_sep == pos - 1) {
            if (tl.count == TOK_SLOTS) { // no slot left: the token starts the next line
                rd.pending.insert(rd.pending.begin(), static_cast<char>(ch));
                break;
            }
            tl.tok[tl.count++] = &tl.buf[pos];
            tok_start = pos;
        }
        tl.buf[pos++] = static_cast<char>(ch);
    }
    // A full buffer ends inside a token: unless that token fills the whole line, it goes
    // back whole to start the next line.
    if (pos == TOK_BUF - 1 && last_sep != pos - 1 && tok_start > 1) {
        rd.pending.insert(0, &tl.buf[tok_start], static_cast<size_t>(pos - tok_start));
        --tl.count;
        pos = tok_start;
    }
    tl.buf[pos] = 0;
    if (at_end && !any) return nullptr;
    return &tl;
}
