// Platform layer sqarnfl. Divisions, in this order: names (the current directory of each
// drive, full names, host paths); descriptor files; file and directory calls; absolute paths
// and the install drive. Windows names are turned into host paths only through osd/hostroot.
// The current directory is the process's emulated one: nothing here changes the host's.
#include "osd/sqarnfl.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/qarndg.h"
#include "osd/hostroot.h"
#include "osd/sqarnmp.h"
#include "osd/winerr.h"

namespace {

constexpr char src_name[] = "sqarnfl";
constexpr char bad_fd_text[] = "NULL parameter or invalid OSD file descriptor.";

// open() is variadic, and the table sqarnfl_sys holds plain function pointers, so this wrapper
// gives the call a fixed signature and casts mode to the host's type.
int sys_open(const char *path, int flags, unsigned mode)
{
    return ::open(path, flags, static_cast<mode_t>(mode));
}
long sys_read(int fd, void *buf, size_t n) { return ::read(fd, buf, n); }
long sys_write(int fd, const void *buf, size_t n) { return ::write(fd, buf, n); }
int sys_close(int fd) { return ::close(fd); }
int sys_fsync(int fd) { return ::fsync(fd); }

// The state shared by the name and path calls of this module. osd_findfile and osd_rootpath hand
// out pointers into the two buffers, so a result lasts until the next call that fills the same
// buffer.
struct sqarnfl_state {
    int instdrive = -1;  // 1 for A:, -1 until searched
    // An empty entry means that the drive has had no directory set; cwd_of turns it into "\" on
    // first use.
    std::string cwd[26]; // per drive: "\" or "\a\b"
    char rootbuf[256] = {};
    char findbuf[256] = {};
};
sqarnfl_state fl;

bool is_sep(char c) { return c == '\\' || c == '/'; }
// The tests run left to right and stop at the first that fails, so an empty or one-letter string
// is not read past its terminator. The same holds for drive_abs and device_name.
bool has_drive(const char *p) { return std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':'; }
// "C:\x" is absolute. "C:x" is not: it is relative to the current directory of drive C.
bool drive_abs(const char *p) { return has_drive(p) && is_sep(p[2]); }
bool device_name(const char *p) { return is_sep(p[0]) && is_sep(p[1]) && p[2] == '.' && is_sep(p[3]); }

// Returns a reference into the shared state, through which osd_chdir stores a new directory. A
// character outside A to Z uses the slot of drive C.
std::string &cwd_of(char letter)
{
    int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    if (i < 0 || i >= 26) i = 'C' - 'A';
    std::string &c = fl.cwd[i];
    if (c.empty()) c.push_back('\\');
    return c;
}

// Records a failed call by name with errno e as the system error number.
void record_call(int e, int line, const char *call, const char *fmt, const char *arg)
{
    // errno is set along with the system error number, so that codes chosen here, such as ERANGE
    // in osd_getcwd, reach a caller that looks at either of them.
    errno = e;
    winerr_set_errno(e);
    qarndg_seterr(QDG_ERR_CALL, src_name, line, call, fmt, arg);
}

// As record_call, for messages that hold numbers. A format with one %d uses a and leaves b unread.
void record_fd_call(int e, int line, const char *call, const char *fmt, int a, int b = 0)
{
    errno = e;
    winerr_set_errno(e);
    qarndg_seterr(QDG_ERR_CALL, src_name, line, call, fmt, a, b);
}

// The text goes in as an argument of "%s", so a percent sign in it would not be taken for a
// format.
void record_text(int line, const char *text) { qarndg_seterr(QDG_ERR_GEN, src_name, line, "%s", text); }


// Maps a Windows name to a host path and reports failure through errno, which the callers pass on
// to record_call or return. A null path gives EINVAL.
int host_of(const char *path, std::string &out)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (osd_hostpath(path, out) != 0) {
        // osd_hostpath reports through the system's last error, not errno, so the number is
        // translated here before a caller reads errno.
        errno = winerr_to_errno(GetLastError(), errctx::root_name);
        return -1;
    }
    return 0;
}

// Translates the OSD_O_ flags into the host's. Bits above the low 16 are dropped, and flags not
// tested below have no effect.
int native_flags(int flags)
{
    flags &= 0xffff;
    int n = O_RDWR | O_CLOEXEC; // every open asks for reading and writing
    if (flags & OSD_O_APPEND) n |= O_APPEND;
    if (flags & OSD_O_CREAT) n |= O_CREAT;
    if (flags & OSD_O_TRUNC) n |= O_TRUNC;
    if (flags & OSD_O_EXCL) n |= O_EXCL;
    return n;
}

} // namespace

