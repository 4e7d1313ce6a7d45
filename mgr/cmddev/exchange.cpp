// The command exchange on a unit: write then read (qarnwrrd), write only (qarnwrt), and the
// loop-id probe of a port (qarngetportflag), over the unit's command devices in rotation.
#include "mgr/cmddev/exchange.h"

#include <cerrno>
#include <cstring>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/wire/volrep.h"
#include "mgr/cmddev/cmdblk.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/cmddev/cmdrot.h"
#include "osd/byteorder.h"

namespace {

// Sends a command block to an array by writing it at the unit's command LBA on one of the unit's
// command devices and, except for a write-only command, reads the reply back from the same place.
// The entry points check the request, have the port's loop id probed if it is not known, and run
// an exch object. Its run() tries one device at a time through on(); a device that fails is
// released and closed, and move_on() finds the next that answers. A refusal by the array ends the
// exchange at once. Transfers share one I/O buffer, so a reply or sense must be used before the
// next transfer.
constexpr const char *SRC = "qarnpprc";

enum xkind { X_WRRD, X_WRT, X_GPF };

const char *fname(xkind k)
{
    switch (k) {
    case X_WRRD: return "qarnwrrd";
    case X_WRT: return "qarnwrt";
    default: return "qarngetportflag";
    }
}

bool trace_on() { return (qarndg_trc.ctl.flags & TRC_ON) != 0; }

// Made anew at each call, so a loop id that a probe has just stored is seen by the next block
// built.
cmdblk_unit blkunit(const cfg_unit &U) { return {U.type, U.mixport, U.loop_ports}; }

// Hands the floating command LBA back and closes the unit's device.
void release_close(int u, const char *d)
{
    // The hand-back comes first, while the unit still has its open handle.
    qarnrelownlba(u, d);
    qarnpprc_close(unit_fd(u), u);
    unit_setfd(u, -1);
}

// The command codes for which gate() asks for the SLPR permission. Any other code passes without
// that check, so a new code that needs it must be listed here.
bool slpr_gated(uint8_t code)
{
    switch (code) {
    case 0xD7:
    case 0xC9:
    case 0xE1:
    case 0xE2:
    case 0xE3:
    case 0xE4:
    case 0xE5:
    case 0x20:
    case 0xCC: return true;
    default: return false;
    }
}

// Ports 32 and above exist only from raid type 2 on. 0, or -3.
int port_check(const cmd_req &rq, int u)
{
    if (rq.p1 < 32 || unit_raidtype(u) >= 2) return 0;
    const char *pn = port_name(rq.p1, unit_userid(u));
    qarndg_logf("qarnwrrd: Invalid port No. is used.(%s) TARGID:%d LUN:%d\n", pn ? pn : "", rq.p2, rq.p3);
    return EX_INVARG;
}

// The checks that precede an exchange that carries a request's own serial. 0, or the result.
int gate(const cmd_req &rq, int u)
{
    if (slpr_gated(rq.code) && !unit_slprok(rq.slpr, u)) {
        qarndg_logf("SLPR Permission Denied from RAID.(SLPR#:%d,unit#:%d)\n", rq.slpr, u);
        qarndg_dump(1, "SLPR bitmap", unit_slprmap(u), 32);
        return EX_ESPERM;
    }
    return 0;
}

int serial_check(const cmd_req &rq, int u)
{
    int32_t us = unit_serialx(u);
    // A serial of -1 matches any unit. The routing in cmdentry.cpp copies the chosen unit's serial
    // into the request before the exchange, so what it routes passes here.
    if (rq.serial == -1 || rq.serial == us) return 0;
    qarndg_logf("This message is not for the DKC.: request seqnum:%d current seqnum:%d id=%d\n", rq.serial,
                us, u);
    return EX_ENQSER;
}

// The loop-id probe that a request for a port needs first; a refusal leaves the error area
// in the request, with the request's own object number.
int portflag_first(cmd_req &rq)
{
    // A request of its own, so that the probe's reply does not overwrite the parameters of the
    // caller's request.
    cmd_req f{};
    f.p1 = rq.p1;
    f.unit = rq.unit;
    int rc = qarngetportflag(f, CMDBLK_SZ);
    // The error area made during the probe went into the probe's request and is lost with it. The
    // I/O buffer still holds the sense, as a refusal ends the probe without another transfer, so
    // the area is made again here for the caller.
    if (rc == EX_CMDRJE) cmdblk_errarea(rq, uint32_t(unit_serialx(rq.unit)), qarn_iobuf());
    return rc;
}

// The highest target id accepted for a conversion table number, applied on top of the match with
// the table's own entry.
int target_limit(int t)
{
    switch (t) {
    case 1: return 125;
    case 2: return 30;
    case 3: return 0;
    case 4: return 511;
    default: return 15;
    }
}

// The completions of a GETLDEV reply copied into the request: a target id the port's loop
// cannot address clears the count, and the world-wide names the array leaves empty are
// made from the unit's.
void getldev_complete(cmd_req &rq, int u)
{
    const cfg_unit &U = *unit_rec(u);
    using namespace parm_getldev;
    uint8_t *p = rq.parm;
    int a = cmdblk_loopid(blkunit(U), rq.p1);
    // A port without a usable loop id is treated as loop id 0, which skips the target check and
    // leaves the names unfilled.
    if (a < 0) a = 0;
    if (a != 0) {
        // With a table entry the target must equal it and stay within the table's limit: under
        // table 2 an entry of 5 accepts target 5 and clears the count for 6, while an entry of 40
        // accepts nothing, as the limit is 30. Without an entry only a range applies: 255 with no
        // table, 511 for a loop id the table does not convert, and 15 when the loop id is 0xFF.
        int t = cmdblk_fctbl(rq.fctbl);
        bool usable = t != FCTBL_NONE && a != 0xFF;
        int T = usable ? fctbl[size_t(t)][size_t(a)].target : FCTBL_NOCONV;
        int32_t tid = rq.p2;
        bool ok;
        if (usable && T != FCTBL_NOCONV)
            ok = tid == T && tid <= target_limit(t);
        else if (t == FCTBL_NONE)
            ok = tid <= 255;
        else if (usable)
            ok = tid <= 511;
        else
            ok = tid <= 15;
        if (!ok) p[NLDEV] = p[NLDEV + 1] = 0;
    }
    const uint8_t *W = U.wwn;
    // Here nothing is made up: 0xFF in the first byte marks an empty name as absent, and a name
    // the array has supplied stays.
    if (a == 0 || p[WWNCTL] == WWNCTL_KEEP1 || p[WWNCTL] == WWNCTL_KEEP2) {
        if (!p[PORTWWN]) p[PORTWWN] = 0xFF;
        if (!p[VOLIDENT]) p[VOLIDENT] = 0xFF;
        return;
    }
    if (U.type == 0) {
        if (U.raidtype < 3) {
            p[PORTWWN] = p[VOLIDENT] = 0xFF;
            return;
        }
        if (p[PORTWWN] == 0) {
            std::memcpy(p + PORTWWN, W, 7);
            // The port number without its ten-thousands is the last byte, so ports 5 and 10005
            // give the same name.
            p[PORTWWN + 7] = uint8_t(rq.p1 % 10000);
        }
        if (p[VOLIDENT] == 0) {
            // This also catches a count cleared by the target check above, so that check has to
            // run first.
            if (p[NLDEV] == 0 && p[NLDEV + 1] == 0) {
                p[VOLIDENT] = 0xFF;
            } else {
                // The NAA 6 identifier: the unit's name, the serial's third byte, the LDEV number.
                const uint8_t ser = uint8_t(rq.serial == -1 ? 0 : (uint32_t(rq.serial) >> 16) & 0xFF);
                const uint8_t id[16] = {0x60, W[1], W[2], W[3], W[4], W[5], W[6],     0,
                                        0,    ser,  W[5], W[6], 0,    0,    p[LDEVS], p[LDEVS + 1]};
                std::memcpy(p + VOLIDENT, id, sizeof id);
            }
        }
    } else if (U.type == 1) {
        if (U.raidtype == 0) {
            p[PORTWWN] = p[VOLIDENT] = 0xFF;
            return;
        }
        if (p[PORTWWN] == 0) {
            std::memcpy(p + PORTWWN, W, 7);
            // The cast keeps the sum within a byte: 0xFE plus port index 3 becomes 0x01.
            p[PORTWWN + 7] = uint8_t(W[7] + port_index_of(rq.p1, unit_userid(u)));
        }
        if (p[VOLIDENT] == 0) p[VOLIDENT] = 0xFF;
    }
}

// One exchange over the unit's devices. The request has passed the checks of its kind.
struct exch {
    xkind k;
    // A reference: replies and error areas go straight into the caller's request.
    cmd_req &rq;
    // The serial handed to the block builder; it is separate from the request's own, which
    // serial_check compares.
    int32_t serial;
    int u;
    const char *fn;
    // The command is kept apart from the I/O buffer, because a reply overwrites that buffer and
    // the next device needs the command again.
    uint8_t blk[CMDBLK_SZ] = {};
    // Filled by build() and used to match a reply against what was sent.
    cmdblk_sent s;
    // 0 on the first device and 1 once the exchange has moved on; passed with every write and
    // read.
    int switched = 0;
    int rc = EX_CMDIOE; // the result so far

