// Monitor tables: the build from the configuration's groups (list A, then list B), the
// index by unit and LDEV#, the volume search, protect mode and the monitor's start.
//
// Every configuration error of the build is logged and the build goes on, so that one
// start reports them all; the result is then -1.
#include "mgr/monitor/montbl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "lib/wire/text.h"
#include "lib/wire/volrep.h"
#include "mgr/monitor/monctqm.h"
#include "mgr/monitor/monevt.h"
#include "mgr/monitor/monstat.h"
#include "mgr/monitor/monsync.h"
#include "mgr/monitor/monwait.h"
#include "osd/byteorder.h"

// Builds and searches two tables, 0 for QARN and 1 for NEXALF, that share one index owned by table
// 0. mon_init resets the old state, then builds table 0 before table 1; each build walks groups,
// devices and LDEVs down to add_ldev, which creates pages, slots and entries on demand. The two
// kinds use separate slot ranges of the same LDEV, and its LDEV record serves both. mon_tblsearch
// finds a volume again by serial, LDEV# and MU#, and the protect-mode check and the SHOWPAIR reply
// both rest on it. mon_reset must release table 1 before the shared index goes.
mon_table mon_tbl[2];
// Decided in mon_init: true once a unit's second level byte is not zero. While false, table 1 is
// not built and in-system searches end with EX_ENODEV.
bool mon_xalf = false;
// With a null pointer here, mon_init leaves the polling timer unarmed.
tm_func mon_polltimer_fn = mon_polltimer;

