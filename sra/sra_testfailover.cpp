// Test failover: "start" splits the keys' in-system test copies under the test MU#, "stop"
// resynchronises them; when the keys have no test copies (the display ends with
// EX_ENOGRP), the split mode splits or resynchronises the remote-copy pairs themselves.
#include <cstdlib>
#include <cstring>

#include "sra/sra.h"

namespace {

// "%s -IX -d %d %s %d -CLI -fwe %s"
sra_cmd testdisp_cmd(int serial, const std::string &key, int mu)
{
    sra_cmd c = cmd_begin(T_DUOSHOW);
    cmd_add(c, "-IX");
    cmd_add(c, "-d");
    cmd_add(c, serial);
    cmd_add(c, key);
    cmd_add(c, mu);
    cmd_add(c, "-CLI");
    cmd_add(c, "-fwe");
    // Below log level 3 this discards the tool's standard error. From level 3 on the operand is
    // empty and only the logged text gains a blank.
    cmd_redir(c, quiet_operand());
    return c;
}

// An empty key list also counts as taken over, because nothing in it fails the test.
bool all_taken_over(const std::vector<rlun_ent> &keys)
{
    for (const rlun_ent &k : keys)
        if (k.status != "SSWS" && k.attr != "P-VOL") return false;
    return true;
}

} // namespace

// Runs one display per key and gathers the findings of all keys as bits in one word, where 0 means
// every key is usable. Along the way it stores in each key the columns that the later split,
// resync and report need. A null refuse accepts any status.
sra_result testfailover_chk(std::vector<rlun_ent> &keys, int serial, int mu, const char *refuse)
{
    sra_result word = 0;
    for (rlun_ent &k : keys) {
        k.seen = false;
        const sra_cmd c = testdisp_cmd(serial, k.key, mu);
        sra_pipe p;
        if (!pipe_open(p, c)) {
            word |= SRA_NOPIPE;
            continue;
        }
        token_line tl;
        while (read_tokens(p.rd, "duoshow", tl)) {
            // Slot 0 holds the name, so 20 slots are needed before tok[19] may be read. Headings
            // and '-' in column 7 convert to 0 or -1 and are skipped here.
            if (tl.count < 20 || col_int(tl.tok[7]) <= 0) continue;
            const char *const *t = tl.tok;
            if (t[3][0] == 'L') {
                std::string status = t[10];
                // Both suspended states are stored as SSUS, so testfailover_xml has to compare
                // with one word only.
                if (status == "PSUS") status = "SSUS";
                if (refuse && status == refuse) word |= SRA_COPY;
                k.status = status;
            } else {
                if (!std::strcmp(t[9], "SMPL")) word |= SRA_SMPL;
                if (!std::strcmp(t[9], "P-VOL")) word |= SRA_PVOL;
                if (std::strlen(t[4]) != 16) word |= SRA_PWWN;
                if (std::strlen(t[19]) != 32) word |= SRA_LWWN;
                k.ctg = col_int(t[14]);
                k.ldev = col_int(t[8]);
                k.lu = col_int(t[5]);
                k.pwwn = t[4];
                // Only the row that is not 'L' marks the key as seen, so a display with nothing
                // but the 'L' row still ends in SRA_NOLINE.
                k.seen = true;
                k.lwwn = t[19];
                k.attr = t[9];
                k.cmode = t[15];
            }
            if (word & (SRA_SMPL | SRA_PVOL | SRA_COPY))
                sra_log(1,
                        "[testFailover_chk] : '%s' -> GRP = %s, L/R = %s, P/S = %s, Status = %s, "
                        "CTG = %s.\n",
                        c.text.c_str(), t[1], t[3], t[9], t[10], t[14]);
        }
        const int rc = pipe_close(p);
        if (rc != 0) {
            sra_log(1, "[testfailover_chk] : '%s' failed with RC=%d.\n", c.text.c_str(), rc);
            sra_merge(word, static_cast<sra_result>(rc));
            // These two codes end the check at once, while after other failures the remaining keys
            // are still displayed.
            if (rc == RC_EX_ENORMT || rc == RC_EX_CMDIOE) return word;
        }
    }
    // A missing row is looked for only when nothing else was found, and just the first such key is
    // logged.
    if (word == 0) {
        for (const rlun_ent &k : keys) {
            if (k.seen) continue;
            sra_log(1, "[testfailover_chk] : The output of '%s' is missing.\n",
                    testdisp_cmd(serial, k.key, mu).text.c_str());
            word |= SRA_NOLINE;
            break;
        }
    }
    return word;
}

