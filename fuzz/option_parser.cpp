// Fuzzes the command framework and the option callbacks over arbitrary argument vectors.
//
// The first byte picks the program name; the rest is split at NUL bytes into arguments.
// The vector and every word are allocated at their exact sizes (no terminating null entry),
// so a read past the argument vector or past a word is caught by the sanitizer. Every run
// must end in one of the results the options define.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "osd/clockseam.h"
#include "osd/hostroot.h"

namespace {

int fz_execute(const char *, int *)
{
    return evt_optrc; // the parked result; the manager is never contacted
}
void fz_finish(const char *, int, int *) {}
const ctl_callbacks fz_cb = {evt_selcmd, evt_option, fz_execute, fz_finish};

const char *const prog_names[] = {
    "duoexpect",
    "duowatch",
    "duoprobe",
    "duofresh",
    "duodrain",
    "sitegrab",
    "siteyield",
    "SITEYIELD",
    "duoctl",
    "C:\\bin\\DUOPROBE.EXE",
    "a/b.c/duodrain.x.exe",
    "",
};

// Sleeps (-x sleep) cost nothing.
int64_t fz_now = 1000000;
int64_t fz_mono(void *) { return fz_now; }
int64_t fz_real(void *) { return 1797336000LL * 1000000 + fz_now; }
void fz_sleep(void *, int64_t us) { fz_now += us; }
int fz_poll(void *, struct pollfd *, unsigned, int ms)
{
    fz_now += ms * 1000LL;
    return 0;
}
const clock_seam fz_clock = {fz_mono, fz_real, fz_sleep, fz_poll, nullptr};

bool setup()
{
    static char root[] = "/tmp/duofz.XXXXXX";
    if (::mkdtemp(root) == nullptr) std::abort();
    ::setenv("DUO_SYSROOT", root, 1);
    hostroot_reset();
    clock_install(&fz_clock);
    // Usage texts and messages are printed but not kept. Only the stdio stream of standard
    // error is swapped: the fuzzer and the sanitizers keep descriptor 2 for their reports.
    std::FILE *devnull = std::fopen("/dev/null", "w");
    if (devnull == nullptr || !std::freopen("/dev/null", "w", stdout)) std::abort();
    stderr = devnull;
    return true;
}

bool defined_result(int rc)
{
    switch (rc) {
    case 0:
    case -2:
    case -3:
    case -4:
    case -7:
    case -12:
    case -26: return true;
    default: return false;
    }
}

std::unique_ptr<char[]> word(const uint8_t *p, size_t n)
{
    std::unique_ptr<char[]> w(new char[n + 1]);
    std::memcpy(w.get(), p, n);
    w[n] = '\0';
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = setup();
    (void)ready;
    if (size == 0) return 0;

    std::vector<std::unique_ptr<char[]>> words;
    const char *name = prog_names[data[0] % (sizeof prog_names / sizeof prog_names[0])];
    words.push_back(word(reinterpret_cast<const uint8_t *>(name), std::strlen(name)));
    size_t start = 1;
    for (size_t i = 1; i <= size; i++) {
        if (i == size || data[i] == 0) {
            if (i > start || i < size) words.push_back(word(data + start, i - start));
            start = i + 1;
        }
    }
    // setenv and usetenv would change this process's environment for every later input.
    for (const auto &w : words)
        if (std::strcmp(w.get(), "setenv") == 0 || std::strcmp(w.get(), "usetenv") == 0) return 0;

    int argc = static_cast<int>(words.size());
    std::unique_ptr<char *[]> argv(new char *[argc]);
    for (int i = 0; i < argc; i++) argv[i] = words[i].get();

    ctl_reset();
    evt_reset();
    names_reset();
    qarndg_log_reset();
    int rc = ctl_run(argc, argv.get(), &fz_cb);
    if (!defined_result(rc)) __builtin_trap();
    return 0;
}
