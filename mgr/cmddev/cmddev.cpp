// The command-device layer and the read of the system data block.
#include "mgr/cmddev/cmddev.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/cmdlog.h"
#include "lib/exitcode.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "mgr/cmddev/cmdblk.h"
#include "mgr/cmddev/cmdrot.h"
#include "mgr/cmddev/ipcmd.h"
#include "mgr/cmddev/scsiio.h"
#include "osd/clockseam.h"
#include "osd/sqarnmp.h"
#include "osd/sqarnwin.h"
#include "osd/strprefix.h"

// Opens command devices, moves 512-byte blocks to and from them, and loads a unit's record from
// the system data block. A disk device is numbered by its slot in a table of open handles and an
// IP device by a negative descriptor; seek, transfer and close pick their route from that number
// alone. The unit reads and the LBA release share one buffer, so its content lasts only until the
// next transfer. Reading a unit again first gives back its floating command LBA through the old
// descriptor, then closes that and opens the new device.
int cfg_probing = 0;

namespace {

constexpr const char *SRC = "qarnpprc";
constexpr int SSID_BYTES = 2048;
constexpr int SLOW_TICKS = 300;

// A closed device leaves a null slot, so the numbers of the others stay valid. test_blk holds
// copies because later transfers overwrite the shared buffer.
struct dev_state {
    std::vector<wdev *> open;                       // by handle
    std::vector<std::array<uint8_t, 512>> test_blk; // by unit index
} ds;

// Devices are opened with FILE_FLAG_NO_BUFFERING, which wants sector-aligned memory, so the
// release block built on the stack is copied here before it is written.
alignas(512) uint8_t iobuf[1024];

bool trace_on() { return (qarndg_trc.ctl.flags & TRC_ON) != 0; }

// The working name of a name as written: converted to its physical drive unless it is one
// already, an IP command device, or the configuration reader converted it.
void working_name(const char *name, char *work, const char *who)
{
    // The name is copied first, so when the conversion yields nothing the device is still tried
    // under the name as written.
    std::snprintf(work, CFG_CMDNAMESZ, "%s", name);
    if (str_starts(name, "\\\\.\\PhysicalDrive") || cmd_isipname(name) || cfg_probing) return;
    if (const char *hd = fntophdr(name)) {
        std::snprintf(work, CFG_CMDNAMESZ, "%s", hd);
        if (trace_on())
            qarndg_trace(4, 21, TRC_END, "[%s]: convert CMDDEV filename [%s] to [%s]\n", who, name, work);
    } else if (trace_on()) {
        qarndg_trace(4, 21, TRC_END, "[%s]: cannot convert CMDDEV filename,[%s].\n", who, name);
    }
}

void close_unit(int u)
{
    // The descriptor has to be read from the unit before it is set to -1, or the device would stay
    // open.
    qarnpprc_close(unit_fd(u), u);
    unit_setfd(u, -1);
}

// An IP command device's descriptor (-1024..-2); never an ordinal of the open table.
bool ip_handle(int handle) { return handle <= -2 && handle >= -IPSC_FDBASE; }

int timed(int write, int handle, uint8_t *buf, int len, int switched)
{
    wdev *h = qarnpprc_dev(handle);
    if (!h && !ip_handle(handle)) {
        errno = EBADF;
        return -1;
    }
    osd_tstamp t0;
    osd_gettime(&t0);
    int n = h ? sctl_wtrd(write, h, buf, len) : ip_sctl_wtrd(write, handle, buf, len, switched);
    // Timing and logging may change errno, which qarnrelownlba tests after a failed write, so it
    // is put back before returning.
    int e = errno;
    int32_t ticks = osd_elapsed(&t0);
    // Ticks are hundredths of a second, as the division below shows: 301 is the first count
    // reported, as 3 seconds.
    if (ticks > SLOW_TICKS)
        qarndg_logf(write ? "Warning : Spends %d sec. on write().\n"
                          : "Warning : Spends %d sec. on read().\n",
                    ticks / 100);
    errno = e;
    return n;
}

// The host's or the array's time as calendar text without its line end.
std::string ctime_text(uint32_t secs)
{
    time_t t = time_t(secs);
    char buf[64] = {};
    struct tm tm;
    if (localtime_r(&t, &tm)) std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm);
    return buf;
}

} // namespace

