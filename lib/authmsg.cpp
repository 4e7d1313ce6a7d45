// The scrambler of the authentication requests and the wipe of secret buffers.
#include "lib/authmsg.h"

#include <cstring>

#include "osd/sqarnmp.h"

namespace {

uint8_t key_fix(uint8_t k)
{
    // A key of 0 would leave the text readable under the marker; the marker alone would
    // only flip the bit the marker forces anyway.
    return (k == 0 || k == AUTH_MARKER) ? static_cast<uint8_t>(k + 1) : k;
}

} // namespace

void auth_scramble(uint8_t *out, const uint8_t *in, size_t count, uint8_t key)
{
    for (size_t i = 0; i < count; i++) out[i] = static_cast<uint8_t>((in[i] ^ key) | AUTH_MARKER);
}

void auth_unscramble(uint8_t *out, const uint8_t *in, size_t count, uint8_t key)
{
    for (size_t i = 0; i < count; i++) out[i] = static_cast<uint8_t>((in[i] ^ key) & ~AUTH_MARKER);
}

void auth_keys_of(uint32_t ticks, uint8_t *first, uint8_t *second)
{
    // A multiplicative hash spreads neighbouring tick counts over the whole byte range.
    const uint32_t h = ticks * 2654435761u;
    *first = key_fix(static_cast<uint8_t>(h >> 24));
    *second = key_fix(static_cast<uint8_t>(h >> 16));
}

void auth_keypair(uint8_t *second, uint8_t *first)
{
    osd_tstamp now;
    osd_gettime(&now);
    auth_keys_of(static_cast<uint32_t>(now.sec) * 100u + static_cast<uint32_t>(now.usec / 10000), first,
                 second);
}

void auth_wipe(void *p, size_t n)
{
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) *v++ = 0;
}

void auth_parm_mask(uint8_t *parm, uint8_t subcmd, int32_t ext)
{
    if (subcmd == AUTH_SUB_SET_CLI && ext == AUTH_P1_ISCSI_TARG) {
        if (parm[ISCSI_PA_CHAPKEY1] != 0) std::memset(parm + ISCSI_PA_CHAPUSER, '*', AUTH_CHAPUSERSZ);
        if (parm[ISCSI_PA_CHAPKEY2] != 0) std::memset(parm + ISCSI_PA_CHAPSECRET, '*', AUTH_CHAPSECRETSZ);
        return;
    }
    if (subcmd == AUTH_SUB_SET_WWN) {
        // A CHAP user: the name with its key byte, and the secret with its own.
        if (parm[AUTH_PA_CHAPKEY1] == 0) return;
        std::memset(parm + AUTH_PA_CHAPUSER, '*', AUTH_CHAPUSERSZ);
        if (parm[AUTH_PA_CHAPKEY2] != 0) std::memset(parm + AUTH_PA_CHAPSECRET, '*', AUTH_CHAPSECRETSZ);
        return;
    }
    if (subcmd != AUTH_SUB_GET || parm[AUTH_PA_KEY1] == 0) return;
    std::memset(parm + AUTH_PA_USER, '*', AUTH_FIELDSZ);
    std::memset(parm + AUTH_PA_PASSWORD, '*', AUTH_FIELDSZ);
}
