// Dynamic loading and IPv6 name services (module sqarndl): one symbol from a library,
// getaddrinfo, inet_pton and inet_ntop taken at run time from the program itself (the C
// library linked into it; a library that IPV6_DLLPATH names is refused, never loaded),
// host-name resolution, and text-to-address and address-to-text calls that use the loaded
// functions when they are there and fall back to their own IPv6 code when they are not. Also the wait of the manager's main loop on its
// two request events.
//
// Families are the system's numbers (2 IPv4, 23 IPv6); native values stay inside.
// Not thread-safe: the manager's main thread loads and resolves.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/mgraddr.h"

struct addrinfo;
struct hostent;

constexpr int SDL_AF_INET = MGRADDR_AF_INET;   // 2
constexpr int SDL_AF_INET6 = MGRADDR_AF_INET6; // 23
constexpr int SDL_AI_PASSIVE = 1;
constexpr size_t IP6_TEXTSZ = 40; // the longest IPv6 text (39) and its terminator

// Dynamic loading

// The symbol of the program itself (lib null) among the name services it links, or null
// with the failure reported: "#LoadLibrary" for any named library (none is loaded: see
// sqarndl.cpp), "#GetProcAddress" for a symbol it does not hold.
void *sdl_getsym(const char *lib, const char *sym);

// IPv6 name services

// Loads the three functions with log lines (again on each call).
void ip6_libload();
// Loads them once per process, without the log lines.
void ip6_libinit();
// ip6_libinit; 1 when inet_pton and inet_ntop are loaded, else 0.
int ip6_avail();
// The loaded getaddrinfo's result (native families in hints), or -1 when it is not loaded.
int ip6_getaddrinfo(const char *name, const char *service, const struct addrinfo *hints,
                    struct addrinfo **res);

// Host entry in the system's layout and family numbers.
struct ip6_hostent {
    char *h_name;
    char **h_aliases;
    int16_t h_addrtype; // SDL_AF_INET or SDL_AF_INET6
    int16_t h_length;   // 4 or 16
    char **h_addr_list; // null-terminated
};
// The system resolver's answer, else the IPv6 answer of getaddrinfo; null when neither
// resolves the name. A static record that the next call overwrites.
ip6_hostent *ip6_gethostbyname(const char *name);

// 1 when text is a valid address of the family (16 bytes stored for IPv6, 4 for IPv4 with
// the loaded inet_pton), else 0.
int ip6_pton(int family, const char *text, void *dst);
// 1 when text is a dotted IPv4 address, as the system reads it (the loaded functions play no
// part): its 4 bytes, first octet first, into dst. Else 0.
int ip4_pton(const char *text, uint8_t dst[4]);
// The address as text in buf, or null (IPv6 only without the loaded inet_ntop, which needs
// a buffer of at least 40 bytes).
char *ip6_ntop(int family, const void *src, char *buf, size_t size);

// The own IPv6 routines that stand in for the loaded functions (exposed for tests and the
// fuzz target).
int ip6_pton_own(const char *text, uint8_t dst[16]);
char *ip6_ntop_own(const uint8_t src[16], char *buf, size_t size);

// Test seams and state

// Replaces the system resolver's gethostbyname (null: the host's again), so that tests
// never ask a name server.
using sdl_gethostbyname_fn = struct hostent *(*)(const char *name);
void sdl_set_gethostbyname(sdl_gethostbyname_fn f);
// Forgets the loaded functions and the once-flag (tests).
void sqarndl_reset();

// The wait of the manager's main loop

// The local request event first, the remote one second, the stop event third (-1: none);
// filled by the manager side when it creates its endpoints and its stop (the stop event is
// set when a signal asks the manager to end).
extern int32_t scmc_reqevt[3];
// Waits up to ticks (negative: no limit) for any of the events and resets the one it
// takes: 3 the stop event (first whenever it is signalled), 1 the local one (before the
// remote one when both are signalled), 2 the remote one, 0 after the time-out or a failed
// wait.
int scmcwaitreq(int32_t ticks);
