// mountvol: the stand-in of the system's volume mount tool, over the emulation root's DOS
// names (dosdevices/) and mount table (mounts/table).
//   mountvol                      lists each volume with its drive letters and mount points
//   mountvol PATH \\?\Volume{..}\  mounts the volume at PATH (a drive root X:\ or a
//                                 directory X:\dir\ that exists)
//   mountvol PATH /D | /P         removes the mount point (/P also dismounts)
// Every run appends its arguments, tab-separated, to mounts/mountvol.log, so tests can see
// the argument vector it was given. A PATH that would leave the root is refused.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <strings.h>
#include <vector>

#include "osd/hostroot.h"
#include "osd/sqarnwin.h"

namespace {

// With a null name QueryDosDeviceA fills the buffer with all defined names, each ended by a NUL,
// and an empty string closes the list. The loop steps over each name and its NUL: for "C:"
// followed by "D:" it reads at 0, then at 3. A result of 0 gives an empty list.
std::vector<std::string> dos_names()
{
    std::vector<char> buf(1 << 20);
    uint32_t n = QueryDosDeviceA(nullptr, buf.data(), uint32_t(buf.size()));
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n && buf[i];) {
        out.emplace_back(&buf[i]);
        i += uint32_t(out.back().size()) + 1;
    }
    return out;
}

// An empty result means that the name has no definition or that the query failed. change() relies
// on this both to find an unknown volume and to see that a drive letter is free.
std::string target_of(const std::string &name)
{
    char t[1024];
    return QueryDosDeviceA(name.c_str(), t, sizeof t) ? std::string(t) : std::string();
}

// "\\?\Volume{...}\" or "Volume{...}" -> "Volume{...}"; empty when it names no volume.
std::string volume_of(std::string v)
{
    if (v.rfind("\\\\?\\", 0) == 0) v = v.substr(4);
    while (!v.empty() && v.back() == '\\') v.pop_back();
    // The trailing backslashes are already gone here, so one that remains means a path below the
    // volume, which is not a volume name.
    if (v.rfind("Volume{", 0) != 0 || v.find('\\') != std::string::npos) return "";
    return v;
}

// Requires the backslash too, so "C:" alone is refused. change() can therefore index path[0] and
// take a length of 3 for a drive root.
bool drive_path(const std::string &p)
{
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '\\';
}

int list()
{
    std::printf("Creates, deletes, or lists a volume mount point.\n\n"
                "MOUNTVOL [drive:]path VolumeName\n"
                "MOUNTVOL [drive:]path /D\n"
                "MOUNTVOL [drive:]path /P\n\n"
                "Possible values for VolumeName along with current mount points are:\n\n");
    auto names = dos_names();
    std::vector<mnttab_ent> tab(1024);
    int nt = mnttab_read(tab.data(), int(tab.size()));
    for (auto &n : names) {
        if (n.rfind("Volume{", 0) != 0) continue;
        std::string t = target_of(n);
        std::printf("    \\\\?\\%s\\\n", n.c_str());
        int shown = 0;
        for (auto &d : names) {
            // A drive letter belongs to the volume when both names resolve to the same target; no
            // table links them.
            if (d.size() == 2 && d[1] == ':' && target_of(d) == t) {
                std::printf("        %s\\\n", d.c_str());
                ++shown;
            }
        }
        // Directory mounts are matched by volume name instead, with the stored form reduced by
        // volume_of. A negative nt skips the loop, so the letters are still listed.
        for (int i = 0; i < nt; ++i) {
            if (volume_of(tab[i].volume) == n) {
                std::printf("        %s\n", tab[i].mpoint);
                ++shown;
            }
        }
        if (!shown) std::printf("        *** NO MOUNT POINTS ***\n");
        std::printf("\n");
    }
    return 0;
}

// Returns 1 so that a caller can pass it on as the exit status; usage errors in main give 2.
int fail(const char *why, const std::string &what)
{
    std::fprintf(stderr, "mountvol: %s: %s\n", why, what.c_str());
    return 1;
}

