// Fuzz target: VXSRA's own command line: any words (the input split at NUL bytes), with
// its options, levels, time-outs and test MU#. A log file name is kept inside a name the
// emulation root refuses, so that no run creates files or takes over standard error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sra/sra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] {
        char tmpl[] = "/tmp/f_sra_cmdline-XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        ::setenv("DUO_SYSROOT", tmpl, 1);
        if (!std::freopen("/dev/null", "w", stdout)) std::abort(); // the usage text
        return true;
    }();
    (void)init;
    if (size > 4096) return 0;
    std::vector<std::string> words{"VXSRA"};
    std::string w;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            if (w.rfind("sralog=", 0) == 0) w = "sralog=C:\\..\\..\\refused";
            words.push_back(w);
            w.clear();
        } else {
            w += static_cast<char>(data[i]);
        }
    }
    std::vector<char *> argv;
    for (auto &s : words) argv.push_back(s.data());
    argv.push_back(nullptr);
    sra_reset(argv[0]);
    sra_options(static_cast<int>(words.size()), argv.data());
    return 0;
}