// The descriptor calls go through this table, which can be changed at run time; the constant copy
// below keeps the initial entries for putting them back. Calls such as lseek, stat, unlink and
// rename go straight to the host.
osd_fsys sqarnfl_sys = {sys_open, sys_read, sys_write, sys_close, sys_fsync};
const osd_fsys sqarnfl_sys_default = {sys_open, sys_read, sys_write, sys_close, sys_fsync};

// Forgets the install drive and the directory of each drive. The current drive itself is kept by
// hostroot and stays as it is.
void sqarnfl_reset()
{
    fl.instdrive = -1;
    for (auto &c : fl.cwd) c.clear();
    fl.rootbuf[0] = '\0';
    fl.findbuf[0] = '\0';
}

// ---------------------------------------------------------------------------------------
// Names

int osd_fullname(const char *path, std::string &out)
{
    if (!path) return -1;
    // A device name such as "\\.\x" has no drive or directory to resolve and is passed on
    // unchanged.
    if (device_name(path)) {
        out = path;
        return 0;
    }
    char drive;
    const char *rest = path;
    if (has_drive(path)) {
        drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        rest = path + 2;
    } else {
        drive = hostroot_curdrive();
    }
    // A path that starts with a separator counts from the root of its drive, any other from that
    // drive's current directory. With "\a" current on C, "C:b\..\x" becomes "\a\b\..\x" and ends
    // as "C:\a\x". With "\" current, the join yields a doubled separator, which flush ignores.
    std::string whole = is_sep(rest[0]) ? std::string(rest) : cwd_of(drive) + "\\" + rest;
    // Resolve the components lexically, as the system's full-name call does; ".." stops at
    // the root of the drive.
    std::vector<std::string> parts;
    std::string comp;
    // Ends one component. Empty ones, from doubled or trailing separators, and "." add nothing,
    // while ".." takes back the component before it.
    auto flush = [&] {
        if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            parts.push_back(comp);
        }
        comp.clear();
    };
    for (char c : whole) {
        if (is_sep(c))
            flush();
        else
            comp += c;
    }
    // The last component has no separator after it, so it has to be flushed here or it would be
    // lost.
    flush();
    out.assign(1, drive);
    out += ':';
    // The root is the one result that ends in a separator: "C:\", three characters. osd_rmdir
    // recognises a drive root by that length.
    if (parts.empty()) out += '\\';
    for (const auto &p : parts) out += "\\" + p;
    return 0;
}

int osd_hostpath(const char *path, std::string &out)
{
    std::string full;
    // osd_fullname fails just for a null path and sets no error itself, so the last error is set
    // here. Later failures are those of hostroot_map.
    if (osd_fullname(path, full) != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    return hostroot_map(full.c_str(), out);
}

// ---------------------------------------------------------------------------------------
// Descriptor files

int osd_open(const char *path, int flags, int mode, osdfile *f)
{
    if (!f || !path) {
        record_text(__LINE__, "NULL parameter.");
        return -1;
    }
    std::string host;
    if (host_of(path, host) != 0) {
        record_call(errno, __LINE__, "open", "Attempting to open '%s' .", path);
        return -1;
    }
    // At most read and write for the owner remain: 0644 becomes 0600.
    const unsigned perm = static_cast<unsigned>(mode) & 0600;
    int fd;
    do {
        fd = sqarnfl_sys.open(host.c_str(), native_flags(flags), perm);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        // A file without its owner's write bit is a read-only file of the original host,
        // which a read-write open refuses; so is a directory.
        struct stat st;
        if (::fstat(fd, &st) == 0 &&
            (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)))) {
            sqarnfl_sys.close(fd);
            fd = -1;
            // Set after the close, which may change errno itself; the failure branch below records
            // this value.
            errno = EACCES;
        }
    }
    if (fd < 0) {
        record_call(errno, __LINE__, "open", "Attempting to open '%s' .", path);
        return -1;
    }
    // The caller's descriptor is written on success alone; a failed open leaves *f as it was.
    f->fd = fd;
    return 0;
}

