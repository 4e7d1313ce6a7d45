// Drive, adapter and volume queries: drive letters and their NT targets, the reverse lookup,
// the Windows directory's drive, display names of NT devices, SCSI addresses, the adapter
// inquiry cache and its walk, volume label and file system, and the volume control requests
// (lock, unlock, dismount, rescan, search for new devices, flush).
//
// Divisions: names and drives; volume control; the adapter cache; SCSI address; volume
// information.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/qarndg.h"
#include "osd/byteorder.h"
#include "osd/hostroot.h"
#include "osd/sqarnmp.h"
#include "osd/sqarnwin.h"
#include "osd/sqarnwin_frame.h"
#include "osd/sqarnwin_int.h"
#include "osd/winerr.h"

namespace {

// Texts and records that the queries return live in one state block, so a pointer handed out is
// good only until the next call that fills the same member. Adapter queries first go through
// setinqinfo, which holds the inquiry data of one port at a time; loading another port overwrites
// the entries that earlier results point into. The lookups then follow offsets inside that buffer,
// each checked by entry_at. Volume control keeps nothing: it opens a device, sends its request and
// closes the handle before returning. Drive arguments count from 1 for A, except in getscport,
// which takes a physical disk number.
constexpr const char *SRC = "sqarnwin";
constexpr int MAX_CHAIN = 4096; // entries walked in one chain before it is taken as a loop

struct vol_state {
    char shortname[300];
    char target[256];
    char dosname[256];
    char cachename[32]; // "\\.\scsiN:" of the adapter held, empty when none
    // Aligned because entry_at hands out SCSI_INQUIRY_DATA pointers straight into these bytes.
    alignas(16) uint8_t cache[SQW_INQCACHE];
    // Bytes of cache that are valid; the bus and entry checks measure against this, not against
    // the size of the array.
    uint32_t cachelen;
    SCSI_ADDRESS addr;
    volinfo vi;
};
vol_state *vs_ptr;

// Allocates the block on first use, zeroed, so cachename starts empty and the first setinqinfo has
// to ask the device.
vol_state &vs()
{
    if (!vs_ptr) vs_ptr = new vol_state{};
    return *vs_ptr;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Names and drives

const char *devname_short(const char *ntname)
{
    // A name that devnum_parse refuses is returned whole with a blank behind it. With a partition
    // that parses too, the result is the two parts with a blank between. Otherwise a leading
    // "\Device\" (8 characters) is cut off and the remainder gets the blank.
    char *out = vs().shortname;
    const char *rest = nullptr;
    const char *part = nullptr;
    if (!ntname) ntname = "";
    if (devnum_parse(ntname, &rest, &part) < 0) {
        std::snprintf(out, sizeof vs().shortname, "%s ", ntname);
        return out;
    }
    std::snprintf(out, sizeof vs().shortname, "%s ", part);
    if (rest && std::strncmp(rest, "\\Partition", 10) == 0) {
        const char *rest2 = nullptr;
        const char *part2 = nullptr;
        if (devnum_parse(rest, &rest2, &part2) >= 0) {
            size_t n = std::strlen(out);
            std::snprintf(out + n, sizeof vs().shortname - n, "%s", part2);
            return out;
        }
    }
    if (std::strncmp(ntname, "\\Device\\", 8) == 0)
        std::snprintf(out, sizeof vs().shortname, "%s ", ntname + 8);
    return out;
}

// Drive 3 is C: bit 2 of the drive mask, value 4. The range test comes first because it also keeps
// the shift within the mask. With fixonly set, RAM disks pass as well as fixed disks.
int isfixdrive(int fixonly, int drive)
{
    if (drive < 1 || drive > 26) return 0;
    if (!(hostroot_logical_drives() & (1u << (drive - 1)))) return 0;
    if (!fixonly) return 1;
    uint32_t k = hostroot_drive_kind(char('A' + drive - 1));
    return k == DRIVE_FIXED || k == DRIVE_RAMDISK;
}

// A given name is looked up instead of the drive's own "C:", but the drive must still pass
// isfixdrive. A drive that fails that test gives null with nothing recorded here; a failed lookup
// is recorded.
const char *qrydrive(int fixonly, int drive, const char *name)
{
    if (!isfixdrive(fixonly, drive)) return nullptr;
    char dn[3] = {char(64 + drive), ':', 0};
    if (!qrydospath(name ? name : dn, vs().target, sizeof vs().target)) {
        qarndg_callerr(QDG_KEEP, SRC, "#QueryDosDevice", "qrydrive");
        return nullptr;
    }
    return vs().target;
}

// Gives the drive number from the first character of the windir variable: "C:\Windows" gives 67 -
// 64 = 3. 0 means the variable is not set.
int getwindrv()
{
    const char *w = std::getenv("windir");
    if (!w) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        qarndg_callerr(QDG_REPORT, SRC, "#Get_WindowsDirectory", "getwindrv");
        return 0;
    }
    char buf[101];
    std::snprintf(buf, sizeof buf, "%s", w);
    return static_cast<unsigned char>(buf[0]) - 64;
}

// Searches the DOS names under each existing letter, A to Z, for one whose target equals ntname
// exactly, case included; the first match wins. The local target buffer leaves an earlier qrydrive
// result untouched. A null ntname matches nothing.
const char *phtoldrive(const char *ntname)
{
    char name[256], target[256], prefix[4];
    for (int d = 1; d <= 26; ++d) {
        if (!isfixdrive(0, d)) continue;
        std::snprintf(prefix, sizeof prefix, "%c:", 64 + d);
        const char *st = nullptr;
        while (finddosdev(&st, prefix, name, sizeof name)) {
            // The first four characters of the found name are skipped both for the lookup and in
            // the result. A name whose lookup fails is reported and passed over, so it does not
            // end the search.
            if (!qrydospath(name + 4, target, sizeof target)) {
                qarndg_callerr(QDG_REPORT, SRC, "#QueryDosDevice", "phtoldrive");
                continue;
            }
            if (ntname && !std::strcmp(target, ntname)) {
                std::snprintf(vs().dosname, sizeof vs().dosname, "%s", name + 4);
                return vs().dosname;
            }
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Volume control

static int lock(wdev *h)
{
    uint32_t ret;
    // Our own earlier lock goes first; the unlock of a volume not locked fails, harmlessly.
    (void)DeviceIoControl(h, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &ret);
    return DeviceIoControl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &ret);
}

// Returns 1 when the request worked and 0 when it failed. Two results belong to a refused lock on
// something other than a physical disk: -1 from op 5, and 2 from op 6 when the flush did its work
// instead. Each path after the open closes the handle.
int setioctl(const char *name, int op)
{
    wdev *h = opendev(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (!h) {
        qarndg_callerr(QDG_REPORT, SRC, "#CreateFile", "setioctl");
        return 0;
    }
    uint32_t ret = 0;
    int r = 0;
    // For a physical disk a refused lock skips the special results below and ends as an ordinary
    // reported failure, 0.
    bool physical = name && std::strncmp(name, "\\\\.\\PhysicalDrive", 17) == 0;
    switch (op) {
    case 1: r = lock(h); break;
    case 2: r = DeviceIoControl(h, IOCTL_STORAGE_FIND_NEW_DEVICES, nullptr, 0, nullptr, 0, &ret); break;
    case 3: r = DeviceIoControl(h, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0, &ret); break;
    case 4: r = DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &ret); break;
    case 5:
        r = lock(h);
        if (!r && !physical) {
            // Reported before the flush, which can set a last error of its own.
            qarndg_callerr(QDG_REPORT, SRC, "#DeviceIoControl", "setioctl");
            (void)FlushFileBuffers(h); // the unmount is refused whatever the flush gives
            CloseDev(h);
            return -1; // the volume is in use
        }
        break;
    case 6:
        r = lock(h);
        if (!r && !physical) {
            // The lock's failure stays recorded when the flush works.
            qarndg_callerr(QDG_KEEP, SRC, "#DeviceIoControl", "setioctl");
            // Write protection counts as a successful flush here, so it also gives 2.
            if (FlushFileBuffers(h) || GetLastError() == ERROR_WRITE_PROTECT) {
                CloseDev(h);
                return 2;
            }
            qarndg_callerr(QDG_REPORT, SRC, "#FlushFileBuffers", "setioctl");
            CloseDev(h);
            return 0;
        }
        break;
    default: CloseDev(h); return 0;
    }
    if (!r) qarndg_callerr(QDG_REPORT, SRC, "#DeviceIoControl", "setioctl");
    CloseDev(h);
    return r ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// The adapter cache

static void cache_empty()
{
    // Name and length are cleared together: the name decides whether setinqinfo reads again, the
    // length bounds the walks. The old bytes stay but can no longer be reached.
    vs().cachename[0] = 0;
    vs().cachelen = 0;
}

// Returns 1 when the cache holds the port's data. A port already held is not asked again, so a
// change on the adapter shows only after sqw_vol_reset or after another port was tried. verbose
// governs only the report of a failed open.
int setinqinfo(int verbose, int port)
{
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\scsi%d:", port);
    if (vs().cachename[0] && !std::strcmp(vs().cachename, name)) return 1;
    wdev *h = CreateFileDev(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (!h) {
        if (verbose) qarndg_callerr(QDG_REPORT, SRC, "#CreateFile", "setinqinfo");
        cache_empty();
        return 0;
    }
    uint32_t ret = 0;
    // The answer is written over the previous adapter's data while cachename still names that
    // adapter, so a failure or an empty answer must clear the name.
    if (!DeviceIoControl(h, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, vs().cache, SQW_INQCACHE, &ret)) {
        qarndg_callerr(QDG_REPORT, SRC, "#DeviceIoControl", "setinqinfo");
        cache_empty();
    } else if (ret == 0) {
        cache_empty();
    } else {
        std::snprintf(vs().cachename, sizeof vs().cachename, "%s", name);
        vs().cachelen = ret < SQW_INQCACHE ? ret : uint32_t(SQW_INQCACHE);
    }
    CloseDev(h);
    return vs().cachename[0] ? 1 : 0;
}

// Loads adapter data without a device; later queries for this port then find it in the cache. Data
// beyond SQW_INQCACHE is cut off. A length of 0 still counts as held, with no buses.
void setinqinfo_raw(int port, const uint8_t *data, size_t len)
{
    if (len > SQW_INQCACHE) len = SQW_INQCACHE;
    std::memset(vs().cache, 0, SQW_INQCACHE);
    if (len) std::memcpy(vs().cache, data, len);
    vs().cachelen = uint32_t(len);
    std::snprintf(vs().cachename, sizeof vs().cachename, "\\\\.\\scsi%d:", port);
}

// The adapter data comes from the system: every offset is checked against the bytes held
// before it is followed.
static uint32_t bus_count()
{
    if (vs().cachelen < 1) return 0;
    // The count the adapter claims is limited to the whole bus records that fit: a claim of 5 with
    // room for 2 gives 2.
    uint32_t n = vs().cache[0];
    uint32_t fit = vs().cachelen > SCSI_BUSINFO_BUSES
        ? (vs().cachelen - uint32_t(SCSI_BUSINFO_BUSES)) / sizeof(SCSI_BUS_DATA)
        : 0;
    return n < fit ? n : fit;
}

// Does no check of its own: b must be below bus_count().
static const uint8_t *bus_at(uint32_t b)
{
    return vs().cache + SCSI_BUSINFO_BUSES + b * sizeof(SCSI_BUS_DATA);
}

// The entry at offset off, or null when it does not lie wholly within the data held.
static const SCSI_INQUIRY_DATA *entry_at(uint32_t off)
{
    // The order matters: off is compared with cachelen before the unsigned subtraction, which
    // would otherwise wrap. Offset 0 means no entry.
    if (off == 0 || off < SCSI_BUSINFO_BUSES || off > vs().cachelen || vs().cachelen - off < SCSI_INQ_HDR)
        return nullptr;
    if (off % 4) return nullptr;
    const uint8_t *e = vs().cache + off;
    uint32_t len = get_le32(e + 4);
    // With 200 bytes held and off 100, len may be at most 100 - SCSI_INQ_HDR. Subtracting on this
    // side keeps a huge len from overflowing a sum.
    if (len > vs().cachelen - off - SCSI_INQ_HDR) return nullptr;
    return reinterpret_cast<const SCSI_INQUIRY_DATA *>(e);
}

static uint32_t entry_off(const SCSI_INQUIRY_DATA *e)
{
    return uint32_t(reinterpret_cast<const uint8_t *>(e) - vs().cache);
}

// Follows each bus's chain to the entry with this address and returns its inquiry bytes inside the
// cache. The bus record holds the initiator in byte 1 and the first offset at 4; an entry holds
// its length at 4 and the next offset at 8. *initiator is left alone when nothing matches.
const uint8_t *getinqinfo(int verbose, int port, int path, int target, int lun, int *initiator)
{
    if (!setinqinfo(verbose, port)) return nullptr;
    uint32_t nb = bus_count();
    for (uint32_t b = 0; b < nb; ++b) {
        const uint8_t *bd = bus_at(b);
        uint32_t off = get_le32(bd + 4);
        for (int k = 0; k < MAX_CHAIN && off; ++k) {
            const SCSI_INQUIRY_DATA *e = entry_at(off);
            // A bad entry ends only this bus's chain; the next bus is still searched.
            if (!e) break;
            if (e->PathId == path && e->TargetId == target && e->Lun == lun) {
                if (initiator) *initiator = bd[1];
                // Not const, because the terminators below are written into the cache itself and
                // later walks see them. An entry of 20 bytes gets only the first one.
                uint8_t *inq = vs().cache + off + SCSI_INQ_HDR;
                uint32_t len = get_le32(vs().cache + off + 4);
                // Ends the vendor and product fields, as texts of 7 and 15 characters.
                if (len > 15) inq[15] = 0;
                if (len > 31) inq[31] = 0;
                return inq;
            }
            off = get_le32(vs().cache + off + 8);
        }
    }
    return nullptr;
}

// Start with *bus at 0 and prev null, then pass back each result with the same bus variable. The
// cache must not change port in between, since prev points into it. *initiator is written only
// when a bus is entered, so it must be kept for the further entries of that bus.
const SCSI_INQUIRY_DATA *nxtinqinfo(int port, int *bus, const SCSI_INQUIRY_DATA *prev, int *initiator)
{
    if (!bus || !setinqinfo(0, port)) return nullptr;
    uint32_t nb = bus_count();
    uint32_t next = 0;
    if (prev) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(prev);
        if (p < vs().cache || p >= vs().cache + vs().cachelen) return nullptr;
        next = get_le32(p + 8);
        // A chain that points back to or before its entry would never end.
        if (next && next <= entry_off(prev)) next = 0;
        if (next) {
            const SCSI_INQUIRY_DATA *e = entry_at(next);
            if (e) return e;
        }
        // Reached at the end of a chain and also when its next entry is invalid. Without this step
        // the loop below would return the first entry of the same bus again.
        ++*bus;
    }
    for (; *bus >= 0 && uint32_t(*bus) < nb; ++*bus) {
        const uint8_t *bd = bus_at(uint32_t(*bus));
        const SCSI_INQUIRY_DATA *e = entry_at(get_le32(bd + 4));
        if (initiator) *initiator = bd[1];
        // A bus with no valid first entry is passed over.
        if (e) return e;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// SCSI address

SCSI_ADDRESS *getscport(int verbose, int drive)
{
    // Has three outcomes: SCSI_ADDR_NODEV when the disk cannot be opened, null when it opens but
    // gives no address, else the address. Callers must tell the first from a real address before
    // using it.
    char name[40];
    std::snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%d", drive);
    wdev *h = CreateFileDev(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (!h) {
        if (verbose) qarndg_callerr(QDG_REPORT, SRC, "#CreateFile", "getscport");
        return SCSI_ADDR_NODEV;
    }
    // Cleared so that a short answer cannot leave parts of the previous disk's address.
    std::memset(&vs().addr, 0, sizeof vs().addr);
    uint32_t ret = 0;
    SCSI_ADDRESS *r = &vs().addr;
    if (!DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &vs().addr, sizeof vs().addr, &ret)) {
        qarndg_callerr(QDG_REPORT, SRC, "#DeviceIoControl", "getscport");
        r = nullptr;
    } else if (ret == 0) {
        r = nullptr;
    }
    CloseDev(h);
    return r;
}

// ---------------------------------------------------------------------------------------
// Volume information

volinfo *getvolfmt(int verbose, int drive, const char *path)
{
    // A path takes precedence over drive and is given without its final backslash, which is added
    // here; drive 3 alone gives "C:\".
    char root[300];
    if (path)
        std::snprintf(root, sizeof root, "%s\\", path);
    else
        std::snprintf(root, sizeof root, "%c:\\", 64 + drive);
    volinfo &v = vs().vi;
    // Clears the shared record first, so a failed query also wipes the result of the previous one.
    std::memset(&v, 0, sizeof v);
    if (!GetVolumeInformationA(root, v.label, sizeof v.label, &v.serial, v.fsname, sizeof v.fsname)) {
        if (verbose) qarndg_callerr(QDG_REPORT, SRC, "#GetVolumeInformation", "getvolfmt");
        return nullptr;
    }
    return &v;
}

// Drive 4 gives the root "D:\". Unlike getvolfmt, a failure is always reported.
int setvollbl(int drive, const char *label)
{
    char root[8];
    std::snprintf(root, sizeof root, "%c:\\", 64 + drive);
    int r = SetVolumeLabelA(root, label);
    if (!r) qarndg_callerr(QDG_REPORT, SRC, "#SetVolumeLabel", "setvollbl");
    return r;
}

// Makes the next adapter query read from the device again. The test avoids allocating the block
// just to empty it; the other results in it are kept.
void sqw_vol_reset()
{
    if (vs_ptr) cache_empty();
}
