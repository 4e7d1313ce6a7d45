// Child processes with piped output: a system program started from an argument vector
// (never through a shell), its standard output read byte by byte or line by line; the merged
// environment list; console echo.
//
// Divisions: program lookup; spawn and close; readers; environment; console.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "lib/qarndg.h"
#include "osd/hostroot.h"
#include "osd/spawn.h"
#include "osd/sqarnwin.h"
#include "osd/winerr.h"

extern char **environ;

namespace {
constexpr const char *SRC = "sqarnwin";
constexpr int PIPE_READSZ = 4096;

// The host program for a system program name: a bare "name.exe" is the file of that name in
// the Windows directory's System32 when there is one, else "name" on the PATH; a name with a
// backslash is a Windows path below the emulation root.
std::string program_path(const std::string &prog)
{
    if (prog.find('\\') != std::string::npos) {
        std::string p;
        if (hostroot_map(prog.c_str(), p) == 0) return p;
        return prog;
    }
    if (prog.find('/') != std::string::npos) return prog;
    size_t n = prog.size();
    if (n > 4 && strcasecmp(prog.c_str() + n - 4, ".exe") == 0) {
        std::string sys = hostroot_windir() + "/System32/" + prog;
        struct stat st;
        if (::stat(sys.c_str(), &st) == 0) return sys;
        return prog.substr(0, n - 4);
    }
    return prog;
}

pipe_file *spawn_words(int *hproc, std::vector<std::string> argv, const char *const *extra)
{
    *hproc = -1;
    if (argv.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    argv[0] = program_path(argv[0]);
    std::vector<std::string> env;
    spawn_opts opts;
    if (extra) {
        env = spawn_environ();
        for (const char *const *e = extra; *e; ++e) env.emplace_back(*e);
        opts.env = &env;
    }
    pid_t pid = -1;
    int fd = -1;
    const int rc = spawn_piped(argv, opts, false, &pid, &fd);
    if (rc == SPAWN_NOPIPE) {
        qarndg_callerr(QDG_REPORT, SRC, "#CreatePipe", "pipe_spawn");
        return nullptr;
    }
    if (rc != 0) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            qarndg_callerr(QDG_REPORT, SRC, "#CreateProcess", "pipe_spawn");
        return nullptr;
    }
    *hproc = int(pid);
    auto *pf = new (std::nothrow) pipe_file;
    if (!pf) {
        ::close(fd);
        return nullptr;
    }
    pf->fd = fd;
    pf->pos = 0;
    pf->lim = 0;
    return pf;
}

int fill(pipe_file *pf, int at)
{
    ssize_t k;
    do k = ::read(pf->fd, pf->data + at, PIPE_READSZ);
    while (k < 0 && errno == EINTR);
    return k > 0 ? int(k) : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Spawn and close

pipe_file *pipe_spawn(int *hproc, const char *cmdline, const char *const *extra_env)
{
    int dummy;
    if (!hproc) hproc = &dummy;
    return spawn_words(hproc, split_cmdline(cmdline ? cmdline : ""), extra_env);
}

int pipe_close(int hproc, pipe_file *pf)
{
    // The pipe is closed before the wait: a child still writing to a reader that stopped
    // early then ends instead of blocking on a full pipe for ever.
    if (pf) {
        if (pf->fd >= 0) ::close(pf->fd);
        delete pf;
    }
    if (hproc <= 0) return -1;
    int code = 0;
    if (spawn_wait(pid_t(hproc), &code) != 1) return -1;
    return code;
}

static int drain(int h, pipe_file *pf)
{
    if (!pf) {
        if (h > 0) pipe_close(h, nullptr); // the reader could not be allocated: reap the child
        return -1;
    }
    while (pipe_getc(pf) != -1) {}
    return pipe_close(h, pf);
}

int pipe_system(const char *cmdline)
{
    int h = -1;
    pipe_file *pf = pipe_spawn(&h, cmdline, nullptr);
    return drain(h, pf);
}

int pipe_system_argv(const char *const *argv)
{
    std::vector<std::string> words;
    for (const char *const *a = argv; a && *a; ++a) words.emplace_back(*a);
    int h = -1;
    pipe_file *pf = spawn_words(&h, words, nullptr);
    return drain(h, pf);
}

// ---------------------------------------------------------------------------------------
// Readers

int pipe_getc(pipe_file *pf)
{
    if (!pf) return -1;
    if (pf->pos >= pf->lim) {
        int n = fill(pf, 0);
        if (n <= 0) return -1;
        pf->pos = 0;
        pf->lim = n;
    }
    if (pf->data[pf->pos] == '\r' && pf->pos == pf->lim - 1) {
        // A carriage return that ends a read: fetch what follows, so a line feed behind it
        // in the next read still pairs with it.
        pf->data[0] = '\r';
        int n = fill(pf, 1);
        pf->pos = 0;
        pf->lim = 1 + n;
        if (n <= 0) {
            pf->pos = 1;
            return '\r';
        }
    }
    int c = pf->data[pf->pos];
    if (c == '\r' && pf->pos + 1 < pf->lim && pf->data[pf->pos + 1] == '\n') {
        ++pf->pos;
        c = '\n';
    }
    ++pf->pos;
    return c;
}

argrec *pipe_getargs(pipe_file *pf, const char *name, argrec *rec)
{
    std::memset(rec, 0, sizeof *rec);
    word_split ws;
    wsplit_begin(&ws, rec, name);
    int c;
    do c = pipe_getc(pf);
    while (!wsplit_put(&ws, c == -1 ? EOF : c));
    wsplit_end(&ws);
    return c == -1 ? nullptr : rec;
}

// ---------------------------------------------------------------------------------------
// Environment

int mrgenv(const char *const *extra, const char **dest)
{
    int n = 0;
    for (char **e = environ; e && *e; ++e) {
        if (dest) dest[n] = *e;
        ++n;
    }
    for (const char *const *e = extra; e && *e; ++e) {
        if (dest) dest[n] = *e;
        ++n;
    }
    if (dest) dest[n] = nullptr;
    return n + 1;
}

// ---------------------------------------------------------------------------------------
// Console

int setconecho(int off)
{
    termios t;
    if (::tcgetattr(STDIN_FILENO, &t) != 0) return 0;
    if (off == 1)
        t.c_lflag &= ~tcflag_t(ECHO);
    else
        t.c_lflag |= ECHO;
    return ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0 ? 1 : 0;
}