int osd_read(osdfile *f, void *buf, int size, int minimum)
{
    if (!f || f->fd < 0 || !buf) {
        record_text(__LINE__, bad_fd_text);
        return -1;
    }
    // minimum may not exceed size, otherwise the loop below could fill the buffer and still wait
    // for more.
    if (size < minimum || size < 0) {
        record_text(__LINE__, "Argument error.");
        return -1;
    }
    char *p = static_cast<char *>(buf);
    int got = 0;
    // Reads until at least minimum bytes are there. With size 100 and minimum 50, reads of 30 and
    // then 40 bytes end the loop and return 70. With minimum 0 a single read is made, whatever it
    // brings.
    do {
        const long n = sqarnfl_sys.read(f->fd, p + got, static_cast<size_t>(size - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            record_fd_call(errno, __LINE__, "read", "Reading %d bytes from file descriptor %d .", size,
                           f->fd);
            return -1;
        }
        // The bytes read so far are returned without an error, so a caller that needs the minimum
        // must compare the result with it.
        if (n == 0) break; // end of file: the minimum will not come
        got += static_cast<int>(n);
    } while (got < minimum);
    return got;
}

int osd_write(osdfile *f, const void *bytes, int count)
{
    if (!f || f->fd < 0 || !bytes) {
        record_text(__LINE__, bad_fd_text);
        return -1;
    }
    if (count < 0) {
        record_text(__LINE__, "Argument error.");
        return -1;
    }
    const char *p = static_cast<const char *>(bytes);
    int done = 0;
    // A write may take part of the data: with count 100 and a first write of 60, the next one
    // starts at p + 60 and asks for 40. A count of 0 writes nothing and returns 0.
    while (done < count) {
        const long n = sqarnfl_sys.write(f->fd, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that moves nothing would repeat for ever; it counts as a full disk.
            record_fd_call(n < 0 ? errno : ENOSPC, __LINE__, "write",
                           "Writing %d bytes to file descriptor %d .", count, f->fd);
            return -1;
        }
        done += static_cast<int>(n);
    }
    // The loop ends with done at count or above; above it only if a write reported more bytes than
    // it was given.
    if (done != count) osd_assertfail(src_name, __LINE__);
    return count;
}

int osd_close(osdfile *f)
{
    if (!f || f->fd < 0) {
        record_text(__LINE__, bad_fd_text);
        return -1;
    }
    // The descriptor is released even when close is interrupted, so it is not closed again
    // (a second close could hit a descriptor opened meanwhile).
    if (sqarnfl_sys.close(f->fd) != 0 && errno != EINTR) {
        record_fd_call(errno, __LINE__, "close", "Attempting to close file descriptor %d .", f->fd);
        return -1;
    }
    return 0;
}

int64_t osd_lseek(osdfile *f, int64_t offset, int origin)
{
    const int fd = f ? f->fd : -1;
    // An origin that is neither OSD_SEEK_CUR nor OSD_SEEK_END counts from the start of the file.
    const int whence = origin == OSD_SEEK_CUR ? SEEK_CUR : origin == OSD_SEEK_END ? SEEK_END : SEEK_SET;
    // Without a usable descriptor no host call is made, so errno means nothing here and EBADF is
    // recorded in its place.
    const off_t r = fd >= 0 ? ::lseek(fd, static_cast<off_t>(offset), whence) : -1;
    if (r < 0) {
        record_fd_call(fd < 0 ? EBADF : errno, __LINE__, "lseek", "Attempting to lseek file descriptor %d .",
                       fd);
        return -1;
    }
    return static_cast<int64_t>(r);
}

// ---------------------------------------------------------------------------------------
// File and directory calls

int osd_unlink(const char *path)
{
    std::string host;
    if (host_of(path, host) != 0) {
        record_call(errno, __LINE__, "unlink", "Removing file '%s'.", path ? path : "");
        return -1;
    }
    // The aim is that the name is gone, so a file that is already missing counts as removed.
    if (::unlink(host.c_str()) == 0 || errno == ENOENT) return 0;
    record_call(errno, __LINE__, "unlink", "Removing file '%s'.", path);
    return -1;
}

int osd_fsync(osdfile *f)
{
    if (!f || f->fd < 0) {
        record_text(__LINE__, bad_fd_text);
        return -1;
    }
    int r;
    do {
        r = sqarnfl_sys.fsync(f->fd);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    record_fd_call(errno, __LINE__, "fsync", "Flushing file descriptor %d .", f->fd);
    return -1;
}

namespace {

// Flushes the directory of the host path p, so that a name made or changed there lasts.
int sync_dir_of(const std::string &p, const char *winname)
{
    // The directory is the part before the last slash: "/a/b" gives "/a", "/b" gives "/", and a
    // name without a slash gives ".".
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    // A directory cannot be opened for writing, so the flags are given here directly and not
    // through native_flags, which asks for read and write.
    const int fd = sqarnfl_sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        record_call(errno, __LINE__, "open", "Opening the directory of '%s'.", winname);
        return -1;
    }
    int r;
    do {
        r = sqarnfl_sys.fsync(fd);
    } while (r != 0 && errno == EINTR);
    // Kept before the close, which may overwrite errno.
    const int e = errno;
    sqarnfl_sys.close(fd);
    if (r == 0) return 0;
    record_call(e, __LINE__, "fsync", "Flushing the directory of '%s'.", winname);
    return -1;
}

} // namespace

int osd_replace(const char *from, const char *to)
{
    std::string a, b;
    // Both names are mapped before anything is renamed, so a bad target name leaves the source
    // untouched.
    if (host_of(from, a) != 0 || host_of(to, b) != 0) {
        record_call(errno, __LINE__, "rename", "Renaming file '%s'.", from ? from : "");
        return -1;
    }
    // rename puts the file in place of an existing target in one step. When the flush of the
    // directory fails afterwards, the result is -1 although the new name is already in place.
    if (::rename(a.c_str(), b.c_str()) != 0) {
        record_call(errno, __LINE__, "rename", "Renaming file '%s'.", from);
        return -1;
    }
    // The new name lasts only once its directory is on the disk.
    return sync_dir_of(b, to);
}

// Flushes the directory that holds path, not path itself: for "C:\a\b" that is "C:\a".
int osd_syncdir(const char *path)
{
    std::string host;
    if (host_of(path, host) != 0) {
        record_call(errno, __LINE__, "open", "Opening the directory of '%s'.", path ? path : "");
        return -1;
    }
    return sync_dir_of(host, path);
}

// Tells whether path still leads to the file that f has open: 1 for yes, 0 for no, -1 on an error.
// Device and inode numbers are compared, so the answer is 0 once another file has been renamed
// over the path.
int osd_samefile(osdfile *f, const char *path)
{
    if (!f || f->fd < 0 || !path) {
        record_text(__LINE__, bad_fd_text);
        return -1;
    }
    std::string host;
    struct stat open_st, path_st;
    if (::fstat(f->fd, &open_st) != 0) {
        record_fd_call(errno, __LINE__, "fstat", "Getting information on file descriptor %d .", f->fd);
        return -1;
    }
    if (host_of(path, host) != 0) {
        record_call(errno, __LINE__, "stat", "Getting information on file '%s'.", path);
        return -1;
    }
    if (::stat(host.c_str(), &path_st) != 0) {
        // No file has that name now, so it cannot be the open one; this is an answer and not an
        // error.
        if (errno == ENOENT) return 0;
        record_call(errno, __LINE__, "stat", "Getting information on file '%s'.", path);
        return -1;
    }
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino ? 1 : 0;
}

int osd_stat(const char *path, int64_t *size)
{
    // Cleared first, so that the caller finds 0 and not a stale size after a failure. size may be
    // null when only existence matters.
    if (size) *size = 0;
    if (!path) {
        record_text(__LINE__, bad_fd_text);
        return -1;
    }
    std::string host;
    struct stat st;
    if (host_of(path, host) != 0 || ::stat(host.c_str(), &st) != 0) {
        record_call(errno, __LINE__, "stat", "Getting information on file '%s'.", path);
        return -1;
    }
    if (size) *size = static_cast<int64_t>(st.st_size);
    return 0;
}

namespace {

// One level of osd_mkdir: 0 when it exists or was made, else errno.
int make_level(const char *level)
{
    std::string host;
    if (host_of(level, host) != 0) return errno;
    // Whatever can be read and written here passes as an existing level. If it is a file, the
    // failure comes with the next level, as ENOTDIR.
    if (::access(host.c_str(), R_OK | W_OK) == 0) return 0;
    // EEXIST covers a directory that exists without read or write permission for this process, and
    // one made by another process since the access test.
    if (::mkdir(host.c_str(), 0755) == 0 || errno == EEXIST) return 0;
    return errno;
}

int mkdir_levels(const char *path, bool record)
{
    if (!path) return -1;
    while (is_sep(path[0]) && is_sep(path[1])) ++path;
    if (!*path) return 0;
    std::string copy(path);
    // The search for separators starts behind the root, so that the root is not made as a level.
    // For "C:\a\b" it starts at index 3, finds the separator at index 4 and makes "C:\a"; the last
    // level, "b", is left to the mkdir after the loop.
    const size_t start = drive_abs(path) ? 2 : 0;
    size_t pos = start + 1;
    for (;;) {
        size_t i = pos;
        while (i < copy.size() && !is_sep(copy[i])) ++i;
        if (i >= copy.size()) break;
        // The terminator cuts the text for c_str() at this level, while copy.size() stays the same
        // and the scan can go on. The separator must be put back before the next level, which
        // needs the whole path up to it.
        copy[i] = '\0';
        const int e = make_level(copy.c_str());
        if (e) {
            // Recorded while copy is still cut, so the message names the level that failed.
            if (record) record_call(e, __LINE__, "mkdir", "Making directory '%s' .", copy.c_str());
            return -1;
        }
        copy[i] = '\\';
        pos = i + 1;
    }
    std::string host;
    // The last level is made without the access test; a name that already exists counts as
    // success. With a trailing separator the loop has made this level already, and EEXIST ends the
    // call well.
    if (host_of(path, host) != 0 || (::mkdir(host.c_str(), 0755) != 0 && errno != EEXIST)) {
        if (record) record_call(errno, __LINE__, "mkdir", "Making directory '%s' .", path);
        return -1;
    }
    return 0;
}

// Removes the entries of the open directory dfd and then the directory name (in parent pfd).
// Links are removed, never followed, so nothing outside the tree is touched.
int rmtree_at(int pfd, const char *name, const std::string &winname);

// Takes over dfd: closedir releases it at the end, or close does when fdopendir fails. The caller
// must not close it again.
int rmtree_entries(int dfd, const std::string &winname)
{
    DIR *d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        record_call(errno, __LINE__, "#FindFirstFile", "Opening dir '%s'.", (winname + "\\*").c_str());
        return -1;
    }
    int rc = 0;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) break;
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        qarndg_errclear(true);
        const std::string child = winname + "\\" + e->d_name;
        struct stat st;
        // The link itself is examined, not its target, so a link to a directory is unlinked below
        // and not descended into.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            record_call(errno, __LINE__, "stat", "Getting information on file '%s'.", child.c_str());
            rc = -1;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            // If a subtree cannot be removed, the loop still goes on to its siblings; the failure
            // shows later, when rmtree_at finds this directory not empty. Each level of nesting
            // keeps its directory open during the recursion.
            rmtree_at(::dirfd(d), e->d_name, child); // its result is not looked at
            continue;
        }
        // A character device is refused and ends the loop, which leaves the remaining entries in
        // place.
        if (S_ISCHR(st.st_mode)) {
            record_call(EPERM, __LINE__, "unlink", "Removing file '%s'.", child.c_str());
            rc = -1;
            break;
        }
        // An entry that has vanished since it was listed counts as removed.
        if (::unlinkat(::dirfd(d), e->d_name, 0) != 0 && errno != ENOENT) {
            record_call(errno, __LINE__, "unlink", "Removing file '%s'.", child.c_str());
            rc = -1;
            break;
        }
    }
    ::closedir(d);
    return rc;
}

