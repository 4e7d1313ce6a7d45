// Debug package start and stop: the L_DEBUG request, the command side's start from the
// manager's debug reply, the manager side's start from its environment, the maintenance
// requests of cmc_debugopt, and the stop that closes the log and trace files.
//
// Texts from the reply (log directory, names, addresses) are copied bounded and
// terminated; the log directory reaches the disk only through the file layer, which
// refuses names that would leave the emulation root.
#include "lib/qarndg_dbg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/general.h"
#include "lib/qarndg.h"
#include "lib/qarnfl.h"
#include "lib/version.h"
#include "osd/sqarnfl.h"
#include "osd/sqarnmp.h"

// Starts and stops the debug package on both sides and carries its maintenance requests. The
// command side asks the manager through cmc_debugf for the log directory, trace control and ring,
// then lets its own environment change them; the manager side builds the same state from its
// environment and creates the directory and files. Both leave the result in qarndg_dbg and
// qarndg_trc, whose file records qarndg_exit releases. The dbg_ numbers stay at -1 until a reply
// or the manager's start supplies them. Failing steps mostly leave an error record for the caller,
// so the order of reporting and recording matters throughout.
int32_t dbg_mgrpid = -1;
int32_t dbg_unitlevel = -1;
int32_t dbg_fctbl = -1;
int32_t dbg_unitcount = -1;
int32_t dbg_mgrinfo = -1;
dbg_state qarndg_dbg;

namespace {

const char SRC[] = "qarndg";
constexpr int FCTBL_TABLES = 5;

const char *const WARNING[] = {
    "/******************************* WARNING ************************************/\n",
    "/*  The internal trace control parameters of the QARN manager are changed.  */\n",
    "/*  TRCLVL,BUF,SZ are options for maintenance,and used for troubleshootings.*/\n",
    "/*  These trace control parameters should not be changed unless directed    */\n",
    "/*  by a NVTS service representative.                                       */\n",
    "/******************************* WARNING ************************************/\n",
};

void warn_lines()
{
    for (const char *w : WARNING) qarndg_lognf("%s", w);
}

// Copies at most size - 1 bytes of a fixed field of n bytes, terminated.
void copy_field(char *dst, size_t size, const char *src, size_t n)
{
    if (!dst || size == 0) return;
    size_t len = 0;
    while (len < n && len < size - 1 && src[len]) len++;
    std::memcpy(dst, src, len);
    dst[len] = 0;
}

bool fctbl_valid(int32_t n) { return (n >= 0 && n < FCTBL_TABLES) || n == -1 || n == 100; }

// Drops a buffered-file record that holds no open file (it cannot be closed).
void drop_record(bfile *&f)
{
    if (!f) return;
    delete f->buf;
    delete f;
    f = nullptr;
}

// A record can exist without a file behind it, so the flag and the descriptor are tested too; the
// callers close the record when this holds and otherwise drop it.
bool file_open(const bfile *f) { return f && (f->flags & QFL_OPEN) && f->file.fd >= 0; }

// Closes or drops the log file record; -1 when closing failed.
int close_log()
{
    if (file_open(qarndg_dbg.logfile)) {
        if (qarnfl_close(qarndg_dbg.logfile) < 0) {
            // qarndg_errreport clears the error state after writing it, so it has to run before
            // the new message is recorded; the other way round the caller would find no record.
            // The file pointer is kept, so the close can be tried again.
            qarndg_errreport();
            qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__, "Could not close log file during debug package exit.");
            return -1;
        }
        qarndg_dbg.logfile = nullptr;
        return 0;
    }
    drop_record(qarndg_dbg.logfile);
    return 0;
}

// The trace level variable: 0..15 on at that level, negative off. 0, or -1 with the
// error line when it is above 15.
int apply_trclvl(const char *name, trcctl *ctl)
{
    const char *v = std::getenv(name);
    if (!v) return 0;
    const int32_t n = strtonum(v, 10);
    if (n > TRC_MAXLVL) {
        qarndg_logf("[ERROR]: requires '0 <= level <= %d' as environment variable(%s)\n", TRC_MAXLVL, name);
        return -1;
    }
    if (n < 0) {
        ctl->flags &= ~TRC_ON;
    } else {
        ctl->flags |= TRC_ON;
        ctl->level = static_cast<uint8_t>(n);
    }
    return 0;
}

