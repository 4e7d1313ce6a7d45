// Command blocks built from requests, replies checked and accepted, and system data blocks
// read into unit values.
#include "mgr/cmddev/cmdblk.h"

#include <cstdlib>
#include <cstring>

#include "lib/exitcode.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/wire/volrep.h"
#include "osd/byteorder.h"

namespace {

// Builds 512-byte command blocks from requests, matches replies against what was sent, and decodes
// the system data block. The unit and the code decide the header form; standard codes then have
// their target and LUN converted before the parameters and the serial are placed. The cmdblk_sent
// filled on the way is what the header check, the acceptance check and the copy back into the
// request work from, in that order. Between calls only the company identifier is kept, read from
// the environment for the world-wide names.
struct blk_state {
    bool id_read = false;
    uint32_t companyid = 0;
} bs;

} // namespace

int cmdblk_fctbl(int32_t t)
{
    if (t == -1) return dbg_fctbl == -1 ? 1 : fctbl_select(dbg_fctbl);
    if ((t < 0 || t >= FCTBL_COUNT) && t != FCTBL_NONE) {
        // A number from a client's request that names no table converts nothing.
        qarndg_logf("[CMDBLK] fibre table number %d is not -1, 0 to 4 or 100; no conversion.\n", t);
        return FCTBL_NONE;
    }
    return t;
}

namespace {

// Effective target id and LUN of a standard or 12-byte header. 0, or -3.
int convert(const cmd_req &rq, const cmdblk_unit &u, int *tid, int *lun)
{
    *tid = rq.p2;
    *lun = rq.p3;
    int a = cmdblk_loopid(u, rq.p1);
    if (a < 0) return a;
    int t = cmdblk_fctbl(rq.fctbl);
    // Loop id 0 is what cmdblk_loopid gives when the unit has no port table. Like 0xFF, it leaves
    // the request's own target and LUN in place.
    if (t == FCTBL_NONE || a == 0 || a == 0xFF) return 0;
    // A table hit replaces the target and leaves the LUN alone. Without one the target stays and
    // is also folded into the LUN: P2 = 2 and P3 = 3 give LUN 3 + 8 * 2 = 19.
    int T = fctbl[size_t(t)][size_t(a)].target;
    if (T != FCTBL_NOCONV)
        *tid = T;
    else if (rq.p2 != CR_TID_NONE)
        // A 32-bit sum that wraps, since a client may send any numbers: only its low bits
        // reach the header.
        *lun = int(uint32_t(rq.p3) + 8u * uint32_t(rq.p2));
    return 0;
}

// Relies on a zeroed block: header bytes that a case does not set go out as 0. parm is the block's
// copy of the parameters, so changing it leaves the request as it was.
void ext_header(const cmd_req &rq, uint8_t code, uint8_t *b, uint8_t *parm)
{
    switch (code) {
    case 0xF2:
        b[0] = uint8_t(rq.p1);
        put_be16(b + 3, uint16_t(rq.p4));
        if (rq.p1 == 23 && rq.parm[4] == 0) {
            put_be16(b + 1, uint16_t(rq.p3));
            put_be16(b + 6, rq.objno);
        }
        break;
    case 0xF4:
        b[0] = uint8_t(rq.p1);
        put_be16(b + 1, uint16_t(rq.p3));
        put_be16(b + 3, uint16_t(rq.p4));
        put_be16(b + 6, rq.objno);
        break;
    case 0xD5:
    case 0xDB:
        put_be16(b, uint16_t(rq.p4));
        put_be16(b + 6, rq.objno);
        break;
    case 0xD6:
    case 0xDC:
    case 0xDE: put_be16(b, uint16_t(rq.p4)); break;
    case 0x80:
    case 0x81:
        // For code 0x81 the value 2 moves into the header: parameter byte 1 is cleared, header
        // byte 1 becomes 1, and byte 0, copied afterwards, is therefore 0.
        if (code == 0x81 && parm[1] == 2) {
            parm[1] = 0;
            b[1] = 1;
        }
        b[0] = parm[1];
        b[3] = uint8_t(rq.p4);
        b[4] = uint8_t(code == 0x81 ? rq.p3 : rq.p4);
        put_be16(b + 6, rq.objno);
        break;
    default:
        b[0] = uint8_t(rq.p1);
        b[4] = uint8_t(rq.p4);
        put_be16(b + 6, rq.objno);
        break;
    }
    b[CB_CODE] = code;
}

// The extended headers of the write-only exchange.
void ext_header_wt(const cmd_req &rq, uint8_t code, uint8_t *b)
{
    if (code == 0xF5 || code == 0xF7) {
        b[0] = uint8_t(rq.p1);
        put_be16(b + 1, uint16_t(rq.p3));
        put_be16(b + 3, uint16_t(rq.p4));
        put_be16(b + 6, rq.objno);
    } else {
        b[0] = uint8_t(rq.p1);
        b[CB_FLAGS] = rq.flags | CB_FLAG_STD;
        if (code == 0xD2 || code == 0xD3) put_be16(b + 6, rq.objno);
    }
    b[CB_CODE] = code;
}

} // namespace

