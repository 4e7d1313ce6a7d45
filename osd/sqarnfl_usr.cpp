// Platform layer sqarnfl, private files (osd/sqarnfl_usr.h).
#include "osd/sqarnfl_usr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "lib/qarndg.h"
#include "osd/winerr.h"

namespace {

constexpr char src_name[] = "sqarnfl_usr";

int fail_call(int e, int line, const char *call, const char *path)
{
    errno = e;
    winerr_set_errno(e);
    qarndg_seterr(QDG_ERR_CALL, src_name, line, call, "Attempting to open '%s' .", path);
    return -1;
}

// The directory of a host path must be a real directory that only its owner (or root) may
// fill, or a sticky one where nobody may replace another's entry.
int dir_safe(const std::string &host)
{
    const size_t slash = host.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : host.substr(0, slash ? slash : 1);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return EPERM;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return EPERM;
    return 0;
}

} // namespace

int osd_open_private(const char *path, int flags, osdfile *f)
{
    if (!f || !path) {
        qarndg_seterr(QDG_ERR_GEN, src_name, __LINE__, "%s", "NULL parameter.");
        return -1;
    }
    f->fd = -1;
    std::string host;
    if (osd_hostpath(path, host) != 0) return fail_call(EINVAL, __LINE__, "open", path);
    const bool create = (flags & OSD_O_CREAT) != 0;
    if (create) {
        if (int e = dir_safe(host)) return fail_call(e, __LINE__, "open", path);
    }
    int native = O_NOFOLLOW | O_CLOEXEC | (create ? O_RDWR | O_CREAT : O_RDONLY);
    if (flags & OSD_O_TRUNC) native |= O_TRUNC;
    int fd;
    do {
        fd = sqarnfl_sys.open(host.c_str(), native, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT && !create) {
            winerr_set_errno(ENOENT);
            return -1;
        }
        return fail_call(errno, __LINE__, "open", path);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        sqarnfl_sys.close(fd);
        return fail_call(EACCES, __LINE__, "open", path);
    }
    // An older file may carry wider permissions from elsewhere; a rewritten one does not.
    if (create && (st.st_mode & 077) && ::fchmod(fd, 0600) != 0) {
        const int e = errno;
        sqarnfl_sys.close(fd);
        return fail_call(e, __LINE__, "fchmod", path);
    }
    f->fd = fd;
    return 0;
}