    exch(xkind kind, cmd_req &r, int32_t ser) : k(kind), rq(r), serial(ser), u(r.unit), fn(fname(kind)) {}

    cfg_unit &U() const { return *unit_rec(u); }

    int build()
    {
        int b = k == X_WRT ? cmdblk_build_wt(rq, blkunit(U()), serial, blk, &s)
                           : cmdblk_build(rq, blkunit(U()), serial, blk, &s);
        // Result -46 has two causes, logged apart: a port number from 10000 up on a unit without
        // mixport, and a target id or LUN too large for the header.
        if (b == -46 && rq.p1 >= 10000 && !U().mixport) {
            qarndg_logf("Not Support MXPORT in this RAID/ZM:id=%d seqnum=%d\n", u, unit_serialx(u));
        } else if (b == -46) {
            // One byte longer than the field and zeroed, since a name that fills the field has no
            // terminator.
            char dev[sizeof rq.devname + 1] = {};
            std::memcpy(dev, rq.devname, sizeof rq.devname);
            const char *pn = port_name(rq.p1, unit_userid(u));
            const bool tid = !cmdblk_tidfits(s.tid);
            qarndg_logf("%s():The %d-byte header cannot carry %s#%d of this device; not sent.:%s "
                        "(Port#:%s,TARGID:%d,LUN:%d) id=%d seqnum=%d\n",
                        fn, s.hdrlen, tid ? "TARGID" : "LUN", tid ? s.tid : s.lun, dev[0] ? dev : "-",
                        pn ? pn : "-", rq.p2, rq.p3, u, unit_serialx(u));
        }
        return b;
    }