void cmdreq_prepare(cmd_req &rq)
{
    // The rename comes first so that a request arriving as SHOWPAIRP also gets its parameters
    // cleared by the next line.
    if (rq.code == CC_SHOWPAIRP) rq.code = CC_SHOWPAIR;
    if (rq.code == CC_SHOWPAIR) std::memset(rq.parm, 0, sizeof rq.parm);
}

namespace {
bool no_target(int tid) { return tid == CR_TID_NONE || tid == -1; }
} // namespace

bool cmdblk_tidfits(int tid)
{
    // One target byte, whose value 0xFF says "no target": a target id of 255 or more, sent
    // as its low byte, would name another target of the port (or none).
    return no_target(tid) || (tid >= 0 && tid < 0xFF);
}

// LUN 300 (0x12C) fits an 8-byte header with a target, as 0x2C plus high bits 1, but is refused
// without one because it exceeds 255.
bool cmdblk_lunfits(int hdrlen, int tid, int lun)
{
    if (lun < 0) return false;
    if (hdrlen == CB_HDR12) return lun <= 0xFFFF;
    // Target byte 0xFF is no target: the LUN is byte 2 alone. With a target, byte 0 adds
    // bits 8 and 9.
    return lun <= (no_target(tid) ? 0xFF : 0x3FF);
}

int cmdblk_loopid(const cmdblk_unit &u, int32_t p1)
{
    // The ten-thousands of a port number are the host group, so 20005 looks up entry 5. A
    // remainder outside the table is refused before it is used as an index.
    int32_t i = p1 % 10000;
    if (i < 0 || i > 255) {
        qarndg_logf("[CMDBLK] port number %d is outside the loop-port table.\n", p1);
        return EX_INVARG;
    }
    return u.loop_ports ? int(u.loop_ports[i] & 0xFF) : 0;
}

