// The pass-through call and the block transfers of the command devices, with their retry
// table: which statuses and sense keys are retried, which use up an attempt, and which end
// the transfer.
#include "mgr/scsiio.h"

#include <cerrno>
#include <cstring>

#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/version.h"
#include "lib/wire/byteorder.h"
#include "osd/sqarnmp.h"
#include "osd/sqarnwin.h"
#include "osd/winerr.h"

namespace {

// The defaults give sctl_wtrd a 15000 ms command time-out, (3000 / 2) * 10, and a pause of 3000 /
// 30 = 100 ticks between tries.
struct sctl_state {
    int stop = 0;
    int montimeout = 3000;
} st;

// Counts only the tries that use up an attempt. With the free retries a transfer sends its command
// at most ATTEMPTS + SCTL_FREE_RETRIES times.
constexpr int ATTEMPTS = 3;

void report(const char *call, const char *fn, const char *src)
{
    qarndg_seterr(QDG_ERR_CALL, src, __LINE__, call, "%s", fn);
    qarndg_errreport();
}

// Reads fixed-format sense data. The SSB words are taken from bytes 20 to 23, and from bytes 8 to
// 11 when those are zero or the data is shorter than 24 bytes.
void log_sense(const sctl_req &r)
{
    const uint8_t *s = r.sense;
    qarndg_logf("SCSI : Check Condition.\n");
    qarndg_dump(1, "SCSI SENSE DATA", s, r.sense_len);
    qarndg_logf("SKEY = 0x%02x\n", s[2] & 0x0F);
    qarndg_logf("ASC  = 0x%02x\n", s[12]);
    if (r.sense_len >= 24 && (get_be16(s + 20) || get_be16(s + 22)))
        qarndg_logf("SSB  = 0x%04x,%04x\n", get_be16(s + 20), get_be16(s + 22));
    else if (get_be16(s + 8) || get_be16(s + 10))
        qarndg_logf("SSB  = 0x%04x,%04x\n", get_be16(s + 8), get_be16(s + 10));
}

} // namespace

int sctl_montimeout() { return st.montimeout; }
void sctl_setmontimeout(int ticks) { st.montimeout = ticks; }
// While the value is nonzero, sctl_wtrd fails with EIO before it touches the device. sc_ioctl does
// not look at it.
int sctl_setstop(int value) { return st.stop = value; }
void sctl_reset() { st = sctl_state{}; }