// The ring size variable in kilobytes: 0 when unset or set into ring, -1 with the error
// line when it gives no size above 0 (or one beyond the 32-bit ring).
int apply_trcsz(const char *name, trcring *ring)
{
    const char *v = std::getenv(name);
    if (!v) return 0;
    // Widened before the multiplication: 4194304 kilobytes is 2^32 bytes and is refused below,
    // where 32-bit arithmetic would have overflowed. 4194303 still passes.
    const int64_t bytes = static_cast<int64_t>(strtonum(v, 10)) * 1024;
    if (bytes <= 0 || bytes > 0xFFFFFFFFLL) {
        qarndg_logf("[ERROR]: requires 'size > 0' as environment variable(%s)\n", name);
        return -1;
    }
    // The old position could lie beyond a smaller ring.
    ring->pos = 0;
    ring->size = static_cast<uint32_t>(bytes);
    return 0;
}

void keep_scandev()
{
    const char *v = std::getenv("QARNCM_SET_SCANDEV");
    qarndg_dbg.scandev[0] = 0;
    if (v) std::snprintf(qarndg_dbg.scandev, sizeof qarndg_dbg.scandev, "%s", v);
}

// The wrap callback is given the address of qarndg_trc.ring, not a copy of its values. The command
// side adds QFL_NOFILE through extra, the manager adds nothing.
int open_trace_record(const char *name, uint32_t extra)
{
    std::snprintf(qarndg_trc.name, sizeof qarndg_trc.name, "%s", name);
    const qarnfl_cbpair cb{qarndg_trcwrap, &qarndg_trc.ring};
    return qarnfl_open(name, OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC, 0644,
                       QFL_BUFFERED | QFL_RECORDS | QFL_CALLBACK | extra, &qarndg_trc.file, 0, &cb);
}

// Fills in just those numbers that are still -1, so the first known value wins over later replies.
// A reply that itself says -1 leaves the number open for the next one.
void keep_reply(const dbgmsg &d)
{
    if (dbg_mgrpid == -1) dbg_mgrpid = d.mgrpid;
    if (dbg_unitlevel == -1) dbg_unitlevel = d.unitlevel;
    if (dbg_fctbl == -1) {
        if (fctbl_valid(d.fctbl)) {
            dbg_fctbl = d.fctbl;
        } else {
            // Never an index: an unknown table number means no conversion.
            qarndg_logf("[ERROR]: requires '0 <= FCTBLNO < %d' as environment variable(%s)\n", FCTBL_TABLES,
                        "QARNMFCTBL");
            dbg_fctbl = 100;
        }
    }
    if (dbg_unitcount == -1) dbg_unitcount = d.unitcount;
    if (dbg_mgrinfo == -1) dbg_mgrinfo = static_cast<int32_t>(d.mgrinfo);
}

} // namespace

// Files are to be closed with qarndg_exit beforehand: the memset forgets the log record without
// releasing it, and qarndg_trc is not touched at all.
void qarndg_dbg_reset()
{
    std::memset(&qarndg_dbg, 0, sizeof qarndg_dbg);
    dbg_mgrpid = dbg_unitlevel = dbg_fctbl = dbg_unitcount = dbg_mgrinfo = -1;
}

