// Running the tools: command lines kept as the log shows them beside the argument vector
// that is really started (no command interpreter: no text from a request or a tool's output
// can change what runs), the run for an exit code, the piped run, and the texts taken from
// tool columns.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "osd/spawn.h"
#include "sra/sra.h"

sra_cmd cmd_begin(int tool) {
    sra_cmd c;
    c.text = g_sra.tools[tool].text;
    c.argv.push_back(g_sra.tools[tool].exe);
    return c;
}

void cmd_add(sra_cmd& c, std::string_view word) {
    c.text += ' ';
    c.text += word;
    if (!word.empty()) c.argv.emplace_back(word);
}

void cmd_add(sra_cmd& c, long n) { cmd_add(c, std::to_string(n)); }

void cmd_redir(sra_cmd& c, const char* operand) {
    c.text += ' ';
    c.text += operand;
    if (std::strstr(operand, "2>NUL")) c.err_null = true;
    if (std::strstr(operand, "1>NUL")) c.out_null = true;
}

const char* quiet_operand() { return g_sra.loglvl < 3 ? "2>NUL" : ""; }

namespace {

// A command line too long for the system's buffer is refused whole, never cut.
bool cmd_fits(const sra_cmd& c) {
    if (c.text.size() <= SRA_CMDLINE_MAX) return true;
    sra_log(1, "[run_cmd] : The command line is longer than %zu characters -> [%s].\n",
            SRA_CMDLINE_MAX, c.text.c_str());
    return false;
}

spawn_opts cmd_opts(const sra_cmd& c) {
    spawn_opts o;
    o.in_fd = SPAWN_NULL;
    o.out_fd = c.out_null ? SPAWN_NULL : SPAWN_INHERIT;
    o.err_fd = c.err_null ? SPAWN_NULL : SPAWN_INHERIT;
    return o;
}

}  // namespace

sra_result run_cmd(const sra_cmd& c) {
    if (!cmd_fits(c)) return SRA_NOSHELL;
    std::fflush(nullptr);  // the child may share our standard output or error
    pid_t pid = -1;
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

bool pipe_open(sra_pipe& p, const sra_cmd& c) {
    p = sra_pipe{};
    p.text = c.text;
    if (!cmd_fits(c)) return false;
    std::fflush(nullptr);
    int fd = -1;
    if (spawn_piped(c.argv, cmd_opts(c), false, &p.pid, &fd) != 0) {
        sra_log_syserr(c.text.c_str(), "popen", errno);
        return false;
    }
    p.rd.fp = ::fdopen(fd, "r");
    if (!p.rd.fp) {
        const int e = errno;
        ::close(fd);
        spawn_wait(p.pid, nullptr);
        sra_log_syserr(c.text.c_str(), "popen", e);
        return false;
    }
    return true;
}

int pipe_close(sra_pipe& p) {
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
int col_num(const char* s) {
    if (!s) return 0;
    const long long v = std::strtoll(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int col_int(const char* s) {
    if (s && s[0] == '-') return -1;
    return col_num(s);
}

int sra_atoi(const char* s) { return col_num(s); }

std::string wwn_fmt(std::string_view text, size_t len) {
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

std::string xml_esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += ch;
        }
    }
    return out;
}
