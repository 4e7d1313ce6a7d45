// Command selection, options and usage of the pair-event commands: the select and option
// callbacks of the framework and the command records they fill.
//
// Option errors are printed when found but only parked: the option phase goes on so that
// every wrong option of a command line is reported in one run, and execute returns the first
// parked code. Only an unknown program name, a command refused in in-system copy mode and a
// failing -x sub-command end the option phase at once.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "lib/exitcode.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/usermsg.h"
#include "lib/version.h"
#include "osd/sqarnfl.h"

// Record 0 takes the main target and the settings of the run. Record 1 takes the second target,
// from options whose word ends in s (-gs, -ds, -dgs), and siteyield compares the two.
evt_cmdrec evt_cmd[2];
// Zero means no error is parked. evt_execute writes its own result here as well, so evt_selcmd has
// to clear it before the next command's options are read.
int evt_optrc = 0;
// While this stays 0, execute returns 0 before it checks targets or connects to the manager.
int evt_optgiven = 0;

namespace {

auth_unit *evt_authtbl = nullptr; // the process's authentication table (id 1)

// Highest LDEV number accepted, itself included, whereas JID_LIMIT is the first value refused.
constexpr int32_t LDEV_MAX = 65279;
// Reaching this limit brings a warning; opt_timeout refuses a value when its tick count does not
// fit in 32 bits.
constexpr int32_t TOV_LIMIT = 2000000;
// Values stop at 255, so a checked journal ID fits the uint8_t fields pjid and sjid.
constexpr int JID_LIMIT = 256;

struct cmdname {
    const char *lower;
    const char *upper;
    uint32_t code;
};
// evt_cmdcode compares whole names, so a name matches in all lower or all upper case; a mixed form
// such as Duoexpect is unknown.
const cmdname cmd_names[] = {
    {"duoexpect", "DUOEXPECT", EVT_DUOEXPECT}, {"duowatch", "DUOWATCH", EVT_DUOWATCH},
    {"duoprobe", "DUOPROBE", EVT_DUOPROBE},    {"duofresh", "DUOFRESH", EVT_DUOFRESH},
    {"sitegrab", "SITEGRAB", EVT_SITEGRAB},    {"duodrain", "DUODRAIN", EVT_DUODRAIN},
    {"siteyield", "SITEYIELD", EVT_SITEYIELD},
};

// Parks an option error: the first code wins.
void park(int code)
{
    // Zero marks the free slot, so callers must pass a nonzero code.
    if (evt_optrc == 0) evt_optrc = code;
}

// Cuts an overlong word silently but leaves dst terminated. A pair volume name that fits its field
// but not the manager's messages is refused later by check_pairvol.
void copy_cut(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src); }

// Tells the second-target options from the first: "gs" and "dgs" give true, "g" gives false. The
// length test keeps a lone "s" from counting as a suffix.
bool ends_in_s(const char *w)
{
    size_t n = std::strlen(w);
    return n > 1 && w[n - 1] == 's';
}

