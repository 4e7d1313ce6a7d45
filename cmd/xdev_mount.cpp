// The -x sub-commands that prepare a volume for a pair operation: sync and syncd flush
// drives, mount points, physical disks and volumes; umount and umountd take a drive letter
// or directory off its volume; mount puts a disk partition or a volume on one, or lists what
// is mounted. All of it goes through the Windows device layer (osd/sqarnwin.h).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmd/ctlmain.h"
#include "cmd/xdev.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "lib/usermsg.h"
#include "osd/hostroot.h"
#include "osd/sqarnfl.h"
#include "osd/sqarnmp.h"
#include "osd/sqarnwin.h"
#include "osd/strprefix.h"

namespace {

constexpr int32_t DELAYED_WAIT = 3000; // ticks: the delayed I/O of a dismount (30 s)

const char *const ldm[4] = {"\\Vol", "\\Dms", "\\Dmt", "\\Dmr"};

// drive_flush's result for a drive that is mounted as no disk or file system (unmount form).
const char *const FLUSH_NOFS = reinterpret_cast<const char *>(1);

struct mount_state {
    char result[600]; // drive_flush, mount_drive, umount_drive
};
mount_state ms;

// An "ERROR:" text goes to standard error and to the log.
void error_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void error_line(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    usermsg_vprint(ctl_msgon, stderr, fmt, ap);
    va_end(ap);
    va_start(ap, fmt);
    qarndg_vlogf(fmt, ap);
    va_end(ap);
}

// A drive word: A: to Z:, optionally followed by a backslash and a directory.
bool drive_word(const char *w)
{
    if (!(w[0] >= 'A' && w[0] <= 'Z' && w[1] == ':')) return false;
    return w[2] == 0 || (w[2] == '\\' && w[3] != 0);
}

void drive_usage(const char *sub) { umsg_err("%s: requires 'A-Z:' or 'A-Z:\\DIR' as argument.\n", sub); }

void sync_usage(const char *sub)
{
    umsg_err("%s: requires 'A-Z:'or'drive#(0-N)'or'all' as argument.\n", sub);
    umsg_err("%s: requires 'A-Z:'or'A-Z:\\DIR'or'%s#,%s#,%s#,%s#,Volume{}'or'all' as argument for "
             "Windows2000/2003/2008/2012.\n",
             sub, ldm[0], ldm[1], ldm[2], ldm[3]);
}

// The Volume{...} device path and NT target of an LDM volume word with number n; false with
// the built NT name in built when no volume matches.
bool ldm_lookup(const char *word, int n, char *devpath, char *target, char *built, size_t bsz)
{
    const char *st = nullptr;
    char last[64];
    if (str_starts(word, "\\Dms") || str_starts(word, "\\Dmt") || str_starts(word, "\\Dmr")) {
        const char *kind = str_starts(word, "\\Dms") ? "Volume"
            : str_starts(word, "\\Dmt")              ? "Stripe"
                                                     : "Raid";
        std::snprintf(last, sizeof last, "\\%s%d", kind, n);
        std::snprintf(built, bsz, "\\Device\\HarddiskDmVolumes%s", last);
        return findLDMobj(&st, "\\Device\\HarddiskDmVolumes", last, devpath, target) != 0;
    }
    std::snprintf(built, bsz, "\\Device\\HarddiskVolume%d", n);
    return findLDMobj(&st, built, nullptr, devpath, target) != 0;
}

bool is_ldm(const char *word)
{
    for (const char *p : ldm)
        if (str_starts(word, p)) return true;
    return false;
}

void remove_definition(const char *word, const char *target)
{
    defdosdev(DDD_REMOVE_DEFINITION, word, target);
}

// The lock test of device d: true to go on. drive: the texts of the drive step.
bool lock_test(const char *d, int sync, int wait, bool drive)
{
    int r = setioctl(d, sync ? 6 : 5);
    switch (r) {
    case 0:
        if (drive)
            error_line("ERROR: Couldn't flush to LogicalDrive[%s] due to an error.\n", d);
        else
            error_line("ERROR: Couldn't flush to [%s] drive due to an error.\n", d);
        return false;
    case -1: error_line("ERROR: Couldn't unmount [%s] due to be opening.\n", d); return false;
    case 2: umsg_err("WARNING: Only flushed to [%s] drive due to be opening.\n", d); return true;
    default:
        if (wait >= 0) {
            setioctl(d, 7);
            if (wait > 0) osd_sleep(wait);
        }
        return true;
    }
}

} // namespace

