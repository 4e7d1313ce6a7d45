// Accessors of the configuration tables: user unit ids and internal indexes, the unit fields
// by user id, by index and by address, the command-device and device fields by name, and the
// values of qarnm_conf.
#include <cstring>

#include "cfg/cfgint.h"
#include "cfg/qarnmcfg.h"
#include "lib/general.h"
#include "lib/qarndg_trc.h"
#include "lib/wire/volrep.h"
#include "osd/byteorder.h"

namespace {

// Serial given to a record that stands for no unit, so a read through a bad index or before the
// table exists yields a value of its own instead of an empty field.
constexpr int32_t NOTREADY_SERIAL = 999999;

// The record read for an index when there is no unit table yet.
cfg_unit &no_unit()
{
    // One record is shared by all indexes while qarnm_conf.units is null. It is writable through
    // unit_rec, so a value set at that time lands here and not in the table built later.
    static cfg_unit u;
    static bool made = false;
    if (!made) {
        made = true;
        unit_init(&u);
        // Set directly rather than through unit_setnotready, which finds its record by way of
        // unit_rec and so would come back here. unit_init has already zeroed the byte after the
        // digits.
        std::memcpy(u.serial, int2ebcdic(NOTREADY_SERIAL), EBCDIC_SERLEN);
        u.level = u.version = 255;
    }
    return u;
}


// U takes an internal index and UU a user id. Both may dereference at once because unit_rec gives
// a record for any number.
cfg_unit &U(int idx) { return *unit_rec(idx); }
cfg_unit &UU(int uid) { return *unit_rec(unit_index(uid)); }

// There is no upper bound, so an index past the end of the table counts as virtual too.
bool is_virtual(int idx) { return idx >= qarnm_conf.phys_units; }

} // namespace

// ---------------------------------------------------------------------------------------
// User unit ids

int unit_index(int uid)
{
    // Without a vcmd table the user id is the index and is returned unchecked, the range being
    // left to unit_rec. With one, an id outside it gives cfg_nunits(), the index of the spare last
    // record. With two entries and vcmd[0].unit = 3, id 0 gives 3 and id 2 gives cfg_nunits().
    const cfg_conf &c = qarnm_conf;
    if (c.vcmd_count <= 0) return uid;
    if (uid < 0 || uid >= c.vcmd_count || !c.vcmd) return cfg_nunits();
    return c.vcmd[uid].unit;
}

int unit_userid(int idx)
{
    const cfg_conf &c = qarnm_conf;
    if (c.vcmd_count <= 0) return idx;
    // If several user ids map to the same unit, the lowest is returned.
    for (int i = 0; i < c.vcmd_count; i++)
        if (c.vcmd[i].unit == idx) return i;
    return -1;
}

int unit_kind(int uid)
{
    // 0 means that no vcmd table is in use, 2 that the id maps to a physical unit, 1 that its
    // index is phys_units or above.
    if (qarnm_conf.vcmd_count <= 0) return 0;
    return unit_index(uid) < qarnm_conf.phys_units ? 2 : 1;
}

int unit_vphys(int idx)
{
    // Only the first entry of the ring counts, even if the unit has more. The null test covers a
    // head that was zeroed but not yet linked to itself; an empty ring gives -1.
    const cfg_vdkc *h = &U(idx).vdkc_vlist;
    if (h->vnext == h || h->vnext == nullptr) return -1;
    return h->vnext->host_unit;
}

void unit_reset(int idx)
{
    // The entries are only unlinked, since their memory belongs to the arena. Serial, level,
    // limits and SSID table keep their values.
    cfg_unit &u = U(idx);
    u.fd = -1;
    u.curdev = nullptr;
    u.vdkc_list.next = u.vdkc_list.prev = &u.vdkc_list;
    u.vdkc_vlist.vnext = u.vdkc_vlist.vprev = &u.vdkc_vlist;
}

// ---------------------------------------------------------------------------------------
// Unit fields

cfg_unit *unit_rec(int idx)
{
    cfg_conf &c = qarnm_conf;
    if (!c.units) return &no_unit();
    // The table has cfg_nunits() + 1 records, the last being the spare set by unit_setnotready.
    // With 3 units, indexes -1 and 7 both give record 3. Writing through a bad index therefore
    // changes what later bad indexes read.
    if (idx < 0 || idx > cfg_nunits()) return &c.units[cfg_nunits()];
    return &c.units[idx];
}