namespace {

const char *kname(const mon_table *t) { return t->kind == 0 ? "QARN" : "NEXALF"; }

// A head linked to itself is an empty list, whereas a null link means a table that has not been
// set up.
void link_init(mon_link *l) { l->next = l->prev = l; }

// The manager's fibre table number, 1 while the debug package has not set it.
int fctbl_no() { return dbg_fctbl == -1 ? 1 : dbg_fctbl; }

// The memory comes zeroed, so null pointers in new pages and slots mean "not there yet". Only
// successful requests are added to the size logged after the build.
void *mon_calloc(mon_table *t, size_t size)
{
    void *p = std::calloc(1, size);
    if (p) t->bytes += static_cast<int64_t>(size);
    return p;
}

void nomem(const mon_table *t, size_t size)
{
    qarndg_event(
        2,
        "[QARNM_006] QARNM memory allocation failed (size is %d). Lookup QARNM startup log %s for details.\n",
        static_cast<int>(size), qarndg_dbg.logname);
    qarndg_logf("MON(%s): malloc() failed for mon_table init(). size = %d\n", kname(t),
                static_cast<int>(size));
}

// The internal unit index of a request's unit, or -1 when it names none.
int req_unit(int32_t unit)
{
    // The range is checked first, so unit_index sees no id outside the user units.
    if (unit < 0 || unit >= unit_count_user()) return -1;
    const int idx = unit_index(unit);
    return idx >= 0 && idx < unit_count() ? idx : -1;
}

// Lookup only: an absent page or slot record gives null and nothing is created. LDEV# 4660 lies in
// page 4 of its unit (4660 >> 10), and the mask gives its place there, so shift and page size must
// agree.
mon_slots *slots_at(const mon_table *t, int unit, int ldev)
{
    if (!t->index || unit < 0 || unit >= t->units || ldev < 0 || ldev >= MON_LDEVMAX) return nullptr;
    const mon_page *pg = t->index[unit * MON_PAGES + (ldev >> 10)];
    return pg ? pg->s[ldev & (MON_PAGESZ - 1)] : nullptr;
}

// The slots of (unit, LDEV#), created with their page as needed; null after a reported
// allocation failure.
mon_slots *slots_make(mon_table *t, int unit, int ldev)
{
    // A reference into the index, so a new page is stored at once and free_table finds it even if
    // the slot allocation below fails. The unit and LDEV# are not checked here; the caller has
    // done so.
    mon_page *&pg = t->index[unit * MON_PAGES + (ldev >> 10)];
    if (!pg && !(pg = static_cast<mon_page *>(mon_calloc(t, sizeof(mon_page))))) {
        nomem(t, sizeof(mon_page));
        return nullptr;
    }
    mon_slots *&s = pg->s[ldev & (MON_PAGESZ - 1)];
    if (!s && !(s = static_cast<mon_slots *>(mon_calloc(t, sizeof(mon_slots))))) {
        nomem(t, sizeof(mon_slots));
        return nullptr;
    }
    return s;
}

// The converted target and LUN of a command device, as the monitor compares them.
void cmd_addr(const cfg_cmddev *c, int *tid, int *lun)
{
    *tid = c->dev_tid;
    *lun = c->dev_lun;
    const int t = fctbl_no();
    // A SCSI device (loop id 0), a missing fibre table or loop id 255 leaves the address
    // unconverted.
    if (c->loop_id == 0 || t == FCTBL_NONE || c->loop_id == 255) return;
    const fctbl_ent e = fctbl_get(t, c->loop_id);
    // Without a conversion the LUN is spread over target and LUN: 19 becomes target 2, LUN 3.
    // Otherwise just the target is replaced.
    if (e.target == FCTBL_NOCONV) {
        *tid = c->dev_lun / 8;
        *lun = c->dev_lun % 8;
    } else {
        *tid = e.target;
    }
}

// The plain fields hold the first unit's values for comparing, the min fields the smallest seen
// for the group record. A group without devices keeps type 255.
struct grp_ref {
    bool set = false;
    int type = 255, level = 0, version = 0, maxqarn = 0, maxxalf = 0;
    int minlevel = 0, minversion = 0, minqarn = 0, minxalf = 0;
};

// The unit of a later device against the group's first unit: another array type is an
// error (false), another micro level or MU# count a warning; the group's smallest level,
// version and MU# counts are kept in ref.
bool unit_agrees(const mon_table *t, const cfg_group *g, const cfg_dev *d, grp_ref &ref)
{
    const char *kn = kname(t);
    const int uid = d->unit;
    const uint8_t *lv = unit_level_u(uid);
    const int level = lv[0], version = lv[1];
    const int type = unit_type_u(uid), maxqarn = unit_maxqarn_u(uid), maxxalf = unit_maxxalf_u(uid);
    // The first device sets the reference. Later ones are compared with it, not with their
    // predecessor.
    if (!ref.set) {
        ref = grp_ref{true, type, level, version, maxqarn, maxxalf, level, version, maxqarn, maxxalf};
        return true;
    }
    bool ok = true;
    // An error does not end the checks, so the same device's warnings are logged and its values
    // still enter the minimums.
    if (type != ref.type) {
        qarndg_logf("MON(%s):ERROR :RAID type unmatch on group( %s, %s, unit#%d, type = %d <-> %d ).\n", kn,
                    g->name, d->name, uid, type, ref.type);
        ok = false;
    }
    // The QARN table compares the level and the QARN MU# count, the NEXALF table the version and
    // the NEXALF MU# count.
    if (t->kind == 0) {
        if (level != ref.level)
            qarndg_logf("MON(%s):WARNING :Micro Version unmatch on group( %s, %s, unit#%d, ver = 0x%04x <-> "
                        "0x%04x ).\n",
                        kn, g->name, d->name, uid, level << 8, ref.level << 8);
        if (maxqarn != ref.maxqarn)
            qarndg_logf("MON(%s):WARNING :MAX_MUN unmatch on group( %s, %s, unit#%d, Maxmun = %d <-> %d ).\n",
                        kn, g->name, d->name, uid, maxqarn, ref.maxqarn);
    } else {
        if (version != ref.version)
            qarndg_logf("MON(%s):WARNING :Micro Version unmatch on group( %s, %s, unit#%d, ver = 0x%04x <-> "
                        "0x%04x ).\n",
                        kn, g->name, d->name, uid, version, ref.version);
        if (maxxalf != ref.maxxalf)
            qarndg_logf("MON(%s):WARNING :MAX_MUN unmatch on group( %s, %s, unit#%d, Maxmun = %d <-> %d ).\n",
                        kn, g->name, d->name, uid, maxxalf, ref.maxxalf);
    }
    // Each minimum is kept on its own, so the four may come from different units.
    if (level < ref.minlevel) ref.minlevel = level;
    if (version < ref.minversion) ref.minversion = version;
    if (maxqarn < ref.minqarn) ref.minqarn = maxqarn;
    if (maxxalf < ref.minxalf) ref.minxalf = maxxalf;
    return ok;
}

// A device on a fibre port that is also a command device of its unit: an error (false).
bool cmddev_apart(const cfg_group *g, const cfg_dev *d)
{
    // Ports from 10000 up are not compared with the command devices: 10003 / 10000 is 1.
    if (d->port / 10000 != 0) return true;
    const char *c = mon_findcmddev(d->unit, d->port, d->tid, d->lun);
    if (!c) return true;
    qarndg_logf("MON:ERROR:This command device(%s) exists on the device list of QARNM_DEV.\n", c);
    const char *pn = port_name(d->port, d->unit);
    qarndg_lognf("Confirm 'port(%s),targ(%d),lun(%d)' number of devices(%s and %s,%s).\n", pn ? pn : "",
                 d->tid, d->lun, c, g->name, d->name);
    return false;
}

// What every LDEV entry of a device takes from its unit and its information block.
struct dev_unit {
    int idx;     // the unit's request index
    int maxldev; // the unit's LDEV count and MU# counts
    int maxqarn;
    int maxxalf;
    uint8_t slpr;
    uint16_t info;
};

// The entry of the device's i-th LDEV at the device's MU#: made, filled, or marked linked
// when another device of the other kind defines it too; false when an error was found.
bool add_ldev(mon_table *t, const cfg_group *g, const cfg_dev *d, const dev_unit &u, int i)
{
    const char *kn = kname(t);
    const int kind = d->mu_kind, mun = d->mun;
    // LDEV numbers are big-endian 16-bit values, so the third (i = 2) starts 4 bytes into the
    // list.
    const int ldev = get_be16(d->info + parm_getldev::LDEVS + 2 * i);
    // The limit follows the device's kind, not the table's, and is tested before the kind filter
    // below, so a device outside it fails in either table.
    const int mulimit = kind == 1 ? u.maxxalf : u.maxqarn;
    if (ldev >= u.maxldev || mun < 0 || mun >= mulimit) {
        if (ldev < u.maxldev)
            qarndg_logf("MON(%s):ERROR(MU#) :%s, %s, mu#%d \n", kn, g->name, d->name, mun);
        else
            qarndg_logf("MON(%s):ERROR(LDEV#) :%s, %s, ldev#%d \n", kn, g->name, d->name, ldev);
        return false;
    }
    // Kind 1 belongs to the NEXALF table alone and kind 2 to the QARN table alone; kind 0 goes
    // into both. Leaving a device out is no error.
    if ((t->kind == 1 && kind == 2) || (t->kind == 0 && kind == 1)) return true;
    const int tblmus = t->kind == 0 ? MON_QARN_MUS : MON_XALF_MUS;
    // These are the limits of the table itself, which apply even where the unit would allow more.
    // The index and slot array below are used without further checks.
    if (ldev >= MON_LDEVMAX || mun >= tblmus) {
        if (ldev < MON_LDEVMAX)
            qarndg_logf("MON(%s):ERROR(TBL OVER MU#) :%s, %s, mu#%d \n", kn, g->name, d->name, mun);
        else
            qarndg_logf("MON(%s):ERROR(TBL OVER LDEV#) :%s, %s, ldev#%d \n", kn, g->name, d->name, ldev);
        return false;
    }
    mon_slots *s = slots_make(t, u.idx, ldev);
    if (!s) return false;
    // Separate ranges keep the kinds apart in the shared slots: MU# 1 is slot 65 for QARN and slot
    // 1 for NEXALF.
    const int slot = t->kind == 0 ? MON_RSLOT0 + mun : mun;
    mon_entry *&e = s->ent[slot];
    if (!e && !(e = static_cast<mon_entry *>(mon_calloc(t, sizeof(mon_entry))))) {
        nomem(t, sizeof(mon_entry));
        return false;
    }
    const bool fresh = e->state == MON_ST_NODEF;
    // An existing entry is refilled when a better fitting device follows: kind 0 replaces a
    // non-zero kind in the QARN table, and a non-zero kind replaces kind 0 in the NEXALF table. A
    // linked entry is not refilled, because its state equals neither value.
    const bool refill = fresh || (t->kind == 0 && e->state == MON_ST_DEFMU && kind == 0) ||
        (t->kind == 1 && e->state == MON_ST_DEF && kind != 0);
    bool ok = true;
    if (refill) {
        text_copy(e->group, sizeof e->group, g->name, sizeof e->group);
        cmd_reqhead &r = e->req;
        text_copy(r.devname, sizeof r.devname, d->name, sizeof r.devname);
        r.unit = d->unit;
        r.fctbl = fctbl_no();
        r.slpr = u.slpr;
        r.info = u.info;
        r.p1 = d->port;
        r.p2 = d->tid;
        r.p3 = d->lun;
        r.p4 = mun;
        r.objno = static_cast<uint16_t>(ldev);
        // Bit 0 marks the in-system kind; the status reads and table searches choose by it.
        if (t->kind == 1) r.flags |= 0x01;
        r.serial = unit_serial(d->unit);
        r.ssid = unit_ldevssid(ldev, d->unit);
        // Once per entry: a refill must not count it or link it into the polling list a second
        // time.
        if (fresh) {
            t->count++;
            mon_link_append(&t->polls, &e->poll);
            link_init(&e->evq);
            // One record serves every MU slot of the LDEV in both tables, so it may already exist
            // from another device or from table 0's build.
            if (!s->ldev) {
                s->ldev = static_cast<mon_ldevrec *>(mon_calloc(t, sizeof(mon_ldevrec)));
                if (!s->ldev) {
                    nomem(t, sizeof(mon_ldevrec));
                    ok = false;
                } else {
                    s->ldev->serial = r.serial;
                    s->ldev->ldev = r.objno;
                    text_copy(s->ldev->devfile, sizeof s->ldev->devfile, "Unknown", sizeof s->ldev->devfile);
                    // Only a device's first LDEV counts, and only when its record is new. The
                    // count is kept in table 0 even while table 1 is being built.
                    if (i == 0) mon_tbl[0].ldevcount++;
                }
            }
            // One bit per slot across both kinds: slot 65 is bit 1 of byte 8. mon_tblsearch tests
            // it before it reports a volume as registered.
            if (s->ldev) s->ldev->mubitmap[slot / 8] |= static_cast<uint8_t>(1u << (slot % 8));
        }
        // The state records whether the device that filled the entry had kind 0, which decides
        // about later refills and links.
        e->state = kind != 0 ? MON_ST_DEFMU : MON_ST_DEF;
    } else if (((e->state & ~MON_ST_LINKED) == MON_ST_DEFMU && kind != 0) ||
               ((e->state & ~MON_ST_LINKED) == MON_ST_DEF && kind == 0)) {
        // A second device of the same class, kind 0 or not, names this volume. The first keeps the
        // entry, and the bit makes mon_tblsearch set noperm. A device of the less fitting class is
        // passed over without a mark.
        e->state |= MON_ST_LINKED;
        qarndg_logf("MON(%s):WARNING(LDEV linked) :%s, %s, unit#%d,ldev#%d,mu#%d and %s, %s, "
                    "unit#%d,ldev#%d,mu#%d\n",
                    kn, e->group, e->req.devname, e->req.unit, e->req.objno, e->req.p4, g->name, d->name,
                    d->unit, ldev, mun);
    }
    return ok;
}

// One device of a group into the table; false when an error was found.
bool add_dev(mon_table *t, const cfg_group *g, const cfg_dev *d, grp_ref &ref)
{
    const int uid = d->unit;
    const int idx = req_unit(uid);
    const int maxldev = unit_maxldev_u(uid);
    const auto [slpr, info] = mon_ldevkey_of(d->info);
    bool ok = true;
    // Both checks run whatever the first one says, so a single start logs the findings of each.
    if (!unit_agrees(t, g, d, ref)) ok = false;
    if (!cmddev_apart(g, d)) ok = false;
    if (idx < 0) return ok; // no unit: nothing to index (the configuration check reports it)
    const dev_unit u{idx, maxldev, unit_maxqarn_u(uid), unit_maxxalf_u(uid), static_cast<uint8_t>(slpr),
                     info};
    // The count comes from the device's information block, so the loop is also capped by the
    // block's length.
    const int nldev = get_be16(d->info + parm_getldev::NLDEV);
    const int maxn = (CFG_DEVINFOLEN - 2) / 2;
    for (int i = 0; i < nldev && i < maxn; i++)
        if (!add_ldev(t, g, d, u, i)) ok = false;
    return ok;
}

bool add_group(mon_table *t, const cfg_group *g, bool list_a)
{
    bool ok = true;
    grp_ref ref;
    for (const cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next)
        if (!add_dev(t, g, d, ref)) ok = false;
    // List B groups add entries but get no group record.
    if (!list_a) return ok;
    auto *r = static_cast<mon_grprec *>(mon_calloc(t, sizeof(mon_grprec)));
    if (!r) {
        nomem(t, sizeof(mon_grprec));
        return false;
    }
    text_copy(r->name, sizeof r->name, g->name, sizeof r->name);
    r->type = static_cast<uint8_t>(ref.type);
    if (ref.set) {
        // Level in the high byte, version in the low one: smallest level 5 and version 0x12 give
        // 0x0512.
        r->version = static_cast<uint16_t>(ref.minlevel << 8 | ref.minversion);
        r->maxqarn = static_cast<uint8_t>(ref.minqarn);
        r->maxxalf = static_cast<uint8_t>(ref.minxalf);
    }
    mon_link_append(&t->groups, &r->link);
    return ok;
}

void free_table(mon_table *t, bool own_index)
{
    // Table 1 only borrows the index, so it passes false. The entries of both kinds are freed
    // through table 0, which must therefore be released last.
    if (own_index && t->index) {
        for (int i = 0; i < t->units * MON_PAGES; i++) {
            mon_page *pg = t->index[i];
            if (!pg) continue;
            for (mon_slots *s : pg->s) {
                if (!s) continue;
                for (mon_entry *e : s->ent) std::free(e);
                std::free(s->ldev);
                std::free(s);
            }
            std::free(pg);
        }
        std::free(t->index);
    }
    // The link is null in a table that was never set up. The next link is read before the record
    // is freed, and the record's own data goes first through mon_ctqmfree.
    for (mon_link *l = t->groups.next; l && l != &t->groups;) {
        mon_link *n = l->next;
        mon_ctqmfree(reinterpret_cast<mon_grprec *>(l));
        std::free(l);
        l = n;
    }
    std::free(t->unitctg);
}

void log_cmddevs()
{
    for (const cfg_cmddev *c = qarnm_conf.cmd_head.next; c != &qarnm_conf.cmd_head; c = c->next) {
        // A command device carries the internal unit index, while port names go by the user unit
        // id.
        const int uid = unit_userid(c->unit);
        const char *pn = port_name(c->dev_port, uid);
        int tid, lun;
        cmd_addr(c, &tid, &lun);
        if (c->loop_id == 0)
            qarndg_logf("MON:QARNM_CMD=%s[SCSI], port=%s, targ=%d, lun=%d\n", c->name, pn ? pn : "", tid,
                        lun);
        else
            qarndg_logf("MON:QARNM_CMD=%s[Fibre][AL-PA=0x%02x -> C=%d,T=%d] port=%s, targ=%d, lun=%d\n",
                        c->name, c->loop_id, fctbl_get(fctbl_no(), c->loop_id).first, tid, pn ? pn : "", tid,
                        lun);
    }
}

// The environment setting puts every unit in protect mode; otherwise the unit's own capability bit
// decides.
bool promode(int uid) { return qarndg_dbg.promod || unit_capbit7(uid); }

} // namespace

