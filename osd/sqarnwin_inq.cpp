// Device inquiry and array recognition: the INQUIRY of a disk (standard data, then page 83h
// when the standard data does not name one of the maker's arrays), the storage-property
// fallback for a disk that is not ready, and the signature read of a command device.
// The model codes are the shared table of lib/arraymodel.h.
//
// Divisions: field readers; standard data; page 83h; the request; storage properties;
// the command-device signature.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib/arraymodel.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/version.h"
#include "osd/byteorder.h"
#include "osd/sqarnwin.h"
#include "osd/sqarnwin_frame.h"
#include "osd/sqarnwin_int.h"
#include "osd/winerr.h"

namespace {

// Identifies a disk by sending it an INQUIRY and reading serial, LDEV and port from fixed byte
// positions in the answer. sdev_inq83 opens the disk, sends what build_inquiry prepared and passes
// the answer to a parser; when the standard-data parser returns 2, one more round asks for page
// 83h. A disk that is not ready is queried through storage properties, which are laid out as the
// same INQUIRY bytes so that the same parsers can read them. Result and buffers share one static
// state, so a returned pointer holds its values until the next call. rdcmdsig works apart from
// this and checks a signature block.
constexpr const char *SRC = "sqarnwin";
// The 255 sense bytes from 44 end at 298, just below the data at 300; the 255 data bytes end at
// 554, well inside the buffer.
constexpr size_t INQ_BUFSZ = 812; // SCSI_PASS_THROUGH, sense and data in one buffer
constexpr size_t INQ_SENSE = 44;
constexpr size_t INQ_DATA = 300;
constexpr uint8_t INQ_ALLOC = 255;
// The parsers read fixed positions without looking at len again; the padding turns whatever a
// short answer lacks into zeros.
constexpr size_t WORKSZ = 512;           // answers are read from a zero-padded copy of this size
constexpr int64_t SIG_OFFSET = 31457280; // block F000h; the block after it is examined

// The text has 44 characters and sizeof counts the closing zero, so the comparison in rdcmdsig
// also demands a zero at byte 44 of the block. The number follows at byte 48.
constexpr char SIG_01[] = "ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE 01";
constexpr char SIG_ZM[] = "ZORVANE QARNSYNCHRONIZER SYSTEM DATA TYPE ZM";
static_assert(sizeof(SIG_01) == 45 && sizeof(SIG_ZM) == 45);

// req holds the request and is overwritten by the reply; data takes the page rebuilt from storage
// properties; info is what callers get a pointer to.
struct inq_state {
    sdev_info info;
    uint8_t req[INQ_BUFSZ];
    uint8_t data[WORKSZ];
};
inq_state is;

// Reads bytes from..to of p as a number of the base, stopping early at the first character
// that is no digit of the base.
int32_t fieldnum(const uint8_t *p, int from, int to, int base)
{
    // A field without a leading digit gives 0, so blank and zero look alike to the caller. "12 4"
    // gives 12, because the blank ends the number. The widest field read here is eight decimal
    // digits, which fits the 32-bit result.
    int64_t v = 0;
    for (int i = from; i <= to; ++i) {
        int c = p[i], d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        if (d >= base) break;
        v = v * base + d;
    }
    return int32_t(v);
}

// out needs room for 13 bytes. The characters '1' and 'a' give "CL1-A"; the masks keep the
// arguments in the range toupper accepts.
void port_cl(char *out, int c, int l)
{
    std::snprintf(out, 13, "CL%c-%c", std::toupper(c & 0xff), std::toupper(l & 0xff));
}

int digitval(char d) { return d - '0'; }

} // namespace

// ---------------------------------------------------------------------------------------
// Standard data

