// The drive mapping: the inquiry of a physical drive named by a text, its serial and LDEV for
// execute, the device-search record that the LDEV path search reads, the device lines of the
// disk identification tool, and the walk over device names for the suite's other tools.
#include "cmd/drvmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "lib/exitcode.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "lib/query.h"
#include "osd/sqarnmp.h"

namespace {

struct drvmap_state {
    drv_inqrec inq;   // result of drive_inquiry
    drv_inqrec ident; // result of a DISKIDENT line
    argrec words;     // a split DISKIDENT line
    argrec line;      // the input line of get_argv
    // get_argv's walk
    bool active;
    fdrv_state st;
    int extent;
    const char *name;
    int wi;
    char devpath[512];
    char disp[FDRV_DISPSZ];
};
drvmap_state *dm_ptr;

drvmap_state &dm()
{
    if (!dm_ptr) dm_ptr = new drvmap_state{};
    return *dm_ptr;
}

// The last occurrence of "\Dsk" in the text, else the text.
const char *dsk_part(const char *text)
{
    const char *last = nullptr;
    for (const char *p = std::strstr(text, "\\Dsk"); p; p = std::strstr(p + 1, "\\Dsk")) last = p;
    return last ? last : text;
}

// The port-name text of the inquiry, with "-<MU#>" when the record asks for it and the
// inquiry reports a MU#; the record's sub number and match flag follow the inquiry.
void take_mu(const sdev_info &info, dev_search *rec, char *text, size_t size)
{
    if (!rec) return;
    rec->flags &= ~DS_F_SUBNO;
    if (!info.muflag) return;
    rec->flags |= DS_F_SUBNO;
    rec->subno = info.mun;
    if (rec->flags & DS_F_ADDSUB) {
        size_t n = std::strlen(text);
        if (n < size) std::snprintf(text + n, size - n, "-%d", info.mun);
    }
}

void store_inquiry(dev_search *rec, const drv_inqrec *inq)
{
    rec->inq = inq;
    rec->serial = inq->info.serial;
    rec->ldev = inq->info.ldev;
    std::snprintf(rec->name, sizeof rec->name, "%s", inq->info.port);
}

int fctbl_env()
{
    const char *v = std::getenv("QARNMFCTBL");
    return v ? strtonum(v, 10) : 1;
}

// The highest target of a port by its loop address and the fibre table.
int last_target(int loopid, int tbl, int limit)
{
    if (loopid == 0) return 15;
    switch (tbl) {
    case 1: return 125;
    case 2: return 30;
    case 3: return 0;
    case 4: return limit % 8 ? limit / 8 : limit / 8 - 1;
    default: return 15;
    }
}

// Checks the DISKIDENT line in words (at least 8 words counting the label): the exclusive
// or of every character of the joined words 1, 2, 3, 4, 6 and 7 with the check byte is 0.
bool diskident_ok(const argrec &w, int32_t *serial, int32_t *ldev)
{
    if (w.count < 8) return false;
    int32_t ser = strtonum(w.word[3], 10);
    int32_t ld = strtonum(w.word[4], 10);
    int32_t chk = strtonum(w.word[5], 10);
    if (ser < 0 || ld < 0 || chk < 0 || chk > 255) return false;
    char joined[ARG_TEXTSZ];
    std::snprintf(joined, sizeof joined, "%s@%s@%s@%s@%s@%s", w.word[1], w.word[2], w.word[3], w.word[4],
                  w.word[6], w.word[7]);
    int x = chk;
    for (const char *p = joined; *p; ++p) x ^= static_cast<unsigned char>(*p);
    if (x != 0) return false;
    *serial = ser;
    *ldev = ld;
    return true;
}

} // namespace

drv_inqrec *drive_inquiry(const char *drive)
{
    int d = devnum_parse(dsk_part(drive), nullptr, nullptr);
    if (d < 0) {
        qarndg_logf("%s must be specified 'Harddisk#(0-N)'.\n", drive);
        return nullptr;
    }
    // The standard data first: it carries the MU#; a drive it does not identify is read
    // again through page 83h within the same call.
    sdev_info *info = sdev_inq83(0, 0, d, nullptr);
    if (info == SDEV_NODEV) {
        qarndg_logf("This device(%s) is NOT configured.\n", drive);
        return nullptr;
    }
    if (info == nullptr) {
        qarndg_logf("Could not get INQUIRY_P83 for this device(%s).\n", drive);
        return nullptr;
    }
    drv_inqrec &r = dm().inq;
    r.info = *info;
    std::snprintf(r.devname, sizeof r.devname, "Harddisk%d", d);
    return &r;
}

