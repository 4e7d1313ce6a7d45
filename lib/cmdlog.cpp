// The command log and its settings file, and the manager's own log file.
//
// The command log is opened by the first text written and closed by cmdlog_write(null);
// rotation to the old copy happens only at that close, so one run is never split across
// the two files. A failed open records nothing: the text then goes to standard error.
#include "lib/cmdlog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/version.h"
#include "osd/sqarnfl.h"

namespace {

constexpr size_t NAMESZ = 512;
constexpr const char *STDERROUT = "STDERROUT";

struct cmdlog_state {
    char dir[NAMESZ];
    char file[NAMESZ];
    char oldfile[NAMESZ];
    char conf[NAMESZ];
    char mgrdir[NAMESZ];
    char mgrfile[NAMESZ];
    bool size_done;
    int64_t size;
    osdfile log; // the open command log (-1 closed)
    osdfile mgr; // the open manager log (-1 closed)
    bool fell_back; // a text meant for the command log went to standard error
};
cmdlog_state cl = {{}, {}, {}, {}, {}, {}, false, 0, {-1}, {-1}, false};

void copy_name(char *dst, const char *src) { std::snprintf(dst, NAMESZ, "%s", src ? src : ""); }

// "<dir>\<name>", or "<dir><name>" when the directory already ends with a separator.
void join_name(char *dst, const char *dir, const char *fmt_name)
{
    size_t n = std::strlen(dir);
    bool sep = n > 0 && (dir[n - 1] == '\\' || dir[n - 1] == '/');
    // A name too long for the field is cut there; the caller's open then fails on it.
    if (std::snprintf(dst, NAMESZ, "%s%s%s", dir, sep ? "" : "\\", fmt_name) >= static_cast<int>(NAMESZ))
        dst[NAMESZ - 1] = '\0';
}

void build_file(char *dst, const char *fmt)
{
    if (dst[0] != '\0') return;
    const char *dir = cmdlog_dir();
    char name[300];
    std::snprintf(name, sizeof name, fmt, host_name());
    join_name(dst, dir, name);
}

// The error record of the debug package is left exactly as it was: a log that cannot be
// written is no system error, and the writer may run in the middle of an error report.
struct errstate_keep {
    errstate saved = qarndg_es;
    ~errstate_keep() { qarndg_es = saved; }
};

// Opens path for appending, never on descriptor 0, 1 or 2, so that the log cannot take
// standard input, output or error. 0 or -1.
int open_append(const char *path, osdfile *f)
{
    osdfile held[3];
    int nheld = 0;
    int rc;
    for (;;) {
        rc = osd_open(path, OSD_O_WRONLY | OSD_O_CREAT | OSD_O_APPEND | OSD_O_TEXT, 0600, f);
        if (rc < 0 || f->fd > 2 || nheld == 3) break;
        held[nheld++] = *f;
    }
    for (int i = 0; i < nheld; i++) osd_close(&held[i]);
    if (rc < 0 || f->fd <= 2) {
        if (rc >= 0) osd_close(f);
        f->fd = -1;
        return -1;
    }
    return 0;
}

// A text that the log cannot take (a full disk, any write error) goes to standard error,
// so that "Refer to the command log" never points at a log that lost it.
int write_text(osdfile *f, const char *text)
{
    int n = static_cast<int>(std::strlen(text));
    if (n > 0 && osd_write(f, text, n) != n) {
        std::fputs(text, stderr);
        return -1;
    }
    return 1;
}

bool host_exists(const char *winname)
{
    int64_t size = 0;
    errstate_keep keep;
    return osd_stat(winname, &size) == 0;
}

int host_rename(const char *from, const char *to)
{
    std::string a, b;
    if (osd_hostpath(from, a) != 0 || osd_hostpath(to, b) != 0) return -1;
    return std::rename(a.c_str(), b.c_str()) == 0 ? 0 : -1;
}

// Moves the grown log to the old name, replacing an older copy.
void rotate()
{
    const char *cur = cmdlog_file();
    const char *old = cmdlog_oldfile();
    if (host_rename(cur, old) == 0) return;
    if (host_exists(cur) && host_exists(old) && osd_unlink(old) == 0) host_rename(cur, old);
}

} // namespace

const char *cmdlog_dir()
{
    if (cl.dir[0] == '\0') {
        const char *env = std::getenv("QARNC_LOG");
        char dflt[64];
        if (env == nullptr) {
            if (inst_isset())
                std::snprintf(dflt, sizeof dflt, "\\QARNM\\log%d", inst_get());
            else
                std::snprintf(dflt, sizeof dflt, "\\QARNM\\log");
            env = dflt;
        }
        if (std::strcmp(env, STDERROUT) == 0)
            copy_name(cl.dir, env);
        else
            copy_name(cl.dir, osd_rootpath(env));
    }
    return cl.dir;
}

