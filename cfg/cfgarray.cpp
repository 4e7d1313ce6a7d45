// Groups and devices completed from the arrays once the units are known: the LDEV groups
// of QARNM_LDEVG resolved into devices, or, when the file defines no device at all, every
// copy group of every capable array made a pair of groups; then every device given its unit,
// its LU path (port, target, LUN), its virtual serial and LDEV, and the port/LU information
// that the monitor reads.
#include <cstring>
#include <new>
#include <unordered_map>

#include "cfg/cfgint.h"
#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "lib/wire/cmdblk.h"
#include "lib/wire/volrep.h"
#include "osd/byteorder.h"

namespace {

constexpr uint8_t CC_LDEVMAP_ALL = 0xDB; // 16-bit LUNs
constexpr uint8_t CC_LDEVMAP_ALL_OLD = 0xD5;
constexpr int GETLDEV_LEN = 466;

// Lists A and B are rings through one shared head record, linked by next and next_b, so a walk
// ends on meeting head() again and not on null. The device, LDEV-group and instance lists are
// rings as well: one is empty when its head points to itself.
cfg_group *head() { return &qarnm_conf.grp_head; }
cfg_group *first(int list) { return list == CFG_LIST_A ? head()->next : head()->next_b; }
cfg_group *after(cfg_group *g, int list) { return list == CFG_LIST_A ? g->next : g->next_b; }
bool no_devs(const cfg_group *g) { return g->dev_head.next == &g->dev_head; }
bool no_ldevg(const cfg_group *g) { return g->ldevg_head.next == &g->ldevg_head; }
bool no_inst(const cfg_group *g) { return g->inst_head.next == &g->inst_head; }

// The first user unit with the serial, -1 when none.
int unit_ofserial(int32_t serial)
{
    for (int u = 0; u < unit_count_user(); ++u)
        if (unit_serial(u) == serial) return u;
    return -1;
}

// The loop id that a unit has learnt for a port number.
int loop_of(int uid, int port)
{
    const cfg_unit *u = unit_rec(unit_index(uid));
    // A port on a mixed-port unit carries a multiple of 10000, which the remainder takes off:
    // 20005 gives index 5. The mask keeps the index within 0 to 255, and the mask on the result
    // gives cfg_fcconv an unsigned byte, so that its test for 0xFF can match.
    return u->loop_ports[(port % 10000) & 0xFF] & 0xFF;
}

void put_name(cmd_req &rq, const char *name)
{
    // strncpy fills the rest of the 32-byte field with zeros, so nothing of an earlier name
    // remains in it. A name of 32 characters fills the field without a terminator.
    std::strncpy(reinterpret_cast<char *>(rq.parm + 16), name, 32);
}

// The serial of a device for the messages: that of its unit once it has one.
int32_t dev_serial(const cfg_dev *d) { return d->unit != -1 ? unit_serial(d->unit) : d->serial; }

// The members of an LDEV group, page by page: each is handed to f, whose -1 ends the list.
// 0; -1 when a page fails (the caller logs); -2 when the array does not know the group.
template <typename F> int ldevgrp_members(int uid, const char *name, F f)
{
    cmd_req rq;
    // The number of pages is known only from a reply, so pages starts at 1 to let the first
    // request out. With a reply of 3, pages 0, 1 and 2 are asked for.
    for (int page = 0, pages = 1; page < pages; ++page) {
        // The reply comes back in the same rq.parm that carried the request, so the request and
        // its name are built again for each page.
        cli_request(rq, CLI_GETLDEVGRP, page, uid, unit_serial(uid));
        put_name(rq, name);
        if (cfg_wrrd_chk(rq, CMDBLK_SZ) != 0) return -1;
        pages = cli_pages(rq.parm);
        const int total = cli_total(rq.parm);
        if (page == 0 && total == 0) return -2;
        const int n = cli_page_entries(total, page, pages, CLI_LDEVGRP_PAGE);
        for (int i = 0; i < n; ++i) {
            cli_member m;
            cli_member_at(rq.parm, i, &m);
            // Whatever nonzero value f gives, the caller sees -3, which keeps a refusal by f apart
            // from a failed exchange (-1) and an unknown group (-2).
            if (f(m) != 0) return -3;
        }
    }
    return 0;
}

// The GETLDEV of a port (any target) that an array-built device is checked with.
int getldev_port(int uid, int port)
{
    cmd_req rq{};
    rq.code = CC_GETLDEV;
    rq.p1 = port;
    rq.p2 = CR_TID_NONE;
    rq.p3 = 0;
    rq.fctbl = 100;
    rq.unit = uid;
    rq.serial = unit_serial(uid);
    return cfg_wrrd_chk(rq, CMDBLK_SZ);
}

// Indexes the devices of a group that went into list A, so that name lookups find them.
int index_devs(cfg_group *g)
{
    // A name that the index already holds keeps its earlier device and is no error; only a failed
    // insertion gives -1.
    for (cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next)
        if (!cfg_index_dev(d->name) && cfg_index_adddev(d) != 0) return -1;
    return 0;
}

void trace_mapped(const cfg_dev *d)
{
    const char *pn = port_name(d->port, d->unit);
    CFG_TRACE(
        4,
        "setldevdata:[devname:%s] as (Seq#:%d,LDEV#:%d,MU#:%d) is mapped to (Port#:%s,TARGID:%d,LUN:%d) .\n",
        d->name, d->serial, d->ldev, d->mun, pn ? pn : "-", d->tid, d->lun);
}

// An LDEV-addressed request (LDEV_MAP_ALL, LDEV_MAP) to a user unit: the exchange's result.
int ldev_req(cmd_req &rq, uint8_t code, int32_t ldev, int uid)
{
    // Callers pass an uninitialised block, so it is cleared whole before its fields are set. objno
    // has 16 bits, so the range of the LDEV number has to be checked beforehand: 65541 would go
    // out as 5.
    std::memset(&rq, 0, sizeof rq);
    rq.code = code;
    rq.objno = uint16_t(ldev);
    rq.fctbl = 100;
    rq.unit = uid;
    rq.serial = unit_serial(uid);
    return cfg_wrrd_chk(rq, CMDBLK_SZ);
}

// The LU path of a device given by serial and LDEV number (LDEV_MAP_ALL) and its virtual
// place (LDEV_MAP). 0, or -1 logged.
int map_by_ldev(cfg_group *g, cfg_dev *d)
{
    const int u = unit_ofserial(d->serial);
    if (u < 0) {
        qarndg_logf(
            "setldevdata: Serial#(%d) is not found from command device(s).:[GRPNAME(%s),DEVNAME(%s)]\n",
            d->serial, g->name, d->name);
        return -1;
    }
    // From here on the device has both serial and unit and can be found by cfg_finddevbyldev, even
    // if a later step of this method fails.
    d->unit = u;
    // For a virtual unit the largest LDEV is a number the machine has; for a physical unit
    // the array gives a count, so its own number is already out of range.
    const int idx = unit_index(u);
    const bool virt = idx >= unit_count_phys() && unit_rec(idx)->vmaxldev != 0;
    const int32_t max = unit_maxldev_u(u);
    // With a maximum of 100, a virtual unit accepts LDEV 100 and a physical one accepts at most
    // 99.
    if (virt ? d->ldev > max : d->ldev >= max) {
        qarndg_logf("setldevdata: LDEV#(%d) of [devname:%s] is not supported by the "
                    "RAID(Serial#%d).[MAXLDEVNUM:%d]\n",
                    d->ldev, d->name, d->serial, max);
        return -1;
    }
    const int type = unit_type_u(u), raid = unit_raidtype_u(u);
    // The choice of request also decides where the LUN is read from below: two bytes at offset 28
    // for the wide form, the single byte 11 for the old one. A unit of raid type 3 gets the wide
    // form with type 0 or 2, but the old one with type 1 or 3.
    const bool wide = ((type == 0 || type == 2) && raid >= 3) || ((type == 1 || type == 3) && raid >= 7);
    cmd_req rq;
    if (ldev_req(rq, wide ? CC_LDEVMAP_ALL : CC_LDEVMAP_ALL_OLD, d->ldev, u) != 0) {
        qarndg_logf(
            "setldevdata: This command device(%d) is not ready or doesn't support LDEV_MAP_ALL command.\n",
            u);
        return -1;
    }
    CFG_TRACE(104, "LDEV_MAP_ALL", rq.parm, 48);
    const uint8_t *b = rq.parm;
    // A device named in the configuration without an LU path ends the load, whereas an unmapped
    // member of an LDEV group is merely passed over by setldevgrpdata and setallldevgrpdata.
    if (b[6] == 0 && b[7] == 0) {
        qarndg_logf("setldevdata: The device [Serial#(%d),LDEV#(%d)] is not mapped to any logical "
                    "units.:[GRPNAME(%s),DEVNAME(%s)]\n",
                    d->serial, d->ldev, g->name, d->name);
        return -1;
    }
    // On a mixed-port unit b[8] = 5 and b[10] = 1 give 20005. The remainder by 10000 gives the
    // port number back, and a value of 10000 or more makes port_info set flag 0x10 in its request.
    d->port = unit_mixport_u(u) ? b[8] + 10000 * (b[10] + 1) : b[8];
    cfg_fcconv(b[9], wide ? get_be16(b + 28) : b[11], &d->tid, &d->lun);
    d->vserial = d->vldev = 0;
    // The virtual place is asked for under the same condition on vcmd_count under which
    // cfg_vldevmap uses it. The fields are zeroed first, so a device without virtual data keeps 0
    // in both.
    if (qarnm_conf.vcmd_count == 0) {
        cmd_req mq;
        if (ldev_req(mq, CC_LDEVMAP, d->ldev, u) != 0) {
            qarndg_logf(
                "setldevdata: This command device(%d) is not ready or doesn't support LDEV_MAP command.\n",
                u);
            return -1;
        }
        CFG_TRACE(104, "LDEV_MAP", mq.parm, 48);
        // A nonzero byte 492 marks the virtual data as present. vldev_seen then switches on the
        // search in cfg_vldevmap, which returns at once while no device has such data.
        if (mq.parm[492] != 0) {
            d->vserial = int32_t(get_be32(mq.parm + 500));
            d->vldev = get_be16(mq.parm + 496);
            qarnm_conf.vldev_seen = 1;
        }
    }
    trace_mapped(d);
    if (d->vserial)
        CFG_TRACE(4, "setldevdata:[devname:%s] has VLDEV information which is (V-Seqnum:%d,V-Ldevno:%d).\n",
                  d->name, d->vserial, d->vldev);
    return 0;
}

// The port/LU information of a device (GETLDEV). 0, or -1 logged.
int port_info(cfg_dev *d)
{
    // The unit must be known by now: from map_by_ldev or a device completed earlier when the
    // device has a serial, otherwise from the code that created it.
    const int u = d->unit;
    if (u < 0 || u >= unit_count_user()) {
        qarndg_logf("setldevdata: '%s' has invalid DKCID(%d).\n", d->name, u);
        return -1;
    }
    const int raid = unit_raidtype_u(u);
    if (raid < 2 && d->port > 31) {
        const char *pn = port_name(d->port, u);
        qarndg_logf("setldevdata: '%s' has an invalid port no(%s):uid=%d,raidtype=%d.\n", d->name,
                    pn ? pn : "-", u, raid);
        return -1;
    }
    const int type = unit_type_u(u);
    cmd_req rq{};
    for (;;) {
        // Each try builds the block from nothing, because the reply has overwritten parm and the
        // port may have been lowered since.
        std::memset(&rq, 0, sizeof rq);
        rq.code = CC_GETLDEV;
        rq.p1 = d->port;
        rq.p2 = d->tid;
        rq.p3 = d->lun;
        rq.p4 = d->mun;
        rq.unit = u;
        rq.serial = unit_serial(u);
        // The same default table, 1, as in cfg_fcconv, so the target and LUN are read with the
        // table they were converted with.
        rq.fctbl = dbg_fctbl == -1 ? 1 : dbg_fctbl;
        // Bit 0 stands for an odd unit type and 0x10 for a mixed-port number: type 3 with port
        // 20005 gives 0x11.
        rq.flags = uint8_t(((type & 1) ? 1 : 0) | (d->port >= 10000 ? 0x10 : 0));
        std::memcpy(rq.devname, d->name, sizeof rq.devname);
        const int rc = cfg_wrrd_chk(rq, CMDBLK_SZ);
        if (rc == EX_ENOSUP && (d->port < 10000 || unit_mixport_u(u))) {
            // The command block cannot carry the device's LUN: any request for it would reach
            // another LU. The device keeps no LDEV, so nothing reads or changes it, and the
            // rest of the configuration loads.
            const char *pn = port_name(d->port, u);
            qarndg_logf("setldevdata: [devname:%s] (Port#:%s,TARGID:%d,LUN:%d) cannot be addressed by a "
                        "command block; the device is left without LDEV.\n",
                        d->name, pn ? pn : "-", d->tid, d->lun);
            std::memset(d->info, 0, sizeof d->info);
            return 0;
        }
        if (rc != 0) {
            qarndg_logf("setldevdata: command control device is not ready.\n");
            return -1;
        }
        // Arrays of this kind number their ports above 31 in steps of 31: the LDEV is
        // looked for one step lower until it answers.
        if (!((type == 0 || type == 2) && raid < 3 && d->serial != -1)) break;
        // The step changes d->port itself, so the port that answered is the one the device keeps.
        // Port 70 is tried as 70, 39 and 8; at 31 or below the reply is taken whatever LDEV it
        // names, which bounds the loop. Ports above 31 get here only with raid type 2, since lower
        // types were refused above.
        if (get_be16(rq.parm + parm_getldev::LDEVS) == d->ldev || d->port % 10000 <= 31) break;
        d->port -= 31;
    }
    std::memcpy(d->info, rq.parm, CFG_DEVINFOLEN - 2);
    return 0;
}

// The devices that cfg_finddevbyldev can answer with, by serial and LDEV number, while
// setldevdata completes a list: for each pair the completed device first in list order
// (list A, then list B, each group's devices in turn). Without it every device's lookup
// would walk both lists. It holds only devices whose serial and unit are set, and is told
// each time setldevdata gives a device its unit.
struct ldev_index {
    // The place is kept beside the device so that ldev_note can tell whether a device completed
    // later stands earlier in the lists.
    struct found {
        uint64_t pos;
        cfg_dev *dev;
    };
    std::unordered_map<const cfg_dev *, uint64_t> pos;  // every device's place in list order
    std::unordered_map<uint64_t, found> first;          // (serial, LDEV) -> first completed device
};

// Set only while setldevdata runs. While it is set its answer is final, a miss included, so a
// device that becomes lookable during the run must be passed to ldev_note. Null sends
// cfg_finddevbyldev to the lists.
ldev_index *ldev_ix = nullptr;

// Both halves go through uint32_t first: a negative LDEV number widened directly would set the
// upper 32 bits and wipe out the serial.
uint64_t ldev_key(int32_t serial, int32_t ldev) { return (uint64_t(uint32_t(serial)) << 32) | uint32_t(ldev); }

bool ldev_lookable(const cfg_dev *d) { return d->serial != -1 && d->unit != -1; }

// Enters a device that has just become lookable. A device the index cannot hold drops the
// index, and the lookups walk the lists again.
void ldev_note(cfg_dev *d)
{
    if (!ldev_ix || !ldev_lookable(d)) return;
    try {
        const auto at = ldev_ix->pos.find(d);
        if (at == ldev_ix->pos.end()) return; // not in either list
        // An entry already there gives way only to a device with a lower place. If place 7 was
        // entered first and place 3 then gets the same serial and LDEV, the entry moves to 3, the
        // device that a walk of the lists would meet first.
        auto ins = ldev_ix->first.try_emplace(ldev_key(d->serial, d->ldev), ldev_index::found{at->second, d});
        if (!ins.second && at->second < ins.first->second.pos) ins.first->second = {at->second, d};
    } catch (const std::bad_alloc &) {
        // An index that lacks one device would report a miss where the lists have a match, so it
        // is dropped whole and not kept incomplete.
        delete ldev_ix;
        ldev_ix = nullptr;
    }
}

// Builds the index over both lists for one run of setldevdata; none when memory is short.
void ldev_index_open()
{
    ldev_ix = new (std::nothrow) ldev_index;
    if (!ldev_ix) return;
    try {
        // Places are given to the devices of both lists before the first ldev_note, which ignores
        // a device without a place. A device met a second time keeps its first place; the gap this
        // leaves in the numbers does no harm, as only their order counts.
        uint64_t n = 0;
        for (int list : {CFG_LIST_A, CFG_LIST_B})
            for (cfg_group *g = first(list); g != head(); g = after(g, list))
                for (cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next) ldev_ix->pos.try_emplace(d, n++);
    } catch (const std::bad_alloc &) {
        delete ldev_ix;
        ldev_ix = nullptr;
        return;
    }
    // The map yields devices in no particular order, which is fine because ldev_note keeps the
    // lowest place for each key.
    for (const auto &[d, p] : ldev_ix->pos) {
        (void)p;
        ldev_note(const_cast<cfg_dev *>(d));
        // ldev_note may have deleted the index, and with it the map being walked, so the loop has
        // to end before its iterator moves on.
        if (!ldev_ix) return;
    }
}

void ldev_index_close()
{
    // The index must not outlive the run: devices added or changed afterwards are not noted in it,
    // and lookups would miss them. Deleting null is harmless when the index was dropped earlier.
    delete ldev_ix;
    ldev_ix = nullptr;
}

} // namespace

