// Child processes started from an argument vector, never through a shell.
//
// A command line that the system would hand to the command interpreter is split into words
// by split_cmdline (the host's own quoting rules) and started here, so no outside text can
// change what runs. Redirections become file actions.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

// A child's process id, for the callers that keep one without the host's headers.
using spawn_pid = pid_t;

constexpr int SPAWN_INHERIT = -1; // keep the parent's descriptor
constexpr int SPAWN_NULL = -2;    // the null device

struct spawn_opts {
    const std::vector<std::string> *env = nullptr; // whole environment "K=V"; null: inherit
    int in_fd = SPAWN_INHERIT;
    int out_fd = SPAWN_INHERIT;
    int err_fd = SPAWN_INHERIT;
    const char *cwd = nullptr; // host directory to start in; null: the parent's
    bool search_path = true;   // look argv[0] up in PATH when it holds no '/'
    bool own_group = false;    // the child leads a process group of its own (its pid)
};

// Starts argv[0] with the arguments argv. Returns 0 and the child's pid, or -1 with the last
// error set (ERROR_FILE_NOT_FOUND when the program does not exist).
int spawn_argv(const std::vector<std::string> &argv, const spawn_opts &opts, pid_t *pid);

// As spawn_argv, with the child's standard output (and its standard error too when
// with_stderr) on a pipe whose read end is returned in *read_fd (close-on-exec).
// SPAWN_NOPIPE when no pipe could be made, so that no child was tried.
constexpr int SPAWN_NOPIPE = -2;
int spawn_piped(const std::vector<std::string> &argv, const spawn_opts &opts, bool with_stderr, pid_t *pid,
                int *read_fd);

// Waits for the child. Returns 1 when it has ended (its exit code in *code, or 128 + the
// signal number when a signal ended it, with *signaled set), 0 when nohang and it still
// runs, -1 on error. Interrupted waits are retried.
int spawn_wait(pid_t pid, int *code, bool nohang = false, bool *signaled = nullptr);

// Splits a command line into words: blanks separate words; "..." groups; a backslash is
// literal unless it precedes a quote (2n backslashes + quote -> n backslashes and a
// quote toggle; 2n+1 -> n backslashes and a literal quote).
std::vector<std::string> split_cmdline(const char *line);

// The current environment as "K=V" texts, to edit and pass in spawn_opts::env.
std::vector<std::string> spawn_environ();

// Sets (overwriting) a variable of this process's environment, which the children inherit.
// Returns 0, or -1 with errno set.
int spawn_setenv(const char *name, const char *value);

// As spawn_piped without the standard error, with the read end opened as a stream in *out.
// Returns 0, or -1 with errno set (a child that started is waited for when its stream could
// not be opened).
int spawn_piped_stream(const std::vector<std::string> &argv, const spawn_opts &opts, pid_t *pid,
                       std::FILE **out);

// Puts this process's standard error (descriptor 2, which the children inherit) on the file
// of an open stream. Returns 0, or -1 with errno set.
int spawn_stderr_to(std::FILE *fp);
