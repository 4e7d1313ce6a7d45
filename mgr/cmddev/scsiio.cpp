// The pass-through call and the block transfers of the local command devices, and the retry
// rule that they share with the IP command device: which statuses and sense keys are retried,
// which use up an attempt, and which end the transfer.
#include "mgr/cmddev/scsiio.h"

#include <cerrno>
#include <cstring>

#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/version.h"
#include "lib/wire/rcm.h"
#include "osd/byteorder.h"
#include "osd/sqarnmp.h"
#include "osd/sqarnwin.h"
#include "osd/winerr.h"

namespace {

// The settings the local transfers and ip_sctl_io share. sctl_wtrd tests stop once, on entry, so
// setting it does not interrupt a transfer already in its attempts. montimeout goes through the
// clamp of sctl_setmontimeout, and the time-out arithmetic below relies on that range.
struct sctl_state {
    int stop = 0;
    int montimeout = SCTL_MONTMO_DEFAULT;
} st;

void log_sense(const sctl_req &r)
{
    const uint8_t *s = r.sense;
    qarndg_logf("SCSI : Check Condition.\n");
    qarndg_dump(1, "SCSI SENSE DATA", s, r.sense_len);
    sctl_logsense(s, r.sense_len);
}

} // namespace

// Reads up to s[12] whatever len says, so the buffer must hold at least 13 bytes; len guards just
// bytes 20 to 23.
void sctl_logsense(const uint8_t *s, int len)
{
    qarndg_logf("SKEY = 0x%02x\n", s[2] & 0x0F);
    qarndg_logf("ASC  = 0x%02x\n", s[12]);
    // The words at 20 and 22 win when either is non-zero; otherwise those at 8 and 10 are tried,
    // and if all are zero no SSB line is logged.
    if (len >= 24 && (get_be16(s + 20) || get_be16(s + 22)))
        qarndg_logf("SSB  = 0x%04x,%04x\n", get_be16(s + 20), get_be16(s + 22));
    else if (get_be16(s + 8) || get_be16(s + 10))
        qarndg_logf("SSB  = 0x%04x,%04x\n", get_be16(s + 8), get_be16(s + 10));
}

// Works on the loop counter of the caller, whose own ++n follows each SCTL_AGAIN. Leaving n alone
// therefore uses one attempt, lowering it uses none and raising it uses two. rt must live as long
// as the transfer, because free_left is spent across its attempts.
sctl_step sctl_retry_step(sctl_retry &rt, sctl_answer answer, int key, int status, int &n)
{
    // An attempt that does not count comes back with n lowered first; free_left bounds them,
    // so that a device that keeps answering so cannot hold the transfer.
    auto free_retry = [&] {
        // With 32 free retries, the 32nd such answer leaves free_left at 0 and is still retried;
        // the 33rd makes it -1 and ends the transfer.
        if (--rt.free_left < 0) {
            qarndg_logf("%s : Retry limit (%d) reached.\n", rt.who, SCTL_FREE_RETRIES);
            return SCTL_FAILED;
        }
        --n;
        return SCTL_AGAIN;
    };
    switch (answer) {
    case SCTL_ANS_CHECK:
        // Sense key 0 gets one immediate retry, which counts. The same answer at n 1 or 2 falls to
        // the next line and is a refusal.
        if (key == 0 && n == 0) return SCTL_AGAIN;
        if (key == 0 || key == 5) return SCTL_REFUSED;
        // These keys wait and use up an attempt, so three of them in a row end the caller's loop.
        if (key == 2 || key == 4) {
            osd_sleep(rt.pause);
            return SCTL_AGAIN;
        }
        // Key 6 is retried at once without a pause, while key 15 waits first; neither uses an
        // attempt, but both draw on free_left.
        if (key == 6) return free_retry();
        if (key == 15) {
            osd_sleep(rt.pause);
            return free_retry();
        }
        return SCTL_FAILED;
    case SCTL_ANS_BUSY:
    case SCTL_ANS_QFULL:
        qarndg_logf(answer == SCTL_ANS_BUSY ? "%s : Go to retry for BUSY status.\n"
                                            : "%s : Go to retry for QUEUE FULL status.\n",
                    rt.who);
        osd_sleep(rt.pause);
        return free_retry();
    case SCTL_ANS_SELTMO:
        qarndg_logf("%s : Selection Timeout.\n", rt.who);
        osd_sleep(rt.pause);
        return SCTL_AGAIN;
    case SCTL_ANS_UNKNOWN: break;
    }
    qarndg_logf("%s Unknown Status.\n", rt.who);
    qarndg_logf("CDB status: 0x%04x\n", unsigned(status));
    if (!rt.retry_unknown) return SCTL_FAILED;
    qarndg_logf("%s : Go to retry with Unknown status.\n", rt.who);
    osd_sleep(rt.pause);
    // Together with the caller's ++n this skips a number: an unknown status at n 0 leads to n 2,
    // the last attempt, and one at n 1 or 2 ends the loop.
    ++n;
    return SCTL_AGAIN;
}