int unit_count() { return cfg_nunits(); }
int unit_count_phys() { return qarnm_conf.phys_units; }
// Matches the range unit_index accepts: 0 to vcmd_count - 1 with a vcmd table, otherwise the
// internal indexes.
int unit_count_user() { return qarnm_conf.vcmd_count > 0 ? qarnm_conf.vcmd_count : cfg_nunits(); }

int32_t unit_fd(int idx) { return U(idx).fd; }
void unit_setfd(int idx, int32_t fd) { U(idx).fd = fd; }
uint8_t *unit_ssidtab(int idx) { return U(idx).ssid_tab; }
uint8_t **unit_ssidtab_p(int idx) { return &U(idx).ssid_tab; }

// The LDEV count of a virtual unit and the physical count are taken from the same record, the
// one the user id maps to, so that a QARNM_VCMD table in any order reads one unit. A physical
// array whose serial a virtual storage machine also carries keeps its own count: the
// machine's largest LDEV bounds only a virtual unit.
int32_t unit_maxldev_u(int uid)
{
    const int idx = unit_index(uid);
    const cfg_unit &u = U(idx);
    // A vmaxldev of 0 counts as not set, and the unit's own maxldev is used instead.
    return is_virtual(idx) && u.vmaxldev != 0 ? u.vmaxldev : u.maxldev;
}

// One field in its three forms: by user id, by index, address by index.
#define UNIT_FIELD3(fname, field, type)                                                                      \
    type unit_##fname##_u(int uid) { return UU(uid).field; }                                                 \
    type unit_##fname(int idx) { return U(idx).field; }                                                      \
    type *unit_##fname##_p(int idx) { return &U(idx).field; }

// Written out because unit_maxldev_u has a rule of its own, which UNIT_FIELD3 would define a
// second time.
int32_t unit_maxldev(int idx) { return U(idx).maxldev; }
// The addresses handed out by this and the similar accessors point into the unit table, so they
// must not be kept across cfg_reset, which frees the arena.
int32_t *unit_maxldev_p(int idx) { return &U(idx).maxldev; }
int32_t unit_unitnum(int idx) { return U(idx).unitnum; }
int32_t *unit_unitnum_p(int idx) { return &U(idx).unitnum; }
uint8_t *unit_blkid(int idx) { return U(idx).sdata4; }
uint8_t *unit_blkid_u(int uid) { return UU(uid).sdata4; }
int32_t unit_blkword(int uid) { return UU(uid).sdata_word; }
int32_t *unit_blkwordaddr(int idx) { return &U(idx).sdata_word; }
uint8_t *unit_limits4(int idx) { return U(idx).sdata_limits; }
uint8_t *unit_limits4_u(int uid) { return UU(uid).sdata_limits; }
int unit_limits4max(int uid)
{
    // Four big-endian 16-bit values; the largest is returned. Bytes 00 10 01 00 00 20 00 00 read
    // as 16, 256, 32 and 0, giving 256.
    const uint8_t *p = UU(uid).sdata_limits;
    int m = 0;
    for (int i = 0; i < 4; i++)
        if (get_be16(p + 2 * i) > m) m = get_be16(p + 2 * i);
    return m;
}
// Takes a user id, although the plain name of a UNIT_FIELD3 accessor takes an index; the form by
// index is unit_levelx. unit_serial and unit_serialx are split the same way.
uint8_t unit_level(int uid) { return UU(uid).level; }
uint8_t *unit_level_u(int uid) { return &UU(uid).level; }
uint8_t *unit_levelx(int idx) { return &U(idx).level; }
UNIT_FIELD3(cmdlba, cmd_lba, int32_t)
int32_t *unit_openclr_p(int idx) { return &U(idx).io_state; }
UNIT_FIELD3(maxqarn, maxqarn, int32_t)
UNIT_FIELD3(maxxalf, maxxalf, int32_t)
UNIT_FIELD3(maxlun, maxlun, int32_t)
UNIT_FIELD3(maxctg, maxctg, int32_t)
UNIT_FIELD3(maxjnlg, maxjnlg, int32_t)
UNIT_FIELD3(blkval, sdata_val, int32_t)
UNIT_FIELD3(type, type, int32_t)
UNIT_FIELD3(raidtype, raidtype, int32_t)
const char *unit_curdev_u(int uid) { return UU(uid).curdev; }
// The unit holds just the pointer, which is null after unit_init or unit_reset.
const char *unit_curdev(int idx) { return U(idx).curdev; }
const char **unit_curdev_p(int idx) { return &U(idx).curdev; }
UNIT_FIELD3(mixport, mixport, uint8_t)
int32_t unit_blkval2_u(int uid) { return UU(uid).sdata_val2; }
int32_t *unit_blkval2_p(int idx) { return &U(idx).sdata_val2; }
int32_t unit_blkval3_u(int uid) { return UU(uid).sdata_val3; }
int32_t *unit_blkval3_p(int idx) { return &U(idx).sdata_val3; }
UNIT_FIELD3(slprflag, slprflag, uint8_t)
uint8_t *unit_slprmap_u(int uid) { return UU(uid).slpr_map; }
uint8_t *unit_slprmap(int idx) { return U(idx).slpr_map; }
UNIT_FIELD3(usedinst, used_inst, int32_t)
UNIT_FIELD3(attinst, att_inst, int32_t)
UNIT_FIELD3(sameinst, same_inst, int32_t)
uint8_t unit_blkbyte_u(int uid) { return UU(uid).sdata_byte; }
uint8_t *unit_blkbyte_p(int idx) { return &U(idx).sdata_byte; }
uint16_t unit_blkshort_u(int uid) { return UU(uid).sdata_short; }
uint16_t *unit_blkshort_p(int idx) { return &U(idx).sdata_short; }
int32_t unit_vserial_u(int uid)
{
    const int idx = unit_index(uid);
    // A virtual unit answers with the vserial of its first host, and with its own only when it has
    // none. unit_vserial makes no such detour.
    if (is_virtual(idx)) {
        const int host = unit_vphys(idx);
        if (host >= 0) return U(host).vserial;
    }
    return U(idx).vserial;
}
int32_t unit_vserial(int idx) { return U(idx).vserial; }
int32_t *unit_vserial_p(int idx) { return &U(idx).vserial; }
char *unit_ident_u(int uid) { return UU(uid).ident; }
char *unit_ident_p(int idx) { return U(idx).ident; }
uint8_t *unit_wwn_p(int idx) { return U(idx).wwn; }

