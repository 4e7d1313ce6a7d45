// The VXSRA tool stand-ins: output rows, exit codes and the record of each run.
#include "standin/sratools/sratool.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "osd/hostroot.h"
#include "standin/scenario.h"

const char *const sratool_envvars[] = {"QARNMINST",  "QARNC_LOG", "QARNMDSPSIDE",
                                       "QARNMFCTBL", "QARNMPERM", "QARNM_EVERYCLI"};
const int sratool_nenvvars = 6;

namespace {

struct tool_run {
    const char *name;
    std::vector<std::string> args; // argv[1..]
    std::string joined;            // " a b c " for word matching
    scenario scn;
};

// Whether standard output is read (a pipe or file), not the null device: a check run for its
// exit code and a list read may have the same arguments.
bool stdout_read()
{
    struct stat out {
    }, null{};
    if (::fstat(1, &out) != 0 || ::stat("/dev/null", &null) != 0) return true;
    return !(S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev);
}

// match="w1 w2" holds when the words stand side by side in the arguments; piped=1 / 0 when
// standard output is read / discarded.
bool matches(const tool_run &t, const scn_record &r)
{
    if (r.has("tool") && r.get("tool") != t.name) return false;
    if (r.has("piped") && (r.num("piped", 0) != 0) != stdout_read()) return false;
    if (!r.has("match")) return true;
    return t.joined.find(" " + r.get("match") + " ") != std::string::npos;
}

int arg_index(const tool_run &t, const char *word)
{
    for (size_t i = 0; i < t.args.size(); ++i)
        if (t.args[i] == word) return static_cast<int>(i);
    return -1;
}

// The instance the run addresses: -IQn / -IXn, else QARNMINST, else -1.
int run_inst(const tool_run &t)
{
    for (const auto &a : t.args)
        if ((a.rfind("-IQ", 0) == 0 || a.rfind("-IX", 0) == 0) && a.size() > 3)
            return std::atoi(a.c_str() + 3);
    const char *e = std::getenv("QARNMINST");
    return e ? std::atoi(e) : -1;
}

bool inst_ok(const tool_run &t, const scn_record &r)
{
    return !r.has("inst") || r.num("inst", -1) == run_inst(t);
}

const std::string &val(const scn_record &r, const char *key, const std::string &def)
{
    return r.has(key) ? r.get(key) : def;
}

// The pair-display columns 1 to 20 of one volume (duoshow -fw / -fwe, -d).
void print_pairvol(const scn_record &v, bool ext)
{
    static const std::string dash = "-";
    std::printf("%s %s L %s %s %s %s %s %s %s %s %s %s", val(v, "group", std::string("G")).c_str(),
                val(v, "pairvol", "dev" + v.get("ldev")).c_str(),
                val(v, "pwwn", std::string("5AC0FFEE12345600")).c_str(),
                val(v, "lu", std::string("0")).c_str(), v.get("serial").c_str(), v.get("ldev").c_str(),
                val(v, "ps", std::string("P-VOL")).c_str(), val(v, "status", std::string("PAIR")).c_str(),
                val(v, "fence", std::string("NEVER")).c_str(), val(v, "peer_serial", dash).c_str(),
                val(v, "peer_ldev", dash).c_str(), val(v, "m", dash).c_str());
    if (ext)
        std::printf(" %s - - - - - %s", val(v, "ctg", dash).c_str(),
                    val(v, "lwwn", std::string("6AC0FFEE00000000000000000000ABCD")).c_str());
    std::printf("\n");
}

void out_arrayinfo(const tool_run &t)
{
    if (arg_index(t, "-l") >= 0) {
        std::printf("Num Device U P PID Serial Model Micro\n");
        int n = 0;
        for (const scn_record *r : t.scn.all("sra_array")) {
            if (!inst_ok(t, *r)) continue;
            std::printf("%d CMD-%s %d - 0 %s %s %s\n", n, r->get("serial").c_str(), n,
                        r->get("serial").c_str(), val(*r, "model", std::string("M")).c_str(),
                        val(*r, "micro", std::string("80-01-01")).c_str());
            ++n;
        }
    } else if (arg_index(t, "-g") >= 0) {
        std::printf("Num Group Kind Serial Devs Inst State\n");
        int n = 1;
        for (const scn_record *r : t.scn.all("sra_group")) {
            if (!inst_ok(t, *r)) continue;
            std::printf("%d %s %s %s 1 %d OK\n", n++, r->get("name").c_str(),
                        val(*r, "kind", std::string("REMOTE")).c_str(),
                        val(*r, "serial", std::string("0")).c_str(), run_inst(t));
        }
    }
}

// The state of an in-system test copy that duobreak or duomend -IX changed: a file in
// SRATOOLS_STATE holding its own line's status and its copy line's status; "" when none.
std::string tcopy_marker(const std::string &serial, const std::string &ldev, const std::string &mu)
{
    const char *d = std::getenv("SRATOOLS_STATE");
    if (!d || !*d) return "";
    return std::string(d) + "/tcopy-" + serial + "-" + ldev + "-" + mu;
}

// The two statuses of a test copy: the state's when a split or resync set them, else the
// record's.
std::pair<std::string, std::string> tcopy_status(const scn_record &v, const std::string &mu)
{
    std::pair<std::string, std::string> st{val(v, "status", std::string("PAIR")),
                                           val(v, "tstatus", std::string("PAIR"))};
    const std::string m = tcopy_marker(v.get("serial"), v.get("ldev"), mu);
    if (FILE *fp = m.empty() ? nullptr : std::fopen(m.c_str(), "r")) {
        char own[16] = "", copy[16] = "";
        if (std::fscanf(fp, "%15s %15s", own, copy) == 2) st = {own, copy};
        std::fclose(fp);
    }
    return st;
}

// duobreak / duomend -IX -l ... -d|-dg serial ldev mu: the split or resync of the key's test
// copy, or with -dg of every test copy of its consistency group on that array under the MU#,
// as the real tools act on a group. The key's display then shows it (P-VOL PSUS, copy SSUS
// after a split; PAIR after a resync).
void act_tcopies(const tool_run &t, bool split)
{
    int d = arg_index(t, "-d");
    const bool group = d < 0 && (d = arg_index(t, "-dg")) >= 0;
    if (d < 0 || d + 3 >= static_cast<int>(t.args.size())) return;
    const std::string &serial = t.args[d + 1], &ldev = t.args[d + 2], &mu = t.args[d + 3];
    const auto at = [&](const scn_record &r) {
        return r.get("serial") == serial && (!r.has("mu") || r.get("mu") == mu);
    };
    std::string ctg;
    for (const scn_record *v : t.scn.all("sra_tcopy"))
        if (at(*v) && v->get("ldev") == ldev) ctg = val(*v, "ctg", std::string("-"));
    for (const scn_record *v : t.scn.all("sra_tcopy")) {
        if (!at(*v)) continue;
        const bool key = v->get("ldev") == ldev;
        if (!key && !(group && ctg != "-" && val(*v, "ctg", std::string("-")) == ctg)) continue;
        const std::string m = tcopy_marker(serial, v->get("ldev"), mu);
        if (FILE *fp = m.empty() ? nullptr : std::fopen(m.c_str(), "w")) {
            std::fprintf(fp, "%s\n", split ? "PSUS SSUS" : "PAIR PAIR");
            std::fclose(fp);
        }
    }
}

void out_duoshow(const tool_run &t)
{
    const bool ext = arg_index(t, "-fwe") >= 0;
    const int g = arg_index(t, "-g");
    const int d = arg_index(t, "-d");
    const bool local = !t.args.empty() && t.args[0].rfind("-IX", 0) == 0;
    if (g >= 0 && g + 1 < static_cast<int>(t.args.size())) {
        std::printf("Group PairVol L/R Port_WWN LU Seq# LDEV# P/S Status Fence P-Seq# P-LDEV# M%s\n",
                    ext ? " CTG JID AP EM E-Seq# E-LDEV# LUN_WWN" : "");
        for (const scn_record *v : t.scn.all("sra_vol"))
            if (v->get("group") == t.args[g + 1] && inst_ok(t, *v)) print_pairvol(*v, ext);
        return;
    }
    if (d < 0 || d + 3 >= static_cast<int>(t.args.size())) return;
    const std::string &serial = t.args[d + 1];
    const std::string &ldev = t.args[d + 2];
    const std::string &mu = t.args[d + 3];
    auto same = [&](const scn_record &r) {
        // A record without mu= stands for the volume under every MU#.
        return r.get("serial") == serial && r.get("ldev") == ldev && (!r.has("mu") || r.get("mu") == mu);
    };
    if (!local) {
        std::printf("Group PairVol L/R Port_WWN LU Seq# LDEV# P/S Status Fence P-Seq# P-LDEV# M"
                    " CTG JID AP EM E-Seq# E-LDEV# LUN_WWN\n");
        for (const scn_record *v : t.scn.all("sra_vol"))
            if (same(*v)) print_pairvol(*v, true);
        return;
    }
    // The in-system display: the key's own line (L), then its test copy's line (R).
    std::printf("Group PairVol L/R Port_WWN LU M Seq# LDEV# P/S Status %% P-LDEV# M CTG CM EM"
                " E-Seq# E-LDEV# LUN_WWN\n");
    for (const scn_record *v : t.scn.all("sra_tcopy")) {
        if (!same(*v)) continue;
        const std::string grp = val(*v, "group", std::string("TG"));
        const auto [own_status, copy_status] = tcopy_status(*v, mu);
        std::printf("%s own L %s 0 %s %s %s S-VOL %s 100 %s - - - - - - %s\n", grp.c_str(),
                    val(*v, "pwwn", std::string("5AC0FFEE12345600")).c_str(), mu.c_str(), serial.c_str(),
                    ldev.c_str(), own_status.c_str(), val(*v, "tldev", std::string("-")).c_str(),
                    val(*v, "lwwn", std::string("6AC0FFEE00000000000000000000ABCD")).c_str());
        std::printf("%s copy R %s %s %s %s %s %s %s 100 %s - %s %s - - - %s\n", grp.c_str(),
                    val(*v, "tpwwn", std::string("5AC0FFEE12345601")).c_str(),
                    val(*v, "tlu", std::string("1")).c_str(), mu.c_str(), serial.c_str(),
                    val(*v, "tldev", std::string("0")).c_str(), val(*v, "tps", std::string("S-VOL")).c_str(),
                    copy_status.c_str(), ldev.c_str(), val(*v, "ctg", std::string("-")).c_str(),
                    val(*v, "cmode", std::string("N")).c_str(),
                    val(*v, "tlwwn", std::string("6AC0FFEE00000000000000000000DCBA")).c_str());
    }
}

// Manager instances: an instance named by a sra_inst record answers while its record says
// up=1 or mgrlaunch has started it (a marker file in SRATOOLS_STATE); an instance that no
// record names always answers.
std::string inst_marker(int inst)
{
    const char *d = std::getenv("SRATOOLS_STATE");
    if (!d || !*d) return "";
    return std::string(d) + "/inst" + std::to_string(inst) + ".up";
}

bool inst_up(const tool_run &t, int inst, int *down_rc)
{
    for (const scn_record *r : t.scn.all("sra_inst")) {
        if (r->num("num", -2) != inst) continue;
        *down_rc = static_cast<int>(r->num("rc", 251));
        if (r->num("up", 0)) return true;
        const std::string m = inst_marker(inst);
        if (m.empty()) return false;
        if (FILE *fp = std::fopen(m.c_str(), "r")) {
            std::fclose(fp);
            return true;
        }
        return false;
    }
    return true;
}

// mgrlaunch and mgrhalt take the instance as their first argument, else from QARNMINST.
int launch_inst(const tool_run &t)
{
    if (!t.args.empty() && !t.args[0].empty() && t.args[0][0] >= '0' && t.args[0][0] <= '9')
        return std::atoi(t.args[0].c_str());
    const char *e = std::getenv("QARNMINST");
    return e ? std::atoi(e) : -1;
}

int run_launch(const tool_run &t, bool launch)
{
    const int inst = launch_inst(t);
    int down_rc = 0;
    const bool up = inst_up(t, inst, &down_rc);
    const std::string m = inst_marker(inst);
    if (launch) {
        if (up) return 1; // nothing to start
        if (FILE *fp = m.empty() ? nullptr : std::fopen(m.c_str(), "w")) std::fclose(fp);
        return 0;
    }
    if (!m.empty()) std::remove(m.c_str());
    return 0;
}

void append_record(const tool_run &t)
{
    const char *path = std::getenv("SRATOOLS_RECORD");
    if (!path || !*path) return;
    if (FILE *fp = std::fopen(path, "a")) {
        std::fprintf(fp, "%s\n", sratool_record_line(t.name, t.args).c_str());
        std::fclose(fp);
    }
}

// The option words that VXSRA gives the suite's programs; -IQ and -IX may carry an instance.
bool known_option(const std::string &a)
{
    static const char *const words[] = {"-CLI", "-S", "-d", "-dg", "-fq", "-fw",
                                        "-fwe", "-g", "-l", "-rw", "-t",  "-vg"};
    for (const char *w : words)
        if (a == w) return true;
    if (a.rfind("-IQ", 0) != 0 && a.rfind("-IX", 0) != 0) return false;
    return a.find_first_not_of("0123456789", 3) == std::string::npos;
}

void usage(FILE *fp, const char *name)
{
    std::fprintf(fp,
                 "usage: %s [-IQ[N] | -IX[N]] [option [value...]...]\n"
                 "  the stand-in of %s as VXSRA runs it: prints the rows of the sra_ records of\n"
                 "  SRATOOLS_SCENARIO (else DUO_SCENARIO) and exits with the scenario's code;\n"
                 "  each run is appended to SRATOOLS_RECORD\n"
                 "  options: -CLI -S -d -dg -fq -fw -fwe -g -l -rw -t -vg\n"
                 "  -h  this text\n",
                 name, name);
}

} // namespace

