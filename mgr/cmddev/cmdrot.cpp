// The rotation over a unit's command devices.
#include "mgr/cmddev/cmdrot.h"

#include <cstring>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "mgr/cmddev/cmddev.h"

namespace {

// Walks the one list of command devices that the units share to find a device of a given unit that
// answers. The state of a rotation lives outside the functions, in the devices' current marks and
// the unit's cycle flag; qarnccmdsel and qarnccmdswitch therefore clear cycle and then feed each
// returned name back in until a device reads well or null comes. They read through qarnread_same,
// and qarnccmdsel leaves the handle in the unit record, where unit_openfd picks it up.
constexpr int32_t NOTREADY_SERIAL = 999999;
constexpr size_t SSID_BYTES = 2048;

cfg_cmddev *head() { return &qarnm_conf.cmd_head; }

// The internal index of a user unit id when it is a physical unit, else -1.
int phys_index(int uid)
{
    int u = unit_index(uid);
    return u >= 0 && u < unit_count_phys() ? u : -1;
}

const char *first_of(int u)
{
    for (cfg_cmddev *c = head()->next; c != head(); c = c->next)
        if (c->unit == u) return c->name;
    return nullptr;
}

void nomore() { qarndg_logf("No device is ready for receiving command.\n"); }

} // namespace

const char *qarnccmdnext(const char *d, int u)
{
    cfg_cmddev *dev = d ? cfg_cmdrec(d) : nullptr;
    if (d && !dev) return nullptr;
    cfg_cmddev *start = head()->next;
    if (dev) {
        dev->current = 0;
        u = dev->unit;
        start = dev->next;
    }
    cfg_unit &U = *unit_rec(u);
    // A marked device wins over an earlier unmarked one, but only from the start point to the end
    // of the list; the wrap below ignores marks.
    for (cfg_cmddev *c = start; c != head(); c = c->next)
        if (c->unit == u && c->current) {
            if (dev) U.cycle = 0;
            return c->name;
        }
    for (cfg_cmddev *c = start; c != head(); c = c->next)
        if (c->unit == u) return c->name;
    // The flag says that the wrap has been used. With devices A, B, C and cycle 0, starting from B
    // gives C, A (cycle becomes 1), B, C, then null with cycle back at 0.
    if (U.cycle != 0) {
        U.cycle = 0;
        return nullptr;
    }
    const char *first = first_of(u);
    if (first) U.cycle = 1;
    return first;
}

const char *qarnccmdalt(const char *d, int uid)
{
    int u = phys_index(uid);
    if (u < 0) return nullptr;
    return qarnccmdaltrec(d, u);
}

const char *qarncmddev(const char *d, int uid)
{
    int u = phys_index(uid);
    if (u < 0) return nullptr;
    const char *cur = unit_curdev(u);
    if (!d) return cur;
    for (int step = 0;; ++step) {
        // The rotation wraps, so without this bound the loop would not end when no device is ready
        // and the open one is never met.
        if (step >= qarnm_conf.cmd_count) {
            qarndg_logf("qarncmddev: not found a previous open cmddev(ID:%d,%s).\n", uid, cur ? cur : "");
            return nullptr;
        }
        d = qarnccmdalt(d, uid);
        if (!d || d == cur) return nullptr;
        if (cmddev_ready(d)) return d;
    }
}

const char *qarnccmdswitch(int uid)
{
    int u = phys_index(uid);
    if (u < 0) return nullptr;
    const char *d = qarnccmdnext(nullptr, u);
    if (!d) return nullptr;
    cmddev_setcur(d, 0);
    // A cleared flag allows one wrap, so a unit with a single device gets that device back.
    unit_rec(u)->cycle = 0;
    // Each device is read at most twice before the next one is taken.
    do d = qarnccmdnext(d, u);
    while (d && qarnread_same(d) != 0 && qarnread_same(d) != 0);
    if (!d) {
        nomore();
        return nullptr;
    }
    qarnrelownlba(u, d);
    qarnpprc_close(unit_fd(u), u);
    unit_setfd(u, -1);
    return d;
}

const char *qarnccmdsel(int u)
{
    const char *d = qarnccmdnext(nullptr, u);
    if (!d) return nullptr;
    if (qarnread_same(d) == 0) return d;
    cmddev_setcur(d, 0);
    unit_rec(u)->cycle = 0;
    do d = qarnccmdnext(d, u);
    while (d && qarnread_same(d) != 0);
    if (!d) nomore();
    return d;
}

void qarnccmdclose(int uid)
{
    int u = unit_index(uid);
    if (u < 0 || u >= unit_count()) return;
    if (unit_fd(u) != -1) qarnpprc_close(unit_fd(u), u);
    unit_setfd(u, -1);
}

int unit_openfd(int uid)
{
    int u = unit_index(uid);
    if (u < 0 || u >= unit_count()) return -1;
    if (u >= unit_count_phys()) {
        // A virtual unit has no devices of its own here; its host's handle is used.
        u = unit_vphys(u);
        if (u < 0) return -1;
    }
    if (unit_fd(u) == -1 && !qarnccmdsel(u)) return -1;
    return unit_fd(u);
}

int qarnread_same(const char *d)
{
    cfg_cmddev *c = cfg_cmdrec(d);
    int u = c ? c->unit : -1;
    if (u < 0 || u >= unit_count()) return qarnread(d);
    cfg_unit &U = *unit_rec(u);
    const int32_t before = unit_serialx(u);
    // A unit that has not shown an array yet takes whichever answers.
    if (before <= 0 || before == NOTREADY_SERIAL) return qarnread(d);
    // Copied before the read, which writes into these same records.
    const cfg_unit unit_was = U;
    const cfg_cmddev dev_was = *c;
    std::vector<uint8_t> ssid_was;
    if (U.ssid_tab) ssid_was.assign(U.ssid_tab, U.ssid_tab + SSID_BYTES);
    int rc = qarnread(d);
    if (rc != 0) return rc;
    const int32_t now = unit_serialx(u);
    if (now == before) return 0;
    qarndg_logf("qarnread():this device belongs to another array.:%s (Ser#%d, unit %d is Ser#%d)\n", d, now,
                u, before);
    // Release and close come before the restore, which overwrites the handle needed here.
    qarnrelownlba(u, d);
    qarnpprc_close(unit_fd(u), u);
    uint8_t *ssid = U.ssid_tab;
    U = unit_was;
    U.fd = -1;
    // The table that the record points to now is kept, and only its old contents are copied back.
    if (ssid && ssid_was.size() == SSID_BYTES) {
        U.ssid_tab = ssid;
        std::memcpy(ssid, ssid_was.data(), SSID_BYTES);
    }
    cfg_cmddev *next = c->next, *prev = c->prev;
    *c = dev_was;
    // The links stay as they are now, so the restored copy cannot undo a change of the list.
    c->next = next;
    c->prev = prev;
    c->current = 0;
    return EX_OPTINV;
}
