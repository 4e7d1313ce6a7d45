// Fuzz target: Windows names from outside (paths, device names) and command lines. A name
// must map below the emulation root or be refused, never leave it; the command-log line and
// the device-name parser must stay inside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/qarndg.h"
#include "osd/hostroot.h"
#include "osd/sqarnfl.h"
#include "osd/sqarnmp.h"

namespace {

bool below_root(const std::string &host)
{
    const std::string &root = hostroot_dir();
    if (host.compare(0, root.size() + 1, root + "/") != 0) return false;
    // No component may climb out again.
    size_t i = root.size();
    while (i < host.size()) {
        const size_t j = host.find('/', i + 1);
        const std::string comp = host.substr(i + 1, (j == std::string::npos ? host.size() : j) - i - 1);
        if (comp == "..") return false;
        if (j == std::string::npos) break;
        i = j;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool init = [] {
        setenv("DUO_SYSROOT", "/tmp/duo-fuzz-names", 1);
        hostroot_reset();
        return true;
    }();
    (void)init;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *t = text.c_str();

    std::string host;
    if (osd_hostpath(t, host) == 0 && !below_root(host)) std::abort();
    if (hostroot_map(t, host) == 0 && !below_root(host)) std::abort();

    const char *rest = nullptr;
    const char *leaf = nullptr;
    const int n = devnum_parse(t, &rest, &leaf);
    if (n < -1) std::abort();
    if (rest && (rest < t || rest > t + text.size())) std::abort();

    // The input split at NUL bytes is an argument vector for the command-log line.
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == 0) {
            words.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    std::vector<const char *> argv;
    for (const auto &w : words) argv.push_back(w.c_str());
    qarndg_cmdline(words[0].c_str(), static_cast<int>(argv.size()), argv.data());
    const size_t len = strnlen(qarndg_ls.cmdline, QDG_CMDSZ);
    if (len >= QDG_CMDMAX || qarndg_ls.cmdline[len - 1] != '\n') std::abort();
    if (strnlen(qarndg_ls.hdrline, QDG_HDRSZ) >= QDG_HDRSZ) std::abort();
    return 0;
}