// Sends one L_DEBUG request and spreads the reply over the caller's buffers, whose meaning depends
// on sub. For the trace requests buf is a trcctl and rec a trcring; for the instance addresses buf
// is a service text of at least 31 bytes and rec a dbgopt; for the command devices rec is a dbgopt
// and buf is not used. Both are void pointers, so the compiler does not notice a wrong pairing.
int cmc_debugf(int sub, char *text, size_t textsz, void *buf, void *rec)
{
    dbgmsg d;
    std::memset(&d, 0, sizeof d);
    d.sub = sub;
    auto *opt = static_cast<dbgopt *>(rec);
    auto *ring = static_cast<trcring *>(rec);
    if ((sub == DBG_SETCMDTRC || sub == DBG_SETMGRTRC) && buf) std::memcpy(&d.trc, buf, sizeof d.trc);
    if (sub == DBG_SETCMDTRC && ring) {
        d.ringpos = ring->pos;
        d.ringsize = ring->size;
    }
    if ((sub == DBG_INSTADDR || sub == DBG_NEXTINSTADDR) && opt)
        std::memcpy(d.group, opt->group, sizeof d.group);
    if ((sub == DBG_CMDDEV || sub == DBG_NEXTCMDDEV) && opt) d.unitindex = opt->unitindex;

    if (cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d) < 0) {
        qarndg_logf("cmc_debugf error\n");
        return -1;
    }
    // Checked before anything is copied out, so a bad reply leaves the caller's buffers and the
    // kept numbers as they were.
    if (d.unitcount < 0 || d.unitcount > DBG_MAXUNITS) {
        qarndg_logf("ERROR:cmc_debugf[Invalid_resp]\n");
        qarndg_logf("cmc_debugf error\n");
        return -1;
    }
    if (text) {
        if (sub == DBG_CMDDEV || sub == DBG_NEXTCMDDEV) {
            copy_field(text, textsz, d.cmddev, sizeof d.cmddev);
            if (opt) {
                opt->attached = d.attached;
                opt->used = d.used;
                opt->same = d.same;
            }
        } else if (sub == DBG_INSTADDR || sub == DBG_NEXTINSTADDR) {
            copy_field(text, textsz, d.addr, sizeof d.addr);
            if (buf) copy_field(static_cast<char *>(buf), 31, d.service, sizeof d.service);
        } else {
            copy_field(text, textsz, d.logdir, sizeof d.logdir);
        }
    }
    if ((sub == DBG_GETCMDTRC || sub == DBG_GETMGRTRC) && buf) {
        std::memcpy(buf, &d.trc, sizeof d.trc);
        if (ring) {
            ring->pos = d.ringpos;
            ring->size = d.ringsize;
        }
    }
    keep_reply(d);
    return 0;
}

int qarndg_cmdinit()
{
    osd_rootpath("");
    keep_scandev();
    trcctl ctl;
    trcring ring;
    char logdir[sizeof qarndg_dbg.logdir];
    // The reply goes into locals first, so a failed request leaves the trace state and the log
    // directory as they were. The manager's values are the base that the QARNC_ variables then
    // change.
    if (cmc_debugf(DBG_GETCMDTRC, logdir, sizeof logdir, &ctl, &ring) != 0) return -1;
    std::memcpy(qarndg_dbg.logdir, logdir, sizeof logdir);
    qarndg_ls.deferflush = 0;
    qarndg_ls.busy = 0;
    qarndg_trc.ctl = ctl;
    qarndg_trc.ring = ring;

    const bool warn =
        std::getenv("QARNC_TRCSZ") || std::getenv("QARNC_TRCLVL") || std::getenv("QARNC_TRCBUF");
    if (apply_trcsz("QARNC_TRCSZ", &qarndg_trc.ring) != 0) return -1;

    std::snprintf(qarndg_dbg.logname, sizeof qarndg_dbg.logname, "%s\\qarnm_log.txt", logdir);
    if (qarnfl_open(qarndg_dbg.logname, OSD_O_WRONLY, 0, QFL_NOFILE, &qarndg_dbg.logfile, 0, nullptr) < 0) {
        qarndg_errreport();
        qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__, "Could not initialize log file pointer.");
        return -1;
    }
    char trcname[300];
    std::snprintf(trcname, sizeof trcname, "%s\\qarnc_%d_trc.txt", logdir, osd_getpid());
    if (open_trace_record(trcname, QFL_NOFILE) < 0) {
        qarndg_errreport();
        qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__, "Could not create local trace file '%s' .", trcname);
        close_log();
        return -1;
    }
    if (apply_trclvl("QARNC_TRCLVL", &qarndg_trc.ctl) != 0) return -1;
    if (std::getenv("QARNC_TRCBUF")) qarndg_trc.ctl.flags &= ~TRC_BUF;
    qarndg_trcmode();
    if (warn) warn_lines();
    qarndg_dbg.started = 1;
    return 0;
}