// Steps back from the poll link to the entry that contains it. The list head is not inside an
// entry, so callers must test for it first.
mon_entry *mon_pollent(mon_link *l)
{
    return reinterpret_cast<mon_entry *>(reinterpret_cast<char *>(l) - offsetof(mon_entry, poll));
}

mon_entry *mon_entryat(const mon_table *t, int unit, int ldev, int slot)
{
    const mon_slots *s = slots_at(t, unit, ldev);
    return s && slot >= 0 && slot < MON_LDEVSLOT ? s->ent[slot] : nullptr;
}

mon_ldevrec *mon_ldevat(const mon_table *t, int unit, int ldev)
{
    const mon_slots *s = slots_at(t, unit, ldev);
    return s ? s->ldev : nullptr;
}

int mon_table_init(mon_table *t)
{
    const int units = unit_count();
    t->bytes = 0;
    // The kind must be set before this call: it decides whether the index is allocated or borrowed
    // from table 0, which has to be built first.
    if (t->kind == 0) {
        // Room for at least one unit, so that a configuration without units does not ask for zero
        // bytes, for which calloc may return null and look like a failure.
        t->index = static_cast<mon_page **>(
            mon_calloc(t, sizeof(mon_page *) * size_t(units > 0 ? units : 1) * MON_PAGES));
        if (!t->index) {
            nomem(t, sizeof(mon_page *) * size_t(units) * MON_PAGES);
            return -1;
        }
    } else {
        t->index = mon_tbl[0].index;
        if (!t->index) {
            nomem(t, sizeof(mon_page *) * size_t(units) * MON_PAGES);
            return -1;
        }
    }
    // Done before the groups are added, because the build appends to the polling and group lists.
    for (mon_link *l :
         {&t->clients, &t->polls, &t->events, &t->waiters, &t->queries, &t->syncwaiters, &t->groups})
        link_init(l);
    t->cursor = nullptr;
    t->count = 0;
    t->waitcount = 0;
    // Table 1 leaves these alone, since its build adds to table 0's LDEV count.
    if (t->kind == 0) t->regcount = t->ldevcount = 0;
    // Linked to themselves, the timers read as not armed, which is what arm_poll and mon_reset
    // test.
    t->polltm.next = t->polltm.prev = &t->polltm;
    t->synctm.next = t->synctm.prev = &t->synctm;
    // One CTG record per unit, zeroed.
    constexpr size_t CTGREC = sizeof(mon_unitctg);
    t->unitctg = static_cast<mon_unitctg *>(mon_calloc(t, CTGREC * size_t(units > 0 ? units : 1)));
    if (!t->unitctg) {
        nomem(t, CTGREC * size_t(units));
        return -1;
    }
    // slots_at refuses units from this number on, and free_table uses it to find the pages to
    // free, so it must match the allocated index.
    t->units = units;
    bool ok = true;
    const cfg_group *head = &qarnm_conf.grp_head;
    // List A comes first, so where two devices of the same class name one volume, list A's group
    // keeps the entry.
    for (const cfg_group *g = head->next; g != head; g = g->next)
        if (!add_group(t, g, true)) ok = false;
    for (const cfg_group *g = head->next_b; g && g != head; g = g->next_b)
        if (!add_group(t, g, false)) ok = false;
    qarndg_logf("MON(%s): Size of memory allocation for CONFIG_DB = %d bytes.\n", kname(t),
                static_cast<int>(t->bytes));
    // The polling starts at the first entry added, or has no cursor when the table is empty.
    t->cursor = t->polls.next != &t->polls ? mon_pollent(t->polls.next) : nullptr;
    // After an error the table stays filled as far as the build got, until mon_reset frees it.
    return ok ? t->count : -1;
}

