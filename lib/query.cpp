// Query requests of type 9: each call fills one L_RDEVT request, sends it with cm_sndrcv
// and reads the reply in place.
#include "lib/query.h"

#include <cstring>
#include <unordered_set>

#include "lib/auth.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"

namespace {


int send(rdevt_msg &m) { return cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_SZ, &m); }

// Copies a 32-byte name field out, terminated.
void name_out(char *dst, const char *src)
{
    std::memcpy(dst, src, 32);
    dst[31] = 0;
}

void fill_unit(const rdevt_msg &m, unit_info *u, bool full)
{
    u->atype = m.atype;
    u->micro = m.micro;
    u->rmu = m.rmu;
    u->imu = m.imu;
    u->maxlun = m.maxlun;
    u->maxldev = m.maxldev;
    u->blockval = m.blockval;
    if (full) u->serial = m.serial;
    u->capword = m.capword;
    u->blockbyte = m.blockbyte;
    if (full) {
        u->unitkind = m.unitkind;
        u->rsgid = m.rsgid;
    }
}

void fill_grp(const rdevt_msg &m, grp_info *g)
{
    g->atype = m.atype;
    g->micro = m.micro;
    g->rmu = m.rmu;
    g->imu = m.imu;
}

} // namespace

int cm_getgrpdev(const uint8_t *mumap, int unitid, int serial, int ldev, char *group, char *pvol)
{
    group[0] = pvol[0] = 0;
    rdevt_msg m{};
    m.opcode = EVT_GETGRP;
    std::memcpy(m.mumap, mumap, sizeof m.mumap);
    m.unitid = unitid;
    m.serial = serial;
    m.ldev = static_cast<uint16_t>(ldev);
    const int rc = send(m);
    if (rc >= 0) {
        name_out(group, m.group);
        name_out(pvol, m.pvol);
    }
    return rc;
}

int cm_getunitid(int serial, int ldev, unit_info *info)
{
    rdevt_msg m{};
    m.opcode = EVT_GETUID;
    m.serial = serial;
    m.ldev = static_cast<uint16_t>(ldev);
    const int rc = send(m);
    if (rc < 0) return rc;
    if (info) fill_unit(m, info, false);
    return m.unitid;
}

int cm_getunitinfo(int copykind, int unitid, int port, unit_info *info)
{
    rdevt_msg m{};
    m.opcode = EVT_STATDV;
    m.copykind = static_cast<uint8_t>(copykind);
    m.unitid = unitid;
    m.port = port;
    m.tid = 0xFFFF;
    m.lun = 0;
    m.mu = 0;
    m.ldev = 0xFFFF;
    m.fctbl = dbg_fctbl == -1 ? 1 : dbg_fctbl;
    const int rc = send(m);
    if (rc < 0) return rc;
    if (info) fill_unit(m, info, true);
    return m.mubyte;
}

int cm_getgrpinfo(const char *group, grp_info *info)
{
    rdevt_msg m{};
    m.opcode = EVT_GETGRPVER;
    std::strncpy(m.group, group, 31);
    const int rc = send(m);
    if (rc >= 0 && info) fill_grp(m, info);
    return rc;
}

int cm_nextgrp(int32_t *cursor, char *group, grp_info *info)
{
    rdevt_msg m{};
    m.opcode = EVT_GETGRPVERALL;
    m.grpcur = *cursor;
    const int rc = send(m);
    if (rc < 0) return rc;
    if (m.grpcur != 0) {
        name_out(group, m.group);
        fill_grp(m, info);
    }
    *cursor = m.grpcur;
    return rc;
}

int cm_getgrpfile(int mu, char *path, int unitid, int serial, int ldev, char *group, const uint8_t **record,
                  const uint8_t **mumap)
{
    static rdevt_msg m;
    std::memset(&m, 0, sizeof m);
    m.opcode = EVT_SETGETGRP;
    m.mubyte = static_cast<uint8_t>(mu);
    m.unitid = unitid;
    m.serial = serial;
    m.ldev = static_cast<uint16_t>(ldev);
    const bool asking = path[0] == 0;
    if (!asking) {
        const char *base = std::strrchr(path, '/');
        base = base ? base + 1 : path;
        std::strncpy(m.devfile, base, 63);
    }
    int rc = send(m);
    *mumap = m.mumap;
    if (rc == 0 || rc == 1) {
        name_out(group, m.group);
        if (asking) {
            std::memcpy(path, m.devfile, 64);
            path[63] = 0;
        }
        *record = reinterpret_cast<const uint8_t *>(&m) + offsetof(rdevt_msg, opcode);
    } else {
        *record = nullptr;
        if (rc != -1) rc = 0;
    }
    return rc;
}

int cm_chkgrpdev_n(const auth_unit *units, int nunits, int whole, const char *group, const char *pvol)
{
    if ((static_cast<uint32_t>(dbg_mgrinfo) & MGRINFO_RSGCHK) == 0) return 0;
    int rc = 0;
    // The device cursor and the group cursor that goes with it: the manager takes a device
    // cursor only together with the group cursor it handed out beside it.
    int32_t cursor = 0, grpcursor = 0;
    // The cursors the manager has handed out: one handed out again would start the walk over
    // (two alternating ones included), so the walk ends there. The cap bounds a manager that
    // never repeats one.
    std::unordered_set<int32_t> seen;
    constexpr size_t WALK_MAX = size_t(1) << 20;
    do {
        if (cursor != 0 && (!seen.insert(cursor).second || seen.size() > WALK_MAX)) {
            qarndg_logf("cm_chkgrpdev : The device walk does not end(cursor = %d).\n", cursor);
            rc = EX_INVRCD;
            break;
        }
        rdevt_msg m{};
        m.opcode = EVT_TARGET;
        m.copykind = 0;
        std::strncpy(m.group, group, 31);
        if (!whole) std::strncpy(m.pvol, pvol, 31);
        m.devcur = cursor;
        m.grpcur = grpcursor;
        rc = send(m);
        if (rc != 0) break;
        cursor = m.devcur;
        grpcursor = m.grpcur;
        if (cursor == 0 || !units) continue;
        if (m.unitid < 0 || m.unitid >= nunits) {
            rc = EX_ENOUNT;
            break;
        }
        const auth_unit &u = units[m.unitid];
        const int g = m.rsgid;
        // A login's map holds groups 0 to 1023: a group beyond it fails closed
        // (auth_rgallowed reads no bit outside the map).
        if (((g >= 1 && g <= 1023) || u.serial != 0) && (u.serial == 0 || !auth_rgallowed(&u, g)))
            rc = EX_EGPERM;
    } while (rc == 0 && cursor != 0);
    return rc == EX_ENLDEV ? 0 : rc;
}

int cm_chkgrpdev(const auth_unit *units, int whole, const char *group, const char *pvol)
{
    return cm_chkgrpdev_n(units, auth_count(), whole, group, pvol);
}
