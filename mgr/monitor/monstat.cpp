// Volume status reads and group evaluation: SHOWPAIR through the exchange entry, the pair
// partner searches of in-system copy, the walk over a group's configured devices, the
// evaluation of a group against a wanted status, and the polling's read of one entry.
#include "mgr/monitor/monstat.h"

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/wire/text.h"
#include "lib/wire/volrep.h"
#include "mgr/cmddev/cmdentry.h"
#include "osd/byteorder.h"

// Callers compare this by address and not by text. It lets mon_gettarg report a device without a
// usable LDEV separately from null, which means there is no further device.
const char *const MON_TARGERR = "\x01<no ldev>";

namespace {

namespace sp = parm_showpair;
// Goes with an address taken from a reply, in place of the number fctbl_no gives for configured
// addresses.
constexpr int FCTBL_NOCONVERT = 100;

// A debug value of -1 means not set and gives 1.
int fctbl_no() { return dbg_fctbl == -1 ? 1 : dbg_fctbl; }

// Raw status 1 becomes 11 when the low bit of the ALTNAME byte is set; other values pass
// unchanged.
int raw_status(const uint8_t *b) { return b[sp::RAW] == 1 && (b[sp::ALTNAME] & 1) ? 11 : b[sp::RAW]; }
// Status 0 means simplex whatever the volume type byte says; that byte counts for paired volumes
// alone.
int attr_of(int status, const uint8_t *b)
{
    return status == 0 ? VATTR_SMPL : (b[sp::VOLTYPE] & sp::VOLTYPE_SVOLBIT) ? VATTR_SVOL : VATTR_PVOL;
}

// The read itself: the exchange by user unit id, the request's unit and serial kept.
int read_once(cmd_req *req)
{
    // The exchange takes the request by reference, so unit and serial are saved and put back for a
    // caller that reads again with the same request. The code becomes MON_RD, so a caller that
    // needs the original must keep it.
    const int32_t uid = req->unit, serial = req->serial;
    req->code = MON_RD;
    const int rc = qarnwrrd_chk(*req, MON_RDLEN);
    req->unit = uid;
    req->serial = serial;
    return rc;
}

// Points the request at a pair partner of in-system copy: the address in the reply.
void point_at(cmd_req *req, const uint8_t *addr, uint16_t ldev, int mun)
{
    // Unit and serial stay as they are, since the partner is in the same array. The LUN in this
    // address is little-endian, unlike the big-endian LDEV numbers: bytes 05 01 are 0x0105.
    req->p1 = addr[sp::ADDR_PORT];
    req->p2 = addr[sp::ADDR_TID];
    req->p3 = get_le16(addr + sp::ADDR_LUN);
    req->objno = ldev;
    req->ssid = unit_ldevssid(ldev, req->unit);
    req->fctbl = FCTBL_NOCONVERT;
    req->p4 = mun;
}

// The cursor table. Ids are 1-based indexes; an (group, device) pair keeps its id.
struct cursors {
    std::vector<std::pair<cfg_group *, const char *>> devs;
    std::map<std::pair<cfg_group *, const char *>, uint32_t> devids;
    std::vector<cfg_group *> grps;
    std::map<cfg_group *, uint32_t> grpids;
    std::vector<const mon_grprec *> recs; // table 0's group records, once asked for
    bool recs_built = false;
};
// One table for the whole process, made on first use and emptied by mon_curreset.
cursors &cur()
{
    static cursors c;
    return c;
}

const char *kind_of(uint8_t flags) { return (flags & 0x01) ? "NEXALF" : "QARN"; }

} // namespace

