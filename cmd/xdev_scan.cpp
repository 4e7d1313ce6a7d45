// The -x scans: command devices by their system data signature (findcmddev), the devices of
// SCSI ports (portscan), physical drives with their array identity (drivescan), and the
// listing of mounted drives that mount shows without arguments.
//
// The scans never fail as a whole: a device that cannot be opened or answers nothing is
// skipped or shown in a short form.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cmd/ctlmain.h"
#include "cmd/xdev.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/usermsg.h"
#include "osd/sqarnmp.h"
#include "osd/sqarnwin.h"

// ---- shared helpers ------------------------------------------------------------------------

int xdev_range(const char *word, int *first, int *last)
{
    // The outputs are written only on success: when the first number cannot be read, first and
    // last keep whatever the caller had in them.
    const char *rest = nullptr;
    int a = devnum_parse(word, &rest, nullptr);
    if (a < 0) return -1;
    // A missing or unreadable second number turns the range into a single device, so it is not an
    // error. Ends given in reverse are put in order: 5 and then 2 gives first 2, last 5.
    int b = rest ? devnum_parse(rest, nullptr, nullptr) : -1;
    if (b < 0) b = a;
    *first = a < b ? a : b;
    *last = a < b ? b : a;
    return 0;
}

namespace {

// The range argument of a scan: 0, or -2 / -3 with the sub-command's usage text.
int scan_range(int argc, char **argv, const char *what, int *first, int *last)
{
    if (argc < 2) {
        umsg_err("%s: requires '%s' as argument.\n", argv[0], what);
        return EX_REQARG;
    }
    if (xdev_range(argv[1], first, last) != 0) {
        umsg_err("%s: requires '%s' as argument.\n", argv[0], what);
        return EX_INVARG;
    }
    return 0;
}

// Any negative result of rdcmdsig passes silently, so callers can try every name they come across;
// serial 0 still counts as found.
void show_cmddev(const char *name)
{
    int32_t serial = rdcmdsig(name);
    if (serial >= 0) umsg_out("cmddev of Ser#%8d = %s\n", serial, name);
}

// A text field of inquiry bytes, at most n characters, ending at a 0 byte.
void inq_text(char *out, const uint8_t *p, int n)
{
    // The terminator lands at out[n] when no 0 byte comes earlier, so out needs n + 1 bytes. That
    // is why the callers pass 7 for an array of 8 and 15 for one of 16.
    int i = 0;
    for (; i < n && p[i] != 0; ++i) out[i] = char(p[i]);
    out[i] = 0;
}

// Any value outside the three known ones, not only 0, reads as "NONE".
const char *attr_name(uint8_t b)
{
    switch (b) {
    case VATTR_SMPL: return "SMPL";
    case VATTR_PVOL: return "P-VOL";
    case VATTR_SVOL: return "S-VOL";
    default: return "NONE";
    }
}

void show_extended(const sdev_info &s)
{
    char group[64];
    // ext[2] selects the form of the group text. For 0x10 to 0x12, ext[0] and ext[1] are the high
    // and low byte of one number, so 1 and 44 give 300; in the default form they are printed as a
    // pair.
    int k = s.ext[2], g1 = s.ext[0], g2 = s.ext[1];
    switch (k) {
    case 0: std::snprintf(group, sizeof group, "UNMAP[Group %05d]", 0); break;
    case 0x11: std::snprintf(group, sizeof group, "SNAPS[PoolID %04d]", g1 * 256 + g2); break;
    case 0x12: std::snprintf(group, sizeof group, "A-LUN[PoolID %04d]", g1 * 256 + g2); break;
    case 0x10: std::snprintf(group, sizeof group, "E-LUN[Group %05d]", g1 * 256 + g2); break;
    default: std::snprintf(group, sizeof group, "RAID%X[Group %2d-%2d]", k, g1, g2); break;
    }
    // 255 in ext[6] means there is no CTGID to show.
    if (s.ext[6] == 255)
        umsg_out("              %s SSID = 0x%02X%02X\n", group, s.ext[3], s.ext[4]);
    else
        umsg_out("              %s SSID = 0x%02X%02X CTGID = %2d\n", group, s.ext[3], s.ext[4], s.ext[6]);
}

// Prints one drive in as much detail as its answers allow: address first, then inquiry data, then
// array identity. Each step that yields nothing ends the output with a shorter form.
void drivescan_drive(int d)
{
    SCSI_ADDRESS *a = getscport(1, d);
    // This marker is not a real address, so it must be ruled out before the pointer is read. It
    // leaves the drive out entirely, while a null pointer still gets an "Unknown" line.
    if (a == SCSI_ADDR_NODEV) return;
    if (a == nullptr) {
        umsg_out("Harddisk%2d -> Unknown\n", d);
        return;
    }
    // Working on a copy keeps the printed address independent of what the later queries do to the
    // storage behind the pointer.
    SCSI_ADDRESS addr = *a;
    int init = 0;
    const uint8_t *inq = getinqinfo(1, addr.PortNumber, addr.PathId, addr.TargetId, addr.Lun, &init);
    if (!inq) {
        umsg_out("Harddisk%2d... Port[%2d] PhId[%2d] TId[%3d] Lun[%3d]\n", d, addr.PortNumber, addr.PathId,
                 addr.TargetId, addr.Lun);
        return;
    }
    char vendor[8], product[16];
    inq_text(vendor, inq + 8, 7);
    inq_text(product, inq + 16, 15);
    sdev_info *s = sdev_inq83(0, 0, d, nullptr);
    // Both conditions are needed: a drive with initiator 255 that does return an array identity
    // still gets the full listing below.
    if (s == nullptr && init == 255) {
        umsg_out("Harddisk%2d... Port[%2d] .....Internal Device...... [%-7s] [%-15s]\n", d, addr.PortNumber,
                 vendor, product);
        return;
    }
    umsg_out("Harddisk%2d... Port[%2d] PhId[%2d] TId[%3d] Lun[%3d] [%-7s] [%-15s]\n", d, addr.PortNumber,
             addr.PathId, addr.TargetId, addr.Lun, vendor, product);
    if (s == SDEV_NODEV) {
        umsg_err("              This device is NOT configured.\n");
        return;
    }
    // With no identity to add, the address line above stands alone.
    if (s == nullptr) return;
    umsg_out("              Port[%s] Ser#[%8d] LDEV#[%4d(0x%03X)]\n", s->port, s->serial, s->ldev, s->ldev);
    // attr[0] belongs to QARN and attr[1] to attr[3] to MU#0 to MU#2; the line is left out when
    // all four are 0.
    if (s->attr[0] || s->attr[1] || s->attr[2] || s->attr[3])
        umsg_out("              QARN = %s  NEXALF[MU#0 = %s MU#1 = %s MU#2 = %s]\n", attr_name(s->attr[0]),
                 attr_name(s->attr[1]), attr_name(s->attr[2]), attr_name(s->attr[3]));
    if (s->extflag) show_extended(*s);
}

} // namespace