// Turns an array's loop id and LUN into the target and LUN of a device's path, using the
// conversion table chosen by dbg_fctbl, or table 1 when that is -1. The LUN starts as the array's
// own and changes only where a loop id has no conversion.
void cfg_fcconv(int loopid, int rlun, int32_t *tid, int32_t *lun)
{
    const int c = dbg_fctbl == -1 ? 1 : dbg_fctbl;
    *lun = rlun;
    if (fctbl_select(c) == FCTBL_NONE) {
        *tid = 0; // no table: the array's LUN is the whole address
        return;
    }
    // Loop ids 0 and 0xFF give no target: tid becomes -1 and the LUN stays as the array gave it.
    if (loopid == 0 || loopid == 0xFF) {
        *tid = -1;
        return;
    }
    const fctbl_ent e = fctbl_get(c, loopid);
    // Without a conversion the LUN is split into targets of eight: 21 becomes target 2, LUN 5.
    if (e.target == FCTBL_NOCONV) {
        *lun = rlun % 8;
        *tid = rlun / 8;
    } else {
        *tid = e.target;
    }
}

// Looks at list A alone. A group with an LDEV group counts as having devices even before these are
// resolved, while a group with just an instance does not. The answer 1 makes setldevgrpdata take
// its groups from the arrays.
int cfg_nodevs()
{
    for (cfg_group *g = head()->next; g != head(); g = g->next)
        if (!no_devs(g) || !no_ldevg(g)) return 0;
    return 1;
}

