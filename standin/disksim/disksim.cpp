// The simulated disks: answers built from the scenario, the frame server, and the
// description files of the emulation root.
#include "standin/disksim/disksim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "lib/arraymodel.h"
#include "lib/general.h"
#include "lib/names.h"
#include "osd/byteorder.h"
#include "osd/clockseam.h"
#include "osd/hostroot.h"
#include "osd/sqarnwin.h"
#include "osd/winerr.h"

namespace {

// Block number, not byte offset, used as the key in d.blocks: dsk_answer divides a request's
// offset by 512, so a read at byte 0xF001 * 512 = 31457792 returns this block.
constexpr uint64_t SYSDATA_BLOCK = 0xF001;
// Both signatures are exactly 44 characters, the count that dsk_set_sysdata copies without the
// terminating null; a change of length here needs a change there.
constexpr char SIG_01[] = "ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE 01";
constexpr char SIG_ZM[] = "ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE ZM";

// Overwrites in place and grows the buffer with zero bytes only when the text runs past its end,
// so a field inside a long enough answer leaves its length alone.
void put_text(std::vector<uint8_t> &b, size_t at, const std::string &s)
{
    if (b.size() < at + s.size()) b.resize(at + s.size(), 0);
    std::memcpy(&b[at], s.data(), s.size());
}

// The format must hold exactly one conversion, for a long; the result is cut at 63 characters.
std::string fmt(const char *f, long v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Cuts a longer text and fills a shorter one with spaces, so the result has exactly n characters.
std::string pad(const std::string &s, size_t n)
{
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}

std::string hex_of(const std::vector<uint8_t> &b)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// The inverse of hex_of, for either letter case. On -1, out may already hold the bytes decoded
// before the bad pair.
int hexval(const std::string &hex, std::vector<uint8_t> &out)
{
    out.clear();
    if (hex.size() % 2) return -1;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned v;
        // The digit checks are needed beside sscanf, which skips leading blanks and takes a sign,
        // so that " 5" or "+5" would otherwise pass as a byte.
        if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &v) != 1 ||
            !std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return -1;
        out.push_back(uint8_t(v));
    }
    return 0;
}

// One bit for each family, in the order of the table: S1 gives 1, V1 gives 8, V3 gives 32. The
// result is compared with the AM_ group constants, so the order of the names must agree with them.
// An unknown family gives 0.
unsigned group_of(const std::string &f)
{
    static const char *names[] = {"S1", "S2", "S3", "V1", "V2", "V3"};
    for (int i = 0; i < 6; ++i)
        if (f == names[i]) return 1u << i;
    return 0;
}