int sdev_parse_std(const uint8_t *in, size_t len, int verbose, sdev_info *info)
{
    (void)verbose;
    // Returns 1 when the fields were filled and 2 when page 83h has to be asked. Vendor, product
    // and cmddev are set before that decision, so they are kept in info for the second pass.
    uint8_t d[WORKSZ] = {};
    std::memcpy(d, in, len < WORKSZ ? len : WORKSZ);
    std::memcpy(info->vendor, d + 8, 8);
    info->vendor[8] = 0;
    std::memcpy(info->product, d + 16, 16);
    info->product[16] = 0;
    const char *blank = std::strchr(info->product, ' ');
    size_t end = blank ? size_t(blank - info->product) : std::strlen(info->product);
    // The suffix is looked for at the end of the product's first word: in "ABC-CM  " end is 6 and
    // bytes 3 to 5 are compared. The test for 3 keeps the comparison inside the array.
    if (end >= 3 && std::memcmp(info->product + end - 3, "-CM", 3) == 0) info->cmddev = 1;

    // Byte 4 counts the bytes that follow it, so a value of n means the data reaches byte n + 4.
    // The limits below come from this: 43 reaches byte 47, the end of the LDEV field; 51 reaches
    // 55, 99 reaches 103 and 119 reaches 123.
    int addlen = d[4];
    am_hit hit = am_match_std(d, WORKSZ);
    if (addlen < 43 || (d[16] == 'S' && d[17] == 't') || !(hit.group & (AM_S1 | AM_S2 | AM_S3))) return 2;
    if (addlen < 51 || d[49] == 0) return 2;

    port_cl(info->port, d[49], d[50]);
    if (hit.group == AM_S1) {
        info->serial = fieldnum(d, 36, 43, 10);
    } else if (hit.group == AM_S2) {
        info->serial = fieldnum(d, 39, 43, 16);
        // The three decimal digits in front carry a multiple of 100000. If am_s2digit() were '5',
        // "502" would give (502 - 500) * 100000 = 200000, and "00064" in hex behind it adds 100,
        // making 200100. A blank at byte 38 means there is no such prefix.
        if (d[38] != ' ') info->serial += (fieldnum(d, 36, 38, 10) - digitval(am_s2digit()) * 100) * 100000;
    } else {
        info->serial = fieldnum(d, 40, 43, 16);
    }
    // Four hex digits: "1A2F" gives 6703.
    info->ldev = fieldnum(d, 44, 47, 16);

    // A group S3 code of two characters has none of the optional fields below read; hit.code can
    // be null and is tested first.
    bool short_s3 = hit.group == AM_S3 && hit.code && hit.code->len == 2;
    if (!short_s3) {
        if (!info->cmddev) std::memcpy(info->attr, d + 52, 4);
        if (addlen >= 99 && !info->cmddev) {
            info->extflag = 1;
            std::memcpy(info->ext, d + 96, 7);
        }
        if (addlen >= 119) {
            info->muflag = 1;
            // The number is big-endian: bytes 01h 02h give 258.
            info->mun = uint16_t(d[122] << 8 | d[123]);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Page 83h

int sdev_parse_83(const uint8_t *in, size_t len, int verbose, sdev_info *info)
{
    // Returns 1 when recognised, 0 when the disk is not supported and -1 for an LDEV out of range;
    // sdev_inq83 treats the last two differently.
    uint8_t d[WORKSZ] = {};
    std::memcpy(d, in, len < WORKSZ ? len : WORKSZ);
    // A page length of 30 reaches byte 33, the second port byte, and a first identifier of 20
    // bytes fills bytes 8 to 27. Anything shorter would have the port read from padding.
    if (d[3] < 30 || d[7] < 20) {
        if (verbose) qarndg_logf("This device is NOT supported RAID.\n");
        return 0;
    }
    am_hit hit = am_match_ident(d + 8, 20);
    if (hit.group == AM_V1) {
        info->serial = fieldnum(d, 13, 20, 10);
        info->ldev = fieldnum(d, 22, 26, 10);
        port_cl(info->port, d[32], d[33]);
    } else if (hit.group == AM_V2) {
        // Bytes 2 and 3 give port 3 + 4 * 2 = 11. The sum can exceed 255, so it is checked before
        // it indexes port_nametbl.
        int portno = d[33] + 4 * d[32];
        if (portno > 255) {
            if (verbose) qarndg_logf("This device is reported Invalid port number(%d).\n", portno);
            return 0;
        }
        info->ldev = fieldnum(d, 24, 27, 16);
        bool s2 = hit.code && hit.code->kind == AM_DIGIT && hit.code->text[0] == am_s2digit();
        if (am_longserial(hit.code))
            info->serial = fieldnum(d, 19, 23, 16);
        else
            info->serial = fieldnum(d, 20, 23, 16);
        // The same prefix sum as in the standard data, with the three digits at bytes 16 to 18.
        if (s2) info->serial += (fieldnum(d, 16, 18, 10) - digitval(am_s2digit()) * 100) * 100000;
        std::snprintf(info->port, sizeof info->port, "%s", port_nametbl[portno]);
    } else if (hit.group == AM_V3) {
        info->ldev = fieldnum(d, 24, 27, 10);
        if (hit.code && hit.code->kind == AM_DIGIT)
            info->serial = fieldnum(d, 16, 23, 10);
        else
            info->serial = fieldnum(d, 20, 23, 10);
        // The offsets turn digit characters into the port name: '0' + 1 is '1' and '2' + 17 is
        // 'C', so "02" gives CL1-C.
        port_cl(info->port, d[32] + 1, d[33] + 17);
    } else {
        if (verbose) qarndg_logf("This device is NOT supported RAID.\n");
        return 0;
    }
    // The highest LDEV accepted is FEFFh. Four hex digits reach FFFFh and five decimal digits
    // reach 99999, so the fields above can exceed it.
    if (info->ldev < 0 || info->ldev > 65279) {
        if (verbose) qarndg_logf("This device is reported Invalid LDEV number(%d).\n", info->ldev);
        return -1;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// The request

static void build_inquiry(bool page83)
{
    // Each pass needs a fresh request, because the reply to the previous one was written over this
    // buffer.
    std::memset(is.req, 0, sizeof is.req);
    SCSI_PASS_THROUGH spt{};
    spt.Length = sizeof spt;
    spt.CdbLength = 6;
    spt.SenseInfoLength = 255;
    spt.SenseInfoOffset = INQ_SENSE;
    spt.DataIn = SCSI_IOCTL_DATA_IN;
    spt.DataTransferLength = INQ_ALLOC;
    spt.DataBufferOffset = INQ_DATA;
    // Whole seconds with two added: an inq_timeout() of 5000 gives 7.
    spt.TimeOutValue = uint32_t(inq_timeout() / 1000 + 2);
    const uint8_t std_cdb[6] = {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00};
    const uint8_t vpd_cdb[6] = {0x12, 0x01, 0x83, 0x00, 0xFF, 0x00};
    std::memcpy(spt.Cdb, page83 ? vpd_cdb : std_cdb, 6);
    std::memcpy(is.req, &spt, sizeof spt);
}

// A null name selects the disk by drive number. Failure to open or query it, or an invalid LDEV,
// then returns SDEV_NODEV, while the same failures with a name return null. A disk that answers
// but is not recognised, or reports a bad SCSI status, gives null either way.
sdev_info *sdev_inq83(int page83, int verbose, int drive, const char *name)
{
    sdev_info *fail = name ? nullptr : SDEV_NODEV;
    char dev[64];
    if (!name) {
        std::snprintf(dev, sizeof dev, "\\\\.\\PhysicalDrive%d", drive);
        name = dev;
    }
    wdev *h = CreateFileDev(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (!h) {
        if (verbose) qarndg_callerr(QDG_REPORT, SRC, "#CreateFile", "sdev_inq83");
        return fail;
    }
    // Cleared once, ahead of the loop, so that what the standard pass stored is still there after
    // a page 83h pass.
    std::memset(&is.info, 0, sizeof is.info);
    sdev_info *result = nullptr;
    bool pass83 = page83 != 0;
    for (int pass = 0; pass < 2; ++pass) {
        build_inquiry(pass83);
        uint32_t ret = 0;
        const uint8_t *data;
        size_t dlen;
        uint8_t status;
        if (DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, is.req, INQ_BUFSZ, is.req, INQ_BUFSZ, &ret)) {
            SCSI_PASS_THROUGH spt;
            std::memcpy(&spt, is.req, sizeof spt);
            status = spt.ScsiStatus;
            data = is.req + INQ_DATA;
            dlen = INQ_ALLOC;
        } else if (GetLastError() == ERROR_NOT_READY &&
                   (pass83 ? getidprop(h, is.data) : getstdprop(h, is.data))) {
            // Property answers carry no SCSI status; zero sends them through the same checks as a
            // good reply.
            status = 0;
            data = is.data;
            dlen = WORKSZ;
        } else {
            if (verbose) qarndg_callerr(QDG_REPORT, SRC, "#DeviceIoControl", "sdev_inq83");
            CloseDev(h);
            return fail;
        }
        // Status 2 is CHECK CONDITION: the sense key is the low half of sense byte 2 and the
        // additional code is byte 12.
        if (status == 2) {
            if (verbose)
                qarndg_logf("SKEY = 0x%02x, ASC  = 0x%02x\n", is.req[INQ_SENSE + 2] & 0x0f,
                            is.req[INQ_SENSE + 12]);
            break;
        }
        if (status != 0) {
            if (verbose) qarndg_logf("ScsiStatus: 0x%02x\n", status);
            break;
        }
        int r = pass83 ? sdev_parse_83(data, dlen, verbose, &is.info)
                       : sdev_parse_std(data, dlen, verbose, &is.info);
        if (r == 2 && !pass83) {
            pass83 = true; // exactly one page 83h pass follows an unrecognised standard pass
            continue;
        }
        if (r == 1) result = &is.info;
        if (r == -1) result = fail;
        break;
    }
    CloseDev(h);
    return result;
}

// ---------------------------------------------------------------------------------------
// Storage properties

int getstdprop(wdev *h, uint8_t *data)
{
    // data must hold 512 bytes, as the copy below can run past the part cleared here.
    std::memset(data, 0, 144);
    STORAGE_PROPERTY_QUERY q{};
    q.PropertyId = StorageDeviceProperty;
    q.QueryType = PropertyStandardQuery;
    uint8_t ans[512] = {};
    uint32_t ret = 0;
    if (!DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, ans, sizeof ans, &ret)) return 0;
    uint32_t rawlen = get_le32(ans + SDD_RAWLEN);
    // ret counts the whole answer, so the header is taken off; a shorter answer gives 0 and not a
    // wrapped unsigned value.
    uint32_t avail = ret > SDD_RAW ? ret - uint32_t(SDD_RAW) : 0;
    if (avail > sizeof ans - SDD_RAW) avail = sizeof ans - SDD_RAW;
    // With fewer than 36 raw bytes data stays zero and 1 is still returned; the standard parser
    // then finds length 0 and asks for page 83h.
    if (rawlen > 35) {
        uint32_t n = rawlen < avail ? rawlen : avail;
        std::memcpy(data, ans + SDD_RAW, n);
        // The additional length excludes the first five bytes: 96 raw bytes give 91.
        data[4] = uint8_t(rawlen - 5);
    }
    return 1;
}

// Rebuilds page 83h in data, which must hold 512 bytes, from the first two identifiers of the
// answer. Returning 1 early leaves the page length at zero, which sdev_parse_83 rejects as too
// short; 0 means the query itself failed.
int getidprop(wdev *h, uint8_t *data)
{
    std::memset(data, 0, 34);
    data[1] = 0x83;
    STORAGE_PROPERTY_QUERY q{};
    q.PropertyId = StorageDeviceIdProperty;
    q.QueryType = PropertyStandardQuery;
    uint8_t ans[512] = {};
    uint32_t ret = 0;
    if (!DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, ans, sizeof ans, &ret)) return 0;
    size_t lim = ret < sizeof ans ? ret : sizeof ans;
    if (lim < SDID_FIRST || get_le32(ans + SDID_COUNT) < 2) return 1;
    size_t id1 = SDID_FIRST;
    if (id1 + SID_HDR > lim) return 1;
    uint16_t len1 = get_le16(ans + id1 + 8);
    uint16_t next = get_le16(ans + id1 + 10);
    // The next offset counts from the start of the first identifier, not from the start of the
    // answer.
    size_t id2 = id1 + next;
    // The page layout has room for a first identifier of 20 bytes; the second follows at
    // byte 28 of the page. Lengths and offsets from the answer are checked against it.
    if (next < SID_HDR || id2 + SID_HDR > lim) return 1;
    uint16_t len2 = get_le16(ans + id2 + 8);
    // More than 20 bytes would run into the second identifier's header at byte 28.
    size_t n1 = len1 < 20 ? len1 : 20;
    if (id1 + SID_HDR + n1 > lim) n1 = lim - id1 - SID_HDR;
    data[4] = ans[id1];
    data[5] = ans[id1 + 4];
    data[7] = uint8_t(len1);
    std::memcpy(data + 8, ans + id1 + SID_HDR, n1);
    size_t n2 = len2;
    if (id2 + SID_HDR + n2 > lim) n2 = lim - id2 - SID_HDR;
    if (32 + n2 > 512) n2 = 512 - 32;
    data[28] = ans[id2];
    data[29] = ans[id2 + 4];
    data[31] = uint8_t(len2);
    std::memcpy(data + 32, ans + id2 + SID_HDR, n2);
    // Each identifier has a 4-byte header in the page, hence the 8: lengths 20 and 2 give 30,
    // exactly the least sdev_parse_83 accepts.
    data[3] = uint8_t(len1 + len2 + 8);
    return 1;
}

// ---------------------------------------------------------------------------------------
// The command-device signature

int32_t rdcmdsig(const char *name)
{
    // Unbuffered access wants an aligned buffer and whole sectors. The results are -1 for a failed
    // open, -2 for the seek, -3 for a failed or short read and -4 for no signature; otherwise the
    // number at byte 48.
    alignas(512) static uint8_t blk[512];
    wdev *h = CreateFileDev(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            FILE_FLAG_NO_BUFFERING);
    if (!h) return -1;
    int32_t r;
    uint32_t got = 0;
    if (!SetDevPointer(h, SIG_OFFSET)) {
        r = -2;
    } else {
        (void)ReadDev(h, blk, sizeof blk, &got); // block F000h, not examined
        // Wiping the first block's bytes ensures that only what the second read delivers can match
        // a signature.
        got = 0;
        std::memset(blk, 0, sizeof blk);
        if (!ReadDev(h, blk, sizeof blk, &got) || got != sizeof blk)
            r = -3;
        else if (std::memcmp(blk, SIG_01, sizeof SIG_01) != 0 && std::memcmp(blk, SIG_ZM, sizeof SIG_ZM) != 0)
            r = -4;
        else
            r = ebcdic2int(blk + 48);
    }
    CloseDev(h);
    return r;
}

// Also wipes the record that earlier sdev_inq83 results point to. The memset requires inq_state to
// stay free of members with constructors.
void sqw_inq_reset() { std::memset(&is, 0, sizeof is); }