// Looks at exactly n characters unless it meets a bad one, so the caller checks the length first.
// With n of 0 the result is true.
bool all_hex(const char *t, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        char c = t[i];
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

// The marker file \QARNM\etc\USE_OLD_DOPT on the current drive. A missing file is no error
// worth recording.
bool old_dopt_marker()
{
    errstate keep = qarndg_es;
    int64_t size = 0;
    bool found = osd_stat("\\QARNM\\etc\\USE_OLD_DOPT", &size) == 0;
    qarndg_es = keep;
    return found;
}

// Lowest bit first: bit 66 is value 4 in byte 8. There is no bounds check; build_munmap stays
// within bits 0 to 67.
void setbit(uint8_t *map, int b) { map[b / 8] |= static_cast<uint8_t>(1u << (b % 8)); }

// Fills the MU# map from the words; false when a word is outside 0..limit.
bool build_munmap(evt_cmdrec *r, int n, char **words, int limit)
{
    // The map has two ranges. With bit 0 of doptmode set, MU# 0 to 63 take bits 0 to 63; otherwise
    // MU# 0 to 3 take bits 64 to 67, so the word "2" sets bit 66.
    int base = (r->doptmode & 1) ? 0 : 64;
    // Clearing first lets a repeated -d replace the earlier MU# choice instead of adding to it.
    std::memset(r->munmap, 0, sizeof r->munmap);
    // Without MU# words the map selects MU# 0 of the active range, so a successful call leaves at
    // least one bit set.
    if (n == 0) {
        setbit(r->munmap, base);
        return true;
    }
    bool ok = true;
    for (int i = 0; i < n; i++) {
        int m = evt_numword(words[i]);
        // Kept for the message map_device prints when no group is found. It is the MU# as typed,
        // without the base of 64.
        r->lastmun = m;
        if (m >= 0 && m <= limit)
            setbit(r->munmap, base + m);
        else
            ok = false;
    }
    // A bad word does not stop the loop, so bits of good words may be set even on false; the
    // caller then parks an error, and execute stops before using the map.
    return ok;
}

// Switches the record to the mode named by the option and picks the MU# of the cascading volume.
// It changes copymode but not doptmode, so the MU# range of -d stays as evt_selcmd chose it.
void opt_force(const char *prog, const char *w, int argc, char **argv)
{
    evt_cmdrec &r = evt_cmd[0];
    if (r.command != EVT_DUOEXPECT && r.command != EVT_DUOPROBE) {
        umsg_err("%s: '%s' cannot be used to the force operation for cascading volume.\n", prog, w);
        park(EX_INVARG);
        return;
    }
    // FLQ is a second spelling of FXALF, and FRQ of FQARN.
    bool xalf = std::strcmp(w, "FXALF") == 0 || std::strcmp(w, "FLQ") == 0;
    bool qarn = std::strcmp(w, "FQARN") == 0 || std::strcmp(w, "FRQ") == 0;
    if (!xalf && !qarn) {
        umsg_err("%s: requires '-%s or -%s or -%s or -%s' as argument\n", prog, "FQARN", "FXALF", "FRQ",
                 "FLQ");
        park(EX_INVNAM);
        return;
    }
    // Mode and default MU# are set before the optional number is looked at, so "-FXALF" alone
    // means MU# 0 and "-FQARN" alone means 64. check_array skips its copy-function checks when mun
    // lies in 0 to 67.
    r.copymode = xalf ? 1 : 0;
    r.mun = xalf ? 0 : 64;
    if (argc < 3) return;
    int limit = xalf ? 63 : 3;
    int v = evt_numword(argv[2]);
    if (v < 0 || v > limit) {
        umsg_err("%s: requires '-%s 0...%d' as MU#.\n", prog, w, limit);
        park(EX_INVARG);
        return;
    }
    // mun uses the same numbering as the MU# map: "-FQARN 2" gives 66, "-FXALF 2" gives 2.
    r.mun = xalf ? v : 64 + v;
}

// Accepts a pair volume or device name, or a serial number with an LDEV number, each followed by
// optional MU# words. Whether a name means a pair volume or a drive is settled in execute, by
// whether the record also has a group.
void opt_dev(const char *prog, const char *w, int argc, char **argv)
{
    evt_cmdrec &r = evt_cmd[ends_in_s(w) ? 1 : 0];
    // With g as the second letter, map_device later targets the whole group rather than the one
    // pair volume. Clearing the flag otherwise makes the last -d of a record decide.
    if (w[1] == 'g')
        r.flags |= EVT_F_DEVGRP;
    else
        r.flags &= ~EVT_F_DEVGRP;
    int limit = (r.doptmode & 1) ? 63 : 3;
    if (argc < 3) {
        umsg_err("%s: requires '-d <pair Vol>' as argument\n", prog);
        umsg_err("%s: requires '-d[g] <device> [mun#]' as argument\n", prog);
        umsg_err("%s: requires '-d[g] <Seq#> <ldev#> [mun#]' as argument\n", prog);
        park(EX_REQARG);
        return;
    }
    r.serial = evt_numword(argv[2]);
    // A number of 1 or more with another word after it selects the serial form: "-d 30053 64 1" is
    // serial 30053, LDEV 64, MU# 1. "-d 30053" alone is taken as a name.
    if (r.serial >= 1 && argc >= 4) {
        int ldev = evt_numword(argv[3]);
        if (ldev < 0 || ldev > LDEV_MAX) {
            umsg_err("%s: requires '-%s <Seq#> 0...%d [mun]' as argument\n", prog, w, LDEV_MAX);
            park(EX_INVARG);
            return;
        }
        r.ldev = ldev;
        if (build_munmap(&r, argc - 4, argv + 4, limit)) {
            // EVT_F_SEQLDEV tells map_device that serial and ldev are already filled in, so it
            // does not call drive2ldev.
            r.flags |= EVT_F_DEV | EVT_F_SEQLDEV;
        } else {
            umsg_err("%s: requires '-%s <Seq#> <ldev#> 0...%d' as argument\n", prog, w, limit);
            park(EX_INVARG);
        }
        return;
    }
    if (build_munmap(&r, argc - 3, argv + 3, limit)) {
        r.flags |= EVT_F_DEV;
        // Undoes an earlier serial form on the same record; otherwise map_device would use the old
        // numbers and ignore this name.
        r.flags &= ~EVT_F_SEQLDEV;
        // Without -g this field holds the drive for now; map_device overwrites it with the pair
        // volume name it finds.
        copy_cut(r.pairvol, sizeof r.pairvol, argv[2]);
    } else {
        umsg_err("%s: requires '-%s <device> 0...%d' as argument\n", prog, w, limit);
        park(EX_INVARG);
    }
}

void opt_fq(const char *prog, const char *w)
{
    evt_cmdrec &r = evt_cmd[0];
    if (w[1] == '\0') {
        umsg_err("%s: requires '-fq' as argument\n", prog);
        park(EX_INVARG);
        return;
    }
    // Each letter after the f is checked, so "fqq" passes as well. A word with two wrong letters
    // prints the message twice, while park keeps one code.
    for (const char *p = w + 1; *p; p++) {
        if (*p == 'q') {
            r.flags |= EVT_F_FQ;
        } else {
            umsg_err("%s: requires '-fq' as argument\n", prog);
            park(EX_INVARG);
        }
    }
}

void opt_group(const char *prog, const char *w, int argc, char **argv)
{
    // "-gs" fills record 1. The target kind is left open here because a -d may still follow;
    // check_targets derives it from the flags once the options are in.
    evt_cmdrec &r = evt_cmd[ends_in_s(w) ? 1 : 0];
    if (argc < 3) {
        umsg_err("%s: requires '-g <group>' as argument\n", prog);
        park(EX_REQARG);
        return;
    }
    r.flags |= EVT_F_GROUP;
    copy_cut(r.group, sizeof r.group, argv[2]);
}

void opt_jid(const char *prog, const char *w, int argc, char **argv)
{
    evt_cmdrec &r = evt_cmd[0];
    // Reads the mode as it stands now, including a change made by an earlier -F option.
    if (r.copymode & 1) {
        umsg_err("%s: -%s option cannot be used for NEXALF\n", prog, w);
        park(EX_UNWOPT);
        return;
    }
    if (argc < 3) {
        umsg_err("%s: requires '-jp <jid>' or '-js <jid>' as argument\n", prog);
        park(EX_REQARG);
        return;
    }
    int jid = evt_numword(argv[2]);
    if (jid < 0 || jid >= JID_LIMIT) {
        umsg_err("%s: requires '0 <= [jid] < %d' as argument\n", prog, JID_LIMIT);
        park(EX_INVARG);
        return;
    }
    if (w[1] == 'p') {
        // Journal ID 0 is valid, so the flag, not the value, shows that an ID was given.
        r.flags |= EVT_F_PJID;
        r.pjid = static_cast<uint8_t>(jid);
    } else if (w[1] == 's') {
        r.flags |= EVT_F_SJID;
        r.sjid = static_cast<uint8_t>(jid);
    } else {
        umsg_err("%s: requires '-jp' or '-js' as argument\n", prog);
        park(EX_INVNAM);
    }
}

void opt_qmarker(const char *prog, int argc, char **argv)
{
    evt_cmdrec &r = evt_cmd[0];
    // Other commands pass over -m without an error.
    if (r.command != EVT_DUODRAIN) return;
    if (argc < 3) {
        umsg_err("%s: requires '-m <Q-Marker>' as argument\n", prog);
        park(EX_REQARG);
        return;
    }
    const char *v = argv[2];
    if (std::strlen(v) != 10) {
        umsg_err("%s: '-m <%s>' must be specified just 10 characters as the Q-Marker in "
                 "hexadecimal.\n",
                 prog, v);
        park(EX_INVARG);
        return;
    }
    // The first two digits are the Inc# and the other eight the Seq#: "1A0000002F" gives Inc# 26
    // and Seq# 47.
    char inc[3] = {v[0], v[1], '\0'};
    const char *seq = v + 2;
    // Digits are checked before conversion because strtoul stops quietly at the first character it
    // cannot use and would return a shortened number.
    if (!all_hex(seq, 8)) {
        umsg_err("%s: '-m <%s>' must be specified the Q-Marker(Seq#) in hexadecimal.\n", prog, seq);
        park(EX_INVARG);
        return;
    }
    if (!all_hex(inc, 2)) {
        umsg_err("%s: '-m <%s>' must be specified the Q-Marker(Inc#) in hexadecimal.\n", prog, inc);
        park(EX_INVARG);
        return;
    }
    r.qm_seq = static_cast<uint32_t>(std::strtoul(seq, nullptr, 16));
    r.qm_inc = static_cast<int32_t>(std::strtol(inc, nullptr, 16));
    r.flags |= EVT_F_QMARKER;
}

void opt_n(const char *prog, const char *w)
{
    evt_cmdrec &r = evt_cmd[0];
    if (std::strcmp(w, "nowait") == 0) {
        r.flags |= EVT_F_NOWAIT;
        // For duoexpect and duodrain, check_timeouts sets the time-out to -1 again under no-wait,
        // so a -t placed after this option has no effect on them.
        r.timeout = -1;
    } else if (std::strcmp(w, "nomsg") == 0) {
        r.msgon = 0;
        // The global switch also silences evt_usage and the standard error text of evt_finish.
        ctl_msgon = 0;
    } else if (std::strcmp(w, "nowaits") == 0 && r.command == EVT_DUOEXPECT) {
        // The trailing s means the SVOL side, as in -ss. Commands other than duoexpect fall
        // through to the error.
        r.flags |= EVT_F_NOWAIT | EVT_F_SVOLSIDE;
        r.timeout = -1;
    } else {
        if (r.command == EVT_DUOEXPECT)
            umsg_err("%s: requires '-nowait'or'-nowaits'or'-nomsg' as argument\n", prog);
        else
            umsg_err("%s: requires '-nowait'or'-nomsg' as argument\n", prog);
        park(EX_INVNAM);
    }
}

// Does two jobs: with words it collects the statuses to wait for; without words it selects the
// encoding duoprobe uses for its result, and other commands get an error.
void opt_status(const char *prog, const char *w, int argc, char **argv)
{
    evt_cmdrec &r = evt_cmd[0];
    if (argc >= 3) {
        // The last -s or -ss decides the side, while the status masks of repeated options add up
        // in wstatus.
        r.flags &= ~EVT_F_SVOLSIDE;
        if (w[1] == 's') r.flags |= EVT_F_SVOLSIDE;
        bool unknown = false;
        for (int i = 2; i < argc; i++) {
            int row = pairstat_byname(pairstat_tbl, argv[i]);
            if (row >= 0)
                r.wstatus |= pairstat_tbl[row].mask;
            else
                unknown = true;
            r.flags |= EVT_F_STATUS;
        }
        if (unknown) {
            // One unknown word withdraws the whole list. The message waits until after the loop,
            // so several bad words give one message.
            r.flags &= ~EVT_F_STATUS;
            umsg_err("%s: requires '-%s <smpl/copy/pair/%s/psuse(psue)>' as argument\n", prog, w,
                     (r.flags & EVT_F_SVOLSIDE) ? "ssus" : "psus");
            park(EX_INVNAM);
        }
        return;
    }
    if (r.command != EVT_DUOPROBE) {
        umsg_err("%s: requires '-s <status>...' as argument\n", prog);
        park(EX_REQARG);
        return;
    }
    if (w[1] == 's') {
        // The two encodings exclude each other, so setting one clears the other and the last
        // option wins.
        r.flags &= ~EVT_F_ENC1;
        // The old encoding through plain -s needs USE_OLD_VCHK in the environment; its presence
        // counts, not its value.
        r.flags |= EVT_F_ENC2;
    } else if (std::strcmp(w, "s") == 0 && std::getenv("USE_OLD_VCHK") != nullptr) {
        r.flags &= ~EVT_F_ENC2;
        r.flags |= EVT_F_ENC1;
    } else {
        umsg_err("%s: requires '-ss' as argument\n", prog);
        park(EX_INVNAM);
    }
}

// Converts the typed time into ticks of 10 ms: "-t 5" becomes 500 for duoexpect, and "-t 50" in
// 100 ms units becomes 500 for duodrain.
void opt_timeout(const char *prog, int argc, char **argv)
{
    evt_cmdrec &r = evt_cmd[0];
    if (argc < 3) {
        umsg_err("%s: requires '-t <timeout>' as argument\n", prog);
        park(EX_REQARG);
        return;
    }
    const char *v = argv[2];
    int32_t n = strtonum(v, 10);
    if (n >= TOV_LIMIT)
        umsg_err("%s:[WARNING] '-t <%s>' must be specified (0 <= t < %d)\n", prog, v, TOV_LIMIT);
    // duodrain counts its time-out in units of 100 ms, every other command in seconds.
    int64_t ticks = static_cast<int64_t>(n) * (r.command == EVT_DUODRAIN ? 10 : 100);
    // The product is formed in 64 bits so that overflow shows here. In seconds, 2000000 gives
    // 200000000 and passes with the warning; 30000000 gives 3000000000 and is refused. Zero is
    // allowed.
    if (ticks < 0 || ticks > INT32_MAX) {
        umsg_err("%s: '-t <%s>' must be specified (0 <= t < %d)\n", prog, v, TOV_LIMIT);
        park(EX_ERANGE);
        return;
    }
    r.timeout = static_cast<int32_t>(ticks);
    // EVT_F_TIMEOUT is set once the whole option has proved good, so a bad interval leaves it
    // unset even though the time-out is already stored.
    if (argc < 4) {
        r.flags |= EVT_F_TIMEOUT;
        return;
    }
    const char *v2 = argv[3];
    int32_t m = strtonum(v2, 10);
    if (m >= TOV_LIMIT)
        umsg_err("%s:[WARNING] '-t ... <%s>' must be specified (0 < t < %d)\n", prog, v2, TOV_LIMIT);
    int64_t iv = static_cast<int64_t>(m) * 100;
    // The interval is in seconds for duodrain too: "-t 50 3" gives a time-out of 500 ticks and an
    // interval of 300. Unlike the time-out, it may not be zero.
    if (iv > 0 && iv <= INT32_MAX) {
        r.interval = static_cast<int32_t>(iv);
        r.flags |= EVT_F_TIMEOUT;
    } else {
        umsg_err("%s: '-t ... <%s>' must be specified (0 < t < %d)\n", prog, v2, TOV_LIMIT);
        park(EX_ERANGE);
    }
}

void opt_unit(const char *prog, int argc, char **argv)
{
    if (argc < 3) {
        umsg_err("%s: requires '-u <unitid>' as argument\n", prog);
        park(EX_REQARG);
        return;
    }
    // Stored as read, with no range check here; evt_selcmd's -1 stays when no -u is given.
    evt_cmd[0].unitid = strtonum(argv[2], 10);
}

// evt_option asks this for each option, because the mode can be forced and is not fixed by the
// command name.
bool refused_for_nexalf(uint32_t cmd)
{
    return cmd == EVT_DUOFRESH || cmd == EVT_SITEGRAB || cmd == EVT_DUODRAIN || cmd == EVT_SITEYIELD;
}

} // namespace