// Finds the first device in list order, A before B, that has this serial and LDEV and already has
// its unit. The index and the walk must give the same answer, because the index can be dropped in
// the middle of a run.
cfg_dev *cfg_finddevbyldev(int32_t serial, int32_t ldev)
{
    if (ldev_ix) {
        // -1 is the mark of a device without a serial, so it matches nothing, just as in the walk
        // below.
        if (serial == -1) return nullptr;
        const auto at = ldev_ix->first.find(ldev_key(serial, ldev));
        return at == ldev_ix->first.end() ? nullptr : at->second.dev;
    }
    for (int list : {CFG_LIST_A, CFG_LIST_B})
        for (cfg_group *g = first(list); g != head(); g = after(g, list))
            for (cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next)
                if (d->serial != -1 && d->unit != -1 && d->serial == serial && d->ldev == ldev) return d;
    return nullptr;
}

// Rewrites a request addressed to a virtual serial and LDEV into the real ones and returns 1;
// otherwise rq stays as it was and the result is 0. If a device 64015/16 has the virtual place
// 70001/32, a request for 70001/32 goes to 64015/16. List B is searched before list A, the reverse
// of cfg_finddevbyldev.
int cfg_vldevmap(cmd_req &rq)
{
    if (qarnm_conf.vcmd_count != 0 || qarnm_conf.vldev_seen == 0) return 0;
    for (int list : {CFG_LIST_B, CFG_LIST_A})
        for (cfg_group *g = first(list); g != head(); g = after(g, list))
            for (cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next)
                if (d->vserial == rq.serial && d->vldev == rq.objno) {
                    rq.serial = d->serial;
                    rq.objno = uint16_t(d->ldev);
                    return 1;
                }
    return 0;
}