int drive2ldev(char *drive, int32_t *serial, int32_t *ldev, dev_search *rec)
{
    drv_inqrec *inq = drive_inquiry(drive);
    if (!inq) {
        qarndg_logf("Could not find a mapping LDEV for this device(%s) by the inquiry "
                    "command.\n",
                    drive);
        umsg_err("Could not find a mapping LDEV for this device(%s) by the inquiry "
                 "command.\n",
                 drive);
        return EX_ENLDEV;
    }
    // The drive text's buffer holds 64 bytes (the command record's pair-volume field).
    std::snprintf(drive, EVT_PAIRVOL_LEN, "%s", inq->info.port);
    take_mu(inq->info, rec, drive, EVT_PAIRVOL_LEN);
    *serial = inq->info.serial;
    *ldev = inq->info.ldev;
    return 0;
}

int dev_findpair(const char *cmdname, int unitcount, const char *drive, dev_search *rec, unit_info *info)
{
    rec->flags |= DS_F_FINDPAIR;
    rec->flags &= ~(DS_F_START | DS_F_40 | DS_F_SUBNO);
    const drv_inqrec *inq = drive_inquiry(drive);
    if (!inq) return EX_ENLDEV;
    store_inquiry(rec, inq);
    take_mu(inq->info, rec, rec->name, sizeof rec->name);
    rec->port = port_parse(inq->info.port);

    unit_info local{};
    unit_info *ui = info ? info : &local;
    int unit = cm_getunitid(rec->serial, -1, ui);
    if (unit < 0) return unit;
    if (unit >= unitcount) return EX_ENOUNT;
    rec->unit = unit;
    int loopid = cm_getunitinfo(0, unit, rec->port, ui);
    if (loopid < 0) return loopid;

    int tbl = fctbl_env();
    if (tbl != FCTBL_NONE && loopid != 0 && loopid != 255) {
        int target = fctbl_get(tbl, loopid).target;
        if (target != FCTBL_NOCONV) {
            rec->start_tid = target;
            rec->flags |= DS_F_START;
            if (target < 0) return EX_UNWCOD;
        }
    }
    int limit = rec->port < 10000 ? ui->maxlun : ui->blockval;
    rec->last_tid = last_target(loopid, tbl, limit);
    rec->last_lun = (loopid == 0 || tbl == 4) ? 7 : limit - 1;
    rec->loopid = loopid;
    if (!(rec->flags & DS_F_ADDSUB) && (ui->atype == 1 || ui->atype == 3)) rec->flags &= ~DS_F_SUBNO;
    return ldev_path_search(cmdname, rec);
}

int diskident_parse(const char *label, int unitcount, const char *text, dev_search *rec, unit_info *info)
{
    const drv_inqrec *inq = nullptr;
    if (std::strncmp(text, "DISKIDENT:", 10) == 0) {
        argrec &w = dm().words;
        std::memset(&w, 0, sizeof w);
        std::snprintf(w.text + 1, ARG_MAXPOS, "%s", text);
        int32_t serial = 0, ldev = 0;
        if (!split_words(label, &w, '@') || !diskident_ok(w, &serial, &ldev)) return EX_ENLDEV;
        drv_inqrec &r = dm().ident;
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.devname, sizeof r.devname, "%s", w.word[7]);
        std::snprintf(r.info.port, sizeof r.info.port, "%s", w.word[2]);
        std::snprintf(r.info.product, sizeof r.info.product, "%s", w.word[6]);
        r.info.serial = serial;
        r.info.ldev = ldev;
        inq = &r;
    } else {
        inq = drive_inquiry(text);
        if (!inq) return EX_ENLDEV;
    }
    store_inquiry(rec, inq);
    int unit = cm_getunitid(rec->serial, rec->ldev, info);
    if (unit < 0) return unit;
    rec->unit = unit;
    return unit < unitcount ? 0 : EX_ENOUNT;
}

const char *get_argv(int *pos, int argc, char **argv)
{
    drvmap_state &s = dm();
    if (*pos == -1) {
        *pos = 0;
        s.active = false;
        s.wi = s.line.count;
    }
    for (;;) {
        if (s.active) {
            if (finddrive(&s.st, &s.extent, s.name, s.devpath, s.disp) != -1) return s.disp;
            s.active = false;
        }
        const char *name = nullptr;
        if (argc > 0) {
            if (*pos < 0 || *pos >= argc) return nullptr;
            name = argv[(*pos)++];
        } else if (s.wi < s.line.count) {
            name = s.line.word[s.wi++];
        } else {
            if (!read_words(stdin, "get_argv()", &s.line)) return nullptr;
            s.wi = s.line.count;
            if (s.line.count < 2) continue;
            const char *first = s.line.word[1];
            if (!std::strcmp(first, "quit") || !std::strcmp(first, "-q")) return nullptr;
            if (first[0] != '#') s.wi = 1;
            continue;
        }
        if (name[0] == '$' || name[0] == ctl_dvobjchar)
            s.st = {0, nullptr}, s.name = name + 1;
        else
            s.st = {1, nullptr}, s.name = name;
        s.extent = 0;
        s.active = true;
    }
}

void drvmap_reset()
{
    delete dm_ptr;
    dm_ptr = nullptr;
}