// The byte block must be the reply of a SHOWPAIR read. Numbers of more than one byte are
// big-endian in it.
void mon_decode(const uint8_t *b, mon_volstat *v)
{
    // The DUB bits override the raw status with 10. The attribute follows from this result, so
    // such a volume counts as paired even if its raw status is 0.
    v->status = (b[sp::DUB] & sp::DUB_BITS) ? 10 : raw_status(b);
    v->attr = attr_of(v->status, b);
    const uint8_t mode = b[sp::MODE], fb = b[sp::FENCE];
    // The first match wins, in the order async 4, data 2, status 1, none 0. MODE_SYNCCTG adds 10,
    // so a data fence with that bit is 12.
    int f = (mode & sp::MODE_ASYNC) ? 4 : (fb & sp::FENCE_DATABIT) ? 2 : (fb & sp::FENCE_STATUSBIT) ? 1 : 0;
    if (mode & sp::MODE_SYNCCTG) f += 10;
    v->fence = f;
    v->ctgid = b[sp::CTGID];
    v->pace = b[sp::PACE];
    v->jnlgid = b[sp::JNLGID];
    v->flags = b[sp::FLAGS];
    v->path = b[sp::PATH];
    v->pldev = get_be16(b + sp::PVOL_LDEV);
    v->sldev = get_be16(b + sp::SVOL_LDEV);
    // The byte counts from 1 and zero means not given: 3 starts the search at MU 2, and both 1 and
    // 0 start it at MU 0.
    v->musearch = b[sp::MUSTART] ? b[sp::MUSTART] - 1 : 0;
    v->vc[0] = get_be32(b + sp::CFEC);
    v->vc[1] = get_be32(b + sp::MNEC);
    v->vc[2] = get_be32(b + sp::SCEC);
    v->vc[3] = get_be32(b + sp::BNEC);
}

mon_ldevkey mon_ldevkey_of(const uint8_t *ldev)
{
    return {ldev[parm_getldev::PARTNO], get_be16(ldev + parm_getldev::LDEV_RSG)};
}

const char *mon_volkind(bool xalf, uint8_t flags)
{
    if (!xalf) return (flags & 0x10) ? "JV" : "QARN";
    // Bit 0x20 is tested first, so flags 0x30 give KD.
    return (flags & 0x20) ? "KD" : (flags & 0x10) ? "CWX" : "NEXALF";
}

const char *mon_kindname(const cmd_req &rq) { return kind_of(rq.flags); }

// Reads one volume and, for the two search codes, goes on to its partner. Mode 1 adds the
// permission check. After a successful search the request holds the partner's address and reply,
// not the caller's, so a caller must fill it anew before the next volume.
int mon_getvolstat(int mode, cmd_req *req)
{
    // Saved because read_once replaces the code with MON_RD, while the branches below still need
    // to know which search was asked for.
    const uint8_t code = req->code;
    const bool xalf = (req->flags & 0x01) != 0;
    const int uid = req->unit;
    const int mulimit = xalf ? unit_maxxalf_u(uid) : unit_maxqarn_u(uid);
    // The limit depends on the kind of copy and is checked before anything is sent.
    if (req->p4 < 0 || req->p4 >= mulimit) return EX_INVMUN;
    if (mode == 1)
        if (const int rc = mon_permchk(req)) return rc;
    int rc = read_once(req);
    if (rc != 0 || !xalf) return rc;
    mon_volstat v;
    mon_decode(req->parm, &v);
    // The caller's LDEV has to be kept before point_at replaces it, as the partner is recognized
    // by pointing back to it.
    const uint16_t own = req->objno;
    if (code == MON_RD_SVOL2PVOL && req->p4 == 0 && v.attr == VATTR_SVOL) {
        const int maxxalf = unit_maxxalf_u(uid);
        uint8_t addr[sp::ADDR_LEN];
        std::memcpy(addr, req->parm + sp::PVOL_ADDR, sp::ADDR_LEN);
        point_at(req, addr, v.pldev, v.musearch);
        // A P-VOL can have a pair on several MU numbers, so each is read until one points back.
        // With own LDEV 20, P-VOL 10 and start MU 1, a reply naming S-VOL 21 moves on to MU 2,
        // where S-VOL 20 ends the search. A failed read ends it too.
        for (; req->p4 < maxxalf; req->p4++) {
            if ((rc = read_once(req)) != 0) {
                qarndg_logf("EMON(%s):SVOL to PVOL failed :ldev#%d,mu#%d,opcode(0x%x)\n", kind_of(req->flags),
                            req->objno, req->p4, code);
                return rc;
            }
            mon_decode(req->parm, &v);
            if (v.attr == VATTR_PVOL && v.pldev == req->objno && v.sldev == own) return 0;
        }
        qarndg_logf("EMON(Volume(%s)):Couldn't find PVOL from SVOL: Own ldev# = %d,Target ldev# = %d\n",
                    mon_volkind(true, v.flags), req->objno, own);
        return EX_ENLDEV;
    }
    // This direction needs one read, at MU 0 of the S-VOL. The reply must name both LDEVs, or the
    // result is EX_ENLDEV. A volume of another attribute falls through with its own reply and
    // result 0.
    if (code == MON_RD_PVOL2SVOL && v.attr == VATTR_PVOL) {
        uint8_t addr[sp::ADDR_LEN];
        std::memcpy(addr, req->parm + sp::SVOL_ADDR, sp::ADDR_LEN);
        point_at(req, addr, v.sldev, 0);
        if ((rc = read_once(req)) != 0) {
            qarndg_logf("EMON(%s):PVOL to SVOL failed :ldev#%d,mu#%d,opcode(0x%x)\n", kind_of(req->flags),
                        req->objno, req->p4, code);
            return rc;
        }
        mon_decode(req->parm, &v);
        if (v.attr == VATTR_SVOL && v.sldev == req->objno && v.pldev == own) return 0;
        qarndg_logf("EMON(Volume(%s)):Couldn't find SVOL from PVOL: Own ldev# = %d,Target ldev# = %d\n",
                    mon_volkind(true, v.flags), req->objno, own);
        return EX_ENLDEV;
    }
    return 0;
}

