// Dynamic loading and IPv6 name services. Divisions: loader; the loaded functions;
// resolution; text and address conversion with the own IPv6 routines.
#include "osd/sqarndl.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/qarndg.h"
#include "osd/clockseam.h"
#include "osd/winerr.h"

namespace {

constexpr const char *SRC = "sqarndl";

using getaddrinfo_fn = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
using freeaddrinfo_fn = void (*)(struct addrinfo *);
using inet_pton_fn = int (*)(int, const char *, void *);
using inet_ntop_fn = const char *(*)(int, const void *, char *, socklen_t);

struct sdl_state {
    getaddrinfo_fn gai = nullptr;
    freeaddrinfo_fn fai = nullptr;
    inet_pton_fn pton = nullptr;
    inet_ntop_fn ntop = nullptr;
    bool inited = false;
    int flags = SDL_AI_PASSIVE;
    sdl_gethostbyname_fn ghbn = nullptr;
};
sdl_state st;

// The static host record for answers of getaddrinfo and copies of the resolver's answers.
constexpr int HOST_MAXADDR = 8;
struct host_rec {
    ip6_hostent ent;
    char name[256];
    char *aliases[1];
    char *addrs[HOST_MAXADDR + 1];
    uint8_t addr[HOST_MAXADDR][16];
};
host_rec hr;

// ---------------------------------------------------------------------------------------
// Loader

int native_family(int family)
{
    if (family == SDL_AF_INET) return AF_INET;
    if (family == SDL_AF_INET6) return AF_INET6;
    return -1;
}

int system_family(int family)
{
    if (family == AF_INET) return SDL_AF_INET;
    if (family == AF_INET6) return SDL_AF_INET6;
    return family;
}

// The library named by IPV6_DLLPATH; null (the program itself) when it is unset or empty.
// The lookup flags from IPV6_GET_ADDR.
const char *ip6_settings()
{
    const char *v = std::getenv("IPV6_GET_ADDR");
    st.flags = SDL_AI_PASSIVE;
    if (v && *v) {
        char *end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (end && *end == '\0' && n >= INT32_MIN && n <= INT32_MAX) st.flags = static_cast<int>(n);
    }
    const char *lib = std::getenv("IPV6_DLLPATH");
    return lib && *lib ? lib : nullptr;
}

// The answer list of a resolution is released by the program's own release function, the
// partner of the getaddrinfo that gave it.
void take_freeaddrinfo() { st.fai = st.gai ? &::freeaddrinfo : nullptr; }

void ip6_fetch(const char *lib, bool with_log)
{
    const char *where = lib ? lib : "itself";
    st.gai = reinterpret_cast<getaddrinfo_fn>(sdl_getsym(lib, "getaddrinfo"));
    if (with_log) qarndg_lognf("getaddrinfo() : %s on %s\n", st.gai ? "Linked" : "Unlinked", where);
    st.pton = reinterpret_cast<inet_pton_fn>(sdl_getsym(lib, "inet_pton"));
    if (with_log) qarndg_lognf("inet_pton()   : %s on %s\n", st.pton ? "Linked" : "Unlinked", where);
    st.ntop = reinterpret_cast<inet_ntop_fn>(sdl_getsym(lib, "inet_ntop"));
    if (with_log) qarndg_lognf("inet_ntop()   : %s on %s\n", st.ntop ? "Linked" : "Unlinked", where);
    take_freeaddrinfo();
}

// ---------------------------------------------------------------------------------------
// Resolution

void host_clear()
{
    std::memset(&hr, 0, sizeof hr);
    hr.ent.h_name = hr.name;
    hr.ent.h_aliases = hr.aliases;
    hr.ent.h_addr_list = hr.addrs;
}

void host_addaddr(int i, const void *a, int len)
{
    std::memcpy(hr.addr[i], a, static_cast<size_t>(len));
    hr.addrs[i] = reinterpret_cast<char *>(hr.addr[i]);
}

// A copy of the resolver's answer, so that its family can be given in the system's numbers.
ip6_hostent *host_from_resolver(const struct hostent *h, const char *name)
{
    host_clear();
    std::snprintf(hr.name, sizeof hr.name, "%s", h->h_name ? h->h_name : name);
    hr.ent.h_addrtype = static_cast<int16_t>(h->h_addrtype == AF_INET6 ? SDL_AF_INET6 : SDL_AF_INET);
    const int len = h->h_length;
    if (len < 0 || len > 16) return nullptr;
    hr.ent.h_length = static_cast<int16_t>(len);
    for (int i = 0; h->h_addr_list && h->h_addr_list[i] && i < HOST_MAXADDR; i++)
        host_addaddr(i, h->h_addr_list[i], len);
    return &hr.ent;
}

// The names of the system's own resolver library: the host system's socket library (the
// default of IPV6_DLLPATH, whose names know no case) and the C library, in a folder or
// not. The program holds that resolver already, linked in: such a name loads it from there.
bool system_resolver(const char *lib)
{
    const char *base = lib;
    for (const char *p = lib; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return strcasecmp(base, "Ws2_32.dll") == 0 || std::strcmp(base, "libc.so.6") == 0;
}

} // namespace

// The program is its own library: the name services of the C library linked into it, which
// a name of the system's resolver library names too. A library of another name is never
// loaded: in a program that holds its C library statically a second C library (the one a
// shared library would bring) shares no state with the first and fails inside its own calls,
// and the system's name services are those already here.
void *sdl_getsym(const char *lib, const char *sym)
{
    if (lib && !system_resolver(lib)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        qarndg_seterr(QDG_ERR_CALL, SRC, __LINE__, "#LoadLibrary", "Lib = '%s'\n", lib);
        qarndg_errreport();
        return nullptr;
    }
    static const struct {
        const char *name;
        void *addr;
    } own[] = {
        {"getaddrinfo", reinterpret_cast<void *>(&::getaddrinfo)},
        {"freeaddrinfo", reinterpret_cast<void *>(&::freeaddrinfo)},
        {"inet_pton", reinterpret_cast<void *>(&::inet_pton)},
        {"inet_ntop", reinterpret_cast<void *>(&::inet_ntop)},
    };
    for (const auto &o : own)
        if (std::strcmp(o.name, sym) == 0) return o.addr;
    SetLastError(ERROR_PROC_NOT_FOUND);
    qarndg_seterr(QDG_ERR_CALL, SRC, __LINE__, "#GetProcAddress", "Symbl = '%s'\n", sym);
    qarndg_errreport();
    return nullptr;
}

void ip6_libload()
{
    const char *lib = ip6_settings();
    qarndg_logf("******** starts Loading library for IPv6 *******\n");
    qarndg_lognf("[ AF_INET6 = %d, AI_PASSIVE = %d ]\n", SDL_AF_INET6, st.flags);
    ip6_fetch(lib, true);
    qarndg_logf("******** finished Loading library **************\n");
}

void ip6_libinit()
{
    if (st.inited) return;
    st.inited = true;
    ip6_fetch(ip6_settings(), false);
}

int ip6_avail()
{
    ip6_libinit();
    return st.pton && st.ntop ? 1 : 0;
}

int ip6_getaddrinfo(const char *name, const char *service, const struct addrinfo *hints,
                    struct addrinfo **res)
{
    if (!st.gai) return -1;
    return st.gai(name, service, hints, res);
}

ip6_hostent *ip6_gethostbyname(const char *name)
{
    if (!name) return nullptr;
    struct hostent *h = st.ghbn ? st.ghbn(name) : gethostbyname(name);
    if (h) return host_from_resolver(h, name);

    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_flags = st.flags;
    hints.ai_family = AF_INET6;
    struct addrinfo *res = nullptr;
    const int rc = ip6_getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0 || !res) {
        qarndg_logf("getaddrinfo(EAIerr = %d) : Unable to resolve '%s'\n", rc, name);
        return nullptr;
    }
    host_clear();
    std::snprintf(hr.name, sizeof hr.name, "%s", name);
    const int fam = res->ai_addr ? res->ai_addr->sa_family : AF_UNSPEC;
    if (res->ai_family == AF_INET6) {
        hr.ent.h_addrtype = SDL_AF_INET6;
        hr.ent.h_length = 16;
        sockaddr_in6 sa6{};
        if (res->ai_addr && res->ai_addrlen >= sizeof sa6) std::memcpy(&sa6, res->ai_addr, sizeof sa6);
        host_addaddr(0, &sa6.sin6_addr, 16);
    } else {
        hr.ent.h_addrtype = SDL_AF_INET;
        hr.ent.h_length = 4;
        sockaddr_in sa4{};
        if (res->ai_addr && res->ai_addrlen >= sizeof sa4) std::memcpy(&sa4, res->ai_addr, sizeof sa4);
        host_addaddr(0, &sa4.sin_addr, 4);
    }
    qarndg_logf("ai_family = %08x\n", static_cast<unsigned>(system_family(res->ai_family)));
    qarndg_logf("ai_addr->sin_family = %08x\n", static_cast<unsigned>(system_family(fam)));
    qarndg_logf("getaddrinfo() : resolved '%s'\n", name);
    if (st.fai) st.fai(res);
    return &hr.ent;
}

