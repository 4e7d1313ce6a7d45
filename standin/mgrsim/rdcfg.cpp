// The local group read (L_RDCFG) of the manager program, from the manager's configuration
// tables: the group of the file (list A) with the request's name, as the reading of qarnm.conf
// and the array loading left it, answered by one reply per device (every device, or the one
// the request names: names are unique in the file), in ring order, the last marked
// RDCFG_LAST; the replies before
// the last go out at once, the last is the handler's own. The stream is built from the tables
// in one turn of the main thread, which alone changes them, so it never needs the restart
// marker. An unknown group answers -17, a group without devices -17, a device name the group
// does not hold -10.
//
// A definition: the device's name, its array's serial (its unit's when the device was given by
// port), port, target, LUN, MU#, LDEV number, unit id, journal flag and id; the manager's fibre
// table number; mode bit 7 when the group spans arrays or journals, bits 0-5 the group's
// Q-Marker mode; the group's first LDEV-group name.
#include <cstring>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "lib/wire/rdcfg.h"
#include "lib/wire/text.h"
#include "mgr/server/lcmsrv.h"
#include "standin/mgrsim/lcmd.h"

namespace {

bool selected(const cfg_dev *d, const char *name) { return !name[0] || std::strcmp(d->name, name) == 0; }

void define(rdcfg_rec &r, const cfg_group &g, const cfg_dev &d, int32_t marker)
{
    std::memset(&r, 0, sizeof r);
    text_copy(r.grpname, sizeof r.grpname, g.name, sizeof g.name);
    r.marker = marker;
    rdcfg_dev &v = r.dev;
    text_copy(v.devname, sizeof v.devname, d.name, sizeof d.name);
    v.serial = d.serial != -1 || d.unit < 0 ? d.serial : unit_serial(d.unit);
    v.port = d.port;
    v.tid = d.tid;
    v.lun = d.lun;
    v.muno = d.mun;
    v.ldev = uint16_t(d.ldev);
    const int ctqm = cfg_ctqmmode(g.name);
    v.mode = uint8_t((g.multi == 1 ? 0x80 : 0) | (ctqm > 0 ? ctqm & 0x3F : 0));
    v.fctbl = dbg_fctbl < 0 ? 1 : dbg_fctbl;
    v.unit = d.unit;
    v.jnlflag = uint8_t(d.jnl_flag ? 1 : 0);
    v.jnlid = uint8_t(d.jnl);
    text_copy(r.ldevgrp, sizeof r.ldevgrp, g.ldevg_name, sizeof g.ldevg_name);
}

} // namespace

uint8_t *mgrsim_rdcfgf(uint8_t *msg, int32_t)
{
    if (!cm_lenok(msg, L_RDCFG_SZ)) return msg;
    rdcfg_msg req;
    std::memcpy(&req, msg, sizeof req);
    char grp[CFG_NAMESZ + 1] = {}, dev[CFG_NAMESZ + 1] = {};
    std::memcpy(grp, req.rec.grpname, CFG_NAMESZ);
    std::memcpy(dev, req.rec.dev.devname, CFG_NAMESZ);
    const cfg_group *g = grp[0] ? cfg_findgrp(grp, CFG_LIST_A) : nullptr;
    if (!g || g->dev_head.next == &g->dev_head) {
        mgrsim_put_result(msg, EX_ENOGRP, L_RDCFG_SZ);
        return msg;
    }
    const cfg_dev *last = nullptr;
    for (const cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next)
        if (selected(d, dev)) last = d;
    if (!last) {
        mgrsim_put_result(msg, EX_ENODEV, L_RDCFG_SZ);
        return msg;
    }
    rdcfg_msg r;
    for (const cfg_dev *d = g->dev_head.next; d != last; d = d->next) {
        if (!selected(d, dev)) continue;
        std::memcpy(&r.hdr, msg, sizeof r.hdr);
        define(r.rec, *g, *d, 0);
        // A requester that is gone gets nothing more.
        if (cm_rspsnd(&r, 0, 0, L_RDCFG_SZ, msg) != 0) return nullptr;
    }
    define(r.rec, *g, *last, RDCFG_LAST);
    std::memcpy(msg + LCM_HDRSZ, &r.rec, sizeof r.rec);
    mgrsim_put_result(msg, 0, L_RDCFG_SZ);
    return msg;
}