// Returns 0 when the device gave a status, even a bad one: for SC_GENERAL the caller must still
// read r.status. It returns -1 with errno set when the call itself failed in a way not mapped to a
// status.
int sc_ioctl(wdev *h, int kind, void *request)
{
    if (kind == SC_INQUIRY) {
        static const uint8_t cdb[6] = {0x12, 0, 0, 0, 0xFF, 0};
        scsi_cmd c{};
        c.cdb = cdb;
        c.cdblen = 6;
        c.dir = SCSI_IOCTL_DATA_IN;
        c.data = static_cast<uint8_t *>(request);
        // The caller's buffer must hold 256 bytes; the request carries no length of its own.
        c.datalen = 256;
        c.timeout_ms = uint32_t(inq_timeout());
        c.senselen = sizeof c.sense;
        // Status 0xFF counts as no device, like a failed call; any other nonzero status becomes
        // EIO.
        if (!sqw_scsi(h, &c) || c.status == 0xFF) {
            errno = ENXIO;
            return -1;
        }
        if (c.status != 0) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    if (kind != SC_GENERAL) {
        errno = EINVAL;
        return -1;
    }
    auto &r = *static_cast<sctl_req *>(request);
    scsi_cmd c{};
    c.cdb = r.cdb;
    c.cdblen = uint8_t(r.cdb_len);
    c.dir = (r.flags & 1) ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    c.data = r.data;
    c.datalen = r.data_len;
    // Rounded down to whole seconds, plus two: 15000 ms becomes 17000 ms, and 500 ms becomes 2000
    // ms.
    c.timeout_ms = (r.timeout_ms / 1000 + 2) * 1000; // the pass-through counts seconds
    c.senselen = sizeof c.sense;
    int ok = sqw_scsi(h, &c);
    // Fetched before report runs, since logging may change the last error.
    uint32_t err = ok ? 0 : GetLastError();
    if (!ok) report("#DeviceIoControl", "sc_ioctl", "sqarnfl");
    // The same request is sent again on a retry, so the sense data of the last try must not
    // remain.
    std::memset(r.sense, 0, sizeof r.sense);
    std::memcpy(r.sense, c.sense, ok ? c.senselen : 0);
    r.sense_len = 96;
    r.status_byte = r.status = ok ? c.status : 0;
    r.xfer = ok ? c.datalen : 0;
    if (!ok) {
        // These failures become statuses of their own, so that sctl_wtrd can retry them instead of
        // giving up. status_byte stays 0 for them.
        if (err == ERROR_DEVICE_NOT_CONNECTED) {
            r.status = SC_STATUS_SELTMO;
        } else if (err == ERROR_IO_DEVICE || err == ERROR_NOT_READY) {
            r.status = SC_STATUS_DEVERR;
        } else {
            errno = EIO;
            return -1;
        }
    }
    return 0;
}

// Moves len bytes at the device pointer and returns len, or -1 with errno set. The pointer
// advances only on success, so a failed call can be repeated at the same place.
int sctl_wtrd(int write, wdev *h, uint8_t *buf, int len)
{
    if (st.stop) {
        errno = EIO;
        return -1;
    }
    errno = 0;
    int64_t pos = GetDevPointer(h);
    if (pos < 0) {
        errno = EBADF;
        return -1;
    }
    // The pointer and the length must both be whole 512-byte blocks, as the CDB counts in blocks.
    // Pointer 1024 with length 1024 gives LBA 2 and a count of 2.
    if (pos % 512 || len <= 0 || len % 512) {
        qarndg_logf("SCSI : Block size Error.\n");
        errno = EINVAL;
        return -1;
    }
    sctl_req r{};
    r.cdb[0] = write ? 0x2A : 0x28;
    put_be32(r.cdb + 2, uint32_t(pos / 512));
    r.cdb[7] = uint8_t((len / 512) >> 8);
    r.cdb[8] = uint8_t(len / 512);
    r.flags = write ? 0 : 1;
    r.cdb_len = 10;
    r.data = buf;
    r.data_len = uint32_t(len);
    r.timeout_ms = uint32_t(st.montimeout / 2) * 10;
    int pause = st.montimeout / 30;
    int result = -1;
    int err = 0;
    bool done = false;
    int free_left = SCTL_FREE_RETRIES;
    // An attempt that does not count comes back with n lowered first; free_left bounds them.
    auto free_retry = [&](int &n) {
        // Lowering n cancels the loop's own ++n, so the next try has the same number. Without
        // free_left a device that stays busy would hold the loop forever.
        if (--free_left < 0) {
            qarndg_logf("SCSI : Retry limit (%d) reached.\n", SCTL_FREE_RETRIES);
            err = EIO;
            done = true;
        } else {
            --n;
        }
    };
    for (int n = 0; !done && n < ATTEMPTS; ++n) {
        if (sc_ioctl(h, SC_GENERAL, &r) != 0) {
            report("ioctl", "sctl_wtrd", "qarnpprc");
            err = EIO;
            done = true;
            break;
        }
        switch (r.status) {
        case 0:
            // A reported count of 0 is accepted as complete. A nonzero count other than len ends
            // the transfer without a retry.
            if (r.xfer && r.xfer != uint32_t(len)) {
                qarndg_logf("SCSI : Data Length Error xferbytes = %d bytes.\n", int(r.xfer));
                err = EIO;
            } else {
                result = len;
                SetDevPointer(h, pos + len);
                err = 0;
            }
            done = true;
            break;
        case 2: {
            log_sense(r);
            int key = r.sense[2] & 0x0F;
            int keep = r.sense_len < 24 ? 16 : 24;
            // The first attempt with key 0 is repeated at once, without a pause; a later one ends
            // the transfer.
            if (key == 0 && n == 0) break;
            if (key == 0 || key == 5) {
                // The caller finds the sense data in its own buffer, on a write too, so buf must
                // reach at least 24 bytes past SCTL_SENSE_AT.
                std::memcpy(buf + SCTL_SENSE_AT, r.sense, size_t(key == 0 ? 16 : keep));
                err = EINVAL;
                done = true;
            } else if (key == 2 || key == 4) {
                osd_sleep(pause);
            } else if (key == 6) {
                free_retry(n);
            } else if (key == 15) {
                osd_sleep(pause);
                free_retry(n);
            } else {
                err = EIO;
                done = true;
            }
            break;
        }
        case 8:
        case 0x28:
            qarndg_logf(r.status == 8 ? "SCSI : Go to retry for BUSY status.\n"
                                      : "SCSI : Go to retry for QUEUE FULL status.\n");
            osd_sleep(pause);
            free_retry(n);
            break;
        case SC_STATUS_SELTMO:
            qarndg_logf("SCSI : Selection Timeout.\n");
            osd_sleep(pause);
            break;
        default:
            qarndg_logf("SCSI Unknown Status.\n");
            qarndg_logf("CDB status: 0x%04x\n", r.status);
            qarndg_logf("SCSI : Go to retry with Unknown status.\n");
            osd_sleep(pause);
            // An unknown status costs two attempts: at n = 0 the next try runs as n = 2, the last
            // one.
            ++n;
            break;
        }
    }
    if (!done) err = EIO;
    // Set last, because the calls above may have changed errno. A success leaves it 0.
    errno = err;
    return err ? -1 : result;
}
