// The emulated Windows device calls of the device layer: opening disks, adapters and volumes
// below the emulation root, DeviceIoControl with the platform's records, reads at the file
// pointer, flushes, volume locks, volume information and the DOS device names. The SCSI
// pass-through itself is in sqarnwin_scsi.cpp; nothing above this file sees a host path.
//
// Divisions: description files; handles; control requests; reads and flushes; volume
// information; DOS device names; the mount table.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "osd/byteorder.h"
#include "osd/hostroot.h"
#include "osd/sqarnwin.h"
#include "osd/sqarnwin_frame.h"
#include "osd/sqarnwin_int.h"
#include "osd/winerr.h"

namespace {

// Emulates Windows device calls on a directory tree, where a device name leads to a socket, a
// Linux device, an image file or a text description. Opening a name fixes the kind of the handle,
// and every later request branches on that kind. Reads and pass-through commands on a volume look
// up its extents and open the disk of the first one through the replaceable call table.
// Descriptions are parsed again for each request and not cached, so a change to a file shows in
// the next call. Labels, DOS targets and the mount table are replaced by writing a temporary file
// and renaming it.
constexpr uint32_t ERROR_NOT_LOCKED = 158;
constexpr uint32_t ERROR_UNRECOGNIZED_VOLUME = 1005;
constexpr size_t DESC_MAXSZ = 1 << 20; // a description file larger than this is refused

} // namespace

// ---------------------------------------------------------------------------------------
// Description files: lines "keyword key=value key="value with blanks" ...", '#' comments.

const std::string *desc_rec::get(const char *key) const
{
    // The first match wins when a key is repeated. The pointer returned leads into attrs, so it is
    // good only while the record lives and its list is unchanged.
    for (auto &kv : attrs)
        if (kv.first == key) return &kv.second;
    // Null means the key is absent. A key written without a value gives a pointer to an empty
    // string instead.
    return nullptr;
}

// Reads the value with base 0, so the prefix picks the base: "0x1F" gives 31, "010" gives 8 and
// "10" gives 10. A missing, empty, malformed or out-of-range value gives def, so a caller cannot
// tell these cases apart.
int64_t desc_rec::num(const char *key, int64_t def) const
{
    const std::string *v = get(key);
    if (!v || v->empty()) return def;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise turn a good number into def.
    errno = 0;
    char *end = nullptr;
    long long n = std::strtoll(v->c_str(), &end, 0);
    // The whole value must be a number: "12k" stops at the k and gives def, not 12.
    if (errno || *end) return def;
    return n;
}

// Turns each line that has at least one word into a record: the first word is the keyword and the
// rest are attributes. It has no failure result. Unknown keywords are kept, and the readers select
// the ones they need.
int desc_parse(const std::string &text, std::vector<desc_rec> &out)
{
    out.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        desc_rec r;
        size_t i = 0;
        // Takes the next word from position i of the line. Quotes may open in the middle of a
        // word, so label="My Disk" comes out as the single word label=My Disk. It returns false at
        // the end of the line or at a comment.
        auto word = [&](std::string &w) -> bool {
            w.clear();
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
            if (i >= line.size() || line[i] == '#') return false;
            bool q = false;
            while (i < line.size()) {
                char c = line[i];
                // A backslash escapes the next character only inside quotes. Outside them it is an
                // ordinary character, so an unquoted Windows path keeps its single backslashes.
                // quote() writes its output for this rule.
                if (q && c == '\\' && i + 1 < line.size()) {
                    w += line[i + 1];
                    i += 2;
                    continue;
                }
                if (c == '"') {
                    q = !q;
                    ++i;
                    continue;
                }
                if (!q && (c == ' ' || c == '\t' || c == '\r')) break;
                // The word ends here without stepping over the '#', so the next call finds it as
                // the first character and ends the line. Inside quotes a '#' is plain text.
                if (!q && c == '#') break;
                w += c;
                ++i;
            }
            return true;
        };
        std::string w;
        if (!word(w)) continue;
        r.keyword = w;
        while (word(w)) {
            // Splits at the first '=', so a value may itself contain one: "a=b=c" gives key a with
            // value b=c. A word without '=' is stored with an empty value, for which get()
            // succeeds and num() gives the default.
            size_t eq = w.find('=');
            if (eq == std::string::npos)
                r.attrs.emplace_back(w, "");
            else
                r.attrs.emplace_back(w.substr(0, eq), w.substr(eq + 1));
        }
        out.push_back(std::move(r));
    }
    return 0;
}

// Returns -1 with out empty when the file cannot be opened or is too large. An empty file is a
// success with no records.
int desc_load(const std::string &path, std::vector<desc_rec> &out)
{
    out.clear();
    std::ifstream f(path, std::ios::binary);
    if (!f) return -1;
    std::string text;
    char buf[4096];
    // The last block is usually shorter than the buffer, which makes read() report failure. The
    // gcount() test still takes those bytes in, and the following read delivers none and ends the
    // loop.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        text.append(buf, size_t(f.gcount()));
        // The size is tested after every block, so an oversized file is given up at most one block
        // past the limit instead of being read whole.
        if (text.size() > DESC_MAXSZ) return -1;
    }
    return desc_parse(text, out);
}

// Returns 0, or -1 for a foreign character, more than max bytes or an odd number of digits. On
// failure out still holds the bytes decoded up to that point, so a caller that wants all or
// nothing must clear it, as adapter_businfo does.
int hex_decode(const std::string &hex, std::vector<uint8_t> &out, size_t max)
{
    out.clear();
    int nib = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ':' || c == '.' || c == '_')
            continue;
        else
            return -1;
        // nib holds the high half until its partner arrives: '4' then '1' gives 4 << 4 | 1 = 0x41.
        // Separators are skipped without touching nib, so they may even stand between the two
        // halves of a byte.
        if (nib < 0) {
            nib = v;
        } else {
            if (out.size() >= max) return -1;
            out.push_back(uint8_t(nib << 4 | v));
            nib = -1;
        }
    }
    return nib < 0 ? 0 : -1;
}

