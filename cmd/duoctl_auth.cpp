// User authentication to the arrays (cmd/duoctl_auth.h): the run over the units, the
// certified user files, and the login requests sent as local commands.
//
// A certified user file says which login to ask the array about: whether the login stands,
// and what it may do, is taken from the array's answer whenever the array gives one, not from
// the file, which its user can edit. Only a check that cannot be made at all (the manager or
// the array fails the request) leaves the unit with the file's login and masks for the run.
// The user name and password never reach a log line, and every buffer that held them is
// wiped once the request is sent.
#include "cmd/duoctl_auth.h"

#include <cstdio>
#include <cstring>

#include "cmd/ctlmain.h"
#include "cmd/duoevt.h"
#include "lib/authmsg.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "lib/query.h"
#include "lib/usermsg.h"
#include "lib/version.h"
#include "lib/wire/text.h"
#include "osd/byteorder.h"
#include "osd/sqarnfl.h"
#include "osd/sqarnfl_usr.h"
#include "osd/sqarnmp.h"
#include "osd/winerr.h"
#include "pairop/cmdmsg.h"

namespace {

constexpr uint32_t CAP_LOGIN = 0x40000000; // unit capability word: the array asks for a login
constexpr int USRFILE_MAX = 4097;          // a certified file is shorter than this
constexpr char OP_LOGIN[] = "GET_USR_AUTH/GETAUTHSTAT/LOGINAUTH";
constexpr char OP_STATUS[] = "GET_USR_AUTH/GETAUTHSTAT";
constexpr char OP_LOGOUT[] = "SET_USR_AUTH/LOGOUTAUTH";
constexpr char OP_LASTERR[] = "GET_USR_AUTH/GETLASTERR/SSBMSG";

// The process's saved credentials (none in the commands).
struct saved_cred {
    char user[64];
    char password[64];
};
saved_cred saved;

void cut_copy(char *dst, const char *src)
{
    const size_t n = strnlen(src, 63);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// The frame shared by every authentication request; the rest of the message is zero.
void auth_frame(lcmd_msg *m, int unit, const auth_unit *rec, uint8_t subcmd, int32_t p1)
{
    std::memset(m, 0, sizeof *m);
    m->desc.subcmd = subcmd;
    m->desc.serial = -1;
    m->desc.p1 = p1;
    m->desc.p3 = p1 == AUTH_P1_LASTERR ? 0xFFFF : rec->seqno;
    m->desc.objno = p1 == AUTH_P1_LASTERR ? 0xFFFF : rec->handle;
    m->desc.mode = CMD_M_PAIR;
    m->desc.fctbl = -1;
    m->desc.unit = unit;
    m->desc.dkctype = 0xFF;
}

void take_masks(auth_unit *rec, const uint8_t *parm)
{
    std::memcpy(rec->capmask, parm + AUTH_PA_CAPMASK, sizeof rec->capmask);
    std::memcpy(rec->rsgmap, parm + AUTH_PA_RSGMAP, sizeof rec->rsgmap);
    std::memcpy(rec->arrinfo, parm + AUTH_PA_ARRINFO, sizeof rec->arrinfo);
}

void log_odd_result(const auth_unit *rec)
{
    if (rec->result != AUTH_DONE && rec->result != AUTH_INPROGRESS)
        qarndg_logf("usr auth: hdl:%x inc:%x result:%d", rec->handle, rec->seqno, rec->result);
}

// Scrambles a text into its 64-byte field, padding included.
void put_secret(uint8_t *field, const char *text, uint8_t key)
{
    uint8_t plain[AUTH_FIELDSZ] = {};
    std::memcpy(plain, text, strnlen(text, AUTH_FIELDSZ - 1));
    auth_scramble(field, plain, AUTH_FIELDSZ, key);
    auth_wipe(plain, sizeof plain);
}

// The login state of a record without its masks: what a failed check leaves.
void forget_login(auth_unit *rec)
{
    rec->seqno = 0;
    rec->handle = 0;
    rec->result = 0;
    std::memset(rec->capmask, 0, sizeof rec->capmask);
    std::memset(rec->rsgmap, 0, sizeof rec->rsgmap);
}

uint32_t xor_words(const uint8_t *b, int n)
{
    uint32_t x = 0;
    for (int i = 0; i + 4 <= n; i += 4) {
        uint32_t w;
        std::memcpy(&w, b + i, 4);
        x ^= w;
    }
    return x;
}

bool name_char_ok(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-';
}

// Reads the whole file (at most USRFILE_MAX bytes); -1 when it cannot be opened or read.
int read_file(const char *path, uint8_t *buf)
{
    osdfile f;
    if (osd_open_private(path, OSD_O_RDONLY, &f) != 0) {
        qarndg_errclear(); // an unreadable file counts as absent
        return -1;
    }
    int n = osd_read(&f, buf, USRFILE_MAX, USRFILE_MAX);
    osd_close(&f);
    if (n < 0) qarndg_errclear();
    return n;
}

// Unit query: the record takes its micro version and kind. The result, and the unit's
// serial and capability word through the outputs. Port -1 asks the manager for the unit's
// own data only: a port would make it read that port's volume from the array, which the
// authentication never looks at.
int query_unit(int unit, auth_unit *rec, int32_t *serial, uint32_t *capword)
{
    unit_info ui{};
    const int rc = cm_getunitinfo(0, unit, -1, &ui);
    if (rc < 0) return rc;
    rec->micro = ui.micro;
    rec->unitkind = ui.unitkind;
    *serial = ui.serial;
    *capword = ui.capword;
    return 0;
}

auth_unit *fresh_table(int nunits)
{
    auth_unit *t = auth_table_alloc(nunits);
    if (!t) qarndg_logf("cmddev_auth() : malloc for Units failed.\n");
    return t;
}

// Logs in to one unit's array. Returns 0 with *failed telling whether the login was
// refused or had no credentials, or the error that ends the run.
int login_unit(const char *prog, int u, auth_unit *rec, int32_t serial, int opts, const char *user,
               const char *password, int32_t wait, bool *failed)
{
    if (!user) {
        if (opts & AUTH_OPT_ASK) {
            umsg_out("%s : Authentication is needed for serial#(%d).\n", prog, serial);
            return 1;
        }
        if (!qry_usr_password((opts & AUTH_OPT_SAVED) ? 0 : serial, rec->user, rec->password)) {
            *failed = true;
            return 0;
        }
    } else {
        cut_copy(rec->user, user);
        cut_copy(rec->password, password ? password : "");
    }
    cut_copy(rec->host, host_name());
    rec->serial = serial;
    const int rc = cm_authwait(prog, u, rec, wait);
    auth_wipe(rec->user, sizeof rec->user);
    auth_wipe(rec->password, sizeof rec->password);
    if (rc != 0) return rc;
    if (rec->result != AUTH_DONE) {
        qarndg_logf("User authentication has failed(stat = %d) on Serial#(%d).\n", rec->result, serial);
        umsg_err("%s : User authentication has failed(stat = %d) on Serial#(%d).\n", prog, rec->result,
                 serial);
        *failed = true;
        return 0;
    }
    if (usrfile_write(serial, rec, AUTH_IMAGESZ) != AUTH_IMAGESZ) {
        qarndg_errreport();
        qarndg_logf("[WARNING] Couldn't create User file for Serial#(%d).\n", serial);
        umsg_err("%s : [WARNING] Couldn't create User file for Serial#(%d).\n", prog, serial);
    }
    return 0;
}

// Re-uses a certified user file: true when the unit is settled (valid, its check skipped,
// or failed and marked), false when it still needs a login.
bool reuse_file(const char *prog, int u, auth_unit *rec, int32_t serial, bool *failed)
{
    if (usrfile_read(serial, rec, AUTH_IMAGESZ) != AUTH_IMAGESZ) return false;
    if (rec->handle == 0) {
        // No login to check: asking would send a login without credentials.
        forget_login(rec);
        return false;
    }
    const int rc = cm_authreqnw(prog, u, rec);
    if (rc != 0) {
        // The check could not be made (the manager or the array failed the request, which left
        // the record as the file gave it): a fault on the way is no verdict on the login, so
        // the unit goes on with the file's login and masks rather than failing the command.
        qarndg_logf("User verification for Serial#(%d) was skipped with (RC = %d).\n", serial, rc);
        umsg_err("%s : User verification for Serial#(%d) was skipped.\n", prog, serial);
        return true;
    }
    if (rec->result != AUTH_DONE) {
        qarndg_logf("Authenticated user has failed(stat = %d) on Serial#(%d).\n", rec->result, serial);
        umsg_err("%s : Authenticated user has failed(stat = %d) on Serial#(%d).\n", prog, rec->result,
                 serial);
        usrfile_remove(serial);
        *failed = true;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------
// The runs over the units

int cmddev_auth(const char *prog, auth_unit **table, int opts, int nunits, const char *user,
                const char *password, int unit, int32_t wait)
{
    if (nunits < 1) {
        // A manager without units: no array to log in to.
        *table = nullptr;
        return 0;
    }
    if (unit >= nunits) return EX_ENOUNT;
    auth_unit *t = fresh_table(nunits);
    if (!t) return EX_ENOMEM;
    uint8_t combined[sizeof t->capmask];
    std::memset(combined, 0xFF, sizeof combined);
    bool any_failed = false;
    const int first = unit < 0 ? 0 : unit;
    const int last = unit < 0 ? nunits - 1 : unit;
    for (int u = first; u <= last; u++) {
        auth_unit *rec = &t[u];
        int32_t serial = 0;
        uint32_t capword = 0;
        int rc = query_unit(u, rec, &serial, &capword);
        if (rc < 0) return rc;
        if (!(capword & CAP_LOGIN)) continue;
        rec->serial = serial;
        bool failed = false;
        bool settled = !(opts & AUTH_OPT_NOFILE) && reuse_file(prog, u, rec, serial, &failed);
        if (!settled) {
            rc = login_unit(prog, u, rec, serial, opts, user, password, wait, &failed);
            if (rc != 0) return rc;
        }
        rec->serial = serial;
        if (failed) {
            // A failed unit permits nothing, whatever an earlier login or file held.
            forget_login(rec);
            any_failed = true;
        }
        for (size_t i = 0; i < sizeof combined; i++) combined[i] &= rec->capmask[i];
    }
    std::memcpy(t[0].capmask, combined, sizeof combined);
    *table = t;
    return any_failed ? EX_ENAUTH : 0;
}

int cmddev_logout(const char *prog, auth_unit **table, int nunits, int unit)
{
    if (nunits < 1) {
        *table = nullptr;
        return 0;
    }
    if (unit >= nunits) return EX_ENOUNT;
    auth_unit *t = fresh_table(nunits);
    if (!t) return EX_ENOMEM;
    const int first = unit < 0 ? 0 : unit;
    const int last = unit < 0 ? nunits - 1 : unit;
    for (int u = first; u <= last; u++) {
        auth_unit *rec = &t[u];
        int32_t serial = 0;
        uint32_t capword = 0;
        int rc = query_unit(u, rec, &serial, &capword);
        if (rc < 0) return rc;
        if (!(capword & CAP_LOGIN) || usrfile_read(serial, rec, AUTH_IMAGESZ) != AUTH_IMAGESZ) continue;
        rc = cm_authlogout(prog, u, rec);
        if (rc != 0) return rc;
        usrfile_remove(serial);
        umsg_out("%s : User on Serial#(%d) was removed.\n", prog, serial);
        std::memset(rec, 0, sizeof *rec);
    }
    *table = t;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Certified user files

int usrfile_name(int32_t serial, char *out, size_t size)
{
    char name[512];
    const int n = std::snprintf(name, sizeof name, "%s_%d", usrfile_base(), serial);
    const char *last = std::strrchr(name, '\\');
    last = last ? last + 1 : name;
    bool ok = n > 0 && static_cast<size_t>(n) < sizeof(auth_unit::path) && static_cast<size_t>(n) < size;
    for (const char *p = last; ok && *p; p++) ok = name_char_ok(*p);
    if (!ok) {
        qarndg_logf("[WARNING] : the user file name '%s' may hold only letters, digits, '.', "
                    "'_' and '-'; no user file is used.\n",
                    name);
        if (size) out[0] = '\0';
        return -1;
    }
    std::memcpy(out, name, static_cast<size_t>(n) + 1);
    return 0;
}

int usrfile_certify(const uint8_t *buf, int n, int32_t serial, const char *path)
{
    if (n < AUTH_IMAGESZ || n >= USRFILE_MAX || n % 4 != 0) {
        umsg_err("[WARNING] : couldn't certify '%s' due to be unmatched size(%d bytes).\n", path, n);
        return -1;
    }
    if (xor_words(buf, n) != 0) {
        umsg_err("[WARNING] : couldn't certify '%s' due to be modified a few bytes.\n", path);
        return -1;
    }
    char own[sizeof(auth_unit::path)] = {};
    std::memcpy(own, path, strnlen(path, sizeof own));
    const uint8_t *stored = buf + offsetof(auth_unit, path);
    if (std::memcmp(stored, own, sizeof own) != 0) {
        char shown[sizeof own + 1];
        std::memcpy(shown, stored, sizeof own);
        shown[sizeof own] = '\0';
        umsg_err("[WARNING] : couldn't certify '%s' due to be modified '%s'.\n", path, shown);
        return -1;
    }
    // A file whose stored path was mended to its new serial's name, check word and all, is
    // still not that serial's file.
    int32_t stored_serial;
    std::memcpy(&stored_serial, buf, sizeof stored_serial);
    if (stored_serial != serial) {
        umsg_err("[WARNING] : couldn't certify '%s' due to be modified a few bytes.\n", path);
        return -1;
    }
    return 0;
}

int usrfile_read(int32_t serial, auth_unit *rec, int size)
{
    char path[sizeof(auth_unit::path)];
    if (size < AUTH_IMAGESZ || usrfile_name(serial, path, sizeof path) != 0) return 0;
    static uint8_t buf[USRFILE_MAX];
    const int n = read_file(path, buf);
    if (n < 0 || usrfile_certify(buf, n, serial, path) != 0) return 0;
    std::memcpy(rec, buf, AUTH_IMAGESZ);
    return AUTH_IMAGESZ;
}

int usrfile_write(int32_t serial, auth_unit *rec, int size)
{
    char path[sizeof(auth_unit::path)];
    if (size < AUTH_IMAGESZ || usrfile_name(serial, path, sizeof path) != 0) {
        qarndg_seterr(QDG_ERR_GEN, "duoctl_auth", __LINE__, "%s", "User file name refused.");
        return 0;
    }
    std::memset(rec->path, 0, sizeof rec->path);
    std::memcpy(rec->path, path, std::strlen(path));
    rec->check = 0;
    rec->check = auth_checkword(rec);
    osdfile f;
    if (osd_open_private(path, OSD_O_CREAT | OSD_O_TRUNC, &f) != 0) return 0;
    const int n = osd_write(&f, rec, AUTH_IMAGESZ);
    const int c = osd_close(&f);
    if (n != AUTH_IMAGESZ || c != 0) {
        // A half-written file would only be refused next time; leave none.
        osd_unlink(path);
        return 0;
    }
    return AUTH_IMAGESZ;
}

int usrfile_remove(int32_t serial)
{
    char path[sizeof(auth_unit::path)];
    if (usrfile_name(serial, path, sizeof path) == 0 && osd_unlink(path) != 0)
        qarndg_errclear(); // nothing to remove is no error worth a report
    return 1;
}

int qry_usr_password(int32_t serial, char *user, char *password)
{
    if (serial != 0 || !saved.user[0] || !saved.password[0]) return 0;
    cut_copy(user, saved.user);
    cut_copy(password, saved.password);
    return 1;
}

// ---------------------------------------------------------------------------------------
// The login sequence

int cm_authpoll(const char *prog, int unit, auth_unit *rec, int32_t wait)
{
    osd_tstamp start;
    osd_gettime(&start);
    bool polled = false;
    int rc = 0;
    while (rec->result == AUTH_INPROGRESS && (!polled || osd_elapsed(&start) < wait)) {
        rc = lcmd_usr_getauthstat(prog, unit, rec);
        if (rc != 0) return rc;
        if (rec->result == AUTH_INPROGRESS) osd_sleep(AUTH_POLLTICKS);
        polled = true;
    }
    if (rec->result == AUTH_INPROGRESS) {
        qarndg_logf("authentication is timeout.\n");
        return EX_EWSTOT;
    }
    return 0;
}

int cm_authreq(const char *prog, int unit, auth_unit *rec, int32_t wait)
{
    const int rc =
        rec->handle == 0 ? lcmd_usr_loginauth(prog, unit, rec) : lcmd_usr_checkauth(prog, unit, rec);
    if (rc == 0 && wait > 0 && rec->result == AUTH_INPROGRESS) return cm_authpoll(prog, unit, rec, wait);
    return rc;
}

int cm_authwait(const char *prog, int unit, auth_unit *rec, int32_t wait)
{
    return cm_authreq(prog, unit, rec, wait < AUTH_MINWAIT ? AUTH_MINWAIT : wait);
}

int cm_authreqnw(const char *prog, int unit, auth_unit *rec) { return cm_authreq(prog, unit, rec, 0); }

int cm_authlogout(const char *prog, int unit, auth_unit *rec) { return lcmd_usr_logoutauth(prog, unit, rec); }

// ---------------------------------------------------------------------------------------
// The requests

int lcmd_usr_loginauth(const char *prog, int unit, auth_unit *rec)
{
    lcmd_msg m;
    auth_frame(&m, unit, rec, AUTH_SUB_GET, AUTH_P1_LOGIN);
    uint8_t key1 = 0, key2 = 0;
    auth_keypair(&key2, &key1);
    put_secret(m.parm + AUTH_PA_USER, rec->user, key1);
    put_secret(m.parm + AUTH_PA_PASSWORD, rec->password, key2);
    m.parm[AUTH_PA_KEY1] = key1;
    m.parm[AUTH_PA_KEY2] = key2;
    std::memcpy(m.parm + AUTH_PA_HOST, rec->host, strnlen(rec->host, AUTH_FIELDSZ - 1));
    const int rc = lcmd_exchange(prog, &m, OP_LOGIN);
    if (rc >= 0) {
        rec->seqno = get_be16(m.parm + AUTH_PA_SEQNO);
        rec->handle = get_be16(m.parm + AUTH_PA_HANDLE);
        rec->result = m.parm[AUTH_PA_RESULT];
        take_masks(rec, m.parm);
        log_odd_result(rec);
    }
    auth_wipe(&m, sizeof m);
    return rc < 0 ? rc : 0;
}

int lcmd_usr_getauthstat(const char *prog, int unit, auth_unit *rec)
{
    lcmd_msg m;
    auth_frame(&m, unit, rec, AUTH_SUB_GET, AUTH_P1_LOGIN);
    const int rc = lcmd_exchange(prog, &m, OP_STATUS);
    if (rc < 0) return rc;
    rec->result = m.parm[AUTH_PA_RESULT];
    take_masks(rec, m.parm);
    log_odd_result(rec);
    return 0;
}

int lcmd_usr_checkauth(const char *prog, int unit, auth_unit *rec)
{
    lcmd_msg m;
    auth_frame(&m, unit, rec, AUTH_SUB_GET, AUTH_P1_LOGIN);
    const int rc = lcmd_exchange(prog, &m, OP_STATUS);
    if (rc < 0) return rc;
    rec->result = m.parm[AUTH_PA_RESULT];
    if (rec->result != AUTH_DONE && get_be16(m.parm + AUTH_PA_SEQNO) == rec->seqno &&
        get_be16(m.parm + AUTH_PA_HANDLE) == rec->handle)
        rec->result = AUTH_DONE; // the array still holds this very login
    if (rec->result == AUTH_DONE)
        take_masks(rec, m.parm); // what the login may do is the array's word, not the file's
    return 0;
}

int lcmd_usr_logoutauth(const char *prog, int unit, auth_unit *rec)
{
    lcmd_msg m;
    auth_frame(&m, unit, rec, AUTH_SUB_SET, AUTH_P1_LOGIN);
    m.parm[AUTH_PA_ACTION] = AUTH_ACT_LOGOUT;
    const int rc = lcmd_exchange(prog, &m, OP_LOGOUT);
    return rc < 0 ? rc : 0;
}

const char *lcmd_usr_ssbmsg(int unit, int code1, int code2)
{
    static char text[AUTH_TEXTSZ + 1];
    static const auth_unit none{};
    lcmd_msg m;
    auth_frame(&m, unit, &none, AUTH_SUB_GET, AUTH_P1_LASTERR);
    m.parm[AUTH_PA_ERRFLAG] = 1;
    put_be16(m.parm + AUTH_PA_ERRCODE1, static_cast<uint16_t>(code1));
    put_be16(m.parm + AUTH_PA_ERRCODE2, static_cast<uint16_t>(code2));
    if (lcmd_exchange("", &m, OP_LASTERR) < 0) return nullptr;
    if (m.parm[AUTH_PA_TEXTFLAG] == 0) return nullptr;
    text_copy(text, sizeof text, m.parm + AUTH_PA_TEXT, AUTH_TEXTSZ);
    return text[0] ? text : nullptr;
}
