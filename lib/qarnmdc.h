// The manager link: the local message header, the message types with their sizes, and
// the client calls by which a command talks to its local manager (cm_*).
//
// The mailslot endpoints themselves (names, slots, send retries, receive with the
// liveness test) are in osd/sqarnmc.h; the type-9 queries are in lib/query.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Message types between a command and its manager.
constexpr int32_t L_CMD = 5;
constexpr int32_t R_CMD = 6;
constexpr int32_t L_RDCFG = 7;
constexpr int32_t R_RDCFG = 8;
constexpr int32_t L_RDEVT = 9;
constexpr int32_t L_DEBUG = 10;
constexpr int32_t L_WTEVT = 11;
constexpr int32_t L_WTSYN = 12;

// Total sizes (header included).
constexpr int32_t L_CMD_SZ = 756;
constexpr int32_t R_CMD_SZ = 848;
constexpr int32_t L_RDCFG_SZ = 272;
constexpr int32_t R_RDCFG_SZ = 368;
constexpr int32_t L_RDEVT_SZ = 364;
constexpr int32_t L_DEBUG_SZ = 696;
constexpr int32_t L_WTEVT_SZ = 248;
constexpr int32_t L_WTSYN_SZ = 228;

constexpr int32_t LCM_HDRSZ = 128;   // the local message header
constexpr int32_t LCM_MSGMAX = 1024; // largest message of a mailslot
constexpr int32_t LCM_NAMESZ = 108;  // mailslot name field of an address
constexpr uint16_t LCM_FAMILY = 1;   // family word of a local address

// The total size of a message type, or -1 for a type that is none of 5 to 12.
int32_t lcm_msgsize(int32_t type);

// Address of a mailslot endpoint: family 1 and the Windows-form mailslot name
// ("\\.\mailslot\lcmep01"), NUL-terminated. 110 bytes.
struct lcm_addr {
    uint16_t family;
    char name[LCM_NAMESZ];
};
static_assert(sizeof(lcm_addr) == 110);

// The 128-byte header in front of every message, host byte order.
struct lcm_msghdr {
    lcm_addr sender;    // 0: the sender's mailslot
    uint8_t pad[2];     // 110: not set
    int32_t type;       // 112
    int32_t value;      // 116
    int32_t result;     // 120: 0 or more done, negative exit code failed
    int32_t length;     // 124: bytes after the header
};
static_assert(sizeof(lcm_msghdr) == 128);
static_assert(offsetof(lcm_msghdr, sender) == 0);
static_assert(offsetof(lcm_msghdr, type) == 112);
static_assert(offsetof(lcm_msghdr, value) == 116);
static_assert(offsetof(lcm_msghdr, result) == 120);
static_assert(offsetof(lcm_msghdr, length) == 124);

// Header access on a message buffer of at least 128 bytes (no alignment needed).
lcm_msghdr lcm_gethdr(const void* msg);
void lcm_puthdr(void* msg, const lcm_msghdr& h);
int32_t lcm_getresult(const void* msg);
void lcm_setresult(void* msg, int32_t result);

// Client calls. Results: 0 or more success, negative failure (-1 for a failed exchange).
int cm_open();       // connect, 15 tries 200 ms apart; installs cm_sighandler
int cm_opennosig();  // the same without the signal handlers
int cm_close();
// Sends `total` bytes of `request` as `type` with `value`, waits for the reply and copies
// it into `reply` (may be the request). The reply buffer must hold the type's total size
// (for a type outside 5 to 12: `total` bytes; a longer reply is refused).
// Returns the reply's result word, or -1 when the exchange failed.
int cm_sndrcv(void* request, int32_t value, int32_t type, int32_t total, void* reply);
// Takes one further reply of a request answered by several (the buffer holds the type's
// size; for a type outside 5 to 12, 1024 bytes).
int cm_rcv(int32_t type, void* reply);
void cm_sighandler(int sig);
// The check of a received reply: `count` bytes in buf (of LCM_MSGMAX), the sender that
// the kernel named (`from`, Windows form, empty when unknown), the type asked for and the
// manager's name. 0 accepts; -2 a byte count that is not header + length or above 1024;
// -1 another type, another sender, or longer than the type's size.
int cm_replycheck(const void* buf, int count, const char* from, int32_t type,
                  const char* mgrname);
// 1 once cm_open succeeded and until cm_close.
int cm_isopen();

// Standard-input reader of the interactive prompt (lib/general.h's prompt_words).
struct cm_rdrec {
    int mode;          // 0 one character of stdin, 1 next character of the line, 3 read a line
    int pos;           // read position in line
    int len;           // characters held in line
    int eof;           // the line ended at the end of input (no newline appended)
    char line[514];    // up to 512 characters, a newline, a terminator
};
// Reads one line into the process's reader record on a thread while watching that the
// manager lives. 0 when a line was read, -1 otherwise.
int cm_fdwait(int fd);
// Modes 0 and 1: the character read (EOF at the end); mode 3: 0.
int cm_stdinrd(cm_rdrec* rec);
// The process's reader record (filled by cm_fdwait, read by prompt_words in mode 1).
cm_rdrec* cm_rdrec_get();

// The client endpoint of the process (osd/sqarnmc.h's lcm_hdl).
struct lcm_hdl;
lcm_hdl* cm_endpoint();
// Tests: forgets the endpoint (closing it) and the once-flags.
void cm_reset();
