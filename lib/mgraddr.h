// The manager's own network address: a 32-byte socket-address record in the platform's
// layout (family, port, address), as the configuration reader fills it from the
// QARNM_MON line and the UDP transport binds it. Shared by the manager side and lib/.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Family numbers of the platform the layout comes from.
constexpr uint16_t MGRADDR_AF_INET = 2;
constexpr uint16_t MGRADDR_AF_INET6 = 23;
constexpr size_t MGRADDR_LEN4 = 16; // socket-address length of an IPv4 address
constexpr size_t MGRADDR_LEN6 = 28; // socket-address length of an IPv6 address

// Layout: bytes 0-1 family (host order), 2-3 port (network order); IPv4: 4-7 address,
// 8-15 zero; IPv6: 4-7 flow information, 8-23 address, 24-27 scope id; the rest zero.
struct mgr_sockaddr {
    uint8_t b[32];
};
static_assert(sizeof(mgr_sockaddr) == 32);

inline uint16_t mgraddr_family(const mgr_sockaddr *a)
{
    uint16_t f;
    std::memcpy(&f, a->b, 2);
    return f;
}
inline void mgraddr_setfamily(mgr_sockaddr *a, uint16_t f) { std::memcpy(a->b, &f, 2); }
inline uint16_t mgraddr_port(const mgr_sockaddr *a)
{
    return static_cast<uint16_t>((a->b[2] << 8) | a->b[3]);
}
inline void mgraddr_setport(mgr_sockaddr *a, uint16_t port)
{
    a->b[2] = static_cast<uint8_t>(port >> 8);
    a->b[3] = static_cast<uint8_t>(port);
}
// The address bytes: 4 for IPv4 (at 4), 16 for IPv6 (at 8).
inline uint8_t *mgraddr_v4(mgr_sockaddr *a) { return a->b + 4; }
inline uint8_t *mgraddr_v6(mgr_sockaddr *a) { return a->b + 8; }
inline const uint8_t *mgraddr_v4(const mgr_sockaddr *a) { return a->b + 4; }
inline const uint8_t *mgraddr_v6(const mgr_sockaddr *a) { return a->b + 8; }

// 1 when the two records name the same port and host (an IPv4 address and its IPv4-mapped
// IPv6 form are the same host); 1 when the record's host is a loopback address.
int cmr_samesender(const mgr_sockaddr *a, const mgr_sockaddr *b);
int cmr_isloopback(const mgr_sockaddr *a);
// 1 when the two records name the same host, whatever their ports.
int cmr_samehost(const mgr_sockaddr *a, const mgr_sockaddr *b);
