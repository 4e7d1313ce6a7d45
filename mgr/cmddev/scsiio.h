// SCSI I/O on local command devices: the one pass-through call (sc_ioctl), block READ(10)
// and WRITE(10) at the handle's file position with the status, sense and retry policy that
// the command exchange relies on (sctl_wtrd), and the stop switch for all command-device
// I/O. Failures are reported through errno: EIO (try the next command device), EINVAL (the
// array refused the command; the sense is at buffer offset 480), EBADF, ENXIO.
#pragma once
#include <cstdint>

struct wdev;

// The request that sc_ioctl kind 11 executes.
struct sctl_req {
    uint32_t flags; // bit 0: data from the device
    uint32_t cdb_len;
    uint8_t cdb[16];
    uint8_t *data;
    uint32_t data_len;
    uint32_t timeout_ms;
    uint32_t xfer;       // out: bytes transferred
    int32_t status;      // out: SCSI status, 255 selection time-out, 1024 device error
    uint8_t sense[256];  // out
    int32_t status_byte; // out
    int32_t sense_len;   // out: always 96
};

constexpr int SC_INQUIRY = 10; // request: a 256-byte buffer for the standard inquiry data
constexpr int SC_GENERAL = 11; // request: an sctl_req
constexpr int SC_STATUS_SELTMO = 255;
constexpr int SC_STATUS_DEVERR = 1024;
constexpr int SCTL_SENSE_AT = 480; // where a refused command's sense goes in the buffer

// 0, or -1 with errno.
int sc_ioctl(wdev *h, int kind, void *request);
// Transfers len bytes at the handle's file position (multiples of 512) and advances it;
// len, or -1 with errno.
int sctl_wtrd(int write, wdev *h, uint8_t *buf, int len);
// Sets the stop flag (every later sctl_wtrd fails with EIO while it is set); returns value.
int sctl_setstop(int value);

// The MON time-out in ticks that paces the transfers, of the local command devices and of
// the IP command device client and server (the configuration's, 3000 until it is read). A
// value of 0 or less keeps 3000, and one whose time-out in milliseconds would not fit the
// pass-through's counts is taken as SCTL_MONTMO_MAX.
constexpr int SCTL_MONTMO_DEFAULT = 3000;
constexpr int SCTL_MONTMO_MAX = 858993000; // (T / 2) * 10 ms + 2 s stays within 32 bits
int sctl_montimeout();
void sctl_setmontimeout(int ticks);
// Attempts that use no count (UNIT ATTENTION, sense key 15, BUSY, QUEUE FULL) are capped
// at this many per transfer, so a device that keeps answering so cannot hold the main
// thread; reaching the cap gives EIO.
constexpr int SCTL_FREE_RETRIES = 32;

// Logs the sense key, the additional sense code and the sense-specific bytes of a check
// condition (SKEY, ASC and SSB lines).
void sctl_logsense(const uint8_t *sense, int len);

// The retry rule of a block transfer, of the local and of the IP command devices alike. The
// transfer makes up to SCTL_ATTEMPTS counted attempts; each answer that is neither GOOD nor
// a check condition the transfer ends on is classified and handed to sctl_retry_step, which
// logs it, sleeps where the rule waits and says what comes next.
constexpr int SCTL_ATTEMPTS = 3;
enum sctl_answer {
    SCTL_ANS_CHECK,   // a check condition, with its sense key
    SCTL_ANS_BUSY,    // BUSY
    SCTL_ANS_QFULL,   // QUEUE FULL
    SCTL_ANS_SELTMO,  // selection time-out: no device answered
    SCTL_ANS_UNKNOWN, // any other status
};
enum sctl_step {
    SCTL_AGAIN,   // the next attempt
    SCTL_REFUSED, // the array refused the command (sense key 0 after the first attempt, or 5)
    SCTL_FAILED,  // the transfer ends with EIO
};
struct sctl_retry {
    const char *who;    // the prefix of the lines: "SCSI" or "IP_SCSI"
    bool retry_unknown; // an unknown status: retried after a pause and counted twice (the
                        // local devices), or the end of the transfer (the IP device)
    int pause;          // ticks slept before the retries that wait
    int free_left = SCTL_FREE_RETRIES;
};
// The step after answer at attempt n (from 0): n is lowered for an attempt that does not
// count and raised for an unknown status that counts twice, so that the caller's ++n gives
// the next attempt's number. key is the sense key of a check condition, status the raw
// status that an unknown one logs.
sctl_step sctl_retry_step(sctl_retry &rt, sctl_answer answer, int key, int status, int &n);

// Executes the SCSI command of an R_SC_COMMAND datagram (header and body in msg) on the
// local command device: READ(10), WRITE(10) (a READ(10) that carries data is the write of
// that data followed by the read) and INQUIRY, each within the body's data area; any other
// command, or a transfer beyond the data area, gets the generated check condition. The
// data read or the sense goes into the data area and the header's length word is set.
// Returns 0, 2 (check condition) or 1024 (unknown status). sender names the requester in
// the messages.
int ip_sctl_io(wdev *h, uint8_t *msg, const char *sender);
// Writes the generated check condition (sense key 5, ASC 0xFF) at the start of the data
// area; returns 16, its length.
int ip_sctl_check(uint8_t *msg, const char *sender);

void sctl_reset(); // tests