    void seek_failed(const char *d)
    {
        qarndg_callerr(QDG_REPORT, SRC, "#SetFilePointer", fn);
        if (k == X_WRT)
            qarndg_logf("qarnwrt():cannot seek to command blk: %s\n", d);
        else
            qarndg_logf("%s():cannot seek to command blk\n", fn);
        release_close(u, d);
        rc = EX_CMDIOE;
    }

    // A transfer that failed: -35 when the array refused the command (the sense is in the
    // I/O buffer), else 1 with the device released and closed.
    int refused_or_drop(int e, const char *d)
    {
        if (e == EINVAL) {
            // The sense must be taken before anything else uses the buffer. The device stays open,
            // as it did its work and the array said no.
            cmdblk_errarea(rq, uint32_t(unit_serialx(u)), qarn_iobuf());
            return EX_CMDRJE;
        }
        release_close(u, d);
        rc = EX_CMDIOE;
        return 1;
    }

    // 0 when the reply belongs to the command; else the device is given up with -8.
    int check_reply(const char *d, const uint8_t *io)
    {
        cfg_unit &R = U();
        // The probe expects its own port back with target 0xFF, LUN 0 and the reply code. An LDEV
        // count of 0xFF00 or more is refused as well, even when the address matches.
        if (k == X_GPF) {
            int port, lun, want_port, want_lun;
            cmdblk_rxaddr(s, R.mixport, io, &port, &lun);
            cmdblk_txaddr(s, R.mixport, &want_port, &want_lun);
            if (port != want_port || io[CB_TID] != 0xFF || lun != 0 || io[CB_CODE] != CB_REPLY_CODE) {
                qarndg_logf("qarngetportflag():This device is not a pair control device.:%s (%d,%d,%d):%d\n",
                            d, port, io[CB_TID], lun, io[CB_CODE]);
            } else if (int n = get_be16(io + s.hdrlen + parm_getldev::NLDEV); n >= 0xFF00) {
                if (trace_on())
                    qarndg_trace(4, 21, TRC_END, "qarngetportflag():LDEV total num is %d. (%d,%d,%d): %d\n",
                                 n, port, io[CB_TID], lun, io[CB_CODE]);
                qarndg_logf("qarngetportflag():Received data conflicts with parameters.:%d\n", 13);
            } else {
                return 0;
            }
            release_close(u, d);
            rc = EX_OPTINV;
            return 1;
        }
        // Two stages: the echo shows whether this reply answers this command at all, and only then
        // does cmdblk_accept judge its contents. Failing either gives the device up, and run()
        // goes on to the next.
        if (cmdblk_echo(s, R.mixport, io) != 0) {
            if (s.ext) {
                qarndg_logf("qarnwrrd():Received data conflicts with parameter.\n");
                qarndg_dump(1, "write header", s.hdr, CB_HDR8);
                qarndg_dump(1, "read header", io, CB_HDR8);
                qarnrelownlba(u, d);
                qarnpprc_dumpin("qarnwrrd(read)", io);
            } else {
                int port, lun;
                cmdblk_rxaddr(s, R.mixport, io, &port, &lun);
                qarndg_logf("qarnwrrd():This device is not a pair control device.:%s\n", d);
                qarndg_logf("OUT:(%d %d %d %d %x) IN:(%d %d %d %d %x) FC:(%d %d %d) COD:%d LBA:%x\n", rq.p1,
                            rq.p2, rq.p3, rq.p4, s.flags | 0x40, port, io[CB_TID], lun, io[CB_MU],
                            io[CB_FLAGS], rq.p1, s.tid, s.lun, io[CB_CODE], R.cmd_lba);
                qarnpprc_dumpin("qarnwrrd", io);
                qarnrelownlba(u, d);
            }
            qarnpprc_close(unit_fd(u), u);
            unit_setfd(u, -1);
            rc = EX_OPTINV;
            return 1;
        }
        if (int why = cmdblk_accept(s, R.mixport, io)) {
            qarndg_logf("qarnwrrd():Received data conflicts with parameters.:%d\n", why);
            qarnpprc_dumpin("qarnwrrd", io);
            release_close(u, d);
            rc = EX_OPTINV;
            return 1;
        }
        return 0;
    }