// Standard INQUIRY data: vendor, product and revision, with addlen additional bytes.
std::vector<uint8_t> std_base(const std::string &vendor, const std::string &product, int addlen)
{
    // The total is the 5 bytes up to and including the length byte plus addlen: 31 makes a 36-byte
    // answer, which ends right after the revision text at 32..35.
    std::vector<uint8_t> b(size_t(5 + addlen), ' ');
    std::fill(b.begin(), b.begin() + 8, 0);
    b[2] = 5;
    b[3] = 2;
    b[4] = uint8_t(addlen);
    put_text(b, 8, pad(vendor, 8));
    put_text(b, 16, pad(product, 16));
    put_text(b, 32, "0001");
    // From byte 52 on the fields are filled as binary rather than text, so they start as zeros
    // instead of spaces.
    for (size_t i = 52; i < b.size(); ++i) b[i] = 0;
    return b;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Building a disk's answers

void dsk_set_sysdata(dsk_disk &d, int sig, int32_t serial)
{
    // The block is built whole and replaces whatever was stored at that number before.
    std::array<uint8_t, 512> blk{};
    const char *s = sig == DSK_SIGZM ? SIG_ZM : SIG_01;
    std::memcpy(blk.data(), s, 44);
    // A bad signature has the type 01 text followed by a space, where the other two leave a zero,
    // so byte 44 is the only difference.
    if (sig == DSK_SIGBAD) blk[44] = ' ';
    int2ebcdic_buf(blk.data() + 48, serial);
    d.blocks[SYSDATA_BLOCK] = blk;
}

// Turns one record into the disk's ready-made answers (standard inquiry, page 83h), its address,
// fault and injection settings and, where asked for, its system data block. Returns -1 at the
// first bad attribute with the reason in err, which may be null; d is then only partly filled and
// should be dropped.
int dsk_make_disk(const scn_record &r, dsk_disk &d, std::string *err)
{
    auto fail = [&](const std::string &why) {
        if (err) *err = "line " + std::to_string(r.line) + ": " + why;
        return -1;
    };
    d.drive = int(r.num("drive", -1));
    if (d.drive < 0 || d.drive > 999) return fail("disk needs drive=0..999");
    bool cmd = r.num("cmddev", 0) != 0;
    std::string vendor = r.get("vendor", "ZORVANE");
    std::string product = r.get("product", cmd ? "DUO-LU-CM" : "DUO-LU");
    long serial = long(r.num("serial", 0));
    long ldev = long(r.num("ldev", 0));
    std::string port = r.get("port", "CL1-A");
    // Characters 2 and 4 are read below: "CL1-A" gives '1' and 'A'. The length check keeps both
    // indexes inside the string; the other characters are not checked.
    if (port.size() < 5) return fail("port must read CLx-y");
    char cl = port[2], pl = port[4];
    std::string fam = r.get("family", "S3");
    unsigned g = group_of(fam);
    bool digit = r.num("digit", 0) != 0;
    int n = int(r.num("code", 0));
    const am_code *code = nullptr;
    // S2 looks up digit codes whatever the digit attribute says; the other families do so only
    // with digit=1. A failed lookup is not an error yet: it matters only where an answer is built
    // from the code, so a record that gives the raw hex instead needs no valid code.
    if (g == AM_S1 || g == AM_S2) {
        code = am_find(g, digit || g == AM_S2 ? AM_DIGIT : AM_CODE, n);
    } else if (g) {
        code = am_find(g, digit ? AM_DIGIT : AM_CODE, n);
    }
    if (r.has("inquiry")) {
        if (hexval(r.get("inquiry"), d.inq) != 0) return fail("inquiry must be hex");
    } else if (g == AM_S1 || g == AM_S2 || g == AM_S3) {
        if (!code) return fail("no such model code");
        // The longer default, 139, makes a 144-byte answer with room for the S1 model text at
        // 128..131; 123 makes 128 bytes.
        int addlen = int(r.num("addlen", g == AM_S1 && !digit ? 139 : 123));
        // The buffer has at least 5 + 59 = 64 bytes, so the fixed fields up to byte 55 fit even
        // for a small addlen, while byte 4 still reports the length the record asked for.
        d.inq = std_base(vendor, product, std::max(addlen, 59));
        d.inq[4] = uint8_t(addlen);
        if (g == AM_S1 && code->kind == AM_CODE) {
            put_text(d.inq, 36, fmt("%08ld", serial));
            // A short addlen leaves no room for the model text; the gap is filled with spaces
            // here, because put_text would fill it with zeros.
            if (d.inq.size() < 132) d.inq.resize(132, ' ');
            put_text(d.inq, 128, std::string(code->text, code->len));
        } else if (g == AM_S1) {
            put_text(d.inq, 36, fmt("%08ld", serial)); // begins with the series digit
        } else if (g == AM_S2) {
            // The serial is split at 100000: 312345 gives the code's first character and "03" at
            // 36..38, then 12345 in hex, "03039", at 39..43.
            put_text(d.inq, 36, std::string(1, code->text[0]) + fmt("%02ld", serial / 100000));
            put_text(d.inq, 39, fmt("%05lX", serial % 100000));
        } else {
            // The model text takes the four bytes from 36, its unused places set to '0' instead of
            // the spaces from pad, and the serial follows in hex: 12345 reads "3039".
            std::string c(code->text, code->len);
            put_text(d.inq, 36, pad(c, 4));
            for (size_t i = 36 + c.size(); i < 40; ++i) d.inq[i] = '0';
            put_text(d.inq, 40, fmt("%04lX", serial));
        }
        // The device number is four hex digits, so ldev 1025 reads "0401"; the two port characters
        // follow between spaces.
        put_text(d.inq, 44, fmt("%04lX", ldev));
        d.inq[48] = ' ';
        d.inq[49] = uint8_t(cl);
        d.inq[50] = uint8_t(pl);
        d.inq[51] = ' ';
        if (d.inq.size() > 55) {
            long attr = long(r.num("attr", 0));
            // Most significant byte first: attr 0x01020304 is stored as 01 02 03 04 in bytes
            // 52..55.
            for (int i = 0; i < 4; ++i) d.inq[52 + i] = uint8_t(attr >> (24 - 8 * i));
        }
        // The mu value takes the last two bytes of a 128-byte answer, high byte first; it is left
        // out when the answer is shorter than that.
        if (d.inq.size() > 123 && r.has("mu")) {
            long mu = long(r.num("mu", 0));
            d.inq[122] = uint8_t(mu >> 8);
            d.inq[123] = uint8_t(mu);
        }
    } else {
        // Recognised through page 83h: a short standard answer, then the identifiers.
        d.inq = std_base(vendor, product, 31);
    }
    if (r.has("page83")) {
        if (hexval(r.get("page83"), d.vpd83) != 0) return fail("page83 must be hex");
    } else if (g == AM_V1 || g == AM_V2 || g == AM_V3) {
        if (!code) return fail("no such model code");
        std::string c(code->text, code->len);
        // The text must stay 20 characters long: byte 7 of the page announces that length and the
        // second identifier starts right behind it at byte 28.
        std::string text(20, '0');
        uint8_t b32 = 0, b33 = 0;
        if (g == AM_V1) {
            // Here serial and device number are decimal: serial 12345 and ldev 7 give "00012345"
            // at 5, a space, "00007" at 14 and a space.
            text.replace(0, c.size(), c);
            text.replace(5, 8, fmt("%08ld", serial));
            text[13] = ' ';
            text.replace(14, 5, fmt("%05ld", ldev));
            text[19] = ' ';
            b32 = uint8_t(cl);
            b33 = uint8_t(pl);
        } else {
            text.replace(0, 8, "ZORVANE ");
            int portno = port_number(port.c_str());
            if (g == AM_V2) {
                // Three layouts share the places 8..15. A digit code splits the serial at 100000,
                // so 312345 ends in "03" and "03039"; a long-serial code has five hex digits from
                // 11; the rest have four from 12.
                if (code->kind == AM_DIGIT) {
                    text.replace(8, 3, c + fmt("%02ld", serial / 100000));
                    text.replace(11, 5, fmt("%05lX", serial % 100000));
                } else if (am_longserial(code)) {
                    text.replace(8, c.size(), c);
                    text.replace(11, 5, fmt("%05lX", serial));
                } else {
                    text.replace(8, c.size(), c);
                    text.replace(12, 4, fmt("%04lX", serial));
                }
                text.replace(16, 4, fmt("%04lX", ldev));
                // A portno attribute replaces the number derived from port. Number 6 is split into
                // 1 for byte 32 and 2 for byte 33, since 4 * 1 + 2 = 6.
                long pn = r.has("portno") ? long(r.num("portno", 0)) : portno;
                b32 = uint8_t(pn / 4); // the device layer reads byte 33 + 4 x byte 32
                b33 = uint8_t(pn % 4);
            } else {
                if (code->kind == AM_DIGIT) {
                    text.replace(8, 8, fmt("%08ld", serial)); // begins with the series digit
                } else {
                    text.replace(8, c.size(), c);
                    text.replace(12, 4, fmt("%04ld", serial));
                }
                text.replace(16, 4, fmt("%04ld", ldev));
                // Both port characters are shifted so that counting starts at '0': '1' - 1 and 'A'
                // - 17 are both '0', so CL1-A gives "00" and CL2-B gives "11".
                b32 = uint8_t(cl - 1);
                b33 = uint8_t(pl - 17);
            }
        }
        // A 4-byte header and 30 bytes of identifiers, as byte 3 says. The first identifier has
        // its header at 4..7 and the 20-character text at 8..27; the second has its header at
        // 28..31 and the two port bytes at 32 and 33.
        d.vpd83.assign(34, 0);
        d.vpd83[1] = 0x83;
        d.vpd83[3] = 30;
        d.vpd83[4] = 2;
        d.vpd83[5] = 0;
        d.vpd83[7] = 20;
        put_text(d.vpd83, 8, text);
        d.vpd83[28] = 1;
        d.vpd83[29] = 0x14;
        d.vpd83[31] = 2;
        d.vpd83[32] = b32;
        d.vpd83[33] = b33;
    } else {
        // For the remaining families the page exists but has length zero, so it offers no
        // identifier.
        d.vpd83.assign(4, 0);
        d.vpd83[1] = 0x83;
    }
    // The fault applies only to SCSI frames in dsk_answer; reads and writes of blocks are answered
    // before it is looked at.
    std::string f = r.get("fault", "none");
    if (f == "notready")
        d.fault = DSK_NOTREADY;
    else if (f == "check")
        d.fault = DSK_CHECK;
    else if (f == "noanswer")
        d.fault = DSK_NOANSWER;
    else if (f != "none")
        return fail("fault must be none, notready, check or noanswer");
    d.sense_key = uint8_t(r.num("sensekey", 5));
    d.asc = uint8_t(r.num("asc", 0x24));
    d.ascq = uint8_t(r.num("ascq", 0));
    d.adapter = int(r.num("adapter", 0));
    d.bus = int(r.num("bus", 0));
    // Without an explicit address the path follows the bus and the target is the drive number,
    // which keeps disks on one adapter apart because drive numbers are unique.
    d.path = int(r.num("path", d.bus));
    d.target = int(r.num("target", d.drive));
    d.lun = int(r.num("lun", 0));
    d.claimed = r.num("claimed", 1) != 0;
    static const char *const injects[] = {"none",       "sense",   "busy",  "qfull",
                                          "seltimeout", "unknown", "short", "echo"};
    std::string inj = r.get("inject", "none");
    // The kind is the index of the name in the table, "none" being 0 and "echo" 7, so reordering
    // the table changes the stored numbers; -1 stays when no name matches.
    d.inject.kind = -1;
    for (int i = 0; i < 8; ++i)
        if (inj == injects[i]) d.inject.kind = i;
    if (d.inject.kind < 0)
        return fail("inject must be none, sense, busy, qfull, seltimeout, unknown, short or echo");
    d.inject.key = uint8_t(r.num("injectkey", 6));
    d.inject.asc = uint8_t(r.num("injectasc", 0x29));
    d.inject.count = int(r.num("injectcount", -1));
    const std::string on = r.get("injecton", "any");
    d.inject.on = on == "any" ? 0 : on == "read" ? 1 : on == "write" ? 2 : -1;
    if (d.inject.on < 0) return fail("injecton must be any, read or write");
    // A sysdata attribute creates the block even on a disk that is no command device. Values other
    // than ZM and bad mean type 01, and sysserial lets the block carry a serial that differs from
    // the inquiry data.
    if (cmd || r.has("sysdata")) {
        std::string s = r.get("sysdata", "01");
        int sig = s == "ZM" ? DSK_SIGZM : s == "bad" ? DSK_SIGBAD : DSK_SIG01;
        d.sigtype = sig;
        dsk_set_sysdata(d, sig, int32_t(r.num("sysserial", serial)));
        // Puts raw bytes in place of the encoded serial. The 12 bytes 48..59 are cleared first, so
        // a shorter value leaves zeros behind it and no remains of the old digits.
        if (r.has("sysserialhex")) {
            std::vector<uint8_t> raw;
            if (hexval(r.get("sysserialhex"), raw) != 0 || raw.size() > 12)
                return fail("sysserialhex must be up to 12 hex bytes");
            auto &blk = d.blocks[SYSDATA_BLOCK];
            std::fill(blk.begin() + 48, blk.begin() + 60, 0);
            std::copy(raw.begin(), raw.end(), blk.begin() + 48);
        }
    }
    return 0;
}

// Adds to sim whatever records are good, even when it finally returns -1 for others, so after a
// failure sim may be partly filled.
int dsk_load(const scenario &s, disksim &sim, std::string *err)
{
    // Every record is read, so that all the file's errors are reported, in line order.
    scn_errors errs;
    for (const scn_record *r : s.all("disk")) {
        dsk_disk d;
        std::string e;
        if (dsk_make_disk(*r, d, &e) != 0) {
            errs.add(r->line, e);
            continue;
        }
        bool twice = false;
        // The first record of a drive stays and the later one is reported; disks that were in sim
        // before the call count as well.
        for (auto &o : sim.disks) twice = twice || o.drive == d.drive;
        if (twice) {
            errs.add(r->line, "drive used twice");
            continue;
        }
        sim.disks.push_back(std::move(d));
    }
    // A record without an initiator stores 7, the number dsk_publish also uses for an adapter that
    // has no record. A later record for the same port replaces the earlier one.
    for (const scn_record *r : s.all("adapter"))
        sim.initiators[int(r->num("port", 0))] = int(r->num("initiator", 7));
    for (const scn_record *r : s.all("volume")) {
        dsk_volume v;
        v.name = r->get("name");
        v.target = r->get("target");
        if (v.name.rfind("Volume{", 0) != 0 || v.target.rfind("\\Device\\", 0) != 0) {
            errs.add(r->line, "volume needs name=Volume{...} and target=\\Device\\...");
            continue;
        }
        std::string l = r->get("letter");
        // Only the first character counts, in upper case; 0 means no drive letter, and dsk_publish
        // then defines none.
        v.letter = l.empty() ? 0 : char(std::toupper(static_cast<unsigned char>(l[0])));
        v.label = r->get("label");
        v.fs = r->get("fs", "NTFS");
        v.serial = uint32_t(r->num("serial", 0));
        v.writeprotect = r->num("writeprotect", 0) != 0;
        v.described = r->num("described", 1) != 0;
        bool bad_extent = false;
        // The attributes are walked one by one because mount and extent may each occur several
        // times in a record.
        for (auto &kv : r->attrs) {
            if (kv.first == "mount") {
                std::string m = kv.second;
                if (m.empty() || m.back() != '\\') m += '\\';
                v.mounts.push_back(m);
            } else if (kv.first == "extent") {
                dsk_volume::ext e{};
                long long disk, off, len;
                // Offset and length are read with %lli and may be decimal or 0x hex:
                // "0:0x100000:4096" is disk 0, offset 1048576, length 4096. The disk number is
                // decimal only.
                if (std::sscanf(kv.second.c_str(), "%lld:%lli:%lli", &disk, &off, &len) != 3 || disk < 0 ||
                    off < 0 || len < 0) {
                    // One message per record is enough, however many extents are bad; the volume
                    // itself is dropped after the loop.
                    if (!bad_extent) errs.add(r->line, "extent=disk:offset:length");
                    bad_extent = true;
                    continue;
                }
                e.disk = int(disk);
                e.offset = off;
                e.length = len;
                v.extents.push_back(e);
            }
        }
        if (!bad_extent) sim.volumes.push_back(std::move(v));
    }
    if (!errs.any()) return 0;
    if (err) *err = errs.text();
    return -1;
}

// ---------------------------------------------------------------------------------------
// Answers

void dsk_rsp(std::vector<uint8_t> &out, uint32_t winerr, uint8_t status, const std::vector<uint8_t> &sense,
             const std::vector<uint8_t> &data)
{
    // A frame is the fixed header, the sense bytes and then the data, with both lengths in the
    // header. The sense length is stored in one byte, so sense must stay below 256 bytes. Earlier
    // contents of out are replaced.
    frm_rsp r{};
    r.winerr = winerr;
    r.status = status;
    r.senselen = uint8_t(sense.size());
    r.datalen = uint32_t(data.size());
    out.resize(FRM_RSPHDR);
    frm_put_rsp(out.data(), r);
    out.insert(out.end(), sense.begin(), sense.end());
    out.insert(out.end(), data.begin(), data.end());
}

// CHECK CONDITION with fixed-format sense data of the sense key and additional sense code.
static void rsp_check(std::vector<uint8_t> &out, uint8_t key, uint8_t asc, uint8_t ascq)
{
    // Byte 7 counts the bytes behind it, 10, which makes the 18 in total. The Windows error is 0
    // because the command did reach the device; the failure shows in status 2 and the sense.
    std::vector<uint8_t> sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    dsk_rsp(out, 0, 2, sense, {});
}

constexpr uint8_t SK_ILLEGAL_REQUEST = 5;

// True means that out holds a frame to send, false that the request gets no reply at all. For a
// write, data must point to rq.datalen bytes.
bool dsk_answer(dsk_disk &d, const frm_req &rq, const uint8_t *data, std::vector<uint8_t> &out,
                uint64_t initiator)
{
    if (d.model) {
        // An attached model is asked first. A negative result leaves the request to the plain disk
        // code below; 1 means that out was filled and 0 that there is to be no reply.
        int r = ah_answer(d, rq, data, out, initiator);
        if (r >= 0) return r == 1;
    }
    std::vector<uint8_t> none;
    if (rq.op == FRM_OP_READ || rq.op == FRM_OP_WRITE) {
        // Refused before any block is touched, as the code below works in whole 512-byte blocks.
        if (rq.offset % 512 || rq.datalen % 512 || rq.offset > (uint64_t(1) << 50)) {
            dsk_rsp(out, ERROR_INVALID_PARAMETER, 0, none, none);
            return true;
        }
        uint64_t first = rq.offset / 512;
        uint32_t nblk = rq.datalen / 512;
        if (rq.op == FRM_OP_WRITE) {
            // The store is sparse: operator[] creates a block on its first write.
            for (uint32_t i = 0; i < nblk; ++i)
                std::memcpy(d.blocks[first + i].data(), data + size_t(i) * 512, 512);
            dsk_rsp(out, 0, 0, none, none);
            return true;
        }
        // Blocks never written read as zeros. They are looked up with find, so a read does not add
        // entries to the map.
        std::vector<uint8_t> buf(rq.datalen, 0);
        for (uint32_t i = 0; i < nblk; ++i) {
            auto it = d.blocks.find(first + i);
            if (it != d.blocks.end()) std::memcpy(&buf[size_t(i) * 512], it->second.data(), 512);
        }
        dsk_rsp(out, 0, 0, none, buf);
        return true;
    }
    // Counted before the faults, so a frame that gets no answer counts too; one that the model
    // handled does not.
    ++d.scsi_frames;
    if (d.fault == DSK_NOANSWER) return false;
    if (d.fault == DSK_NOTREADY) {
        dsk_rsp(out, ERROR_NOT_READY, 0, none, none);
        return true;
    }
    if (d.fault == DSK_CHECK) {
        rsp_check(out, d.sense_key, d.asc, d.ascq);
        return true;
    }
    std::vector<uint8_t> ans;
    if (rq.cdb[0] == 0x12) {
        uint32_t alloc = uint32_t(rq.cdb[3]) << 8 | rq.cdb[4];
        // Bit 0 of byte 1 asks for a vital product data page, of which only 83h exists here.
        // Without the bit, the page byte must be 0.
        if ((rq.cdb[1] & 1) && rq.cdb[2] == 0x83)
            ans = d.vpd83;
        else if (!(rq.cdb[1] & 1) && rq.cdb[2] == 0)
            ans = d.inq;
        else {
            rsp_check(out, SK_ILLEGAL_REQUEST, 0x24, 0); // invalid field in CDB
            return true;
        }
        // The answer is cut, never padded, to the smallest of three lengths: 128 bytes with an
        // allocation length of 96 and a datalen of 255 gives 96.
        ans.resize(std::min<size_t>(ans.size(), std::min(alloc, rq.datalen)));
        dsk_rsp(out, 0, 0, none, ans);
        return true;
    }
    if (rq.cdb[0] == 0x00) { // TEST UNIT READY
        dsk_rsp(out, 0, 0, none, none);
        return true;
    }
    rsp_check(out, SK_ILLEGAL_REQUEST, 0x20, 0); // invalid command operation code
    return true;
}

// ---------------------------------------------------------------------------------------
// Description files

static int write_file(const std::string &path, const std::string &text)
{
    // The text goes to a file beside the target and is renamed over it, so a reader does not open
    // the target while it is being filled.
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        if (!f || !(f << text)) return -1;
    }
    return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : -1;
}

