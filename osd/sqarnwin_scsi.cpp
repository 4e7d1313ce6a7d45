// SCSI pass-through and byte-offset access below the device calls: SG_IO on a Linux SCSI
// generic device, the frame protocol on the socket of a simulated disk, pread on an image
// file. Time-outs wait through the clock seam, so tests run them on the fake clock.
//
// Divisions: frame codec; socket transfers; pass-through; byte-offset reads and writes.
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "osd/byteorder.h"
#include "osd/clockseam.h"
#include "osd/sqarnwin.h"
#include "osd/sqarnwin_frame.h"
#include "osd/sqarnwin_int.h"
#include "osd/winerr.h"

namespace {
constexpr uint32_t RW_TIMEOUT_MS = 10000; // a read or write frame that gets no reply
// A simulated disk answers from a thread or a process of the same machine, which a loaded
// machine may not run for a while: its silence is taken only once this much of the host's
// own time has passed as well, however fast the clock seam runs (DUO_TIMESCALE, a fake
// clock). A disk that is silent on purpose says so at once (ERROR_SEM_TIMEOUT in its reply).
constexpr int64_t SILENCE_FLOOR_US = 500000;

} // namespace

// ---------------------------------------------------------------------------------------
// Frame codec

void frm_put_req(uint8_t *p, const frm_req &r)
{
    std::memset(p, 0, FRM_REQHDR);
    put_be32(p, FRM_MAGIC_REQ);
    p[4] = r.op;
    p[5] = r.dir;
    p[6] = r.cdblen;
    put_be32(p + 8, r.timeout_ms);
    put_be32(p + 12, r.datalen);
    put_be64(p + 16, r.offset);
    std::memcpy(p + 24, r.cdb, 16);
}

int frm_get_req(const uint8_t *p, frm_req &r)
{
    if (get_be32(p) != FRM_MAGIC_REQ) return -1;
    r.op = p[4];
    r.dir = p[5];
    r.cdblen = p[6];
    r.timeout_ms = get_be32(p + 8);
    r.datalen = get_be32(p + 12);
    r.offset = get_be64(p + 16);
    std::memcpy(r.cdb, p + 24, 16);
    if (r.op < FRM_OP_SCSI || r.op > FRM_OP_WRITE || r.datalen > FRM_MAXDATA) return -1;
    if (r.op == FRM_OP_SCSI && (r.cdblen == 0 || r.cdblen > 16 || r.dir > SCSI_IOCTL_DATA_UNSPECIFIED))
        return -1;
    return 0;
}

void frm_put_rsp(uint8_t *p, const frm_rsp &r)
{
    std::memset(p, 0, FRM_RSPHDR);
    put_be32(p, FRM_MAGIC_RSP);
    put_be32(p + 4, r.winerr);
    p[8] = r.status;
    p[9] = r.senselen;
    put_be32(p + 12, r.datalen);
}

int frm_get_rsp(const uint8_t *p, frm_rsp &r)
{
    if (get_be32(p) != FRM_MAGIC_RSP) return -1;
    r.winerr = get_be32(p + 4);
    r.status = p[8];
    r.senselen = p[9];
    r.datalen = get_be32(p + 12);
    return r.datalen > FRM_MAXDATA ? -1 : 0;
}

// ---------------------------------------------------------------------------------------
// Socket transfers

// Moves the parts of iov past the n bytes a call moved, dropping the parts it filled (and
// the empty ones).
static void iov_consume(iovec *&iov, int &cnt, size_t n)
{
    while (cnt && (n || iov->iov_len == 0)) {
        const size_t t = std::min(n, iov->iov_len);
        iov->iov_base = static_cast<uint8_t *>(iov->iov_base) + t;
        iov->iov_len -= t;
        n -= t;
        if (iov->iov_len == 0) {
            ++iov;
            --cnt;
        }
    }
}

// Sends the parts of iov in order, as few calls as the socket takes them in. 0, or -1
// with errno.
static int send_iov(int fd, iovec *iov, int cnt)
{
    while (cnt) {
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = size_t(cnt);
        ssize_t k = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        iov_consume(iov, cnt, size_t(k));
    }
    return 0;
}