uint32_t evt_cmdcode(const char *prog)
{
    for (const cmdname &c : cmd_names)
        if (std::strcmp(prog, c.lower) == 0 || std::strcmp(prog, c.upper) == 0) return c.code;
    // evt_selcmd stores this code without complaint; evt_option reports the unknown name when the
    // first option arrives.
    return EVT_UNKNOWN;
}

// Base 0 leaves a prefix such as 0x to strtonum, but a zero followed by a digit forces decimal, so
// "0064" is 64 and not the octal 52. A sign is skipped for this test and still passed on.
int evt_numword(const char *text)
{
    const char *p = text;
    if (*p == '+' || *p == '-') p++;
    int base = (p[0] == '0' && p[1] >= '0' && p[1] <= '9') ? 10 : 0;
    return strtonum(text, base);
}

// The record holds just an id, 1 for the table and 0 for none, so copying or clearing a record
// does not touch the table pointer.
void evt_setauth(evt_cmdrec *r, auth_unit *table)
{
    evt_authtbl = table;
    r->authid = table != nullptr ? 1 : 0;
}

// Gives null for a record whose id is not 1, even while a table is held; evt_selcmd clears the id
// with the rest of record 0.
auth_unit *evt_auth(const evt_cmdrec *r) { return r->authid == 1 ? evt_authtbl : nullptr; }