// Makes one file name out of an NT target: "\Device\Dg0\Volume1" becomes "Dg0#Volume1". Slashes of
// both kinds are replaced, so the key cannot introduce a further directory level. A null target
// gives an empty key.
std::string vol_key(const char *target)
{
    std::string k = target ? target : "";
    if (k.rfind("\\Device\\", 0) == 0) k = k.substr(8);
    for (char &c : k)
        if (c == '\\' || c == '/') c = '#';
    return k;
}

// The target text of a DOS name ("" when it has none).
static std::string dos_target(const char *name)
{
    std::string path;
    if (hostroot_entry("dosdevices", name, path) != 0) return "";
    std::ifstream f(path);
    std::string t;
    // Only the first line of the file is the target. An empty first line gives the same "" as a
    // missing name, so a caller that must tell them apart checks the file itself, as
    // QueryDosDeviceA does.
    if (!f || !std::getline(f, t)) return "";
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
    return t;
}

// ---------------------------------------------------------------------------------------
// Handles

struct wdev {
    // One of the WDEV_ values. It has no default, so every path that hands out a handle must set
    // it first.
    int kind;
    // Stays -1 for volumes and adapters, which have no descriptor of their own, and returns to -1
    // after wdev_broken.
    int fd = -1;      // socket, Linux device or image file
    int lockfd = -1;  // the volume's lock file while this handle holds the lock
    // Kept here and not in the descriptor, since a socket has no file offset. Reads and writes
    // pass it along explicitly.
    int64_t pos = 0;  // file pointer
    int drive = -1;   // physical drive number, when the name gives one
    int port = -1;    // adapter number
    char letter = 0;  // drive letter of a volume opened as \\.\X:
    bool sg = false;  // a Linux SCSI generic device (SG_IO works on it)
    std::string name; // the name less "\\.\"
    std::string key;  // volume key (or the device name for a disk's lock file)
};

int wdev_kind(const wdev *h) { return h ? h->kind : -1; }
int wdev_fd(const wdev *h) { return h ? h->fd : -1; }
bool wdev_is_sg(const wdev *h) { return h && h->sg; }
// Gives up the connection but keeps the handle, which its owner must still close. Setting fd to -1
// keeps host_close from closing a descriptor number that may since belong to something else.
void wdev_broken(wdev *h)
{
    if (h && h->fd >= 0) {
        ::close(h->fd);
        h->fd = -1;
    }
}

static bool is_drive_word(const char *s)
{
    // The tests run left to right and stop at the first mismatch, so a string shorter than two
    // characters is not read past its terminator.
    return std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && s[2] == 0;
}

// Reads the number between a prefix, compared without case, and a suffix that must match exactly
// to the end of the string. With "scsi" and ":", "SCSI3:" gives 3, while "scsi3" and "scsi:" give
// -1.
static int parse_tail_num(const char *s, const char *prefix, const char *suffix)
{
    size_t pl = std::strlen(prefix);
    if (strncasecmp(s, prefix, pl) != 0) return -1;
    const char *p = s + pl;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
    long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        n = n * 10 + (*p - '0');
        // The limit is tested after every digit, so n stays far below overflow however many digits
        // follow. 1000000 itself is still accepted.
        if (n > 1000000) return -1;
        ++p;
    }
    if (std::strcmp(p, suffix) != 0) return -1;
    return int(n);
}

static int connect_unix(const std::string &path)
{
    sockaddr_un sa;
    unsigned len = 0;
    if (hostroot_sockaddr(path, &sa, &len) != 0) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return winerr_set_errno(errno);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0) {
        // close() may change errno, so the cause of the failed connect is saved before the
        // descriptor is given back.
        int e = errno;
        ::close(fd);
        // A socket file whose server is gone is a device that is not there.
        return winerr_set_errno(e, errctx::dev_connect);
    }
    return fd;
}

// A new handle for the device name rest (the name less "\\.\"), or null with
// ERROR_NOT_ENOUGH_MEMORY.
static wdev *new_wdev(const char *rest)
{
    auto *h = new (std::nothrow) wdev;
    if (!h) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    h->name = rest;
    return h;
}

// The host path of adapter N's entry (adapters/scsiN); 0, or the lookup's failure.
static int adapter_path(int port, std::string &path)
{
    char an[32];
    std::snprintf(an, sizeof an, "scsi%d", port);
    return hostroot_entry("adapters", an, path);
}

// Opens a disk of any backing and sets the handle's kind from the file type found. The name needs
// no drive number: other device names open too, with drive left at -1.
static wdev *open_disk(const char *rest, uint32_t access)
{
    std::string path;
    if (hostroot_entry("devices", rest, path) != 0) return nullptr;
    struct stat st; // a symlink is followed: to a Linux device, or to a disk's socket
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    wdev *h = new_wdev(rest);
    if (!h) return nullptr;
    h->key = rest;
    // drive links the handle to its "dev" record in the adapter descriptions. With -1 no record is
    // found, so address and property requests on the handle are refused.
    h->drive = parse_tail_num(rest, "PhysicalDrive", "");
    if (S_ISSOCK(st.st_mode)) {
        h->kind = WDEV_SOCK;
        h->fd = connect_unix(path);
    } else {
        int mode = (access & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
        // O_NONBLOCK keeps the open itself from waiting on a device that is not ready. It is taken
        // off again below for Linux devices, whose later requests are meant to wait.
        h->fd = ::open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK);
        if (h->fd < 0) {
            winerr_set_errno(errno);
        } else {
            // The kind is taken from the opened descriptor and not from the earlier stat of the
            // path, so it describes the object that is really in use even if the path changed in
            // between.
            struct stat ts;
            ::fstat(h->fd, &ts);
            if (S_ISREG(ts.st_mode)) {
                h->kind = WDEV_FILE;
            } else if (S_ISBLK(ts.st_mode) || S_ISCHR(ts.st_mode)) {
                h->kind = WDEV_LINUX;
                int ver = 0;
                // SG_IO belongs to version 3 of the sg interface, which reports itself as 30000 or
                // more. A device that does not know the version request fails the ioctl and is
                // left with sg false.
                h->sg = ::ioctl(h->fd, SG_GET_VERSION_NUM, &ver) == 0 && ver >= 30000;
                int fl = ::fcntl(h->fd, F_GETFL);
                ::fcntl(h->fd, F_SETFL, fl & ~O_NONBLOCK);
            } else {
                ::close(h->fd);
                h->fd = -1;
                SetLastError(ERROR_FILE_NOT_FOUND);
            }
        }
    }
    // Common failure exit: each branch above leaves fd at -1 after a failure. The half-built
    // handle owns no descriptor at this point, so deleting it is enough.
    if (h->fd < 0) {
        delete h;
        return nullptr;
    }
    return h;
}

