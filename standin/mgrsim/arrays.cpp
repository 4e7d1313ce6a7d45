// The command devices of a running mgrsim, served by the array model on a thread of its own.
#include "standin/mgrsim/arrays.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "lib/general.h"
#include "lib/names.h"
#include "lib/wire/cmdblk.h"
#include "osd/hostroot.h"

namespace {

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else
            cur += c;
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// The number after a prefix of a name, or -1.
long number_after(const std::string &name, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    if (name.size() <= n || name.compare(0, n, prefix) != 0) return -1;
    char *end = nullptr;
    const long v = std::strtol(name.c_str() + n, &end, 10);
    return end == name.c_str() + n || v < 0 ? -1 : v;
}

// The serial that a disk's system data block names, 0 for none.
uint32_t sysdata_serial(const dsk_disk &d)
{
    auto it = d.blocks.find(SYSDATA_LBA0);
    if (it == d.blocks.end()) return 0;
    const int32_t s = ebcdic2int(it->second.data() + SD_SERIAL);
    return s > 0 ? uint32_t(s) : 0;
}

std::string hex_of(const std::vector<uint8_t> &v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : v) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

bool write_text(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::trunc);
    f << text;
    return bool(f);
}

// The command device of an array that the scenario does not describe, at a given drive.
int make_cmddisk(const sim_array &a, const std::string &name, int drive, int adapter, int target, dsk_disk &d,
                 std::string *err)
{
    long ldev = -1;
    const std::string cmd = "\\\\.\\CMD-" + std::to_string(a.serial) + "-";
    if (name.compare(0, cmd.size(), cmd) == 0) ldev = number_after(name, cmd.c_str());
    int port = -1;
    for (const auto &[n, l] : a.ldevs)
        if (l.cmddev && (ldev < 0 || n == ldev)) {
            ldev = n;
            port = l.port;
            break;
        }
    if (ldev < 0) ldev = 0;
    const char *label = port >= 0 ? port_label(port % 10000) : nullptr;
    std::ostringstream rec;
    rec << "disk drive=" << drive << " family=S3 serial=" << a.serial << " ldev=" << ldev
        << " port=" << (label ? label : "CL1-A") << " cmddev=1 adapter=" << adapter << " target=" << target
        << '\n';
    scenario s;
    if (scn_parse(rec.str(), s, err) != 0) return -1;
    return dsk_make_disk(s.records.front(), d, err);
}

// Adds the disks' lines to the adapter descriptions, keeping the lines of other drives that
// another server wrote there.
int describe(mgrsim_arrays &a, const std::map<int, int> &initiators)
{
    std::map<int, std::vector<const dsk_disk *>> by_adapter;
    for (const dsk_disk &d : a.sim.disks) {
        std::string path;
        const std::string name = "PhysicalDrive" + std::to_string(d.drive);
        if (hostroot_entry("dosdevices", name.c_str(), path) != 0) return -1;
        if (!exists(path)) a.created.push_back(path);
        const std::string target =
            "\\Device\\Harddisk" + std::to_string(d.drive) + "\\DR" + std::to_string(d.drive) + "\n";
        if (!write_text(path, target)) return -1;
        by_adapter[d.adapter].push_back(&d);
    }
    for (const auto &[adapter, disks] : by_adapter) {
        std::string path;
        const std::string name = "scsi" + std::to_string(adapter);
        if (hostroot_entry("adapters", name.c_str(), path) != 0) return -1;
        std::vector<std::string> lines;
        if (exists(path)) {
            std::ifstream f(path);
            for (std::string l; std::getline(f, l);) lines.push_back(l);
        } else
            a.created.push_back(path);
        std::set<int> mine;
        for (const dsk_disk *d : disks) mine.insert(d->drive);
        std::string text;
        for (const std::string &l : lines) {
            const size_t at = l.find(" drive=");
            if (l.rfind("dev ", 0) == 0 && at != std::string::npos &&
                mine.count(std::atoi(l.c_str() + at + 7)))
                continue;
            text += l + "\n";
        }
        const auto it = initiators.find(adapter);
        const int init = it == initiators.end() ? 7 : it->second;
        for (const dsk_disk *d : disks) {
            const std::string bus = "bus id=" + std::to_string(d->bus) + " ";
            if (text.find(bus) == std::string::npos && text.find("\n" + bus) == std::string::npos)
                text.insert(0, bus + "initiator=" + std::to_string(init) + "\n");
            char line[128];
            std::snprintf(line, sizeof line, "dev bus=%d path=%d target=%d lun=%d claimed=%d drive=%d",
                          d->bus, d->path, d->target, d->lun, d->claimed ? 1 : 0, d->drive);
            text += std::string(line) + " inquiry=" + hex_of(d->inq) + " page83=" + hex_of(d->vpd83) + "\n";
        }
        if (!write_text(path, text)) return -1;
    }
    return 0;
}

} // namespace