    void succeeded(const char *d, const uint8_t *io)
    {
        if (k == X_WRT) {
            if (trace_on())
                qarndg_trace(4, 21, TRC_END, "[QARNWRT] execute RAID command normally:%d %s.\n", s.parmlen,
                             d);
            qarnpprc_dumpok("qarnwrt", blk);
        } else if (k == X_GPF) {
            if (trace_on())
                qarndg_trace(4, 21, TRC_END,
                             "[QARNGETPORTFLAG] send RAID command and receive value normally: %d %s %d\n",
                             s.parmlen, d, io[s.hdrlen + parm_getldev::LOOPID]);
            cmdblk_take(s, io, rq);
            qarnpprc_dumpout("qarngetportflag(out)", io);
            // Stored so that later requests for the port can skip the probe; port 10005 uses entry
            // 5.
            U().loop_ports[rq.p1 % 10000] = io[s.hdrlen + parm_getldev::LOOPID];
        } else {
            if (trace_on())
                qarndg_trace(4, 21, TRC_END,
                             "[QARNWRRD] send RAID command and receive value normally: %d %s %d\n", s.parmlen,
                             d, io[s.hdrlen + parm_getldev::LOOPID]);
            cmdblk_take(s, io, rq);
            // This has to follow cmdblk_take, because it corrects the reply in the request and not
            // in the I/O buffer.
            if (s.code == CC_GETLDEV) getldev_complete(rq, u);
            qarnpprc_dumpout("qarnwrrd(out)", io);
            if (s.code == CC_SHOWPAIR && (rq.parm[parm_showpair::FLAGS] & parm_showpair::FLAGS_SUSPMAP)) {
                uint8_t &raw = rq.parm[parm_showpair::RAW];
                // Under this flag 2 becomes 12, 4 becomes 14 and every other value 13.
                raw = raw == 2 ? 12 : raw == 4 ? 14 : 13;
            }
        }
        // The next exchange starts at this device, and the cleared cycle gives it a full rotation
        // again.
        cmddev_setcur(d, 1);
        U().cycle = 0;
    }