// Flushes (sync 1) or unmount-tests (sync 0) a drive or mount point (by drive), or a volume
// or physical drive; wait -1 no wait step, 0 a wait step without sleeping, else ticks.
const char *drive_flush(int sync, int bydrive, int n, const char *name, int wait)
{
    char dev[600];
    char dn[4];
    if (bydrive) {
        if (!name) {
            std::snprintf(dn, sizeof dn, "%c:", 64 + n);
            name = dn;
        }
        const char *t = qrydrive(1, n, name);
        if (!t) {
            error_line("ERROR: %s is Not mountting as Harddisk or Filesystem.\n", name);
            return sync ? nullptr : FLUSH_NOFS;
        }
        char target[256];
        std::snprintf(target, sizeof target, "%s", t);
        std::snprintf(dev, sizeof dev, "\\\\.\\%s", name);
        if (!lock_test(dev, sync, wait, true)) return nullptr;
        const char *rest = nullptr;
        int disk = devnum_parse(target, &rest, nullptr);
        if (disk < 0) {
            error_line("ERROR: Could not find PhysicalDrive#\n");
            return nullptr;
        }
        if (rest && str_starts(rest, "\\Partition")) {
            std::snprintf(dev, sizeof dev, "\\\\.\\PhysicalDrive%d", disk);
            if (!lock_test(dev, sync, wait, false)) return nullptr;
        }
        std::snprintf(ms.result, sizeof ms.result, "%s", target);
        return ms.result;
    }
    char target[256];
    if (n < 0) {
        std::snprintf(dev, sizeof dev, "\\\\.\\%s", name);
        if (!qrydosdev(name, target, sizeof target)) {
            error_line("ERROR: %s: is undefined on the system.\n", name);
            return nullptr;
        }
    } else if (is_ldm(name)) {
        char vname[256], built[128];
        if (!ldm_lookup(name, n, vname, target, built, sizeof built)) {
            error_line("ERROR: %s: is undefined on the system.\n", built);
            return nullptr;
        }
        std::snprintf(dev, sizeof dev, "%s", vname);
    } else {
        std::snprintf(dev, sizeof dev, "\\\\.\\PhysicalDrive%d", n);
    }
    if (!lock_test(dev, sync, wait, false)) return nullptr;
    std::snprintf(ms.result, sizeof ms.result, "%s", dev);
    return ms.result;
}