// Line breaks are dropped rather than escaped because a description record takes one line.
static std::string quoted(const std::string &s)
{
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        if (c != '\n' && c != '\r') o += c;
    }
    return o + "\"";
}

// Writes the device names, one file per adapter, the volume files and at last the mount table. It
// stops at the first failure and leaves the files written until then in place.
int dsk_publish(disksim &sim)
{
    std::string path;
    std::map<int, std::string> adapters;
    for (auto &d : sim.disks) {
        char name[40], target[64];
        std::snprintf(name, sizeof name, "PhysicalDrive%d", d.drive);
        std::snprintf(target, sizeof target, "\\Device\\Harddisk%d\\DR%d", d.drive, d.drive);
        if (hostroot_entry("dosdevices", name, path) != 0 || write_file(path, std::string(target) + "\n"))
            return -1;
        // The device lines are collected by adapter first, since one adapter file holds all its
        // devices and disks of different adapters may be mixed in the list.
        std::string &a = adapters[d.adapter];
        char line[128];
        std::snprintf(line, sizeof line, "dev bus=%d path=%d target=%d lun=%d claimed=%d drive=%d", d.bus,
                      d.path, d.target, d.lun, d.claimed ? 1 : 0, d.drive);
        a += std::string(line) + " inquiry=" + hex_of(d.inq) + " page83=" + hex_of(d.vpd83) + "\n";
    }
    for (auto &[port, devs] : adapters) {
        // Each bus in use gets a single line, in rising order, ahead of the device lines.
        std::vector<int> buses;
        for (auto &d : sim.disks)
            if (d.adapter == port && std::find(buses.begin(), buses.end(), d.bus) == buses.end())
                buses.push_back(d.bus);
        std::sort(buses.begin(), buses.end());
        int init = sim.initiators.count(port) ? sim.initiators[port] : 7;
        std::string text;
        for (int b : buses)
            text += "bus id=" + std::to_string(b) + " initiator=" + std::to_string(init) + "\n";
        text += devs;
        char an[32];
        std::snprintf(an, sizeof an, "scsi%d", port);
        if (hostroot_entry("adapters", an, path) != 0 || write_file(path, text)) return -1;
    }
    std::vector<mnttab_ent> tab;
    for (auto &v : sim.volumes) {
        if (hostroot_entry("dosdevices", v.name.c_str(), path) != 0 || write_file(path, v.target + "\n"))
            return -1;
        if (v.letter) {
            char dn[3] = {v.letter, ':', 0};
            if (!DefineDosDeviceA(DDD_RAW_TARGET_PATH, dn, v.target.c_str())) return -1;
        }
        // Makes one flat file name of the target: \Device\Harddisk1\Partition2 becomes
        // Harddisk1#Partition2, since a separator would not fit in an entry name.
        std::string key = v.target.substr(8);
        for (char &c : key)
            if (c == '\\') c = '#';
        std::string text;
        if (v.described) {
            text = "volume label=" + quoted(v.label) + " fs=" + quoted(v.fs) +
                " serial=" + std::to_string(v.serial) + " writeprotect=" + (v.writeprotect ? "1" : "0") +
                "\n";
        }
        // Extents are written even for a volume with described=0, whose file only lacks the volume
        // line.
        for (auto &e : v.extents)
            text += "extent disk=" + std::to_string(e.disk) + " offset=" + std::to_string(e.offset) +
                " length=" + std::to_string(e.length) + "\n";
        if (hostroot_entry("volumes", key.c_str(), path) != 0 || write_file(path, text)) return -1;
        for (auto &m : v.mounts) {
            mnttab_ent e{};
            std::snprintf(e.mpoint, sizeof e.mpoint, "%s", m.c_str());
            std::snprintf(e.volume, sizeof e.volume, "\\\\?\\%s\\", v.name.c_str());
            tab.push_back(e);
            std::string dir;
            // A mount point that maps to no host path still stays in the table; only the creation
            // of its directories is skipped.
            if (hostroot_map(m.c_str(), dir) == 0) {
                std::string cmd = dir;
                // Mount-point directories exist on their drive, as the system requires.
                for (size_t i = 1; i <= cmd.size(); ++i)
                    if (i == cmd.size() || cmd[i] == '/') ::mkdir(cmd.substr(0, i).c_str(), 0755);
            }
        }
    }
    // With no mount points nothing is written, so a table that already exists stays as it is.
    if (!tab.empty() && mnttab_write(tab.data(), int(tab.size())) != 0) return -1;
    return 0;
}