int xcmd_findcmddev(const char *, int argc, char **argv)
{
    int first = 0, last = 0;
    int rc = scan_range(argc, argv, "drive#(0-N)", &first, &last);
    if (rc != 0) return rc;
    char name[300];
    // The range argument limits only this pass over physical drives. The drive letters and volumes
    // below are walked in full, so one device can be reported under several names.
    for (int d = first; d <= last; ++d) {
        std::snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%d", d);
        show_cmddev(name);
    }
    for (int d = 1; d <= 26; ++d) {
        if (!isfixdrive(1, d)) continue;
        // 64 + d maps 1 to 'A' and 26 to 'Z'.
        std::snprintf(name, sizeof name, "\\\\.\\%c:", 64 + d);
        show_cmddev(name);
    }
    // st carries the position of the walk from call to call and must start as null.
    const char *st = nullptr;
    while (finddosdev(&st, "Volume{", name, sizeof name)) show_cmddev(name);
    return 0;
}

int xcmd_portscan(const char *, int argc, char **argv)
{
    int first = 0, last = 0;
    int rc = scan_range(argc, argv, "Port#(0-N)", &first, &last);
    if (rc != 0) return rc;
    for (int p = first; p <= last; ++p) {
        int bus = 0, init = 0;
        // The first entry is fetched before the heading is printed, both to learn the initiator
        // number and to leave out ports without entries.
        const SCSI_INQUIRY_DATA *e = nxtinqinfo(p, &bus, nullptr, &init);
        if (!e) continue;
        // For example, 7 is headed as SCSI and 40 as Fibre, while 255 has a heading of its own.
        if (init == 255)
            umsg_out("PORT[%2d] IID [%3d] Internal or Fibre Devices\n", p, init);
        else if (init >= 0 && init <= 15)
            umsg_out("PORT[%2d] IID [%2d] SCSI Devices\n", p, init);
        else
            umsg_out("PORT[%2d] IID [%2d] Fibre Devices\n", p, init);
        for (; e; e = nxtinqinfo(p, &bus, e, &init)) {
            // The inquiry bytes of an entry: the vendor at 8, the product at 16, as far as
            // the entry holds them.
            uint8_t inq[32] = {};
            // The copy is bounded by both the entry's length and the buffer, and the rest stays 0.
            // An entry of 20 bytes thus shows at most four product characters, from bytes 16 to
            // 19.
            std::memcpy(inq, e->InquiryData,
                        e->InquiryDataLength < sizeof inq ? e->InquiryDataLength : sizeof inq);
            char vendor[8], product[16];
            inq_text(vendor, inq + 8, 7);
            inq_text(product, inq + 16, 15);
            umsg_out("         PhId[%2d] TId[%3d] Lun[%3d] [%-7s] [%-15s] %s\n", e->PathId, e->TargetId,
                     e->Lun, vendor, product, e->DeviceClaimed ? "...Claimed" : "");
        }
    }
    return 0;
}

