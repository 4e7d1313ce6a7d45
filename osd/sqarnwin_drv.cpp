// Drive-name expansion and command-device lookup: a drive-name argument (numbers and ranges,
// drive letters, mount points, volumes) expanded into the physical drives behind it, the
// disk name of a volume, and the physical drive of a command-device name ("\\.\CMD-serial-
// LDEV-port[-MU#]") or of a volume.
//
// Divisions: extents; finddrive; disk names; command devices.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "lib/qarndg.h"
#include "osd/byteorder.h"
#include "osd/sqarnmp.h"
#include "osd/sqarnwin.h"
#include "osd/sqarnwin_frame.h"
#include "osd/sqarnwin_int.h"
#include "osd/strprefix.h"
#include "osd/winerr.h"

namespace {

constexpr const char *SRC = "sqarnwin";
constexpr int PNP_WAIT_TICKS = 1000;

// One command device remembered by cmdtophdr: the parts from which full_cmdname builds its name,
// plus the drive path to hand back.
struct cmdnode {
    int32_t serial;
    int32_t ldev;
    uint16_t muflag;
    uint16_t mun;
    char port[13];
    char drive[66];
};

// Text results are returned as pointers into this one object, so a caller must copy a result
// before calling the same function again. fntophdr and cmdtophdr have separate buffers and do not
// overwrite each other's answer.
struct drv_state {
    // Holds the extents of the last volume read. finddrive takes the further disks of a spanning
    // volume from here on later calls, so nothing else may read extents between those calls;
    // getdskname and the volume branches of fntophdr and cmdtophdr do.
    uint8_t ext[VDE_BUFSZ];
    int next = 0, last = -1; // the number range of finddrive
    char hdr[256];           // result of fntophdr
    char cmdhdr[256];        // result of cmdtophdr
    char dskname[64];        // result of getdskname
    bool cmdbuilt = false;
    std::list<cmdnode> cmdlist;
};
drv_state *ds_ptr;
drv_state &ds()
{
    if (!ds_ptr) ds_ptr = new drv_state;
    return *ds_ptr;
}

// The display name, cut to its room when a long DOS name leaves too little.
__attribute__((format(printf, 2, 3))) void put_disp(char *disp, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(disp, FDRV_DISPSZ, fmt, ap);
    va_end(ap);
}

// The extents of a volume into the buffer; the count (cut to VDE_MAX), or -1. A failure is
// reported under fn when fn is given.
int read_extents(const char *dev, const char *fn)
{
    wdev *h = opendev(dev, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (!h) {
        if (fn) qarndg_callerr(QDG_REPORT, SRC, "#Createfile", fn);
        return -1;
    }
    uint32_t ret = 0;
    int ok =
        DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, ds().ext, sizeof ds().ext, &ret);
    // ERROR_MORE_DATA means the volume has more extents than the buffer holds; the ones that did
    // arrive are usable as long as one is whole.
    if (!ok && GetLastError() == ERROR_MORE_DATA && ret >= VDE_FIRST + VDE_SIZE) ok = 1;
    if (!ok || ret < VDE_FIRST + VDE_SIZE) {
        if (fn) qarndg_callerr(QDG_REPORT, SRC, "#DeviceIoControl", fn);
        CloseDev(h);
        return -1;
    }
    CloseDev(h);
    uint32_t n = get_le32(ds().ext);
    // The count in the header may exceed what was delivered, so it is also cut to the whole
    // entries in the reply: VDE_FIRST plus two VDE_SIZE bytes gives 2.
    uint32_t held = (ret - uint32_t(VDE_FIRST)) / uint32_t(VDE_SIZE);
    if (n > uint32_t(VDE_MAX)) n = VDE_MAX;
    if (n > held) n = held;
    return int(n);
}

int ext_disk(int i) { return int(get_le32(ds().ext + VDE_FIRST + size_t(i) * VDE_SIZE)); }
int ext_count()
{
    uint32_t n = get_le32(ds().ext);
    return n > uint32_t(VDE_MAX) ? VDE_MAX : int(n);
}

// The number behind the last part's leading word ("\Partition2" -> 2), -1 when none.
int tail_number(const char *last)
{
    const char *rest = nullptr;
    return last ? devnum_parse(last, &rest, nullptr) : -1;
}

} // namespace