int mon_init()
{
    if (qarndg_dbg.promod) {
        qarndg_logf("QARNM has been set to the PROTECT MODE on 'ENV'.\n");
    } else {
        for (int u = 0; u < unit_count_user(); u++)
            if (unit_capbit7(u))
                qarndg_logf("QARNM has been set to the PROTECT MODE on 'CMDDEV-unit#%d'.\n", u);
    }
    mon_xalf = false;
    for (int i = 0; i < unit_count() && !mon_xalf; i++)
        if (unit_levelx(i)[1] != 0) mon_xalf = true;
    // This zeroes both tables, so the kinds can be set only afterwards.
    mon_reset();
    mon_tbl[0].kind = 0;
    mon_tbl[1].kind = 1;
    int count = 0;
    for (int k = 0; k < (mon_xalf ? 2 : 1); k++) {
        mon_table *t = &mon_tbl[k];
        count = mon_table_init(t);
        // The tables built so far stay in place; the next mon_init releases them through
        // mon_reset.
        if (count < 0) return count;
        t->interval = cfg_monpoll() < 0 ? -1 : cfg_monpoll();
        // Only table 0 arms the polling timer, even when both tables exist.
        if (k == 0) {
            if (t->interval >= 0 && mon_polltimer_fn)
                tm_timeout(t, mon_polltimer_fn, t->interval, &t->polltm);
            log_cmddevs();
        }
        qarndg_logf("MON(%s):number of %s = %d\n", kname(t), "Mus", t->count);
    }
    if (mon_ctqminit(&mon_tbl[0]) < 0) return -1;
    // The count is that of the table built last, so it is NEXALF's when both exist.
    return count;
}

