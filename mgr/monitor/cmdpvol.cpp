// The pair status read with the P-VOL search: one SHOWPAIR through the entry checks, the
// monitor's names of the volume placed into the block, and for a secondary volume the MUs
// of in-system copy tried with SHOWPAIRP on the primary that the reply names, until one
// answers as the primary of this very secondary.
#include "mgr/monitor/cmdpvol.h"

#include <cstring>
#include <initializer_list>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "mgr/cmddev/cmdentry.h"
#include "mgr/monitor/montbl.h"

namespace {

constexpr size_t HEADSZ = sizeof(cmd_reqhead); // the request head kept across the exchange
constexpr int R_STATUS = 0;   // reply bytes
constexpr int R_ATTR = 1;     // bit 7: a secondary volume
constexpr int R_MUSTART = 51; // MU# + 1 to start the search from
constexpr int R_PLDEV = 92;   // the primary's LDEV#, then the secondary's at 94
constexpr int R_SLDEV = 94;
constexpr int R_PPORT = 96;  // the primary's port, target, LUN (low byte first)
constexpr int B_NAMES = 296; // byte 296 and the names up to 424
constexpr int B_NAMESEND = 425;
constexpr int B_BITMAP = 425; // the MU bitmap, then level and version at 434, 435
constexpr int B_LEVEL = 434;
constexpr int B_KEEP122 = 122;
constexpr int ERRAREA = EA_SERIAL; // the error area, to the end of the block

bool is_svol(const cmd_req &r) { return r.parm[R_STATUS] != 0 && (r.parm[R_ATTR] & 0x80) != 0; }

} // namespace

int qarnwrrdp(cmd_req &rq, int len)
{
    uint8_t r0[HEADSZ], r1[HEADSZ];
    std::memcpy(r0, &rq, HEADSZ);
    const int32_t uid = rq.unit;
    const bool search = (rq.flags & 0x01) != 0;
    rq.code = CC_SHOWPAIR;
    if (const int rc = qarnwrrd_chk(rq, len); rc != 0) return rc;
    std::memcpy(r1, &rq, HEADSZ);
    std::memcpy(&rq, r0, HEADSZ);
    mon_grptoppst(&rq);
    const uint8_t *lv = unit_level_u(uid);
    rq.parm[B_LEVEL] = lv[0];
    rq.parm[B_LEVEL + 1] = lv[1];
    const uint8_t noperm = rq.noperm;
    std::memcpy(&rq, r1, HEADSZ);
    rq.noperm = noperm;
    if (!search || !is_svol(rq)) return 0;

    const cmd_req first = rq;
    const int maxxalf = unit_maxxalf(first.unit);
    for (int m = first.parm[R_MUSTART] ? first.parm[R_MUSTART] - 1 : 0; m < maxxalf; m++) {
        cmd_req nr = first;
        std::memcpy(&nr, r0, HEADSZ);
        nr.p1 = first.parm[R_PPORT];
        nr.p2 = first.parm[R_PPORT + 1];
        nr.p3 = first.parm[R_PPORT + 2] + 256 * first.parm[R_PPORT + 3];
        nr.p4 = m;
        nr.objno = static_cast<uint16_t>(first.parm[R_PLDEV] << 8 | first.parm[R_PLDEV + 1]);
        nr.fctbl = 100;
        qarndg_trcf("[QARNWRRDP] searching mu:%d.\n", m);
        nr.code = CC_SHOWPAIRP;
        if (const int rc = qarnwrrd_chk(nr, len); rc != 0) {
            if (rc == EX_CMDRJE) std::memcpy(rq.parm + ERRAREA, nr.parm + ERRAREA, CMDBLK_SZ - ERRAREA);
            return rc;
        }
        if (nr.parm[R_STATUS] == 0 || (nr.parm[R_ATTR] & 0x80) != 0 ||
            std::memcmp(nr.parm + R_SLDEV, first.parm + R_SLDEV, 2) != 0)
            continue;
        // The primary's status with this volume's names and levels.
        std::memcpy(nr.parm + B_NAMES, first.parm + B_NAMES, B_NAMESEND - B_NAMES);
        for (int end : {328, 360, 424}) nr.parm[end] = 0; // 31, 31 and 63 characters at most
        nr.parm[B_KEEP122] = first.parm[B_KEEP122];
        std::memcpy(nr.parm + B_BITMAP, first.parm + B_BITMAP, B_LEVEL + 2 - B_BITMAP);
        nr.noperm = first.noperm;
        rq = nr;
        return 0;
    }
    qarndg_logf("qarnwrrdp():Not Found P-VOL LU.:\n");
    return EX_ENODEV;
}
