// The array host: the command devices of the model's arrays, served as simulated disks.
// A read at a system data LBA answers the array's system data block for that instance; a
// block written at any other LBA is a command block, decoded by its header form into the
// model's request bytes, executed, and its reply (with the header echoed as the manager
// checks it) kept for the next read of that LBA. A sub-command that fails answers the write
// with CHECK CONDITION, sense key 5, its code in sense bytes 20-23. An array that is down
// answers every request with the time-out error of a device that never answers. Faults are injected per device into the block transfers;
// a request that a `lost` fault matches is carried out, and the write of its command block
// then ends as a transfer whose connection was cut (the device went away); one that a `hold`
// fault matches is carried out, and its write answered once the test releases it. A slow
// array (`latency`) answers the write of each command block that many ticks late.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "osd/hostroot.h"

#include "lib/general.h"
#include "lib/wire/cmdblk.h"
#include "osd/byteorder.h"
#include "osd/clockseam.h"
#include "osd/sqarnmp.h"
#include "osd/sqarnwin.h"
#include "osd/winerr.h"
#include "standin/arraysim/sub_exec.h"
#include "standin/disksim/disksim.h"

namespace {

constexpr uint64_t SYSDATA_FIRST = SYSDATA_LBA0 - 1; // 0xF000: no instance
constexpr uint64_t SYSDATA_LAST = SYSDATA_LBA0 + CMD_MAXINST - 1;

bool is_sysdata(uint64_t lba) { return lba >= SYSDATA_FIRST && lba <= SYSDATA_LAST; }

sim_array *array_of(const dsk_disk &d)
{
    auto it = d.model->arrays.find(d.array);
    return it == d.model->arrays.end() ? nullptr : &it->second;
}

void sense_of(std::vector<uint8_t> &s, uint8_t key, uint8_t asc, uint32_t info)
{
    s.assign(24, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 16;
    s[12] = asc;
    put_be32(&s[20], info);
}

struct decoded {
    int ext = 0;
    int hdrlen = CB_HDR8;
};

// The model's request bytes of a command block.
decoded decode(const dsk_disk &d, const sim_array &a, const uint8_t *b, uint8_t *rq)
{
    decoded k;
    uint8_t code = b[CB_CODE];
    int type = d.sigtype == DSK_SIGZM ? 1 : 0;
    k.ext = cmd_isext(type, code);
    k.hdrlen = !k.ext && a.sd.mixport ? CB_HDR12 : CB_HDR8;
    std::memset(rq, 0, SQ_LEN);
    rq[SQ_SUBCMD] = code;
    uint8_t *parm = rq + SQ_PARM;
    std::memcpy(parm, b + k.hdrlen, size_t(CMDBLK_SZ - k.hdrlen));
    sq_put32(rq, SQ_SERIAL, int32_t(a.serial));
    sq_put32(rq, SQ_UNIT, -1);
    sq_put32(rq, SQ_FCTBL, 100);
    int32_t p1 = 0, p2 = CR_TID_NONE, p3 = 0, p4 = 0;
    uint16_t objno = get_be16(b + CB_OBJNO);
    if (k.ext && !cmd_answers(code)) {
        // The write-only forms: the port and the request flags, or for the two SET codes
        // the port, P3, P4 and the object number.
        p1 = b[0];
        if (code == 0xF5 || code == 0xF7) {
            p3 = get_be16(b + 1);
            p4 = get_be16(b + 3);
        } else {
            rq[SQ_MODE] = uint8_t(b[CB_FLAGS] & ~CB_FLAG_STD);
        }
    } else if (k.ext) {
        switch (code) {
        case 0xF2:
            p1 = b[0];
            p4 = get_be16(b + 3);
            if (p1 == 23) p3 = get_be16(b + 1);
            break;
        case 0xF4:
            p1 = b[0];
            p3 = get_be16(b + 1);
            p4 = get_be16(b + 3);
            break;
        case 0xD5:
        case 0xDB:
        case 0xD6:
        case 0xDC:
        case 0xDE: p4 = get_be16(b); break;
        case 0x80:
        case 0x81:
            parm[1] = code == 0x81 && b[1] == 1 ? 2 : b[0];
            p4 = b[3];
            if (code == 0x81) p3 = b[4];
            break;
        default:
            p1 = b[0];
            p4 = b[4];
            break;
        }
    } else {
        int tid = b[CB_TID] == 0xFF ? CR_TID_NONE : b[CB_TID];
        int lun, port;
        if (k.hdrlen == CB_HDR12) {
            lun = b[CB_PORTB] << 8 | b[CB_LUN];
            port = get_be16(b + CB_HGRP) * 10000 + get_be16(b + CB_PORTW);
            rq[SQ_MODE] = uint8_t(b[CB_FLAGS] & ~CB_FLAG_MIX);
        } else {
            lun = (tid == CR_TID_NONE ? 0 : (b[CB_PORTB] >> 6) << 8) | b[CB_LUN];
            port = b[CB_PORTB] & 0x3F;
            rq[SQ_MODE] = uint8_t(b[CB_FLAGS] & ~(CB_FLAG_STD | CB_FLAG_HDR12));
        }
        p1 = port;
        p2 = tid;
        p3 = lun;
        p4 = b[CB_MU];
        // The model finds a volume by its own address form: hand it the LDEV's.
        const sim_ldev *l =
            tid == CR_TID_NONE
                ? nullptr
                : sim_ldev_at_host(a, k.hdrlen == CB_HDR8 ? SIM_PORT_MOD64 : SIM_PORT_CODE, port, tid, lun);
        if (l) {
            p1 = l->port;
            p2 = l->tid;
            p3 = l->lun;
        }
    }
    sq_put32(rq, SQ_P1, p1);
    sq_put32(rq, SQ_P2, p2);
    sq_put32(rq, SQ_P3, p3);
    sq_put32(rq, SQ_P4, p4);
    std::memcpy(rq + SQ_OBJNO, &objno, 2);
    return k;
}

// The reply block: the header as the manager checks it, then the model's parameter area.
void encode(const decoded &k, const uint8_t *b, const uint8_t *rq, uint8_t *out)
{
    std::memset(out, 0, CMDBLK_SZ);
    std::memcpy(out, b, size_t(k.hdrlen));
    if (!k.ext && k.hdrlen == CB_HDR8) out[CB_FLAGS] &= uint8_t(~CB_FLAG_HDR12);
    out[CB_CODE] = cmd_reply_code(k.ext, b[CB_CODE]);
    std::memcpy(out + k.hdrlen, rq + SQ_PARM, size_t(CMDBLK_SZ - k.hdrlen));
}

// A command block written at lba. Fills sense and returns false when the array refuses it.
// A `hold` fault: the array has acted, and every transfer waits (the host serves one at a
// time) until the file disksim.release appears below the emulation root, which it then
// removes, or a minute has passed. Standard error says when the hold begins.
void hold_answer()
{
    const std::string release = hostroot_dir() + "/disksim.release";
    std::fprintf(stderr, "disksim: holding an answer until %s\n", release.c_str());
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::access(release.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::unlink(release.c_str());
}

bool execute(dsk_disk &d, sim_array &a, uint64_t initiator, uint64_t lba, const uint8_t *b,
             std::vector<uint8_t> &sense)
{
    uint8_t rq[SQ_LEN];
    decoded k = decode(d, a, b, rq);
    ++d.commands;
    const uint64_t lost = d.model->answers_lost, held = d.model->answers_held;
    int rc = sim_exec(*d.model, rq, SQ_LEN);
    // A `lost` fault: the array has acted, and the answer of the write breaks off.
    if (d.model->answers_lost != lost) d.lost.insert(lba);
    if (d.model->answers_held != held) hold_answer();
    if (rc < 0) {
        d.replies.erase({initiator, lba});
        sense_of(sense, 5, 0x26, uint32_t(-rc));
        return false;
    }
    encode(k, b, rq, d.replies[{initiator, lba}].data());
    return true;
}

// The fault to answer this transfer with, consuming one use; DSK_INJ_NONE for none.
int take_inject(dsk_disk &d, bool write)
{
    dsk_inject &j = d.inject;
    if (j.kind == DSK_INJ_NONE || j.count == 0) return DSK_INJ_NONE;
    if (write && (j.kind == DSK_INJ_SHORT || j.kind == DSK_INJ_ECHO)) return DSK_INJ_NONE;
    if (j.on == (write ? 1 : 2)) return DSK_INJ_NONE;
    if (j.count > 0) --j.count;
    ++d.injected;
    return j.kind;
}

} // namespace

int dsk_attach_model(disksim &sim, sim_model *model)
{
    int n = 0;
    std::lock_guard<std::mutex> lk(model->mu);
    for (auto &d : sim.disks) {
        auto it = d.blocks.find(SYSDATA_LBA0);
        if (it == d.blocks.end()) continue;
        int32_t serial = ebcdic2int(it->second.data() + SD_SERIAL);
        if (serial <= 0 || !model->arrays.count(uint32_t(serial))) continue;
        d.model = model;
        d.array = uint32_t(serial);
        ++n;
    }
    return n;
}

void ah_sysdata(const dsk_disk &d, int inst, uint8_t *b)
{
    (void)inst; // every instance sees the same array; the LBA alone tells them apart
    std::memset(b, 0, CMDBLK_SZ);
    auto base = d.blocks.find(SYSDATA_LBA0);
    if (base != d.blocks.end()) std::memcpy(b, base->second.data(), SD_LEVEL);
    const sim_array *ap = array_of(d);
    if (!ap) return;
    const sim_array &a = *ap;
    const sim_sysdata &s = a.sd;
    // The micro-code levels: the remote-copy level (`hver`, unless the block's own `level`
    // is given) and the in-system copy level, as the manager reads them for a unit.
    b[SD_LEVEL] = uint8_t(s.level ? s.level : a.hver);
    b[SD_VERSION] = uint8_t(a.mver);
    for (const auto &[n, l] : a.ldevs)
        if (l.cmddev && l.port >= 0) {
            b[SD_DEVADDR] = uint8_t(l.port);
            b[SD_DEVADDR + 1] = uint8_t(l.tid);
            put_le16(b + SD_DEVADDR + 2, uint16_t(l.lun));
            break;
        }
    b[SD_LOOPID] = uint8_t(a.alpa);
    // An array that asks for a user login is one with copy-group requests and capability
    // bit 6, which is how the manager learns that it asks.
    b[SD_CAPS] = uint8_t((a.capbits & 0xC0) | (a.grpreq ? 0x10 : 0) | (a.needlogin ? 0x50 : 0));
    put_be16(b + SD_CMDLBA, uint16_t(s.cmdlba));
    b[SD_RAIDTYPE] = uint8_t(s.raidtype);
    b[SD_MIXPORT] = uint8_t(s.mixport);
    int maxldev = a.maxldev > 0xFFFF ? 0xFFFF : a.maxldev;
    put_be16(b + SD_UNITNUM, 64);
    put_be16(b + SD_MAXLDEV, uint16_t(maxldev));
    put_be16(b + SD_MAXLUN, uint16_t(a.maxlun));
    b[SD_MAXQARN] = uint8_t(a.rmu);
    b[SD_MAXXALF] = uint8_t(a.imu);
    put_be16(b + SD_MAXCTG, uint16_t(s.maxctg));
    put_be16(b + SD_MAXJNLG, uint16_t(s.maxjnlg));
    put_be16(b + SD_VAL2, uint16_t(a.blockval));
    b[SD_SLPRFLAG] = uint8_t(s.slprflag);
    std::memcpy(b + SD_SLPRMAP, s.slprmap, 32);
    // The partitions that the array's configuration allows the unit (`cfgarray slpr=`), as
    // the partition flag and bitmap a manager gates its requests by.
    if (!s.slprflag && !a.cfg.slpr_ok.empty()) {
        b[SD_SLPRFLAG] = 1;
        for (int n : a.cfg.slpr_ok)
            if (n >= 0 && n < 256) b[SD_SLPRMAP + n / 8] |= uint8_t(0x80 >> (n % 8));
    }
    put_be16(b + SD_USEDINST, uint16_t(s.usedinst));
    put_be16(b + SD_ATTINST, uint16_t(s.attinst));
    put_be16(b + SD_SAMEINST, uint16_t(s.sameinst));
    b[SD_BYTE] = uint8_t(a.blockbyte);
    put_be32(b + SD_CLOCK, s.clock);
    if (s.vserial > 0) int2ebcdic_buf(b + SD_VSERIAL, s.vserial);
    std::memcpy(b + SD_IDENT, s.ident.data(), s.ident.size());
    int nssid = (maxldev + 63) / 64;
    if (nssid > SD_SSIDMAX) nssid = SD_SSIDMAX;
    for (int i = 0; i < nssid; ++i) put_be16(b + SD_SSIDTAB + 2 * i, uint16_t(0x0004 + i));
}

namespace {

// The answer of one request under the model's lock; *cost_us is set to the time that the
// execution of a command block takes on a slow array.
int answer_locked(dsk_disk &d, const frm_req &rq, const uint8_t *data, std::vector<uint8_t> &out,
                  uint64_t initiator, int64_t *cost_us)
{
    sim_array *a = array_of(d);
    if (!a) return -1;
    // Whatever is asked of it ends as a wait for it would, with the time-out error, but at
    // once: the time-out is the client's to count, not the tests' to spend.
    if (a->dead) {
        dsk_rsp(out, ERROR_SEM_TIMEOUT, 0, {}, {});
        return 1;
    }
    bool scsi = rq.op == FRM_OP_SCSI;
    bool write;
    uint64_t lba;
    uint32_t bytes;
    if (scsi) {
        if (rq.cdb[0] != 0x28 && rq.cdb[0] != 0x2A) return -1;
        write = rq.cdb[0] == 0x2A;
        lba = get_be32(rq.cdb + 2);
        bytes = uint32_t(get_be16(rq.cdb + 7)) * 512;
        if (bytes != rq.datalen) {
            std::vector<uint8_t> s;
            sense_of(s, 5, 0x24, 0); // invalid field in CDB
            dsk_rsp(out, 0, 2, s, {});
            return 1;
        }
    } else {
        if (rq.offset % 512 || rq.datalen % 512 || rq.offset > (uint64_t(1) << 50)) {
            dsk_rsp(out, ERROR_INVALID_PARAMETER, 0, {}, {});
            return 1;
        }
        write = rq.op == FRM_OP_WRITE;
        lba = rq.offset / 512;
        bytes = rq.datalen;
    }
    int fault = DSK_INJ_NONE;
    if (scsi) {
        ++d.io_frames;
        std::vector<uint8_t> s;
        if (a->notready) { // logical unit not ready, for every transfer
            sense_of(s, 2, 0x04, 0);
            dsk_rsp(out, 0, 2, s, {});
            return 1;
        }
        switch (fault = take_inject(d, write)) {
        case DSK_INJ_SENSE:
            sense_of(s, d.inject.key, d.inject.asc, 0);
            dsk_rsp(out, 0, 2, s, {});
            return 1;
        case DSK_INJ_BUSY: dsk_rsp(out, 0, 0x08, {}, {}); return 1;
        case DSK_INJ_QFULL: dsk_rsp(out, 0, 0x28, {}, {}); return 1;
        case DSK_INJ_SELTMO: dsk_rsp(out, ERROR_DEVICE_NOT_CONNECTED, 0, {}, {}); return 1;
        case DSK_INJ_UNKNOWN: dsk_rsp(out, 0, 0x18, {}, {}); return 1;
        default: break;
        }
    }
    if (write) {
        if (bytes < CMDBLK_SZ) {
            dsk_rsp(out, ERROR_INVALID_PARAMETER, 0, {}, {});
            return 1;
        }
        if (is_sysdata(lba)) {
            // A release block hands a floating command LBA back; nothing else is kept.
            ++d.releases;
            d.released_lba = get_be16(data + RB_CMDLBA);
        } else {
            // Only the first 512 bytes are the command (array type 1 writes 1024).
            std::vector<uint8_t> s;
            *cost_us = int64_t{a->latency} * OSD_TICK_MS * 1000;
            if (!execute(d, *a, initiator, lba, data, s)) {
                // An array that stopped answering with this block (a `ctqmseq` whose answers
                // ran out) answers it as it answers every block after it.
                if (a->dead)
                    dsk_rsp(out, ERROR_SEM_TIMEOUT, 0, {}, {});
                else
                    dsk_rsp(out, 0, 2, s, {});
                return 1;
            }
            if (d.lost.erase(lba)) {
                // What the transfer gives when the connection is cut: the device went away.
                dsk_rsp(out, ERROR_IO_DEVICE, 0, {}, {});
                return 1;
            }
        }
        dsk_rsp(out, 0, 0, {}, {});
        return 1;
    }
    std::vector<uint8_t> buf(bytes, 0);
    for (uint32_t i = 0; i < bytes / 512; ++i) {
        uint64_t at = lba + i;
        uint8_t *p = &buf[size_t(i) * 512];
        if (is_sysdata(at)) {
            ah_sysdata(d, int(int64_t(at) - int64_t(SYSDATA_LBA0)), p);
        } else if (auto r = d.replies.find({initiator, at}); r != d.replies.end()) {
            std::memcpy(p, r->second.data(), 512);
        } else if (auto blk = d.blocks.find(at); blk != d.blocks.end()) {
            std::memcpy(p, blk->second.data(), 512);
        }
    }
    if (fault == DSK_INJ_ECHO && bytes) buf[CB_CODE] ^= 0x01;
    if (fault == DSK_INJ_SHORT) buf.resize(bytes / 2);
    dsk_rsp(out, 0, 0, {}, buf);
    return 1;
}

} // namespace

int ah_answer(dsk_disk &d, const frm_req &rq, const uint8_t *data, std::vector<uint8_t> &out,
              uint64_t initiator)
{
    int64_t cost_us = 0;
    int r;
    {
        std::lock_guard<std::mutex> lk(d.model->mu);
        r = answer_locked(d, rq, data, out, initiator, &cost_us);
    }
    // A slow array holds its answer without holding the other devices' requests.
    if (cost_us > 0) clock_sleep_us(cost_us);
    return r;
}

void ah_forget(dsk_disk &d, uint64_t initiator)
{
    if (!d.model) return;
    std::lock_guard<std::mutex> lk(d.model->mu);
    for (auto r = d.replies.lower_bound({initiator, 0}); r != d.replies.end() && r->first.first == initiator;)
        r = d.replies.erase(r);
}
