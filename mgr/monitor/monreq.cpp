// The monitor's client requests: the L_RDEVT handler and its sub-requests, which answer at
// once from the monitor's tables, the configuration and status reads.
//
// Everything a client hands back is checked before it names anything: a device or group
// cursor is an id of the monitor's cursor table, a unit index is checked against the units,
// an MU slot against the slots.
#include <cstring>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "lib/wire/text.h"
#include "lib/wire/volrep.h"
#include "mgr/cmddev/cmdentry.h"
#include "mgr/monitor/monevt.h"
#include "mgr/monitor/monstat.h"
#include "mgr/server/lcmsrv.h"
#include "osd/byteorder.h"

namespace {

// A head copy spans this many bytes from the message's opcode field on, so the message fields from
// there must keep the layout of cmd_reqhead.
constexpr int HEADSZ = sizeof(cmd_reqhead);
constexpr int GETLDEV_LEN = parm_getldev::KEPT;
// As an LDEV number this means none was given: getuid then matches on the serial alone, and statdv
// looks the LDEV up from port, target and LUN.
constexpr uint16_t LDEV_ANY = 0xFFFF;

// The request starts zeroed and takes just the head from the message, so what lies beyond the
// head, such as the reply area, is zero until a read fills it.
cmd_req head_of(const rdevt_msg *m)
{
    cmd_req rq{};
    std::memcpy(&rq, &m->opcode, HEADSZ);
    return rq;
}
void put_head(rdevt_msg *m, const cmd_req &rq) { std::memcpy(&m->opcode, &rq, HEADSZ); }
// The head back into the message with the code word the client sent.
void put_head_keepcode(rdevt_msg *m, const cmd_req &rq)
{
    // put_head writes over the opcode too, so the client's word is saved first and restored after.
    const int32_t code = m->opcode;
    put_head(m, rq);
    m->opcode = code;
}

const char *kind_of(const cmd_req &rq) { return mon_kindname(rq); }

// A name field of the message as text (terminated within its field).
template <size_t N> void field(char (&out)[N], const char *p, size_t n)
{
    // The length stops at the source field's end as well as at the buffer's last place, so a name
    // that fills its field without a terminator is still read within bounds and closed.
    const size_t len = strnlen(p, n < N - 1 ? n : N - 1);
    std::memcpy(out, p, len);
    out[len] = '\0';
}

// Two capability sources feed one word: with a capability group, bit 6 picks between the two
// non-zero values; without one, bit 7 decides between 0x80000000 and 0.
uint32_t capword(int uid)
{
    if (unit_capgrp(uid)) return unit_capbit6(uid) ? 0xC0010000u : 0x80000000u;
    return unit_capbit7(uid) ? 0x80000000u : 0;
}

// The unit must have passed valid_uid or come from a loop over the units, as it goes unchecked
// into the unit tables here.
void put_unitdata(rdevt_msg *m, int uid)
{
    m->rmu = static_cast<uint8_t>(unit_maxqarn_u(uid));
    m->imu = static_cast<uint8_t>(unit_maxxalf_u(uid));
    m->atype = static_cast<uint8_t>(unit_type_u(uid));
    const uint8_t *lv = unit_level_u(uid);
    // The two level bytes are joined high byte first: 0x12 and 0x34 give 0x1234.
    m->micro = static_cast<uint16_t>(lv[0] << 8 | lv[1]);
    m->maxlun = static_cast<uint16_t>(unit_maxlun_u(uid));
    m->blockval = static_cast<uint16_t>(unit_blkval2_u(uid));
    m->maxldev = static_cast<uint16_t>(unit_maxldev_u(uid));
    m->capword = capword(uid);
    m->blockbyte = unit_blkbyte_u(uid);
}

bool valid_uid(int32_t uid) { return uid >= 0 && uid < unit_count_user(); }

// The group and device cursors of a walk: the group named at 128 (list A), the device the
// cursor ids name in it. False for cursors the monitor did not hand out for this group.
bool walk_cursor(const rdevt_msg *m, cfg_group **g, const char **dev)
{
    *g = nullptr;
    *dev = nullptr;
    // A zero device cursor starts a walk. It succeeds with both outputs null, and walk takes the
    // null device as the sign of a first call.
    const auto devcur = static_cast<uint32_t>(m->devcur);
    if (devcur == 0) return true;
    char group[MON_NAMESZ + 1];
    field(group, m->group, sizeof m->group);
    cfg_group *cg = nullptr;
    const char *d = nullptr;
    // Three things must agree on one group: the device id, the group id and the group name in the
    // message. An unknown group id gives null and so fails the comparison as well.
    if (!mon_curdev(devcur, &cg, &d) || cg != mon_grpbyid(static_cast<uint32_t>(m->grpcur)) ||
        cg != cfg_findgrp(group, CFG_LIST_A))
        return false;
    *g = cg;
    *dev = d;
    return true;
}

// The head's address fields go into the line with the result's cause. EX_ENPERM and EX_ENOUNT
// share a line, since walk reads with the permission check on.
void log_statfail(const rdevt_msg *m, const cmd_req &rq, int rc)
{
    const char *kn = kind_of(rq);
    char group[MON_NAMESZ + 1];
    field(group, m->group, sizeof m->group);
    switch (rc) {
    case EX_ENPERM:
    case EX_ENOUNT:
        qarndg_logf("L_RDEVT(%s):Permission denied :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x)\n", kn, group,
                    rq.devname, rq.unit, rq.objno, rq.p4, rq.code);
        break;
    case EX_INVMUN:
        qarndg_logf("L_RDEVT(%s):Invalid mu# :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x)\n", kn, group,
                    rq.devname, rq.unit, rq.objno, rq.p4, rq.code);
        break;
    case EX_ESPERM:
        qarndg_logf(
            "L_RDEVT(%s):Access denied with SLPR :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x),SLPR#%d\n", kn,
            group, rq.devname, rq.unit, rq.objno, rq.p4, rq.code, rq.slpr);
        break;
    default:
        qarndg_logf("L_RDEVT(%s):RAID access failed :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x)\n", kn, group,
                    rq.devname, rq.unit, rq.objno, rq.p4, rq.code);
    }
}

// The request must hold the reply of a read that succeeded, since the decoding takes its reply
// area as it stands.
void put_status(rdevt_msg *m, const cmd_req &rq)
{
    mon_volstat v;
    mon_decode(rq.parm, &v);
    m->fence = static_cast<uint8_t>(v.fence);
    m->status = static_cast<uint8_t>(v.status);
    m->attr = static_cast<uint8_t>(v.attr);
    m->statbyte = v.flags;
}

// EVT_STATUS and EVT_TARGET: the next device of the group, and with status its status.
int32_t walk(rdevt_msg *m, bool status)
{
    // Control runs from the cursor check to mon_gettarg, which finds the device and fills the
    // request from the configuration, and then, for EVT_STATUS, to the read. The client sends the
    // returned cursors back to get the next device.
    cfg_group *g = nullptr;
    const char *cursor = nullptr;
    if (!walk_cursor(m, &g, &cursor)) {
        char group[MON_NAMESZ + 1];
        field(group, m->group, sizeof m->group);
        qarndg_logf("L_RDEVT:ERROR(cursor) :%s, group#0x%x, device#0x%x\n", group, uint32_t(m->grpcur),
                    uint32_t(m->devcur));
        return EX_INVARG;
    }
    // This tells two empty results apart: no device on the first call is EX_ENOENT, while no
    // device after a cursor is the normal end, result 0 with both cursors zero.
    const bool first = cursor == nullptr;
    cmd_req rq = head_of(m);
    char group[MON_NAMESZ + 1], dev[MON_NAMESZ + 1];
    field(group, m->group, sizeof m->group);
    field(dev, rq.devname, sizeof rq.devname);
    int err = 0;
    const char *d = mon_gettarg(cfg_nextdev, &rq, group, dev, cursor, &g, 0, &err, CFG_LIST_A);
    if (!d || d == MON_TARGERR) {
        m->devcur = 0;
        m->grpcur = 0;
        if (d == MON_TARGERR) return err;
        return first ? EX_ENOENT : 0;
    }
    // The cursors are stored before the status read. If that read fails, the reply still names
    // this device, and a client that goes on with these cursors gets the one after it.
    m->devcur = static_cast<int32_t>(mon_curid(g, d));
    m->grpcur = static_cast<int32_t>(mon_grpid(g));
    if (!status) {
        put_head_keepcode(m, rq);
        return 0;
    }
    // The reply to EVT_STATUS carries MON_RD as its opcode, unlike EVT_TARGET, which returns the
    // client's word. The head goes back before the read, so a failed read also leaves the device's
    // address in the message.
    rq.code = MON_RD;
    put_head(m, rq);
    m->opcode = MON_RD;
    // Mode 1 runs the permission check ahead of the read; statdv passes 0 and goes without it.
    const int rc = mon_getvolstat(1, &rq);
    if (rc != 0) {
        log_statfail(m, rq, rc);
        return rc;
    }
    put_status(m, rq);
    return 0;
}

// A virtual serial and LDEV# of the head mapped to the physical ones.
void map_virtual(cmd_req &rq) { cfg_vldevmap(rq); }

// Slots number both kinds in one range. Those below MON_RSLOT0 set flag bit 0 and are the MU
// number themselves; the others clear the bit and count from MON_RSLOT0, so slot MON_RSLOT0 + 2
// becomes MU 2.
void set_slot(cmd_req &rq, int s)
{
    rq.flags = static_cast<uint8_t>((rq.flags & ~1) | (s < MON_RSLOT0 ? 1 : 0));
    rq.p4 = s < MON_RSLOT0 ? s : s - MON_RSLOT0;
}

// Tries the slots the client marked, in ascending order, and answers with the first one the table
// search finds. An empty bitmap makes no search and gives EX_ENOGRP.
int32_t getgrp(rdevt_msg *m)
{
    cmd_req rq = head_of(m);
    map_virtual(rq);
    uint8_t wanted[MON_BITMAPSZ];
    // The client's bitmap is copied because the searches below are handed the message's own
    // bitmap.
    std::memcpy(wanted, m->mumap, sizeof wanted);
    bool first = true;
    for (int s = 0; s < MON_LDEVSLOT; s++) {
        // Slot s is bit s % 8 of byte s / 8, so slot 10 is bit 2 of byte 1.
        if (!(wanted[s / 8] >> (s % 8) & 1)) continue;
        // From the second search on, a slot must be marked in the message's bitmap as well as in
        // the client's copy.
        if (!first && !(m->mumap[s / 8] >> (s % 8) & 1)) continue;
        first = false;
        set_slot(rq, s);
        int reg = 0;
        if (mon_tblsearch(0, m->group, &rq, nullptr, &reg, m->mumap) == 0) {
            put_head_keepcode(m, rq);
            return 0;
        }
    }
    return EX_ENOGRP;
}

// The debug switch is tested first. In setgetgrp a bad unit number gets this far just with that
// switch on, so unit_capbit7 is not called with it.
bool promode(int uid) { return qarndg_dbg.promod || unit_capbit7(uid); }

// A non-empty device file name makes this the set form, an empty one the get form. Both run the
// same table search and differ in its first argument, and the get form returns the device file
// buffer to the client.
int32_t setgetgrp(rdevt_msg *m)
{
    const bool set = m->devfile[0] != '\0';
    char devfile[MON_DEVFILESZ];
    field(devfile, m->devfile, sizeof m->devfile);
    if (set)
        qarndg_trcf("[YMON][L_RDEVT] opcode = [EVT_SETGETGRP_SET] Devfile = %s, mfd = %d .\n", devfile,
                    m->mubyte);
    else
        qarndg_trcf("[YMON][L_RDEVT] opcode = [EVT_SETGETGRP_GET]\n");
    cmd_req rq = head_of(m);
    map_virtual(rq);
    // The byte is the slot on the way in and the permission code on the way out, so it has to be
    // read before the code below writes it.
    const int slot = m->mubyte;
    // A slot number out of range is no error: the request keeps the kind and MU number that came
    // in the head.
    if (slot < MON_LDEVSLOT) set_slot(rq, slot);
    int reg = 0;
    const int rc = mon_tblsearch(set ? 1 : 0, m->group, &rq, devfile, &reg, m->mumap);
    if (!set) text_copy(m->devfile, sizeof m->devfile, devfile, sizeof devfile);
    // The reply carries the record the search found (device name, unit, port, target, LUN,
    // SSID); the permission code below goes over its result byte.
    put_head_keepcode(m, rq);
    // The unit is taken after the search, from the request the search worked on. valid_uid comes
    // before unit_index in the test below, so that a bad number is not used as an index.
    const int uid = rq.unit;
    if (!qarndg_dbg.promod && (!valid_uid(uid) || unit_capgrpx(unit_index(uid)) < 0)) {
        qarndg_logf("MON(%s):ERROR(ENOUNT) :EVT_SETGETGRP: unit#%d seq#%d ldev#%d mun#%d\n", kind_of(rq), uid,
                    rq.serial, rq.objno, rq.p4);
        m->mubyte = 0xDB;
    } else if (promode(uid) && !reg) {
        m->mubyte = 0xD5;
    } else {
        m->mubyte = 0;
    }
    // A failed search is reported after the permission byte is set, so the client gets both.
    if (rc != 0) return EX_ENOGRP;
    // Result 1 is not a failure: it tells the client that its set left no unregistered entry.
    if (set && mon_unregcount() <= 0) {
        qarndg_trcf("[EVT_SETGETGRP_SET] : The registration has been terminated due to entered for all.\n");
        return 1;
    }
    return 0;
}

int32_t getuid(rdevt_msg *m)
{
    cmd_req rq = head_of(m);
    // With no LDEV given there is nothing to map, and the serial is compared as the client sent
    // it.
    if (rq.objno != LDEV_ANY) map_virtual(rq);
    for (int uid = 0; uid < unit_count_user(); uid++) {
        bool hit;
        if (rq.objno == LDEV_ANY) {
            hit = unit_serial(uid) == rq.serial;
        } else if (rq.objno < MON_LDEVMAX) {
            // The LDEV number is bounded before the lookup. The record must then repeat both
            // serial and LDEV number, as a record's presence alone does not prove the match.
            const mon_ldevrec *lr = mon_ldevat(&mon_tbl[0], unit_index(uid), rq.objno);
            hit = lr && lr->serial == rq.serial && lr->ldev == rq.objno;
        } else {
            hit = false;
        }
        if (!hit) continue;
        m->unitid = uid;
        put_unitdata(m, uid);
        return 0;
    }
    return EX_ENOUNT;
}

// Group answers reuse the message fields that put_unitdata fills for a unit, so the request code
// decides how a client must read them.
void put_grprec(rdevt_msg *m, const mon_grprec *r)
{
    m->micro = r->version;
    m->atype = r->type;
    m->rmu = r->maxqarn;
    m->imu = r->maxxalf;
}

int32_t getgrpver(rdevt_msg *m)
{
    char group[MON_NAMESZ + 1];
    field(group, m->group, sizeof m->group);
    const mon_link *h = &mon_tbl[0].groups;
    // The list is a ring closed by its head in the table, so reaching the head again ends it; the
    // null test covers a ring not yet set up. The cast needs the link to be the first member of
    // the record.
    for (const mon_link *l = h->next; l && l != h; l = l->next) {
        const auto *r = reinterpret_cast<const mon_grprec *>(l);
        if (std::strncmp(r->name, group, MON_NAMESZ) == 0) {
            put_grprec(m, r);
            return 0;
        }
    }
    return EX_ENOGRP;
}

// The group cursor of the walk over all groups: 0 the first call, else the place of the next
// record plus 1; the place after the last record is the end.
int32_t getgrpverall(rdevt_msg *m)
{
    // The list is built once and kept, so a position handed to the client still names the same
    // record on its next call, until mon_curreset.
    const auto &v = mon_grprecs();
    const auto cur = static_cast<uint32_t>(m->grpcur);
    const size_t at = cur == 0 ? 0 : cur - 1;
    // With three records the replies carry cursors 2, 3 and 4. Cursor 4 gives place 3, the end,
    // and is answered with 0; cursor 5 gives place 4 and is refused.
    if (at > v.size()) {
        qarndg_logf("L_RDEVT:ERROR(cursor) :EVT_GETGRPVERALL group#0x%x\n", cur);
        return EX_INVARG;
    }
    // The end has result 0 but no record, so a client must look at the cursor and not at the
    // result. An empty list ends on the first call.
    if (at == v.size()) {
        m->grpcur = 0;
        return 0;
    }
    text_copy(m->group, sizeof m->group, v[at]->name, sizeof v[at]->name);
    put_grprec(m, v[at]);
    m->grpcur = static_cast<int32_t>(at + 2);
    return 0;
}

// Answers in up to three stages: the unit's data, the LDEV behind a port address if the client
// gave none, and the volume's status. A failure in a later stage leaves the earlier fields filled
// in.
int32_t statdv(rdevt_msg *m)
{
    const int32_t uid = m->unitid;
    if (!valid_uid(uid)) {
        qarndg_logf("L_RDEVT:ERROR(ENOUNT) : unit#%d\n", uid);
        return EX_ENOUNT;
    }
    cmd_req rq = head_of(m);
    std::memset(rq.devname, 0, sizeof rq.devname);
    rq.flags |= MON_REQFLAG;
    // Unit and serial are set from the checked index, over whatever the client's head held.
    rq.unit = uid;
    rq.serial = unit_serial(uid);
    m->serial = rq.serial;
    put_unitdata(m, uid);
    m->unitkind = static_cast<uint8_t>(unit_kind(uid));
    m->rsgid = unit_blkshort_u(uid);
    // Port -1 asks for the unit data alone, so no exchange takes place.
    if (m->port == -1) {
        m->mubyte = 0;
        return 0;
    }
    if (m->ldev == LDEV_ANY) {
        // The lookup runs on a copy, so its code and reply do not get into the request used for
        // the status read.
        cmd_req gl = rq;
        gl.code = CC_GETLDEV;
        const int rc = qarnwrrd_chk(gl, GETLDEV_LEN);
        if (rc != 0) {
            qarndg_logf("L_RDEVT:RAID access failed : unit#%d,port#%d,targ#%d,lun#%d,opcode(0x%x)\n", uid,
                        rq.p1, rq.p2, rq.p3, CC_GETLDEV);
            return rc;
        }
        const uint8_t *r = gl.parm;
        m->mubyte = r[parm_getldev::LOOPID];
        const mon_ldevkey key = mon_ldevkey_of(r);
        rq.slpr = key.slpr;
        rq.info = key.info;
        const int count = get_be16(r + parm_getldev::NLDEV);
        const char *pn = port_name(rq.p1, uid);
        // A lookup with CR_TID_NONE expects a port without LDEVs and one with a real target
        // expects some; the two tests refuse the crossed cases.
        if (count == 0 && rq.p2 != CR_TID_NONE) {
            qarndg_logf("L_RDEVT:ERROR(NO LDEV) : port=%s,targ#%d,lun#%d \n", pn ? pn : "", rq.p2, rq.p3);
            return EX_ENLDEV;
        }
        if (count != 0 && rq.p2 == CR_TID_NONE) {
            qarndg_logf("L_RDEVT:ERROR(EXIST LDEV) : port=%s,targ#%d,lun#%d \n", pn ? pn : "", rq.p2, rq.p3);
            return EX_INVCMD;
        }
        if (count == 0) {
            put_head_keepcode(m, rq);
            return 0; // a port without LDEVs: nothing to read
        }
        // The first LDEV of the list stands for the address. It is held against the unit's limit
        // before unit_ldevssid gets it.
        const int ldev = get_be16(r + parm_getldev::LDEVS);
        if (ldev >= unit_maxldev_u(uid)) {
            qarndg_logf("L_RDEVT:ERROR(NO LDEV) : port=%s,targ#%d,lun#%d --->ldev#%d\n", pn ? pn : "", rq.p2,
                        rq.p3, ldev);
            return EX_ENLDEV;
        }
        rq.objno = static_cast<uint16_t>(ldev);
        rq.ssid = unit_ldevssid(ldev, uid);
        m->ldev = rq.objno;
    }
    rq.code = MON_RD;
    put_head(m, rq);
    m->opcode = MON_RD;
    const int rc = mon_getvolstat(0, &rq);
    if (rc != 0) {
        const char *kn = kind_of(rq);
        if (rc == EX_INVMUN)
            qarndg_logf(
                "L_RDEVT(%s):Invalid mu# : unit#%d,port#%d,targ#%d,lun#%d,mu#%d,ldev#%d,opcode(0x%x)\n", kn,
                uid, rq.p1, rq.p2, rq.p3, rq.p4, rq.objno, rq.code);
        else if (rc == EX_ESPERM)
            qarndg_logf("L_RDEVT(%s):Access denied with SLPR : "
                        "unit#%d,port#%d,targ#%d,lun#%d,mu#%d,ldev#%d,opcode(0x%x),SLPR#%d\n",
                        kn, uid, rq.p1, rq.p2, rq.p3, rq.p4, rq.objno, rq.code, rq.slpr);
        else
            qarndg_logf("L_RDEVT(%s):RAID access failed : "
                        "unit#%d,port#%d,targ#%d,lun#%d,mu#%d,ldev#%d,opcode(0x%x)\n",
                        kn, uid, rq.p1, rq.p2, rq.p3, rq.p4, rq.objno, rq.code);
        return rc;
    }
    put_status(m, rq);
    // The reply words that EVT_STATDV passes on.
    uint32_t w[parm_showpair::NWORDS];
    // The words are big-endian in the reply and are turned to host order here.
    for (size_t i = 0; i < parm_showpair::NWORDS; i++)
        w[i] = get_be32(rq.parm + parm_showpair::WORDS + 4 * i);
    std::memcpy(m->r176, w, sizeof w);
    return 0;
}

} // namespace

