// Fuzz target: the readers of text that other programs and the administrator write: the
// listing of mountvol.exe (read through a real pipe from a script that prints the input),
// the volume mount table kept below the emulation root, and the settings-file matcher of
// the command log. The first input byte chooses the reader; the second (and, for the
// matcher, the words behind it up to a NUL) what is asked.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/cmdlog.h"
#include "lib/qarndg.h"
#include "osd/hostroot.h"
#include "osd/sqarnwin.h"

namespace {
int32_t quiet(const char *) { return 1; }
std::string root;

void put(const std::string &rel, const uint8_t *p, size_t n)
{
    FILE *f = std::fopen((root + "/" + rel).c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(p, 1, n, f);
    std::fclose(f);
}

void setup()
{
    char tmpl[] = "/tmp/f_mounts-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    root = tmpl;
    ::setenv("DUO_SYSROOT", tmpl, 1);
    ::unsetenv("windir");
    hostroot_reset();
    for (const char *d : {"windows", "windows/System32", "mounts", "drives", "drives/c"})
        ::mkdir((root + "/" + d).c_str(), 0755);
    const std::string script = "#!/bin/sh\n[ $# -eq 0 ] && exec /bin/cat '" + root + "/listing'\n";
    put("windows/System32/mountvol.exe", reinterpret_cast<const uint8_t *>(script.data()), script.size());
    ::chmod((root + "/windows/System32/mountvol.exe").c_str(), 0755);
    qarndg_setlogout(quiet, quiet);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = (setup(), true);
    (void)init;
    if (size < 2 || size > 16384) return 0;
    const uint8_t *body = data + 2;
    const size_t n = size - 2;
    switch (data[0] % 3) {
    case 0: {
        put("listing", body, n);
        freemntvol();
        scanmntvol();
        const char letter = static_cast<char>('A' + data[1] % 26);
        const char *prev = nullptr;
        for (int i = 0; i < 64 && (prev = nxtmntvol(letter, prev)) != nullptr; ++i) {}
        findmntvol("C:\\mnt\\data");
        freemntvol();
        break;
    }
    case 1: {
        put("mounts/table", body, n);
        static mnttab_ent ents[64];
        mnttab_read(ents, 1 + data[1] % 64);
        break;
    }
    default: {
        // The words asked for come first, up to a NUL; the file is the rest.
        size_t cut = 0;
        while (cut < n && body[cut]) cut++;
        const std::string word(reinterpret_cast<const char *>(body), cut);
        const size_t from = cut < n ? cut + 1 : n;
        put("drives/c/settings.conf", body + from, n - from);
        slkdgfget(data[1] & 1, "C:\\settings.conf", word.c_str());
        break;
    }
    }
    return 0;
}