// Leaves plain zeros, not the -1 defaults that mean "not given", so evt_selcmd must run before
// options are read again.
void evt_reset()
{
    std::memset(evt_cmd, 0, sizeof evt_cmd);
    evt_optrc = 0;
    evt_optgiven = 0;
    evt_authtbl = nullptr;
}

// Must run before evt_option: it clears the last command's options and parked error and sets the
// defaults the option handlers build on.
int evt_selcmd(const char *prog, int *)
{
    evt_cmdrec &r = evt_cmd[0];
    std::memset(&r, 0, sizeof r);
    // A forced mode of 255 means none is forced, and the general copy mode applies.
    r.copymode = ctl_forcemode != 255 ? ctl_forcemode : ctl_copymode;
    bool old_dopt = std::getenv("USE_OLD_DOPT") != nullptr || old_dopt_marker();
    // Decides which MU# range -d uses. The old rule follows the mode of this command, the other
    // the general mode; the two differ when a mode is forced.
    r.doptmode = old_dopt ? r.copymode : ctl_copymode;
    // -1 stands for "not given" here and below, since 0 is a valid MU# and a valid time-out.
    r.mun = -1;
    r.unitid = -1;
    r.msgon = 1;
    r.timeout = -1;
    r.interval = -1;
    r.command = evt_cmdcode(prog);
    evt_optgiven = 0;
    evt_optrc = 0;
    // Copied last so that the second target starts with the same command, modes and defaults; a
    // default set after this line would miss it.
    evt_cmd[1] = r;
    return 0;
}