int mon_tblsearch(int mode, char *group_out, cmd_req *req, char *devfile, int *registered_out,
                  uint8_t *mubitmap_out)
{
    // The outputs are cleared before the first return, so a caller can copy them after a failure,
    // as mon_grptoppst does. In mode 1 devfile is an input and is left alone.
    if (group_out) std::memset(group_out, 0, MON_NAMESZ);
    std::memset(req->devname, 0, sizeof req->devname);
    if (registered_out) *registered_out = 0;
    if (devfile && mode != 1) std::memset(devfile, 0, MON_DEVFILESZ);
    if (mubitmap_out) std::memset(mubitmap_out, 0, MON_BITMAPSZ);
    const bool xalf = (req->flags & 0x01) != 0;
    const mon_table *t = &mon_tbl[xalf ? 1 : 0];
    const char *kn = xalf ? "NEXALF" : "QARN";
    const int ldev = req->objno, mun = req->p4;
    if (ldev >= MON_LDEVMAX || mun < 0 || mun >= (xalf ? MON_XALF_MUS : MON_QARN_MUS)) {
        if (ldev < MON_LDEVMAX)
            qarndg_logf("MON(%s):ERROR(MU#) :mu#%d \n", kn, mun);
        else
            qarndg_logf("MON(%s):ERROR(LDEV#) :ldev#%d \n", kn, ldev);
        return EX_ENODEV;
    }
    if (xalf && !mon_xalf) return EX_ENODEV;
    const int slot = xalf ? mun : MON_RSLOT0 + mun;
    // A valid unit id limits the search to that unit. Otherwise every unit is searched and the
    // serial number picks the volume.
    const int one = req_unit(req->unit);
    const int from = one >= 0 ? one : 0, to = one >= 0 ? one + 1 : t->units;
    bool ldev_seen = false, found = false;
    for (int u = from; u < to; u++) {
        mon_ldevrec *lr = mon_ldevat(t, u, ldev);
        if (lr && lr->serial == req->serial && lr->ldev == ldev) {
            // Registration happens once per LDEV record: a second one keeps the first device file
            // and does not raise the count.
            if (mode == 1 && !lr->registered) {
                lr->registered = 1;
                if (devfile) text_copy(lr->devfile, sizeof lr->devfile, devfile, sizeof lr->devfile);
                mon_tbl[0].regcount++;
            }
            // The first matching record supplies the outputs. A bitmap bit for the wanted slot is
            // needed as well, so a registered LDEV is not reported for an MU# that the
            // configuration does not define.
            if (!ldev_seen) {
                ldev_seen = true;
                if (devfile && mode != 1) text_copy(devfile, MON_DEVFILESZ, lr->devfile, MON_DEVFILESZ);
                if (mubitmap_out) std::memcpy(mubitmap_out, lr->mubitmap, MON_BITMAPSZ);
                if (registered_out)
                    *registered_out = lr->registered && (lr->mubitmap[slot / 8] >> (slot % 8) & 1) ? 1 : 0;
            }
        }
        const mon_entry *e = mon_entryat(t, u, ldev, slot);
        if (!e || e->state == MON_ST_NODEF) continue;
        if (e->req.serial == req->serial && e->req.objno == ldev && e->req.p4 == mun) {
            // The first match fills in the request, and a further one only sets noperm.
            // Overwriting req->unit does not disturb the loop, whose bounds were fixed beforehand.
            if (!found) {
                if (group_out) text_copy(group_out, MON_NAMESZ, e->group, MON_NAMESZ);
                std::memcpy(req->devname, e->req.devname, sizeof req->devname);
                req->unit = e->req.unit;
                req->fctbl = e->req.fctbl;
                req->p1 = e->req.p1;
                req->p2 = e->req.p2;
                req->p3 = e->req.p3;
                req->ssid = e->req.ssid;
                req->noperm = (e->state & MON_ST_LINKED) ? 1 : 0;
            } else {
                req->noperm = 1;
            }
            if (found || (e->state & MON_ST_LINKED))
                qarndg_trace(4, 2, TRC_END,
                             "MON(%s):WARNING(Multiple Group Link) :%s, %s, unit#%d,ldev#%d,mu#%d\n", kn,
                             e->group, e->req.devname, e->req.unit, ldev, mun);
            found = true;
        } else if (one >= 0) {
            // With a named unit, an entry that differs is worth an error. In a search over all
            // units it is merely another array's volume.
            qarndg_logf("MON(%s):ERROR(NOT EQUAL) :unit#%d seq#%d ldev#%d mun#%d -> unit#%d seq#%d ldev#%d "
                        "mun#%d\n",
                        kn, req->unit, req->serial, ldev, mun, e->req.unit, e->req.serial, e->req.objno,
                        e->req.p4);
        }
    }
    // The LDEV part may already have filled outputs or registered the record; this result speaks
    // only of the MU entry.
    if (!found) {
        qarndg_trcf("MON(%s):ERROR(ENOENT) :seq#%d ldev#%d mun#%d\n", kn, req->serial, ldev, mun);
        return EX_ENODEV;
    }
    return 0;
}