uint8_t *ymon_l_rdevt(uint8_t *msg, int32_t value)
{
    // A message of the wrong length goes back without the reply header being set here. From this
    // point the reply is built in the request's own buffer.
    if (!cm_lenok(msg, L_RDEVT_SZ)) return msg;
    auto *m = reinterpret_cast<rdevt_msg *>(msg);
    int32_t rc;
    switch (m->opcode) {
    case EVT_STATUS:
        qarndg_trcf("[YMON][L_RDEVT] opcode = [EVT_STATUS]\n");
        rc = walk(m, true);
        break;
    case EVT_TARGET:
        qarndg_trcf("[YMON][L_RDEVT] opcode = [EVT_TARGET]\n");
        rc = walk(m, false);
        break;
    case EVT_GETGRP:
        qarndg_trcf("[YMON][L_RDEVT] opcode = [EVT_GETGRP]\n");
        rc = getgrp(m);
        break;
    case EVT_GETUID:
        qarndg_trcf("[YMON][L_RDEVT] opcode = [EVT_GETUID]\n");
        rc = getuid(m);
        break;
    case EVT_GETGRPVER:
        qarndg_trcf("[YMON][L_RDEVT] opcode = [EVT_GETGRPVER]\n");
        rc = getgrpver(m);
        break;
    case EVT_GETGRPVERALL:
        qarndg_trcf("[YMON][L_RDEVT] opcode = [EVT_GETGRPVERALL]\n");
        rc = getgrpverall(m);
        break;
    case EVT_STATDV:
        qarndg_trcf("[YMON][L_RDEVT] opcode = [EVT_STATDV]\n");
        rc = statdv(m);
        break;
    case EVT_SETGETGRP: rc = setgetgrp(m); break;
    // Other codes go to mon_register, whose return is passed on directly, so the header lines
    // below do not run for them.
    default: return mon_register(m, value);
    }
    m->hdr.value = value;
    m->hdr.result = rc;
    // The length in the header does not count the header itself.
    m->hdr.length = L_RDEVT_SZ - LCM_HDRSZ;
    return msg;
}
