// The manager link: the client calls by which a command talks to its local manager (cm_*).
// The message types, their sizes and the message header are in lib/wire/lcm.h.
//
// The mailslot endpoints themselves (names, slots, send retries, receive with the
// liveness test) are in osd/sqarnmc.h; the type-9 queries are in lib/query.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/wire/lcm.h"
#include "osd/mgrwait.h"

// The total size of a message type, or -1 for a type that is none of 5 to 12.
int32_t lcm_msgsize(int32_t type);

// Header access on a message buffer of at least 128 bytes (no alignment needed).
lcm_msghdr lcm_gethdr(const void *msg);
void lcm_puthdr(void *msg, const lcm_msghdr &h);
int32_t lcm_getresult(const void *msg);
void lcm_setresult(void *msg, int32_t result);

// Client calls. Results: 0 or more success, negative failure (-1 for a failed exchange).
[[nodiscard]] int cm_open();      // connect, 15 tries 200 ms apart; installs cm_sighandler
[[nodiscard]] int cm_opennosig(); // the same without the signal handlers
int cm_close();
// Sends `total` bytes of `request` as `type` with `value`, waits for the reply and copies
// it into `reply` (may be the request). The reply buffer must hold the type's total size
// (for a type outside 5 to 12: `total` bytes; a longer reply is refused).
// Returns the reply's result word, or -1 when the exchange failed.
[[nodiscard]] int cm_sndrcv(void *request, int32_t value, int32_t type, int32_t total, void *reply);
// Takes one further reply of a request answered by several (the buffer holds the type's
// size; for a type outside 5 to 12, 1024 bytes).
[[nodiscard]] int cm_rcv(int32_t type, void *reply);
void cm_sighandler(int sig);
// The check of a received reply: `count` bytes in buf (of LCM_MSGMAX), the sender that
// the kernel named (`from`, Windows form, empty when unknown), the type asked for and the
// manager's name. 0 accepts; -2 a byte count that is not header + length or above 1024;
// -1 another type, another sender, or longer than the type's size.
int cm_replycheck(const void *buf, int count, const char *from, int32_t type, const char *mgrname);
// Every later wait for a reply, or for room in the manager's queue, gives up as for a dead
// manager once the manager has been silent for `ticks` (0 or less: never). Without a call,
// cm_open sets cm_silence_for with the command's own wait (cm_setwait).
void cm_setsilence(int32_t ticks);
int32_t cm_getsilence();
// The command's own wait, which the link's limit adds: its time-out (ticks, -1 none) and its
// poll interval (ticks, -1 the default of 300). Before cm_open, or at once on an open link.
void cm_setwait(int32_t timeout, int32_t interval);
// The silence limit of a command: the longest its manager works on a request before it
// answers, by what the manager told as the command connected (osd/mgrwait.h; the defaults
// before, or when it told nothing), and, for a command's own wait, the manager's polls
// until the time-out.
int32_t cm_silence_for(int32_t timeout, int32_t interval);
// The limit itself, in ticks of the command's clock (which runs own_scale times the host's):
// tries x addresses x time-out, one more time-out and ten seconds as the margin, and for a
// wait (timeout >= 0) time-out + interval + time-out / interval, all on the manager's clock.
int32_t cm_waitbound(const scmc_waitinfo &w, double own_scale, int32_t timeout, int32_t interval);
// What the manager told (the defaults before cm_open or when it told nothing).
scmc_waitinfo cm_mgrwait();

// Standard-input reader of the interactive prompt (lib/general.h's prompt_words).
struct cm_rdrec {
    int mode;       // 0 one character of stdin, 1 next character of the line, 3 read a line
    int pos;        // read position in line
    int len;        // characters held in line
    int eof;        // the line ended at the end of input (no newline appended)
    char line[514]; // up to 512 characters, a newline, a terminator
};
// Reads one line into the process's reader record on a thread while watching that the
// manager lives. 0 when a line was read, -1 otherwise.
int cm_fdwait(int fd);
// Modes 0 and 1: the character read (EOF at the end); mode 3: 0.
int cm_stdinrd(cm_rdrec *rec);

// Tests: forgets the endpoint (closing it) and the once-flags.
void cm_reset();