sra_result testfailover_exe(sra_command &cmd)
{
    const bool stop = cmd.action == "stop";
    sra_result word = 0;
    int serial = 0;
    const int mu = failover_mu(cmd, "testfailover_exe", &serial, &word);
    if (mu < 0) return word;
    if (all_taken_over(cmd.keys)) {
        cmd.noreport = true;
        sra_log(2,
                "[testfailover_exe] : don't takeover and report RepLun because of all SSWS or "
                "P-VOL state of QARN_MU# %d.\n",
                mu);
        return 0;
    }

    bool split = false;
    word = testfailover_chk(cmd.keys, serial, cmd.testmu, stop ? nullptr : "COPY");
    if (word != 0) {
        // Falling back to the remote-copy pairs needs exactly RC_EX_ENOGRP. Stop may always do so,
        // start only with split set to "true".
        if ((word & SRA_RC_MASK) != RC_EX_ENOGRP || !(stop || cmd.split == "true")) return word;
        split = true;
        word = failover_chk(cmd.keys, serial, mu);
        if (word != 0) return word;
    }
    // This check has to precede the loop, which uses the ids as indexes into ctg_done.
    if (!ctg_ids_valid(cmd.keys, false, "testfailover_exe")) return SRA_BADCTG;

    bool ctg_done[256] = {};
    bool guard = std::getenv("VXSRA_USE_NOREAD") != nullptr;
    for (const rlun_ent &k : cmd.keys) {
        const bool group = k.ctg >= 0;
        if (group) {
            // A consistency group is handled once, through its first key. Keys with ctg 5, 5, -1,
            // -1 give three commands: one "-dg" and two "-d".
            if (ctg_done[k.ctg]) continue;
            ctg_done[k.ctg] = true;
        }
        const char *form = group ? "-dg" : "-d";
        if (split && guard) {
            // "%s -IQ -vg %s -d %d %s %d %s"
            sra_cmd gc = cmd_begin(T_GUARDARM);
            cmd_add(gc, "-IQ");
            cmd_add(gc, "-vg");
            cmd_add(gc, stop ? "rdb" : "");
            cmd_add(gc, form);
            cmd_add(gc, serial);
            cmd_add(gc, k.key);
            cmd_add(gc, mu);
            cmd_redir(gc, "1>NUL");
            // A failed guard command is not an error of the request: the pair command still runs,
            // and the guard is dropped for the remaining keys.
            if (run_cmd(gc) != 0) guard = false;
        }
        sra_cmd c = cmd_begin(stop ? T_DUOMEND : T_DUOBREAK);
        if (split) {
            // "%s -IQ %s -d %d %s %d %s"
            cmd_add(c, "-IQ");
            // An empty word widens the logged text only, cmd_add puts no empty argument into argv.
            cmd_add(c, stop ? "" : "-rw");
            cmd_add(c, form);
            cmd_add(c, serial);
            cmd_add(c, k.key);
            cmd_add(c, mu);
        } else {
            // "%s -IX -l -d %d %s %d %s", with "-fq quick" unless the copy mode begins with 'S'
            cmd_add(c, "-IX");
            cmd_add(c, "-l");
            if (k.cmode.empty() || k.cmode[0] != 'S') {
                cmd_add(c, "-fq");
                cmd_add(c, "quick");
            }
            cmd_add(c, form);
            cmd_add(c, serial);
            cmd_add(c, k.key);
            cmd_add(c, cmd.testmu);
        }
        cmd_redir(c, "1>NUL");
        const sra_result rc = run_cmd(c);
        if (rc != 0) {
            sra_log(1, "[testfailover_exe] : '%s' failed with RC=%d.\n", c.text.c_str(),
                    static_cast<int>(rc));
            sra_merge(word, rc);
            // With RC_EX_ENORMT the remaining keys are not tried. Other failures are merged into
            // word and the loop goes on.
            if (rc == RC_EX_ENORMT) break;
        }
    }
    return word;
}

int testfailover_xml(sra_command &cmd)
{
    if (cmd.action == "stop")
        replica_xml(cmd, [](const sra_command &, const rlun_ent &k) { return k.status == "SSUS"; });
    else
        replica_xml(cmd, [](const sra_command &, const rlun_ent &k) { return k.status != "SSUS"; });
    return 0;
}