// Makes a device of one LDEV-group member and adds it to the named group. A name that already
// exists is logged and gives 0, so the remaining members are still read; -1 ends the whole list
// through ldevgrp_members.
int qarnmcfgaddphysf(const char *group, cfg_ldevg *e, const cli_member &m, int uid)
{
    cfg_dev *d = cfg_newdev();
    if (!d) {
        qarndg_logf("qarnmcfgaddphysf : ERROR: Not enough memory to read config data from DKC\n");
        return -1;
    }
    if (qarnmcfgkeyword(group)) {
        qarndg_logf("qarnmcfgaddphysf : ERROR: A reserved string is used as groupname, or extra character(s) "
                    "exist(s) behind a reserved string.: %s\n",
                    group);
        return -1;
    }
    std::snprintf(d->name, sizeof d->name, "%s", m.name);
    d->unit = uid;
    // Unit, port, target and LUN come from the member entry itself, so complete_devs must not map
    // this device by LDEV: serial -1 makes it skip that step and go straight to port_info.
    // Messages take the serial from the unit through dev_serial.
    d->serial = -1;
    d->mun = e->mun;
    d->mu_kind = e->mu_kind;
    d->jnl_flag = e->jnl_flag;
    d->jnl = e->jnl;
    d->ldev = m.ldev;
    d->port = cli_member_portcode(m);
    cmd_req rq{};
    rq.code = CC_GETLDEV;
    rq.p1 = d->port;
    rq.p2 = CR_TID_NONE;
    rq.unit = unit_index(uid);
    if (cfg_getportflag(rq, GETLDEV_LEN) != 0) return -1;
    cfg_fcconv(loop_of(uid, m.port), m.lun, &d->tid, &d->lun);
    if (const cfg_dev *x = cfg_finddev(d->name)) {
        const cfg_group *xg = cfg_devgroup(const_cast<cfg_dev *>(x));
        qarndg_logf(
            "qarnmcfgaddphysf : SKIP : the devicename(%s) is duplicated with a device in the QARNM instance "
            "(cpygrp:%s,ldevgrp:%s,found cpygrp[name:%s,ser#%d])\n",
            d->name, group, e->name, xg ? xg->name : "", dev_serial(x));
        return 0;
    }
    int st = 0;
    if (cfg_adddev(group, d, &st) != 0) {
        qarndg_logf(
            "qarnmcfgaddphysf: SKIP : the devicename(%s) cannot be connected (cpygrp:%s,ldevgrp:%s)\n",
            d->name, group, e->name);
        return -1;
    }
    return 0;
}