int mon_unregcount() { return mon_tbl[0].ldevcount - mon_tbl[0].regcount; }

int mon_permchk(cmd_req *req)
{
    const char *kn = (req->flags & 0x01) ? "NEXALF" : "QARN";
    const int uid = req->unit;
    // With the environment's protect mode on, the unit test is skipped and the search below
    // decides, even for an unknown unit.
    if (!qarndg_dbg.promod && (req_unit(uid) < 0 || unit_capgrpx(unit_index(uid)) < 0)) {
        qarndg_logf("MON(%s):ERROR(ENOUNT) :mon_permchk: unit#%d seq#%d ldev#%d mun#%d\n", kn, uid,
                    req->serial, req->objno, req->p4);
        return EX_ENOUNT;
    }
    if (!promode(uid)) return 0;
    // The search overwrites the device name, unit and address, so it works on a copy and the
    // caller's request stays as it was.
    cmd_req copy = *req;
    int registered = 0;
    const int r = mon_tblsearch(0, nullptr, &copy, nullptr, &registered, nullptr);
    // Only registration grants access. A search result of 0 without it means the volume is
    // configured but not registered, which is logged here; a volume not found was already reported
    // by the search.
    if (registered) return 0;
    if (r == 0)
        qarndg_logf("MON(%s):ERROR(ENPERM) :mon_permchk: unit#%d seq#%d ldev#%d mun#%d\n", kn, uid,
                    req->serial, req->objno, req->p4);
    return EX_ENPERM;
}