int qarndg_mgrinit()
{
    const char *logenv = std::getenv("QARNM_LOG");
    qarndg_dbg.promod = std::getenv("QARNMPROMOD") ? 1 : 0;
    keep_scandev();
    if (std::getenv("QARNMCAPLUNM")) qarndg_dbg.gflags |= MGRINFO_CAPLUNM;
    qarndg_ls.deferflush = 0;
    qarndg_ls.busy = 0;
    osd_rootpath("");

    char dir[256];
    if (!logenv) {
        std::snprintf(dir, sizeof dir, "%s", "\\QARNM\\log\\curlog");
    } else if (osd_abspath(logenv, dir, sizeof dir) < 0) {
        qarndg_errreport();
        qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__, "Could not get absolute path to log directory.");
        return -1;
    }
    const size_t dl = std::strlen(dir);
    const bool sep = dl && (dir[dl - 1] == '\\' || dir[dl - 1] == '/');
    const int n = std::snprintf(qarndg_dbg.logdir, sizeof qarndg_dbg.logdir, "%s%sqarnmlog_%s", dir,
                                sep ? "" : "\\", host_name());
    // A cut name is refused, because the directory of that name is removed and created below and
    // could be a different one.
    if (n < 0 || static_cast<size_t>(n) >= sizeof qarndg_dbg.logdir) {
        qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__, "Could not get absolute path to log directory.");
        return -1;
    }
    std::snprintf(qarndg_dbg.logname, sizeof qarndg_dbg.logname, "%s\\qarnm_log.txt", qarndg_dbg.logdir);
    char trcname[300];
    std::snprintf(trcname, sizeof trcname, "%s\\qarnm_%d_trc.txt", qarndg_dbg.logdir, osd_getpid());

    if (logenv && osd_mkdir(dir, 0755) < 0) {
        if (qarndg_es.call.code == 13 || qarndg_es.call.code == 17) {
            qarndg_errclear(true); // access denied or present already: forgiven
        } else {
            qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__, "Could not create log directory '%s'.", dir);
            qarndg_errreport();
            return -1;
        }
    }
    if (!logenv) osd_mkpath(dir, 0755);
    // Clears the way for the mkdir, which forgives no error here: unlike the parent directory, one
    // that is still there ends the start.
    osd_rmdir(qarndg_dbg.logdir);
    if (osd_mkdir(qarndg_dbg.logdir, 0755) < 0) {
        qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__, "Could not create domain log directory '%s'.",
                      qarndg_dbg.logdir);
        return -1;
    }

    qarndg_trc.ring = trcring{0, 1048576};
    const bool warn =
        std::getenv("QARNM_TRCSZ") || std::getenv("QARNM_TRCLVL") || std::getenv("QARNM_TRCBUF");
    if (apply_trcsz("QARNM_TRCSZ", &qarndg_trc.ring) != 0) return -1;
    qarndg_dbg.cmdring = qarndg_trc.ring;

    if (qarnfl_open(qarndg_dbg.logname, OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC | OSD_O_APPEND, 0644, 0,
                    &qarndg_dbg.logfile, 0, nullptr) < 0) {
        qarndg_event(QDG_EVT_ERROR, "[QARNM_001] Could not open QARNM log file %s\n", qarndg_dbg.logname);
        qarndg_errreport();
        qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__, "Could not create log file '%s' during debug package init.",
                      qarndg_dbg.logname);
        return -1;
    }
    if (open_trace_record(trcname, 0) < 0) {
        qarndg_event(QDG_EVT_ERROR, "[QARNM_002] Could not open QARNM trace file %s\n", trcname);
        qarndg_errreport();
        qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__,
                      "Could not create local trace file '%s' during debug package init.", trcname);
        close_log();
        return -1;
    }
    trcctl &ctl = qarndg_trc.ctl;
    std::memset(&ctl, 0, sizeof ctl);
    ctl.flags = TRC_DEFAULT | TRC_ON | TRC_BUF;
    ctl.level = 4;
    std::memset(ctl.mask, 0xff, sizeof ctl.mask);
    // Saved before QARNM_TRCLVL and QARNM_TRCBUF are applied: with QARNM_TRCLVL=9 the manager's
    // own control gets level 9 while cmdtrc keeps level 4, unless QARNM_TRCUENV is set and the
    // final control is copied further down.
    qarndg_dbg.cmdtrc = ctl;

    const char *fc = std::getenv("QARNMFCTBL");
    // Table 2 is the default. The variable may name just 0 to 4; -1 and 100, which are legal in a
    // reply, are refused here.
    const int32_t fctbl = fc ? strtonum(fc, 10) : 2;
    // A negative number is no table either: it would index below the tables.
    if (fctbl >= FCTBL_TABLES || fctbl < 0) {
        qarndg_logf("[ERROR]: requires '0 <= FCTBLNO < %d' as environment variable(%s)\n", FCTBL_TABLES,
                    "QARNMFCTBL");
        return -1;
    }
    dbg_fctbl = fctbl;
    qarndg_logf("Fibre address conversion TBL has been set to '%d'\n", fctbl);

    if (apply_trclvl("QARNM_TRCLVL", &ctl) != 0) return -1;
    if (std::getenv("QARNM_TRCBUF")) ctl.flags &= ~TRC_BUF;
    qarndg_trcmode();
    if (std::getenv("QARNM_TRCUENV")) qarndg_dbg.cmdtrc = ctl;
    if (warn) warn_lines();
    if (qarndg_dbg.gflags & MGRINFO_CAPLUNM)
        qarndg_lognf("QARNM has been set to enable 'arraysetup' command on 'ENV'.\n");
    qarndg_dbg.started = 1;
    return 0;
}