bool mgrsim_drive_served(int drive)
{
    std::string path;
    const std::string name = "PhysicalDrive" + std::to_string(drive);
    if (hostroot_entry("devices", name.c_str(), path) != 0) return false;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return false;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return up;
}

int mgrsim_arrays_start(mgrsim_arrays &a, const scenario &scn, sim_model &m, const sim_instance &in,
                        std::FILE *err)
{
    disksim described;
    std::string why;
    if (dsk_load(scn, described, &why) != 0) {
        std::fprintf(err, "mgrsim: the scenario's disks: %s\n", why.c_str());
        return -1;
    }
    std::set<int> taken;     // drives of the scenario's records
    std::set<uint32_t> have; // arrays with a command device record
    for (const dsk_disk &d : described.disks) taken.insert(d.drive);
    {
        std::lock_guard<std::mutex> lk(m.mu);
        for (dsk_disk &d : described.disks) {
            const uint32_t serial = sysdata_serial(d);
            if (!serial || !m.arrays.count(serial)) continue;
            have.insert(serial);
            if (mgrsim_drive_served(d.drive)) {
                std::fprintf(err, "mgrsim: \\\\.\\PhysicalDrive%d (array %u) is served by another process\n",
                             d.drive, serial);
                continue;
            }
            a.sim.disks.push_back(std::move(d));
        }
        // The drives and the adapter of the devices the scenario does not describe.
        int adapter = 1;
        for (std::string path;; ++adapter) {
            const std::string name = "scsi" + std::to_string(adapter);
            if (hostroot_entry("adapters", name.c_str(), path) != 0 || !exists(path)) break;
        }
        int next = MGRSIM_FIRST_DRIVE, target = 0;
        auto free_drive = [&](int d) {
            return d >= 0 && d <= 999 && !taken.count(d) && !mgrsim_drive_served(d);
        };
        for (uint32_t serial : in.units) {
            auto it = m.arrays.find(serial);
            if (it == m.arrays.end() || have.count(serial)) continue;
            sim_array &arr = it->second;
            std::vector<std::string> names = split(arr.cmddev, ',');
            if (names.empty()) names.emplace_back();
            std::string drives;
            for (const std::string &name : names) {
                int drive = int(number_after(name, "\\\\.\\PhysicalDrive"));
                if (!free_drive(drive)) {
                    while (next <= 999 && !free_drive(next)) ++next;
                    drive = next;
                }
                if (drive > 999) {
                    std::fprintf(err, "mgrsim: no free drive for a command device of array %u\n", serial);
                    return -1;
                }
                taken.insert(drive);
                dsk_disk d;
                if (make_cmddisk(arr, name, drive, adapter, target++, d, &why) != 0) {
                    std::fprintf(err, "mgrsim: the command device of array %u: %s\n", serial, why.c_str());
                    return -1;
                }
                a.sim.disks.push_back(std::move(d));
                drives +=
                    (drives.empty() ? "" : ",") + std::string("\\\\.\\PhysicalDrive") + std::to_string(drive);
            }
            arr.cmddev = drives;
            have.insert(serial);
        }
    }
    if (a.sim.disks.empty()) return 0;
    dsk_attach_model(a.sim, &m);
    if (describe(a, described.initiators) != 0) {
        std::fprintf(err, "mgrsim: cannot describe the command devices below %s\n", hostroot_dir().c_str());
        mgrsim_arrays_stop(a);
        return -1;
    }
    if (dsk_serve_start(a.sim) != 0) {
        std::fprintf(err, "mgrsim: cannot serve the command devices below %s\n", hostroot_dir().c_str());
        mgrsim_arrays_stop(a);
        return -1;
    }
    a.serving = true;
    for (const dsk_disk &d : a.sim.disks) {
        std::string path;
        const std::string name = "PhysicalDrive" + std::to_string(d.drive);
        if (hostroot_entry("devices", name.c_str(), path) == 0) a.created.push_back(path);
    }
    return 0;
}

void mgrsim_arrays_stop(mgrsim_arrays &a)
{
    if (a.serving) dsk_serve_stop(a.sim);
    a.serving = false;
    for (const std::string &p : a.created) ::unlink(p.c_str());
    a.created.clear();
}
