// The emulation root: name mapping, current drive, drive kinds.
#include "osd/hostroot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "osd/winerr.h"

namespace {

struct hostroot_state {
    std::string dir;
    bool named = false; // DUO_SYSROOT names the root (else the default)
    bool loaded = false;
    char curdrive = 'C';
    std::vector<std::string> subs; // folders of the root known to exist (hostroot_sub)
    // Descriptors of folders that hold sockets below a root too long for their paths, kept
    // open for the life of the process (hostroot_sockaddr).
    std::vector<std::pair<std::string, int>> sockdirs;
};

hostroot_state hr;

void load()
{
    if (hr.loaded) return;
    const char *env = std::getenv("DUO_SYSROOT");
    // Only an unset variable means the default root: an empty one names no directory and is
    // refused as a root that does not exist.
    hr.named = env != nullptr;
    hr.dir = hr.named ? env : "/var/lib/duoctl";
    while (hr.dir.size() > 1 && hr.dir.back() == '/') hr.dir.pop_back();
    hr.loaded = true;
}

// Makes path and the folders above it. Below a root that DUO_SYSROOT names, only the folders
// below the root are made: a root that does not exist is refused, never made.
int mkdirs(const std::string &path, mode_t mode)
{
    std::string cur;
    size_t i = 0;
    if (hr.named && path.compare(0, hr.dir.size(), hr.dir) == 0 &&
        (path.size() == hr.dir.size() || path[hr.dir.size()] == '/')) {
        struct stat st;
        if (::stat(hr.dir.c_str(), &st) != 0) return -1;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        i = hr.dir.size() + 1;
    }
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        cur = path.substr(0, j);
        if (!cur.empty() && ::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return -1;
        i = j + 1;
    }
    return 0;
}

bool bad_component(const std::string &c)
{
    if (c == "..") return true;
    for (unsigned char ch : c)
        if (ch < 0x20 || ch == 0x7f || ch == '/') return true;
    return false;
}

// Appends the '\'-or-'/'-separated components of rel to out; refuses '..' and control
// characters. Empty components and '.' are skipped, as the system does.
int append_components(const char *rel, std::string &out)
{
    std::string comp;
    auto flush = [&]() -> bool {
        if (comp.empty() || comp == ".") {
            comp.clear();
            return true;
        }
        if (bad_component(comp)) return false;
        out += '/';
        out += comp;
        comp.clear();
        return true;
    };
    for (const char *p = rel; *p; ++p) {
        if (*p == '\\' || *p == '/') {
            if (!flush()) return -1;
        } else {
            comp += *p;
        }
    }
    return flush() ? 0 : -1;
}

bool valid_entry(const char *name)
{
    if (!name || !*name) return false;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        if (*p < 0x20 || *p == 0x7f || *p == '/' || *p == '\\') return false;
    return true;
}

std::string drive_dir(char letter)
{
    load();
    std::string d = hr.dir + "/drives/";
    d += static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    return d;
}

} // namespace

const std::string &hostroot_dir()
{
    load();
    return hr.dir;
}

void hostroot_reset()
{
    for (const auto &d : hr.sockdirs) ::close(d.second);
    hr = hostroot_state{};
    load();
}