namespace {

int build(const cmd_req &rq, const cmdblk_unit &u, int32_t serial, uint8_t *blk, cmdblk_sent *sent, bool wt)
{
    cmdblk_sent s;
    // The write-then-read exchange sends GETCTQMDATA/LK as GETCTQMDATA; the write-only
    // exchange rewrites no code and sends the parameters as they are.
    s.code = !wt && rq.code == CC_GETCTQMLK ? uint8_t(CC_GETCTQM) : rq.code;
    s.ext = cmd_isext(u.type, s.code);
    // Extended codes keep the 8-byte header even when mixport is set. The parameters thus start at
    // byte 8 with 504 bytes, or at byte 12 with 500.
    s.hdrlen = u.mixport && !s.ext ? CB_HDR12 : CB_HDR8;
    s.parmlen = CMDBLK_SZ - s.hdrlen;
    std::memset(blk, 0, CMDBLK_SZ);
    uint8_t *parm = blk + s.hdrlen;
    std::memcpy(parm, rq.parm, size_t(s.parmlen));
    // The lock form: 0x11 itself, or the 0x26 with byte 4 set that the exchange entry makes
    // of it; any other 0x26 goes with byte 4 clear.
    if (!wt && s.code == CC_GETCTQM) parm[4] = rq.code == CC_GETCTQMLK || rq.parm[4] == 1 ? 1 : 0;
    if (s.ext && wt) {
        ext_header_wt(rq, s.code, blk);
    } else if (s.ext) {
        ext_header(rq, s.code, blk, parm);
    } else {
        // The 8-byte header has no field for the host group, so such a port is refused before any
        // conversion is tried.
        if (s.hdrlen == CB_HDR8 && rq.p1 >= 10000) return EX_ENOSUP;
        int rc = convert(rq, u, &s.tid, &s.lun);
        if (rc < 0) return rc;
        s.port = rq.p1;
        // The user-authentication codes (standard on array type 1) carry the login's
        // sequence number in P3, no LUN: they go as they always have.
        const bool p3_is_lun = s.code != 0xF4 && s.code != 0xF7;
        if (p3_is_lun && (!cmdblk_tidfits(s.tid) || !cmdblk_lunfits(s.hdrlen, s.tid, s.lun))) {
            // Sent cut short, the target or the LUN would name another LU of the port.
            if (sent) *sent = s;
            return EX_ENOSUP;
        }
        s.mu = rq.p4 & 0xFF;
        blk[CB_TID] = uint8_t(s.tid);
        blk[CB_LUN] = uint8_t(s.lun);
        blk[CB_MU] = uint8_t(s.mu);
        blk[CB_CODE] = s.code;
        put_be16(blk + CB_OBJNO, rq.objno);
        if (s.hdrlen == CB_HDR8) {
            uint8_t hi = s.tid == CR_TID_NONE ? 0 : uint8_t((s.lun >> 8) & 3);
            // Port 5 with LUN 0x12C and a target gives 5 | 1 << 6 = 0x45 here and 0x2C in the LUN
            // byte.
            blk[CB_PORTB] = uint8_t((rq.p1 % 64) | hi << 6);
            blk[CB_FLAGS] = rq.flags | CB_FLAG_STD;
            // The reply is expected to return the flags without the 12-byte header bit, so the
            // check gets this masked value, not the byte sent.
            s.flags = uint8_t(blk[CB_FLAGS] & ~CB_FLAG_HDR12);
        } else {
            blk[CB_PORTB] = uint8_t(s.lun >> 8);
            blk[CB_FLAGS] = rq.flags | CB_FLAG_MIX;
            s.flags = blk[CB_FLAGS];
            put_be16(blk + CB_HGRP, uint16_t(rq.p1 / 10000));
            put_be16(blk + CB_PORTW, uint16_t(rq.p1 % 10000));
        }
    }
    int off = cmd_serial_off(s.code, rq.p1);
    if (off >= 0 && off + 4 > s.parmlen) {
        // Only 500 parameter bytes follow a 12-byte header: the serial has no place there.
        qarndg_logf("[CMDBLK] code 0x%02x: no room for the serial at parameter offset %d "
                    "behind a 12-byte header; not sent.\n",
                    s.code, off);
    } else if (off >= 0) {
        // Written after the parameters were copied, so the serial replaces whatever the request
        // had in these four bytes. A negative offset skips the step.
        put_be32(parm + off, uint32_t(serial));
    }
    // Taken last, when the header is complete. For an 8-byte header the extra four bytes are
    // parameters, which the header check does not look at.
    std::memcpy(s.hdr, blk, CB_HDR12);
    if (sent) *sent = s;
    return 0;
}

} // namespace

int cmdblk_build(const cmd_req &rq, const cmdblk_unit &u, int32_t serial, uint8_t *blk, cmdblk_sent *sent)
{
    return build(rq, u, serial, blk, sent, false);
}