int sctl_montimeout() { return st.montimeout; }
void sctl_setmontimeout(int ticks)
{
    // At the upper limit, sctl_wtrd computes 858993000 / 2 * 10 = 4294965000 ms and sc_ioctl turns
    // that into 4294967 s * 1000 = 4294967000, just below the 32-bit limit of 4294967295.
    st.montimeout = ticks <= 0 ? SCTL_MONTMO_DEFAULT : ticks > SCTL_MONTMO_MAX ? SCTL_MONTMO_MAX : ticks;
}
int sctl_setstop(int value) { return st.stop = value; }
void sctl_reset() { st = sctl_state{}; }

// The two kinds report differently. SC_INQUIRY turns a non-zero SCSI status into -1, whereas
// SC_GENERAL returns 0 once the device or one of the mapped errors gave a status, so its callers
// must look at r.status as well.
int sc_ioctl(wdev *h, int kind, void *request)
{
    if (kind == SC_INQUIRY) {
        // Byte 4 asks for at most 255 bytes, which fits the 256-byte buffer that the caller must
        // supply.
        static const uint8_t cdb[6] = {0x12, 0, 0, 0, 0xFF, 0};
        scsi_cmd c{};
        c.cdb = cdb;
        c.cdblen = 6;
        c.dir = SCSI_IOCTL_DATA_IN;
        c.data = static_cast<uint8_t *>(request);
        c.datalen = 256;
        c.timeout_ms = uint32_t(inq_timeout());
        c.senselen = sizeof c.sense;
        // Status 0xFF is treated like a failed call, as no device; other non-zero statuses give
        // EIO below.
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
    // Whole seconds plus two, so the result is longer than the request: 15000 ms becomes 17000,
    // and so does 15999.
    c.timeout_ms = (r.timeout_ms / 1000 + 2) * 1000; // the pass-through counts seconds
    c.senselen = sizeof c.sense;
    int ok = sqw_scsi(h, &c);
    // Taken before the logging call, which may itself change the last error.
    uint32_t err = ok ? 0 : GetLastError();
    if (!ok) qarndg_callerr(QDG_REPORT, "sqarnfl", "#DeviceIoControl", "sc_ioctl");
    std::memset(r.sense, 0, sizeof r.sense);
    // A failed call copies nothing, which leaves the sense all zero rather than holding bytes of
    // an earlier attempt with the same request.
    std::memcpy(r.sense, c.sense, ok ? c.senselen : 0);
    r.sense_len = 96;
    r.status_byte = r.status = ok ? c.status : 0;
    r.xfer = ok ? c.datalen : 0;
    if (!ok) {
        // These errors become statuses with a return of 0, so that sctl_wtrd can put them through
        // its retry rule. Any other error returns -1, which ends the transfer at once.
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

// The handle's position selects the block address and moves only after a good transfer, so each
// retry and a later call after a failure address the same blocks.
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
    if (pos % 512 || len <= 0 || len % 512) {
        qarndg_logf("SCSI : Block size Error.\n");
        errno = EINVAL;
        return -1;
    }
    sctl_req r{};
    r.cdb[0] = write ? 0x2A : 0x28;
    // The CDB counts in 512-byte blocks: position 5120 with len 1024 gives block address 10 and a
    // count of 2, split over bytes 7 and 8.
    put_be32(r.cdb + 2, uint32_t(pos / 512));
    r.cdb[7] = uint8_t((len / 512) >> 8);
    r.cdb[8] = uint8_t(len / 512);
    r.flags = write ? 0 : 1;
    r.cdb_len = 10;
    r.data = buf;
    r.data_len = uint32_t(len);
    r.timeout_ms = uint32_t(st.montimeout / 2) * 10;
    // With the default of 3000 ticks the command time-out is 15000 ms and the pause 100 ticks.
    sctl_retry rt{.who = "SCSI", .retry_unknown = true, .pause = st.montimeout / 30};
    // sctl_retry_step changes n, so the body can run more than SCTL_ATTEMPTS times; its free_left
    // is what bounds the loop.
    for (int n = 0; n < SCTL_ATTEMPTS; ++n) {
        if (sc_ioctl(h, SC_GENERAL, &r) != 0) {
            qarndg_callerr(QDG_REPORT, "qarnpprc", "ioctl", "sctl_wtrd");
            errno = EIO;
            return -1;
        }
        if (r.status == 0) {
            // A reported count of 0 is accepted as a full transfer; a non-zero count must match
            // len exactly.
            if (r.xfer && r.xfer != uint32_t(len)) {
                qarndg_logf("SCSI : Data Length Error xferbytes = %d bytes.\n", int(r.xfer));
                errno = EIO;
                return -1;
            }
            // The position leads the next transfer: a handle whose position cannot be set is
            // not used as if it had moved.
            if (!SetDevPointer(h, pos + len)) {
                errno = EIO;
                return -1;
            }
            errno = 0;
            return len;
        }
        // SC_STATUS_DEVERR has no case of its own and lands in SCTL_ANS_UNKNOWN, so a device error
        // costs two attempts.
        const sctl_answer a = r.status == 2 ? SCTL_ANS_CHECK
            : r.status == 8                 ? SCTL_ANS_BUSY
            : r.status == 0x28              ? SCTL_ANS_QFULL
            : r.status == SC_STATUS_SELTMO  ? SCTL_ANS_SELTMO
                                            : SCTL_ANS_UNKNOWN;
        const int key = r.sense[2] & 0x0F;
        if (a == SCTL_ANS_CHECK) log_sense(r);
        const sctl_step next = sctl_retry_step(rt, a, key, r.status, n);
        if (next == SCTL_REFUSED) {
            // The sense overwrites part of the caller's buffer, for a write too. At most 24 bytes
            // go in at 480, ending at 504, so even the smallest transfer of 512 bytes has room.
            const int keep = key == 0 ? 16 : r.sense_len < 24 ? 16 : 24;
            std::memcpy(buf + SCTL_SENSE_AT, r.sense, size_t(keep));
            errno = EINVAL;
            return -1;
        }
        // Joins the case of used-up attempts below: both end with EIO.
        if (next == SCTL_FAILED) break;
    }
    errno = EIO;
    return -1;
}

// ---------------------------------------------------------------------------------------
// Commands that another manager sends over the IP command device

namespace {

// Must stay equal to IPSC_CDBAREA in mgr/cmddev/ipcmd.h, since both sides share the body layout.
constexpr int IP_CDBAREA = 16;
// The data area of an R_SC_COMMAND datagram: what follows the header and the CDB area.
constexpr int IP_AREA = RCM_MSGMAX - RCM_HDRSZ - IP_CDBAREA;

int32_t len_word(const uint8_t *msg) { return get_host32(msg, offsetof(rcm_msghdr, len)); }
void set_len(uint8_t *msg, int32_t v) { put_host32(msg, offsetof(rcm_msghdr, len), v); }

// L is the request's length as it was on entry, because ip_sctl_io has already overwritten the
// header's word when it calls this.
void dump_sent(uint8_t *msg, int32_t L)
{
    if (L < 0) L = 0;
    if (L > RCM_MSGMAX - RCM_HDRSZ) L = RCM_MSGMAX - RCM_HDRSZ;
    qarndg_dump(1, "Sender CDB and DATA", msg + RCM_HDRSZ, L);
}

} // namespace

// Fills the data area but leaves the length word to the caller; ip_sctl_io sets it to 16 + 16 =
// 32.
int ip_sctl_check(uint8_t *msg, const char *sender)
{
    static const uint8_t sense[16] = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x58,
                                      0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00};
    uint8_t *data = msg + RCM_HDRSZ + IP_CDBAREA;
    std::memcpy(data, sense, sizeof sense);
    qarndg_logf("IP_SCTL_CHECK(Sender IP = %s) : generated Check Condition for Sense Key = 0x%02x, 0x%02x.\n",
                sender, data[2], data[12]);
    return int(sizeof sense);
}

// Checks the request, turns it into one or two passes and runs them, with the answer built in
// place over the request. The caller must therefore take anything it still needs from msg
// beforehand.
int ip_sctl_io(wdev *h, uint8_t *msg, const char *sender)
{
    uint8_t *cdb = msg + RCM_HDRSZ;
    uint8_t *data = cdb + IP_CDBAREA;
    const int32_t L = len_word(msg);
    // Zero or negative when the datagram is a bare CDB: a length word of 10 gives -6. The tests
    // below treat both as no data.
    const int32_t D = L - IP_CDBAREA;
    auto refuse = [&] {
        set_len(msg, IP_CDBAREA + ip_sctl_check(msg, sender));
        return 2;
    };
    if (cdb[6] != 0) {
        qarndg_trace(4, 21, TRC_END, "ip_sctl_io : clear retry flag from out-of-bounds.\n");
        // Has to happen before the CDB is copied into passes, or the bytes would reach the device.
        cdb[6] = cdb[9] = 0;
    }
    const uint8_t op = cdb[0];
    const bool read10 = op == 0x28, write10 = op == 0x2A, inquiry = op == 0x12;
    const uint32_t blocks_bytes = uint32_t(get_be16(cdb + 7)) * 512;
    // Only the commands of a command device, and only within the data area.
    if (!(read10 || write10 || inquiry) || L < 6 || D > IP_AREA) return refuse();
    // A read of 3 blocks (1536 bytes) fits the data area and one of 4 (2048) is refused. A write
    // must carry exactly the bytes its block count names, so a short datagram cannot make the
    // device take stale buffer bytes.
    if ((read10 && blocks_bytes > uint32_t(IP_AREA)) || (write10 && (D <= 0 || uint32_t(D) != blocks_bytes)) ||
        (inquiry && D > 0) || (read10 && D > 0 && D % 512))
        return refuse();

    struct pass {
        uint8_t cdb[16];
        uint32_t flags, cdb_len, data_len;
    } passes[2];
    int npass = 1;
    std::memcpy(passes[0].cdb, cdb, 16);
    if (D <= 0) {
        passes[0].flags = 1;
        passes[0].cdb_len = uint32_t(L > 16 ? 16 : L);
        passes[0].data_len = read10 ? blocks_bytes : 256;
    } else {
        passes[0].flags = 0;
        passes[0].cdb_len = 10;
        passes[0].data_len = uint32_t(D);
        if (read10) {
            // A write-then-read pair: the data written, then the read into the same area.
            passes[0].cdb[0] = 0x2A;
            // The block address stays that of the read. A READ(10) of 2 blocks with length word
            // 528 carries 512 bytes, so it becomes a one-block write followed by a two-block read
            // from the same address.
            put_be16(passes[0].cdb + 7, uint16_t(D / 512));
            std::memcpy(passes[1].cdb, cdb, 16);
            passes[1].flags = 1;
            passes[1].cdb_len = 10;
            passes[1].data_len = blocks_bytes;
            npass = 2;
        }
    }
    int result = 0;
    // A write pass that fails stops the loop, so the read of a pair runs only after a good write.
    for (int i = 0; i < npass && result == 0; ++i) {
        sctl_req r{};
        std::memcpy(r.cdb, passes[i].cdb, 16);
        r.flags = passes[i].flags;
        r.cdb_len = passes[i].cdb_len;
        r.data = data;
        r.data_len = passes[i].data_len;
        r.timeout_ms = uint32_t(st.montimeout / 2) * 10;
        // Stays 0 for a good write and for an unknown status; the other outcomes set the length
        // again.
        set_len(msg, 0);
        if (sc_ioctl(h, SC_GENERAL, &r) != 0) {
            qarndg_callerr(QDG_REPORT, "qarnpprc", "sc_ioctl", "ip_sctl_io");
            // The requester gets a check condition because errno has no place in the datagram.
            return refuse();
        }
        if (r.status == 0) {
            if (r.flags & 1) {
                // An INQUIRY is answered with what arrived, up to 256 bytes: 36 bytes give a
                // length word of 52.
                const uint32_t n = read10 ? r.data_len : (r.xfer < r.data_len ? r.xfer : r.data_len);
                set_len(msg, int32_t(n) + IP_CDBAREA);
                if (r.xfer == 0) {
                    qarndg_logf("IP_SCTL_IO(Sender IP = %s) : Data Length Error xferbytes = %d bytes.\n", sender,
                                int(r.xfer));
                    dump_sent(msg, L);
                }
            }
        } else if (r.status == 2) {
            qarndg_logf("IP_SCTL_IO(Sender IP = %s) : Check Condition Sense bytes = %d.\n", sender, r.sense_len);
            dump_sent(msg, L);
            qarndg_dump(1, "SCSI SENSE DATA", r.sense, r.sense_len);
            std::memcpy(data, r.sense, size_t(r.sense_len));
            set_len(msg, r.sense_len + IP_CDBAREA);
            result = 2;
        } else {
            qarndg_logf("IP_SCTL_IO(Sender IP = %s) : Unknown Status 0x%08x.\n", sender, unsigned(r.status));
            dump_sent(msg, L);
            // BUSY, QUEUE FULL and the selection time-out all come here too; their raw status
            // appears in the log line alone.
            result = 1024;
        }
    }
    return result;
}
