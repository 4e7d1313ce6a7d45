// mgrsim --showpair: one SHOWPAIR through the manager's command-device layer.
#include "standin/mgrsim/showpair.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "mgr/cmdblk.h"
#include "mgr/cmddev.h"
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

// The first command device of a unit, null when it has none.
const cfg_cmddev *first_cmddev(int unit)
{
    const cfg_cmddev *h = &qarnm_conf.cmd_head;
    for (const cfg_cmddev *d = h->next; d != h; d = d->next)
        if (d->unit == unit) return d;
    return nullptr;
}

// Writes the request's block at the unit's command LBA and reads the reply back: 0 with the
// reply taken into rq, -1 with errno when a transfer fails, -8 when the reply is refused.
int exchange(int u, cmd_req &rq)
{
    cfg_unit &U = *unit_rec(u);
    cmdblk_unit cu{U.type, U.mixport, U.loop_ports};
    cmdblk_sent s;
    uint8_t *io = qarn_iobuf();
    if (cmdblk_build(rq, cu, unit_serialx(u), io, &s) != 0) return -3;
    const int fd = unit_fd(u);
    const int64_t at = int64_t(U.cmd_lba) * 512;
    if (qarnpprc_seek(fd, at, u) != 0 || qarnpprc_write(fd, io, 512, u, 0) != 512) return -1;
    if (qarnpprc_seek(fd, at, u) != 0 || qarnpprc_read(fd, io, 512, u, 0) != 512) return -1;
    if (cmdblk_echo(s, U.mixport, io) != 0 || cmdblk_accept(s, U.mixport, io) != 0) return -8;
    cmdblk_take(s, io, rq);
    return 0;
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
    const cfg_cmddev *dev = first_cmddev(unit);
    if (!dev) {
        std::fprintf(err, "mgrsim: unit %d has no command device\n", unit);
        return 1;
    }
    if (int rc = qarnread(dev->name); rc != 0) {
        std::fprintf(err, "mgrsim: unit %d: the command device %s fails (%d)\n", unit, dev->name, rc);
        return 1;
    }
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
    cmdreq_prepare(rq);
    char what[64];
    std::snprintf(what, sizeof what, "SHOWPAIR unit %d LDEV %d MU %s", unit, ldev, mu_text(mu).c_str());
    errno = 0;
    const int rc = exchange(unit, rq);
    if (rc == -1) {
        const int e = errno;
        std::fprintf(err, "mgrsim: %s: the transfer fails: %s", what, std::strerror(e));
        if (e == EINVAL) {
            const uint8_t *sense = qarn_iobuf() + 480;
            std::fprintf(err, "; sense at 480:");
            for (int i = 0; i < 24; i++) std::fprintf(err, " %02x", sense[i]);
        }
        std::fputc('\n', err);
        return 1;
    }
    if (rc != 0) {
        std::fprintf(err, "mgrsim: %s: the reply is refused (%d)\n", what, rc);
        return 1;
    }
    const int status = rq.parm[0];
    const char *attr = status == 0 ? "SMPL" : (rq.parm[1] & 0x80) ? "S-VOL" : "P-VOL";
    std::fprintf(out, "%s: status %d %s, attribute %s\n", what, status, pairstat_dispname(status), attr);
    return 0;
}