// ---------------------------------------------------------------------------------------
// The frame server

namespace {

struct conn {
    // Owned by the server loop; -1 marks a closed connection that is still to be removed from the
    // list.
    int fd;
    // Index into sim.disks, equal to the index of the listening socket that accepted the
    // connection.
    size_t disk;
    // Bytes received but not yet answered; a request may arrive in several pieces.
    std::vector<uint8_t> in;
    uint64_t id; // the initiator: one number per connection, never reused
};

// Returns a listening socket that the caller must close, or -1. A socket file left at the path is
// removed first, because bind fails on an existing name.
int bind_disk(const dsk_disk &d, std::vector<std::pair<std::string, unsigned long>> &bound)
{
    char name[40];
    std::snprintf(name, sizeof name, "PhysicalDrive%d", d.drive);
    std::string path;
    if (hostroot_entry("devices", name, path) != 0) return -1;
    sockaddr_un sa;
    unsigned len = 0;
    if (hostroot_sockaddr(path, &sa, &len) != 0) return -1;
    ::unlink(path.c_str());
    // Non-blocking, so that accept4 cannot hang the only server thread when a client has gone
    // between the poll and the accept.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    // The inode number lets dsk_serve_stop tell this socket file from one that another server has
    // since put at the same path.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) bound.emplace_back(path, static_cast<unsigned long>(st.st_ino));
    return fd;
}

// Continues after partial sends and waits in steps of up to a second while the socket is full. On
// other errors the rest is dropped without a report. MSG_NOSIGNAL keeps a vanished client from
// raising SIGPIPE, which would by default end the process.
void send_all(int fd, const std::vector<uint8_t> &b)
{
    size_t at = 0;
    while (at < b.size()) {
        ssize_t k = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            return;
        }
        at += size_t(k);
    }
}