// Resolves each LDEV group of list A in turn: it finds and checks the unit, takes the MU number
// and journal from the array's copy group if that names the LDEV group, then adds the members as
// devices. The first failure returns -1 and leaves the devices added so far in place.
int setldevgrpdata()
{
    CFG_TRACE(4, "[setldevgrpdata] check if no devs exist OK.\n");
    if (cfg_nodevs()) return setallldevgrpdata();
    CFG_TRACE(4, "[setldevgrpdata] read ldevgrp from DKC\n");
    for (cfg_group *g = head()->next; g != head(); g = g->next) {
        for (cfg_ldevg *e = g->ldevg_head.next; e != &g->ldevg_head; e = e->next) {
            const int u = unit_ofserial(e->serial);
            if (u < 0) {
                qarndg_logf("setldevgrpdata: DKC(Ser#:%d) is not found from command device(s).\n", e->serial);
                return -1;
            }
            if (unit_level(u) < 18 || unit_capgrp(u) == 0) {
                qarndg_logf("ERROR : setldevgrpdata: DKC(Ser#:%d) does not support QARNM_LDEVG.\n",
                            e->serial);
                return -1;
            }
            if (unit_vserial_u(u) != -1) {
                qarndg_logf(
                    "ERROR : setldevgrpdata: CMDDEV of VDKC(Ser#:%d) does not support COPYGRP/LDEVGRP.\n",
                    e->serial);
                return -1;
            }
            CFG_TRACE(4, "[setldevgrpdata] get ldevgroup(%s) from DKC(Ser#:%d).\n", e->name, e->serial);
            cmd_req rq;
            cli_request(rq, CLI_GETCPYGRP, 0, u, unit_serial(u));
            put_name(rq, g->name);
            if (cfg_wrrd_chk(rq, CMDBLK_SZ) != 0) {
                qarndg_logf("setldevgrpdata: ERROR: DKC(Ser#:%d) cannot execute GET_CLI_PARAM(GETCPYGRP).\n",
                            e->serial);
                return -1;
            }
            cli_cpygrp c;
            cli_cpygrp_at(rq.parm, 0, &c);
            // An empty first name means the array has no copy group of this name. That is no
            // error: the MU number and journal of the LDEV group stay as they were.
            if (c.part[0].name[0]) {
                qarndg_logf("setldevgrpdata: COPYGRP(%s) is found in DKC(Ser#:%d).\n", g->name, e->serial);
                const cli_ldevgpart *hit = nullptr;
                for (const cli_ldevgpart &p : c.part)
                    if (p.name[0] && std::strncmp(p.name, e->name, 32) == 0) {
                        hit = &p;
                        break;
                    }
                if (hit) {
                    qarndg_logf("setldevgrpdata: LDEVGRP(%s) is found in COPYGRP(%s) of DKC(Ser#:%d). Set "
                                "MU# and JID# "
                                "if defined on COPYGRP.\n",
                                e->name, g->name, e->serial);
                    // These values must be in e before the members are read, because
                    // qarnmcfgaddphysf copies them from e into each device. A part without an MU
                    // kind or journal flag leaves what e already holds.
                    if (hit->mu_kind) {
                        e->mun = hit->mun;
                        e->mu_kind = hit->mu_kind;
                    }
                    if (hit->jnl_flag) {
                        e->jnl = hit->jnl;
                        e->jnl_flag = 1;
                    }
                } else {
                    qarndg_logf(
                        "setldevgrpdata: LDEVGRP(%s) is NOT found in COPYGRP(%s) of DKC(Ser#:%d). Cannot Set "
                        "MU# and JID# from the COPYGRP of DKC.\n",
                        e->name, g->name, e->serial);
                }
            }
            // The callback returns 0 for a member it passes over, so that the list goes on; a
            // nonzero value would end it and the load with it.
            const int rc = ldevgrp_members(u, e->name, [&](const cli_member &m) {
                if (cli_member_unmapped(m)) {
                    qarndg_logf(
                        "setldevgrpdata: SKIP : DKC(Ser#:%d)-COPYGRPNAME(%s)-LDEVGRPNAME(%s)-DEVNAME(%s)-"
                        "LDEV#(%d) is not mapped with any LUNs.\n",
                        e->serial, g->name, e->name, m.name, m.ldev);
                    return 0;
                }
                if (m.lun == CLI_LUN_PASS) return 0;
                return qarnmcfgaddphysf(g->name, e, m, u);
            });
            if (rc == -1)
                qarndg_logf("setldevgrpdata: ERROR: DKC(Ser#:%d) cannot execute GET_CLI_PARAM(GETLDEVGRP).\n",
                            e->serial);
            if (rc == -2)
                qarndg_logf("setldevgrpdata: ERROR: ldevgrpname(%s) is not found in DKC(Ser#:%d)\n", e->name,
                            e->serial);
            // A result of -3 gets no message here; like the other two it ends the load.
            if (rc != 0) return -1;
        }
        // Devices are configured here: a group that got none from its LDEV groups, or that
        // has none at all (an instance entry alone), cannot be served.
        if (no_devs(g)) {
            qarndg_logf("setldevgrpdata: ERROR : GRPNAME(%s) has no valid devices.\n", g->name);
            return -1;
        }
    }
    CFG_TRACE(4, "[setldevgrpdata] read sequence is end.\n");
    return 0;
}