int rmtree_at(int pfd, const char *name, const std::string &winname)
{
    // An empty directory goes at once, and a missing one counts as removed.
    if (::unlinkat(pfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
    // These codes can mean that the directory has to be emptied first. Any other, such as ENOTDIR
    // for a plain file, would not be helped by that and ends the call.
    if (errno != ENOTEMPTY && errno != EACCES && errno != EEXIST) {
        record_call(errno, __LINE__, "rmdir", "Removing dir '%s'.", winname.c_str());
        // The detailed error is reported before the general text is recorded for the caller.
        qarndg_errreport();
        record_text(__LINE__, "Cleaning out a directory");
        return -1;
    }
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, so the entries removed next
    // belong to a real directory under pfd.
    const int dfd = ::openat(pfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int rc = dfd < 0 ? -1 : 0;
    if (dfd < 0)
        record_call(errno, __LINE__, "#FindFirstFile", "Opening dir '%s'.", (winname + "\\*").c_str());
    else
        rc = rmtree_entries(dfd, winname);
    if (rc == 0) {
        // The second attempt, now that the entries are gone. It fails when a subdirectory could
        // not be removed, since rmtree_entries returns 0 in that case.
        if (::unlinkat(pfd, name, AT_REMOVEDIR) == 0) return 0;
        record_call(errno, __LINE__, "rmdir", "Removing dir '%s'.", winname.c_str());
    }
    qarndg_errreport();
    record_text(__LINE__, "Cleaning out a directory");
    return -1;
}

} // namespace

// The mode is not used: new directories get 0755, reduced by the process's umask.
int osd_mkdir(const char *path, int /*mode*/) { return mkdir_levels(path, true); }

int osd_mkpath(const char *path, int /*mode*/)
{
    // Same as osd_mkdir but leaves the error record as it was.
    const errstate saved = qarndg_es;
    const int rc = mkdir_levels(path, false);
    qarndg_es = saved;
    return rc;
}

int osd_rmdir(const char *path)
{
    std::string full, host;
    // The root of a drive is never removed, as on the original host.
    const bool drive_root = path && osd_fullname(path, full) == 0 && full.size() == 3;
    // The root takes the shared failure branch below without a host call, so its errno is supplied
    // here. The test is made on the full name, so "C:\a\.." is refused too.
    if (drive_root) errno = EACCES;
    if (drive_root || host_of(path, host) != 0) {
        record_call(errno, __LINE__, "rmdir", "Removing dir '%s'.", path ? path : "");
        qarndg_errreport();
        record_text(__LINE__, "Cleaning out a directory");
        return -1;
    }
    // Work from the parent's descriptor: the tree is never left through a link.
    const size_t slash = host.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : host.substr(0, slash);
    const std::string leaf = host.substr(slash + 1);
    const int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) {
        // Without its parent the directory cannot exist, which counts as removed, as in rmtree_at.
        if (errno == ENOENT) return 0;
        record_call(errno, __LINE__, "rmdir", "Removing dir '%s'.", path);
        qarndg_errreport();
        record_text(__LINE__, "Cleaning out a directory");
        return -1;
    }
    const int rc = rmtree_at(pfd, leaf.c_str(), path);
    ::close(pfd);
    return rc;
}

int osd_getcwd(char *buf, int len)
{
    std::string full;
    // "." adds no component, so the result is the current directory of the current drive.
    osd_fullname(".", full);
    // The terminator counts: "C:\" needs a buffer of 4 bytes.
    if (!buf || len <= 0 || full.size() + 1 > static_cast<size_t>(len)) {
        record_call(ERANGE, __LINE__, "getcwd", "%s", "Retrieving current working directory.");
        return -1;
    }
    std::memcpy(buf, full.c_str(), full.size() + 1);
    return 0;
}

int osd_chdir(const char *path)
{
    std::string full, host;
    // Stays ENOENT for a null path, a device name or a path that hostroot cannot map.
    int e = ENOENT;
    if (path && osd_fullname(path, full) == 0 && !device_name(full.c_str()) &&
        hostroot_map(full.c_str(), host) == 0) {
        struct stat st;
        if (::stat(host.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                // State changes only here, once the directory is known to exist, so a failed call
                // leaves drive and directory as they were. A path on another drive changes the
                // current drive too.
                hostroot_setcurdrive(full[0]);
                // Stored without the drive: "C:\a" gives "\a" and "C:\" gives "\", the form that
                // cwd_of and osd_fullname expect.
                cwd_of(full[0]) = full.substr(2);
                return 0;
            }
            e = ENOTDIR;
        } else {
            e = errno;
        }
    }
    record_call(e, __LINE__, "chdir", "%s", "Changing current working directory.");
    return -1;
}

const char *osd_findfile(const char *pattern)
{
    if (!pattern) return nullptr;
    std::string dir = ".";
    std::string mask = pattern;
    const char *sep = osd_strrsep(pattern, '\\');
    if (sep) {
        dir.assign(pattern, static_cast<size_t>(sep - pattern));
        // The cut removes the separator, which a root needs: "C:\*.txt" leaves "C:", which would
        // mean the current directory of that drive, and "\*.txt" leaves nothing at all.
        if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) dir += '\\';
        mask = sep + 1;
    }
    std::string host;
    DIR *d = nullptr;
    if (host_of(dir.c_str(), host) == 0) d = ::opendir(host.c_str());
    if (!d) {
        record_call(errno ? errno : ENOENT, __LINE__, "#FindFirstFile", "Opening dir '%s'.", pattern);
        return nullptr;
    }
    // The first match in name order, so "." and ".." come first as on the original host.
    std::string best;
    bool found = false;
    while (const dirent *e = ::readdir(d)) {
        // Letter case is ignored in the match, as for Windows names. The smallest name is kept
        // because readdir gives the entries in no fixed order.
        if (::fnmatch(mask.c_str(), e->d_name, FNM_CASEFOLD) == 0 && (!found || e->d_name < best)) {
            best = e->d_name;
            found = true;
        }
    }
    ::closedir(d);
    if (!found) {
        record_call(ENOENT, __LINE__, "#FindFirstFile", "Opening dir '%s'.", pattern);
        return nullptr;
    }
    // The result is the bare name without its directory, cut to 255 characters if longer.
    std::snprintf(fl.findbuf, sizeof fl.findbuf, "%s", best.c_str());
    return fl.findbuf;
}