// Handles one option per call: argv[0] is the command name, argv[1] the option word without its
// dash, and values start at argv[2], so the handlers read argc below 3 as no value. A nonzero
// return ends the option phase.
int evt_option(int argc, char **argv, int *)
{
    const char *prog = argv[0];
    const char *w = argv[1];
    evt_cmdrec &r = evt_cmd[0];
    if (r.command == EVT_UNKNOWN) {
        umsg_err("%s is unknown command\n", prog);
        return EX_UNWCMD;
    }
    if ((r.copymode & 1) && refused_for_nexalf(r.command)) {
        umsg_err("%s command cannot be used for NEXALF.\n", prog);
        return EX_UNWCMD;
    }
    if (w[0] != 'h' && w[0] != 'x' && w[0] != 'I' && std::strcmp(w, "nomsg") != 0) evt_optgiven = 1;

    switch (w[0]) {
    // -D needs no flag of its own: it has already set evt_optgiven, which is enough for execute to
    // run the command with its defaults.
    case 'D':
    case 'I': break;
    case 'F': opt_force(prog, w, argc, argv); break;
    // "-SS" sets a different flag from "-S"; letters after the second are not looked at.
    case 'S': r.flags |= w[1] == 'S' ? EVT_F_SVOLTKO2 : EVT_F_SVOLTKO; break;
    case 'a':
        if (std::strcmp(w, "allsnd") == 0) {
            r.flags |= EVT_F_ALLSND;
        } else {
            umsg_err("%s: requires '-allsnd' as argument\n", prog);
            park(EX_INVNAM);
        }
        break;
    case 'c': r.flags |= EVT_F_RMTCHK; break;
    case 'd': opt_dev(prog, w, argc, argv); break;
    case 'f': opt_fq(prog, w); break;
    case 'g': opt_group(prog, w, argc, argv); break;
    case 'h': evt_usage(prog); break;
    case 'j': opt_jid(prog, w, argc, argv); break;
    case 'l':
        // For other commands -l is accepted and ignored.
        if (r.command == EVT_DUOEXPECT || r.command == EVT_SITEGRAB) r.flags |= EVT_F_LOCAL;
        break;
    case 'm': opt_qmarker(prog, argc, argv); break;
    case 'n': opt_n(prog, w); break;
    case 'r':
        if (std::strcmp(w, "resevt") == 0) {
            r.flags |= EVT_F_RESEVT;
        } else {
            umsg_err("%s: requires '-resevt' as argument\n", prog);
            park(EX_INVNAM);
        }
        break;
    case 's': opt_status(prog, w, argc, argv); break;
    case 't': opt_timeout(prog, argc, argv); break;
    case 'u': opt_unit(prog, argc, argv); break;
    case 'x': return xcmd_exec(argc, argv);
    default:
        umsg_err("%s: -%s is unknown option\n", prog, w);
        // The error is parked before the usage is printed, so the following options are still
        // checked.
        park(EX_UNWOPT);
        evt_usage(prog);
        break;
    }
    return 0;
}