int cmdblk_build_wt(const cmd_req &rq, const cmdblk_unit &u, int32_t serial, uint8_t *blk, cmdblk_sent *sent)
{
    return build(rq, u, serial, blk, sent, true);
}

void cmdblk_rxaddr(const cmdblk_sent &s, int mixport, const uint8_t *r, int *port, int *lun)
{
    // Any mixport value other than 0 selects the 12-byte form, for the check as for the
    // header written.
    bool h12 = s.hdrlen == CB_HDR12 && mixport;
    *port = h12 ? get_be16(r + CB_HGRP) * 10000 + get_be16(r + CB_PORTW) : r[CB_PORTB] & 0x3F;
    if (h12)
        *lun = r[CB_PORTB] << 8 | r[CB_LUN];
    else if (s.tid != CR_TID_NONE)
        *lun = ((r[CB_PORTB] >> 6) << 8 | r[CB_LUN]) & 0x3FF;
    else
        *lun = r[CB_LUN];
}

void cmdblk_txaddr(const cmdblk_sent &s, int mixport, int *port, int *lun)
{
    // What was sent is cut to the widths of the reply's fields, or a port above 63 could not match
    // in the short form: port 70 went out as 70 % 64 = 6 and is expected back as 6.
    bool h12 = s.hdrlen == CB_HDR12 && mixport;
    *port = h12 ? s.port : s.port & 0x3F;
    *lun = h12 ? s.lun & 0xFFFF : s.tid != CR_TID_NONE ? s.lun & 0x3FF : s.lun & 0xFF;
}

int cmdblk_echo(const cmdblk_sent &s, int mixport, const uint8_t *r)
{
    // An extended header must come back byte for byte, except for the code, which has to be the
    // reply code belonging to the one sent.
    if (s.ext) {
        for (int i = 0; i < CB_HDR8; ++i)
            if (i != CB_CODE && r[i] != s.hdr[i]) return -1;
        return r[CB_CODE] == cmd_reply_code(1, s.code) ? 0 : -1;
    }
    int port, lun, want_port, want_lun;
    cmdblk_rxaddr(s, mixport, r, &port, &lun);
    cmdblk_txaddr(s, mixport, &want_port, &want_lun);
    bool ok = port == want_port && r[CB_TID] == uint8_t(s.tid) && lun == want_lun && r[CB_MU] == s.mu &&
        r[CB_FLAGS] == s.flags && r[CB_CODE] == CB_REPLY_CODE;
    return ok ? 0 : -1;
}

int cmdblk_accept(const cmdblk_sent &s, int mixport, const uint8_t *r)
{
    if (!cmd_answers(s.code)) return 14;
    const uint8_t *p = r + s.hdrlen;
    if (s.code == CC_SHOWPAIR && !mixport) {
        namespace sp = parm_showpair;
        // The volume type in the reply decides which LDEV field is compared. Only its low byte is
        // tested, against byte 7 of the header as sent.
        const bool svol = p[sp::RAW] && (p[sp::VOLTYPE] & sp::VOLTYPE_SVOLBIT);
        if (p[svol ? sp::SLDEV_LO : sp::PLDEV_LO] != s.hdr[7]) return 12;
    }
    if (s.code == CC_GETLDEV && get_be16(p + parm_getldev::NLDEV) > 0xFEFF) return 13;
    return 0;
}

void cmdblk_take(const cmdblk_sent &s, const uint8_t *r, cmd_req &rq)
{
    // Behind a 12-byte header only 500 bytes come back, and the request's bytes after them stay
    // unchanged.
    std::memcpy(rq.parm, r + s.hdrlen, size_t(s.parmlen));
}

void cmdblk_errarea(cmd_req &rq, uint32_t unit_serial, const uint8_t *iobuf)
{
    put_be32(rq.parm + EA_SERIAL, unit_serial);
    put_be16(rq.parm + EA_OBJNO, rq.objno);
    std::memcpy(rq.parm + EA_SENSE, iobuf + EA_SENSE, EA_SENSEMAX);
}