    // The command on one device: 0 done, a negative result to return at once, or 1 when the
    // device is given up (rc holds the result so far).
    int on(const char *d)
    {
        // Built again for each device, from the unit's records as they stand then. A write-only
        // command is built once in run(), and the same block goes to each device.
        if (k != X_WRT)
            if (int b = build()) return b;
        // After move_on() the device is already open, so this read happens only when the unit had
        // no open device at the start.
        if (unit_fd(u) == -1)
            if (int r = qarnread_same(d)) {
                rc = r;
                return 1;
            }
        // The handle and the command LBA are taken only now, because the read above sets up the
        // unit's records. The cast makes the product 64-bit, so a high LBA does not overflow.
        const int h = unit_fd(u);
        const int64_t at = int64_t(U().cmd_lba) * CMDBLK_SZ;
        if (qarnpprc_seek(h, at, u) != 0) {
            seek_failed(d);
            return 1;
        }
        uint8_t *io = qarn_iobuf();
        const int wlen = k == X_WRRD && U().type == 1 ? 2 * CMDBLK_SZ : CMDBLK_SZ;
        std::memcpy(io, blk, CMDBLK_SZ);
        // The buffer holds the remains of earlier transfers, so the second block is cleared before
        // it goes out.
        if (wlen > CMDBLK_SZ) std::memset(io + CMDBLK_SZ, 0, size_t(wlen - CMDBLK_SZ));
        if (k == X_WRRD && trace_on()) qarndg_trace(4, 21, TRC_END, "[QARNWRRD] writesize:%d\n", wlen);
        if (qarnpprc_write(h, io, wlen, u, switched) != wlen) {
            // Saved at once, because the logging calls below may change errno, and its value
            // decides between a refusal and a dropped device.
            int e = errno;
            qarnpprc_dumpin(fn, blk);
            qarndg_callerr(QDG_REPORT, SRC, "write", fn);
            qarndg_logf("%s():cannot write to command blk\n", fn);
            if (e == EINVAL) qarnpprc_dump(fn, blk);
            return refused_or_drop(e, d);
        }
        if (k == X_WRT) {
            succeeded(d, io);
            return 0;
        }
        qarnpprc_dumpok(fn, blk);
        // The write moved the position past the block, and the reply is read from the same LBA.
        if (qarnpprc_seek(h, at, u) != 0) {
            seek_failed(d);
            return 1;
        }
        if (qarnpprc_read(h, io, CMDBLK_SZ, u, switched) != CMDBLK_SZ) {
            int e = errno;
            qarndg_callerr(QDG_REPORT, SRC, "read", fn);
            qarndg_logf("%s():cannot read from command blk\n", fn);
            qarnpprc_dump(k == X_GPF ? "qarngetportflag(read)" : "qarnwrrd(read)", blk);
            return refused_or_drop(e, d);
        }
        if (check_reply(d, io)) return 1;
        succeeded(d, io);
        return 0;
    }