int mon_grptoppst(cmd_req *req)
{
    using namespace parm_showpair;
    // The copies below use the table's sizes, while the fields belong to the reply block, so the
    // two sets of lengths must agree.
    static_assert(MON_NAMESZ == NAME_LEN && MON_DEVFILESZ == TEXT_LEN && MON_BITMAPSZ == MUBITMAP_LEN);
    const char *kn = (req->flags & 0x01) ? "NEXALF" : "QARN";
    uint8_t *b = req->parm;
    b[PS296] = 0;
    std::memset(b + CFGDEV, 0, MON_NAMESZ);
    // Only the fields the search keys on are carried over, so the reply in the caller's block is
    // not disturbed.
    cmd_req copy{};
    copy.unit = req->unit;
    copy.serial = req->serial;
    copy.objno = req->objno;
    copy.p4 = req->p4;
    copy.flags = req->flags & 0x01;
    int registered = 0;
    char group[MON_NAMESZ], devfile[MON_DEVFILESZ];
    uint8_t bitmap[MON_BITMAPSZ];
    const int r = mon_tblsearch(0, group, &copy, devfile, &registered, bitmap);
    // Copied whatever the result: the search cleared these buffers first, so a miss gives zeros
    // instead of leftover bytes.
    std::memcpy(b + CFGGRP, group, MON_NAMESZ);
    std::memcpy(b + CFGTEXT, devfile, MON_DEVFILESZ);
    std::memcpy(b + MUBITMAP, bitmap, MON_BITMAPSZ);
    if (r == 0) std::memcpy(b + CFGDEV, copy.devname, MON_NAMESZ);
    const int uid = req->unit;
    // The same tests as mon_permchk, but the refusal goes into noperm while the return value stays
    // the search result. A change to one should be matched in the other.
    if (!qarndg_dbg.promod && (req_unit(uid) < 0 || unit_capgrpx(unit_index(uid)) < 0)) {
        qarndg_logf("MON(%s):ERROR(ENOUNT) :mon_grptoppst: unit#%d seq#%d ldev#%d mun#%d\n", kn, uid,
                    req->serial, req->objno, req->p4);
        req->noperm = 0xDB;
    } else if (promode(uid) && !registered) {
        req->noperm = 0xD5;
    } else {
        req->noperm = 0;
    }
    return r;
}