// Works through the bits of o->req, with o serving as both request and result. A failed exchange
// makes the return value -1, but the remaining requests are still sent, so the fields may be
// partly filled.
int cmc_debugopt(dbgopt *o)
{
    int rc = 0;
    // Reads the current control, changes the parts whose bits are set and sends the whole back, so
    // that the parts not selected keep their values.
    auto trc_step = [&](int get, int set, uint32_t f_on, uint32_t f_buf, uint32_t f_mask, uint32_t f_ring,
                        int &on, int &bufd, int &level, uint8_t *mask, int *ringkb) {
        trcctl ctl;
        trcring ring{};
        if (cmc_debugf(get, o->logdir, sizeof o->logdir, &ctl, &ring) != 0) {
            rc = -1;
            return;
        }
        if (o->req & f_on) {
            if (on) {
                ctl.flags |= TRC_ON;
                ctl.level = static_cast<uint8_t>(level & 0xff);
            } else {
                ctl.flags &= ~TRC_ON;
            }
        }
        if (o->req & f_buf) {
            if (bufd)
                ctl.flags |= TRC_BUF;
            else
                ctl.flags &= ~TRC_BUF;
        }
        // A value of 64 gives 65536 bytes. The manager trace passes 0 for f_ring, so its ring size
        // is reported but not changed.
        if (f_ring && (o->req & f_ring)) ring.size = static_cast<uint32_t>(*ringkb) * 1024u;
        if (o->req & f_mask) std::memcpy(ctl.mask, mask, sizeof ctl.mask);
        if (o->req & (f_on | f_buf | f_mask | f_ring)) {
            if (cmc_debugf(set, nullptr, 0, &ctl, set == DBG_SETCMDTRC ? &ring : nullptr) != 0) rc = -1;
        }
        // The values come from the control as sent, not from a second query, so after a failed set
        // they show what was asked for.
        on = (ctl.flags & TRC_ON) ? 1 : 0;
        bufd = (ctl.flags & TRC_BUF) ? 1 : 0;
        level = ctl.level;
        std::memcpy(mask, ctl.mask, sizeof ctl.mask);
        *ringkb = static_cast<int>(ring.size / 1024);
    };
    if (o->req & DBGOPT_CMDTRC)
        trc_step(DBG_GETCMDTRC, DBG_SETCMDTRC, DBGOPT_CMDON, DBGOPT_CMDBUF, DBGOPT_CMDMASK, DBGOPT_CMDRING,
                 o->cmd_on, o->cmd_buf, o->cmd_level, o->cmd_mask, &o->cmd_ringkb);
    if (o->req & DBGOPT_MGRTRC)
        trc_step(DBG_GETMGRTRC, DBG_SETMGRTRC, DBGOPT_MGRON, DBGOPT_MGRBUF, DBGOPT_MGRMASK, 0, o->mgr_on,
                 o->mgr_buf, o->mgr_level, o->mgr_mask, &o->mgr_ringkb);
    // Asking for the next device also sends DBG_CMDDEV first and fills cmddev. Both calls store
    // into the same fields of o, so attached, used and same belong to the last good reply.
    if (o->req & (DBGOPT_CMDDEV | DBGOPT_NEXTCMDDEV)) {
        if (cmc_debugf(DBG_CMDDEV, o->cmddev, sizeof o->cmddev, nullptr, o) != 0) rc = -1;
        if ((o->req & DBGOPT_NEXTCMDDEV) &&
            cmc_debugf(DBG_NEXTCMDDEV, o->nextcmddev, sizeof o->nextcmddev, nullptr, o) != 0)
            rc = -1;
    }
    // As with the devices, the first address is requested even when just the next one is wanted.
    // The service fields must hold 31 bytes, the bound cmc_debugf uses for them.
    if (o->req & (DBGOPT_INSTADDR | DBGOPT_NEXTINSTADDR)) {
        if (cmc_debugf(DBG_INSTADDR, o->addr, sizeof o->addr, o->service, o) != 0) rc = -1;
        if ((o->req & DBGOPT_NEXTINSTADDR) &&
            cmc_debugf(DBG_NEXTINSTADDR, o->nextaddr, sizeof o->nextaddr, o->nextservice, o) != 0)
            rc = -1;
    }
    // These three requests carry nothing but their number and return no text, though their replies
    // still pass through keep_reply.
    if ((o->req & DBGOPT_SHUTDOWN) && cmc_debugf(DBG_SHUTDOWN, nullptr, 0, nullptr, nullptr) != 0) rc = -1;
    if ((o->req & DBGOPT_STOPIO) && cmc_debugf(DBG_STOPIO, nullptr, 0, nullptr, nullptr) != 0) rc = -1;
    if ((o->req & DBGOPT_DETACH) && cmc_debugf(DBG_DETACH, nullptr, 0, nullptr, nullptr) != 0) rc = -1;
    return rc;
}

