// Argument-vector spawn on posix_spawn, with pipes and file actions.
#include "osd/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "osd/winerr.h"

// Starts child processes from argument vectors through posix_spawn and collects their exit status.
// Both spawn_argv and spawn_piped build a file-action list and pass it to do_spawn, which adds the
// redirections, working directory, environment and process group before it starts the program. The
// stream variant sits on top of the pipe variant. A caller keeps the pid it gets back and passes
// it to spawn_wait, which reaps the child. A command line in one text goes through split_cmdline
// first.
extern char **environ;

namespace {

// Owns the action list so that each return path destroys it once; a copy would destroy it a second
// time.
struct file_actions {
    posix_spawn_file_actions_t fa;
    file_actions() { posix_spawn_file_actions_init(&fa); }
    ~file_actions() { posix_spawn_file_actions_destroy(&fa); }
    file_actions(const file_actions &) = delete;
    file_actions &operator=(const file_actions &) = delete;
};

int add_redirect(file_actions &a, int spec, int target)
{
    if (spec == SPAWN_INHERIT) return 0;
    if (spec == SPAWN_NULL)
        return posix_spawn_file_actions_addopen(&a.fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                                0);
    return posix_spawn_file_actions_adddup2(&a.fa, spec, target);
}

int do_spawn(const std::vector<std::string> &argv, const spawn_opts &opts, file_actions &a, pid_t *pid)
{
    if (argv.empty() || argv[0].empty()) return winerr_set_errno(EINVAL);
    // The child carries out the actions in this order, so an err_fd of 1 follows the new standard
    // output. The directory change comes before the exec, so a relative argv[0] that holds a '/'
    // is looked up from opts.cwd.
    int rc = add_redirect(a, opts.in_fd, 0);
    if (!rc) rc = add_redirect(a, opts.out_fd, 1);
    if (!rc) rc = add_redirect(a, opts.err_fd, 2);
    if (!rc && opts.cwd) rc = posix_spawn_file_actions_addchdir_np(&a.fa, opts.cwd);
    if (rc) return winerr_set_errno(rc);

    std::vector<char *> av;
    av.reserve(argv.size() + 1);
    for (const auto &s : argv) av.push_back(const_cast<char *>(s.c_str()));
    av.push_back(nullptr);
    std::vector<char *> ev;
    char **envp = environ;
    if (opts.env) {
        ev.reserve(opts.env->size() + 1);
        for (const auto &s : *opts.env) ev.push_back(const_cast<char *>(s.c_str()));
        ev.push_back(nullptr);
        envp = ev.data();
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (opts.own_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    // The search uses this process's PATH, not one given in opts.env.
    const bool search = opts.search_path && argv[0].find('/') == std::string::npos;
    rc = search ? posix_spawnp(pid, av[0], &a.fa, &attr, av.data(), envp)
                : posix_spawn(pid, av[0], &a.fa, &attr, av.data(), envp);
    posix_spawnattr_destroy(&attr);
    if (rc) return winerr_set_errno(rc);
    return 0;
}

} // namespace

int spawn_argv(const std::vector<std::string> &argv, const spawn_opts &opts, pid_t *pid)
{
    file_actions a;
    return do_spawn(argv, opts, a, pid);
}

int spawn_piped(const std::vector<std::string> &argv, const spawn_opts &opts, bool with_stderr, pid_t *pid,
                int *read_fd)
{
    int p[2];
    // Both ends close on exec, but the dup2 copies at 1 and 2 stay open in the child. Once the
    // parent closes its write end, the reader sees the end of file when the last copy closes.
    if (::pipe2(p, O_CLOEXEC) != 0) {
        winerr_set_errno(errno);
        return SPAWN_NOPIPE;
    }
    spawn_opts o = opts;
    o.out_fd = p[1];
    if (with_stderr) o.err_fd = p[1];
    file_actions a;
    const int rc = do_spawn(argv, o, a, pid);
    const int err = errno;
    ::close(p[1]);
    if (rc != 0) {
        ::close(p[0]);
        errno = err;
        return rc;
    }
    *read_fd = p[0];
    return 0;
}

int spawn_wait(pid_t pid, int *code, bool nohang, bool *signaled)
{
    int st = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &st, nohang ? WNOHANG : 0);
        if (r == pid) break;
        if (r == 0) return 0;
        if (errno == EINTR) continue;
        return winerr_set_errno(errno);
    }
    if (signaled) *signaled = WIFSIGNALED(st);
    // Signal 9 gives 137, which a plain exit(137) gives too; only *signaled tells them apart.
    if (code) *code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return 1;
}

std::vector<std::string> split_cmdline(const char *line)
{
    std::vector<std::string> words;
    if (!line) return words;
    const char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (!*p) break;
        std::string w;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r'))) {
            if (*p == '\\') {
                size_t n = 0;
                while (*p == '\\') {
                    ++n;
                    ++p;
                }
                if (*p == '"') {
                    w.append(n / 2, '\\');
                    // Three backslashes and a quote give one backslash and a literal quote. With
                    // an even count the quote stays unread, and the next turn toggles on it.
                    if (n % 2) {
                        w += '"';
                        ++p;
                    }
                } else {
                    w.append(n, '\\');
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') { // "" inside quotes is a literal quote
                    w += '"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
            } else {
                w += *p++;
            }
        }
        // An empty pair of quotes still yields an empty word, and an unclosed quote runs to the
        // end of the line.
        words.push_back(std::move(w));
    }
    return words;
}

std::vector<std::string> spawn_environ()
{
    std::vector<std::string> out;
    for (char **e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

int spawn_setenv(const char *name, const char *value) { return ::setenv(name, value, 1); }

int spawn_piped_stream(const std::vector<std::string> &argv, const spawn_opts &opts, pid_t *pid,
                       std::FILE **out)
{
    *out = nullptr;
    int fd = -1;
    if (spawn_piped(argv, opts, false, pid, &fd) != 0) return -1;
    *out = ::fdopen(fd, "r");
    if (!*out) {
        const int e = errno;
        ::close(fd);
        // The read end is closed first, so a child blocked on a full pipe fails its write instead
        // of hanging this wait.
        spawn_wait(*pid, nullptr);
        errno = e;
        return -1;
    }
    return 0;
}

int spawn_stderr_to(std::FILE *fp) { return ::dup2(::fileno(fp), 2) < 0 ? -1 : 0; }
