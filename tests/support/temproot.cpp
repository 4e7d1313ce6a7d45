/*
 * Gives a test its own directory as the emulation root and puts the earlier DUO_SYSROOT back
 * afterwards. The root module is reset after each change of the variable, so that it does not go
 * on with the previous root.
 */
#include "tests/support/temproot.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "osd/hostroot.h"

namespace {

// A nonzero result ends the nftw walk, so the first entry that cannot be removed leaves the rest
// in place.
int rm_entry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

void mkparents(const std::string &path)
{
    // Makes the part before each slash, skipping a leading one: /tmp/r/a/f gives /tmp, /tmp/r and
    // /tmp/r/a, but not f. Directories that exist just make mkdir fail, which is ignored.
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

} // namespace

void remove_tree(const std::string &dir) { ::nftw(dir.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS); }

temp_root::temp_root()
{
    const char *old = std::getenv("DUO_SYSROOT");
    // Copied now, since setenv below may invalidate the pointer from getenv.
    if (old) {
        had_old_ = true;
        old_ = old;
    }
    char tmpl[] = "/tmp/duo.XXXXXX";
    const char *d = ::mkdtemp(tmpl);
    if (!d) std::abort();
    dir_ = d;
    ::setenv("DUO_SYSROOT", dir_.c_str(), 1);
    hostroot_reset();
}

temp_root::~temp_root()
{
    remove_tree(dir_);
    if (had_old_)
        ::setenv("DUO_SYSROOT", old_.c_str(), 1);
    else
        ::unsetenv("DUO_SYSROOT");
    hostroot_reset();
}

void temp_root::make_drive(char letter, const char *kind) const
{
    // Setting bit 0x20 lowers an ASCII letter: X (0x58) becomes x (0x78).
    const char l = static_cast<char>(letter | 0x20);
    const std::string d = path(std::string("drives/") + l);
    mkparents(d + "/");
    ::mkdir(d.c_str(), 0755);
    if (kind) write_file(std::string("drives/") + l + ".kind", std::string(kind) + "\n");
}

void temp_root::write_file(const std::string &rel, const std::string &text) const
{
    const std::string p = path(rel);
    mkparents(p);
    std::ofstream(p, std::ios::binary) << text;
}

std::string temp_root::read_file(const std::string &rel) const
{
    std::ifstream f(path(rel), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