#undef UNIT_FIELD3

int32_t unit_serial(int uid) { return unit_serialx(unit_index(uid)); }
// Converted from the EBCDIC digits at every call, so a changed serial field shows at once.
int32_t unit_serialx(int idx) { return ebcdic2int(U(idx).serial); }

int unit_slprok(int part, int idx)
{
    const cfg_unit &u = U(idx);
    // A zero flag or the bit of partition 0 admits every partition. This comes before the range
    // test, so even a number outside 0 to 255 passes here.
    if (u.slprflag == 0 || (u.slpr_map[0] & 0x80)) return 1;
    if (part < 0 || part >= 256) return 0;
    // Bits count from the high end of each byte: partition 10 is byte 1, mask 0x80 >> 2 = 0x20.
    return (u.slpr_map[part / 8] & (0x80 >> (part % 8))) ? 1 : 0;
}
int unit_slprok_u(int part, int uid) { return unit_slprok(part, unit_index(uid)); }

void unit_setnotready(int idx)
{
    // cfg_unittab_alloc must store the new table in qarnm_conf before calling this, or the values
    // would go to the record of no_unit.
    cfg_unit &u = U(idx);
    std::memcpy(u.serial, int2ebcdic(NOTREADY_SERIAL), EBCDIC_SERLEN);
    u.serial[EBCDIC_SERLEN] = 0;
    u.level = u.version = 255;
}

int unit_ldevssid(int ldev, int uid)
{
    const bool trc = qarndg_trc.ctl.flags & TRC_ON;
    if (trc) qarndg_trace(7, 20, 510, TRC_END, "ldev = %d\n", ldev);
    const cfg_unit &u = UU(uid);
    // A unit whose system data block was never read has no table and no LDEVs per SSID.
    int ssid = 0;
    if (u.ssid_tab && u.unitnum > 0 && ldev >= 0) {
        // unitnum is the number of LDEVs per SSID, and the test above keeps it from being a zero
        // divisor. With 256, LDEV 600 falls in entry 2, read from bytes 4 and 5.
        const int entry = ldev / u.unitnum;
        // Entries from 128 on are not read and leave the SSID at 0, as for a unit without a table.
        if (entry < 128) ssid = get_be16(u.ssid_tab + 2 * entry);
    }
    if (trc) qarndg_trace(7, 20, 510, TRC_END, "ssid = %d\n", ssid);
    return ssid;
}