uint8_t *qarn_iobuf() { return iobuf; }

int cmd_isipname(const char *name) { return ip_iscmdname(name); }

int qarnpprc_open(const char *name, int unit)
{
    (void)unit;
    if (cmd_isipname(name)) return ip_sctl_open(name, 2);
    wdev *h = CreateFileDev(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            FILE_FLAG_NO_BUFFERING);
    if (!h) return -1;
    // The lowest free slot is taken again, so a number kept after its close may later stand for
    // another device.
    for (size_t i = 0; i < ds.open.size(); ++i)
        if (!ds.open[i]) {
            ds.open[i] = h;
            return int(i);
        }
    ds.open.push_back(h);
    return int(ds.open.size() - 1);
}

wdev *qarnpprc_dev(int handle)
{
    return handle >= 0 && size_t(handle) < ds.open.size() ? ds.open[size_t(handle)] : nullptr;
}

void qarnpprc_close(int handle, int unit)
{
    (void)unit;
    // The kind of device follows from the handle itself, so a unit whose current device
    // changed meanwhile cannot have the wrong kind closed.
    if (ip_handle(handle)) {
        ipsc_close(handle);
    } else if (wdev *h = qarnpprc_dev(handle)) {
        CloseDev(h);
        // Emptying the slot makes it free for the next open and turns a second close into nothing.
        ds.open[size_t(handle)] = nullptr;
    }
}

int qarnpprc_seek(int handle, int64_t offset, int unit)
{
    (void)unit;
    // The IP route takes a 32-bit offset, so a larger one is refused before the cast could shorten
    // it.
    if (ip_handle(handle))
        return offset >= 0 && offset <= INT32_MAX && ipsc_lseek(handle, int32_t(offset), 0) == int32_t(offset)
            ? 0
            : -1;
    wdev *h = qarnpprc_dev(handle);
    return h && SetDevPointer(h, offset) ? 0 : -1;
}

int qarnpprc_write(int handle, uint8_t *buf, int len, int unit, int switched)
{
    (void)unit;
    return timed(1, handle, buf, len, switched);
}

int qarnpprc_read(int handle, uint8_t *buf, int len, int unit, int switched)
{
    (void)unit;
    return timed(0, handle, buf, len, switched);
}

void qarnpprc_dumpout(const char *title, const uint8_t *blk)
{
    if (trace_on()) qarndg_trace(106, 21, TRC_END, title, blk, 512);
}
void qarnpprc_dumpin(const char *title, const uint8_t *blk)
{
    if (trace_on()) qarndg_trace(101, 21, TRC_END, title, blk, 512);
}
void qarnpprc_dumpok(const char *title, const uint8_t *blk)
{
    if (trace_on()) qarndg_trace(108, 21, TRC_END, title, blk, 512);
}
void qarnpprc_dump(const char *title, const uint8_t *blk) { qarndg_dump(1, title, blk, 512); }