// Gives the group that one side of a copy group is to fill. A list A group with an instance but no
// devices or LDEV groups is filled in place; otherwise a new group is made, which the caller links
// once it has devices. Null comes with reason 2 when both lists already hold the name, and 3 when
// no group could be made.
cfg_group *cfg_cpygrp(const char *name, int *reason)
{
    if (cfg_group *a = cfg_findgrp(name, CFG_LIST_A)) {
        if (cfg_findgrp(name, CFG_LIST_B)) {
            *reason = 2;
            return nullptr;
        }
        if (!no_inst(a) && no_devs(a) && no_ldevg(a)) return a;
    }
    cfg_group *g = cfg_newgrp(name);
    if (!g) *reason = 3;
    return g;
}

// Gives a group without an instance a default one at the manager's own address and service. It is
// appended only after its fields are filled; null means no memory.
cfg_inst *cfg_definst(cfg_group *g)
{
    cfg_inst *e = cfg_newinst();
    if (!e) {
        qarndg_logf("ERROR: Not enough memory to read config data.\n");
        return nullptr;
    }
    const cfg_conf &c = qarnm_conf;
    const bool v6 = mgraddr_family(&c.own_addr) == MGRADDR_AF_INET6;
    // NONE and NONE6 are not addresses, so the loopback address of the manager's own family takes
    // their place.
    const char *ip = c.mon_ip;
    if (!v6 && std::strcmp(ip, "NONE") == 0) ip = "127.0.0.1";
    if (v6 && std::strcmp(ip, "NONE6") == 0) ip = "::1";
    std::snprintf(e->ip, sizeof e->ip, "%s", ip);
    // The copy takes the size of the destination, so both arrays must be equally long. The last
    // byte is then forced to zero, which terminates a service name that fills the field.
    static_assert(sizeof e->service == sizeof c.mon_service);
    std::memcpy(e->service, c.mon_service, sizeof e->service);
    e->service[sizeof e->service - 1] = 0;
    if (cfg_addr_rule(e->ip, e->service, &e->addr) != 0) {
        // The manager's own address was accepted when the file was read: keep the family.
        std::memset(&e->addr, 0, sizeof e->addr);
        mgraddr_setfamily(&e->addr, v6 ? MGRADDR_AF_INET6 : MGRADDR_AF_INET);
        mgraddr_setport(&e->addr, mgraddr_port(&c.own_addr));
    }
    qarndg_logf("grpname:[%s] has set default ipaddr:[%s] and port:[%s].\n", g->name, e->ip, e->service);
    e->state = INST_USABLE;
    cfg_append_inst(&g->inst_head, e);
    return e;
}