cmd_req mon_entryreq(const mon_entry *e)
{
    cmd_req rq = cmd_reqof(e->req);
    rq.code = MON_RD;
    return rq;
}

// Picks a device and fills the request from its configuration record. Without a cursor it finds
// the group, returns it through group_io and takes the first or the named device; with one it uses
// the group already there. The result is the device name, null for none, or MON_TARGERR, and just
// the last sets err_out.
const char *mon_gettarg(cfg_iter_fn it, cmd_req *req, const char *group, const char *device,
                        const char *cursor, cfg_group **group_io, int flags, int *err_out, int list)
{
    const bool named = device && device[0];
    const char *d = nullptr;
    cfg_group *g;
    if (!cursor) {
        g = cfg_findgrp(group, list);
        *group_io = g;
        if (g) {
            d = it(g->name, nullptr);
            if (named)
                while (d && std::strcmp(d, device) != 0) d = it(g->name, d);
        }
    } else {
        g = *group_io;
        // Flag bit 0 returns the cursor's own device again. Otherwise a named device has no
        // successor, which ends a walk limited to one device, and an unnamed walk steps on.
        if (g) d = (flags & 1) ? cursor : named ? nullptr : it(g->name, cursor);
    }
    if (!g || !d) return nullptr;
    const cfg_dev *dv = cfg_devrec(d);
    if (!dv) dv = cfg_finddevingrp(g, d);
    if (!dv) return nullptr;
    const int uid = dv->unit;
    req->ctqm = cfg_ctqmmode(g->name) > 0 ? 1 : 0;
    text_copy(req->devname, sizeof req->devname, dv->name, sizeof req->devname);
    req->unit = uid;
    req->fctbl = fctbl_no();
    const mon_ldevkey key = mon_ldevkey_of(dv->info);
    req->slpr = key.slpr;
    req->info = key.info;
    req->p1 = dv->port;
    req->p2 = dv->tid;
    req->p3 = dv->lun;
    req->p4 = dv->mun;
    // The flag is added, not assigned, so the copy kind the caller put in bit 0 stays.
    req->flags |= MON_REQFLAG;
    req->serial = unit_serial(uid);
    const int nldev = get_be16(dv->info + parm_getldev::NLDEV);
    const char *pn = port_name(dv->port, uid);
    // The request is already partly filled at this point, so on MON_TARGERR it must not be used
    // for a read.
    if (nldev == 0) {
        qarndg_logf("EMON:ERROR(NO LDEV) :%s, %s, port=%s,targ#%d,lun#%d \n", g->name, dv->name, pn ? pn : "",
                    dv->tid, dv->lun);
        *err_out = EX_ENLDEV;
        return MON_TARGERR;
    }
    const int ldev = get_be16(dv->info + parm_getldev::LDEVS);
    // The limit is checked before the number is narrowed to 16 bits and handed to unit_ldevssid.
    if (ldev >= unit_maxldev_u(uid)) {
        qarndg_logf("EMON:ERROR(LDEV#) :%s, %s, port=%s,targ#%d,lun#%d --->ldev#%d\n", g->name, dv->name,
                    pn ? pn : "", dv->tid, dv->lun, ldev);
        *err_out = EX_ENLDEV;
        return MON_TARGERR;
    }
    req->objno = static_cast<uint16_t>(ldev);
    req->ssid = unit_ldevssid(ldev, uid);
    // This is the configuration's own name pointer, which serves as the next cursor and as part of
    // the key in mon_curid.
    return dv->name;
}