int qarnread(const char *name)
{
    int u = cmddev_unit(name);
    cfg_unit &U = *unit_rec(u);
    if (unit_fd(u) != -1) {
        // The release writes through the old descriptor and names the device in curdev, so it has
        // to run before the unit is closed and curdev is replaced.
        qarnrelownlba(u, name);
        close_unit(u);
    }
    U.io_state = 0;
    U.curdev = name;
    if (trace_on()) qarndg_trace(4, 21, TRC_END, "[qarnread] cmddevopen() start:'%s'\n", name);
    char work[CFG_CMDNAMESZ];
    working_name(name, work, "qarnread");
    int h = qarnpprc_open(work, u);
    if (h == -1) {
        qarndg_callerr(QDG_REPORT, SRC, "#CreateFile", "qarnread");
        qarndg_logf("qarnread():cannot open command device:%s\n", name);
        unit_setfd(u, -1);
        return EX_CMDIOE;
    }
    uint32_t lba = sysdata_lba(inst_cfg());
    if (trace_on()) {
        qarndg_trace(4, 21, TRC_END, "[qarnread] cmddevopen() finished\n");
        qarndg_trace(4, 21, TRC_END, "[qarnread] used LBA=0x%x\n", lba);
    }
    auto fail = [&](int rc) {
        // h is closed directly because the unit receives its descriptor only at the very end;
        // close_unit would not find it yet.
        qarnpprc_close(h, u);
        unit_setfd(u, -1);
        return rc;
    };
    // The LBA is widened before the multiplication, which could overflow 32 bits. LBA 0x8000, for
    // example, is byte 16777216.
    if (qarnpprc_seek(h, int64_t(lba) * 512, u) != 0) {
        qarndg_callerr(QDG_REPORT, SRC, "#SetFilePointer", "qarnread");
        qarndg_logf("qarnread():cannot seek to command blk:%s\n", name);
        return fail(EX_CMDIOE);
    }
    if (qarnpprc_read(h, iobuf, 512, u, 0) != 512) {
        qarndg_callerr(QDG_REPORT, SRC, "read", "qarnread");
        qarndg_logf("qarnread():cannot read from command blk:%s\n", name);
        return fail(EX_CMDIOE);
    }
    qarnpprc_dumpin("qarnread", iobuf);
    sysdata_info d;
    // Decoding goes into a local record, so a device that turns out not to be a command device
    // leaves the unit values assigned below as they were.
    if (sysdata_decode(iobuf, U.type, &d) != 0) {
        qarndg_logf("qarnread():this device is not a command device.:%s\n", name);
        return fail(EX_OPTINV);
    }
    U.type = d.type;
    U.raidtype = d.raidtype;
    std::memcpy(U.serial, d.serial, sizeof U.serial);
    U.level = uint8_t(d.level);
    U.version = uint8_t(d.version);
    std::memcpy(U.sdata4, d.sdata4, 4);
    U.sdata_word = int32_t(d.sdata_word);
    U.maxldev = d.maxldev;
    U.unitnum = d.unitnum;
    // The table is allocated once per unit and used again on later reads. It is cleared before the
    // copy because the new table may be shorter than the last.
    if (!U.ssid_tab) U.ssid_tab = static_cast<uint8_t *>(cfg_calloc(SSID_BYTES));
    if (!U.ssid_tab) {
        qarndg_logf("qarnread(): cannot allocate memory for SSID info.\n");
        qarndg_event(
            QDG_EVT_ERROR,
            "[QARNM_006] QARNM memory allocation failed (size is %d). Lookup QARNM startup log %s for "
            "details.\n",
            SSID_BYTES, mgr_logfile());
        return fail(EX_ENOMEM);
    }
    std::memset(U.ssid_tab, 0, SSID_BYTES);
    std::memcpy(U.ssid_tab, d.ssid_tab, size_t(d.ssid_count) * 2);
    qarndg_logf("[QARNREAD]: maxldev = %d, unitnum = %d\n", U.maxldev, U.unitnum);
    // The address, loop id and capability bits are kept by device name and not in the unit record,
    // since a unit may have several devices.
    std::memcpy(cmddev_addr(name), d.dev_addr, 4);
    std::memcpy(U.sdata_limits, d.sdata_limits, 8);
    U.cmd_lba = d.cmd_lba;
    *cmddev_loopaddr_p(name) = uint8_t(d.loop_id);
    *cmddev_flag7_p(name) = d.cap_protect;
    *cmddev_flag6_p(name) = d.cap_6;
    *cmddev_flag5_p(name) = d.cap_5;
    *cmddev_flag4_p(name) = d.cap_grp;
    U.maxqarn = d.maxqarn;
    U.maxxalf = d.maxxalf;
    U.maxlun = d.maxlun;
    U.maxctg = d.maxctg;
    U.maxjnlg = d.maxjnlg;
    U.sdata_val = d.sdata_val;
    U.sdata_val2 = d.sdata_val2;
    U.sdata_val3 = d.sdata_val3;
    U.mixport = uint8_t(d.mixport);
    U.slprflag = uint8_t(d.slprflag);
    std::memcpy(U.slpr_map, d.slpr_map, 32);
    qarndg_logf(
        "[QARNREAD]: maxqarn = %d, maxxalf = %d, maxlun = %d, maxctg = %d, maxjnlg = %d, mixport =%d, "
        "slprflag = %d\n",
        U.maxqarn, U.maxxalf, U.maxlun, U.maxctg, U.maxjnlg, U.mixport, U.slprflag);
    U.used_inst = d.used_inst;
    U.att_inst = d.att_inst;
    U.same_inst = d.same_inst;
    // A count of -1 means that the block gave no number, and then nothing is logged.
    if (U.used_inst >= 0) {
        qarndg_logf("[QARNREAD]: Number of used instance(s) = %d, Number of attached instance(s) = ",
                    U.used_inst);
        if (U.att_inst < 0)
            qarndg_lognf("UNKNOWN");
        else
            qarndg_lognf("%d", U.att_inst);
        qarndg_lognf(", Number of same instance(s) = %d\n", U.same_inst);
    }
    wwn_build(ebcdic2int(U.serial), U.type, U.raidtype, U.wwn);
    U.sdata_short = 0;
    U.sdata_byte = uint8_t(d.sdata_byte);
    // The difference is taken unsigned and read as signed, so an array clock behind the host shows
    // as negative: 95 against 100 gives -5.
    if (d.clock) {
        uint32_t now = uint32_t(clock_real_us() / 1000000);
        qarndg_logf("[QARNREAD]: VX time:%x(%s), SVP time:%x(%s), diff:%+d(sec)\n", now,
                    ctime_text(now).c_str(), d.clock, ctime_text(d.clock).c_str(), int32_t(d.clock - now));
    }
    U.vserial = d.vserial;
    if (d.vserial != -1) qarndg_logf("[QARNREAD] defined VDKC seqnum:%d on UID:%d\n", d.vserial, u);
    std::memcpy(U.ident, d.ident, sizeof U.ident);
    if (trace_on()) qarndg_trace(4, 21, TRC_END, "[QARNREAD] execute-test read is done.\n");
    qarndg_logf("[QARNREAD] execute-test read is done.:%s\n", name);
    cmddev_setcur(name, 1);
    *cmddev_ready_p(name) = 0xFF;
    // Set last, so the unit counts as open only when its values are complete.
    unit_setfd(u, h);
    return 0;
}

