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
#include "lib/wire/volrep.h"
#include "mgr/cmddev/cmdentry.h"
#include "mgr/monitor/montbl.h"
#include "osd/byteorder.h"

namespace {

constexpr size_t HEADSZ = sizeof(cmd_reqhead); // the request head kept across the exchange
namespace sp = parm_showpair;
constexpr int ERRAREA = EA_SERIAL; // the error area, to the end of the block

bool is_svol(const cmd_req &r)
{
    return r.parm[sp::RAW] != 0 && (r.parm[sp::VOLTYPE] & sp::VOLTYPE_SVOLBIT) != 0;
}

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
    rq.parm[sp::LEVEL] = lv[0];
    rq.parm[sp::LEVEL + 1] = lv[1];
    const uint8_t noperm = rq.noperm;
    std::memcpy(&rq, r1, HEADSZ);
    rq.noperm = noperm;
    if (!search || !is_svol(rq)) return 0;

    const cmd_req first = rq;
    const int maxxalf = unit_maxxalf(first.unit);
    for (int m = first.parm[sp::MUSTART] ? first.parm[sp::MUSTART] - 1 : 0; m < maxxalf; m++) {
        cmd_req nr = first;
        std::memcpy(&nr, r0, HEADSZ);
        const uint8_t *addr = first.parm + sp::PVOL_ADDR;
        nr.p1 = addr[sp::ADDR_PORT];
        nr.p2 = addr[sp::ADDR_TID];
        nr.p3 = get_le16(addr + sp::ADDR_LUN);
        nr.p4 = m;
        nr.objno = get_be16(first.parm + sp::PVOL_LDEV);
        nr.fctbl = 100;
        qarndg_trcf("[QARNWRRDP] searching mu:%d.\n", m);
        nr.code = CC_SHOWPAIRP;
        if (const int rc = qarnwrrd_chk(nr, len); rc != 0) {
            if (rc == EX_CMDRJE) std::memcpy(rq.parm + ERRAREA, nr.parm + ERRAREA, CMDBLK_SZ - ERRAREA);
            return rc;
        }
        if (nr.parm[sp::RAW] == 0 || (nr.parm[sp::VOLTYPE] & sp::VOLTYPE_SVOLBIT) != 0 ||
            std::memcmp(nr.parm + sp::SVOL_LDEV, first.parm + sp::SVOL_LDEV, 2) != 0)
            continue;
        // The primary's status with this volume's names and levels.
        std::memcpy(nr.parm + sp::PS296, first.parm + sp::PS296, sp::MUBITMAP - sp::PS296);
        for (size_t end : {sp::CFGGRP + sp::NAME_LEN, sp::CFGDEV + sp::NAME_LEN, sp::CFGTEXT + sp::TEXT_LEN})
            nr.parm[end - 1] = 0; // 31, 31 and 63 characters at most
        nr.parm[sp::PS122] = first.parm[sp::PS122];
        std::memcpy(nr.parm + sp::MUBITMAP, first.parm + sp::MUBITMAP, sp::LEVEL + 2 - sp::MUBITMAP);
        nr.noperm = first.noperm;
        rq = nr;
        return 0;
    }
    qarndg_logf("qarnwrrdp():Not Found P-VOL LU.:\n");
    return EX_ENODEV;
}