// Mounts the partition (partition >= 0) or the volume word on the drive word; the mounted
// NT target, or null.
const char *mount_drive(int d, int disk, int partition, const char *volword, const char *word)
{
    if (const char *t = qrydrive(0, d, word)) {
        char have[256];
        std::snprintf(have, sizeof have, "%s", devname_short(t));
        error_line("ERROR: %s is already mountting on %s.\n", word, have);
        return nullptr;
    }
    char target[256];
    if (partition >= 0) {
        std::snprintf(target, sizeof target, "\\Device\\Harddisk%d\\Partition%d", disk, partition);
    } else if (str_starts(volword, "Volume{")) {
        if (!qrydosdev(volword, target, sizeof target)) {
            error_line("ERROR: %s: is undefined on the system.\n", volword);
            return nullptr;
        }
    } else {
        char vname[256], built[128];
        if (!is_ldm(volword) || !ldm_lookup(volword, disk, vname, target, built, sizeof built)) {
            error_line("ERROR: %s: is undefined on the system.\n", is_ldm(volword) ? built : volword);
            return nullptr;
        }
    }
    if (const char *other = phtoldrive(target)) {
        char shown[256];
        std::snprintf(shown, sizeof shown, "%s", devname_short(target));
        error_line("ERROR: %s is already mountting on %s.\n", shown, other);
        return nullptr;
    }
    char dev[300];
    if (partition >= 0) {
        std::snprintf(dev, sizeof dev, "\\\\.\\PhysicalDrive%d", disk);
        if (!setioctl(dev, 2)) {
            error_line("ERROR: Could not import Harddisk%d.\n", disk);
            return nullptr;
        }
    }
    if (!defdosdev(DDD_RAW_TARGET_PATH, word, target)) {
        qarndg_seterr(QDG_ERR_CALL, "ctlmain", __LINE__, "#DefineDosDevice", "%s", "mntdrive");
        qarndg_errreport();
        return nullptr;
    }
    if (!qrydrive(1, d, word)) {
        error_line("ERROR: %s Could not mount as Harddisk or Filesystem.\n", word);
        remove_definition(word, target);
        return nullptr;
    }
    if (partition < 0 && !std::getenv("USE_MOUNTVOL_P")) {
        // The new drive is dismounted once so that the system reads its file system afresh.
        std::snprintf(dev, sizeof dev, "\\\\.\\%s", word);
        if (!setioctl(dev, 4)) {
            error_line("ERROR: Couldn't be purging [%s] drive as new device.\n", dev);
            remove_definition(word, target);
            return nullptr;
        }
    }
    std::snprintf(ms.result, sizeof ms.result, "%s", target);
    return ms.result;
}

// Flushes and takes the drive word off its target: the target (or FLUSH_NOFS), or null.
const char *umount_drive(int d, const char *word, int wait)
{
    const char *r = drive_flush(0, 1, d, word, wait);
    if (!r) {
        error_line("ERROR: Could not sync LogicalDrive(%s)\n", word);
        return nullptr;
    }
    char target[sizeof ms.result] = "";
    if (r != FLUSH_NOFS) std::snprintf(target, sizeof target, "%s", r);
    if (!defdosdev(DDD_REMOVE_DEFINITION, word, nullptr)) {
        qarndg_seterr(QDG_ERR_CALL, "ctlmain", __LINE__, "#DefineDosDevice", "%s", "umntdrive");
        qarndg_errreport();
        return nullptr;
    }
    if (r == FLUSH_NOFS) return FLUSH_NOFS;
    std::snprintf(ms.result, sizeof ms.result, "%s", target);
    return ms.result;
}

namespace {

// Flushes every DOS name that prefix selects on drive d; skip_own leaves the drive's own
// name out. false when one failed; *found tells whether any name matched.
bool sync_names(int d, const char *prefix, int wait, bool skip_own, bool *found)
{
    bool ok = true;
    char name[300];
    const char *st = nullptr;
    while (finddosdev(&st, prefix, name, sizeof name)) {
        const char *dos = name + 4;
        if (skip_own && dos[2] == 0) continue;
        *found = true;
        const char *t = drive_flush(1, 1, d, dos, wait);
        if (t)
            umsg_out("[SYNC] %s %s\n", dos, devname_short(t));
        else
            ok = false;
    }
    return ok;
}

bool sync_all(int wait)
{
    int windrv = getwindrv();
    int instdrv = osd_instdrive();
    bool ok = true;
    for (int d = 1; d <= 26; ++d) {
        if (!qrydrive(1, d, nullptr)) continue;
        char prefix[4];
        std::snprintf(prefix, sizeof prefix, "%c:", 64 + d);
        bool found = false;
        ok &= sync_names(d, prefix, wait, d == windrv || d == instdrv, &found);
    }
    return ok;
}

} // namespace

