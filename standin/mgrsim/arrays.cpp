// The arrays of a running mgrsim behind the command devices that the array host serves.
#include "standin/mgrsim/arrays.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "osd/hostroot.h"
#include "standin/disksim/disksim.h"

bool mgrsim_drive_served(int drive)
{
    std::string path;
    const std::string name = "PhysicalDrive" + std::to_string(drive);
    if (hostroot_entry("devices", name.c_str(), path) != 0) return false;
    sockaddr_un sa;
    unsigned len = 0;
    if (hostroot_sockaddr(path, &sa, &len) != 0) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), len) == 0;
    ::close(fd);
    return up;
}

int mgrsim_arrays_find(const scenario &scn, sim_model &m, const sim_instance &in, std::FILE *err)
{
    disksim described;
    std::string why;
    if (dsk_load(scn, described, &why) != 0) {
        std::fprintf(err, "mgrsim: the scenario's disks: %s\n", why.c_str());
        return -1;
    }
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
        for (const dsk_disk &d : described.disks) {
            const uint32_t serial = dsk_sysdata_serial(d);
            if (serial && m.arrays.count(serial) && reached_here(serial) && !mgrsim_drive_served(d.drive))
                return unserved(d);
        }
        // The array host chooses among every array of the scenario, on the adapter after the
        // described disks' (as disksim -a does).
        std::vector<uint32_t> serials;
        for (const auto &[serial, arr] : m.arrays) serials.push_back(serial);
        int adapter = 1;
        for (const dsk_disk &d : described.disks) adapter = std::max(adapter, d.adapter + 1);
        std::map<uint32_t, std::string> drives;
        if (dsk_cmddevs(described, m, serials, adapter, [](int) { return true; }, made, drives, &why) != 0) {
            std::fprintf(err, "mgrsim: %s\n", why.c_str());
            return -1;
        }
        for (const auto &[serial, names] : drives) m.arrays[serial].cmddev = names;
    }
    for (const dsk_disk &d : made)
        if (reached_here(dsk_sysdata_serial(d)) && !mgrsim_drive_served(d.drive)) return unserved(d);
    return 0;
}
