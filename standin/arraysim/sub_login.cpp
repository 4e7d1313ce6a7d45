// User logins of the array model: the GET_USR_AUTH and SET_USR_AUTH sub-commands (login,
// status or check, logout, last error text) answered from the logins of the scenario and
// the sessions the array keeps.
//
// A login answers "in progress" with a new handle; the status polls that follow answer
// "in progress" for the login's `polls`, then done or the failure. A status or check of a
// handle the array does not hold answers with the array's own handle and sequence number
// (0), never the request's, so a forged user file gains nothing.
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/authmsg.h"
#include "lib/wire/byteorder.h"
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
    if (s->result > 1) a.lasterr = s->result;
    put_login(p, *s, a);
    return 0;
}

int logout(sim_array &a, uint8_t *b)
{
    uint16_t handle;
    std::memcpy(&handle, b + SQ_OBJNO, 2);
    const uint16_t seqno = static_cast<uint16_t>(sq_get32(b, SQ_P3));
    for (auto it = a.sessions.begin(); it != a.sessions.end(); ++it)
        if (it->handle == handle && it->seqno == seqno) {
            a.sessions.erase(it);
            break;
        }
    std::memset(b + SQ_PARM, 0, 512);
    return 0;
}

int last_error(sim_array &a, uint8_t *p)
{
    std::memset(p, 0, 512);
    if (a.lasterr == 0) return 0;
    char text[AUTH_TEXTSZ + 1];
    std::snprintf(text, sizeof text, "Login failed with code 0x%02X on Serial#(%u).", a.lasterr, a.serial);
    p[AUTH_PA_TEXTFLAG] = 1;
    std::memcpy(p + AUTH_PA_TEXT, text, std::strlen(text));
    return 0;
}

} // namespace

int sim_sub_usrauth(sim_req &rq)
{
    sim_array &a = *rq.array;
    uint8_t *b = rq.b;
    uint8_t *p = b + SQ_PARM;
    sq_put32(b, SQ_SERIAL, static_cast<int32_t>(a.serial));
    sq_put32(b, SQ_UNIT, rq.unit);
    if (b[SQ_SUBCMD] == AUTH_SUB_SET) return p[AUTH_PA_ACTION] == AUTH_ACT_LOGOUT ? logout(a, b) : -16;
    if (sq_get32(b, SQ_P1) == AUTH_P1_LASTERR) return last_error(a, p);
    // Only a login carries key bytes; the scrambler never makes them 0.
    if (p[AUTH_PA_KEY1] != 0) return login(a, p);
    return status(a, b);
}
