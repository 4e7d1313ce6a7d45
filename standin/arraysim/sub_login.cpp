// User logins of the array model: the GET_USR_AUTH and SET_USR_AUTH sub-commands (login,
// status or check, logout, last error text) answered from the logins of the scenario and
// the sessions the array keeps.
//
// A login answers "in progress" with a new handle; the status polls that follow answer
// "in progress" for the login's `polls`, then done or the failure. A status or check of a
// handle the array does not hold answers with the array's own handle and sequence number
// (0), never the request's, so a forged user file gains nothing.
//
// A login that is done can lock the resource groups it may use (extended code 2,
// RSRCGRPLOCK): a group that another login holds, one outside the login's range, or an
// unlock of what the login does not hold is refused (-35), and the reason becomes the
// login's last error. The last error (extended code 3) answers in one form both the login's
// own check after a failed login (the request without a login, with the error flag) and a
// login's request for its last error; SET_USR_AUTH with extended code 3 clears it. A logout
// releases the login's locks.
//
// The lock state (action 0) answers: block bytes 0-1 the number of locked groups, from 16
// one 4-byte entry per group (the group, 1 when this login holds it, else 0, and a zero
// byte), the groups in order; a group id in the request's bytes 16-17 names the one group.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/authmsg.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int FAIL_REFUSED = 0x03; // user or password not accepted
constexpr int FAIL_NOLOGIN = 0x05; // no such login (expired, logged out or never made)

std::string take_secret(const uint8_t *field, uint8_t key)
{
    uint8_t plain[AUTH_FIELDSZ];
    auth_unscramble(plain, field, AUTH_FIELDSZ, key);
    const std::string s(reinterpret_cast<const char *>(plain),
                        strnlen(reinterpret_cast<const char *>(plain), AUTH_FIELDSZ));
    auth_wipe(plain, sizeof plain);
    return s;
}

std::string login_failure(const sim_array &a, int code)
{
    char text[AUTH_TEXTSZ + 1];
    std::snprintf(text, sizeof text, "Login failed with code 0x%02X on Serial#(%u).", code, a.serial);
    return text;
}

sim_session *find_session(sim_array &a, uint16_t handle, uint16_t seqno)
{
    for (auto &s : a.sessions)
        if (s.handle == handle && s.seqno == seqno) return &s;
    return nullptr;
}

void put_login(uint8_t *p, const sim_session &s, const sim_array &a)
{
    put_be16(p + AUTH_PA_HANDLE, s.handle);
    put_be16(p + AUTH_PA_SEQNO, s.seqno);
    p[AUTH_PA_RESULT] = static_cast<uint8_t>(s.result);
    if (s.result != 0 || s.login < 0) return;
    const sim_login &l = a.logins[static_cast<size_t>(s.login)];
    std::memcpy(p + AUTH_PA_CAPMASK, l.capmask, sizeof l.capmask);
    uint8_t *map = p + AUTH_PA_RSGMAP;
    if (l.rsgids.empty()) map[0] = 0x80; // a login without a list may use resource group 0
    for (int g : l.rsgids)
        if (g >= 0 && g < 1024) map[g / 8] |= static_cast<uint8_t>(0x80 >> (g % 8));
    uint8_t *info = p + AUTH_PA_ARRINFO;
    put_be32(info, a.serial);
    info[4] = static_cast<uint8_t>(a.type);
}

int login(sim_array &a, uint8_t *p)
{
    const std::string user = take_secret(p + AUTH_PA_USER, p[AUTH_PA_KEY1]);
    std::string password = take_secret(p + AUTH_PA_PASSWORD, p[AUTH_PA_KEY2]);
    sim_session s;
    a.login_count++;
    s.handle = static_cast<uint16_t>(0x100 + a.login_count);
    s.seqno = static_cast<uint16_t>(0x7000 + a.login_count * 3);
    for (size_t i = 0; i < a.logins.size(); i++)
        if (a.logins[i].user == user && a.logins[i].password == password) s.login = static_cast<int>(i);
    s.polls_left = s.login >= 0 ? a.logins[static_cast<size_t>(s.login)].polls : 0;
    password.assign(password.size(), '\0');
    a.sessions.push_back(s);
    std::memset(p, 0, 512);
    put_login(p, s, a);
    return 0;
}

int status(sim_array &a, uint8_t *b)
{
    uint16_t handle;
    std::memcpy(&handle, b + SQ_OBJNO, 2);
    const uint16_t seqno = static_cast<uint16_t>(sq_get32(b, SQ_P3));
    uint8_t *p = b + SQ_PARM;
    std::memset(p, 0, 512);
    sim_session *s = find_session(a, handle, seqno);
    if (!s) {
        p[AUTH_PA_RESULT] = FAIL_NOLOGIN;
        return 0;
    }
    if (s->result == 1) {
        if (s->polls_left > 0)
            s->polls_left--;
        else if (s->polls_left == 0)
            s->result = s->login < 0 ? FAIL_REFUSED : a.logins[static_cast<size_t>(s->login)].fail;
    }
    if (s->result > 1) {
        a.lasterr = s->result;
        s->err_code = s->result;
        s->err_text = login_failure(a, s->result);
    }
    put_login(p, *s, a);
    return 0;
}

sim_session *session_of(sim_array &a, const uint8_t *b)
{
    uint16_t handle;
    std::memcpy(&handle, b + SQ_OBJNO, 2);
    return find_session(a, handle, static_cast<uint16_t>(sq_get32(b, SQ_P3)));
}