// ---------------------------------------------------------------------------------------
// finddrive

static int finddrive_numbers(fdrv_state *st, const char *name, char *devpath, char *disp)
{
    // Mode 1 is the first call: the name is parsed once into the range in ds(). Later calls come
    // in mode 2, ignore the name and hand out the next number until the range is used up.
    if (st->mode == 1) {
        st->mode = 2;
        const char *body = name;
        // A leading drive letter is skipped for the test, so "C:\Vol3" is recognised just as
        // "\Vol3" is.
        if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':')
            body = name + 2;
        if (str_starts(body, "\\Vol") || str_starts(body, "\\Dms") || str_starts(body, "\\Dmt") ||
            str_starts(body, "\\Dsk") || str_starts(name, "DISKIDENT:")) {
            put_disp(disp, "%s", name);
            std::snprintf(devpath, 512, "%s???", "\\\\.\\");
            // An empty range makes the following call return -1, so the name is passed through
            // exactly once, with -2 in place of a disk number.
            ds().next = 0;
            ds().last = -1;
            return -2;
        }
        const char *rest = nullptr;
        int a = devnum_parse(name, &rest, nullptr);
        if (a < 0) {
            ds().next = 0;
            ds().last = -1;
        } else {
            int b = rest ? devnum_parse(rest, &rest, nullptr) : -1;
            // A single number is a range of one, and the ends may come in either order: 7 and 4
            // yield 4, 5, 6, 7 on successive calls.
            if (b < 0) b = a;
            ds().next = a < b ? a : b;
            ds().last = a < b ? b : a;
        }
    }
    if (ds().next > ds().last) return -1;
    int n = ds().next++;
    put_disp(disp, "Harddisk%d", n);
    std::snprintf(devpath, 512, "\\\\.\\PhysicalDrive%d", n);
    return n;
}