// ---------------------------------------------------------------------------------------
// Text and address conversion

int ip6_pton(int family, const char *text, void *dst)
{
    if (!text || !dst) return 0;
    if (st.pton) return st.pton(native_family(family), text, dst) == 1 ? 1 : 0;
    if (family != SDL_AF_INET6) return 0;
    uint8_t a[16];
    if (!ip6_pton_own(text, a)) return 0;
    std::memcpy(dst, a, sizeof a);
    return 1;
}

int ip4_pton(const char *text, uint8_t dst[4])
{
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1) return 0;
    std::memcpy(dst, &a.s_addr, 4);
    return 1;
}

char *ip6_ntop(int family, const void *src, char *buf, size_t size)
{
    if (!src || !buf) return nullptr;
    if (st.ntop) {
        const socklen_t n = size > 0xFFFF ? 0xFFFF : static_cast<socklen_t>(size);
        return st.ntop(native_family(family), src, buf, n) ? buf : nullptr;
    }
    if (family != SDL_AF_INET6) return nullptr;
    uint8_t a[16];
    std::memcpy(a, src, sizeof a);
    return ip6_ntop_own(a, buf, size);
}

namespace {

int hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Eight groups of one to four hexadecimal digits separated by colons, where one "::" stands
// for one or more zero groups (or, after the eighth group, for none). Anything else (a longer group, a character that is no hex
// digit, a second "::", a lone colon at either end, an embedded dotted IPv4 part) is
// refused.
int ip6_pton_own(const char *text, uint8_t dst[16])
{
    uint16_t g[8];
    int n = 0;    // groups stored
    int gap = -1; // index at which "::" stands
    const char *p = text;
    if (p[0] == ':') {
        if (p[1] != ':') return 0;
        gap = 0;
        p += 2;
    }
    while (*p) {
        if (n == 8) return 0;
        int v = 0, digits = 0;
        while (hexval(*p) >= 0) {
            if (++digits > 4) return 0;
            v = v * 16 + hexval(*p++);
        }
        if (digits == 0) return 0;
        g[n++] = static_cast<uint16_t>(v);
        if (*p == '\0') break;
        if (*p != ':') return 0;
        p++;
        if (*p == ':') {
            if (gap >= 0) return 0;
            gap = n;
            p++;
        } else if (*p == '\0') {
            return 0; // a single colon at the end
        }
    }
    // Eight groups followed by "::" are complete: the gap there stands for no group.
    const bool gap_after_eight = gap == 8 && n == 8;
    if (gap < 0 ? n != 8 : n > 7 && !gap_after_eight) return 0;
    uint16_t out[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const int tail = gap < 0 ? 0 : n - gap;
    for (int i = 0; i < n - tail; i++) out[i] = g[i];
    for (int i = 0; i < tail; i++) out[8 - tail + i] = g[n - tail + i];
    for (int i = 0; i < 8; i++) {
        dst[2 * i] = static_cast<uint8_t>(out[i] >> 8);
        dst[2 * i + 1] = static_cast<uint8_t>(out[i]);
    }
    return 1;
}

// Each non-zero group as "%x:"; the first run of zero groups compressed to "::" (a single
// zero group at the very start is written "0:" and does not count); later zero groups as
// "0:"; the last colon removed unless the text ends with "::".
char *ip6_ntop_own(const uint8_t src[16], char *buf, size_t size)
{
    if (size < IP6_TEXTSZ) return nullptr;
    char t[48];
    size_t len = 0;
    bool compressed = false;
    for (int i = 0; i < 8;) {
        const unsigned v = (static_cast<unsigned>(src[2 * i]) << 8) | src[2 * i + 1];
        if (v != 0) {
            len += static_cast<size_t>(std::snprintf(t + len, sizeof t - len, "%x:", v));
            i++;
            continue;
        }
        if (compressed) {
            t[len++] = '0';
            t[len++] = ':';
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && src[2 * j] == 0 && src[2 * j + 1] == 0) j++;
        if (i == 0 && j == 1) {
            t[len++] = '0';
            t[len++] = ':';
        } else if (i == 0) {
            t[len++] = ':';
            t[len++] = ':';
            compressed = true;
        } else {
            t[len++] = ':';
            compressed = true;
        }
        i = j;
    }
    if (!(len >= 2 && t[len - 1] == ':' && t[len - 2] == ':')) len--;
    t[len] = '\0';
    std::memcpy(buf, t, len + 1);
    return buf;
}

// ---------------------------------------------------------------------------------------
// The wait on the two request events

int32_t scmc_reqevt[3] = {-1, -1, -1};

int scmcwaitreq(int32_t ticks)
{
    pollfd fds[3] = {{scmc_reqevt[0], POLLIN, 0}, {scmc_reqevt[1], POLLIN, 0}, {scmc_reqevt[2], POLLIN, 0}};
    const int ms = ticks < 0 ? -1 : (ticks > INT32_MAX / 10 ? INT32_MAX : ticks * 10);
    if (clock_poll(fds, 3, ms) <= 0) return 0;
    // A stop goes before any request, so that a stream of requests cannot hold it up.
    static constexpr int order[] = {2, 0, 1};
    for (int i : order) {
        if (!(fds[i].revents & POLLIN)) continue;
        // An auto-reset event: taking it clears it (the counter of the event descriptor).
        uint64_t v;
        if (::read(scmc_reqevt[i], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) continue;
        return i + 1;
    }
    return 0;
}

void sdl_set_gethostbyname(sdl_gethostbyname_fn f) { st.ghbn = f; }

void sqarndl_reset()
{
    const sdl_gethostbyname_fn keep = st.ghbn;
    st = sdl_state{};
    st.ghbn = keep;
}