int qarntestread(const char *name)
{
    int u = cmddev_unit(name);
    cfg_unit &U = *unit_rec(u);
    int h = unit_fd(u);
    // Remembers whether this call opened the device, because that decides which LBA is read and
    // whether the block may change the unit's command LBA.
    bool opened = h == -1;
    if (opened) {
        if (trace_on()) qarndg_trace(4, 21, TRC_END, "[qarntestread] cmddevopen() start\n");
        char work[CFG_CMDNAMESZ];
        working_name(name, work, "qarntestread");
        h = qarnpprc_open(work, u);
        if (h == -1) {
            qarndg_logf("qarntestread():cannot open command device:%s\n", name);
            if (trace_on()) qarndg_trace(4, 21, TRC_END, "[qarntestread] qarncmddevopen() error\n");
            return EX_CMDIOE;
        }
    }
    if (trace_on()) qarndg_trace(4, 21, TRC_END, "[qarntestread] cmddevopen() end\n");
    auto fail = [&]() {
        // A failed test also closes a descriptor that was open before the call, so the next use
        // has to open the device again.
        qarnpprc_close(h, u);
        unit_setfd(u, -1);
        return EX_CMDIOE;
    };
    // An open unit keeps its command LBA: the test reads there.
    uint32_t lba = opened ? sysdata_lba(inst_cfg()) : uint32_t(U.cmd_lba);
    if (qarnpprc_seek(h, int64_t(lba) * 512, u) != 0) {
        qarndg_logf("qarntestread():cannot seek to command blk:%s\n", name);
        if (trace_on()) qarndg_trace(4, 21, TRC_END, "[qarntestread] qarncmddevlseek() error\n");
        return fail();
    }
    if (trace_on()) qarndg_trace(4, 21, TRC_END, "[qarntestread] qarncmdlseek() end\n");
    if (qarnpprc_read(h, iobuf, 512, u, 0) != 512) {
        if (trace_on()) qarndg_trace(4, 21, TRC_END, "[qarntestread] readwtoc() error\n");
        qarndg_logf("qarntestread():cannot read command blk:%s\n", name);
        qarndg_callerr(QDG_REPORT, SRC, "read", "qarntestread");
        return fail();
    }
    qarnpprc_dumpin("qarnwrrd", iobuf);
    if (size_t(u) >= ds.test_blk.size()) ds.test_blk.resize(size_t(u) + 1);
    std::memcpy(ds.test_blk[size_t(u)].data(), iobuf, 512);
    if (opened) {
        // Only a system data block names the command LBA; a reply read at the command LBA
        // of an open unit leaves it as it is.
        sysdata_info d;
        if (sysdata_decode(iobuf, U.type, &d) == 0) U.cmd_lba = d.cmd_lba;
    }
    cmddev_setcur(name, 1);
    unit_setfd(u, h);
    if (trace_on()) qarndg_trace(4, 21, TRC_END, "[qarntestread] readwtoc() end\n");
    return 0;
}