int unit_byserial(int32_t serial)
{
    // Virtual units are not searched, so a serial carried by one of them alone gives -1.
    for (int i = 0; i < qarnm_conf.phys_units; i++)
        if (unit_serialx(i) == serial) return i;
    return -1;
}

int unit_byvserial(int32_t vserial)
{
    for (int i = 0; i < qarnm_conf.phys_units; i++) {
        // Looks through the virtual machines listed under each physical unit; the first unit
        // listing the serial wins.
        const cfg_vdkc *h = &U(i).vdkc_list;
        for (const cfg_vdkc *v = h->next; v && v != h; v = v->next)
            if (v->vserial == vserial) return i;
    }
    return -1;
}

// The unit's own serial is looked up as a virtual one, which leads from a virtual unit to the
// physical unit that lists it.
int unit_vhost(int uid) { return unit_byvserial(unit_serial(uid)); }

// ---------------------------------------------------------------------------------------
// Command devices

const char *qarnccmdaltrec(const char *d, int idx)
{
    cfg_cmddev *head = &qarnm_conf.cmd_head;
    cfg_cmddev *dev = d ? cfg_cmdrec(d) : nullptr;
    // d must be the address of a record's name field, not a copy of the text. Its unit then
    // decides and idx is ignored.
    if (d && !dev) return nullptr;
    if (dev) {
        const int u = dev->unit;
        U(u).cycle = 0;
        // The search runs from d to the end of the ring, then from the start up to d, so d itself
        // is never returned. With A and C on unit 0 and B on unit 1, C gives A, A gives C and B
        // gives null. The record must already be linked into the ring.
        for (cfg_cmddev *c = dev->next; c != head; c = c->next)
            if (c->unit == u) return c->name;
        for (cfg_cmddev *c = head->next; c != dev; c = c->next)
            if (c->unit == u) return c->name;
        return nullptr;
    }
    U(idx).cycle = 0;
    // Without a starting device, the one marked current is preferred, else the first of the unit.
    for (cfg_cmddev *c = head->next; c != head; c = c->next)
        if (c->unit == idx && c->current) return c->name;
    for (cfg_cmddev *c = head->next; c != head; c = c->next)
        if (c->unit == idx) return c->name;
    return nullptr;
}

namespace {

// The device whose capability a unit shows: its current (else first), a virtual unit's
// through its host.
cfg_cmddev *cap_dev(int idx)
{
    if (is_virtual(idx)) {
        const int host = unit_vphys(idx);
        if (host >= 0) idx = host;
    }
    // The call also sets the unit's cycle to 0, so reading a capability is not free of side
    // effects. A unit without command devices gives null, which cfg_cmdrec passes on as null.
    return cfg_cmdrec(qarnccmdaltrec(nullptr, idx));
}

int cap_of(int uid, int32_t cfg_cmddev::*field)
{
    // Without a vcmd table, -1 would pass through unit_index unchanged and could match a device
    // whose unit is -1.
    if (uid == -1) return 0;
    const cfg_cmddev *c = cap_dev(unit_index(uid));
    return c ? c->*field : 0;
}

cfg_cmddev *cmd(const char *name) { return cfg_cmdrec(name); }

} // namespace

int unit_capbit7(int uid) { return cap_of(uid, &cfg_cmddev::cap_protect); }
int unit_capbit6(int uid) { return cap_of(uid, &cfg_cmddev::cap_6); }
int unit_capbit5(int uid) { return cap_of(uid, &cfg_cmddev::cap_5); }
int unit_capgrp(int uid) { return cap_of(uid, &cfg_cmddev::cap_grp); }
int unit_capgrpx(int idx)
{
    const cfg_cmddev *c = cap_dev(idx);
    // Here -1 tells a unit without a command device from a cap_grp of 0; unit_capgrp returns 0 for
    // both.
    return c ? c->cap_grp : -1;
}