int xcmd_sync(const char *, int argc, char **argv)
{
    const char *sub = argv[0];
    bool delayed = std::strcmp(sub, "syncd") == 0;
    int wait = delayed ? 0 : -1;
    if (argc < 2) {
        sync_usage(sub);
        return EX_REQARG;
    }
    int rc = 0;
    bool failed = false;
    for (int k = 1; k < argc; ++k) {
        const char *w = argv[k];
        if (drive_word(w)) {
            bool found = false;
            if (!sync_names(w[0] - 64, w, wait, false, &found)) failed = true;
            if (!found) {
                error_line("ERROR: couldn't find '%s' on the system.\n", w);
                failed = true;
            }
        } else if (str_starts(w, "Volume{")) {
            if (const char *p = drive_flush(1, 0, -1, w, wait))
                umsg_out("[SYNC] %s\n", p + 4);
            else
                failed = true;
        } else if (int n = devnum_parse(w, nullptr, nullptr); n >= 0) {
            if (const char *p = drive_flush(1, 0, n, w, wait))
                umsg_out("[SYNC] %s\n", p + 4);
            else
                failed = true;
        } else if (std::strcmp(w, "all") == 0) {
            if (!sync_all(wait)) failed = true;
        } else {
            sync_usage(sub);
            rc = EX_INVARG;
        }
    }
    if (failed && rc == 0) rc = EX_INVNAM;
    if (delayed && rc == 0) osd_sleep(DELAYED_WAIT);
    return rc;
}

int xcmd_umount(const char *, int argc, char **argv)
{
    const char *sub = argv[0];
    bool delayed = std::strcmp(sub, "umountd") == 0;
    if (argc < 2) {
        drive_usage(sub);
        return EX_REQARG;
    }
    const char *w = argv[1];
    if (!drive_word(w) || !hostroot_inside(w)) {
        drive_usage(sub);
        return EX_INVARG;
    }
    const char *r = umount_drive(w[0] - 64, w, delayed ? DELAYED_WAIT : -1);
    if (!r) return EX_INVNAM;
    if (r == FLUSH_NOFS)
        umsg_out("%s <-> %s\n", w, "Unmounted forcibly because of a lack of file system");
    else
        umsg_out("%s <-> %s\n", w, devname_short(r));
    return 0;
}

int xcmd_mount(const char *, int argc, char **argv)
{
    const char *sub = argv[0];
    if (argc < 2) {
        drivescan_list_mounts();
        return 0;
    }
    if (argc < 3) {
        umsg_err("%s: requires 'A-Z: hdisk# partition#' as argument.\n", sub);
        umsg_err("%s: requires 'A-Z: %s# or %s# or %s# or %s# or Volume{}' as argument for "
                 "Windows2000/2003/2008/2012.\n",
                 sub, ldm[0], ldm[1], ldm[2], ldm[3]);
        umsg_err("%s: requires 'A-Z:\\DIR %s# or %s# or %s# or %s# or Volume{}' as argument for "
                 "Windows2000/2003/2008/2012.\n",
                 sub, ldm[0], ldm[1], ldm[2], ldm[3]);
        return EX_REQARG;
    }
    const char *w = argv[1];
    if (!drive_word(w) || !hostroot_inside(w)) {
        drive_usage(sub);
        return EX_INVARG;
    }
    const char *vol = argv[2];
    int disk = -1, partition = -1;
    if (!str_starts(vol, "Volume{")) {
        const char *rest = nullptr;
        disk = devnum_parse(vol, &rest, nullptr);
        if (disk < 0) {
            umsg_err("%s: requires 'hdisk#(0-N)' as argument.\n", sub);
            umsg_err("%s: requires '%s# or %s# or %s# or %s# or Volume{}' as argument for "
                     "Windows2000/2003/2008/2012.\n",
                     sub, ldm[0], ldm[1], ldm[2], ldm[3]);
            return EX_INVARG;
        }
        partition = rest ? devnum_parse(rest, nullptr, nullptr) : -1;
        if (partition < 0 && argc > 3) partition = devnum_parse(argv[3], nullptr, nullptr);
    }
    const char *t = mount_drive(w[0] - 64, disk, partition, vol, w);
    if (!t) return EX_INVNAM;
    umsg_out("%s <+> %s\n", w, devname_short(t));
    return 0;
}
