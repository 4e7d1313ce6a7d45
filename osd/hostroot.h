// The emulation root: every Windows name the system uses lives below one host directory.
//
// This is the only code that turns a Windows name into a host path. It refuses names that
// would leave the root ('..' components, '/' inside a name, control characters). It keeps the
// process's current drive and reads the kinds of the emulated drives.
//
//   drive X:            <root>/drives/x/        kind in <root>/drives/x.kind
//   \\.\mailslot\NAME   <root>/mailslot/NAME    (an AF_UNIX datagram socket)
//   \\.\NAME            <root>/devices/NAME     (disks, command devices, adapters, volumes)
//   DOS device names    <root>/dosdevices/NAME  (text file holding the target)
//   event log           <root>/eventlog/<source>.log
//   \path (no drive)    on the current drive
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct sockaddr_un;

// GetDriveType values.
constexpr uint32_t DRIVE_UNKNOWN = 0;
constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr uint32_t DRIVE_REMOVABLE = 2;
constexpr uint32_t DRIVE_FIXED = 3;
constexpr uint32_t DRIVE_REMOTE = 4;
constexpr uint32_t DRIVE_CDROM = 5;
constexpr uint32_t DRIVE_RAMDISK = 6;

// The longest root: a host path holds at most 4095 characters, and a name below the root
// (a Windows path of up to 260 characters below the emulation's folders) takes up to 512.
constexpr size_t HOSTROOT_MAXLEN = 4095 - 512;

// The root directory (DUO_SYSROOT, default /var/lib/duoctl), without a trailing '/'.
const std::string &hostroot_dir();
// Re-reads DUO_SYSROOT and resets the current drive to C: (tests).
void hostroot_reset();
// Checks that the root is absolute, at most HOSTROOT_MAXLEN characters long, and that a root
// which DUO_SYSROOT names exists (the default root is made when missing).
// Returns 0, or -1 with a message on standard error.
int hostroot_fits();
// hostroot_fits, then creates the root. Returns 0, or -1 with a message on standard error.
int hostroot_check();

// Maps a Windows name to its host path. Returns 0, or -1 with the last error set
// (ERROR_INVALID_NAME for a refused name, ERROR_INVALID_DRIVE for a bad drive letter).
int hostroot_map(const char *winname, std::string &out);
// True when a Windows name maps below the root once every link and ".." of its host path
// is resolved, so that a directory the user names cannot lead out of the root.
bool hostroot_inside(const char *winname);
// The socket address of a host path below the root, for bind and connect and for the path
// calls on the socket (lstat, chmod, unlink): the path itself where it fits the 108 bytes of
// sun_path with a name of up to 64 bytes in its folder; below a longer root
// "/proc/self/fd/N/NAME", N a descriptor of the socket's folder that the process keeps open,
// so that a root of every length that serves holds sockets. Every process of one root takes
// the same form.
// Returns 0, or -1 with the last error set.
int hostroot_sockaddr(const std::string &path, sockaddr_un *sa, unsigned *len);
// True when a socket address is of the descriptor form: it names the entry, but not the folder
// that the sender's descriptor stands for.
bool hostroot_sockaddr_byfd(const char *path);
// The reverse of the mailslot mapping: the Windows name ("\\.\mailslot\NAME") of a socket
// address in <root>/mailslot/ (of the descriptor form where the root's sockets take it), or
// an empty text for any other address.
std::string hostroot_slotname(const char *path);
// The same into out (size bytes, cut to fit): the form of the receive path, which allocates
// nothing.
void hostroot_slotname_to(const char *path, char *out, size_t size);
// The reverse of the drive mapping, for a text that shows a host path in the Windows form:
// below the root's drives/<x> the name on drive X:, else the path with '\' in place of '/'.
std::string hostroot_winname(const std::string &path);
// The host path of a fixed sub-directory of the root ("mailslot", "devices", "dosdevices",
// "eventlog", "adapters", "volumes", "mounts", "windows"), created on first use (mode 0755;
// "mailslot" is made sticky and writable by all, 01777).
std::string hostroot_sub(const char *name);
// The host path of entry NAME in a sub-directory; -1 (ERROR_INVALID_NAME) for a name that
// is empty, "." or "..", or holds '/', '\' or a control character.
int hostroot_entry(const char *sub, const char *name, std::string &out);

// The current drive letter of the process (upper case), C: until set.
char hostroot_curdrive();
void hostroot_setcurdrive(char letter);
// GetDriveType for a drive letter: DRIVE_NO_ROOT_DIR when drives/x/ is missing, else the
// kind named in drives/x.kind ("fixed", "removable", "cdrom", "remote", "ramdisk"), fixed
// by default.
uint32_t hostroot_drive_kind(char letter);
// GetLogicalDrives: bit n set when drive 'A'+n exists.
uint32_t hostroot_logical_drives();
// The install drive's letter: the first fixed (or RAM) drive that holds \QARNM, or 0 when
// none does. The current drive is not changed.
char hostroot_find_instdrive();

// The Windows directory: the host path of the 'windir' variable's text when set, else
// <root>/windows.
std::string hostroot_windir();
