// Failover: find the MU# under which the keys form remote-copy pairs, clear the volumes'
// guards when asked, and take over each secondary volume or consistency group with
// sitegrab. The pair check serves the test failover too.
#include <cstdlib>
#include <cstring>

#include "sra/sra.h"

namespace {

// "%s -IQ -d %d %s %d -CLI -l -fwe %s"
sra_cmd pairdisp_cmd(int serial, const std::string &key, int mu)
{
    // Builds the display of one volume under one MU#. failover_chk runs it and builds it again
    // when it only needs the text for a log line.
    sra_cmd c = cmd_begin(T_DUOSHOW);
    cmd_add(c, "-IQ");
    cmd_add(c, "-d");
    cmd_add(c, serial);
    cmd_add(c, key);
    cmd_add(c, mu);
    cmd_add(c, "-CLI");
    cmd_add(c, "-l");
    cmd_add(c, "-fwe");
    cmd_redir(c, quiet_operand());
    return c;
}

// Consulted only when sitegrab ends with RC_EX_VOLCUR: under these two fence levels that code is
// logged but not counted as a failure.
bool fence_tolerates_volcur(const std::string &fence) { return fence == "NEVER" || fence == "STATUS"; }

} // namespace

// A consistency group id indexes the table of 256 flags; an id no array can have fails the
// run before any takeover.
bool ctg_ids_valid(const std::vector<rlun_ent> &keys, bool svol_only, const char *who)
{
    for (const rlun_ent &k : keys) {
        // The attribute comes from the display, so failover_chk must have filled the keys before
        // this check.
        if (svol_only && k.attr != "S-VOL") continue;
        // A negative id means no group and passes, as it is never used as an index.
        if (k.ctg > 255) {
            sra_log(1, "[%s] : invalid consistencyGroupId (%d) on ReplicaLunKey(%s).\n", who, k.ctg,
                    k.key.c_str());
            return false;
        }
    }
    return true;
}

// Reads each key's pair under one MU# into the key and gathers all findings in one word. Only a
// result of 0 guarantees that every key's fields come from this MU#; otherwise some may still hold
// values of an earlier try.
sra_result failover_chk(std::vector<rlun_ent> &keys, int serial, int mu)
{
    sra_result word = 0;
    for (rlun_ent &k : keys) {
        // The same keys are checked again under the next MU#, so a line seen in the previous round
        // must not count.
        k.seen = false;
        const sra_cmd c = pairdisp_cmd(serial, k.key, mu);
        sra_pipe p;
        if (!pipe_open(p, c)) {
            word |= SRA_NOPIPE;
            continue;
        }
        token_line tl;
        while (read_tokens(p.rd, "duoshow", tl)) {
            if (tl.count < 21 || col_int(tl.tok[6]) <= 0) continue;
            const char *const *t = tl.tok;
            if (!std::strcmp(t[8], "SMPL")) word |= SRA_SMPL;
            // Only a secondary volume still copying is held against the key; a primary in COPY
            // sets no bit.
            if (!std::strcmp(t[8], "S-VOL") && !std::strcmp(t[9], "COPY")) word |= SRA_COPY;
            k.attr = t[8];
            if (std::strlen(t[4]) != 16) word |= SRA_PWWN;
            if (std::strlen(t[20]) != 32) word |= SRA_LWWN;
            k.ldev = col_int(t[7]);
            k.ctg = col_int(t[14]);
            k.lu = col_int(t[5]);
            k.pwwn = t[4];
            k.seen = true;
            k.lwwn = t[20];
            k.status = t[9];
            k.fence = t[10];
            // The word covers all keys so far, so once a bit is set the lines of later keys are
            // logged as well.
            if (word & (SRA_SMPL | SRA_PVOL | SRA_COPY))
                sra_log(1, "[failover_chk] : '%s' -> GRP = %s, P/S = %s, Status = %s, Fence = %s.\n",
                        c.text.c_str(), t[1], t[8], t[9], t[10]);
        }
        const int rc = pipe_close(p);
        if (rc != 0) {
            // failover_mu probes several MU#s, so a missing group is logged only at level 3. It is
            // still merged below and makes this MU# fail.
            sra_log(rc == RC_EX_ENOGRP ? 3 : 1, "[failover_chk] : '%s' failed with RC=%d.\n", c.text.c_str(),
                    rc);
            sra_merge(word, static_cast<sra_result>(rc));
            // The remaining keys are not tried after this code, but failover_mu still goes on to
            // the next MU#.
            if (rc == RC_EX_CMDIOE) return word;
        }
    }
    // A tool can end with 0 and print no usable line. This is looked for only when nothing else
    // failed, and one silent key is enough to refuse the MU#.
    if (word == 0) {
        for (const rlun_ent &k : keys) {
            if (k.seen) continue;
            sra_log(1, "[failover_chk] : The output of '%s' is missing.\n",
                    pairdisp_cmd(serial, k.key, mu).text.c_str());
            word |= SRA_NOLINE;
            break;
        }
    }
    return word;
}

int failover_mu(sra_command &cmd, const char *who, int *serial, sra_result *word)
{
    *word = 0;
    *serial = col_num(cmd.arrayid.c_str());
    if (*serial <= 0) {
        *word |= SRA_BADARRAY;
        sra_log(1, "[%s] : invalid arrayId (%d).\n", who, *serial);
        return -1;
    }
    // All keys must pass under the same MU#. If they fail under 0 and pass under 1, the result is
    // 1 and the keys hold what MU# 1 showed. An empty key list passes at once with 0.
    for (int m = 0; m <= 2; ++m) {
        *word = failover_chk(cmd.keys, *serial, m);
        if (*word == 0) return m;
    }
    return -1;
}