// Prints nothing once messages are off, so "-nomsg -h" is silent while "-h -nomsg" shows the text.
// The mode shown is the record's, including a change by an earlier -F.
void evt_usage(const char *prog)
{
    if (ctl_msgon != 1) return;
    uint32_t cmd = evt_cmd[0].command;
    std::printf("Model  : %s\n", model_name());
    std::printf("Ver&Rev: %s\n", version_text());
    std::printf("Usage  : %s [options] for %s\n", prog, mode_name(evt_cmd[0].copymode));
    std::printf(" -h     Help/Usage\n");
    std::printf(" %s[#]  Set to QARNMINST#\n", "-I");
    std::printf(" %s[#] or %s[#] Set to QARN mode [and QARNMINST#]\n", "-IQ", "-IQA");
    std::printf(" %s[#] or %s[#] Set to XALF mode [and QARNMINST#]\n", "-IX", "-IXA");
    std::printf(" -z     Set to the interactive mode\n");
    std::printf(" -zx    Set to the interactive mode and QARNM monitoring\n");
    std::printf(" -q     Quit(Return to main())\n");
    std::printf(" -xh    Help/Usage for SUB commands\n");
    std::printf(" -x <command> <arg> ... Specify the SUB command\n");

    // siteyield is left out because it prints its own target lines with the s forms, and duowatch
    // because it needs no target.
    if (cmd == EVT_DUOEXPECT || cmd == EVT_DUOPROBE || cmd == EVT_DUOFRESH || cmd == EVT_SITEGRAB ||
        cmd == EVT_DUODRAIN) {
        std::printf(" -g <group>    Specify the group_name\n");
        std::printf(" -d <pair Vol> Specify the pair_volume_name\n");
        std::printf(" -d[g] <drive#(0-N)> [mun#] Specify the Physical drive# without '-g' "
                    "option\n");
        std::printf(" -d[g] <Seq#> <ldev#> [mun#] Specify the LDEV# in the RAID without '-g' "
                    "option\n");
        std::printf(" -nomsg        Not display message of %s\n", prog);
    }

    // Shared by duoexpect and duoprobe, the two commands opt_force accepts; keep the two places in
    // step.
    auto force_lines = [] {
        std::printf(" -F%s [mun#]   Specify the force operation for cascading %s/JV_VOL\n", "QARN", "QARN");
        std::printf(" -F%s [mun#]   Specify the force operation for cascading %s_VOL\n", "XALF", "XALF");
    };
    switch (cmd) {
    case EVT_DUOEXPECT:
        std::printf(" -nowait[s]    Set to the No_wait_mode\n");
        std::printf(" -s <status>...  Specify the status_name(smpl/copy/pair/psus/psuse(psue)) "
                    "for waiting on PVOL\n");
        std::printf(" -ss <status>... Specify the status_name(smpl/copy/pair/ssus/psuse(psue)) "
                    "for waiting on SVOL\n");
        std::printf(" -t <timeout> [interval] Specify the Wait_time\n");
        std::printf(" -l            Specify the local only\n");
        force_lines();
        break;
    case EVT_DUODRAIN:
        std::printf(" -nowait       Set to the No_wait_mode\n");
        std::printf(" -t <timeout>  Specify the Wait_time at 100ms\n");
        std::printf(" -m <Q-Marker> Specify the Q-Marker in hexadecimal\n");
        std::printf(" -fq           Displays the number of remaining Q-Marker in CTG.\n");
        break;
    case EVT_DUOWATCH:
        std::printf(" -D          Set to the Default_mode\n");
        std::printf(" -allsnd     Set to the All_send_mode\n");
        std::printf(" -resevt     Set to the Reset_mode \n");
        std::printf(" -nowait     Set to the No_wait_mode\n");
        std::printf(" -s <status> ...  Specify the status_name(smpl/copy/pair/psus/psuse(psue))\n");
        break;
    case EVT_DUOPROBE:
        std::printf(" -c            Specify the Remote_volume_check\n");
        std::printf(" -ss           Specify the Encode of pair_status\n");
        force_lines();
        break;
    case EVT_SITEGRAB:
        std::printf(" -S            Specify the SVOL-Takeover\n");
        std::printf(" -l            Specify the takeover by the PVOL host only\n");
        std::printf(" -t <timeout>  Specify the Wait_time\n");
        break;
    case EVT_SITEYIELD:
        std::printf(" -g[s] <group>    Specify the group_name\n");
        std::printf(" -d[s] <pair Vol> Specify the pair_volume_name\n");
        std::printf(" -d[g][s] <drive#(0-N)> [mun#] Specify the Physical drive# without '-g' "
                    "option\n");
        std::printf(" -d[g][s] <Seq#> <ldev#> [mun#] Specify the LDEV# in the RAID without '-g' "
                    "option\n");
        std::printf(" -nomsg        Not display message of %s\n", prog);
        std::printf(" -t <timeout>  Specify the Wait_time for duomend\n");
        std::printf(" -jp <jid> -js <jid> Specify the journal group ID for JV\n");
        break;
    // An unknown command gets just the general lines above.
    default: break;
    }
}