    // From a device given up to the next one that answers a read of its system data block,
    // each tried twice; null when none is left.
    const char *move_on(const char *d)
    {
        // The device is already closed, or never opened; without -1 here on() would go on with a
        // stale handle.
        unit_setfd(u, -1);
        for (d = qarnccmdnext(d, u); d; d = qarnccmdnext(d, u)) {
            int r = qarnread_same(d);
            if (r != 0) r = qarnread_same(d);
            // When no device is left, the result of the last read tried becomes the result of the
            // exchange.
            rc = r;
            if (r == 0) return d;
            qarndg_logf("%s():This device is not for sending a command.:%s\n", fn, d);
        }
        return nullptr;
    }

    int run()
    {
        if (k == X_WRT)
            if (int b = build()) return b;
        // A unit with one device gets a second try through the wrap: the first failure brings the
        // same device back with cycle 1, the second ends the rotation. A unit with no device
        // leaves the loop at once with the initial rc.
        const char *d = qarnccmdnext(nullptr, u);
        while (d) {
            int r = on(d);
            if (r <= 0) return r;
            d = move_on(d);
            switched = 1;
        }
        // A write-only command that runs out of devices reports -19 whatever the last device gave.
        return k == X_WRT ? -19 : rc;
    }
};

} // namespace

int port_index_of(int32_t port, int uid)
{
    // The ten-thousands are dropped, then the port is split into groups of 16. Port 18 has q = 1
    // and r = 2, which gives 6 for raid type 3, 4 for raid type 5 and 1 for raid type 4.
    int p = port % 10000, q = p / 16, r = p % 16;
    switch (unit_raidtype_u(uid)) {
    case 0:
    case 2:
    case 5: return r + 2 * q;
    case 3:
    case 6: return r + 4 * q;
    case 4: return q != 0 ? 1 : 0;
    default: return 0;
    }
}

int qarnwrrd(cmd_req &rq, int len, int32_t serial)
{
    (void)len;
    const int u = rq.unit;
    // The checks run before the probe, so a request that is not permitted or is meant for another
    // unit sends nothing to the array. A probe that succeeds marks its device current, and the
    // exchange then starts there.
    if (int rc = gate(rq, u)) return rc;
    cmdreq_prepare(rq);
    if (int rc = port_check(rq, u)) return rc;
    if (int rc = serial_check(rq, u)) return rc;
    if (int rc = portflag_first(rq)) return rc;
    return exch(X_WRRD, rq, serial).run();
}

int qarnwrt(cmd_req &rq, int len, int32_t serial)
{
    (void)len;
    const int u = rq.unit;
    if (int rc = gate(rq, u)) return rc;
    if (int rc = port_check(rq, u)) return rc;
    if (int rc = serial_check(rq, u)) return rc;
    if (int rc = portflag_first(rq)) return rc;
    // This must precede the exchange, which builds its block from the request.
    if (rq.code == CC_SETCTQMORDER) std::memset(rq.parm + 468, 0xFF, 4);
    return exch(X_WRT, rq, serial).run();
}

int qarngetportflag(cmd_req &rq, int len)
{
    (void)len;
    const int u = rq.unit;
    int a = cmdblk_loopid(blkunit(*unit_rec(u)), rq.p1);
    if (a < 0) return a;
    // Any value but 0xFF counts as known: nothing is sent, and the caller's parameters stay
    // untouched.
    if (a != 0xFF) return 0;
    if (int rc = port_check(rq, u)) return rc;
    // The probe is a request of its own: GETLDEV of any target of the port, without serial.
    cmd_req f{};
    f.code = CC_GETLDEV;
    f.serial = -1;
    f.p1 = rq.p1;
    f.p2 = CR_TID_NONE;
    f.fctbl = FCTBL_NONE;
    f.unit = u;
    int rc = exch(X_GPF, f, 0).run();
    // The caller sees the reply only on success; after a failure its parameters are unchanged.
    if (rc == 0) std::memcpy(rq.parm, f.parm, sizeof rq.parm);
    return rc;
}