// ---------------------------------------------------------------------------------------
// Absolute paths and the install drive

int osd_abspath(const char *path, char *buf, int len)
{
    auto fail = [&] {
        qarndg_errreport();
        record_text(__LINE__, "Translating absolute path.");
        return -1;
    };
    if (!path || !buf || len <= 0) return fail();
    const char *src = nullptr;
    // A path with drive and root is copied as it stands, and one that starts with a separator gets
    // the install drive. Neither is checked for existence, nor are "." and ".." resolved.
    if (drive_abs(path))
        src = path;
    else if (is_sep(path[0]))
        src = osd_rootpath(path);
    if (src) {
        if (std::strlen(src) + 1 > static_cast<size_t>(len)) return fail();
        std::memcpy(buf, src, std::strlen(src) + 1);
        return 0;
    }
    char saved[256];
    // Any other path is resolved by changing to it and asking for the current directory, so it
    // must name an existing directory.
    if (osd_getcwd(saved, sizeof saved) != 0) return fail();
    // A failed osd_chdir has changed nothing, so there is nothing to restore on this way out.
    if (osd_chdir(path) != 0) return fail();
    const int rc = osd_getcwd(buf, len);
    if (rc != 0) qarndg_errreport();
    // saved holds drive and directory, so the drive that was current becomes current again,
    // whether or not buf was large enough.
    osd_chdir(saved);
    return rc == 0 ? 0 : fail();
}