// Makes a device of one copy-group member and appends it to g, which may not be linked into a list
// yet. Repeated names are logged and give 0, so reading goes on; a device is appended only after
// the checks have passed.
int qarnmcfgaddphysffromdkc(cfg_group *g, cfg_ldevg *e, const cli_ldevgpart &part, const cli_member &m,
                            int uid, const char *cpygrp)
{
    cfg_dev *d = cfg_newdev();
    if (!d) {
        qarndg_logf("qarnmcfgaddphysffromdkc : ERROR: Not enough memory to read config data from DKC\n");
        return -1;
    }
    std::snprintf(d->name, sizeof d->name, "%s", m.name);
    d->unit = uid;
    d->serial = -1;
    // The LDEV group loses the serial its caller gave it as soon as a first member gets here, so
    // the messages below take the number from the unit.
    e->serial = -1;
    // The MU and journal values come from the array's part and are written to both the device and
    // its LDEV group. A number without its kind or flag is stored as 0.
    d->mu_kind = e->mu_kind = part.mu_kind;
    d->mun = e->mun = part.mu_kind ? part.mun : 0;
    d->jnl_flag = e->jnl_flag = part.jnl_flag;
    d->jnl = e->jnl = part.jnl_flag ? part.jnl : 0;
    d->ldev = m.ldev;
    d->port = cli_member_portcode(m);
    if (getldev_port(uid, d->port) != 0) return -1;
    cfg_fcconv(loop_of(uid, m.port), m.lun, &d->tid, &d->lun);
    const int32_t serial = unit_serial(uid);
    cfg_group *ga = cfg_findgrp(cpygrp, CFG_LIST_A);
    // g counts as list A when it is that list's group of this name or when list A has none yet.
    // Names are compared within one side only, so the two halves of a pair may use the same device
    // names in one instance.
    const bool is_a = ga == g || !ga;
    cfg_dev *x;
    if (is_a && (x = cfg_finddev_a(d->name))) {
        const cfg_group *xg = cfg_devgroup(x);
        qarndg_logf(
            "SKIP THIS DEVICE : qarnmcfgaddphysffromdkc: the devicename(%s) is repeated on one side of the "
            "QARNM instance (ser# %d,cpygrp:%s,ldevgrp:%s,found cpygrp[name:%s,ser#%d])\n",
            d->name, serial, cpygrp, e->name, xg ? xg->name : "", dev_serial(x));
        return 0;
    }
    if (!is_a && (x = cfg_finddev_b(d->name))) {
        const cfg_group *xg = cfg_devgroup(x);
        qarndg_logf("SKIP THIS DEVICE : qarnmcfgaddphysffromdkc : the devicename(%s) is repeated on the "
                    "other side of "
                    "the QARNM instance (ser# %d,cpygrp:%s,ldevgrp:%s,found cpygrp[name:%s,ser#%d])\n",
                    d->name, serial, cpygrp, e->name, xg ? xg->name : "", dev_serial(x));
        return 0;
    }
    // The searches above cover the lists, but a new g is linked only after its members are read,
    // so a name repeated within g has to be looked for in g itself.
    if (cfg_finddevingrp(g, d->name)) {
        qarndg_logf("SKIP : qarnmcfgaddphysffromdkc : the devicename(%s) is duplicated in the same copygroup "
                    "(cpygrp:%s,ldevgrp:%s,ser#%d])\n",
                    d->name, cpygrp, e->name, serial);
        return 0;
    }
    cfg_append_dev(&g->dev_head, d);
    return 0;
}