std::string sratool_record_line(const char *name, const std::vector<std::string> &args)
{
    std::string line = name;
    for (const auto &a : args) line += "\t" + a;
    line += "\t--env--";
    for (int i = 0; i < sratool_nenvvars; ++i)
        if (const char *v = std::getenv(sratool_envvars[i]))
            line += std::string("\t") + sratool_envvars[i] + "=" + v;
    return line;
}

int sratool_main(const char *name, int argc, char **argv)
{
    if (argc == 2 && !std::strcmp(argv[1], "-h")) {
        usage(stdout, name);
        return 0;
    }
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && !known_option(argv[i])) {
            std::fprintf(stderr, "%s: unknown option %s\n", name, argv[i]);
            usage(stderr, name);
            return 2;
        }
    if (hostroot_fits() != 0) return 1;
    tool_run t;
    t.name = name;
    for (int i = 1; i < argc; ++i) t.args.emplace_back(argv[i]);
    t.joined.assign(1, ' ');
    for (const auto &a : t.args) {
        t.joined += a;
        t.joined += ' ';
    }
    append_record(t);

    const char *path = std::getenv("SRATOOLS_SCENARIO");
    if (!path) path = std::getenv("DUO_SCENARIO");
    if (path && *path) {
        std::string err;
        if (scn_load(path, t.scn, &err) != 0) {
            std::fprintf(stderr, "%s: scenario %s: %s\n", name, path, err.c_str());
            return 1;
        }
    }
    // Something on standard error, so tests can see where a child's errors go.
    std::fprintf(stderr, "%s: stand-in run:%s\n", name, t.joined.c_str());

    // The scenario's exit code for this run (sra_rc), else the instance and launch state.
    const scn_record *rc_rec = nullptr;
    for (const scn_record *r : t.scn.all("sra_rc"))
        if (!rc_rec && matches(t, *r)) rc_rec = r;
    const bool launch = !std::strcmp(name, "mgrlaunch"), halt = !std::strcmp(name, "mgrhalt");
    if (launch || halt) {
        if (!rc_rec) return run_launch(t, launch);
        const int64_t rc = rc_rec->num("rc", 0);
        if (launch && (rc == 0 || rc == 4)) run_launch(t, true);
        return static_cast<int>(rc);
    }
    int down_rc = 0;
    if (!rc_rec && (!std::strcmp(name, "arrayinfo") || !std::strcmp(name, "duoshow")) &&
        !inst_up(t, run_inst(t), &down_rc))
        return down_rc;

    // Output: the rows of the scenario (unless a matching sra_raw says only=1), then the
    // matching raw lines.
    bool raw_only = false;
    for (const scn_record *r : t.scn.all("sra_raw"))
        if (matches(t, *r) && r->num("only", 0)) raw_only = true;
    if (!raw_only && !(rc_rec && rc_rec->num("silent", 0))) {
        if (!std::strcmp(name, "arrayinfo"))
            out_arrayinfo(t);
        else if (!std::strcmp(name, "duoshow"))
            out_duoshow(t);
    }
    for (const scn_record *r : t.scn.all("sra_raw"))
        if (matches(t, *r)) std::printf("%s\n", r->get("line").c_str());
    std::fflush(stdout);

    if (rc_rec) return static_cast<int>(rc_rec->num("rc", 0));
    const bool split = !std::strcmp(name, "duobreak");
    if ((split || !std::strcmp(name, "duomend")) && !t.args.empty() && t.args[0].rfind("-IX", 0) == 0)
        act_tcopies(t, split);
    if (!std::strcmp(name, "sitegrab"))
        if (const char *e = std::getenv("SITEGRAB_RC")) return std::atoi(e);
    return 0;
}