uint32_t mon_curid(cfg_group *g, const char *dev)
{
    cursors &c = cur();
    const auto key = std::make_pair(g, dev);
    // A known pair keeps its id, so repeated walks do not grow the table. The first pair gets 1,
    // which leaves 0 free to mean no cursor.
    if (auto it = c.devids.find(key); it != c.devids.end()) return it->second;
    c.devs.push_back(key);
    const auto id = static_cast<uint32_t>(c.devs.size());
    c.devids.emplace(key, id);
    return id;
}

bool mon_curdev(uint32_t id, cfg_group **g, const char **dev)
{
    const cursors &c = cur();
    // Both outputs stay untouched when the id is refused.
    if (id == 0 || id > c.devs.size()) return false;
    *g = c.devs[id - 1].first;
    *dev = c.devs[id - 1].second;
    return true;
}

uint32_t mon_grpid(cfg_group *g)
{
    cursors &c = cur();
    if (auto it = c.grpids.find(g); it != c.grpids.end()) return it->second;
    c.grps.push_back(g);
    const auto id = static_cast<uint32_t>(c.grps.size());
    c.grpids.emplace(g, id);
    return id;
}

cfg_group *mon_grpbyid(uint32_t id)
{
    const cursors &c = cur();
    return id == 0 || id > c.grps.size() ? nullptr : c.grps[id - 1];
}

// Also drops the list behind mon_grprecs, which is rebuilt on its next call. Ids handed out
// earlier lose their meaning, as numbering starts again at 1.
void mon_curreset() { cur() = cursors{}; }

const std::vector<const mon_grprec *> &mon_grprecs()
{
    cursors &c = cur();
    // The flag, not the vector's size, records that the list was built, so an empty table is not
    // walked again. Records added to the table later do not show until mon_curreset.
    if (!c.recs_built) {
        const mon_link *h = &mon_tbl[0].groups;
        for (const mon_link *l = h->next; l && l != h; l = l->next)
            c.recs.push_back(reinterpret_cast<const mon_grprec *>(l));
        c.recs_built = true;
    }
    return c.recs;
}

namespace {

// A failed read in the log, by its result. The protect check's results have lines of their
// own where a read takes that check (perm).
void log_readfail(const char *who, const cmd_req &rq, const char *group, int rc, uint8_t code, bool perm)
{
    const char *kn = kind_of(rq.flags);
    // Without the permission check these two results cannot be its verdict, so they are logged as
    // a plain access failure. The change is local; the caller's result stays.
    if (!perm && (rc == EX_ENPERM || rc == EX_ENOUNT)) rc = EX_COMERR;
    switch (rc) {
    case EX_ENPERM:
    case EX_ENOUNT:
        qarndg_logf("%s(%s):Permission denied :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n", who, kn, group,
                    rq.devname, rq.objno, rq.p4, code);
        break;
    case EX_INVMUN:
        qarndg_logf("%s(%s):Invalid mu# :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n", who, kn, group, rq.devname,
                    rq.objno, rq.p4, code);
        break;
    case EX_ESPERM:
        qarndg_logf("%s(%s):Access denied with SLPR :%s, %s, ldev#%d,mu#%d,opcode(0x%x),SLPR#%d\n", who, kn,
                    group, rq.devname, rq.objno, rq.p4, code, rq.slpr);
        break;
    default:
        qarndg_logf("%s(%s):RAID access failed :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n", who, kn, group,
                    rq.devname, rq.objno, rq.p4, code);
    }
}

// The attribute the caller sent rules out some attributes here: simplex rules out S-VOL, P-VOL
// rules out P-VOL, and S-VOL leaves just P-VOL.
bool forbidden(int expected, int attr)
{
    return (expected == VATTR_SMPL && attr == VATTR_SVOL) || (expected == VATTR_PVOL && attr == VATTR_PVOL) ||
        (expected == VATTR_SVOL && (attr == VATTR_SMPL || attr == VATTR_SVOL));
}

} // namespace