// Receives into the parts of iov before the deadline (monotonic microseconds) until at
// least want bytes have come, taking in one call whatever has arrived up to the room of
// all the parts. The bytes received, or -1 with the last error: ERROR_SEM_TIMEOUT when the
// disk did not answer in time.
static ssize_t recv_iov(int fd, iovec *iov, int cnt, size_t want, int64_t deadline)
{
    const int64_t floor = clock_host_us() + SILENCE_FLOOR_US;
    size_t got = 0;
    while (got < want) {
        int64_t left = deadline - clock_mono_us();
        pollfd pf{fd, POLLIN, 0};
        int r;
        if (left <= 0) {
            const int64_t host_left = floor - clock_host_us();
            if (host_left <= 0) {
                SetLastError(ERROR_SEM_TIMEOUT);
                return -1;
            }
            r = ::poll(&pf, 1, int((host_left + 999) / 1000));
            if (r < 0 && errno == EINTR) continue;
        } else
            r = clock_poll(&pf, 1, int(std::min<int64_t>((left + 999) / 1000, 1 << 30)));
        if (r < 0) return winerr_set_errno(errno);
        if (r == 0) continue;
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = size_t(cnt);
        ssize_t k = ::recvmsg(fd, &m, MSG_DONTWAIT);
        if (k < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return winerr_set_errno(errno);
        }
        if (k == 0) {
            SetLastError(ERROR_IO_DEVICE); // the simulated disk went away
            return -1;
        }
        got += size_t(k);
        iov_consume(iov, cnt, size_t(k));
    }
    return ssize_t(got);
}

// Receives exactly n bytes before the deadline. 0, or -1 with the last error.
static int recv_all(int fd, uint8_t *p, size_t n, int64_t deadline)
{
    iovec v{p, n};
    return n == 0 || recv_iov(fd, &v, 1, n, deadline) >= 0 ? 0 : -1;
}

