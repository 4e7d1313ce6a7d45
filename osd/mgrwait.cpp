// The manager's word on its waits, beside its mailslot: its form, its writing by the
// manager and its reading by a command.
#include "osd/mgrwait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "osd/clockseam.h"
#include "osd/hostroot.h"

namespace {

constexpr int32_t DEFAULT_MONTMO = 3000;
constexpr int32_t DEFAULT_TRIES = 2;
constexpr int32_t TRIES_MAX = 100;
constexpr int32_t ADDRS_MAX = 1024;
constexpr int LINE_MAX_BYTES = 256;

bool file_of(const lcm_addr &mgr, std::string &path)
{
    if (!mgr.name[0] || hostroot_map(mgr.name, path) != 0) return false;
    path += ".wait";
    return true;
}

// One number of "key=value" at *p, then a blank or the end.
bool take_int(const char **p, const char *key, int32_t lo, int32_t hi, int32_t *out)
{
    const size_t n = std::strlen(key);
    if (std::strncmp(*p, key, n) != 0 || (*p)[n] != '=') return false;
    const char *s = *p + n + 1;
    if (*s < '0' || *s > '9') return false;
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (errno != 0 || v < lo || v > hi || (*end != ' ' && *end != '\n' && *end != '\0')) return false;
    *out = static_cast<int32_t>(v);
    *p = *end == ' ' ? end + 1 : end;
    return true;
}

} // namespace

scmc_waitinfo scmc_waitinfo_default() { return {DEFAULT_MONTMO, DEFAULT_TRIES, 1, clock_scale()}; }

int scmc_waitinfo_format(const scmc_waitinfo &w, char *buf, int size)
{
    const int n = std::snprintf(buf, static_cast<size_t>(size), "montmo=%d tries=%d addrs=%d scale=%.17g\n",
                                w.montmo, w.tries, w.addrs, w.scale);
    return n > 0 && n < size ? 0 : -1;
}

int scmc_waitinfo_parse(const char *line, scmc_waitinfo *w)
{
    scmc_waitinfo v{};
    const char *p = line;
    if (!take_int(&p, "montmo", 1, INT32_MAX, &v.montmo) || !take_int(&p, "tries", 1, TRIES_MAX, &v.tries) ||
        !take_int(&p, "addrs", 1, ADDRS_MAX, &v.addrs) || std::strncmp(p, "scale=", 6) != 0)
        return -1;
    char *end = nullptr;
    errno = 0;
    v.scale = std::strtod(p + 6, &end);
    if (errno != 0 || end == p + 6 || !std::isfinite(v.scale) || v.scale <= 0 ||
        (std::strcmp(end, "\n") != 0 && *end != '\0'))
        return -1;
    *w = v;
    return 0;
}

int scmc_waitinfo_publish(const lcm_addr &mgr, const scmc_waitinfo &w)
{
    std::string path;
    char line[LINE_MAX_BYTES];
    if (!file_of(mgr, path) || scmc_waitinfo_format(w, line, sizeof line) != 0) return -1;
    // Written whole under another name and renamed: a command never reads half a line.
    const std::string tmp = path + "." + std::to_string(::getpid());
    // A file of that name that another user left in the folder is removed, never written into.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(tmp.c_str(), flags, 0644);
    if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) fd = ::open(tmp.c_str(), flags, 0644);
    if (fd < 0) return -1;
    const size_t len = std::strlen(line);
    const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, line, len) == static_cast<ssize_t>(len);
    if (::close(fd) != 0 || !written || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

void scmc_waitinfo_remove(const lcm_addr &mgr)
{
    std::string path;
    if (file_of(mgr, path)) ::unlink(path.c_str());
}

int scmc_waitinfo_read(const lcm_addr &mgr, long owner, scmc_waitinfo *w)
{
    *w = scmc_waitinfo_default();
    std::string path;
    if (owner < 0 || !file_of(mgr, path)) return -1;
    // Not blocking on a FIFO left in its place, and not through a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat sb;
    char line[LINE_MAX_BYTES];
    ssize_t n = -1;
    // The mailslot folder is writable by all: only the manager's own file counts.
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && static_cast<long>(sb.st_uid) == owner &&
        (sb.st_mode & 022) == 0 && sb.st_size < LINE_MAX_BYTES)
        n = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (n <= 0) return -1;
    line[n] = '\0';
    return scmc_waitinfo_parse(line, w) == 0 ? 0 : (*w = scmc_waitinfo_default(), -1);
}
