// The configuration reading at start: the file, the probing of the command devices, and
// the steps that complete the tables from the arrays.
#include "mgr/startup/cfgread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/cmdlog.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/cmddev/cmdentry.h"
#include "mgr/cmddev/cmdrot.h"
#include "mgr/cmddev/exchange.h"
#include "mgr/cmddev/scsiio.h"
#include "osd/sqarnfl.h"

namespace {

// Builds the manager's tables from the configuration file and accepts them only when the command
// devices agree with each other. qarnmcfgopen chooses the path and calls qarnmcfgrdf, which parses
// the file, runs probe_unit on the units in rising order, then lets the completing steps work and
// ends in groups_check. The steps pass their data on through the shared qarnm_conf and the unit
// tables rather than through arguments, so their order is fixed. The first step that fails ends
// the read with -1 and undoes nothing.
constexpr const char *SRC = "qarnmcfg";
constexpr int PATHSZ = 256;
constexpr int32_t NONE = -2; // a serial not taken yet (-1 is "no virtual serial")

bool trace_on() { return (qarndg_trc.ctl.flags & TRC_ON) != 0; }
#define RDF_TRACE(...)                                                                                       \
    do {                                                                                                     \
        if (trace_on()) qarndg_trace(4, 20, 510, TRC_END, __VA_ARGS__);                                      \
    } while (0)

const cfg_xchg xchg = {qarnwrrd_chk, qarnwrrd_sel, qarngetportflag};

// Across the units: the virtual serial of the first device that answered at all.
struct probe_all {
    int32_t W = NONE;
};

// Probes every command device of unit u. 0, or -1 when the read must fail.
int probe_unit(int u, probe_all &all)
{
    const char *A = nullptr; // first device that answered
    int32_t S = NONE, V = NONE;
    bool slpr_seen = false;
    uint8_t slpr[32] = {};
    const char *n = qarnccmdnext(nullptr, u);
    RDF_TRACE("[qarnmcfgrdf] qarncmddev(%d) OK.\n", u);
    for (; n; n = qarnccmdnext(n, u)) {
        const int rc = qarnread(n);
        // -11 alone gives up the whole read, even when another device has answered; any other
        // failure only passes over this device.
        if (rc == -11) return -1;
        if (rc != 0) {
            qarndg_logf("[WARNING] This device(%s) is not ready for receiving a command.\n", n);
            continue;
        }
        if (!A) A = n;
        // Both are asked by unit, not by device, so they must be fetched after this device's read
        // and before the next one.
        const int32_t c = unit_serialx(u), v = unit_vserial(u);
        if (S == NONE) {
            S = c;
        } else if (c != S) {
            // V is set by now, as the first device fills S and V in one pass. The wording depends
            // on which side has a virtual serial: V = -1 with v = 7 falls through to the last
            // branch.
            if (V == -1 && v == -1)
                qarndg_logf("Seqnum(%d) of the command device(%s) differs from others(%d).\n", c, n, S);
            else if (V != -1 && v == -1)
                qarndg_logf(
                    "Physical Seqnum(%d) of the command device(%s) of VDKC(vseqnum:%d) differs from the "
                    "Physical Seqnum(%d) of the DKC(%s).\n",
                    S, A, V, c, n);
            else if (V != -1)
                qarndg_logf(
                    "Physical Seqnum(%d) of the command device(%s) of VDKC(vseqnum:%d) differs from the "
                    "Physical Seqnum(%d) of the VDKC(%s)(vseqnum:%d).\n",
                    c, n, v, S, A, V);
            else
                qarndg_logf("Physical Seqnum(%d) of the command device(%s) of VDKC(vseqnum:%d) differs from "
                            "others(%d).\n",
                            c, n, v, S);
            return -1;
        }
        if (V == NONE) {
            V = v;
        } else if (v != V) {
            if (V != -1 && v != -1) {
                qarndg_logf(
                    " This command device(%s) defines vseqnum(%d:uid[%d]), but other command device(uid[%d]) "
                    "defines different vseqnum(%d).\n",
                    n, v, u, u, V);
            } else {
                // Exactly one of the two is -1 here, so each half of the message is chosen by
                // itself: V = 3 and v = -1 give "defines no vseqnum" and then "defines
                // vseqnum(3)".
                char first[160], second[96];
                if (v == -1)
                    std::snprintf(first, sizeof first,
                                  " This command device(%s) defines no vseqnum(uid[%d]), but", n, u);
                else
                    std::snprintf(first, sizeof first,
                                  " This command device(%s) defines vseqnum(%d:uid[%d]), but", n, v, u);
                if (V == -1)
                    std::snprintf(second, sizeof second,
                                  "command device(uid[%d]) which defines no vseqnum exists.\n", u);
                else
                    std::snprintf(second, sizeof second,
                                  "other command device(uid[%d]) defines vseqnum(%d).\n", u, V);
                qarndg_logf("%s %s", first, second);
            }
            return -1;
        }
        if (all.W == NONE) all.W = v;
        // With no virtual serial on either side there is nothing to compare, and QARNM_VCMD
        // entries are then allowed.
        if (!(all.W == -1 && v == -1)) {
            if (qarnm_conf.vcmd_count > 0 && v != -1) {
                qarndg_logf(
                    " vseqnum(%d) definition by command device(%s) conflicts with vseqnum definition on "
                    "QARNM_VCMD.",
                    v, n);
                return -1;
            }
            // Different virtual serials may stand in different units; only a mixture of with and
            // without fails. W = 5 and v = 7 pass, W = 5 and v = -1 do not.
            if (!(v == all.W || (v != -1 && all.W != -1))) {
                char first[160], second[96];
                if (v == -1)
                    std::snprintf(first, sizeof first, " This command device(%s) defines no vseqnum, but", n);
                else
                    std::snprintf(first, sizeof first,
                                  " This command device(%s) defines vseqnum(%d:uid[%d]), but", n, v, u);
                // The first device that answered is in unit 0, since the read fails when that unit
                // has none, so uid[0] can stand in the text.
                if (all.W == -1)
                    std::snprintf(second, sizeof second,
                                  "other command device(uid[0]) defines no vseqnum.\n");
                else
                    std::snprintf(second, sizeof second, "other command device defines vseqnum(%d).\n",
                                  all.W);
                qarndg_logf("%s %s", first, second);
                return -1;
            }
        }
        if (unit_slprflag(u)) {
            const uint8_t *map = unit_slprmap(u);
            if (!slpr_seen) {
                qarndg_logf("[QARNMCFGRDF] SLPR is supported.\n");
                // A copy, because the map is asked by unit and the next device's read can change
                // what stands there.
                std::memcpy(slpr, map, sizeof slpr);
                qarndg_dump(1, "SLPR bitmap", slpr, sizeof slpr);
                slpr_seen = true;
            } else if (std::memcmp(slpr, map, sizeof slpr) != 0) {
                qarndg_logf(
                    "[Warning] SLPR BITMAP of command device(%s) differs from others in the Ser#%d.\n", n, S);
                qarndg_dump(1, "This CMDDDV bitmap", map, 32);
            } else {
                qarndg_logf("[QARNMCFGRDF] SLPR bitmap is checked.\n");
            }
        } else if (slpr_seen) {
            // Each read of such a device says so: the rotation reads every device twice.
            qarndg_logf("[Warning] Blend SLPR supported RAID and SLPR non-supported RAID.\n");
        }
    }
    if (A) {
        // The first device that answered becomes the current one, although the loop may have read
        // others since.
        cmddev_setcur(A, 1);
        return 0;
    }
    qarndg_logf("No device is ready for receiving a command in %d line from QARN_CMD.\n", u + 1);
    if (u == 0) {
        qarndg_logf("CMDDEV for UnitID:0 has not been ready.\n");
        qarndg_event(
            2,
            "[QARNM_009] Could not connect to QARN through raw-IO. Lookup QARNM startup log %s for details\n",
            mgr_logfile());
        return -1;
    }
    // Only unit 0 is indispensable; a later unit without a ready device is marked and the read
    // goes on.
    unit_setnotready(u);
    return 0;
}

// The groups once the arrays have been read: each group of list A must name an instance and
// hold a device or an LDEV group; then the devices of both lists get their LU paths, and
// the groups that span several arrays their uid chains.
int groups_check(const char *path)
{
    cfg_group *h = &qarnm_conf.grp_head;
    for (cfg_group *g = h->next; g != h; g = g->next) {
        if (g->inst_head.next == &g->inst_head) {
            qarndg_lognf("ERROR: exists a group with no ipaddr entry in %s\n", path);
            return -1;
        }
        if (g->dev_head.next == &g->dev_head && g->ldevg_head.next == &g->ldevg_head) {
            qarndg_lognf("ERROR: exists a group without device and devgrp entry in %s\n", path);
            return -1;
        }
    }
    RDF_TRACE("[qarnmcfgrdf] check(definition of grp) OK.\n");
    // Both lists pass through here before the second loop chains either of them.
    for (int list : {CFG_LIST_A, CFG_LIST_B}) {
        if (setldevdata(list) != 0) return -1;
        grp_seqcheck(list);
    }
    RDF_TRACE("[qarnmcfgrdf] seldevdata() OK.\n");
    for (int list : {CFG_LIST_A, CFG_LIST_B})
        if (setuidchain(list) != 0) return -1;
    RDF_TRACE("[qarnmcfgrdf] setuidchain() OK.\n");
    return 0;
}

} // namespace