// Closes the trace before the log. When the trace cannot be closed, the log stays open, started
// stays set and the trace pointer is kept, so the call can be repeated.
int qarndg_exit()
{
    if (file_open(qarndg_trc.file)) {
        if (qarnfl_close(qarndg_trc.file) < 0) {
            qarndg_errreport();
            qarndg_seterr(QDG_ERR_GEN, SRC, __LINE__,
                          "Could not close local trace file during debug package exit.");
            return -1;
        }
        qarndg_trc.file = nullptr;
    }
    drop_record(qarndg_trc.file);
    const int r = close_log();
    if (r == 0) qarndg_dbg.started = 0;
    return r;
}

const char *qarndg_logdir() { return qarndg_dbg.logdir; }

// Cuts the log directory at its last separator, whichever kind comes later:
// \QARNM\log\curlog\qarnmlog_x gives \QARNM\log\curlog. Without a separator the whole text is
// returned. The cut is made in a static copy, so qarndg_dbg.logdir stays whole and the next call
// overwrites the result.
const char *mgr_logparent()
{
    static char buf[sizeof qarndg_dbg.logdir];
    copy_field(buf, sizeof buf, qarndg_dbg.logdir, sizeof qarndg_dbg.logdir);
    char *a = std::strrchr(buf, '\\');
    char *b = std::strrchr(buf, '/');
    char *cut = a > b ? a : b;
    if (cut) *cut = 0;
    return buf;
}