int change(std::string path, const std::string &arg)
{
    if (!drive_path(path)) return fail("not a drive path", path);
    // Upper-case letter and closing backslash give one form for the tests below: "c:\mnt" becomes
    // "C:\mnt\", and only a root has length 3.
    path[0] = char(std::toupper(static_cast<unsigned char>(path[0])));
    if (path.back() != '\\') path += '\\';
    std::string host;
    if (hostroot_map(path.c_str(), host) != 0) return fail("refused path", path);
    // A root is let through because its letter may be about to be assigned; a directory needs a
    // drive that exists.
    if (hostroot_drive_kind(path[0]) == DRIVE_NO_ROOT_DIR && path.size() > 3)
        return fail("no such drive", path);
    char dn[3] = {path[0], ':', 0};
    bool root = path.size() == 3;
    std::vector<mnttab_ent> tab(1024);
    int nt = mnttab_read(tab.data(), int(tab.size()));
    if (nt < 0) return fail("cannot read the mount table", "");
    bool remove = !strcasecmp(arg.c_str(), "/D") || !strcasecmp(arg.c_str(), "/P");
    if (remove) {
        if (root) {
            if (!DefineDosDeviceA(DDD_REMOVE_DEFINITION, dn, nullptr)) return fail("not mounted", path);
            return 0;
        }
        // Compacts the table in place: k never passes i, so no unread entry is overwritten. With
        // three entries and the second matching, the third moves to slot 1 and k ends at 2.
        // Repeated entries for the path all go.
        int k = 0;
        bool found = false;
        for (int i = 0; i < nt; ++i) {
            if (!strcasecmp(tab[i].mpoint, path.c_str()))
                found = true;
            else
                tab[k++] = tab[i];
        }
        if (!found) return fail("not mounted", path);
        return mnttab_write(tab.data(), k) == 0 ? 0 : fail("cannot write the mount table", "");
    }
    std::string vol = volume_of(arg);
    // A malformed name and an undefined volume both leave t empty and share one error.
    std::string t = vol.empty() ? "" : target_of(vol);
    if (t.empty()) return fail("no such volume", arg);
    if (root) {
        if (!target_of(dn).empty()) return fail("drive letter in use", path);
        // The letter gets the volume's own target, which is what list() compares, so a root needs
        // no mount table entry.
        return DefineDosDeviceA(DDD_RAW_TARGET_PATH, dn, t.c_str()) ? 0 : fail("cannot assign", path);
    }
    struct stat st;
    if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("no such directory", path);
    for (int i = 0; i < nt; ++i)
        if (!strcasecmp(tab[i].mpoint, path.c_str())) return fail("already a mount point", path);
    // The new entry goes to index nt, so nt must stay below the 1024 slots of tab.
    if (nt >= int(tab.size())) return fail("mount table full", path);
    std::snprintf(tab[nt].mpoint, sizeof tab[nt].mpoint, "%s", path.c_str());
    // Stored in the full form whichever form the argument had; list() strips it again.
    std::snprintf(tab[nt].volume, sizeof tab[nt].volume, "\\\\?\\%s\\", vol.c_str());
    return mnttab_write(tab.data(), nt + 1) == 0 ? 0 : fail("cannot write the mount table", "");
}

} // namespace

static const char usage_text[] =
    "usage: mountvol [PATH VolumeName | PATH /D | PATH /P]\n"
    "  without arguments lists the volumes with their drive letters and mount points;\n"
    "  PATH \\\\?\\Volume{...}\\ mounts the volume at PATH, PATH /D removes the mount point,\n"
    "  PATH /P also dismounts the volume\n"
    "  -h  this text\n";

int main(int argc, char **argv)
{
    if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "/?"))) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "mountvol: unknown option %s\n%s", argv[i], usage_text);
            return 2;
        }
    if (hostroot_fits() != 0) return 1;
    {
        // Written before the request is carried out, so a refused change leaves its line as well;
        // a run without arguments leaves an empty one. The block closes the log before the work
        // starts.
        std::ofstream log(hostroot_sub("mounts") + "/mountvol.log", std::ios::app);
        for (int i = 1; i < argc; ++i) log << (i > 1 ? "\t" : "") << argv[i];
        log << "\n";
    }
    if (argc == 1) return list();
    if (argc != 3) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    return change(argv[1], argv[2]);
}