const char *cmdlog_file()
{
    build_file(cl.file, "qarnc_%s_log.txt");
    return cl.file;
}

const char *cmdlog_oldfile()
{
    build_file(cl.oldfile, "qarnc_%s_oldlog.txt");
    return cl.oldfile;
}

const char *cmdlog_conf()
{
    build_file(cl.conf, "qarnc_%s.conf");
    return cl.conf;
}

const char *mgr_logdir()
{
    if (cl.mgrdir[0] == '\0') {
        const char *env = std::getenv("QARNM_LOG");
        copy_name(cl.mgrdir, osd_rootpath(env ? env : "\\QARNM\\log\\curlog"));
    }
    return cl.mgrdir;
}

const char *mgr_logfile()
{
    if (cl.mgrfile[0] == '\0') {
        char name[300];
        std::snprintf(name, sizeof name, "qarnm_%s_log.txt", host_name());
        join_name(cl.mgrfile, mgr_logdir(), name);
    }
    return cl.mgrfile;
}

const char *slkdgfget(int exact, const char *path, const char *word)
{
    static argrec rec;
    std::string host;
    if (path == nullptr || word == nullptr || osd_hostpath(path, host) != 0) return nullptr;
    std::FILE *fp = std::fopen(host.c_str(), "r");
    if (fp == nullptr) return nullptr;
    size_t wlen = std::strlen(word);
    const char *found = nullptr;
    while (found == nullptr && read_words(fp, "slkdgfget", &rec) != nullptr) {
        if (rec.count < 2 || rec.word[1][0] == '#') continue;
        for (int i = 1; i < rec.count && found == nullptr; i++) {
            const char *w = rec.word[i];
            if (exact) {
                if (std::strcmp(w, word) == 0) found = w;
            } else if (std::strncmp(w, word, wlen) == 0 && w[wlen] == '=') {
                found = w + wlen + 1;
            }
        }
    }
    std::fclose(fp);
    return found;
}

int cmdlog_wantexit(const char *prog, int result)
{
    char word[300];
    std::snprintf(word, sizeof word, "%s=%d", prog ? prog : "", result);
    return slkdgfget(1, cmdlog_conf(), word) != nullptr ? 0 : 1;
}

int64_t cmdlog_size()
{
    if (!cl.size_done) {
        const char *text = std::getenv("QARNC_LOGSZ");
        if (text == nullptr) text = slkdgfget(0, cmdlog_conf(), "QARNC_LOGSZ");
        // Kilobytes to bytes in 64 bits: a large setting must not wrap into a small or
        // negative limit. A text that is no number reads as -1 and so means no limit.
        cl.size = text ? static_cast<int64_t>(strtonum(text, 10)) * 1024 : 0;
        cl.size_done = true;
    }
    return cl.size;
}

int cmdlog_write(const char *text)
{
    if (std::strcmp(cmdlog_dir(), STDERROUT) == 0) {
        if (text != nullptr) std::fputs(text, stderr);
        return 1;
    }
    errstate_keep keep;
    if (text == nullptr) {
        if (cl.log.fd < 0) return 0;
        int64_t pos = osd_lseek(&cl.log, 0, OSD_SEEK_CUR);
        int64_t limit = cmdlog_size();
        osd_close(&cl.log);
        cl.log.fd = -1;
        if (limit > 0 && pos >= 0 && pos > limit) rotate();
        return 0;
    }
    if (cl.log.fd < 0) {
        osd_mkpath(cmdlog_dir(), 0755);
        if (open_append(cmdlog_file(), &cl.log) != 0) {
            std::fputs(text, stderr);
            cl.fell_back = true;
            return -1;
        }
    }
    const int rc = write_text(&cl.log, text);
    if (rc < 0) cl.fell_back = true;
    return rc;
}

int mgr_logwrite(const char *text)
{
    errstate_keep keep;
    if (text == nullptr) {
        if (cl.mgr.fd < 0) return 0;
        osd_close(&cl.mgr);
        cl.mgr.fd = -1;
        return 0;
    }
    if (cl.mgr.fd < 0) {
        osd_mkpath(mgr_logdir(), 0755);
        if (open_append(mgr_logfile(), &cl.mgr) != 0) return -1;
    }
    return write_text(&cl.mgr, text);
}

int mgr_lognone(const char *) { return 0; }

bool cmdlog_fell_back() { return cl.fell_back; }

void cmdlog_reset()
{
    if (cl.log.fd >= 0) osd_close(&cl.log);
    if (cl.mgr.fd >= 0) osd_close(&cl.mgr);
    cl = cmdlog_state{{}, {}, {}, {}, {}, {}, false, 0, {-1}, {-1}, false};
}