sra_result failover_exe(sra_command &cmd)
{
    sra_result word = 0;
    int serial = 0;
    const int mu = failover_mu(cmd, "failover_exe", &serial, &word);
    if (mu < 0) return word;
    // Must come after failover_mu, which fills the group ids, and before the loop, which uses them
    // as indexes into ctg_done.
    if (!ctg_ids_valid(cmd.keys, true, "failover_exe")) return SRA_BADCTG;

    bool ctg_done[256] = {};
    // Only the presence of the variable matters; its value is not looked at.
    bool guard = std::getenv("VXSRA_USE_NOREAD") != nullptr;
    for (const rlun_ent &k : cmd.keys) {
        if (k.attr != "S-VOL") continue;
        const bool group = k.ctg >= 0;
        if (group) {
            if (ctg_done[k.ctg]) continue;
            // One "-dg" command serves the whole group, so its first S-VOL key stands for the
            // rest: ids 3, 3 and -1 give one group takeover and one single takeover. The flag is
            // set before the run, so a failed group is not tried again through its other keys.
            ctg_done[k.ctg] = true;
        }
        if (guard) {
            // "%s -IQ -vg -d %d %s %d %s" / "-dg"
            sra_cmd gc = cmd_begin(T_GUARDARM);
            cmd_add(gc, "-IQ");
            cmd_add(gc, "-vg");
            cmd_add(gc, group ? "-dg" : "-d");
            cmd_add(gc, serial);
            cmd_add(gc, k.key);
            cmd_add(gc, mu);
            cmd_redir(gc, "1>NUL");
            // The first failure, including a tool that did not start, switches the guard step off
            // for all later keys. It does not touch the result word, and the takeover below still
            // runs.
            if (run_cmd(gc) != 0) guard = false;
        }
        // "%s -IQ -d %d %s %d -S %s" / "%s -IQ -dg %d %s %d -S -t %d %s"
        sra_cmd tc = cmd_begin(T_SITEGRAB);
        cmd_add(tc, "-IQ");
        cmd_add(tc, group ? "-dg" : "-d");
        cmd_add(tc, serial);
        cmd_add(tc, k.key);
        cmd_add(tc, mu);
        cmd_add(tc, "-S");
        // The timeout is passed only in the group form.
        if (group) {
            cmd_add(tc, "-t");
            cmd_add(tc, cmd.timeout);
        }
        cmd_redir(tc, "2>NUL 1>NUL");
        const sra_result rc = run_cmd(tc);
        // Codes 1, 2 and 5 count as a completed takeover just like 0.
        if (rc == 0 || rc == 1 || rc == 2 || rc == 5) {
            sra_log(3, "[failover_exe] : '%s' executed with RC=%d on 'Fence=%s, Status=%s.\n",
                    tc.text.c_str(), static_cast<int>(rc), k.fence.c_str(), k.status.c_str());
        } else if (rc == RC_EX_VOLCUR && fence_tolerates_volcur(k.fence)) {
            sra_log(1, "[failover_exe] : '%s' executed on 'Fence=%s, Status=%s.\n", tc.text.c_str(),
                    k.fence.c_str(), k.status.c_str());
        } else {
            sra_log(1, "[failover_exe] : '%s' failed with RC=%d.\n", tc.text.c_str(), static_cast<int>(rc));
            // The remaining volumes are still taken over after a failure. A tool that did not
            // start leaves the low byte free, so a later exit code can still be recorded.
            sra_merge(word, rc);
        }
    }
    return word;
}

// The keys as the check under the MU# in use read them, before the takeovers.
void replica_xml(sra_command &cmd, bool (*listed)(const sra_command &, const rlun_ent &))
{
    FILE *fp = sra_rspfp();
    std::fprintf(fp, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(fp, "<Response>\n");
    std::fprintf(fp, "  <InitiatorGroupList></InitiatorGroupList>\n");
    std::fprintf(fp, "  <ReplicaLunList>\n");
    for (const rlun_ent &k : cmd.keys) {
        // With noreport the response keeps its frame but lists no key, and listed is not called.
        if (cmd.noreport || !listed(cmd, k)) continue;
        const std::string key = xml_esc(k.key);
        if (k.ctg < 0)
            std::fprintf(fp, "    <ReplicaLun key=\"%s\" id=\"%d\"\n", key.c_str(), k.ldev);
        else
            std::fprintf(fp, "    <ReplicaLun key=\"%s\" consistencyGroupId=\"%d\" id=\"%d\"\n", key.c_str(),
                         k.ctg, k.ldev);
        std::fprintf(fp, "       wwn=\"%s\">\n", xml_esc(wwn_fmt(k.lwwn, 32)).c_str());
        std::fprintf(fp, "    </ReplicaLun>\n");
    }
    std::fprintf(fp, "  </ReplicaLunList>\n");
    std::fprintf(fp, "  <ReturnCode>%d</ReturnCode>\n", 0);
    std::fprintf(fp, "</Response>\n");
    std::fflush(fp);
}

int failover_xml(sra_command &cmd)
{
    // Every key is reported, even one that failover_exe passed over because it is not an S-VOL.
    replica_xml(cmd, [](const sra_command &, const rlun_ent &) { return true; });
    return 0;
}
