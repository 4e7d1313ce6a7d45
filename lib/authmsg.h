// The user-authentication requests to an array as they ride in a local command (L_CMD):
// where their fields lie, and the scrambler that keeps a user name and password off the
// wire in the clear. Shared by the command side, the array configuration requests and the
// array model of the stand-ins, so that both ends use one rule.
//
// Offsets are from the start of the 756-byte message; the parameter area starts at 244.
#pragma once
#include <cstddef>
#include <cstdint>

// Descriptor values.
constexpr uint8_t AUTH_SUB_GET = 0xF4;     // GET_USR_AUTH: login, status, check, last error
constexpr uint8_t AUTH_SUB_SET = 0xF7;     // SET_USR_AUTH: logout
constexpr int32_t AUTH_P1_LOGIN = 1;       // login, status, check and logout
constexpr int32_t AUTH_P1_RSRCGRPLOCK = 2; // resource-group locks of a login
constexpr int32_t AUTH_P1_LASTERR = 3;     // last error text
constexpr uint8_t AUTH_ACT_LOGOUT = 4;     // parameter byte 2 of the logout

// Parameter-area offsets (from the start of the parameter area).
constexpr size_t AUTH_PA_ACTION = 2;    // message 246
constexpr size_t AUTH_PA_ERRFLAG = 4;   // message 248: 1 in the last error request
constexpr size_t AUTH_PA_ERRCODE1 = 12; // message 256, big-endian 16 bits
constexpr size_t AUTH_PA_ERRCODE2 = 14; // message 258, big-endian 16 bits
// Login request.
constexpr size_t AUTH_PA_USER = 16;     // message 260, 64 bytes scrambled with key 1
constexpr size_t AUTH_PA_PASSWORD = 80; // message 324, 64 bytes scrambled with key 2
constexpr size_t AUTH_PA_KEY1 = 144;    // message 388
constexpr size_t AUTH_PA_KEY2 = 146;    // message 390
constexpr size_t AUTH_PA_HOST = 148;    // message 392, 64 bytes plain
constexpr size_t AUTH_FIELDSZ = 64;
// Reply.
constexpr size_t AUTH_PA_HANDLE = 16;   // message 260, big-endian 16 bits
constexpr size_t AUTH_PA_SEQNO = 18;    // message 262, big-endian 16 bits
constexpr size_t AUTH_PA_RESULT = 20;   // message 264: 0 done, 1 in progress, else failure
constexpr size_t AUTH_PA_CAPMASK = 22;  // message 266, 64 bytes
constexpr size_t AUTH_PA_RSGMAP = 86;   // message 330, 128 bytes
constexpr size_t AUTH_PA_ARRINFO = 342; // message 586, 16 bytes
constexpr size_t AUTH_PA_TEXTFLAG = 55; // message 299 (last error text)
constexpr size_t AUTH_PA_TEXT = 56;     // message 300, 128 bytes (last error text)
constexpr size_t AUTH_TEXTSZ = 128;

// Result byte values.
constexpr uint8_t AUTH_DONE = 0;
constexpr uint8_t AUTH_INPROGRESS = 1;

// The marker bit that every scrambled byte carries.
constexpr uint8_t AUTH_MARKER = 0x80;

// out[i] = (in[i] ^ key) | marker, for count bytes; in and out may be the same.
void auth_scramble(uint8_t *out, const uint8_t *in, size_t count, uint8_t key);
// out[i] = (in[i] ^ key) & ~marker.
void auth_unscramble(uint8_t *out, const uint8_t *in, size_t count, uint8_t key);
// The two key bytes for the present time in ticks (never 0, never the marker alone).
void auth_keypair(uint8_t *second, uint8_t *first);
// The same rule for a given tick count (the login and the tests).
void auth_keys_of(uint32_t ticks, uint8_t *first, uint8_t *second);

// Overwrites a buffer that held a secret in a way the compiler keeps.
void auth_wipe(void *p, size_t n);

// The CHAP user of SET_LUN_WWN (sub-command 0xE4): the scrambled name (224 bytes) with its
// key byte, and the scrambled secret (32 bytes) with its own.
constexpr uint8_t AUTH_SUB_SET_WWN = 0xE4;
constexpr size_t AUTH_PA_CHAPUSER = 28;
constexpr size_t AUTH_CHAPUSERSZ = 224;
constexpr size_t AUTH_PA_CHAPKEY1 = 252;
constexpr size_t AUTH_PA_CHAPKEY2 = 253;
constexpr size_t AUTH_PA_CHAPSECRET = 284;
constexpr size_t AUTH_CHAPSECRETSZ = 32;

// The CHAP fields of the iSCSI target requests (SET_CLI_PARAM, extended code 23, the CHAP
// registrations of targets and initiators): the same two fields, further on.
constexpr uint8_t AUTH_SUB_SET_CLI = 0xF5;
constexpr int32_t AUTH_P1_ISCSI_TARG = 23;
constexpr size_t ISCSI_PA_CHAPUSER = 56;
constexpr size_t ISCSI_PA_CHAPSECRET = 280;
constexpr size_t ISCSI_PA_CHAPKEY1 = 312;
constexpr size_t ISCSI_PA_CHAPKEY2 = 313;

// Masks the credentials of a parameter area, so that a trace or a hexadecimal dump of a
// command never shows them: the user name and password of a login request (GET_USR_AUTH
// with key bytes), the CHAP user and secret of SET_LUN_WWN and of the iSCSI target requests
// (`ext` the request's P1); other requests are left as they are. Call it on the copy that
// is dumped.
void auth_parm_mask(uint8_t *parm, uint8_t subcmd, int32_t ext = 0);