// Walks the group's devices, reads each and folds the statuses into the body. The first device
// sets the reference the later ones are compared with. A failed read ends the walk at once, while
// a mismatch is noted and the walk goes on, so a later mismatch can replace an earlier result.
int mon_waitstat(wtevt_body *b)
{
    const int mode = b->subfn;
    const int wanted_attr = mode == 12 || mode == 15 ? VATTR_SVOL : VATTR_PVOL;
    const int expected = b->attr;
    const bool keep = mode != 4 && expected == wanted_attr; // a later pass of a wait
    const bool collect = !keep;
    // When the attribute already matches the mode's own, the status bits from before are kept, and
    // this pass adds none.
    if (!keep) {
        b->status = 0;
        b->notwanted = 0;
    }
    const bool mu_given = b->mun >= 0 && b->mun < MON_LDEVSLOT;
    uint8_t code = MON_RD;
    // Modes 5 and 15 search for the partner in any case, modes 2 and 12 when an MU number is
    // given. The two lines name different modes, so they cannot both apply.
    if (mode == 5 || (mode == 2 && mu_given)) code = MON_RD_SVOL2PVOL;
    if (mode == 15 || (mode == 12 && mu_given)) code = MON_RD_PVOL2SVOL;

    char group[MON_NAMESZ + 1] = {}, dev[MON_NAMESZ + 1] = {};
    // The buffers are zeroed and one byte longer than the field, so a name that fills its field is
    // still terminated.
    std::memcpy(group, b->group, MON_NAMESZ);
    std::memcpy(dev, b->pvol, MON_NAMESZ);
    cmd_req rq{};
    rq.flags = b->copymode & 0x01;
    int err = 0;
    cfg_group *g = nullptr;
    const char *d = nullptr;
    const char *saved = nullptr;
    if (mode != 4 && expected == 0xFF && b->devcur) {
        cfg_group *sg = nullptr;
        // Both ids must name the same group. On a mismatch the saved device has already been
        // written, so it is cleared, and the walk starts from the beginning.
        if (mon_curdev(b->devcur, &sg, &saved) && sg == mon_grpbyid(b->grpcur)) {
            g = sg;
        } else {
            saved = nullptr;
        }
    }
    const int list = b->list == CFG_LIST_B ? CFG_LIST_B : CFG_LIST_A;
    // Flag 1 reads the saved device itself again, because it is the one whose status was not yet
    // the wanted one.
    d = saved ? mon_gettarg(cfg_nextdev, &rq, group, dev, saved, &g, 1, &err, list)
              : mon_gettarg(cfg_nextdev, &rq, group, dev, nullptr, &g, 0, &err, list);
    if (!d) {
        b->attr = MON_AE_NODEV;
        return EX_ENOENT;
    }
    int result = 0;
    bool first = true;
    mon_volstat f{};
    int32_t fserial = 0;
    uint8_t kept_path = 0;
    const bool ctqm = rq.ctqm != 0;
    while (d && d != MON_TARGERR) {
        // Done for each device, since mon_gettarg sets the MU number from the configuration every
        // time.
        if (mu_given) {
            rq.p4 = b->mun >= MON_RSLOT0 ? b->mun - MON_RSLOT0 : b->mun;
            rq.flags = MON_REQFLAG | (b->mun < MON_RSLOT0 ? 1 : 0);
        }
        rq.code = code;
        const int rc = mon_getvolstat(1, &rq);
        if (rc != 0) {
            b->attr = MON_AE_READ;
            log_readfail("EMON", rq, g->name, rc, code, true);
            return rc;
        }
        mon_volstat v;
        mon_decode(rq.parm, &v);
        if (collect) {
            const uint32_t bit = mon_statbit(v.status);
            // The statuses add up as one bit each, so the caller sees which ones occur in the
            // group but not how often.
            b->status = static_cast<int32_t>(static_cast<uint32_t>(b->status) | bit);
            if (!(static_cast<uint32_t>(b->wanted) & bit)) {
                b->notwanted = 1;
                // With 0xFF one unwanted status settles the pass: that bit alone is reported, and
                // the cursor marks the device for the next call.
                if (expected == 0xFF) {
                    b->status = static_cast<int32_t>(bit);
                    b->devcur = mon_curid(g, d);
                    b->grpcur = mon_grpid(g);
                    return 0;
                }
            }
        }
        if (first) {
            first = false;
            f = v;
            fserial = rq.serial;
            kept_path = v.path;
            auto store = [&] {
                b->attr = static_cast<uint8_t>(v.attr);
                b->fence = static_cast<uint8_t>(v.fence);
                b->pace = v.pace;
                b->ctgid = v.ctgid;
                b->minap = v.path;
                b->blocked = v.flags;
                b->jid = v.jnlgid;
                b->volflags = rq.ctqm;
            };
            if (expected == 0 || expected == 0xFF) {
                store();
            } else if (forbidden(expected, v.attr)) {
                result = EX_EVOLCE;
                b->attr = MON_AE_VOLCOMB;
            } else if (!keep) {
                store();
            }
        } else {
            if (expected != 0xFF) {
                // A different serial counts as another array unless the group runs with ctqm. It
                // matters just for fences with a consistency group, where it gives EX_EXTCTG; a
                // differing group number alone gives EX_ENQCTG.
                const bool other_array = rq.serial != fserial && !ctqm;
                const bool ctgf = fence_mon_ctg(f.fence);
                if (v.attr != f.attr || v.fence != f.fence || (ctgf && (v.ctgid != f.ctgid || other_array))) {
                    result = EX_ENQVOL;
                    b->attr = MON_AE_UNMATCH;
                    qarndg_logf("EMON(%s):VOLCHKERR : %s, %s : f_volstat = %d, volstat = %d, f_fence = %d, "
                                "fence = %d\n",
                                kind_of(rq.flags), g->name, d, f.attr, v.attr, f.fence, v.fence);
                    if (ctgf && (v.ctgid != f.ctgid || other_array)) {
                        result = other_array ? EX_EXTCTG : EX_ENQCTG;
                        qarndg_logf("EMON(%s):VOLCHKERR : %s, %s : CTGID %d <-> %d,Serial# %d <-> %d\n",
                                    kind_of(rq.flags), g->name, d, f.ctgid, v.ctgid, fserial, rq.serial);
                    }
                }
            }
            // Keeps the lowest path, but a kept zero gives way to the next device's value: paths
            // 0, 5, 3 leave 5 and then 3.
            if (kept_path == 0 || v.path < kept_path) {
                kept_path = v.path;
                b->minap = kept_path;
            }
            // Bit 0 is gathered over the group; the other bits remain those of the first device.
            b->blocked |= v.flags & 0x01;
        }
        // The old request may point at a partner volume and holds its reply, so the next device
        // starts from a cleared one with just the copy kind set.
        rq = cmd_req{};
        rq.flags = b->copymode & 0x01;
        // A check that names its device reads that device alone: with the name given, the
        // walk has no device after it.
        d = mon_gettarg(cfg_nextdev, &rq, group, dev, d, &g, 0, &err, list);
    }
    // A walk that got to its end clears the cursor, so the next call starts at the first device. A
    // device without an LDEV then replaces the result gathered so far.
    b->devcur = 0;
    b->grpcur = 0;
    if (d == MON_TARGERR) {
        b->attr = MON_AE_NOLDEV;
        return err;
    }
    return result;
}

