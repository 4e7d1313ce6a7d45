// The command devices of the arrays that no `disk` record describes, chosen by one rule for
// the array host (disksim -a), which serves every array of the scenario for the managers
// that share it, and for mgrsim, which finds them there.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "lib/general.h"
#include "lib/names.h"
#include "lib/wire/cmdblk.h"
#include "standin/arraysim/arraysim.h"
#include "standin/disksim/disksim.h"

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
        << " port=" << (label ? label : "CL1-A") << " cmddev=1 adapter=" << adapter << " target=" << target;
    // The other array family (type bytes 1 and 3) signs its system data block TYPE ZM, by
    // which the manager reads it as unit type 1.
    if (sim_unit_type(a) == 1) rec << " sysdata=ZM";
    rec << '\n';
    scenario s;
    if (scn_parse(rec.str(), s, err) != 0) return -1;
    return dsk_make_disk(s.records.front(), d, err);
}

} // namespace

uint32_t dsk_sysdata_serial(const dsk_disk &d)
{
    auto it = d.blocks.find(SYSDATA_LBA0);
    if (it == d.blocks.end()) return 0;
    const int32_t s = ebcdic2int(it->second.data() + SD_SERIAL);
    return s > 0 ? uint32_t(s) : 0;
}

int dsk_cmddevs(const disksim &described, const sim_model &m, const std::vector<uint32_t> &serials, int adapter,
                const std::function<bool(int)> &usable, std::vector<dsk_disk> &out,
                std::map<uint32_t, std::string> &drives, std::string *err)
{
    std::set<int> taken;     // drives of the scenario's records
    std::set<uint32_t> have; // arrays with a command device record
    for (const dsk_disk &d : described.disks) {
        taken.insert(d.drive);
        if (const uint32_t s = dsk_sysdata_serial(d)) have.insert(s);
    }
    int next = DSK_FIRST_CMDDRIVE, target = 0;
    auto free_drive = [&](int d) { return d >= 0 && d <= 999 && !taken.count(d) && usable(d); };
    for (uint32_t serial : serials) {
        auto it = m.arrays.find(serial);
        if (it == m.arrays.end() || have.count(serial)) continue;
        const sim_array &arr = it->second;
        std::vector<std::string> names = split(arr.cmddev, ',');
        if (names.empty()) names.emplace_back();
        std::string list;
        for (const std::string &name : names) {
            int drive = int(number_after(name, "\\\\.\\PhysicalDrive"));
            if (!free_drive(drive)) {
                while (next <= 999 && !free_drive(next)) ++next;
                drive = next;
            }
            if (drive > 999) {
                if (err) *err = "no free drive for a command device of array " + std::to_string(serial);
                return -1;
            }
            taken.insert(drive);
            dsk_disk d;
            std::string why;
            if (make_cmddisk(arr, name, drive, adapter, target++, d, &why) != 0) {
                if (err) *err = "the command device of array " + std::to_string(serial) + ": " + why;
                return -1;
            }
            out.push_back(std::move(d));
            list += (list.empty() ? "" : ",") + std::string("\\\\.\\PhysicalDrive") + std::to_string(drive);
        }
        drives[serial] = list;
        have.insert(serial);
    }
    return 0;
}

int dsk_host_load(const scenario &s, sim_model &model, bool arrays, disksim &sim, std::string *err)
{
    if (dsk_load(s, sim, err) != 0) return -1;
    if (arrays) {
        std::vector<uint32_t> serials;
        int adapter = 1;
        for (const auto &[serial, a] : model.arrays) serials.push_back(serial);
        for (const dsk_disk &d : sim.disks) adapter = std::max(adapter, d.adapter + 1);
        std::vector<dsk_disk> made;
        std::map<uint32_t, std::string> drives;
        if (dsk_cmddevs(sim, model, serials, adapter, [](int) { return true; }, made, drives, err) != 0) return -1;
        for (dsk_disk &d : made) sim.disks.push_back(std::move(d));
    }
    dsk_attach_model(sim, &model);
    return 0;
}
