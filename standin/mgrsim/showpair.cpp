// mgrsim --showpair: one SHOWPAIR through the manager's command exchange.
#include "mgr/cmddev/cmdentry.h"
#include "standin/mgrsim/showpair.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/wire/volrep.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/cmddev/cmdrot.h"
#include "osd/byteorder.h"
#include "standin/mgrsim/conf.h"

namespace {

// The manager's tables from the instance's qarnm.conf, as the manager reads it at start.
bool read_conf(sim_model &m, const sim_instance &in, std::FILE *err)
{
    const std::string text = mgrsim_conf_text(m, in);
    std::FILE *f = std::tmpfile();
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        std::fprintf(err, "mgrsim: cannot hold the instance's qarnm.conf: %s\n", std::strerror(errno));
        if (f) std::fclose(f);
        return false;
    }
    std::rewind(f);
    cfg_clear();
    int st = 0;
    qarnmcfgetent(f, &st);
    std::fclose(f);
    if (st != CFG_ST_OK) std::fprintf(err, "mgrsim: the instance's qarnm.conf does not read (%d)\n", st);
    return st == CFG_ST_OK;
}

// The MU# as the option names it: 0..63, or h0..h3 for remote copy.
std::string mu_text(int mu)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, mu >= 64 ? "h%d" : "%d", mu >= 64 ? mu - 64 : mu);
    return buf;
}

} // namespace

int mgrsim_showpair(sim_model &m, const sim_instance &in, int unit, int ldev, int mu, std::FILE *out,
                    std::FILE *err)
{
    if (unit < 0 || size_t(unit) >= in.units.size()) {
        std::fprintf(err, "mgrsim: the instance has no unit %d\n", unit);
        return 1;
    }
    const sim_ldev *l = sim_ldev_get(m, in.units[size_t(unit)], ldev);
    if (!l) {
        std::fprintf(err, "mgrsim: unit %d has no LDEV 0x%x\n", unit, ldev);
        return 1;
    }
    if (!read_conf(m, in, err)) return 1;
    // Every unit of the file is a physical unit, named by its own index (the user unit ids of
    // a QARNM_VCMD section are mapped by the array loading, which this read leaves out); its
    // command devices are opened by the exchange, which moves on to the unit's next device
    // when one fails.
    qarnm_conf.phys_units = cfg_nunits();
    qarnm_conf.vcmd_count = 0;
    // The one request done, the command devices it opened are closed on every way out.
    struct closer {
        ~closer() { cmddev_reset(); }
    } close_devices;
    // The unit's system data first, as the manager reads it at start: the exchange's checks
    // (the ports of a raid type, the serial) take the unit's records from it. A unit whose
    // devices all fail is left unread, as the manager leaves it; the exchange then says why.
    qarnccmdsel(unit);
    cmd_req rq{};
    rq.code = CC_SHOWPAIR;
    rq.serial = -1;
    rq.p1 = l->port < 0 ? 0 : l->port;
    rq.p2 = l->tid;
    rq.p3 = l->lun;
    rq.p4 = mu >= 64 ? mu - 64 : mu;
    rq.objno = uint16_t(ldev);
    rq.flags = mu >= 64 ? 0 : 0x01; // in-system copy MU#s
    rq.fctbl = FCTBL_NONE;
    rq.unit = unit;
    char what[64];
    std::snprintf(what, sizeof what, "SHOWPAIR unit %d LDEV %d MU %s", unit, ldev, mu_text(mu).c_str());
    const int rc = qarnwrrd_chk(rq, CMDBLK_SZ);
    // As a manager that stops: the floating command LBAs go back, the devices close.
    qarnrelallba();
    for (int u = 0; u < unit_count(); ++u) qarnccmdclose(u);
    if (rc == -35) {
        std::fprintf(err,
                     "mgrsim: %s: the array refuses it (-35); error area: serial %u, LDEV %d, sense:", what,
                     get_be32(rq.parm + EA_SERIAL), get_be16(rq.parm + EA_OBJNO));
        for (int i = 0; i < EA_SENSEMAX; i++) std::fprintf(err, " %02x", rq.parm[EA_SENSE + i]);
        std::fputc('\n', err);
        return 1;
    }
    if (rc != 0) {
        std::fprintf(err, "mgrsim: %s: the exchange fails (%d)\n", what, rc);
        return 1;
    }
    namespace sp = parm_showpair;
    const int status = rq.parm[sp::RAW];
    const char *attr = status == 0 ? "SMPL" : (rq.parm[sp::VOLTYPE] & sp::VOLTYPE_SVOLBIT) ? "S-VOL" : "P-VOL";
    const char *from = unit_curdev(rq.unit);
    std::fprintf(out, "%s: status %d %s, attribute %s, from %s\n", what, status, pairstat_dispname(status),
                 attr, from ? from : "");
    return 0;
}