// Goes through the units that support copy groups and turns each named part of a copy group into a
// group with its LDEV group, devices and, if it has none, a default instance. A part is read
// completely before its group is linked, so a new group without usable devices does not appear in
// the lists.
int setallldevgrpdata()
{
    CFG_TRACE(4, "[setldevallgrpdata] check cmddev\n");
    for (int u = 0; u < unit_count_user(); ++u) {
        if (unit_serial(u) == 999999 || unit_level(u) < 18 || !unit_capgrp(u) || unit_capbit5(u) ||
            !(unit_capbit7(u) || unit_capbit6(u)))
            continue;
        const int32_t serial = unit_serial(u);
        if (unit_vserial_u(u) != -1) {
            qarndg_logf(
                "setallldevgrpdata: SKIP , because CMDDEV of VDKC(Ser#:%d::unitid:%d) does not support "
                "COPYGRP/LDEVGRP\n",
                serial, u);
            continue;
        }
        CFG_TRACE(4, "[setldevallgrpdata] get all copygroups from DKC(Ser#:%d).\n", serial);
        cmd_req rq;
        for (int page = 0, pages = 1; page < pages; ++page) {
            cli_request(rq, CLI_GETCPYGRP, page, u, serial);
            if (cfg_wrrd_chk(rq, CMDBLK_SZ) != 0) {
                qarndg_logf("setldevallgrpdata: DKC(Ser#:%d) cannot execute GET_CLI_PARM(GETCPYGRP/ALL).\n",
                            serial);
                return -1;
            }
            pages = cli_pages(rq.parm);
            const int n = cli_page_entries(cli_total(rq.parm), page, pages, CLI_CPYGRP_PAGE);
            cli_cpygrp cs[CLI_CPYGRP_PAGE];
            for (int i = 0; i < n; ++i) cli_cpygrp_at(rq.parm, i, &cs[i]);
            for (int i = 0; i < n; ++i) {
                const cli_cpygrp &c = cs[i];
                // A configured group that names its paired instance but no device is filled
                // from the copy group of its name; any other group of that name stays.
                if (cfg_group *have = cfg_grp(c.name); have &&
                    !(have == cfg_findgrp(c.name, CFG_LIST_A) && !no_inst(have) && no_devs(have) &&
                      no_ldevg(have) && !cfg_findgrp(c.name, CFG_LIST_B))) {
                    qarndg_logf("setldevallgrpdata: SKIP : copygroup(%s) has already been defined.\n",
                                c.name);
                    continue;
                }
                for (const cli_ldevgpart &part : c.part) {
                    if (!part.name[0]) continue;
                    int reason = 0;
                    // Called once for each named part, so a copy group with two parts on one array
                    // asks for two groups of the same name. Once both lists hold the name, a
                    // further part gets null and ends the load.
                    cfg_group *g = cfg_cpygrp(c.name, &reason);
                    if (!g) {
                        qarndg_logf("setldevallgrpdata: There are three ldevgroup in a copygroup(%s).\n",
                                    c.name);
                        return -1;
                    }
                    // False when g is the configured list A group being filled in place. It has to
                    // be determined before grp_link, after which a new group could be found there
                    // too.
                    const bool fresh = g != cfg_findgrp(c.name, CFG_LIST_A);
                    cfg_ldevg *e = cfg_newldevg();
                    if (!e) {
                        qarndg_logf("setldevallgrpdata: Not enough memory for LDEVGROUP.\n");
                        return -1;
                    }
                    std::snprintf(e->name, sizeof e->name, "%s", part.name);
                    e->serial = serial;
                    std::snprintf(g->ldevg_name, sizeof g->ldevg_name, "%s", part.name);
                    const int rc = ldevgrp_members(u, part.name, [&](const cli_member &m) {
                        if (cli_member_unmapped(m)) {
                            qarndg_logf(
                                "setldevallgrpdata: DKC(Ser#:%d)-LDEVNAME(%s)-DEVNAME(%s) is not mapped with "
                                "any LUNs. Not registered to QARNM.\n",
                                serial, part.name, m.name);
                            return 0;
                        }
                        if (m.lun == CLI_LUN_PASS) return 0;
                        return qarnmcfgaddphysffromdkc(g, e, part, m, u, c.name);
                    });
                    // A group the array lists with no member (total 0) holds no device: it is
                    // passed over below like one whose members all lack an LU path.
                    if (rc == -1) {
                        qarndg_logf(
                            "setldevallgrpdata: DKC(Ser#:%d) cannot execute GET_CLI_PARAM(GETLDEVGRP).\n",
                            serial);
                        return -1;
                    }
                    if (rc != 0 && rc != -2) return -1;
                    if (no_devs(g)) {
                        qarndg_logf(
                            "setldevallgrpdata: DKC(Ser#:%d)-LDEVNAME(%s) has no valid LUNs. It doesn't "
                            "register to QARNM.\n",
                            serial, part.name);
                        // A configured group stays in its list even when it got no device, so the
                        // LDEV-group name set above is taken back. A new group was not linked and
                        // needs no undoing.
                        if (!fresh) g->ldevg_name[0] = 0;
                        continue;
                    }
                    grp_link(c.name, g);
                    cfg_append_ldevg(&g->ldevg_head, e);
                    // Only devices of list A go into the name index, and only now, because during
                    // reading they were appended to the group without being indexed.
                    if (cfg_findgrp(c.name, CFG_LIST_A) == g && index_devs(g) != 0) {
                        qarndg_logf("setldevallgrpdata: Not enough memory for LDEVGROUP.\n");
                        return -1;
                    }
                    if (no_inst(g) && !cfg_definst(g)) return -1;
                }
            }
        }
    }
    CFG_TRACE(4, "[setldevallgrpdata] finish getting all ldevgrps\n");
    return 0;
}

namespace {

// Completes the devices of one list in order: first the unit and LU path, for devices with a
// serial, then the port information for each. It stops at the first failure, and the devices
// before it stay completed.
int complete_devs(int list)
{
    for (cfg_group *g = first(list); g != head(); g = after(g, list))
        for (cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next) {
            if (d->serial != -1) {
                // A device already completed for the same LDEV lends its path, which saves the
                // mapping requests to the array. The lookup can return d itself when it has a unit
                // from before; it is then mapped afresh.
                cfg_dev *c = cfg_finddevbyldev(d->serial, d->ldev);
                if (c && c != d) {
                    d->unit = c->unit;
                    d->port = c->port;
                    d->tid = c->tid;
                    d->lun = c->lun;
                    d->vserial = c->vserial;
                    d->vldev = c->vldev;
                    ldev_note(d);
                    const char *pn = port_name(d->port, d->unit);
                    CFG_TRACE(4,
                              "setldevdata:[devname:%s] as (Seq#:%d,LDEV#:%d,MU#:%d) is already cached in "
                              "(Port#:%s,TARGID:%d,LUN:%d) .\n",
                              d->name, d->serial, d->ldev, d->mun, pn ? pn : "-", d->tid, d->lun);
                } else {
                    const int rc = map_by_ldev(g, d);
                    // Noted before the result is tested, since map_by_ldev may have set the unit
                    // and then failed, and the index has to match what a walk of the lists would
                    // find.
                    ldev_note(d);
                    if (rc != 0) return -1;
                }
            }
            // Needed even for a copied path, because the request also carries the device's own
            // name and MU number.
            if (port_info(d) != 0) return -1;
        }
    return 0;
}

} // namespace

// Completes one list, but the index covers both, so a device completed by an earlier call for the
// other list can lend its path. The index is closed on failure as well as on success.
int setldevdata(int list)
{
    CFG_TRACE(4, "[setldevdata] start getting ldevdatas(%d)\n", list);
    ldev_index_open();
    const int rc = complete_devs(list);
    ldev_index_close();
    return rc;
}