// The working names these take are record fields; a name that is none gives 0 or null.
int32_t cmddev_unit(const char *name)
{
    const cfg_cmddev *c = cmd(name);
    // -1 rather than 0, because 0 is a valid unit index.
    return c ? c->unit : -1;
}
int32_t cmddev_flag7(const char *name)
{
    const cfg_cmddev *c = cmd(name);
    return c ? c->cap_protect : 0;
}
int32_t *cmddev_flag7_p(const char *name) { return cmd(name) ? &cmd(name)->cap_protect : nullptr; }
int32_t *cmddev_flag6_p(const char *name) { return cmd(name) ? &cmd(name)->cap_6 : nullptr; }
int32_t *cmddev_flag5_p(const char *name) { return cmd(name) ? &cmd(name)->cap_5 : nullptr; }
int32_t *cmddev_flag4_p(const char *name) { return cmd(name) ? &cmd(name)->cap_grp : nullptr; }
uint8_t cmddev_ready(const char *name)
{
    const cfg_cmddev *c = cmd(name);
    return c ? c->ready : 0;
}
uint8_t *cmddev_ready_p(const char *name) { return cmd(name) ? &cmd(name)->ready : nullptr; }
uint8_t *cmddev_loopaddr_p(const char *name) { return cmd(name) ? &cmd(name)->loop_id : nullptr; }
uint8_t *cmddev_addr(const char *name) { return cmd(name) ? &cmd(name)->dev_port : nullptr; }
void cmddev_setcur(const char *name, int32_t value)
{
    // The mark on other devices of the unit stays. qarnccmdaltrec takes the first marked one, so a
    // caller that switches devices must clear the old mark itself.
    if (cfg_cmddev *c = cmd(name)) c->current = value;
}

cfg_cmddev *cmddev_find(const char *name)
{
    if (!name) return nullptr;
    cfg_cmddev *head = &qarnm_conf.cmd_head;
    // Compares text, so unlike cmd() it also accepts a copy of the name held outside the records.
    for (cfg_cmddev *c = head->next; c != head; c = c->next)
        if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}
int cmddev_port(const char *name)
{
    const cfg_cmddev *c = cmddev_find(name);
    // cfg_newcmddev also starts dev_port at 255, so this value does not tell an unknown name from
    // a port not yet set.
    return c ? c->dev_port : 255;
}
int cmddev_tid(const char *name)
{
    const cfg_cmddev *c = cmddev_find(name);
    return c ? c->dev_tid : 255;
}
int cmddev_lun(const char *name)
{
    const cfg_cmddev *c = cmddev_find(name);
    return c ? c->dev_lun : 255;
}
int cmddev_loopaddr(const char *name)
{
    const cfg_cmddev *c = cmddev_find(name);
    return c ? c->loop_id : 255;
}

// ---------------------------------------------------------------------------------------
// Devices

namespace {
cfg_dev *dev(const char *name)
{
    // An address inside a record selects that very record, even if another device bears the same
    // name. Any other string goes to cfg_finddev.
    cfg_dev *d = cfg_devrec(name);
    return d ? d : cfg_finddev(name);
}
} // namespace

int32_t dev_unit(const char *name) { return dev(name) ? dev(name)->unit : -1; }
int32_t dev_port(const char *name) { return dev(name) ? dev(name)->port : -1; }
int32_t dev_tid(const char *name) { return dev(name) ? dev(name)->tid : -1; }
int32_t dev_lun(const char *name) { return dev(name) ? dev(name)->lun : -1; }
int32_t dev_mun(const char *name) { return dev(name) ? dev(name)->mun : -1; }
int32_t dev_munkind(const char *name) { return dev(name) ? dev(name)->mu_kind : -1; }
uint8_t *dev_info(const char *name) { return dev(name) ? dev(name)->info : nullptr; }
int dev_infoval_a(const char *name)
{
    // A big-endian 16-bit value, 0 to 65535, so -1 can only mean that the device was not found.
    return dev(name) ? get_be16(dev(name)->info + parm_getldev::SLPR) : -1;
}
int dev_infoval_b(const char *name)
{
    return dev(name) ? get_be16(dev(name)->info + parm_getldev::LDEV_RSG) : -1;
}

void vdkc_setused(cfg_vdkc *v) { v->used = 1; }
void vdkc_clearused(cfg_vdkc *v) { v->used = 0; }
int vdkc_used(const cfg_vdkc *v) { return v->used; }

const char *cfg_monaddr() { return qarnm_conf.mon_ip; }
const char *cfg_monservice() { return qarnm_conf.mon_service; }
// Read straight from qarnm_conf, so it is 0 after cfg_clear until a value is set again.
int32_t cfg_monpoll() { return qarnm_conf.poll; }
int32_t cfg_montimeout() { return qarnm_conf.timeout; }