// Tries the name as a volume, then as an adapter, and takes whatever remains as a disk. The share
// mode and the flags are ignored, and the access mode matters only for disks.
static wdev *host_open(const char *name, uint32_t access, uint32_t, uint32_t)
{
    if (!name || std::strncmp(name, "\\\\.\\", 4) != 0 || !name[4]) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    const char *rest = name + 4;
    if (is_drive_word(rest) || strncasecmp(rest, "Volume{", 7) == 0) {
        char letter = 0;
        std::string target;
        if (is_drive_word(rest)) {
            letter = char(std::toupper(static_cast<unsigned char>(rest[0])));
            if (hostroot_drive_kind(letter) == DRIVE_NO_ROOT_DIR) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            char dn[3] = {letter, ':', 0};
            target = dos_target(dn);
        } else {
            target = dos_target(rest);
            // A Volume{...} name exists only through its DOS entry, so a missing target is a
            // failure. A drive letter was already checked by hostroot_drive_kind and may go on
            // without a target.
            if (target.empty()) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
        }
        wdev *h = new_wdev(rest);
        if (!h) return nullptr;
        h->kind = WDEV_VOLUME;
        h->letter = letter;
        // Without a target the device name itself serves as the key, so that a drive with no DOS
        // entry can still have a description and a lock file.
        h->key = target.empty() ? std::string(rest) : vol_key(target.c_str());
        return h;
    }
    // The closing colon is part of an adapter name: "scsi2:" is adapter 2, while "scsi2" falls
    // through to the disks.
    int port = parse_tail_num(rest, "scsi", ":");
    if (port >= 0) {
        std::string path;
        struct stat st;
        // Only the presence of the description is checked here. Its content is read when a request
        // needs it, so a malformed one does not stop the open.
        if (adapter_path(port, path) != 0 || ::stat(path.c_str(), &st) != 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        wdev *h = new_wdev(rest);
        if (!h) return nullptr;
        h->kind = WDEV_ADAPTER;
        h->port = port;
        return h;
    }
    return open_disk(rest, access);
}

static int host_close(wdev *h)
{
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (h->lockfd >= 0) ::close(h->lockfd); // closing releases the lock, as on the system
    if (h->fd >= 0) ::close(h->fd);
    delete h;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Adapter and volume descriptions

// The records of adapter N's description, -1 when it has none.
static int adapter_desc(int port, std::vector<desc_rec> &recs)
{
    std::string path;
    if (adapter_path(port, path) != 0) return -1;
    return desc_load(path, recs);
}

// Fills out with a bus table followed by the device entries, linked by offsets from the start of
// out. With two buses the table takes 4 + 2 * 8 = 20 bytes and the first entry starts at 24. With
// 36 INQUIRY bytes it is 12 + 36 = 48 long, so the next one starts at 72. *used is set only on
// success.
int adapter_businfo(int port, uint8_t *out, uint32_t outlen, uint32_t *used)
{
    std::vector<desc_rec> recs;
    if (adapter_desc(port, recs) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::vector<const desc_rec *> buses;
    for (auto &r : recs)
        if (r.keyword == "bus" && buses.size() < 255) buses.push_back(&r);
    size_t need = SCSI_BUSINFO_BUSES + SCSI_BUSINFO_BUSES * 2 * buses.size();
    if (outlen < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memset(out, 0, need);
    out[0] = uint8_t(buses.size());
    size_t off = need;
    for (size_t b = 0; b < buses.size(); ++b) {
        uint8_t *bd = out + SCSI_BUSINFO_BUSES + b * sizeof(SCSI_BUS_DATA);
        // A bus without an id takes its position in the file as one. Devices are matched by this
        // id and not by position, and a device that names no bus belongs to bus 0.
        int64_t busid = buses[b]->num("id", int64_t(b));
        bd[1] = uint8_t(buses[b]->num("initiator", 7));
        size_t prev = 0;
        int count = 0;
        for (auto &r : recs) {
            if (r.keyword != "dev" || r.num("bus", 0) != busid) continue;
            std::vector<uint8_t> inq;
            const std::string *hx = r.get("inquiry");
            // An INQUIRY string that does not decode leaves the device in the list with no INQUIRY
            // bytes, rather than with half of them.
            if (hx && hex_decode(*hx, inq, 255) != 0) inq.clear();
            // Rounds up to the next multiple of 8, so that 20 becomes 24 and 24 stays. This keeps
            // the 32-bit fields of each entry aligned relative to the start of out.
            off = (off + 7) & ~size_t(7);
            size_t len = SCSI_INQ_HDR + inq.size();
            if (off + len > outlen) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            uint8_t *e = out + off;
            std::memset(e, 0, len);
            e[0] = uint8_t(r.num("path", 0));
            e[1] = uint8_t(r.num("target", 0));
            e[2] = uint8_t(r.num("lun", 0));
            e[3] = uint8_t(r.num("claimed", 1) != 0);
            put_le32(e + 4, uint32_t(inq.size()));
            if (!inq.empty()) std::memcpy(e + SCSI_INQ_HDR, inq.data(), inq.size());
            // prev is 0 until the bus has an entry, which no real entry offset can be because the
            // bus table comes first. The first entry is linked from the bus record and later ones
            // from their predecessor. The last link stays 0 from the memset and ends the chain.
            if (prev)
                put_le32(out + prev + 8, uint32_t(off));
            else
                put_le32(bd + 4, uint32_t(off));
            prev = off;
            off += len;
            ++count;
        }
        bd[0] = uint8_t(std::min(count, 255));
    }
    *used = uint32_t(off);
    return 1;
}

// The adapter "dev" record of physical drive n, with the adapter number in *port.
static bool drive_desc(int drive, desc_rec &out, int *port)
{
    // A record without a drive attribute reads as -1 below, so a handle without a drive number
    // would match it if this test were missing.
    if (drive < 0) return false;
    std::string dir = hostroot_sub("adapters");
    DIR *d = ::opendir(dir.c_str());
    if (!d) return false;
    std::vector<int> ports;
    while (dirent *de = ::readdir(d)) {
        int p = parse_tail_num(de->d_name, "scsi", "");
        if (p >= 0) ports.push_back(p);
    }
    ::closedir(d);
    // readdir returns names in no fixed order. Sorting makes the lowest adapter win when two
    // descriptions claim the same drive, so the answer is the same on every call.
    std::sort(ports.begin(), ports.end());
    for (int p : ports) {
        std::vector<desc_rec> recs;
        if (adapter_desc(p, recs) != 0) continue;
        for (auto &r : recs) {
            if (r.keyword == "dev" && r.num("drive", -1) == drive) {
                // Copied, because recs is destroyed when the function returns.
                out = r;
                *port = p;
                return true;
            }
        }
    }
    return false;
}

static std::vector<desc_rec> vol_desc(const std::string &key)
{
    std::vector<desc_rec> recs;
    std::string path;
    // A volume without a readable description gives an empty list. Callers read this as a volume
    // without extents or without a file system.
    if (hostroot_entry("volumes", key.c_str(), path) == 0) desc_load(path, recs);
    return recs;
}

// The result points into recs, so the caller must hold the list in a variable for as long as it
// uses the record.
static const desc_rec *vol_rec(const std::vector<desc_rec> &recs)
{
    for (auto &r : recs)
        if (r.keyword == "volume") return &r;
    return nullptr;
}

int vol_extents(const std::string &key, std::vector<vol_extent> &ext)
{
    ext.clear();
    for (auto &r : vol_desc(key)) {
        if (r.keyword != "extent") continue;
        vol_extent e;
        e.disk = int(r.num("disk", -1));
        e.offset = r.num("offset", 0);
        e.length = r.num("length", 0);
        // An extent that names no disk has disk -1 and is dropped here, as are negative positions.
        // The readers can therefore use disk, offset and length without further sign checks.
        if (e.disk < 0 || e.offset < 0 || e.length < 0) continue;
        ext.push_back(e);
    }
    return int(ext.size());
}

// ---------------------------------------------------------------------------------------
// Control requests

static int pass_through(wdev *h, const void *in, uint32_t inlen, void *out, uint32_t outlen,
                        uint32_t *returned)
{
    if (!in || !out || inlen < sizeof(SCSI_PASS_THROUGH) || outlen < sizeof(SCSI_PASS_THROUGH)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SCSI_PASS_THROUGH spt;
    // Works on a copy, since the caller's buffer need not be aligned for the structure, and since
    // in and out may be the same memory.
    std::memcpy(&spt, in, sizeof spt);
    // Added in 64 bits: an offset of 0xFFFFFFF0 with a length of 0x20 would wrap to 0x10 in 32
    // bits and pass the range check below.
    uint64_t dend = uint64_t(spt.DataBufferOffset) + spt.DataTransferLength;
    uint64_t send = uint64_t(spt.SenseInfoOffset) + spt.SenseInfoLength;
    // The data area must lie behind the header and inside both buffers, because it is copied from
    // in before the command whatever the direction, and may be copied to out afterwards. Sense
    // data is only written, so it is checked against out alone. An area of length 0 may have any
    // offset.
    if (spt.Length != sizeof(SCSI_PASS_THROUGH) || spt.CdbLength == 0 || spt.CdbLength > 16 ||
        spt.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED ||
        (spt.DataTransferLength && (spt.DataBufferOffset < sizeof spt || dend > outlen || dend > inlen)) ||
        (spt.SenseInfoLength && (spt.SenseInfoOffset < sizeof spt || send > outlen))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    wdev *disk = h;
    wdev *opened = nullptr;
    if (h->kind == WDEV_VOLUME) {
        // Requests on a volume go to the disk of its first extent.
        std::vector<vol_extent> ext;
        if (vol_extents(h->key, ext) <= 0) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return 0;
        }
        char dn[40];
        std::snprintf(dn, sizeof dn, "\\\\.\\PhysicalDrive%d", ext[0].disk);
        // Goes through the call table, so a replaced open also sees this inner one. The handle
        // belongs to this request and is closed as soon as the command has run.
        opened = sqw_calls.open(dn, GENERIC_READ | GENERIC_WRITE, 3, 0);
        if (!opened) return 0;
        disk = opened;
    } else if (h->kind == WDEV_ADAPTER) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0;
    }
    std::vector<uint8_t> data(spt.DataTransferLength);
    if (spt.DataTransferLength)
        std::memcpy(data.data(), static_cast<const uint8_t *>(in) + spt.DataBufferOffset,
                    spt.DataTransferLength);
    scsi_cmd c{};
    c.cdb = spt.Cdb;
    c.cdblen = spt.CdbLength;
    c.dir = spt.DataIn;
    c.data = data.data();
    c.datalen = spt.DataTransferLength;
    c.timeout_ms = spt.TimeOutValue * 1000u;
    c.senselen = spt.SenseInfoLength;
    int ok = sqw_scsi(disk, &c);
    if (opened) sqw_calls.close(opened);
    // A failed command leaves the caller's output buffer as it was. A command that ran but ended
    // with an error status is not a failure here: it goes on and reports ScsiStatus and sense.
    if (!ok) return 0;
    auto *o = static_cast<uint8_t *>(out);
    if (o != in) std::memmove(o, in, sizeof spt);
    spt.ScsiStatus = c.status;
    // Limited to the room the caller reserved and the code above checked, whatever length the
    // command layer reports. The moved count below is limited in the same way.
    spt.SenseInfoLength = std::min(c.senselen, spt.SenseInfoLength);
    if (spt.SenseInfoLength) std::memcpy(o + spt.SenseInfoOffset, c.sense, spt.SenseInfoLength);
    uint32_t moved = std::min(c.datalen, spt.DataTransferLength);
    if (spt.DataIn == SCSI_IOCTL_DATA_IN && moved) std::memcpy(o + spt.DataBufferOffset, data.data(), moved);
    spt.DataTransferLength = moved;
    // Written last, once the status and both lengths are final. The caller learns from the header
    // how many sense and data bytes are valid.
    std::memcpy(o, &spt, sizeof spt);
    if (returned) *returned = spt.DataBufferOffset + moved;
    return 1;
}

static int query_property(wdev *h, const void *in, uint32_t inlen, void *out, uint32_t outlen,
                          uint32_t *returned)
{
    if (!in || inlen < sizeof(STORAGE_PROPERTY_QUERY) || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    STORAGE_PROPERTY_QUERY q;
    std::memcpy(&q, in, sizeof q);
    desc_rec r;
    int port;
    // Properties come from the adapter's "dev" record and not from the disk, so a disk handle
    // whose drive number appears in no adapter description is answered with ERROR_NOT_SUPPORTED.
    if ((h->kind != WDEV_SOCK && h->kind != WDEV_LINUX && h->kind != WDEV_FILE) ||
        !drive_desc(h->drive, r, &port) || q.QueryType != PropertyStandardQuery) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    auto *o = static_cast<uint8_t *>(out);
    std::vector<uint8_t> bytes;
    if (q.PropertyId == StorageDeviceProperty) {
        const std::string *hx = r.get("inquiry");
        if (hx) hex_decode(*hx, bytes, 255);
        // The INQUIRY bytes follow the fixed part: 36 of them make a descriptor of 36 + 36 = 72
        // bytes. A smaller buffer is refused as a whole and not filled in part.
        size_t need = SDD_RAW + bytes.size();
        if (outlen < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memset(o, 0, need);
        put_le32(o + 0, uint32_t(need));
        put_le32(o + 4, uint32_t(need));
        // The low five bits of INQUIRY byte 0 are the device type. The upper three are the
        // peripheral qualifier and are left out.
        o[8] = bytes.empty() ? 0 : bytes[0] & 0x1f;
        put_le32(o + 28, 1); // bus type: SCSI
        put_le32(o + SDD_RAWLEN, uint32_t(bytes.size()));
        if (!bytes.empty()) std::memcpy(o + SDD_RAW, bytes.data(), bytes.size());
        if (returned) *returned = uint32_t(need);
        return 1;
    }
    if (q.PropertyId == StorageDeviceIdProperty) {
        const std::string *hx = r.get("page83");
        if (hx) hex_decode(*hx, bytes, 255);
        // The designators of the VPD page become STORAGE_IDENTIFIER entries.
        std::vector<uint8_t> ids;
        int count = 0;
        // Byte 3 of the page is the length behind its 4-byte header. The smaller of that and the
        // bytes in hand counts, so a page that claims too much is not read past its end. Fewer
        // than 4 bytes give no identifiers.
        size_t plen = bytes.size() >= 4 ? std::min<size_t>(bytes.size(), 4 + bytes[3]) : 0;
        for (size_t p = 4; p + 4 <= plen && count < 64;) {
            size_t len = bytes[p + 3];
            // A designator that would run past the page ends the list, and those before it are
            // kept.
            if (p + 4 + len > plen) break;
            // Header plus identifier, rounded up to 4: 8 bytes give 24, and 10 bytes give 26,
            // rounded to 28. The true length is stored separately, so the padding is not taken for
            // identifier bytes.
            size_t esz = (SID_HDR + len + 3) & ~size_t(3);
            size_t at = ids.size();
            ids.resize(at + esz, 0);
            put_le32(&ids[at + 0], bytes[p] & 0x0f);
            put_le32(&ids[at + 4], bytes[p + 1] & 0x0f);
            put_le16(&ids[at + 8], uint16_t(len));
            // Every entry, the last one included, carries the distance to the next. A reader must
            // therefore stop by the count at SDID_COUNT and not look for a zero.
            put_le16(&ids[at + 10], uint16_t(esz));
            // The association is in bits 4 and 5 of the second designator byte and the type in its
            // low four bits: 0x13 gives association 1 and type 3.
            put_le32(&ids[at + 12], (bytes[p + 1] >> 4) & 3);
            std::memcpy(&ids[at + SID_HDR], &bytes[p + 4], len);
            ++count;
            p += 4 + len;
        }
        size_t need = SDID_FIRST + ids.size();
        if (outlen < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memset(o, 0, need);
        put_le32(o + 0, 1);
        put_le32(o + 4, uint32_t(need));
        put_le32(o + SDID_COUNT, uint32_t(count));
        if (!ids.empty()) std::memcpy(o + SDID_FIRST, ids.data(), ids.size());
        if (returned) *returned = uint32_t(need);
        return 1;
    }
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
}

// The lock file is created on first use and stays after the unlock. Only the flock on it means
// that the volume is held, not its presence.
static int lock_file_open(wdev *h)
{
    std::string path;
    std::string name = h->key + ".lock";
    if (hostroot_entry("volumes", name.c_str(), path) != 0) return -1;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) winerr_set_errno(errno);
    return fd;
}

static int lock_volume(wdev *h)
{
    // Locking again through the same handle succeeds and does not nest: one unlock releases it.
    if (h->lockfd >= 0) return 1;
    int fd = lock_file_open(h);
    if (fd < 0) return 0;
    // An flock belongs to the open file description, and each handle opens the file for itself.
    // Two handles therefore exclude each other even within one process. LOCK_NB makes the second
    // fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        // Another holder of the volume: the system answers that access is denied.
        winerr_set_errno(e, errctx::dev_lock);
        return 0;
    }
    h->lockfd = fd;
    return 1;
}

// A request that does not fit the kind of handle breaks out of the switch to the common
// ERROR_INVALID_FUNCTION at the end. Cases that answer, or that have a more precise error, return
// directly.
static int host_ioctl(wdev *h, uint32_t code, const void *in, uint32_t inlen, void *out, uint32_t outlen,
                      uint32_t *returned)
{
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (returned) *returned = 0;
    bool disk = h->kind == WDEV_SOCK || h->kind == WDEV_LINUX || h->kind == WDEV_FILE;
    switch (code) {
    case IOCTL_SCSI_PASS_THROUGH: return pass_through(h, in, inlen, out, outlen, returned);
    case IOCTL_SCSI_GET_INQUIRY_DATA: {
        if (h->kind != WDEV_ADAPTER) break;
        if (!out) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        uint32_t used = 0;
        if (!adapter_businfo(h->port, static_cast<uint8_t *>(out), outlen, &used)) return 0;
        if (returned) *returned = used;
        return 1;
    }
    case IOCTL_SCSI_GET_ADDRESS: {
        desc_rec r;
        int port;
        if (!disk || !drive_desc(h->drive, r, &port)) break;
        if (!out || outlen < sizeof(SCSI_ADDRESS)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        SCSI_ADDRESS a;
        a.Length = sizeof a;
        a.PortNumber = uint8_t(port);
        a.PathId = uint8_t(r.num("path", 0));
        a.TargetId = uint8_t(r.num("target", 0));
        a.Lun = uint8_t(r.num("lun", 0));
        std::memcpy(out, &a, sizeof a);
        if (returned) *returned = sizeof a;
        return 1;
    }
    case IOCTL_SCSI_RESCAN_BUS:
        // Nothing has to be done for a rescan, because the descriptions are read afresh on each
        // request and new devices appear by themselves.
        if (h->kind == WDEV_ADAPTER || disk) return 1;
        break;
    case IOCTL_STORAGE_FIND_NEW_DEVICES:
        if (disk) return 1;
        break;
    case IOCTL_STORAGE_QUERY_PROPERTY: return query_property(h, in, inlen, out, outlen, returned);
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        if (h->kind != WDEV_VOLUME) break;
        std::vector<vol_extent> ext;
        if (vol_extents(h->key, ext) <= 0) break;
        if (!out || outlen < VDE_FIRST + VDE_SIZE) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        auto *o = static_cast<uint8_t *>(out);
        // As many whole extents as fit are stored, while the count field gives the full number.
        // With 56 bytes of room, (56 - 8) / 24 = 2 fit. A volume of three then yields count 3, two
        // extents and ERROR_MORE_DATA, from which the caller can size its next buffer.
        size_t fit = (outlen - VDE_FIRST) / VDE_SIZE;
        size_t n = std::min(fit, ext.size());
        std::memset(o, 0, VDE_FIRST + n * VDE_SIZE);
        put_le32(o, uint32_t(ext.size()));
        for (size_t i = 0; i < n; ++i) {
            uint8_t *e = o + VDE_FIRST + i * VDE_SIZE;
            put_le32(e, uint32_t(ext[i].disk));
            put_le64(e + 8, uint64_t(ext[i].offset));
            put_le64(e + 16, uint64_t(ext[i].length));
        }
        if (returned) *returned = uint32_t(VDE_FIRST + n * VDE_SIZE);
        if (n < ext.size()) {
            SetLastError(ERROR_MORE_DATA);
            return 0;
        }
        return 1;
    }
    case FSCTL_LOCK_VOLUME:
        if (h->kind == WDEV_VOLUME || disk) return lock_volume(h);
        break;
    case FSCTL_UNLOCK_VOLUME:
        if (h->kind != WDEV_VOLUME && !disk) break;
        if (h->lockfd < 0) {
            SetLastError(ERROR_NOT_LOCKED);
            return 0;
        }
        ::close(h->lockfd);
        h->lockfd = -1;
        return 1;
    case FSCTL_DISMOUNT_VOLUME:
        // Accepted without any effect on the host, and without asking whether the handle holds the
        // lock.
        if (h->kind == WDEV_VOLUME) return 1;
        break;
    default: break;
    }
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Reads and flushes

static int host_seek(wdev *h, int64_t off)
{
    if (!h || h->kind == WDEV_ADAPTER) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (off < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return 0;
    }
    // Only the position is noted, so a seek past the end succeeds and shows in the next read.
    h->pos = off;
    return 1;
}

// Reads at the handle's position and advances it by the bytes delivered. After a failure the
// position is unchanged and *got is 0, so the same read can be repeated.
static int host_read(wdev *h, void *buf, uint32_t len, uint32_t *got)
{
    if (got) *got = 0;
    if (!h || h->kind == WDEV_ADAPTER) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (len > FRM_MAXDATA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    uint32_t n = 0;
    int ok;
    if (h->kind == WDEV_VOLUME) {
        // A volume reads from the disk of its first extent, within the extent.
        std::vector<vol_extent> ext;
        if (vol_extents(h->key, ext) <= 0) {
            SetLastError(ERROR_NOT_READY);
            return 0;
        }
        // At or behind the end of the extent the read succeeds with 0 bytes, as at the end of a
        // file.
        if (h->pos >= ext[0].length) {
            if (got) *got = 0;
            return 1;
        }
        // Cuts the read at the end of the extent: with a length of 1000 and position 900, a
        // request for 512 becomes 100. The minimum is taken in 64 bits, since the remainder may
        // exceed 32, and the result fits because it is at most len.
        uint32_t want = uint32_t(std::min<int64_t>(len, ext[0].length - h->pos));
        char dn[40];
        std::snprintf(dn, sizeof dn, "\\\\.\\PhysicalDrive%d", ext[0].disk);
        wdev *d = sqw_calls.open(dn, GENERIC_READ, 3, 0);
        if (!d) return 0;
        // Translates the volume position to a disk position by adding the start of the extent:
        // offset 4096 and position 512 read the disk at 4608.
        ok = sqw_calls.seek(d, ext[0].offset + h->pos) && sqw_calls.read(d, buf, want, &n);
        // The close below may set another last error, so the cause of a failed seek or read is
        // kept and put back.
        uint32_t e = GetLastError();
        sqw_calls.close(d);
        if (!ok) SetLastError(e);
    } else {
        ok = sqw_read_at(h, h->pos, buf, len, &n);
    }
    if (!ok) return 0;
    h->pos += n;
    if (got) *got = n;
    return 1;
}

static int host_flush(wdev *h)
{
    if (!h || h->kind == WDEV_ADAPTER) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (h->kind == WDEV_VOLUME) {
        auto recs = vol_desc(h->key);
        const desc_rec *v = vol_rec(recs);
        // A write-protected volume refuses the flush, so a caller can notice the protection
        // without writing anything.
        if (v && v->num("writeprotect", 0)) {
            SetLastError(ERROR_WRITE_PROTECT);
            return 0;
        }
        if (h->letter) {
            std::string dir;
            char dn[3] = {h->letter, ':', 0};
            if (hostroot_map(dn, dir) == 0) {
                int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0) {
                    // Syncs the whole host file system that holds the drive's directory. If the
                    // directory cannot be mapped or opened, the flush counts as done.
                    int r = ::syncfs(fd);
                    int e = errno;
                    ::close(fd);
                    if (r != 0) return winerr_set_errno(e), 0;
                }
            }
        }
        return 1;
    }
    // EINVAL is how fsync answers for a descriptor that does not support syncing, so it counts as
    // nothing to flush. For a socket disk no request is sent.
    if ((h->kind == WDEV_FILE || h->kind == WDEV_LINUX) && h->fd >= 0 && ::fsync(h->fd) != 0 &&
        errno != EINVAL)
        return winerr_set_errno(errno), 0;
    return 1;
}

// The entries must stand in the order of the fields in wdev_calls.
const wdev_calls sqw_hostcalls = {host_open, host_close, host_ioctl, host_seek, host_read, host_flush};
// A copy and not a reference, so a test can replace single entries while sqw_hostcalls stays
// intact for sqw_calls_reset.
wdev_calls sqw_calls = sqw_hostcalls;
void sqw_calls_reset() { sqw_calls = sqw_hostcalls; }

wdev *CreateFileDev(const char *name, uint32_t access, uint32_t share, uint32_t flags)
{
    return sqw_calls.open(name, access, share, flags);
}
int CloseDev(wdev *h) { return sqw_calls.close(h); }
int DeviceIoControl(wdev *h, uint32_t code, const void *in, uint32_t inlen, void *out, uint32_t outlen,
                    uint32_t *returned)
{
    return sqw_calls.ioctl(h, code, in, inlen, out, outlen, returned);
}
int SetDevPointer(wdev *h, int64_t offset) { return sqw_calls.seek(h, offset); }
int ReadDev(wdev *h, void *buf, uint32_t len, uint32_t *got) { return sqw_calls.read(h, buf, len, got); }
int FlushFileBuffers(wdev *h) { return sqw_calls.flush(h); }

int64_t GetDevPointer(const wdev *h)
{
    // Volumes keep a position too, but it is relative to their first extent. Only disk handles
    // report theirs.
    if (!h || h->kind == WDEV_ADAPTER || h->kind == WDEV_VOLUME) return -1;
    return h->pos;
}

int WriteDev(wdev *h, const void *buf, uint32_t len, uint32_t *written)
{
    if (written) *written = 0;
    if (!h || h->kind == WDEV_ADAPTER || h->kind == WDEV_VOLUME) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The write counts in full or not at all: the position and *written change only after success,
    // and then by the whole length. Unlike a read, it does not go through sqw_calls.
    if (!sqw_write_at(h, h->pos, buf, len)) return 0;
    h->pos += len;
    if (written) *written = len;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Volume information

// The volume key of a root path: "X:\" is the volume of drive X, "X:\dir\" a mount point of
// the mount table. Empty when the root names no volume.
static std::string root_key(const char *root)
{
    if (!root || !std::isalpha(static_cast<unsigned char>(root[0])) || root[1] != ':' || root[2] != '\\') {
        SetLastError(ERROR_INVALID_NAME);
        return "";
    }
    char letter = char(std::toupper(static_cast<unsigned char>(root[0])));
    if (hostroot_drive_kind(letter) == DRIVE_NO_ROOT_DIR) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return "";
    }
    if (!root[3]) {
        char dn[3] = {letter, ':', 0};
        std::string t = dos_target(dn);
        // Falls back to the drive name, such as "C:", when the letter has no DOS target.
        return t.empty() ? std::string(dn) : vol_key(t.c_str());
    }
    std::string mp = root;
    // The table holds mount points with a closing backslash, so "C:\mnt" is completed to "C:\mnt\"
    // before the comparison.
    if (mp.back() != '\\') mp += '\\';
    std::vector<mnttab_ent> ents(256);
    int n = mnttab_read(ents.data(), int(ents.size()));
    for (int i = 0; i < n; ++i) {
        if (strcasecmp(ents[i].mpoint, mp.c_str()) != 0) continue;
        std::string v = ents[i].volume;
        // Reduces the table's volume name to a DOS name: "\\?\Volume{1}\" loses its first four
        // characters and the closing backslash and becomes "Volume{1}", under which dosdevices is
        // searched.
        if (v.rfind("\\\\?\\", 0) == 0) v = v.substr(4);
        while (!v.empty() && v.back() == '\\') v.pop_back();
        std::string t = dos_target(v.c_str());
        // A mount point whose volume has no target any more is passed over, and the search goes on
        // with the later entries.
        if (!t.empty()) return vol_key(t.c_str());
    }
    SetLastError(ERROR_PATH_NOT_FOUND);
    return "";
}

int GetVolumeInformationA(const char *root, char *label, uint32_t labelsz, uint32_t *serial, char *fsname,
                          uint32_t fssz)
{
    std::string key = root_key(root);
    if (key.empty()) return 0;
    auto recs = vol_desc(key);
    const desc_rec *v = vol_rec(recs);
    if (!v || !v->get("fs")) {
        // Separates two cases: no description at all is a drive that is not ready, while a
        // description without a file system is a volume that cannot be recognized.
        SetLastError(recs.empty() ? ERROR_NOT_READY : ERROR_UNRECOGNIZED_VOLUME);
        return 0;
    }
    // Each text result is optional, so a null pointer or a size of 0 skips it. A text that is too
    // long is cut to the buffer and still terminated.
    auto put = [](char *dst, uint32_t sz, const std::string *s) {
        if (!dst || !sz) return;
        std::snprintf(dst, sz, "%s", s ? s->c_str() : "");
    };
    put(label, labelsz, v->get("label"));
    put(fsname, fssz, v->get("fs"));
    if (serial) *serial = uint32_t(v->num("serial", 0));
    return 1;
}

// The counterpart of the word reader in desc_parse: a"b is written as "a\"b" and reads back
// unchanged. Line breaks are dropped, because one would split the record in two.
static std::string quote(const std::string &s)
{
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        if (c != '\n' && c != '\r') o += c;
    }
    return o + "\"";
}

// Writes the description anew from its parsed records, changing only the label. Every value comes
// out quoted, and comments are not carried over, since the parser does not keep them. A null label
// clears it.
int SetVolumeLabelA(const char *root, const char *label)
{
    std::string key = root_key(root);
    if (key.empty()) return 0;
    std::string path;
    if (hostroot_entry("volumes", key.c_str(), path) != 0) return 0;
    auto recs = vol_desc(key);
    if (!vol_rec(recs)) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    if (vol_rec(recs)->num("writeprotect", 0)) {
        SetLastError(ERROR_WRITE_PROTECT);
        return 0;
    }
    std::string text;
    for (auto &r : recs) {
        text += r.keyword;
        bool had = false;
        for (auto &kv : r.attrs) {
            std::string val = kv.second;
            if (r.keyword == "volume" && kv.first == "label") {
                val = label ? label : "";
                had = true;
            }
            text += " " + kv.first + "=" + quote(val);
        }
        // A volume record that had no label yet gets one at its end.
        if (r.keyword == "volume" && !had) text += " label=" + quote(label ? label : "");
        text += "\n";
    }
    std::string tmp = path + ".tmp";
    {
        // The inner block closes the stream before the rename below, so its buffered text has gone
        // to the file by then.
        std::ofstream f(tmp, std::ios::trunc);
        if (!f || !(f << text)) {
            SetLastError(ERROR_WRITE_FAULT);
            return 0;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) return winerr_set_errno(errno), 0;
    return 1;
}

// ---------------------------------------------------------------------------------------
// DOS device names

uint32_t QueryDosDeviceA(const char *name, char *buf, uint32_t size)
{
    if (!buf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (name) {
        std::string path;
        if (hostroot_entry("dosdevices", name, path) != 0) return 0;
        struct stat st;
        // dos_target gives "" both for a missing name and for an empty entry, so the file is
        // checked first and only a missing one is reported as not found.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        std::string t = dos_target(name);
        // A single target is also stored as a list, with a second zero at the end: "\Device\X" has
        // 9 characters and needs and returns 11 bytes.
        if (t.size() + 2 > size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buf, t.c_str(), t.size() + 1);
        buf[t.size() + 1] = 0;
        return uint32_t(t.size() + 2);
    }
    std::string dir = hostroot_sub("dosdevices");
    DIR *d = ::opendir(dir.c_str());
    if (!d) return winerr_set_errno(errno), 0;
    std::vector<std::string> names;
    while (dirent *de = ::readdir(d)) {
        if (de->d_name[0] == '.') continue;
        names.emplace_back(de->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    // Starts at 1 for the zero that ends the list: "C:" and "D:" need 3 + 3 + 1 = 7 bytes. The
    // size is settled before anything is stored, so a short buffer is left untouched.
    size_t need = 1;
    for (auto &n : names) need += n.size() + 1;
    if (need > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    size_t at = 0;
    for (auto &n : names) {
        std::memcpy(buf + at, n.c_str(), n.size() + 1);
        at += n.size() + 1;
    }
    buf[at++] = 0;
    return uint32_t(at);
}

// Creates or replaces the entry of name, or removes it with DDD_REMOVE_DEFINITION. The other flags
// are not looked at, and a removal ignores target. For a drive letter the drive's directory is
// kept in step.
int DefineDosDeviceA(uint32_t flags, const char *name, const char *target)
{
    std::string path;
    if (!name || hostroot_entry("dosdevices", name, path) != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    bool letter = is_drive_word(name);
    std::string drv;
    if (letter) {
        char dn[3] = {char(std::toupper(static_cast<unsigned char>(name[0]))), ':', 0};
        hostroot_map(dn, drv);
    }
    if (flags & DDD_REMOVE_DEFINITION) {
        if (::unlink(path.c_str()) != 0) return winerr_set_errno(errno), 0;
        if (letter) ::rmdir(drv.c_str()); // a drive that still holds files stays present
        return 1;
    }
    // The entry is read back as a single line, so a target with a line break would lose its tail.
    if (!target || !*target || std::strchr(target, '\n')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        if (!f || !(f << target << "\n")) {
            SetLastError(ERROR_WRITE_FAULT);
            return 0;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) return winerr_set_errno(errno), 0;
    if (letter) {
        hostroot_sub("drives");
        ::mkdir(drv.c_str(), 0755);
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// The mount table: lines "<mount point>\t<volume name>"

static std::string mnttab_path() { return hostroot_sub("mounts") + "/table"; }

int mnttab_read(mnttab_ent *ents, int max)
{
    std::ifstream f(mnttab_path());
    if (!f) return 0;
    std::string line;
    int n = 0;
    while (n < max && std::getline(f, line)) {
        size_t tab = line.find('\t');
        // A line without a tab or with an empty mount point is skipped and takes no slot, so the
        // entries returned stand without gaps.
        if (tab == std::string::npos || tab == 0) continue;
        // Both parts are cut to their fields, which hold 259 and 127 characters and the closing
        // zero.
        std::snprintf(ents[n].mpoint, sizeof ents[n].mpoint, "%s", line.substr(0, tab).c_str());
        std::snprintf(ents[n].volume, sizeof ents[n].volume, "%s", line.substr(tab + 1).c_str());
        ++n;
    }
    return n;
}

// Replaces the whole table, so the caller must pass every entry that is to remain. With n = 0 the
// table becomes empty. It returns 0 or -1, unlike the device calls, which return 1 for success.
int mnttab_write(const mnttab_ent *ents, int n)
{
    std::string path = mnttab_path();
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        if (!f) return -1;
        for (int i = 0; i < n; ++i) f << ents[i].mpoint << '\t' << ents[i].volume << '\n';
        if (!f) return -1;
    }
    return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : -1;
}
