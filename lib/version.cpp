// Identity texts: version record and banner, host name, user text, process id, the base of
// the certified user files, the inquiry time-out. Built on first use, kept for the process.
#include "lib/version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/qarndg.h"
#include "osd/sqarnfl.h"
#include "osd/sqarnmp.h"

namespace {

// Values that identify the process are built on first call, kept in vs and handed out from there,
// so callers must not free the returned texts. An empty string or a zero pid marks a value as not
// yet built. The user-file base is put together from the host and login names, and the banners log
// through the same getters.
constexpr verrec this_version = {{1, 41, 3, 5}};
constexpr char product_text[] = "Vexlor for WindowsNT";
constexpr char model_text[] = "Vexlor/WindowsNT";
const char *const release_names[] = {"Alpha", "Beta", "Sample", "Production(GA)"};

struct version_state {
    char host[200];
    char user[120];
    char vtext[16];
    char usrbase[600];
    int pid;
    int inq_tov;
    // A separate flag, because 0 is a possible time-out and could not mark an unread one.
    bool inq_read;
};
version_state vs;

const char *login_name()
{
    const osd_passwd *pw = osd_getpwuid(0);
    return (pw && pw->pw_name) ? pw->pw_name : "";
}

} // namespace

const verrec *version_rec() { return &this_version; }
const char *model_name() { return model_text; }

int version_same(const void *eight_bytes)
{
    return (eight_bytes && !std::memcmp(eight_bytes, &this_version, sizeof this_version)) ? 1 : 0;
}

void version_copy(void *dst)
{
    if (dst) std::memcpy(dst, &this_version, sizeof this_version);
}

char *version_fmt(char *buf, const verrec *r)
{
    // The remainders keep each part to two digits, so the text always fits the 16 bytes: 1, 41, 3,
    // 5 gives 01-41-03/05, and 141 would print as 41.
    std::snprintf(buf, 16, "%02d-%02d-%02d/%02d", r->v[0] % 100, r->v[1] % 100, r->v[2] % 100, r->v[3] % 100);
    return buf;
}

const char *version_text()
{
    if (!vs.vtext[0]) version_fmt(vs.vtext, &this_version);
    return vs.vtext;
}

void version_banner(const verrec *r)
{
    char v[16];
    const uint16_t rel = r->v[2];
    qarndg_lognf("P.P.   : %s\n", product_text);
    qarndg_lognf("Model  : %s\n", model_text);
    qarndg_lognf("Ver&Rev: %s\n", version_fmt(v, r));
    // The third number picks the name: 3 gives Production(GA), 4 or more Unknown.
    qarndg_lognf("Release: %s\n\n", rel < 4 ? release_names[rel] : "Unknown");
}

void mgr_banner()
{
    qarndg_lognf("\n");
    version_banner(&this_version);
    qarndg_lognf("QARNM(%s %d) started by %s on %s\n", host_name(), proc_id(), user_id_text(),
                 qarndg_ctime());
}

void proc_info()
{
    qarndg_lognf("   Host: %s\n", host_name());
    qarndg_lognf("EUserId: %s\n", user_id_text());
    qarndg_lognf("Process: %d\n\n", proc_id());
}

void host_name_norm(const char *raw, char *out, size_t size)
{
    if (!size) return;
    size_t n = 0;
    // Stops at the first dot or one byte short of size, which leaves room for the terminator:
    // node7.lab gives node7, or nod when size is 4. Null, empty or dot-led input leaves n at 0.
    if (raw)
        while (raw[n] && raw[n] != '.' && n + 1 < size) ++n;
    if (n == 0) {
        std::snprintf(out, size, "%s", "Unknown");
        return;
    }
    std::memcpy(out, raw, n);
    out[n] = '\0';
}

const char *host_name()
{
    if (!vs.host[0]) {
        // Starts empty, so a lookup that writes nothing ends as Unknown.
        char raw[200] = "";
        osd_gethostname(raw, sizeof raw);
        host_name_norm(raw, vs.host, sizeof vs.host);
    }
    return vs.host;
}

const char *user_id_text()
{
    // Without a login name the text is still " (0)", not empty, so it is not built again.
    if (!vs.user[0]) std::snprintf(vs.user, sizeof vs.user, "%s (%d)", login_name(), 0);
    return vs.user;
}

int proc_id()
{
    if (!vs.pid) vs.pid = osd_getpid();
    return vs.pid;
}

const char *usrfile_base()
{
    if (!vs.usrbase[0]) {
        char dir[260];
        std::snprintf(dir, sizeof dir, "%s", osd_rootpath("\\QARNM\\usr\\var"));
        // Read only while the base is unbuilt; a later change of the variable has no effect until
        // version_reset.
        const char *uid = std::getenv("QARNC_AUTH_UID");
        if (uid)
            std::snprintf(vs.usrbase, sizeof vs.usrbase, "%s\\%s_%s_%s", dir, host_name(), login_name(), uid);
        else
            std::snprintf(vs.usrbase, sizeof vs.usrbase, "%s\\%s_%s", dir, host_name(), login_name());
    }
    return vs.usrbase;
}

int inq_timeout()
{
    if (!vs.inq_read) {
        const char *v = std::getenv("QARNCM_INQ_TOV");
        // Text that does not begin with a number gives 0 here, not 2000.
        vs.inq_tov = v ? std::atoi(v) : 2000;
        vs.inq_read = true;
    }
    return vs.inq_tov;
}

void *passthru(void *p) { return p; }
const char *passthru_str(const char *text) { return text; }

// Texts handed out earlier read as empty until their getter runs again.
void version_reset() { vs = version_state{}; }
