// Fuzz target: device lines of the disk identification tool, as the suite's tools hand them
// to diskident_parse. Any line either fails its check or names serial and LDEV of 0 or more;
// nothing reads outside the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cmd/drvmap.h"
#include "lib/qarndg.h"

namespace {

int32_t quiet(const char *) { return 1; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] {
        qarndg_setlogout(quiet, quiet);
        return true;
    }();
    (void)init;
    // Only DISKIDENT lines: any other text would name a drive to open.
    std::string text = "DISKIDENT:" + std::string(reinterpret_cast<const char *>(data), size);
    for (char &c : text)
        if (c == '\0') c = ' ';
    dev_search rec{};
    int rc = diskident_parse("fuzz", 1, text.c_str(), &rec, nullptr);
    if (rc == 0 && (rec.serial < 0 || rec.ldev < 0)) std::abort();
    return 0;
}
