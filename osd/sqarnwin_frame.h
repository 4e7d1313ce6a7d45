// The frame protocol between the device layer and a simulated disk: one request frame, one
// reply frame, over an AF_UNIX stream socket under devices/. A SCSI frame carries a CDB and
// its data; a read or write frame moves bytes at a byte offset (the unbuffered file access
// to the same device). Numbers are big-endian. The codec only packs and checks bytes; the
// socket work is the caller's.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t FRM_MAGIC_REQ = 0x44534B51u; // "DSKQ"
constexpr uint32_t FRM_MAGIC_RSP = 0x44534B52u; // "DSKR"

constexpr uint8_t FRM_OP_SCSI = 1;
constexpr uint8_t FRM_OP_READ = 2;
constexpr uint8_t FRM_OP_WRITE = 3;

constexpr uint32_t FRM_MAXDATA = 1u << 20; // larger transfers are refused by both sides

// Request header (40 bytes), then datalen bytes for a data-out CDB or a write.
//   0 magic  4 op  5 dir (SCSI_IOCTL_DATA_*)  6 cdblen  7 0
//   8 timeout_ms  12 datalen  16 offset (64-bit)  24 cdb[16]
constexpr size_t FRM_REQHDR = 40;
struct frm_req {
    uint8_t op;
    uint8_t dir;
    uint8_t cdblen;
    uint32_t timeout_ms;
    uint32_t datalen; // data-out bytes sent, or data-in bytes wanted, or read length
    uint64_t offset;
    uint8_t cdb[16];
};

// Reply header (16 bytes), then senselen bytes of sense, then datalen bytes of data.
//   0 magic  4 winerr (0: the request went through)  8 status  9 senselen  10 0 0
//   12 datalen
constexpr size_t FRM_RSPHDR = 16;
struct frm_rsp {
    uint32_t winerr;
    uint8_t status;
    uint8_t senselen;
    uint32_t datalen;
};

void frm_put_req(uint8_t *hdr, const frm_req &r);
// 0, or -1 for a bad magic, op, CDB length or data length.
int frm_get_req(const uint8_t *hdr, frm_req &r);
void frm_put_rsp(uint8_t *hdr, const frm_rsp &r);
int frm_get_rsp(const uint8_t *hdr, frm_rsp &r);
