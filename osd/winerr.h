// Last-error codes with Windows numbering, kept per thread.
//
// Code above the platform layer branches on these numbers (2, 5, 6, 38, 121, 232, 1784, the
// socket errors 100xx), so every errno is mapped here once, in one table. The texts stand for
// the system's message table; they are ours, one line each.
#pragma once
#include <cstdint>

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_OUTOFMEMORY = 14;
constexpr uint32_t ERROR_INVALID_DRIVE = 15;
constexpr uint32_t ERROR_WRITE_PROTECT = 19;
constexpr uint32_t ERROR_NOT_READY = 21;
constexpr uint32_t ERROR_CRC = 23;
constexpr uint32_t ERROR_SEEK = 25;
constexpr uint32_t ERROR_WRITE_FAULT = 29;
constexpr uint32_t ERROR_READ_FAULT = 30;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_HANDLE_EOF = 38;
constexpr uint32_t ERROR_HANDLE_DISK_FULL = 39;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_BAD_NETPATH = 53;
constexpr uint32_t ERROR_DEV_NOT_EXIST = 55;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_BUFFER_OVERFLOW = 111;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_BAD_PIPE = 230;
constexpr uint32_t ERROR_PIPE_BUSY = 231;
constexpr uint32_t ERROR_NO_DATA = 232;
constexpr uint32_t ERROR_PIPE_NOT_CONNECTED = 233;
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr uint32_t ERROR_DIRECTORY = 267;
constexpr uint32_t ERROR_NOACCESS = 998;
constexpr uint32_t ERROR_IO_DEVICE = 1117;
constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr uint32_t ERROR_NOT_FOUND = 1168;
constexpr uint32_t ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr uint32_t ERROR_TIMEOUT = 1460;
constexpr uint32_t ERROR_INVALID_USER_BUFFER = 1784;
constexpr uint32_t ERROR_NOT_ENOUGH_QUOTA = 1816;

// Socket errors.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The calling thread's last error (one slot for both kinds, as on the original host).
uint32_t GetLastError();
void SetLastError(uint32_t code);
int WSAGetLastError();
void WSASetLastError(int code);

// The call an error comes from, where its mapping depends on the call. A context maps the
// errors it has rows for and leaves every other error to the rows of every call (any).
enum class errctx : uint8_t {
    any,
    dev_connect, // connecting to a device's socket: a server that is gone is a missing device
    dev_lock,    // locking a volume: another holder of the lock is access denied
    ms_send,     // a mailslot send: a full queue is a want of quota
    udp_send,    // a datagram to another manager: a full buffer is WSAENOBUFS, and a port
                 // that refused an earlier one a reset connection
    udp_peer,    // a receive's report of an earlier datagram's failure: a refused port is a
                 // reset connection, as the original host reports it for datagram sockets
    // The other direction: the errno that stands for the last error a call left.
    spawn,     // starting a program
    root_name, // a name that the emulation root refused
};

// errno -> Windows code, for file, process and device calls.
uint32_t winerr_from_errno(int e, errctx c = errctx::any);
// errno -> socket error code, for socket calls.
int winerr_from_sock_errno(int e, errctx c = errctx::any);
// SetLastError(winerr_from_errno(e, c)) / WSASetLastError(winerr_from_sock_errno(e, c));
// return -1. winerr_set_errno also leaves e in errno.
int winerr_set_errno(int e, errctx c = errctx::any);
int winerr_set_sock_errno(int e, errctx c = errctx::any);
// Windows code -> errno in the contexts spawn and root_name: the context's row of the code,
// else the context's errno for every other code (EINVAL in a context without one).
int winerr_to_errno(uint32_t code, errctx c);

// The message text for a code, without a line end ("Unknown error" for a code not in the table).
const char *winerr_text(uint32_t code);
