// Last-error codes: the thread's slot, the one errno mapping table, the message texts.
#include "osd/winerr.h"

#include <cerrno>

namespace {

// Turns POSIX errno values into Windows or socket error codes, keeps the latest code per thread,
// and supplies a message text for a code. The forward mappings share one row search that prefers a
// row of the caller's context and falls back to the general row; the setters run such a mapping
// and store its result. The reverse mapping scans the same table by Windows code, within one
// context only. File and socket calls write the same thread-local slot, so a caller must read it
// before another failing call on that thread overwrites it.
thread_local uint32_t last_error = 0;

// The Windows column of a row that maps every code not named by its context's other rows.
constexpr uint32_t EVERY_CODE = 0xFFFFFFFF;

// One table row serves both directions: the forward search matches on errno and context, the
// reverse search on Windows code and context. The table's initialisers are positional, so the
// order of the fields must not change.
struct errno_map {
    errctx ctx;
    int e;
    // A 0 means "see the general row" only in a context row. In the general row of errno 0 it is
    // the real result, ERROR_SUCCESS, so the code tests the context before it reads a 0 as a gap.
    uint32_t win;
    // Unlike the Windows column, a 0 can remain even after the fallback to the general row; the
    // socket mapping then picks its own default.
    int sock;
};

// Shorthand that keeps the table readable; the functions below also compare a row's context with
// it to tell a general row from a context row.
constexpr errctx any = errctx::any;

// The rows of every call, one per errno: the Windows code for file and device calls, the
// socket code for socket calls (0 where a socket call cannot fail that way). Then the rows
// of the calls whose mapping differs, by context (a 0 there leaves that column to the rows
// of every call).
constexpr errno_map errno_table[] = {
    {any, 0, ERROR_SUCCESS, 0},
    {any, EPERM, ERROR_ACCESS_DENIED, WSAEACCES},
    {any, ENOENT, ERROR_FILE_NOT_FOUND, WSAECONNREFUSED},
    {any, ESRCH, ERROR_INVALID_HANDLE, 0},
    {any, EINTR, ERROR_GEN_FAILURE, WSAEINTR},
    {any, EIO, ERROR_IO_DEVICE, WSAENETDOWN},
    {any, ENXIO, ERROR_DEV_NOT_EXIST, 0},
    {any, E2BIG, ERROR_INVALID_PARAMETER, WSAEINVAL},
    {any, EBADF, ERROR_INVALID_HANDLE, WSAENOTSOCK},
    {any, ECHILD, ERROR_INVALID_HANDLE, 0},
    {any, EAGAIN, ERROR_NO_DATA, WSAEWOULDBLOCK},
    {any, ENOMEM, ERROR_NOT_ENOUGH_MEMORY, WSAENOBUFS},
    {any, EACCES, ERROR_ACCESS_DENIED, WSAEACCES},
    {any, EFAULT, ERROR_NOACCESS, WSAEFAULT},
    {any, EBUSY, ERROR_BUSY, 0},
    {any, EEXIST, ERROR_ALREADY_EXISTS, WSAEADDRINUSE},
    {any, ENODEV, ERROR_DEV_NOT_EXIST, 0},
    {any, ENOTDIR, ERROR_PATH_NOT_FOUND, 0},
    {any, EISDIR, ERROR_ACCESS_DENIED, 0},
    {any, EINVAL, ERROR_INVALID_PARAMETER, WSAEINVAL},
    {any, ENFILE, ERROR_TOO_MANY_OPEN_FILES, WSAEMFILE},
    {any, EMFILE, ERROR_TOO_MANY_OPEN_FILES, WSAEMFILE},
    {any, ENOTTY, ERROR_INVALID_FUNCTION, 0},
    {any, EFBIG, ERROR_DISK_FULL, 0},
    {any, ENOSPC, ERROR_DISK_FULL, WSAENOBUFS},
    {any, ESPIPE, ERROR_SEEK, 0},
    {any, EROFS, ERROR_WRITE_PROTECT, 0},
    {any, EPIPE, ERROR_NO_DATA, WSAESHUTDOWN},
    {any, ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, WSAENAMETOOLONG},
    {any, ENOTEMPTY, ERROR_DIR_NOT_EMPTY, 0},
    {any, ELOOP, ERROR_INVALID_NAME, 0},
    {any, ENOTSUP, ERROR_NOT_SUPPORTED, WSAEOPNOTSUPP},
    {any, ETIMEDOUT, ERROR_SEM_TIMEOUT, WSAETIMEDOUT},
    {any, ENOTSOCK, ERROR_INVALID_HANDLE, WSAENOTSOCK},
    {any, EDESTADDRREQ, ERROR_INVALID_PARAMETER, WSAEDESTADDRREQ},
    {any, EMSGSIZE, ERROR_MORE_DATA, WSAEMSGSIZE},
    {any, EPROTOTYPE, ERROR_INVALID_PARAMETER, WSAEPROTOTYPE},
    {any, ENOPROTOOPT, ERROR_INVALID_PARAMETER, WSAENOPROTOOPT},
    {any, EPROTONOSUPPORT, ERROR_NOT_SUPPORTED, WSAEPROTONOSUPPORT},
    {any, EAFNOSUPPORT, ERROR_NOT_SUPPORTED, WSAEAFNOSUPPORT},
    {any, EADDRINUSE, ERROR_ALREADY_EXISTS, WSAEADDRINUSE},
    {any, EADDRNOTAVAIL, ERROR_INVALID_PARAMETER, WSAEADDRNOTAVAIL},
    {any, ENETDOWN, ERROR_BAD_NETPATH, WSAENETDOWN},
    {any, ENETUNREACH, ERROR_BAD_NETPATH, WSAENETUNREACH},
    {any, ENETRESET, ERROR_BAD_NETPATH, WSAENETRESET},
    {any, ECONNABORTED, ERROR_BROKEN_PIPE, WSAECONNABORTED},
    {any, ECONNRESET, ERROR_BROKEN_PIPE, WSAECONNRESET},
    {any, ENOBUFS, ERROR_NO_SYSTEM_RESOURCES, WSAENOBUFS},
    {any, EISCONN, ERROR_INVALID_PARAMETER, WSAEISCONN},
    {any, ENOTCONN, ERROR_PIPE_NOT_CONNECTED, WSAENOTCONN},
    {any, ESHUTDOWN, ERROR_BROKEN_PIPE, WSAESHUTDOWN},
    {any, ECONNREFUSED, ERROR_FILE_NOT_FOUND, WSAECONNREFUSED},
    {any, EHOSTDOWN, ERROR_BAD_NETPATH, WSAEHOSTDOWN},
    {any, EHOSTUNREACH, ERROR_BAD_NETPATH, WSAEHOSTUNREACH},
    {any, EALREADY, ERROR_BUSY, WSAEALREADY},
    {any, EINPROGRESS, ERROR_BUSY, WSAEINPROGRESS},
    {any, ENOMEDIUM, ERROR_NOT_READY, 0},
    {any, ECANCELED, ERROR_GEN_FAILURE, 0},
    // Connecting to a device's socket.
    {errctx::dev_connect, ECONNREFUSED, ERROR_FILE_NOT_FOUND, 0},
    // Locking a volume.
    {errctx::dev_lock, EWOULDBLOCK, ERROR_ACCESS_DENIED, 0},
    // A mailslot send.
    {errctx::ms_send, EAGAIN, ERROR_NOT_ENOUGH_QUOTA, 0},
    {errctx::ms_send, ENOBUFS, ERROR_NOT_ENOUGH_QUOTA, 0},
    // Datagrams between managers.
    {errctx::udp_send, EAGAIN, 0, WSAENOBUFS},
    {errctx::udp_send, ECONNREFUSED, 0, WSAECONNRESET},
    {errctx::udp_peer, ECONNREFUSED, 0, WSAECONNRESET},
    // Starting a program.
    {errctx::spawn, ENOENT, ERROR_FILE_NOT_FOUND, 0},
    {errctx::spawn, ENOENT, ERROR_PATH_NOT_FOUND, 0},
    {errctx::spawn, EACCES, ERROR_ACCESS_DENIED, 0},
    {errctx::spawn, ENOMEM, ERROR_NOT_ENOUGH_MEMORY, 0},
    {errctx::spawn, ENOEXEC, EVERY_CODE, 0},
    // A name that the emulation root refused.
    {errctx::root_name, ENOENT, ERROR_INVALID_DRIVE, 0},
    {errctx::root_name, EINVAL, EVERY_CODE, 0},
};

// The row of errno e in context c, else its row of every call; null when neither has one.
// A row of the other direction (EVERY_CODE) is never one.
const errno_map *find_errno(int e, errctx c)
{
    // Holds the fallback while the scan goes on. The general rows stand before the context rows,
    // so returning the first errno match would hide each context row.
    const errno_map *general = nullptr;
    for (const auto &row : errno_table) {
        // Skipping the catch-all rows keeps their marker 0xFFFFFFFF from coming out as an error
        // code. For EINVAL in root_name the search therefore ends at the general row and gives
        // ERROR_INVALID_PARAMETER (87).
        if (row.e != e || row.win == EVERY_CODE) continue;
        // The first match wins where a context lists an errno twice: ENOENT in spawn gives
        // ERROR_FILE_NOT_FOUND (2), and its second row, with code 3, serves only the reverse
        // direction. When c is the general context, the general row is returned here.
        if (row.ctx == c) return &row;
        if (row.ctx == any && !general) general = &row;
    }
    // Null is a normal result, for example for ENOEXEC, whose one row is a catch-all. Callers must
    // test for it and choose their own default.
    return general;
}

struct text_row {
    uint32_t code;
    const char *text;
};

// Both kinds of code can share one table because their numbers do not overlap: the socket codes
// start at 10004, above the other codes listed. The order of the rows does not affect the result
// as long as each code appears once.
constexpr text_row text_table[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_CRC, "Data error (cyclic redundancy check)."},
    {ERROR_SEEK, "The drive cannot locate a specific area or track on the disk."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_BAD_NETPATH, "The network path was not found."},
    {ERROR_DEV_NOT_EXIST, "The specified network resource or device is no longer available."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_BAD_PIPE, "The pipe state is invalid."},
    {ERROR_PIPE_BUSY, "All pipe instances are busy."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_NOACCESS, "Invalid access to memory location."},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_NO_SYSTEM_RESOURCES, "Insufficient system resources exist to complete the requested service."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_INVALID_USER_BUFFER, "The supplied user buffer is not valid for the requested operation."},
    {WSAEINTR, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {WSAEBADF, "The file handle supplied is not valid."},
    {WSAEACCES, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {WSAEFAULT,
     "The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {WSAEINVAL, "An invalid argument was supplied."},
    {WSAEMFILE, "Too many open sockets."},
    {WSAEWOULDBLOCK, "A non-blocking socket operation could not be completed immediately."},
    {WSAEINPROGRESS, "A blocking operation is currently executing."},
    {WSAEALREADY,
     "An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {WSAENOTSOCK, "An operation was attempted on something that is not a socket."},
    {WSAEDESTADDRREQ, "A required address was omitted from an operation on a socket."},
    {WSAEMSGSIZE,
     "A message sent on a datagram socket was larger than the internal message buffer or some other network "
     "limit."},
    {WSAEPROTOTYPE,
     "A protocol was specified in the socket function call that does not support the semantics of the socket "
     "type requested."},
    {WSAENOPROTOOPT, "An unknown, invalid, or unsupported option or level was specified."},
    {WSAEPROTONOSUPPORT, "The requested protocol has not been configured into the system."},
    {WSAEOPNOTSUPP, "The attempted operation is not supported for the type of object referenced."},
    {WSAEAFNOSUPPORT, "An address incompatible with the requested protocol was used."},
    {WSAEADDRINUSE,
     "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {WSAEADDRNOTAVAIL, "The requested address is not valid in its context."},
    {WSAENETDOWN, "A socket operation encountered a dead network."},
    {WSAENETUNREACH, "A socket operation was attempted to an unreachable network."},
    {WSAENETRESET,
     "The connection has been broken due to keep-alive activity detecting a failure while the operation was "
     "in progress."},
    {WSAECONNABORTED, "An established connection was aborted by the software in your host machine."},
    {WSAECONNRESET, "An existing connection was forcibly closed by the remote host."},
    {WSAENOBUFS,
     "An operation on a socket could not be performed because the system lacked sufficient buffer space or "
     "because a queue was full."},
    {WSAEISCONN, "A connect request was made on an already connected socket."},
    {WSAENOTCONN, "A request to send or receive data was disallowed because the socket is not connected."},
    {WSAESHUTDOWN,
     "A request to send or receive data was disallowed because the socket had already been shut down."},
    {WSAETIMEDOUT,
     "A connection attempt failed because the connected party did not properly respond after a period of "
     "time."},
    {WSAECONNREFUSED, "No connection could be made because the target machine actively refused it."},
    {WSAENAMETOOLONG, "Name too long."},
    {WSAEHOSTDOWN, "A socket operation failed because the destination host was down."},
    {WSAEHOSTUNREACH, "A socket operation was attempted to an unreachable host."},
    {WSAHOST_NOT_FOUND, "No such host is known."},
    {WSATRY_AGAIN, "This is usually a temporary error during hostname resolution."},
    {WSANO_RECOVERY, "A non-recoverable error occurred during a database lookup."},
    {WSANO_DATA, "The requested name is valid, but no data of the requested type was found."},
};

} // namespace

uint32_t GetLastError() { return last_error; }
void SetLastError(uint32_t code) { last_error = code; }
// Reads the shared slot, so it also returns a code stored by SetLastError: after SetLastError(5)
// it gives 5.
int WSAGetLastError() { return static_cast<int>(last_error); }
void WSASetLastError(int code) { last_error = static_cast<uint32_t>(code); }

// Searches by context first, then fills a gap from the general row. The result is never the
// catch-all marker, because the search skips those rows.
uint32_t winerr_from_errno(int e, errctx c)
{
    const errno_map *row = find_errno(e, c);
    // A context row may define the socket column only. EAGAIN in udp_send has 0 here, so the
    // second search takes the general row and yields ERROR_NO_DATA (232).
    if (row && row->ctx != any && row->win == 0) row = find_errno(e, any);
    // An errno without a usable row still becomes a failure code, ERROR_GEN_FAILURE (31), and not
    // 0, which would read as success.
    return row ? row->win : ERROR_GEN_FAILURE;
}

int winerr_from_sock_errno(int e, errctx c)
{
    const errno_map *row = find_errno(e, c);
    // The mirror case: ECONNREFUSED in dev_connect defines only the Windows column, so the general
    // row supplies WSAECONNREFUSED (10061). In udp_send the same errno has its own socket code,
    // WSAECONNRESET (10054), and skips this step.
    if (row && row->ctx != any && row->sock == 0) row = find_errno(e, any);
    if (row && row->sock) return row->sock;
    // Reached with no row or with a 0 left in the socket column. Errno 0 stays 0 for success;
    // another errno, such as EBUSY, becomes WSAEINVAL (10022), so a failure is not reported as
    // success.
    return e == 0 ? 0 : WSAEINVAL;
}

// Looks only at rows of context c, so the general rows, where several errnos share one Windows
// code, cannot make the answer ambiguous. In spawn, codes 2 and 3 both give ENOENT, 8 gives
// ENOMEM, and a code without a row there gives ENOEXEC.
int winerr_to_errno(uint32_t code, errctx c)
{
    const errno_map *every = nullptr;
    for (const auto &row : errno_table) {
        // The second test rules out the general context altogether; without it the general rows
        // would match, and the result would depend on their order.
        if (row.ctx != c || c == any) continue;
        if (row.win == code) return row.e;
        // Remembered and not returned at once, so an exact row placed after the catch-all still
        // wins.
        if (row.win == EVERY_CODE) every = &row;
    }
    return every ? every->e : EINVAL;
}

// The constant -1 lets a failing call record its error and return in one statement. It is returned
// even when e is 0, so call this only on failure.
int winerr_set_errno(int e, errctx c)
{
    SetLastError(winerr_from_errno(e, c));
    errno = e; // a caller that reports the C library's text finds the error number too
    return -1;
}

// Stores the socket code in the slot that GetLastError reads too. Unlike winerr_set_errno it does
// not assign errno.
int winerr_set_sock_errno(int e, errctx c)
{
    WSASetLastError(winerr_from_sock_errno(e, c));
    return -1;
}

// Returns a pointer to a string literal, valid for the life of the program and not to be freed or
// changed. The result is never null, so it can be printed without a test.
const char *winerr_text(uint32_t code)
{
    for (const auto &row : text_table)
        if (row.code == code) return row.text;
    return "Unknown error";
}