const char *mon_findcmddev(int unit, int port, int tid, int lun)
{
    const int idx = req_unit(unit);
    if (idx < 0) return nullptr;
    for (const cfg_cmddev *c = qarnm_conf.cmd_head.next; c != &qarnm_conf.cmd_head; c = c->next) {
        if (c->unit != idx || c->dev_port != port) continue;
        int t, l;
        // Compared after conversion, so a fibre command device matches by the target and LUN that
        // a group device would name.
        cmd_addr(c, &t, &l);
        if (t == tid && l == lun) return c->name;
    }
    return nullptr;
}

void mon_reset()
{
    // The waits first: the sync wait's timer has the table as argument too, and is taken out
    // by its entry, so that the polling's is the one disarmed below.
    mon_waitdrop();
    mon_syncdrop();
    mon_curreset();
    for (mon_table &t : mon_tbl) {
        // The link is null when the table was never set up, as on the first start.
        if (t.polltm.next && t.polltm.next != &t.polltm) tm_untimeout(&t);
        mon_dropclients(&t);
    }
    mon_setfailcount(0);
    free_table(&mon_tbl[1], false);
    free_table(&mon_tbl[0], true);
    // Zeroed last, after the lists and pointers have been used for freeing. The null links left
    // behind are what ymon_l_wtsyn recognises as a monitor not yet started.
    std::memset(static_cast<void *>(mon_tbl), 0, sizeof mon_tbl);
}
