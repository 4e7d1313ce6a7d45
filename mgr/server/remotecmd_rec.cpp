// The record of the remote commands served: the entries' form on the disk, reading, appending
// and the rewrite.
#include "mgr/server/remotecmd_rec.h"

#include <cstring>

#include "osd/byteorder.h"
#include "osd/sqarnfl.h"

namespace {

constexpr char HEADER[16] = {'D', 'U', 'O', 'R', 'C', 'M', 'D', 'S', 'E', 'R', 'V', 'E', 'D', '0', '1', '\n'};
constexpr uint32_t MAGIC = 0x31524344;
constexpr uint32_t DATA_MAX = 4096;                 // an answer is far shorter
constexpr int64_t FILE_MAX = int64_t{512} << 20;    // more is no record of this manager
constexpr size_t HEAD_SZ = 4 + 4 + 32 + 4 + 4 + 4; // magic, kind, from, tag, id, length
constexpr size_t REWRITE_SLACK = 4096;               // entries appended beyond those held

struct rec_state {
    std::string path;
    osdfile f{-1};
    size_t appended = 0; // entries appended since the record was read or rewritten
    int64_t size = 0;    // the bytes of the open file, as this manager wrote them
    bool flushes = true;
} rs;

uint32_t crc32(const uint8_t *p, size_t n, uint32_t c = 0)
{
    c = ~c;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The words of an entry are big-endian, as every number the system writes for itself.
void put32(std::vector<uint8_t> &v, uint32_t x)
{
    uint8_t b[4];
    put_be32(b, x);
    v.insert(v.end(), b, b + 4);
}

void encode(const rcmdrec_entry &e, std::vector<uint8_t> &out)
{
    const size_t start = out.size();
    put32(out, MAGIC);
    put32(out, e.kind);
    out.insert(out.end(), e.from.b, e.from.b + sizeof e.from.b);
    put32(out, uint32_t(e.tag));
    put32(out, uint32_t(e.id));
    put32(out, uint32_t(e.data.size()));
    out.insert(out.end(), e.data.begin(), e.data.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

// Reads the whole file; false when it cannot be read or is too long for a record.
bool read_all(const char *path, std::vector<uint8_t> &bytes, bool *missing)
{
    int64_t size = 0;
    *missing = osd_stat(path, &size) != 0;
    if (*missing) return true;
    if (size > FILE_MAX) return false;
    osdfile f{-1};
    if (osd_open(path, OSD_O_RDONLY | OSD_O_BINARY, 0600, &f) != 0) return false;
    bytes.resize(size_t(size));
    const int got = size ? osd_read(&f, bytes.data(), int(size), int(size)) : 0;
    osd_close(&f);
    return got == int(size);
}

// The entry that starts at p with left bytes behind it, when it reads whole: its magic, a
// length that fits, and its check sum; its size then, else 0.
size_t whole_at(const uint8_t *p, size_t left)
{
    if (left < HEAD_SZ + 4 || get_be32(p) != MAGIC) return 0;
    const uint32_t len = get_be32(p + HEAD_SZ - 4);
    if (len > DATA_MAX) return 0;
    const size_t whole = HEAD_SZ + len + 4;
    if (left < whole || crc32(p, whole - 4) != get_be32(p + whole - 4)) return 0;
    return whole;
}

// True when an entry that reads whole starts anywhere in the bytes from at on.
bool whole_entry_within(const std::vector<uint8_t> &b, size_t at)
{
    for (; at < b.size(); at++)
        if (whole_at(b.data() + at, b.size() - at)) return true;
    return false;
}

// The entries of the bytes; false when they are no record. *cut: the bytes behind the last
// entry that reads whole are a cut entry (the manager stopped between its write and its
// flush, which can leave anything there: zeros, part of it, bytes the disk never wrote). Such
// an entry was never flushed, so nothing was done on it. Only an entry that does not read with
// one that reads whole behind it is damage, since that one was written, and flushed, later.
bool decode(const std::vector<uint8_t> &b, std::vector<rcmdrec_entry> &out, bool *cut)
{
    *cut = false;
    if (b.empty()) return true;
    if (b.size() < sizeof HEADER) {
        *cut = std::memcmp(b.data(), HEADER, b.size()) == 0;
        return *cut;
    }
    if (std::memcmp(b.data(), HEADER, sizeof HEADER) != 0) return false;
    size_t at = sizeof HEADER;
    while (at < b.size()) {
        const uint8_t *p = b.data() + at;
        const size_t whole = whole_at(p, b.size() - at);
        if (!whole) {
            if (whole_entry_within(b, at + 1)) return false;
            *cut = true;
            return true;
        }
        rcmdrec_entry e;
        e.kind = uint8_t(get_be32(p + 4));
        std::memcpy(e.from.b, p + 8, sizeof e.from.b);
        e.tag = int32_t(get_be32(p + 40));
        e.id = int32_t(get_be32(p + 44));
        e.data.assign(p + HEAD_SZ, p + whole - 4);
        if (e.kind < RCMDREC_RUN || e.kind > RCMDREC_FLOOR) return false;
        out.push_back(std::move(e));
        at += whole;
    }
    return true;
}

bool write_all(osdfile &f, const std::vector<uint8_t> &bytes)
{
    return osd_write(&f, bytes.data(), int(bytes.size())) == int(bytes.size()) && (!rs.flushes || osd_fsync(&f) == 0);
}

bool open_append()
{
    if (osd_open(rs.path.c_str(), OSD_O_WRONLY | OSD_O_CREAT | OSD_O_APPEND | OSD_O_BINARY, 0600, &rs.f) != 0)
        return false;
    if (osd_stat(rs.path.c_str(), &rs.size) == 0) return true;
    rcmdrec_close();
    return false;
}

} // namespace

int rcmdrec_open(const char *path, std::vector<rcmdrec_entry> &out, std::string *why)
{
    rcmdrec_close();
    out.clear();
    rs.path = path;
    rs.appended = 0;
    std::vector<uint8_t> bytes;
    bool missing = false, cut = false;
    if (!read_all(path, bytes, &missing)) {
        if (why) *why = "it cannot be read whole";
        return RCMDREC_UNREADABLE;
    }
    if (!decode(bytes, out, &cut)) {
        out.clear();
        if (why) *why = "it is no record of this manager, or is damaged";
        return RCMDREC_UNREADABLE;
    }
    if (missing || bytes.size() < sizeof HEADER) {
        // A new record: its header first, flushed.
        osdfile f{-1};
        const std::vector<uint8_t> h(HEADER, HEADER + sizeof HEADER);
        if (osd_open(path, OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC | OSD_O_BINARY, 0600, &f) != 0) {
            if (why) *why = "it cannot be made";
            return RCMDREC_FAILED;
        }
        const bool ok = write_all(f, h);
        osd_close(&f);
        if (!ok) {
            if (why) *why = "it cannot be written";
            return RCMDREC_FAILED;
        }
        // Its name lasts only once its folder is on the disk too.
        if (rs.flushes && osd_syncdir(path) != 0) {
            if (why) *why = "its folder cannot be flushed";
            return RCMDREC_FAILED;
        }
    } else if (cut && rcmdrec_rewrite(out) != 0) {
        if (why) *why = "its last entry, cut short, cannot be dropped";
        return RCMDREC_FAILED;
    }
    if (!rcmdrec_isopen() && !open_append()) {
        if (why) *why = "it cannot be opened for writing";
        return RCMDREC_FAILED;
    }
    return RCMDREC_OK;
}

int rcmdrec_append(const rcmdrec_entry &e)
{
    if (!rcmdrec_isopen()) return -1;
    // Entries behind a file that its path no longer names would be lost at the next start.
    if (osd_samefile(&rs.f, rs.path.c_str()) != 1) return RCMDREC_GONE;
    // An older copy written over the record in place is the same file: its size tells it.
    int64_t size = -1;
    if (osd_stat(rs.path.c_str(), &size) != 0 || size != rs.size) return RCMDREC_GONE;
    std::vector<uint8_t> bytes;
    encode(e, bytes);
    if (!write_all(rs.f, bytes)) {
        // A part of the entry may be on the disk: nothing more goes behind it.
        rcmdrec_close();
        return -1;
    }
    rs.size += int64_t(bytes.size());
    rs.appended++;
    return 0;
}

bool rcmdrec_wants_rewrite(size_t held) { return rs.appended > held + REWRITE_SLACK; }

int rcmdrec_rewrite(const std::vector<rcmdrec_entry> &entries)
{
    if (rs.path.empty()) return -1;
    std::vector<uint8_t> bytes(HEADER, HEADER + sizeof HEADER);
    for (const rcmdrec_entry &e : entries) encode(e, bytes);
    const std::string tmp = rs.path + ".new";
    osdfile f{-1};
    if (osd_open(tmp.c_str(), OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC | OSD_O_BINARY, 0600, &f) != 0) return -1;
    const bool ok = write_all(f, bytes);
    osd_close(&f);
    if (!ok || osd_replace(tmp.c_str(), rs.path.c_str()) != 0) {
        osd_unlink(tmp.c_str());
        return -1;
    }
    // Appends go to the new file from here on.
    if (rcmdrec_isopen()) osd_close(&rs.f);
    rs.f.fd = -1;
    rs.appended = 0;
    return open_append() ? 0 : -1;
}

void rcmdrec_flushes(bool on) { rs.flushes = on; }

bool rcmdrec_isopen() { return rs.f.fd >= 0; }

void rcmdrec_close()
{
    if (rs.f.fd >= 0) osd_close(&rs.f);
    rs.f.fd = -1;
}