namespace {

bool known_sub(const char *name)
{
    for (const std::string &s : hr.subs)
        if (s == name) return true;
    return false;
}

// True when the root is a directory. The mailslot folder below it, which every command
// looks up next, is asked first: found, it answers for the root as well (a path resolves
// below a directory only) and is not looked up again.
bool root_is_dir()
{
    if (known_sub("mailslot")) return true;
    struct stat st;
    if (::stat((hr.dir + "/mailslot").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        hr.subs.emplace_back("mailslot");
        return true;
    }
    return ::stat(hr.dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int hostroot_fits()
{
    load();
    // A root that the variable names must be there already: made by the first command, a
    // misspelt one would grow anywhere in the file system. An empty one names none.
    auto missing = [] {
        std::fprintf(stderr, "DUO_SYSROOT is not an existing directory: %s\n", hr.dir.c_str());
        return -1;
    };
    if (hr.dir.empty()) return missing();
    if (hr.dir[0] != '/') {
        std::fprintf(stderr, "DUO_SYSROOT must be an absolute path: %s\n", hr.dir.c_str());
        return -1;
    }
    // A file below the root is reached by its whole path, which the system bounds: a longer
    // root would leave the names below it too little room, and fail at the first file.
    if (hr.dir.size() > HOSTROOT_MAXLEN) {
        std::fprintf(stderr,
                     "DUO_SYSROOT is %zu characters long, more than the %zu that leave room for the names "
                     "below it\n",
                     hr.dir.size(), HOSTROOT_MAXLEN);
        return -1;
    }
    if (hr.named && !root_is_dir()) return missing();
    return 0;
}

int hostroot_check()
{
    if (hostroot_fits() != 0) return -1;
    // A root that the variable names has just been found a directory; the default is made.
    if (!hr.named && mkdirs(hr.dir, 0755) != 0) {
        std::fprintf(stderr, "cannot create DUO_SYSROOT %s: %s\n", hr.dir.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

std::string hostroot_sub(const char *name)
{
    load();
    std::string p = hr.dir + "/" + name;
    // Made or seen once, a folder stays: every mailslot send names its folder, and a stat
    // for each would be most of a short command's file calls.
    if (known_sub(name)) return p;
    struct stat st;
    bool there = ::stat(p.c_str(), &st) == 0;
    if (!there) {
        there = mkdirs(p, 0755) == 0;
        if (!std::strcmp(name, "mailslot")) ::chmod(p.c_str(), 01777);
    }
    if (there) hr.subs.emplace_back(name);
    return p;
}

int hostroot_entry(const char *sub, const char *name, std::string &out)
{
    if (!valid_entry(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    out = hostroot_sub(sub) + "/" + name;
    return 0;
}

int hostroot_map(const char *winname, std::string &out)
{
    load();
    if (!winname) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    const char *p = winname;
    // Device name space: \\.\NAME
    if ((p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/') && p[2] == '.' &&
        (p[3] == '\\' || p[3] == '/')) {
        const char *rest = p + 4;
        if (!strncasecmp(rest, "mailslot", 8) && (rest[8] == '\\' || rest[8] == '/'))
            return hostroot_entry("mailslot", rest + 9, out);
        return hostroot_entry("devices", rest, out);
    }
    std::string base;
    if (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
        base = drive_dir(p[0]);
        p += 2;
    } else {
        base = drive_dir(hr.curdrive);
    }
    out = base;
    if (append_components(p, out) != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    return 0;
}

char hostroot_curdrive()
{
    load();
    return hr.curdrive;
}

void hostroot_setcurdrive(char letter)
{
    load();
    if (std::isalpha(static_cast<unsigned char>(letter)))
        hr.curdrive = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

namespace {

// The first word of a drive's kind file, empty when it has none. A word as long as the
// buffer is longer than any kind's name and is kept cut: it names no kind either way.
std::string kind_word(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[64];
    ssize_t n;
    do
        n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    std::string w;
    for (ssize_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(buf[i]);
        if (std::isspace(c)) {
            if (!w.empty()) break;
        } else {
            w += static_cast<char>(c);
        }
    }
    return w;
}

// The kind of a drive whose folder exists; with listed false, drives/ is known to hold no
// kind file for it, and it is fixed.
uint32_t kind_of(const std::string &drive, bool listed = true)
{
    const std::string kind = listed ? kind_word(drive + ".kind") : std::string();
    if (kind == "removable") return DRIVE_REMOVABLE;
    if (kind == "cdrom") return DRIVE_CDROM;
    if (kind == "remote") return DRIVE_REMOTE;
    if (kind == "ramdisk") return DRIVE_RAMDISK;
    if (kind == "unknown") return DRIVE_UNKNOWN;
    return DRIVE_FIXED;
}

bool is_dir(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

uint32_t hostroot_drive_kind(char letter)
{
    if (!std::isalpha(static_cast<unsigned char>(letter))) return DRIVE_NO_ROOT_DIR;
    const std::string d = drive_dir(letter);
    return is_dir(d) ? kind_of(d) : DRIVE_NO_ROOT_DIR;
}

namespace {

// One listing of drives/ rather than a look-up of each of the 26 letters: a drive is a
// folder (or a link to one) named by its letter in lower case, and its kind file is "x.kind"
// beside it. The drives' bits, and in *kinds the bits of the letters with a kind file. The
// folder is read by its entries alone (the stream of opendir would ask for its status too).
uint32_t drive_scan(uint32_t *kinds)
{
    load();
    *kinds = 0;
    const std::string dir = hr.dir + "/drives";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint32_t mask = 0;
    alignas(dirent64) char buf[8192];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            const auto *e = reinterpret_cast<const dirent64 *>(buf + off);
            off += e->d_reclen;
            const char c = e->d_name[0];
            if (c < 'a' || c > 'z') continue;
            if (!std::strcmp(e->d_name + 1, ".kind")) {
                *kinds |= 1u << (c - 'a');
                continue;
            }
            if (e->d_name[1] != '\0') continue;
            const bool dir_entry = e->d_type == DT_DIR ||
                ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && is_dir(dir + "/" + e->d_name));
            if (dir_entry) mask |= 1u << (c - 'a');
        }
    }
    ::close(fd);
    return mask;
}

} // namespace

uint32_t hostroot_logical_drives()
{
    uint32_t kinds;
    return drive_scan(&kinds);
}

std::string hostroot_windir()
{
    const char *w = std::getenv("windir");
    std::string out;
    if (w && *w && hostroot_map(w, out) == 0) return out;
    return hostroot_sub("windows");
}

char hostroot_find_instdrive()
{
    uint32_t kinds;
    const uint32_t drives = drive_scan(&kinds);
    for (int d = 0; d < 26; ++d) {
        const char letter = static_cast<char>('A' + d);
        if (!(drives & (1u << d))) continue;
        const uint32_t kind = kind_of(drive_dir(letter), (kinds & (1u << d)) != 0);
        if (kind != DRIVE_FIXED && kind != DRIVE_RAMDISK) continue;
        std::string host;
        struct stat st;
        const std::string probe = std::string(1, letter) + ":\\QARNM";
        if (hostroot_map(probe.c_str(), host) == 0 && ::lstat(host.c_str(), &st) == 0) return letter;
    }
    return 0;
}

bool hostroot_inside(const char *winname)
{
    std::string host;
    if (hostroot_map(winname, host) != 0) return false;
    std::error_code ec;
    auto root = std::filesystem::weakly_canonical(hostroot_dir(), ec);
    if (ec) return false;
    auto path = std::filesystem::weakly_canonical(host, ec);
    if (ec) return false;
    std::string r = root.string() + "/", p = path.string();
    return p.compare(0, r.size(), r) == 0;
}

namespace {

constexpr const char FD_PREFIX[] = "/proc/self/fd/";
// The longest name of a socket entry that a root's sockets take ("\\.\mailslot\" names hold
// at most 64 bytes).
constexpr size_t SOCK_NAMEMAX = 64;

// True when the sockets of the folder dir are reached through a descriptor of it: their own
// paths (with a name of up to SOCK_NAMEMAX bytes) would not fit sun_path. The same for every
// process of one root, so that all of them name a socket alike.
bool by_descriptor(size_t dirlen) { return dirlen + 1 + SOCK_NAMEMAX + 1 > sizeof(sockaddr_un::sun_path); }
bool by_descriptor(const std::string &dir) { return by_descriptor(dir.size()); }

// The entry name of a socket address of the descriptor form ("/proc/self/fd/N/NAME"), or null.
const char *descriptor_form_name(const char *path)
{
    if (std::strncmp(path, FD_PREFIX, sizeof FD_PREFIX - 1) != 0) return nullptr;
    const char *p = path + sizeof FD_PREFIX - 1;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    return *p == '/' ? p + 1 : nullptr;
}

// A descriptor of the folder dir, opened once. The threads of a manager reach sockets at once.
std::mutex sockdirs_mu;

int sockdir_fd(const std::string &dir)
{
    std::lock_guard<std::mutex> lk(sockdirs_mu);
    for (const auto &d : hr.sockdirs)
        if (d.first == dir) return d.second;
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) hr.sockdirs.emplace_back(dir, fd);
    return fd;
}

} // namespace

int hostroot_sockaddr(const std::string &path, sockaddr_un *sa, unsigned *len)
{
    load();
    const size_t cut = path.rfind('/');
    const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut);
    std::string addr = path;
    if (by_descriptor(dir)) {
        const int fd = sockdir_fd(dir);
        if (fd < 0) {
            winerr_set_errno(errno);
            return -1;
        }
        addr = FD_PREFIX + std::to_string(fd) + path.substr(cut);
    }
    if (addr.size() >= sizeof sa->sun_path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    std::memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    std::memcpy(sa->sun_path, addr.c_str(), addr.size() + 1);
    *len = static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + addr.size() + 1);
    return 0;
}

bool hostroot_sockaddr_byfd(const char *path) { return descriptor_form_name(path) != nullptr; }

void hostroot_slotname_to(const char *path, char *out, size_t size)
{
    // Every datagram a manager or a command takes is named so: compared in place, without
    // building the folder's path.
    static constexpr char SUB[] = "/mailslot/";
    static constexpr char PREFIX[] = "\\\\.\\mailslot\\";
    const std::string &dir = hostroot_dir();
    const char *rest = nullptr;
    if (by_descriptor(dir.size() + sizeof SUB - 2))
        rest = descriptor_form_name(path);
    else if (std::strncmp(path, dir.c_str(), dir.size()) == 0 &&
             std::strncmp(path + dir.size(), SUB, sizeof SUB - 1) == 0)
        rest = path + dir.size() + sizeof SUB - 1;
    if (size == 0) return;
    out[0] = '\0';
    if (!rest || !*rest || std::strchr(rest, '/')) return;
    const size_t pl = sizeof PREFIX - 1, rl = std::strlen(rest);
    if (pl >= size) return;
    std::memcpy(out, PREFIX, pl);
    const size_t take = std::min(rl, size - 1 - pl);
    std::memcpy(out + pl, rest, take);
    out[pl + take] = '\0';
}

std::string hostroot_slotname(const char *path)
{
    char buf[sizeof(sockaddr_un::sun_path) + 16];
    hostroot_slotname_to(path, buf, sizeof buf);
    return buf;
}

std::string hostroot_winname(const std::string &path)
{
    load();
    std::string out = path;
    const std::string drives = hr.dir + "/drives/";
    const size_t n = drives.size();
    const bool on_drive = path.compare(0, n, drives) == 0 && path.size() > n &&
        std::isalpha(static_cast<unsigned char>(path[n])) && (path.size() == n + 1 || path[n + 1] == '/');
    if (on_drive) {
        out.assign(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[n]))));
        out += ':';
        out.append(path, n + 1, std::string::npos);
    }
    for (char &ch : out)
        if (ch == '/') ch = '\\';
    return out;
}