// The record is static and overwritten by the next call, so a caller must copy what it needs
// first. Result 1 is a good read and 2 a failed one, with the other fields zero.
const mon_statrec *mon_getstat(const mon_entry *e)
{
    static mon_statrec st;
    cmd_req rq = mon_entryreq(e);
    const int rc = mon_getvolstat(0, &rq);
    st = mon_statrec{};
    if (rc != 0) {
        st.result = 2;
        log_readfail("MON", rq, e->group, rc, MON_RD, false);
        return &st;
    }
    mon_volstat v;
    mon_decode(rq.parm, &v);
    // The raw status is used here, without the override by the DUB bits: raw 3 with such a bit is
    // 10 from mon_decode but 3 in this record. The attribute is worked out again to match.
    const int status = raw_status(rq.parm);
    st.result = 1;
    st.status = static_cast<uint8_t>(status);
    st.attr = static_cast<uint8_t>(attr_of(status, rq.parm));
    st.flags = v.flags;
    std::memcpy(st.vc, v.vc, sizeof st.vc);
    return &st;
}

// Gives the entries on the table's polling ring a first reading to compare with later. An entry is
// marked as read even when the read failed; its last result then is 2.
void mon_initstat(mon_table *t)
{
    for (mon_link *l = t->polls.next; l && l != &t->polls; l = l->next) {
        mon_entry *e = mon_pollent(l);
        const mon_statrec *st = mon_getstat(e);
        e->state |= MON_ST_READ;
        e->lastres = st->result;
        e->laststat = st->status;
        e->lastattr = st->attr;
    }
}