// Answers every whole request in c.in; false when the connection must close.
bool serve_requests(disksim &sim, conn &c)
{
    for (;;) {
        if (c.in.size() < FRM_REQHDR) return true;
        frm_req rq{};
        if (frm_get_req(c.in.data(), rq) != 0) return false;
        // Only these requests carry datalen bytes behind the header; for the others datalen is
        // just the size of the wanted answer, and waiting for that many bytes would stall the
        // connection.
        bool with_data = rq.op == FRM_OP_WRITE || (rq.op == FRM_OP_SCSI && rq.dir == SCSI_IOCTL_DATA_OUT);
        size_t need = FRM_REQHDR + (with_data ? rq.datalen : 0);
        if (c.in.size() < need) return true;
        std::vector<uint8_t> out;
        if (dsk_answer(sim.disks[c.disk], rq, c.in.data() + FRM_REQHDR, out, c.id)) send_all(c.fd, out);
        // Removed only after the answer, because dsk_answer reads the request's data directly from
        // this buffer.
        c.in.erase(c.in.begin(), c.in.begin() + long(need));
    }
}

void serve_loop(disksim *sim)
{
    std::vector<conn> conns;
    uint64_t next_id = 1; // 0 is the initiator of the in-process callers
    while (!sim->stop.load()) {
        std::vector<pollfd> pfs;
        // The order of the entries is used below: the wake pipe at 0, then the listening sockets,
        // then the connections. With 2 disks, connection 0 is entry 3.
        pfs.push_back({sim->wake[0], POLLIN, 0});
        for (int fd : sim->listen_fds) pfs.push_back({fd, POLLIN, 0});
        for (auto &c : conns) pfs.push_back({c.fd, POLLIN, 0});
        // Through the clock seam, so that a fake clock of an in-process test sees this thread
        // idle.
        if (clock_poll(pfs.data(), unsigned(pfs.size()), -1) < 0) break;
        if (pfs[0].revents) break;
        size_t nl = sim->listen_fds.size();
        for (size_t i = 0; i < nl; ++i) {
            if (!(pfs[1 + i].revents & POLLIN)) continue;
            int fd = ::accept4(sim->listen_fds[i], nullptr, nullptr, SOCK_CLOEXEC);
            // The socket's index serves as the disk's, as dsk_serve_start adds one socket per disk
            // in order; sim.disks must therefore not be reordered or shortened while the server
            // runs.
            if (fd >= 0) conns.push_back({fd, i, {}, next_id++});
        }
        // Connections accepted just above have no entry in pfs yet; the second condition leaves
        // them for the next poll.
        for (size_t j = 0; j < conns.size() && 1 + nl + j < pfs.size(); ++j) {
            if (!pfs[1 + nl + j].revents) continue;
            conn &c = conns[j];
            uint8_t buf[65536];
            ssize_t k = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            bool keep = k > 0;
            if (keep) {
                c.in.insert(c.in.end(), buf, buf + k);
                // Caps the buffered input at one request of the largest size; a connection that
                // goes beyond it is closed unanswered.
                if (c.in.size() > FRM_REQHDR + FRM_MAXDATA)
                    keep = false;
                else
                    keep = serve_requests(*sim, c);
            } else if (k < 0 && (errno == EAGAIN || errno == EINTR)) {
                keep = true;
            }
            if (!keep) {
                ::close(c.fd);
                // Only marked here and erased after the loop, since removing it now would shift
                // the later connections away from their pfs entries.
                c.fd = -1;
                ah_forget(sim->disks[c.disk], c.id);
            }
        }
        conns.erase(std::remove_if(conns.begin(), conns.end(), [](const conn &c) { return c.fd < 0; }),
                    conns.end());
    }
    for (auto &c : conns) ::close(c.fd);
}

} // namespace