const uint8_t *qarnreaddata(int uid)
{
    const int u = unit_index(uid);
    if (uid < 0 || u < 0 || u >= unit_count()) return nullptr;
    for (const char *d = qarnccmdnext(nullptr, u); d; d = qarnccmdnext(d, u)) {
        // The first device that reads decides the result. The pointer leads into test_blk: the
        // next test read of this unit overwrites the block, and one that enlarges the vector may
        // move it.
        if (qarntestread(d) == 0) return ds.test_blk[size_t(u)].data();
        qarndg_logf("qarnreaddata():This device is not for sending a command.:%s\n", d);
    }
    return nullptr;
}

int qarnrelownlba(int u, const char *name)
{
    cfg_unit &U = *unit_rec(u);
    if (U.curdev) name = U.curdev;
    uint32_t lba = sysdata_lba(inst_cfg());
    // Nothing has to be given back when the LBA is the system data block's own or the default one,
    // or when the array is type 1 with raid type 0.
    if (uint32_t(U.cmd_lba) == lba || U.cmd_lba == cmd_lba_default() || (U.type == 1 && U.raidtype == 0))
        return 0;
    uint8_t blk[512];
    cmdblk_release(blk, uint16_t(U.cmd_lba));
    int h = unit_fd(u);
    if (h == -1) {
        if (trace_on())
            qarndg_trace(4, 21, TRC_END, "[QARNRELOWNLBA] fd is already closed ID:%d:%s.\n", u, name);
        return 0;
    }
    // The block goes to the system data block's LBA; the LBA being given up is only named inside
    // it.
    if (qarnpprc_seek(h, int64_t(lba) * 512, u) != 0) {
        qarndg_callerr(QDG_REPORT, SRC, "#SetFilePointer", "qarnrelownlba");
        qarndg_logf("qarnrelownlba():cannot seek to command blk: %s\n", name);
        close_unit(u);
        return 0;
    }
    std::memcpy(iobuf, blk, 512);
    if (qarnpprc_write(h, iobuf, 512, u, 0) == 512) {
        if (trace_on())
            qarndg_trace(4, 21, TRC_END, "[QARNRELOWNLBA] floatable LBA(%x) is released.ID:%d:%s\n",
                         U.cmd_lba, u, name);
        qarnpprc_dumpok("qarnrelownlba", blk);
        return 0;
    }
    int e = errno;
    qarnpprc_dumpin("qarnrelownlba", blk);
    qarndg_callerr(QDG_REPORT, SRC, "write", "qarnrelownlba");
    qarndg_logf("qarnrelownlba():cannot write to command blk\n");
    // EINVAL is reported as a rejected command and the unit stays open. Other write failures close
    // the unit and still return 0, so 0 does not prove that the LBA was released.
    if (e == EINVAL) {
        qarnpprc_dump("qarnrelownlba", blk);
        return EX_CMDRJE;
    }
    close_unit(u);
    return 0;
}

int qarnrelallba()
{
    // The results are ignored, and the return value is the number of units visited, not of LBAs
    // released.
    int n = unit_count_phys();
    for (int u = 0; u < n; ++u) qarnrelownlba(u, "ALLLBA");
    return n;
}

void cmddev_reset()
{
    // The table holds bare pointers, so the devices are closed before it is emptied; otherwise
    // their handles would be lost.
    for (wdev *h : ds.open)
        if (h) CloseDev(h);
    ds = dev_state{};
    ipsc_reset();
    cfg_probing = 0;
}
