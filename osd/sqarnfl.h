// Platform layer sqarnfl: files and directories by Windows name, the current directory, and
// the install drive.
//
// Divisions: names (current directory per drive, host paths through osd/hostroot);
// descriptor files (open, read, write, seek, close); file and directory calls (unlink, stat,
// mkdir, rmdir, find); absolute paths and the install drive. Every failure is recorded in
// the debug package's error record and returns -1; the caller decides when to report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Access and creation flags of the platform's open call, as callers pass them.
constexpr int OSD_O_RDONLY = 0x0000;
constexpr int OSD_O_WRONLY = 0x0001;
constexpr int OSD_O_RDWR = 0x0002;
constexpr int OSD_O_APPEND = 0x0008;
constexpr int OSD_O_CREAT = 0x0100;
constexpr int OSD_O_TRUNC = 0x0200;
constexpr int OSD_O_EXCL = 0x0400;
constexpr int OSD_O_TEXT = 0x4000;
constexpr int OSD_O_BINARY = 0x8000;

// Seek origins.
constexpr int OSD_SEEK_SET = 0;
constexpr int OSD_SEEK_CUR = 1;
constexpr int OSD_SEEK_END = 2;

struct osdfile {
    int32_t fd; // -1 (or below 0) when no file is open
};

[[nodiscard]] int osd_open(const char *path, int flags, int mode, osdfile *f);
[[nodiscard]] int osd_read(osdfile *f, void *buf, int size, int minimum);
[[nodiscard]] int osd_write(osdfile *f, const void *bytes, int count);
int osd_close(osdfile *f);
int64_t osd_lseek(osdfile *f, int64_t offset, int origin);
int osd_unlink(const char *path);
int osd_stat(const char *path, int64_t *size);
// Flushes the file's data to the disk; 0 or -1.
[[nodiscard]] int osd_fsync(osdfile *f);
// Renames from to to, replacing it, and flushes the directory so the new name lasts; 0 or -1.
[[nodiscard]] int osd_replace(const char *from, const char *to);
// Flushes the directory that holds path, so that a file just made there keeps its name; 0 or -1.
[[nodiscard]] int osd_syncdir(const char *path);
// 1 when path names the open file f, 0 when it names another file or none, -1 on a failure.
int osd_samefile(osdfile *f, const char *path);
int osd_mkdir(const char *path, int mode);
int osd_mkpath(const char *path, int mode);
int osd_rmdir(const char *path);
int osd_getcwd(char *buf, int len);
int osd_chdir(const char *path);
int osd_abspath(const char *path, char *buf, int len);
const char *osd_rootpath(const char *path);
int osd_isfixdrive(int drive);
const char *osd_findfile(const char *pattern);

// The Windows full name of path: drive letter, colon, '\' and the components, with a
// relative path resolved against the current directory of its drive. 0 or -1.
int osd_fullname(const char *path, std::string &out);
// The host path of a Windows name (through osd_fullname and osd/hostroot); 0, or -1 with
// the last error set. Other osd modules use this for names the user gives.
int osd_hostpath(const char *path, std::string &out);
// The install drive number (1 for A:), searching on first use.
int osd_instdrive();

// The system calls whose failures callers branch on, replaceable by tests to inject an
// error, an interruption or a short transfer exactly where it matters.
struct osd_fsys {
    int (*open)(const char *path, int flags, unsigned mode);
    long (*read)(int fd, void *buf, size_t n);
    long (*write)(int fd, const void *buf, size_t n);
    int (*close)(int fd);
    int (*fsync)(int fd); // of a file, or of a directory after a name changed in it
};
extern osd_fsys sqarnfl_sys;
extern const osd_fsys sqarnfl_sys_default;

// Back to the start-of-process state: install drive, current directories (tests).
void sqarnfl_reset();