int osd_isfixdrive(int drive)
{
    if (drive < 1 || drive > 26) return 0;
    // Drives count from 1 for A, bits from 0: drive 3 (C) is tested with 1 << 2, that is 4.
    if (!(hostroot_logical_drives() & (1u << (drive - 1)))) return 0;
    const uint32_t kind = hostroot_drive_kind(static_cast<char>('A' + drive - 1));
    return (kind == DRIVE_FIXED || kind == DRIVE_RAMDISK) ? 1 : 0;
}

int osd_instdrive()
{
    if (fl.instdrive > 0) return fl.instdrive;
    // The search leaves the process on the drive it found.
    const char letter = hostroot_find_instdrive();
    if (letter) hostroot_setcurdrive(letter);
    // When the search finds no drive, the current one is taken and remembered as well, so the
    // search is not repeated until sqarnfl_reset.
    fl.instdrive = (letter ? letter : hostroot_curdrive()) - 'A' + 1;
    return fl.instdrive;
}

const char *osd_rootpath(const char *path)
{
    // Asked for even when path has its own drive, so the first call can change the current drive,
    // as osd_instdrive does.
    const int d = osd_instdrive();
    if (!path) path = "\\";
    // Paths with drive and root, and relative ones, are copied unchanged. With install drive 3,
    // "\bin" becomes "C:\bin", and a null path gives "C:\". Results are cut to 255 characters.
    if (drive_abs(path) || !is_sep(path[0]))
        std::snprintf(fl.rootbuf, sizeof fl.rootbuf, "%s", path);
    else
        std::snprintf(fl.rootbuf, sizeof fl.rootbuf, "%c:%s", 'A' + d - 1, path);
    return fl.rootbuf;
}