void cmdblk_release(uint8_t *blk, uint16_t cmd_lba)
{
    std::memset(blk, 0, CMDBLK_SZ);
    put_be16(blk + RB_CMDLBA, cmd_lba);
}

// ---------------------------------------------------------------------------------------
// System data block

uint16_t cmd_lba_default() { return uint16_t(CMD_LBA0 + (inst_isset() ? inst_get() + 1 : 0)); }

int sysdata_decode(const uint8_t *b, int curtype, sysdata_info *o)
{
    // A refused block leaves the caller's record untouched, because the record is reset only after
    // this test.
    int sig = sysdata_sigtype(b);
    if (sig < 0) return EX_OPTINV;
    sysdata_info &d = *o;
    d = sysdata_info{};
    // A type the unit already has wins over the signature's; 255 means unknown and takes the
    // signature's.
    d.type = curtype == 255 ? sig : curtype;
    d.raidtype = b[SD_RAIDTYPE];
    std::memcpy(d.serial, b + SD_SERIAL, sizeof d.serial);
    d.level = b[SD_LEVEL] ? b[SD_LEVEL] : 8;
    d.version = b[SD_VERSION];
    if (const char *v = std::getenv("QARNM_XALFVER")) {
        int32_t n = strtonum(v, 10);
        if (*v && n >= 0) d.version = n;
    }
    std::memcpy(d.sdata4, b + SD_ID4, 4);
    d.sdata_word = get_be32(b + SD_WORD);
    d.maxldev = get_be16(b + SD_MAXLDEV);
    d.unitnum = get_be16(b + SD_UNITNUM);
    if (!d.maxldev) d.maxldev = 1024;
    if (!d.unitnum) d.unitnum = 64;
    // The defaults are in place by now, so a block with both sizes 0 takes the fixed 16-entry
    // table. Other sizes round up: 1000 LDEVs in units of 64 need (1000 + 63) / 64 = 16 entries.
    // The cap keeps the copy inside ssid_tab.
    if (d.maxldev == 1024 && d.unitnum == 64) {
        d.ssid_count = 16;
        std::memcpy(d.ssid_tab, b + SD_SSID16, 32);
    } else {
        d.ssid_count = (d.maxldev + d.unitnum - 1) / d.unitnum;
        if (d.ssid_count > SD_SSIDMAX) d.ssid_count = SD_SSIDMAX;
        std::memcpy(d.ssid_tab, b + SD_SSIDTAB, size_t(d.ssid_count) * 2);
    }
    std::memcpy(d.dev_addr, b + SD_DEVADDR, 4);
    std::memcpy(d.sdata_limits, b + SD_LIMITS, 8);
    d.cmd_lba = get_be16(b + SD_CMDLBA);
    if (!d.cmd_lba) d.cmd_lba = cmd_lba_default();
    d.loop_id = b[SD_LOOPID];
    uint8_t caps = b[SD_CAPS];
    d.cap_protect = caps >> 7 & 1;
    d.cap_6 = caps >> 6 & 1;
    d.cap_5 = caps >> 5 & 1;
    d.cap_grp = caps >> 4 & 1;
    bool t1 = d.type == 1;
    d.maxlun = get_be16(b + SD_MAXLUN);
    if (!d.maxlun) d.maxlun = t1 ? 64 : d.raidtype == 0 ? 120 : 256;
    d.maxqarn = b[SD_MAXQARN] ? b[SD_MAXQARN] : 1;
    d.maxxalf = b[SD_MAXXALF] ? b[SD_MAXXALF] : t1 ? 1 : 3;
    d.maxctg = get_be16(b + SD_MAXCTG);
    if (!d.maxctg) d.maxctg = t1 ? 0 : d.raidtype == 0 ? 16 : 64;
    d.maxjnlg = get_be16(b + SD_MAXJNLG);
    d.sdata_val2 = get_be16(b + SD_VAL2) ? get_be16(b + SD_VAL2) : 256;
    d.sdata_val3 = get_be16(b + SD_VAL3) ? get_be16(b + SD_VAL3) : 255;
    d.mixport = b[SD_MIXPORT];
    d.slprflag = b[SD_SLPRFLAG];
    std::memcpy(d.slpr_map, b + SD_SLPRMAP, 32);
    d.sdata_val = get_be16(b + SD_VAL);
    // U = 3 and A = 5 give 2 used and 5 - 3 - 1 = 1 attached. A zero U makes used_inst -1 and a
    // zero A makes att_inst negative; qarnread tests for both.
    int U = get_be16(b + SD_USEDINST), A = get_be16(b + SD_ATTINST);
    d.used_inst = U - 1;
    d.att_inst = A - U - 1;
    d.same_inst = get_be16(b + SD_SAMEINST) - 1;
    d.sdata_byte = b[SD_BYTE];
    d.clock = get_be32(b + SD_CLOCK);
    int32_t vs = ebcdic2int(b + SD_VSERIAL);
    d.vserial = vs > 0 ? vs : -1;
    if (b[SD_IDENT])
        std::memcpy(d.ident, b + SD_IDENT, 12);
    else
        std::memcpy(d.ident, "000000000000", 12);
    return 0;
}

