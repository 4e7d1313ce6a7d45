// Mount points and DOS device names: the per-drive mount-point lists built from the listing
// of mountvol.exe, the cached list of all DOS names with its iterator (which also reaches
// through mount points), the lookups of NT targets, and the mount and unmount of a drive or
// directory. A name from the user reaches mountvol.exe as one argument of an argument
// vector, never through a command interpreter.
//
// Divisions: mount-point lists; DOS-name queries; opening through mount points; the DOS-name
// iterator; volume search; mount and unmount.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "lib/qarndg.h"
#include "osd/sqarnwin.h"
#include "osd/sqarnwin_int.h"
#include "osd/strprefix.h"
#include "osd/winerr.h"

namespace {

// Answers which volumes and devices stand behind drive letters, mount points and DOS names, from
// two caches filled on first use. scanmntvol parses the listing of mountvol.exe into one list per
// drive letter, and load_dos_list fetches all DOS names into one buffer. finddosdev walks that
// buffer and, after each bare drive it gave, the drive's mount points; its state is a pointer into
// a cache, not a copy. For this reason a dropped cache is set aside for one generation before it
// is destroyed. defdosdev changes definitions and drops the caches its change has made stale.
constexpr const char *SRC = "sqarnwin";
constexpr const char *MOUNTVOL = "mountvol.exe";
constexpr uint32_t QRY_DEFAULT = 16384;
constexpr uint32_t QRY_MAXBYTES = 64u << 20; // the list is not grown past this

// mpoint has no closing backslash, as in D:\data, and volume is the bare Volume{...} name without
// prefix or backslash, the form handed to QueryDosDeviceA.
struct mntnode {
    char mpoint[256];
    char volume[128];
};

// Callers hold pointers into lists and dos. Such a pointer outlives one drop of its cache, through
// the retired copy, but not a second one.
struct mnt_state {
    bool built = false;
    std::list<mntnode> lists[26];   // list nodes keep their addresses while the list lives
    std::list<mntnode> retired[26]; // the lists before the last free, for iterator states
    std::vector<char> dos;          // the DOS-name list: 0, names..., 0
    std::vector<char> dos_retired;
    const char *lastdrive = nullptr; // the last bare drive entry X: the iterator passed
    uint32_t unit = 0;               // QRY_BUF_SZ
};
mnt_state ms;

bool is_bare_drive(const char *s) { return s[0] >= 'A' && s[0] <= 'Z' && s[1] == ':' && !s[2]; }
// "X:\" alone passes too; callers that want a directory also test the fourth character. Lower-case
// letters do not pass.
bool is_drive_path(const char *s) { return s[0] >= 'A' && s[0] <= 'Z' && s[1] == ':' && s[2] == '\\'; }
int letter_index(char c)
{
    // The cast matters because toupper is undefined for negative char values.
    c = char(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

// Tells a DOS name of the current list from a mount point or a name of a dropped list, by address
// alone.
bool in_dos_list(const char *p)
{
    return !ms.dos.empty() && p >= ms.dos.data() && p < ms.dos.data() + ms.dos.size();
}

// The address finds the very node. After a rebuild the old pointer belongs to a retired node, and
// the text finds its successor in the new list. li must be 0 to 25.
const mntnode *node_of(int li, const char *text)
{
    for (auto &n : ms.lists[li])
        if (n.mpoint == text) return &n;
    for (auto &n : ms.lists[li])
        if (!std::strcmp(n.mpoint, text)) return &n;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Mount-point lists

void scanmntvol()
{
    if (ms.built) return;
    // Set before the listing runs, so a failed start is not repeated on every lookup; the lists
    // stay empty until freemntvol.
    ms.built = true;
    for (auto &l : ms.lists) l.clear();
    int h = -1;
    pipe_file *pf = pipe_spawn(&h, MOUNTVOL, nullptr);
    if (!pf) {
        if (h > 0) pipe_close(h, nullptr);
        return;
    }
    auto *rec = new (std::nothrow) argrec;
    if (!rec) {
        pipe_close(h, pf);
        return;
    }
    std::string volume;
    // True while the lines read belong to the volume named last. A line of other text ends this,
    // so a path after it is not credited to that volume.
    bool open = false;
    for (;;) {
        argrec *r = pipe_getargs(pf, "mountvol", rec);
        if (rec->count >= 2) {
            const char *w = rec->word[1];
            size_t n = std::strlen(w);
            if (str_starts(w, "\\\\?\\")) {
                volume = w + 4;
                size_t bs = volume.rfind('\\');
                if (bs != std::string::npos) volume.resize(bs);
                open = true;
            } else if (open && w[0] >= 'A' && w[0] <= 'Z' && w[1] == ':' && w[2] == '\\' && n > 3) {
                mntnode node{};
                std::string mp = w;
                // A word without the closing backslash is marked as incomplete: D:\my is stored as
                // D:\my..., so findmntvol does not take it for a directory of that exact name.
                if (mp.back() == '\\')
                    mp.pop_back();
                else
                    mp += "...";
                std::snprintf(node.mpoint, sizeof node.mpoint, "%s", mp.c_str());
                std::snprintf(node.volume, sizeof node.volume, "%s", volume.c_str());
                ms.lists[w[0] - 'A'].push_back(node);
            } else if (!(open && w[0] >= 'A' && w[0] <= 'Z' && w[1] == ':' && w[2] == '\\' && n == 3)) {
                open = false;
            }
        }
        // Tested after the record was used, so words that come with the final call still count.
        if (!r) break;
    }
    delete rec;
    pipe_close(h, pf);
}

// splice moves the nodes without copying them, so pointers into them stay valid until the next
// call here destroys them. The next lookup runs mountvol.exe again.
void freemntvol()
{
    for (int i = 0; i < 26; ++i) {
        ms.retired[i].clear();
        ms.retired[i].splice(ms.retired[i].end(), ms.lists[i]);
    }
    ms.built = false;
}

// A null prev asks for the first mount point. Otherwise prev is found by address or by text, so a
// walk can go on after the lists were rebuilt; a prev that is no longer listed ends it.
const char *nxtmntvol(char letter, const char *prev)
{
    int li = letter_index(letter);
    if (li < 0) return nullptr;
    scanmntvol();
    auto &l = ms.lists[li];
    if (!prev) return l.empty() ? nullptr : l.front().mpoint;
    for (auto it = l.begin(); it != l.end(); ++it) {
        if (it->mpoint == prev || !std::strcmp(it->mpoint, prev)) {
            ++it;
            return it == l.end() ? nullptr : it->mpoint;
        }
    }
    return nullptr;
}

// The text must match exactly, without a closing backslash. The drive letter picks the list in
// either case, but d:\x does not match a stored D:\x.
const char *findmntvol(const char *mpoint)
{
    if (!mpoint) return nullptr;
    int li = letter_index(mpoint[0]);
    if (li < 0) return nullptr;
    scanmntvol();
    for (auto &n : ms.lists[li])
        if (!std::strcmp(n.mpoint, mpoint)) return n.volume;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// DOS-name queries

uint32_t qrydosdev(const char *name, char *buf, uint32_t size)
{
    // With a null name the whole list is fetched through scratch, so buf is untouched when the
    // call fails.
    if (name) return QueryDosDeviceA(name, buf, size);
    std::vector<char> scratch;
    try {
        scratch.resize(size);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    uint32_t n = QueryDosDeviceA(nullptr, scratch.data(), size);
    // Only a list that leaves more than 512 characters unused is known to be whole.
    if (n == 0 || size - n <= 512) {
        // An empty result gets this error whatever its cause, and load_dos_list answers it with a
        // larger buffer. For a size of 16384 the longest list accepted is 15871 characters.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buf, scratch.data(), n);
    return n;
}

uint32_t qrydospath(const char *path, char *buf, uint32_t size)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char t[512];
    std::snprintf(t, sizeof t, "%s", path);
    size_t n = std::strlen(t);
    if (n && t[n - 1] == '\\') t[n - 1] = 0;
    if (is_drive_path(t) && t[3]) {
        const char *vol = findmntvol(t);
        if (vol) return qrydosdev(vol, buf, size);
    }
    return qrydosdev(t, buf, size);
}

// The swap keeps the old names at their addresses for iterator states still pointing there.
// lastdrive pointed into that list and must go with it.
void dosdev_drop()
{
    ms.dos_retired.swap(ms.dos);
    ms.dos.clear();
    ms.lastdrive = nullptr;
}

// ---------------------------------------------------------------------------------------
// Opening through mount points

wdev *opendev(const char *name, uint32_t access, uint32_t share, uint32_t flags)
{
    // \\.\D:\data opens the volume mounted there, as \\.\Volume{...}. Names that are no known
    // mount point are passed on unchanged, closing backslash included.
    if (name && str_starts(name, "\\\\.\\")) {
        char t[512];
        std::snprintf(t, sizeof t, "%s", name + 4);
        size_t n = std::strlen(t);
        if (n && t[n - 1] == '\\') t[n - 1] = 0;
        if (is_drive_path(t) && t[3]) {
            const char *vol = findmntvol(t);
            if (vol) {
                std::string v = std::string("\\\\.\\") + vol;
                return CreateFileDev(v.c_str(), access, share, flags);
            }
        }
    }
    return CreateFileDev(name, access, share, flags);
}

// ---------------------------------------------------------------------------------------
// The DOS-name iterator

static uint32_t qry_unit()
{
    // The environment is read once and the result kept. A missing, non-positive or too large value
    // gives the default.
    if (!ms.unit) {
        const char *v = std::getenv("QRY_BUF_SZ");
        long n = v ? std::strtol(v, nullptr, 10) : 0;
        ms.unit = n > 0 && n <= long(QRY_MAXBYTES) ? uint32_t(n) : QRY_DEFAULT;
    }
    return ms.unit;
}

static int load_dos_list()
{
    if (!ms.dos.empty()) return 1;
    uint32_t unit = qry_unit();
    // The buffer grows by one unit per try: 16384, 32768 and so on. The product is taken in 64
    // bits so that it cannot wrap below the limit.
    for (uint32_t k = 1; uint64_t(k) * unit <= QRY_MAXBYTES; ++k) {
        std::vector<char> buf(size_t(k) * unit, 0);
        // Names start at index 1 and the last byte is held back for the closing zero: a buffer of
        // 16384 offers 16382 characters.
        uint32_t n = qrydosdev(nullptr, buf.data() + 1, uint32_t(buf.size() - 2));
        if (n) {
            buf.back() = 0;
            ms.dos.swap(buf);
            return 1;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    }
    qarndg_callerr(QDG_REPORT, SRC, "#QueryDosDevice", "finddosdev");
    return 0;
}

// Succeeds when text, the 4-character prefix and the closing zero fit: "C:" needs a size of 7. A
// name that is too long leaves state and result alone, and the callers skip to the next one.
static int give(const char **state, const char *text, char *result, int size)
{
    if (int(std::strlen(text)) + 4 >= size) return 0;
    std::snprintf(result, size_t(size), "\\\\.\\%s", text);
    *state = text;
    return 1;
}

int finddosdev(const char **state, const char *prefix, char *result, int size)
{
    if (!state || !prefix || !result) return 0;
    if (is_drive_path(prefix)) {
        for (const char *mp = nxtmntvol(prefix[0], *state); mp; mp = nxtmntvol(prefix[0], mp))
            if (str_starts(mp, prefix) && give(state, mp, result, size)) return 1;
        return 0;
    }
    if (!load_dos_list()) return 0;
    const char *first = ms.dos.data() + 1;
    const char *cur = *state;
    const char *walk_after = nullptr; // walk the names behind this one (null: from first)
    if (cur && !in_dos_list(cur)) {
        // A mount point given last time: the drive's next one, else on behind the drive.
        int li = letter_index(cur[0]);
        const mntnode *node = li >= 0 ? node_of(li, cur) : nullptr;
        if (node)
            for (const char *mp = nxtmntvol(cur[0], node->mpoint); mp; mp = nxtmntvol(cur[0], mp))
                if (give(state, mp, result, size)) return 1;
        // A name from a dropped list also arrives here. dosdev_drop cleared lastdrive, so unless a
        // new list was walked since then there is no place to resume and the walk ends.
        if (!ms.lastdrive || !in_dos_list(ms.lastdrive)) return 0;
        walk_after = ms.lastdrive;
    } else if (cur) {
        if (is_bare_drive(cur)) {
            // Remembered because the following states point at mount points, which do not tell
            // where in the DOS list to resume. There is one such place for the module, so finish
            // one walk through mount points before starting another.
            ms.lastdrive = cur;
            for (const char *mp = nxtmntvol(cur[0], nullptr); mp; mp = nxtmntvol(cur[0], mp))
                if (give(state, mp, result, size)) return 1;
        }
        walk_after = cur;
    }
    const char *p = walk_after ? walk_after + std::strlen(walk_after) + 1 : first;
    const char *end = ms.dos.data() + ms.dos.size();
    bool letall = !std::strcmp(prefix, "LETALL");
    // Names lie end to end, each closed by a zero; an empty name marks the end of the list.
    for (; p < end && *p; p += std::strlen(p) + 1) {
        bool sel = letall ? is_bare_drive(p) : str_starts(p, prefix);
        if (sel && give(state, p, result, size)) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Volume search

int findLDMobj(const char **state, const char *ntpath, const char *last, char *name, char *target)
{
    // name and target need 256 bytes each. The walk resumes from state, so calling again gives the
    // next match; a volume whose target cannot be read is logged and passed over.
    while (finddosdev(state, "Volume{", name, 256)) {
        if (!qrydosdev(name + 4, target, 256)) {
            qarndg_callerr(QDG_REPORT, SRC, "#QueryDosDevice", "findLDMobj");
            continue;
        }
        if (ntpath) {
            // Without last the target must equal ntpath; with it ntpath need only be its
            // beginning. last includes the backslash: \Device\A\B matches ntpath \Device with last
            // \B.
            bool same = last ? str_starts(target, ntpath) : !std::strcmp(target, ntpath);
            if (!same) continue;
        }
        if (last) {
            const char *bs = std::strrchr(target, '\\');
            if (!bs || std::strcmp(bs, last) != 0) continue;
        }
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Mount and unmount

int defdosdev(uint32_t flags, const char *name, const char *target)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & (DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION)) && is_drive_path(name)) {
        size_t n = std::strlen(name);
        bool endbs = name[n - 1] == '\\';
        std::string path = endbs ? std::string(name) : std::string(name) + "\\";
        std::vector<std::string> words;
        bool run = true;
        // When both flags are set, this one decides and the call mounts.
        if (flags & DDD_RAW_TARGET_PATH) {
            const char *st = nullptr;
            char vname[256], vtarget[256];
            if (target && findLDMobj(&st, target, nullptr, vname, vtarget)) {
                words = {MOUNTVOL, path, std::string("\\\\?\\") + (vname + 4)};
            } else {
                qarndg_logf("ERROR: could not find the Volume{guid} from %s.\n", target ? target : "");
                // With run false the request falls through to DefineDosDeviceA below.
                run = false;
            }
        } else {
            words = {MOUNTVOL, path, std::getenv("USE_MOUNTVOL_P") ? "/P" : "/D"};
        }
        if (run) {
            // This joined text serves the log message; what runs is the vector, where a blank in
            // the path cannot split an argument.
            std::string text = words[0];
            for (size_t i = 1; i < words.size(); ++i) text += " " + words[i];
            std::vector<const char *> argv;
            // The pointers refer to the strings in words, which must stay unchanged until the call
            // returns.
            for (auto &w : words) argv.push_back(w.c_str());
            argv.push_back(nullptr);
            // Successful calls do not reset errno, so without this an older error could be
            // reported as this one's.
            errno = 0;
            int rc = pipe_system_argv(argv.data());
            if (rc == 0) {
                // A length of 3 is a drive root such as D:\, where the DOS name itself comes or
                // goes. A deeper directory changes the mount-point lists alone.
                if (n == 3) dosdev_drop();
                freemntvol();
                return 1;
            }
            int e = errno;
            qarndg_logf("ERROR: 'system(%s)' faiied with rc = [0x%08d].\n", text.c_str(), rc);
            if (e) {
                qarndg_seterr(QDG_ERR_CALL | QDG_ERR_NOFMT, SRC, __LINE__, "system()");
                qarndg_errreport();
            }
            return 0;
        }
    }
    // Reached for plain names such as "X:", for other flags and after a failed volume search. A
    // failure leaves the caches as they were.
    if (!DefineDosDeviceA(flags, name, target)) return 0;
    dosdev_drop();
    return 1;
}

// Clears the retired generations as well, so no iterator state or returned name may be used
// afterwards. The zero unit makes QRY_BUF_SZ be read again.
void sqw_mnt_reset()
{
    for (int i = 0; i < 26; ++i) {
        ms.lists[i].clear();
        ms.retired[i].clear();
    }
    ms.built = false;
    ms.dos.clear();
    ms.dos_retired.clear();
    ms.lastdrive = nullptr;
    ms.unit = 0;
}