// One request and its reply. sense (room senseroom) and data (room dataroom) take the
// reply's bytes; *rsp gets its header. 1, or 0 with the last error.
//
// The request goes out in one call, header and data together. The reply is taken in as
// few calls as its bytes arrive in: the first read offers the header, a sense of the
// whole room and the data, and what came behind a shorter sense is moved to its place.
static int frame_xfer(wdev *h, const frm_req &rq, const uint8_t *out, uint8_t *sense, uint8_t senseroom,
                      uint8_t *data, uint32_t dataroom, frm_rsp *rsp, uint32_t timeout_ms)
{
    int fd = wdev_fd(h);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    uint8_t hdr[FRM_REQHDR];
    frm_put_req(hdr, rq);
    bool sends = rq.op == FRM_OP_WRITE || (rq.op == FRM_OP_SCSI && rq.dir == SCSI_IOCTL_DATA_OUT);
    iovec req[2] = {{hdr, sizeof hdr}, {const_cast<uint8_t *>(out), sends ? rq.datalen : 0}};
    if (send_iov(fd, req, sends && rq.datalen ? 2 : 1) != 0) {
        winerr_set_errno(errno);
        wdev_broken(h);
        return 0;
    }
    int64_t deadline = clock_mono_us() + int64_t(timeout_ms) * 1000;
    uint8_t rh[FRM_RSPHDR];
    uint8_t stage[255]; // the sense as it comes, ahead of the data
    iovec rsp_iov[3] = {{rh, sizeof rh}, {stage, senseroom}, {data, dataroom}};
    const ssize_t first = recv_iov(fd, rsp_iov, 3, sizeof rh, deadline);
    if (first < 0) {
        wdev_broken(h); // a late reply would be taken for the next request's
        return 0;
    }
    const size_t after = size_t(first) - sizeof rh; // bytes of sense and data already in
    if (frm_get_rsp(rh, *rsp) != 0 || rsp->senselen > senseroom || rsp->datalen > dataroom ||
        after > size_t(rsp->senselen) + rsp->datalen) {
        SetLastError(ERROR_INVALID_DATA);
        wdev_broken(h);
        return 0;
    }
    // What came in: min(after, senseroom) bytes in stage, the rest at the head of data.
    const size_t in_stage = std::min<size_t>(after, senseroom);
    const size_t in_data = after - in_stage;
    const size_t sense_in = std::min<size_t>(in_stage, rsp->senselen);
    std::memcpy(sense, stage, sense_in);
    if (rsp->senselen < senseroom && in_stage > rsp->senselen) {
        // A shorter sense: the data began in stage, and what is in data belongs behind it.
        const size_t lead = in_stage - rsp->senselen;
        std::memmove(data + lead, data, in_data);
        std::memcpy(data, stage + rsp->senselen, lead);
    }
    const size_t data_in = after - sense_in;
    if (recv_all(fd, sense + sense_in, rsp->senselen - sense_in, deadline) != 0 ||
        recv_all(fd, data + data_in, rsp->datalen - data_in, deadline) != 0) {
        wdev_broken(h);
        return 0;
    }
    if (rsp->winerr) {
        SetLastError(rsp->winerr);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Pass-through

static int sg_pass(wdev *h, scsi_cmd *c)
{
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = c->cdblen;
    io.cmdp = const_cast<uint8_t *>(c->cdb);
    io.dxfer_direction = c->dir == SCSI_IOCTL_DATA_IN ? SG_DXFER_FROM_DEV
        : c->dir == SCSI_IOCTL_DATA_OUT               ? SG_DXFER_TO_DEV
                                                      : SG_DXFER_NONE;
    if (io.dxfer_direction == SG_DXFER_NONE) c->datalen = 0;
    io.dxferp = c->data;
    io.dxfer_len = c->datalen;
    io.sbp = c->sense;
    io.mx_sb_len = c->senselen;
    io.timeout = c->timeout_ms;
    if (::ioctl(wdev_fd(h), SG_IO, &io) != 0) return winerr_set_errno(errno), 0;
    if (io.host_status == 3 /* DID_TIME_OUT */) {
        SetLastError(ERROR_SEM_TIMEOUT);
        return 0;
    }
    if (io.host_status || (io.driver_status & 0x0f) > 1) {
        SetLastError(ERROR_IO_DEVICE);
        return 0;
    }
    c->status = io.status;
    c->senselen = io.sb_len_wr;
    c->datalen = uint32_t(std::max(0, int(io.dxfer_len) - io.resid));
    return 1;
}

static int frame_pass(wdev *h, scsi_cmd *c)
{
    frm_req rq{};
    rq.op = FRM_OP_SCSI;
    rq.dir = c->dir;
    rq.cdblen = c->cdblen;
    rq.timeout_ms = c->timeout_ms;
    rq.datalen = c->dir == SCSI_IOCTL_DATA_UNSPECIFIED ? 0 : c->datalen;
    std::memcpy(rq.cdb, c->cdb, std::min<size_t>(c->cdblen, 16));
    if (rq.datalen > FRM_MAXDATA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    frm_rsp rsp{};
    uint32_t room = c->dir == SCSI_IOCTL_DATA_IN ? c->datalen : 0;
    if (!frame_xfer(h, rq, c->data, c->sense, c->senselen, c->data, room, &rsp, c->timeout_ms)) return 0;
    c->status = rsp.status;
    c->senselen = rsp.senselen;
    if (c->dir == SCSI_IOCTL_DATA_IN) c->datalen = rsp.datalen;
    return 1;
}

int sqw_scsi_host(wdev *h, scsi_cmd *c)
{
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (wdev_kind(h) == WDEV_SOCK) return frame_pass(h, c);
    if (wdev_kind(h) == WDEV_LINUX && wdev_is_sg(h)) return sg_pass(h, c);
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
}

int (*sqw_scsi)(wdev *h, scsi_cmd *c) = sqw_scsi_host;

// ---------------------------------------------------------------------------------------
// Byte-offset reads and writes

int sqw_read_at(wdev *h, int64_t off, void *buf, uint32_t len, uint32_t *got)
{
    *got = 0;
    if (len > FRM_MAXDATA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (wdev_kind(h) == WDEV_SOCK) {
        frm_req rq{};
        rq.op = FRM_OP_READ;
        rq.datalen = len;
        rq.offset = uint64_t(off);
        frm_rsp rsp{};
        uint8_t sense[1];
        if (!frame_xfer(h, rq, nullptr, sense, 0, static_cast<uint8_t *>(buf), len, &rsp, RW_TIMEOUT_MS))
            return 0;
        *got = rsp.datalen;
        return 1;
    }
    int fd = wdev_fd(h);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    ssize_t k;
    do k = ::pread(fd, buf, len, off);
    while (k < 0 && errno == EINTR);
    if (k < 0) return winerr_set_errno(errno), 0;
    *got = uint32_t(k);
    return 1;
}

int sqw_write_at(wdev *h, int64_t off, const void *buf, uint32_t len)
{
    if (len > FRM_MAXDATA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (wdev_kind(h) == WDEV_SOCK) {
        frm_req rq{};
        rq.op = FRM_OP_WRITE;
        rq.datalen = len;
        rq.offset = uint64_t(off);
        frm_rsp rsp{};
        uint8_t sense[1];
        uint8_t none[1];
        return frame_xfer(h, rq, static_cast<const uint8_t *>(buf), sense, 0, none, 0, &rsp, RW_TIMEOUT_MS);
    }
    int fd = wdev_fd(h);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    ssize_t k;
    do k = ::pwrite(fd, buf, len, off);
    while (k < 0 && errno == EINTR);
    if (k < 0) return winerr_set_errno(errno), 0;
    if (uint32_t(k) != len) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
    }
    return 1;
}
