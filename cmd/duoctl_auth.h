// User authentication to the arrays: the run over every unit that the manager reports, the
// certified user files that let a later run re-use a login, and the login, status, check,
// logout and last-error requests (local commands, L_CMD) that a login needs.
//
// The results land in the process's table of auth_unit records (lib/auth.h); the wire
// layout of the requests and the scrambler are in lib/authmsg.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/auth.h"

// Option bits of cmddev_auth.
constexpr int AUTH_OPT_NOFILE = 0x1; // ignore certified user files: always log in
constexpr int AUTH_OPT_SAVED = 0x2;  // take the process's saved credentials for every array
constexpr int AUTH_OPT_ASK = 0x4;    // stop with 1 when a login needs a user name

constexpr int32_t AUTH_MINWAIT = 18000; // ticks: a login is polled for at least 180 s
constexpr int32_t AUTH_POLLTICKS = 30;  // ticks between two status polls (300 ms)

// Authenticates to the arrays of units 0 .. nunits-1 (unit -1) or of one unit. Returns 0,
// 1 (AUTH_OPT_ASK and a login needs a user name), -54 when any unit failed, -11 when the
// table cannot be had, or the error of a unit query or login request. The table is handed
// back in *table at the end of a full run only. user and password may be null.
int cmddev_auth(const char *prog, auth_unit **table, int opts, int nunits, const char *user,
                const char *password, int unit, int32_t wait);
// Logs out of every array that holds a certified user file and removes the file. 0, -11 or
// the first error of a unit query or logout request.
int cmddev_logout(const char *prog, auth_unit **table, int nunits, int unit);

// Certified user files, one per host, login name (and QARNC_AUTH_UID) and array serial.
// The name of the file of a serial into out (at least 256 bytes); 0, or -1 (with a warning
// in the log) when the name would hold anything but letters, digits, '.', '_' and '-' in its
// last component, or would not fit the 256 bytes of the record.
int usrfile_name(int32_t serial, char *out, size_t size);
// The certification of a file's n bytes read from path for that serial: 0, or -1 after the
// matching warning (size, a changed word, another path).
int usrfile_certify(const uint8_t *buf, int n, int32_t serial, const char *path);
// Certifies the file and copies its first 464 bytes into rec: 464, or 0 when the file is
// absent or not certified (with the matching warning).
int usrfile_read(int32_t serial, auth_unit *rec, int size);
// Stores the path and the check word into rec and writes the 464 bytes: 464, or 0 with the
// failure recorded for the caller's report.
int usrfile_write(int32_t serial, auth_unit *rec, int size);
// Deletes the file; 1.
int usrfile_remove(int32_t serial);

// The process's saved credentials, for serial 0 only; 1 when both texts are non-empty. No
// command saves any, so for the commands it gives 0.
int qry_usr_password(int32_t serial, char *user, char *password);

// The login sequence of one unit.
int cm_authwait(const char *prog, int unit, auth_unit *rec, int32_t wait);
int cm_authreqnw(const char *prog, int unit, auth_unit *rec);
int cm_authreq(const char *prog, int unit, auth_unit *rec, int32_t wait);
int cm_authpoll(const char *prog, int unit, auth_unit *rec, int32_t wait);
int cm_authlogout(const char *prog, int unit, auth_unit *rec);

// One request each: 0 or the manager's negative result word.
int lcmd_usr_loginauth(const char *prog, int unit, auth_unit *rec);
int lcmd_usr_getauthstat(const char *prog, int unit, auth_unit *rec);
int lcmd_usr_checkauth(const char *prog, int unit, auth_unit *rec);
int lcmd_usr_logoutauth(const char *prog, int unit, auth_unit *rec);
// The array's text for a pair of error codes, in a static buffer, or null.
const char *lcmd_usr_ssbmsg(int unit, int code1, int code2);