int xcmd_drivescan(const char *, int argc, char **argv)
{
    int first = 0, last = 0;
    int rc = scan_range(argc, argv, "drive#(0-N)", &first, &last);
    if (rc != 0) return rc;
    for (int d = first; d <= last; ++d) drivescan_drive(d);
    return 0;
}

// ---- the mount listing ---------------------------------------------------------------------

void drivescan_list_mounts()
{
    // Counts rows across all letters, so the heading is printed before rows 0, 20, 40 and so on,
    // and not at all when nothing is listed.
    int listed = 0;
    char name[300];
    for (int d = 1; d <= 26; ++d) {
        char prefix[4];
        std::snprintf(prefix, sizeof prefix, "%c:", 64 + d);
        const char *st = nullptr;
        while (finddosdev(&st, prefix, name, sizeof name)) {
            const char *dos = name + 4; // without "\\.\"
            const char *t = qrydrive(0, d, dos);
            if (!t) continue;
            // The target text is kept in a local copy because it is parsed here and printed again
            // at the end of the loop body.
            char target[256];
            std::snprintf(target, sizeof target, "%s", t);
            const char *rest = nullptr;
            const char *part = nullptr;
            int disk = devnum_parse(target, &rest, &part);
            if (disk < 0) continue;
            char device[256], partition[256] = "";
            std::snprintf(device, sizeof device, "%s", part);
            // The length 10 covers the backslash and "Partition". If this does not match or no
            // number follows, partition stays empty and the row takes the form without a port.
            if (rest && std::strncmp(rest, "\\Partition", 10) == 0) {
                const char *part2 = nullptr;
                if (devnum_parse(rest, nullptr, &part2) >= 0)
                    std::snprintf(partition, sizeof partition, "%s", part2);
            }
            if (listed++ % 20 == 0)
                umsg_out("Drive  FS_name  VOL_name   Device     Partition    ... Port PathID Targ "
                         "Lun\n");
            // "Unknown" stays when the volume gives no format information; "Null" marks a volume
            // that answered but has an empty label.
            char fs[16] = "Unknown", label[104] = "Unknown";
            if (const volinfo *v = getvolfmt(0, d, dos)) {
                std::snprintf(fs, sizeof fs, "%s", v->fsname);
                std::snprintf(label, sizeof label, "%s", v->label[0] ? v->label : "Null");
            }
            SCSI_ADDRESS *a = nullptr;
            // Only a fixed drive with a partition is asked for its SCSI address. Otherwise a stays
            // null and joins the no-device marker in the else branch.
            if (partition[0] && isfixdrive(1, d)) a = getscport(0, disk);
            if (a && a != SCSI_ADDR_NODEV) {
                SCSI_ADDRESS addr = *a;
                int init = 0;
                // Only whether inquiry data exists matters here: without it the row stops after
                // the port number.
                if (getinqinfo(0, addr.PortNumber, addr.PathId, addr.TargetId, addr.Lun, &init))
                    umsg_out("%-6s %-8s %-10s %-10s %-11s  ... %4d %6d %4d %3d\n", dos, fs, label, device,
                             partition, addr.PortNumber, addr.PathId, addr.TargetId, addr.Lun);
                else
                    umsg_out("%-6s %-8s %-10s %-10s %-11s  ... %4d\n", dos, fs, label, device, partition,
                             addr.PortNumber);
            } else {
                // Drops the first 8 characters, the length of "\Device\"; the length test keeps
                // the offset inside shorter targets.
                const char *shown = std::strlen(target) > 8 ? target + 8 : "";
                umsg_out("%-6s %-8s %-10s %-22s  ... %s\n", dos, fs, label, shown, getdskname(name));
            }
        }
    }
}
