// The user messages of the commands and the array requests: texts for the person at the
// terminal, on standard output or standard error, written only while messages are on.
// Log lines, the command log and the exit-code report are not user messages.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

// 1 while user messages are on (the start state); 0 after -nomsg, or while a command runs
// others on its behalf and speaks for them itself.
extern int32_t ctl_msgon;

// Messages on again, for a fresh run.
void usermsg_reset();

// Writes one message to `to` when `msgon` is 1. Standard output is flushed before a
// message to standard error and after a message to standard output, so that the user reads
// the lines in the order they were written even where both streams share one file.
void usermsg_vprint(int32_t msgon, std::FILE *to, const char *fmt, va_list ap);

// A message to standard output or standard error while messages are on (ctl_msgon).
void umsg_out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void umsg_err(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The messages of a command that runs others on its behalf with the messages off (sitegrab,
// siteyield): each is written under the setting that the command found at its start.
struct umsg_voice {
    int32_t msgon; // ctl_msgon at the command's start
    void out(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
    void err(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
};