int logout(sim_array &a, uint8_t *b)
{
    if (sim_session *s = session_of(a, b)) {
        for (auto it = a.rsg_locks.begin(); it != a.rsg_locks.end();)
            it = it->second == s->handle ? a.rsg_locks.erase(it) : std::next(it);
        a.sessions.erase(a.sessions.begin() + (s - a.sessions.data()));
    }
    std::memset(b + SQ_PARM, 0, 512);
    return 0;
}

// The error record: the code in block bytes 12-13, the text flag and the text.
void put_error(uint8_t *p, int code, const std::string &text)
{
    std::memset(p, 0, 512);
    if (code == 0) return;
    put_be16(p + AUTH_PA_ERRCODE1, static_cast<uint16_t>(code));
    p[AUTH_PA_TEXTFLAG] = 1;
    std::memcpy(p + AUTH_PA_TEXT, text.data(), std::min<size_t>(text.size(), AUTH_TEXTSZ));
}

int last_error(sim_array &a, uint8_t *b)
{
    uint8_t *p = b + SQ_PARM;
    if (const sim_session *s = session_of(a, b)) {
        put_error(p, s->err_code, s->err_text);
        return 0;
    }
    // Without a login: the failure of the last login that failed.
    put_error(p, a.lasterr, login_failure(a, a.lasterr));
    return 0;
}

constexpr int EX_CMDRJE = -35;
constexpr uint8_t ERR_LOCKED = 0x41, ERR_NOTHELD = 0x42, ERR_RANGE = 0x43, ERR_NOLOGIN = 0x44;

int refuse(sim_session &s, int code, const std::string &text)
{
    s.err_code = code;
    s.err_text = text;
    return EX_CMDRJE;
}

bool may_use(const sim_array &a, const sim_session &s, int g)
{
    const sim_login &l = a.logins[static_cast<size_t>(s.login)];
    if (l.rsgids.empty()) return g == 0;
    return std::find(l.rsgids.begin(), l.rsgids.end(), g) != l.rsgids.end();
}

int lock_one(sim_array &a, sim_session &s, int g, bool lock)
{
    const std::string grp = "Resource group " + std::to_string(g);
    auto it = a.rsg_locks.find(g);
    if (lock) {
        if (!may_use(a, s, g)) return refuse(s, ERR_RANGE, grp + " is outside the range of this login.");
        if (it != a.rsg_locks.end() && it->second != s.handle)
            return refuse(s, ERR_LOCKED, grp + " is locked by another login.");
        a.rsg_locks[g] = s.handle;
        return 0;
    }
    if (it == a.rsg_locks.end()) return refuse(s, ERR_NOTHELD, grp + " is not locked.");
    if (it->second != s.handle) return refuse(s, ERR_LOCKED, grp + " is locked by another login.");
    a.rsg_locks.erase(it);
    return 0;
}

int rsrcgrp_lock(sim_array &a, uint8_t *b)
{
    uint8_t *p = b + SQ_PARM;
    sim_session *s = session_of(a, b);
    if (!s) return EX_CMDRJE;
    if (s->result != 0 || s->login < 0) return refuse(*s, ERR_NOLOGIN, "The login is not complete.");
    const int action = p[AUTH_PA_ACTION];
    const int g = get_be16(p + 16);
    int rc = 0;
    switch (action) {
    case 0: break;
    case 2:
    case 3: rc = lock_one(a, *s, g, action == 2); break;
    case 4:
    case 5: {
        // Every group of the login, or none when one of them is refused.
        const sim_login &l = a.logins[static_cast<size_t>(s->login)];
        std::vector<int> groups = l.rsgids.empty() ? std::vector<int>{0} : l.rsgids;
        auto before = a.rsg_locks;
        for (int x : groups)
            if ((rc = lock_one(a, *s, x, action == 4)) != 0) {
                a.rsg_locks = before;
                break;
            }
        break;
    }
    default: return EX_CMDRJE;
    }
    if (rc != 0) return rc;
    std::memset(p, 0, 512);
    p[AUTH_PA_ACTION] = static_cast<uint8_t>(action);
    size_t n = 0;
    for (auto &[grp, holder] : a.rsg_locks) {
        if ((action == 0 && g != 0 && grp != g) || 16 + 4 * (n + 1) > 504) continue;
        uint8_t *e = p + 16 + 4 * n++;
        put_be16(e, static_cast<uint16_t>(grp));
        e[2] = holder == s->handle ? 1 : 0;
    }
    put_be16(p, static_cast<uint16_t>(n));
    return 0;
}

} // namespace

int sim_sub_usrauth(sim_req &rq)
{
    sim_array &a = *rq.array;
    uint8_t *b = rq.b;
    uint8_t *p = b + SQ_PARM;
    const int32_t ext = sq_get32(b, SQ_P1);
    if (b[SQ_SUBCMD] == AUTH_SUB_SET) {
        if (ext == AUTH_P1_LASTERR) {
            if (sim_session *s = session_of(a, b)) {
                s->err_code = 0;
                s->err_text.clear();
            }
            std::memset(p, 0, 512);
            return 0;
        }
        return p[AUTH_PA_ACTION] == AUTH_ACT_LOGOUT ? logout(a, b) : -16;
    }
    if (ext == AUTH_P1_LASTERR) return last_error(a, b);
    if (ext == AUTH_P1_RSRCGRPLOCK) return rsrcgrp_lock(a, b);
    // Only a login carries key bytes; the scrambler never makes them 0.
    if (p[AUTH_PA_KEY1] != 0) return login(a, p);
    return status(a, b);
}