uint32_t wwn_companyid()
{
    if (!bs.id_read) {
        bs.id_read = true;
        const char *v = std::getenv("QARNM_COMPANYID");
        char *end = nullptr;
        // end stays null when the variable is missing or empty. Otherwise the whole text must be
        // hexadecimal and fit 24 bits: 12G4 stops at G and gives 0, as does 1000000.
        unsigned long n = v && *v ? std::strtoul(v, &end, 16) : 0;
        bs.companyid = end && *end == 0 && n <= 0xFFFFFF ? uint32_t(n) : 0;
    }
    return bs.companyid;
}

void wwn_build(int32_t serial, int type, int raidtype, uint8_t *w)
{
    uint32_t id = wwn_companyid();
    uint32_t S = serial < 0 ? 0 : uint32_t(serial);
    w[0] = uint8_t(0x50 | id >> 20);
    w[1] = uint8_t(id >> 12);
    w[2] = uint8_t(id >> 4);
    w[3] = uint8_t((id & 0xF) << 4);
    if (type != 1) {
        // Serial 70000 with raid type 0 exceeds 65535, so byte 4 is 1 + 0x10 = 0x11 and the
        // remainder 4464 follows as 11 70. The added 0x10 keeps it apart from serial 4464.
        w[4] = uint8_t(raidtype + 1 + (S > 65535 ? 0x10 : 0));
        put_be16(w + 5, uint16_t(S % 65536));
        w[7] = 0;
        return;
    }
    static const int offsets[7] = {10, 8, 6, 0, 4, 14, 12};
    // The last five decimal digits go in as a number and the millions select the offset d. Raid
    // type 1 with serial 60012345: s = 12345 = 0x3039, index 61 - 60 = 1 picks 8, and bytes 5 to 7
    // become 0B 03 90.
    uint32_t s = S % 100000;
    int d = 0;
    if (raidtype >= 4) {
        d = 77 - int(S / 1000000);
    } else if (raidtype >= 1) {
        // Serials whose millions lie outside the table take no offset, as raid type 0.
        int i = 61 - int(S / 1000000);
        d = i >= 0 && i < 7 ? offsets[i] : 0;
    }
    w[4] = raidtype >= 4 ? 0x10 : 0;
    w[5] = uint8_t((s >> 12) + uint32_t(d));
    w[6] = uint8_t(s >> 4);
    w[7] = uint8_t((s & 0xF) << 4);
}

// Clears the read marker too, so the next wwn_companyid looks at the environment again.
void cmdblk_reset() { bs = blk_state{}; }