// The sockets listen before the thread starts, so clients can connect as soon as this returns. The
// thread keeps a reference to sim, which must stay in place until dsk_serve_stop.
int dsk_serve_start(disksim &sim)
{
    if (::pipe2(sim.wake, O_CLOEXEC) != 0) return -1;
    for (auto &d : sim.disks) {
        int fd = bind_disk(d, sim.bound);
        if (fd < 0) {
            // Also works on a half-started server: it closes and unlinks what was set up so far
            // and finds no thread to join.
            dsk_serve_stop(sim);
            return -1;
        }
        sim.listen_fds.push_back(fd);
    }
    // Must precede the thread, whose loop would end at once if the flag were still set from an
    // earlier stop.
    sim.stop = false;
    sim.server = clock_serve_thread([&sim] { serve_loop(&sim); });
    return 0;
}

// The thread must be joined before the descriptors are closed, since it polls them. The byte in
// the pipe is needed besides the flag because the poll has no timeout. Calling it again after a
// stop does nothing more, as the lists are empty and the pipe ends are -1.
void dsk_serve_stop(disksim &sim)
{
    sim.stop = true;
    if (sim.wake[1] >= 0) {
        char x = 1;
        (void)!::write(sim.wake[1], &x, 1);
    }
    if (sim.server.joinable()) sim.server.join();
    for (int fd : sim.listen_fds) ::close(fd);
    sim.listen_fds.clear();
    for (const auto &[path, ino] : sim.bound) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && static_cast<unsigned long>(st.st_ino) == ino) ::unlink(path.c_str());
    }
    sim.bound.clear();
    for (int &fd : sim.wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}