int qarnmcfgopen()
{
    const char *windir = std::getenv("windir");
    const char *conf = std::getenv("QARNM_CONF");
    if (!windir) return -1;
    std::string path = conf ? conf : std::string(windir) + "\\qarnm.conf";
    if (path.size() >= PATHSZ) return -1;
    const int rc = qarnmcfgrdf(path.c_str());
    // Cleared here for success and failure alike, as qarnmcfgrdf sets it before probing and
    // returns from many places without resetting it.
    cfg_probing = 0;
    return rc == 0 ? 0 : -1;
}

int qarnmcfgrdf(const char *path)
{
    cfg_clear();
    std::string host;
    std::FILE *f = nullptr;
    // Kept when the name cannot be mapped to a host path, so that case is reported as a missing
    // file.
    int err = ENOENT;
    if (osd_hostpath(path, host) == 0) {
        f = std::fopen(host.c_str(), "r");
        err = errno;
    }
    if (!f) {
        // The longest path from qarnmcfgopen fits: 255 characters, 8 for ": errno ", up to 11 for
        // the number and the terminator make 275 of 288.
        char what[PATHSZ + 32];
        std::snprintf(what, sizeof what, "%s: errno %d", path, err);
        qarndg_callerr(QDG_REPORT, SRC, "access", what);
        if (err == ENOENT)
            qarndg_lognf("There is not a configuration file: %s.\n", path);
        else
            qarndg_lognf("access %s for read failed with errno %d\n", path, err);
        qarndg_lognf("Make sure your env. variable %s points to this file\n", "QARNM_CONF");
        return -1;
    }
    RDF_TRACE("[qarnmcfgrdf] access(conf_file) OK.\n");
    RDF_TRACE("[qarnmcfgrdf] open(conf_file) OK.\n");
    int st = 0;
    qarnmcfgetent(f, &st);
    // Closed before the status is looked at, so none of the returns below has to do it.
    std::fclose(f);
    RDF_TRACE("[qarnmcfgrdf] close(conf_file) OK.\n");
    if (st == CFG_ST_BADLINE) return -1;
    // Tested before the general status, so a file without command devices gets the more precise
    // message.
    if (qarnm_conf.cmd_count == 0) {
        qarndg_lognf("ERROR: can't find any command ctrl device in %s\n", path);
        return -1;
    }
    if (st != 0) {
        qarndg_lognf("ERROR: Conf_file %s was missing 1 or more entries.\n", path);
        return -1;
    }
    qarnm_conf.phys_units = cfg_nunits();
    // The command-device transfers, from the probes below on, wait and pause by the
    // configured monitor time-out.
    sctl_setmontimeout(cfg_montimeout());
    cfg_probing = 1;
    probe_all all;
    for (int u = 0; u < cfg_nunits(); ++u)
        if (probe_unit(u, all) != 0) return -1;
    // The probing ended each unit on its last listed device; this reads the first listed one
    // again, and the result is not used to judge the unit.
    for (int u = 0; u < cfg_nunits(); ++u) {
        if (unit_fd(u) == -1) continue;
        const char *d = qarnccmdnext(nullptr, u);
        RDF_TRACE("[qarnmcfgrdf] qarncmddev(%d) OK.\n", u);
        if (d) qarnread(d);
    }
    RDF_TRACE("[qarnmcfgrdf] finish read all cmddev\n");
    cfg_setxchg(&xchg);
    if (qarnmcfgvseqnum() != 0) return -1;
    // Entries here mean that no device that answered has a virtual serial of its own, or its probe
    // would have failed.
    if (qarnm_conf.vcmd_count > 0 && getvlundata() != 0) return -1;
    if (qarnmcfgvunit() != 0 || setldevgrpdata() != 0) return -1;
    return groups_check(path);
}