int finddrive(fdrv_state *st, int *extent, const char *name, char *devpath, char *disp)
{
    // Returns a disk number, -1 at the end, or -2 for a name passed through. The caller hands back
    // st, extent and disp unchanged between calls, since each carries the walk forward. devpath is
    // filled only in modes 1 and 2.
    if (!st || !extent || !name || !devpath || !disp) return -1;
    if (st->mode == 1 || st->mode == 2) return finddrive_numbers(st, name, devpath, disp);

    if (*extent != 0) {
        // The further disks of a volume that spans several.
        int i = *extent;
        // An index outside the stored extents ends this volume, and the search goes on with the
        // next device.
        if (i < 0 || i >= ext_count()) {
            *extent = 0;
        } else {
            int d = ext_disk(i);
            // disp still holds the previous answer; only its last part is replaced, so
            // "C:\Vol3\Dsk0" becomes "C:\Vol3\Dsk1".
            char *bs = std::strrchr(disp, '\\');
            size_t at = bs ? size_t(bs - disp) : std::strlen(disp);
            // With three extents, *extent goes 1, 2, 0 over the three calls; 0 sends the next call
            // back to the device search.
            std::snprintf(disp + at, FDRV_DISPSZ - at, "%s%d", "\\Dsk", d);
            *extent = i + 1 >= ext_count() ? 0 : i + 1;
            return d;
        }
    }

    char dosname[256], target[256];
    while (finddosdev(&st->dos, name, dosname, sizeof dosname)) {
        // Steps over the four characters of "\\.\": the letter test needs the bare name, while
        // read_extents takes the full one.
        const char *dn = dosname + 4;
        if (!qrydospath(dn, target, sizeof target)) continue;
        if (!str_starts(target, "\\Device\\Harddisk")) continue;
        bool drive_like = dn[0] >= 'A' && dn[0] <= 'Z' && dn[1] == ':' && (dn[2] == 0 || dn[2] == '\\');
        const char *prefix = drive_like ? dn : "";
        const char *last = std::strrchr(target, '\\');
        const char *rest = nullptr;
        int first = devnum_parse(target, &rest, nullptr);
        // Volume targets also begin with "\Device\Harddisk", but their number is a volume number.
        // Only for the other targets is it the disk itself, as in "C:" on
        // "\Device\Harddisk0\Partition1", shown as "C:\Dsk0\p1".
        if (!str_starts(target, "\\Device\\HarddiskVolume") &&
            !str_starts(target, "\\Device\\HarddiskDmVolumes")) {
            int p = tail_number(last);
            if (str_starts(last, "\\Partition") && p > 0)
                put_disp(disp, "%s%s%d%s%d", prefix, "\\Dsk", first, "\\p", p);
            else if (str_starts(last, "\\Partition") && p == 0)
                put_disp(disp, "%s%s%d", prefix, "Harddisk", first);
            else if (str_starts(last, "\\DR"))
                put_disp(disp, "%s%s%d", prefix, "Harddisk", first);
            else
                put_disp(disp, "%s%s%d", prefix, "Unknown", first);
            return first;
        }
        int n = read_extents(dosname, "finddrive");
        // A volume without readable extents is left out and the walk continues.
        if (n <= 0) continue;
        // Extent 0 is answered now, so the next call starts at index 1.
        if (n >= 2) *extent = 1;
        int d = ext_disk(0);
        int v = tail_number(last);
        const char *kind;
        if (str_starts(last, "\\Volume"))
            kind = "\\Dms";
        else if (str_starts(last, "\\Stripe"))
            kind = "\\Dmt";
        else if (str_starts(last, "\\Raid"))
            kind = "\\Dmr";
        else {
            // Here the volume number sits in the target's own name: "C:" on
            // "\Device\HarddiskVolume3" with its first extent on disk 1 gives "C:\Vol3\Dsk1".
            kind = "\\Vol";
            v = first;
        }
        put_disp(disp, "%s%s%d%s%d", prefix, kind, v, "\\Dsk", d);
        return d;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// Disk names

const char *getdskname(const char *devpath)
{
    // Failures are not reported, and the result is never null: a null path or unreadable volume
    // gives "Unknown". A volume of two extents starting on disk 0 gives "Harddisk0[2]".
    int n = devpath ? read_extents(devpath, nullptr) : -1;
    if (n <= 0)
        std::snprintf(ds().dskname, sizeof ds().dskname, "Unknown");
    else if (n == 1)
        std::snprintf(ds().dskname, sizeof ds().dskname, "Harddisk%d", ext_disk(0));
    else
        std::snprintf(ds().dskname, sizeof ds().dskname, "Harddisk%d[%d]", ext_disk(0), n);
    return ds().dskname;
}

// ---------------------------------------------------------------------------------------
// Command devices

int cmdname_selects(const char *given, const char *full)
{
    if (!given || !full) return 0;
    size_t n = std::strlen(given);
    if (std::strlen(full) < n || strncasecmp(given, full, n) != 0) return 0;
    // A name that stopped inside a number would select another array's or LDEV's device.
    return full[n] == 0 || full[n] == '-' || (n && given[n - 1] == '-');
}

static void full_cmdname(char *out, size_t size, const sdev_info *in)
{
    if (in->muflag)
        std::snprintf(out, size, "%s-%d-%d-%s-%d", "\\\\.\\CMD", in->serial, in->ldev, in->port, in->mun);
    else
        std::snprintf(out, size, "%s-%d-%d-%s", "\\\\.\\CMD", in->serial, in->ldev, in->port);
}

static const char *volume_drive(const char *name, char *out, size_t size)
{
    // Only the first extent counts: a volume spanning several disks resolves to the disk where it
    // begins.
    if (read_extents(name, nullptr) <= 0) return nullptr;
    std::snprintf(out, size, "\\\\.\\PhysicalDrive%d", ext_disk(0));
    return out;
}

// One walk over the physical drives; the first command device that the name selects.
static const char *scan_cmd(const char *name)
{
    const char *st = nullptr;
    char dev[256], full[128];
    while (finddosdev(&st, "PhysicalDrive", dev, sizeof dev)) {
        sdev_info *in = sdev_inq83(0, 0, 0, dev);
        if (!in || in == SDEV_NODEV || !in->cmddev) continue;
        full_cmdname(full, sizeof full, in);
        if (cmdname_selects(name, full)) {
            std::snprintf(ds().hdr, sizeof ds().hdr, "%s", dev);
            return ds().hdr;
        }
    }
    return nullptr;
}

const char *fntophdr(const char *name)
{
    if (!name) return nullptr;
    if (!str_starts(name, "\\\\.\\CMD")) return volume_drive(name, ds().hdr, sizeof ds().hdr);
    // Each call scans the drives afresh, unlike cmdtophdr, and a miss costs one wait and a second
    // scan before null is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        dosdev_drop(); // so that newly arrived drives are seen
        const char *r = scan_cmd(name);
        if (r) return r;
        if (attempt == 0) {
            osd_sleep(PNP_WAIT_TICKS);
            qarndg_logf("fntophdr : waits for PnP and try re-scanning.\n");
        }
    }
    return nullptr;
}

const char *cmdtophdr(const char *name)
{
    if (!name) return nullptr;
    if (!str_starts(name, "\\\\.\\CMD")) return volume_drive(name, ds().cmdhdr, sizeof ds().cmdhdr);
    if (!ds().cmdbuilt) {
        // Set before the walk, so even an empty list is kept. Drives that arrive later are not
        // seen until sqw_drv_reset clears the flag.
        ds().cmdbuilt = true;
        const char *st = nullptr;
        char dev[256];
        while (finddosdev(&st, "PhysicalDrive", dev, sizeof dev)) {
            sdev_info *in = sdev_inq83(0, 0, 0, dev);
            if (!in || in == SDEV_NODEV || !in->cmddev) continue;
            // A path that does not fit is skipped, not cut, since a shortened one would name
            // another device; it also keeps the copy below within bounds.
            if (std::strlen(dev) >= sizeof(cmdnode::drive)) continue;
            cmdnode n{};
            n.serial = in->serial;
            n.ldev = in->ldev;
            n.muflag = in->muflag;
            n.mun = in->mun;
            std::snprintf(n.port, sizeof n.port, "%s", in->port);
            std::memcpy(n.drive, dev, std::strlen(dev) + 1);
            ds().cmdlist.push_back(n);
        }
    }
    char full[128];
    for (auto &n : ds().cmdlist) {
        // The stored parts go back into an sdev_info so that both lookups match against names from
        // the same formatter.
        sdev_info in{};
        in.serial = n.serial;
        in.ldev = n.ldev;
        in.muflag = uint8_t(n.muflag);
        in.mun = n.mun;
        std::snprintf(in.port, sizeof in.port, "%s", n.port);
        full_cmdname(full, sizeof full, &in);
        if (cmdname_selects(name, full)) {
            std::snprintf(ds().cmdhdr, sizeof ds().cmdhdr, "%s", n.drive);
            return ds().cmdhdr;
        }
    }
    return nullptr;
}

void sqw_drv_reset()
{
    // Nothing to reset before first use, and testing ds_ptr directly avoids creating the state.
    // The object itself stays, so pointers returned earlier remain valid.
    if (!ds_ptr) return;
    ds().next = 0;
    ds().last = -1;
    ds().cmdbuilt = false;
    ds().cmdlist.clear();
}

void sqarnwin_reset()
{
    sqw_calls_reset();
    sqw_scsi = sqw_scsi_host;
    sqw_inq_reset();
    sqw_mnt_reset();
    sqw_vol_reset();
    sqw_drv_reset();
}
