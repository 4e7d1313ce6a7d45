// Running the tools: command lines kept as the log shows them beside the argument vector
// that is really started (no command interpreter: no text from a request or a tool's output
// can change what runs), the run for an exit code, the piped run, and the texts taken from
// tool columns.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "osd/spawn.h"
#include "sra/sra.h"

sra_cmd cmd_begin(int tool)
{
    sra_cmd c;
    c.text = g_sra.tools[tool].text;
    c.argv.push_back(g_sra.tools[tool].exe);
    return c;
}

void cmd_add(sra_cmd &c, std::string_view word)
{
    c.text += ' ';
    c.text += word;
    if (!word.empty()) c.argv.emplace_back(word);
}

void cmd_add(sra_cmd &c, long n) { cmd_add(c, std::to_string(n)); }

void cmd_redir(sra_cmd &c, const char *operand)
{
    c.text += ' ';
    c.text += operand;
    if (std::strstr(operand, "2>NUL")) c.err_null = true;
    if (std::strstr(operand, "1>NUL")) c.out_null = true;
}

const char *quiet_operand() { return g_sra.loglvl < 3 ? "2>NUL" : ""; }

namespace {

// A command line too long for the system's buffer is refused whole, never cut.
bool cmd_fits(const sra_cmd &c)
{
    if (c.text.size() <= SRA_CMDLINE_MAX) return true;
    sra_log(1, "[run_cmd] : The command line is longer than %zu characters -> [%s].\n", SRA_CMDLINE_MAX,
            c.text.c_str());
    return false;
}

spawn_opts cmd_opts(const sra_cmd &c)
{
    spawn_opts o;
    o.in_fd = SPAWN_NULL;
    o.out_fd = c.out_null ? SPAWN_NULL : SPAWN_INHERIT;
    o.err_fd = c.err_null ? SPAWN_NULL : SPAWN_INHERIT;
    return o;
}

} // namespace

sra_result run_cmd(const sra_cmd &c)
{
    if (!cmd_fits(c)) return SRA_NOSHELL;
    std::fflush(nullptr); // the child may share our standard output or error
    spawn_pid pid = -1;
    if (spawn_argv(c.argv, cmd_opts(c), &pid) != 0) {
        sra_log_syserr("system()", c.text.c_str(), errno);
        return SRA_NOSHELL;
    }
    int code = 0;
    if (spawn_wait(pid, &code) != 1) {
        sra_log_syserr("system()", c.text.c_str(), errno);
        return SRA_NOSHELL;
    }
    return static_cast<sra_result>(code);
}

bool pipe_open(sra_pipe &p, const sra_cmd &c)
{
    p = sra_pipe{};
    p.text = c.text;
    if (!cmd_fits(c)) return false;
    std::fflush(nullptr);
    if (spawn_piped_stream(c.argv, cmd_opts(c), &p.pid, &p.rd.fp) != 0) {
        sra_log_syserr(c.text.c_str(), "popen", errno);
        return false;
    }
    return true;
}

int pipe_close(sra_pipe &p)
{
    if (p.rd.fp) std::fclose(p.rd.fp);
    p.rd.fp = nullptr;
    int code = -1;
    if (p.pid > 0 && spawn_wait(p.pid, &code) != 1) code = -1;
    p.pid = -1;
    if (p.rd.error) {
        sra_log_syserr(p.text.c_str(), "read", p.rd.error);
        return static_cast<int>(SRA_NOPIPE);
    }
    return code;
}

// The original host's long is 32 bits wide, so its strtol saturates there.
int col_num(const char *s)
{
    if (!s) return 0;
    const long long v = std::strtoll(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int col_int(const char *s)
{
    if (s && s[0] == '-') return -1;
    return col_num(s);
}

int sra_atoi(const char *s) { return col_num(s); }

std::string wwn_fmt(std::string_view text, size_t len)
{
    if (text.size() < len) len = text.size();
    std::string out;
    out.reserve(len + len / 2);
    for (size_t i = 0; i < len; ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch >= 0x60 && ch <= 0x7F) ch -= 0x20;
        out += static_cast<char>(ch);
        if (i % 2 == 1 && i + 1 < len) out += ':';
    }
    return out;
}

namespace {

// The length of the UTF-8 sequence of an XML character at p (n bytes left), or 0 when the
// bytes there are no such character: not UTF-8 (a stray, overlong or cut sequence, a
// surrogate, beyond U+10FFFF) or a code point that XML 1.0 does not allow (U+FFFE, U+FFFF).
size_t xml_char_len(const unsigned char *p, size_t n)
{
    const unsigned char c = p[0];
    size_t len;
    uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, cp = c & 0x07;
    else
        return 0;
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return len;
}

} // namespace

// Tools may print any bytes; the response is UTF-8 XML 1.0, so every byte that is no XML
// character (a control character, a byte that is not UTF-8) becomes U+FFFD, and tab, line
// feed and carriage return travel as character references so that an attribute keeps them.
std::string xml_esc(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    int replaced = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char ch = p[i];
        switch (ch) {
        case '&':
            out += "&amp;";
            ++i;
            continue;
        case '<':
            out += "&lt;";
            ++i;
            continue;
        case '>':
            out += "&gt;";
            ++i;
            continue;
        case '"':
            out += "&quot;";
            ++i;
            continue;
        case '\'':
            out += "&apos;";
            ++i;
            continue;
        case '\t':
            out += "&#9;";
            ++i;
            continue;
        case '\n':
            out += "&#10;";
            ++i;
            continue;
        case '\r':
            out += "&#13;";
            ++i;
            continue;
        default: break;
        }
        const size_t len = ch < 0x20 || ch == 0x7F ? 0 : xml_char_len(p + i, text.size() - i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++replaced;
            ++i;
            continue;
        }
        out.append(text.data() + i, len);
        i += len;
    }
    if (replaced)
        sra_log(3, "[xml_esc] : %d byte(s) that are no XML character replaced in '%s'.\n", replaced,
                out.c_str());
    return out;
}
