// Byte-order readers and writers for wire data and for records read as bytes (array
// parameter areas, SCSI data, the disk frame protocol).
//
// The parameter area of a command message carries big-endian numbers (a few pair-status
// words are little-endian); the message header, the descriptor and the group-read records
// are in host order and are declared as structs. Nothing here casts a buffer to a wider type.
//
// Header only and using nothing of ours, below both the platform layer and the base library:
// every layer may include it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t get_be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t get_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t get_be64(const uint8_t *p) { return uint64_t(get_be32(p)) << 32 | get_be32(p + 4); }
// A 48-bit value whose upper 16 bits and lower 32 bits stand in two places.
inline uint64_t get_be48_split(const uint8_t *hi16, const uint8_t *lo32)
{
    return uint64_t(get_be16(hi16)) << 32 | get_be32(lo32);
}
// Six bytes, most significant first.
inline uint64_t get_be48(const uint8_t *p) { return get_be48_split(p, p + 2); }
inline void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// The low 48 bits of v in six bytes, most significant first.
inline void put_be48(uint8_t *p, uint64_t v)
{
    put_be16(p, uint16_t(v >> 32));
    put_be32(p + 2, uint32_t(v));
}
inline void put_be64(uint8_t *p, uint64_t v)
{
    put_be32(p, uint32_t(v >> 32));
    put_be32(p + 4, uint32_t(v));
}

inline uint16_t get_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t get_le64(const uint8_t *p) { return uint64_t(get_le32(p)) | uint64_t(get_le32(p + 4)) << 32; }
inline void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void put_le64(uint8_t *p, uint64_t v)
{
    put_le32(p, uint32_t(v));
    put_le32(p + 4, uint32_t(v >> 32));
}

// Host-order 32-bit words at byte offset off of a buffer: the message headers that are laid
// out in host order, read and written in place, at any alignment.
inline int32_t get_host32(const void *buf, size_t off)
{
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(buf) + off, sizeof v);
    return v;
}
inline void put_host32(void *buf, size_t off, int32_t v)
{
    std::memcpy(static_cast<uint8_t *>(buf) + off, &v, sizeof v);
}
