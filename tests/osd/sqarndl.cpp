// IPv6 name services and dynamic loading: the own text/address routines, loading from the
// program itself (a library that IPV6_DLLPATH names refused, unless it names the system's resolver), resolution,
// and the wait on the two request events.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "lib/qarndg.h"
#include "osd/sqarndl.h"
#include "osd/sqarnmc.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include "tests/support/textcat.h"

namespace {

// Each pass writes two digits and a terminator that the next pass overwrites; the last one lands
// at t[32], so 40 bytes are enough. The digits are lower case, and expected strings must be as
// well.
std::string hex16(const uint8_t *a)
{
    char t[40];
    for (int i = 0; i < 16; i++) std::snprintf(t + 2 * i, 3, "%02x", a[i]);
    return t;
}

struct hostent *no_host(const char *) { return nullptr; }

// Restores IPV6_DLLPATH and IPV6_GET_ADDR and forgets the loaded functions.
class sqarndl_test : public ::testing::Test {
  protected:
    // The variables are saved before a test body can change them. The reset then leaves nothing
    // loaded, so a test that does not load first runs on the own routines.
    void SetUp() override
    {
        save("IPV6_DLLPATH", dll_);
        save("IPV6_GET_ADDR", flags_);
        sqarndl_reset();
        qarndg_errclear(true);
    }
    void TearDown() override
    {
        restore("IPV6_DLLPATH", dll_);
        restore("IPV6_GET_ADDR", flags_);
        sdl_set_gethostbyname(nullptr);
        sqarndl_reset();
    }
    // set keeps an unset variable apart from one set to an empty string; value alone could not
    // tell them apart, and restore would then create a variable that was not there.
    struct saved {
        bool set = false;
        std::string value;
    };
    static void save(const char *name, saved &s)
    {
        const char *v = std::getenv(name);
        s.set = v != nullptr;
        if (v) s.value = v;
    }
    static void restore(const char *name, const saved &s)
    {
        if (s.set)
            setenv(name, s.value.c_str(), 1);
        else
            unsetenv(name);
    }
    saved dll_, flags_;
    log_capture log;
};

// ---------------------------------------------------------------------------------------
// The own routines (nothing loaded)

struct pton_case {
    const char *name;
    const char *text;
    const char *hex; // null: refused
};

class own_pton : public sqarndl_test, public ::testing::WithParamInterface<pton_case> {};

TEST_P(own_pton, reads_the_text)
{
    const pton_case &c = GetParam();
    uint8_t a[16];
    // The fill makes a byte that ip6_pton fails to write visible: for "::1" the fifteen zero bytes
    // must be written, not merely found there.
    std::memset(a, 0xEE, sizeof a);
    const int r = ip6_pton(SDL_AF_INET6, c.text, a);
    if (!c.hex) {
        EXPECT_EQ(r, 0);
        return;
    }
    ASSERT_EQ(r, 1);
    EXPECT_EQ(hex16(a), c.hex);
}

// A gap stands for the groups missing from eight: "::1:2:3:4:5:6:7" has seven, so the gap is one
// zero group. With eight groups present the position decides: a gap at the end is accepted as
// standing for none, while one at the start or in the middle is refused. Text without a gap needs
// exactly eight groups, which is why the rows with seven and nine fail.
INSTANTIATE_TEST_SUITE_P(
    texts, own_pton,
    ::testing::Values(pton_case{"loopback", "::1", "00000000000000000000000000000001"},
                      pton_case{"link_local", "fe80::1", "fe800000000000000000000000000001"},
                      pton_case{"trailing_gap", "1::", "00010000000000000000000000000000"},
                      pton_case{"all_zero", "::", "00000000000000000000000000000000"},
                      pton_case{"full", "1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
                      pton_case{"upper_case", "FFFF:aBcD::", "ffffabcd000000000000000000000000"},
                      pton_case{"gap_of_one_at_start", "::1:2:3:4:5:6:7", "00000001000200030004000500060007"},
                      pton_case{"gap_of_one_at_end", "1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
                      pton_case{"nine_groups", "1:2:3:4:5:6:7:8:9", nullptr},
                      pton_case{"five_digits", "12345::1", nullptr}, pton_case{"not_hex", "fe8g::1", nullptr},
                      pton_case{"two_gaps", "1::2::3", nullptr},
                      pton_case{"lone_colon_at_start", ":1::2", nullptr},
                      pton_case{"lone_colon_at_end", "1:2:3:4:5:6:7:", nullptr},
                      pton_case{"gap_after_eight", "1:2:3:4:5:6:7:8::", "00010002000300040005000600070008"},
                      pton_case{"gap_before_eight", "::1:2:3:4:5:6:7:8", nullptr},
                      pton_case{"gap_inside_eight", "1:2:3:4::5:6:7:8", nullptr},
                      pton_case{"triple_colon", "1:::2", nullptr},
                      pton_case{"seven_groups", "1:2:3:4:5:6:7", nullptr}, pton_case{"empty", "", nullptr},
                      pton_case{"dotted_part", "::ffff:1.2.3.4", nullptr},
                      pton_case{"blank", " ::1", nullptr}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// The first text is valid IPv6, so its refusal comes from the family argument; the second is valid
// for the family given, so its refusal shows that the own routine has no IPv4 parser.
TEST_F(sqarndl_test, own_pton_refuses_the_ipv4_family)
{
    uint8_t a[16];
    EXPECT_EQ(ip6_pton(SDL_AF_INET, "::1", a), 0);
    EXPECT_EQ(ip6_pton(SDL_AF_INET, "127.0.0.1", a), 0);
}

// A lone zero group at the very start is the exception to the name: it is written as 0 and the gap
// goes to a later run. In the fourth row the groups are 0,1,0,0,2,0,0,3; the first 0 stays, the
// pair after 1 becomes the gap, and the second pair is written out. Elsewhere a single zero group
// does get the gap, as 1,0,2,3,4,5,6,7 gives "1::2:3:4:5:6:7".
TEST_F(sqarndl_test, own_ntop_compresses_the_first_zero_run)
{
    struct row {
        const char *hex;
        const char *text;
    } rows[] = {
        {"00000000000000000000000000000001", "::1"},
        {"00010000000000000000000000000000", "1::"},
        {"00000000000000000000000000000000", "::"},
        {"00000001000000000002000000000003", "0:1::2:0:0:3"},
        {"00010000000200030004000500060007", "1::2:3:4:5:6:7"},
        {"00000001000200030004000500060000", "0:1:2:3:4:5:6::"},
        {"ffffffffffffffffffffffffffffffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto &r : rows) {
        uint8_t a[16];
        for (int i = 0; i < 16; i++)
            a[i] = static_cast<uint8_t>(std::stoi(std::string(r.hex + 2 * i, 2), nullptr, 16));
        char buf[40];
        ASSERT_EQ(ip6_ntop(SDL_AF_INET6, a, buf, sizeof buf), buf) << r.text;
        EXPECT_STREQ(buf, r.text);
    }
}

// The longest text is eight groups of four digits, seven colons and a terminator: 32 + 7 + 1 = 40.
// "::1" would fit in four bytes, yet 39 is refused, so the size is checked against the longest
// text and not against the actual one.
TEST_F(sqarndl_test, own_ntop_needs_40_bytes_and_the_ipv6_family)
{
    const uint8_t a[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    char buf[40];
    EXPECT_EQ(ip6_ntop(SDL_AF_INET6, a, buf, 39), nullptr);
    EXPECT_EQ(ip6_ntop(SDL_AF_INET, a, buf, sizeof buf), nullptr);
}

// Every text the own ntop writes is an address that the C library reads back to the same
// bytes, and the own pton reads back both its own text and the C library's.
TEST_F(sqarndl_test, own_routines_agree_with_the_c_library)
{
    // The fixed seed yields the same 2000 addresses in each run, so a failure can be repeated.
    std::mt19937 rng(17);
    for (int n = 0; n < 2000; n++) {
        uint8_t a[16];
        for (int g = 0; g < 8; g++) {
            // About one group in three is forced to zero; plain 16-bit values would be zero once
            // in 65536 and would hardly exercise the gap.
            const unsigned v = rng() % 3 == 0 ? 0 : rng() & 0xFFFF;
            a[2 * g] = static_cast<uint8_t>(v >> 8);
            a[2 * g + 1] = static_cast<uint8_t>(v);
        }
        char buf[40];
        ASSERT_NE(ip6_ntop_own(a, buf, sizeof buf), nullptr);
        uint8_t back[16], own[16];
        ASSERT_EQ(inet_pton(AF_INET6, buf, back), 1) << buf;
        EXPECT_EQ(std::memcmp(back, a, 16), 0) << buf;
        ASSERT_EQ(ip6_pton_own(buf, own), 1) << buf;
        EXPECT_EQ(std::memcmp(own, a, 16), 0) << buf;
        char libc[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, a, libc, sizeof libc);
        // Such text can arise when the leading groups are zero, about one address in 729 for six
        // of them (3 to the 6th power). The own parser refuses dotted parts, so the comparison
        // would fail on a valid address.
        if (std::strchr(libc, '.')) continue; // an embedded IPv4 part is not read
        ASSERT_EQ(ip6_pton_own(libc, own), 1) << libc;
        EXPECT_EQ(std::memcmp(own, a, 16), 0) << libc;
    }
}

// ---------------------------------------------------------------------------------------
// Loading

TEST_F(sqarndl_test, libload_links_the_three_functions_from_the_program_itself)
{
    unsetenv("IPV6_DLLPATH");
    // The value comes back in the log as AI_PASSIVE = 5. The logged AF_INET6 is 23, while Linux
    // itself uses 10, so family numbers need translating before they reach the C library.
    setenv("IPV6_GET_ADDR", "5", 1);
    ip6_libload();
    const std::string &t = log.text();
    EXPECT_NE(t.find("******** starts Loading library for IPv6 *******\n"), std::string::npos);
    EXPECT_NE(t.find("[ AF_INET6 = 23, AI_PASSIVE = 5 ]\n"), std::string::npos) << t;
    EXPECT_NE(t.find("getaddrinfo() : Linked on itself\n"), std::string::npos) << t;
    EXPECT_NE(t.find("inet_pton()   : Linked on itself\n"), std::string::npos);
    EXPECT_NE(t.find("inet_ntop()   : Linked on itself\n"), std::string::npos);
    EXPECT_NE(t.find("******** finished Loading library **************\n"), std::string::npos);
    EXPECT_EQ(t.find("SYSTEM ERROR"), std::string::npos);

    // The loaded converters handle both families.
    uint8_t a[16];
    // The own routine refuses this family, so success here proves that the linked inet_pton
    // answers.
    ASSERT_EQ(ip6_pton(SDL_AF_INET, "127.0.0.1", a), 1);
    EXPECT_EQ(a[0], 127);
    EXPECT_EQ(a[3], 1);
    char buf[64];
    EXPECT_STREQ(ip6_ntop(SDL_AF_INET, a, buf, sizeof buf), "127.0.0.1");
    ASSERT_EQ(ip6_pton(SDL_AF_INET6, "fe80::1", a), 1);
    EXPECT_STREQ(ip6_ntop(SDL_AF_INET6, a, buf, sizeof buf), "fe80::1");
    EXPECT_EQ(ip6_pton(SDL_AF_INET6, "12345::1", a), 0);
}

// A name of the system's resolver library (the default's, in any case, or the C library's)
// links the resolver the program holds: names resolve as without the variable.
TEST_F(sqarndl_test, the_system_resolver_library_links_the_programs_own_functions)
{
    sdl_set_gethostbyname(no_host);
    for (const char *lib : {"Ws2_32.dll", "WS2_32.DLL", "C:\\Windows\\System32\\ws2_32.dll", "libc.so.6",
                            "/lib/x86_64-linux-gnu/libc.so.6"}) {
        SCOPED_TRACE(lib);
        log.clear();
        // Without the reset, functions linked in the previous pass could make this one succeed.
        sqarndl_reset();
        setenv("IPV6_DLLPATH", lib, 1);
        setenv("IPV6_GET_ADDR", "5", 1); // passive and numeric: no name server involved
        ip6_libload();
        const std::string &t = log.text();
        EXPECT_NE(t.find("getaddrinfo() : Linked on " + std::string(lib) + "\n"), std::string::npos) << t;
        EXPECT_NE(t.find("inet_pton()   : Linked on " + std::string(lib) + "\n"), std::string::npos);
        EXPECT_NE(t.find("inet_ntop()   : Linked on " + std::string(lib) + "\n"), std::string::npos);
        EXPECT_EQ(t.find("SYSTEM ERROR"), std::string::npos) << t;
        ip6_hostent *h = ip6_gethostbyname("::1");
        ASSERT_NE(h, nullptr) << log.text();
        EXPECT_EQ(h->h_addrtype, SDL_AF_INET6);
        EXPECT_EQ(static_cast<uint8_t>(h->h_addr_list[0][15]), 1);
        uint8_t a[16];
        EXPECT_EQ(ip6_pton(SDL_AF_INET, "127.0.0.1", a), 1);
    }
}

// Any other library is never loaded: one that exists is refused as one that does not, and
// IPv6 addresses are then read in numeric form only, by the own routines.
TEST_F(sqarndl_test, a_named_library_is_refused_three_times_and_the_own_routines_serve)
{
    sdl_set_gethostbyname(no_host);
    // The names cover a missing file, a real library that is not accepted, and an accepted name
    // with a suffix, which a match on the beginning of the name would let through.
    for (const char *lib : {"/nonexistent/libnone.so", "libresolv.so.2", "Ws2_32.dll.bak"}) {
        SCOPED_TRACE(lib);
        log.clear();
        sqarndl_reset();
        setenv("IPV6_DLLPATH", lib, 1);
        ip6_libload();
        const std::string &t = log.text();
        // One refusal for each of the three functions to be linked, so the count follows the
        // number of functions.
        EXPECT_EQ(text_count(t, "SysCall: LoadLibrary\n"), 3) << t;
        EXPECT_EQ(text_count(t, "LastErr: 126 ("), 3);
        EXPECT_EQ(text_count(t, "ErrInfo: Lib = '" + std::string(lib) + "'\n"), 3);
        EXPECT_NE(t.find("getaddrinfo() : Unlinked on " + std::string(lib) + "\n"), std::string::npos);
        EXPECT_NE(t.find("inet_pton()   : Unlinked on " + std::string(lib) + "\n"), std::string::npos);
        EXPECT_NE(t.find("inet_ntop()   : Unlinked on " + std::string(lib) + "\n"), std::string::npos);
        EXPECT_EQ(qarndg_es.flags, 0u); // reported and cleared

        EXPECT_EQ(ip6_getaddrinfo("::1", nullptr, nullptr, nullptr), -1);
        uint8_t a[16];
        EXPECT_EQ(ip6_pton(SDL_AF_INET, "127.0.0.1", a), 0); // the own routine has no IPv4
        EXPECT_EQ(ip6_pton(SDL_AF_INET6, "::1", a), 1);
        // The own converter has just read this text, yet the lookup gives none: ip6_gethostbyname
        // does not fall back to ip6_pton.
        EXPECT_EQ(ip6_gethostbyname("::1"), nullptr);
    }
}

TEST_F(sqarndl_test, an_empty_library_name_loads_from_the_program_itself)
{
    setenv("IPV6_DLLPATH", "", 1);
    ip6_libload();
    EXPECT_NE(log.text().find("inet_pton()   : Linked on itself\n"), std::string::npos) << log.text();
}

TEST_F(sqarndl_test, getsym_reports_a_missing_symbol)
{
    EXPECT_EQ(sdl_getsym(nullptr, "no_such_symbol_here"), nullptr);
    const std::string &t = log.text();
    EXPECT_NE(t.find("SysCall: GetProcAddress\n"), std::string::npos) << t;
    EXPECT_NE(t.find("ErrInfo: Symbl = 'no_such_symbol_here'\n"), std::string::npos);
    // The same null handle finds a symbol that the program does hold, so the failure above was due
    // to the name and not to the handle.
    EXPECT_NE(sdl_getsym(nullptr, "inet_pton"), nullptr);
}

TEST_F(sqarndl_test, libinit_loads_once_without_log_lines)
{
    unsetenv("IPV6_DLLPATH");
    EXPECT_EQ(ip6_avail(), 1);
    // A second load would now meet a name that is refused; the result 1 shows that the functions
    // of the first call are kept.
    setenv("IPV6_DLLPATH", "/nonexistent/libnone.so", 1);
    EXPECT_EQ(ip6_avail(), 1); // not loaded again
    EXPECT_EQ(log.text(), "");
}

// ---------------------------------------------------------------------------------------
// Resolution (the system resolver is replaced, so no name server is asked)

struct hostent *one_ipv4_host(const char *)
{
    // All parts are static because the caller follows these pointers after the return, as with the
    // real gethostbyname; automatic storage would be gone by then.
    static char name[] = "peer";
    static char addr[4] = {10, 1, 2, 3};
    static char *list[] = {addr, nullptr};
    static char *aliases[] = {nullptr};
    static struct hostent h = {name, aliases, AF_INET, 4, list};
    return &h;
}

TEST_F(sqarndl_test, gethostbyname_gives_the_resolver_answer_in_system_numbers)
{
    sdl_set_gethostbyname(one_ipv4_host);
    ip6_hostent *h = ip6_gethostbyname("peer");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, SDL_AF_INET);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    EXPECT_EQ(h->h_addr_list[0][3], 3);
    EXPECT_EQ(h->h_addr_list[1], nullptr);
}

TEST_F(sqarndl_test, gethostbyname_falls_back_to_an_ipv6_answer)
{
    sdl_set_gethostbyname(no_host);
    unsetenv("IPV6_DLLPATH");
    setenv("IPV6_GET_ADDR", "5", 1); // passive and numeric: no name server involved
    ip6_libload();
    log.clear();
    ip6_hostent *h = ip6_gethostbyname("::1");
    ASSERT_NE(h, nullptr) << log.text();
    EXPECT_EQ(h->h_addrtype, SDL_AF_INET6);
    EXPECT_EQ(h->h_length, 16);
    EXPECT_EQ(hex16(reinterpret_cast<uint8_t *>(h->h_addr_list[0])), "00000000000000000000000000000001");
    const std::string &t = log.text();
    // Hexadecimal 17 is 1 * 16 + 7 = 23, the AF_INET6 number that ip6_libload logs.
    EXPECT_NE(t.find("ai_family = 00000017\n"), std::string::npos) << t;
    EXPECT_NE(t.find("ai_addr->sin_family = 00000017\n"), std::string::npos);
    EXPECT_NE(t.find("getaddrinfo() : resolved '::1'\n"), std::string::npos);

    log.clear();
    // The numeric flag makes getaddrinfo() reject a host name at once with EAI_NONAME, whose value
    // is taken from the system's header because it differs between platforms.
    EXPECT_EQ(ip6_gethostbyname("nohost"), nullptr);
    EXPECT_NE(log.text().find("getaddrinfo(EAIerr = " + std::to_string(EAI_NONAME) +
                              ") : Unable to resolve 'nohost'\n"),
              std::string::npos)
        << log.text();
}

TEST_F(sqarndl_test, gethostbyname_without_any_resolver_logs_and_gives_none)
{
    sdl_set_gethostbyname(no_host);
    EXPECT_EQ(ip6_gethostbyname("peer"), nullptr);
    EXPECT_NE(log.text().find("getaddrinfo(EAIerr = -1) : Unable to resolve 'peer'\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The wait on the two request events and the stop event

class waitreq_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (int32_t &e : scmc_reqevt) {
            e = scmc_evtcreate();
            ASSERT_GE(e, 0);
        }
    }
    void TearDown() override
    {
        for (int32_t &e : scmc_reqevt) {
            scmc_evtclose(e);
            e = -1;
        }
    }
    fake_clock clock;
};

// The result is the slot index plus one: slot 2 gives 3, slot 0 gives 1 and slot 1 gives 2. The
// events are set in the order 1, 0, 2, so the order of the results comes from the wait's priority
// and not from the order of setting. Each of the first three calls takes one event, and the fourth
// finds none, which proves the resets.
TEST_F(waitreq_test, takes_the_stop_then_the_local_event_first_and_resets_each)
{
    scmc_evtset(scmc_reqevt[1]);
    scmc_evtset(scmc_reqevt[0]);
    scmc_evtset(scmc_reqevt[2]);
    EXPECT_EQ(scmcwaitreq(100), 3);
    EXPECT_EQ(scmcwaitreq(100), 1);
    EXPECT_EQ(scmcwaitreq(100), 2);
    const int64_t t0 = clock.mono_us();
    // The time-out counts hundredths of a second: 100 * 10000 us = 1000000 us, measured on the
    // fake clock.
    EXPECT_EQ(scmcwaitreq(100), 0);
    EXPECT_EQ(clock.mono_us() - t0, 1000000); // the whole time-out passed
}

} // namespace
