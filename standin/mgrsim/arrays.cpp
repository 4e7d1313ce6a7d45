// The command devices of a running mgrsim, served by the array model on a thread of its own.
#include "standin/mgrsim/arrays.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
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
    // One of two managers serves nothing: the array host serves every array's command
    // devices, by the same rule, and both managers reach the arrays there.
    const bool paired = !in.service.empty();
    auto unserved = [&](const dsk_disk &d) {
        std::fprintf(err, "mgrsim: \\\\.\\PhysicalDrive%d (array %u) is not served: start the array host first\n",
                     d.drive, dsk_sysdata_serial(d));
        return -1;
    };
    // The units that the instance reaches through names of its own (another manager's IP
    // command device) need no device here.
    auto reached_here = [&](uint32_t serial) {
        const auto u = std::find(in.units.begin(), in.units.end(), serial);
        return u != in.units.end() && size_t(u - in.units.begin()) >= in.cmddevs.size();
    };
    std::vector<dsk_disk> made;
    {
        std::lock_guard<std::mutex> lk(m.mu);
        for (dsk_disk &d : described.disks) {
            const uint32_t serial = dsk_sysdata_serial(d);
            if (!serial || !m.arrays.count(serial)) continue;
            if (paired) {
                if (reached_here(serial) && !mgrsim_drive_served(d.drive)) return unserved(d);
            } else if (mgrsim_drive_served(d.drive))
                std::fprintf(err, "mgrsim: \\\\.\\PhysicalDrive%d (array %u) is served by another process\n",
                             d.drive, serial);
            else
                a.sim.disks.push_back(d);
        }
        // The array host chooses among every array of the scenario; a mgrsim alone among its
        // own units, on drives and an adapter that nothing in the root holds yet.
        std::vector<uint32_t> serials;
        int adapter = 1;
        std::function<bool(int)> usable = [](int) { return true; };
        if (paired) {
            for (const auto &[serial, arr] : m.arrays) serials.push_back(serial);
        } else {
            serials = in.units;
            for (std::string path;; ++adapter) {
                const std::string name = "scsi" + std::to_string(adapter);
                if (hostroot_entry("adapters", name.c_str(), path) != 0 || !exists(path)) break;
            }
            usable = [](int d) { return !mgrsim_drive_served(d); };
        }
        std::map<uint32_t, std::string> drives;
        if (dsk_cmddevs(described, m, serials, adapter, usable, made, drives, &why) != 0) {
            std::fprintf(err, "mgrsim: %s\n", why.c_str());
            return -1;
        }
        for (const auto &[serial, names] : drives) m.arrays[serial].cmddev = names;
    }
    if (paired) {
        for (const dsk_disk &d : made)
            if (reached_here(dsk_sysdata_serial(d)) && !mgrsim_drive_served(d.drive)) return unserved(d);
        return 0;
    }
    for (dsk_disk &d : made) a.sim.disks.push_back(std::move(d));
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
