// mgrsim: the manager program. Serves the manager mailslot of one instance (QARNMINST,
// QARNMDOM, or -i/-d) under the emulation root and its address for the other managers (its
// service=, else 31001 + instance), on the manager side over the arrays of a scenario file
// that the array host (`disksim -a` on the same scenario) serves, until TERM, INT, HUP or a
// debug shutdown request. With --print-conf it writes the instance's qarnm.conf instead;
// --read-conf prints what a qarnm.conf holds; --showpair sends one SHOWPAIR through the
// command exchange to a unit's command devices that disksim serves; --verify-conf reads and
// verifies the instance's qarnm.conf against those devices; --handlers says which message
// types the manager side serves.
//
//   mgrsim -s SCENARIO [-i INSTANCE] [-d DOMAIN] [--print-conf]
//   mgrsim -s SCENARIO [-i INSTANCE] [-d DOMAIN] [-m MU] --showpair UNIT LDEV
//   mgrsim -s SCENARIO [-i INSTANCE] [-d DOMAIN] --verify-conf
//   mgrsim --read-conf FILE
//   mgrsim --handlers
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/names.h"
#include "mgr/server/debugsrv.h"
#include "osd/hostroot.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"
#include "standin/mgrsim/conf.h"
#include "standin/mgrsim/mgrsim.h"
#include "standin/mgrsim/remote.h"
#include "standin/mgrsim/showpair.h"
#include "standin/mgrsim/verify.h"
#include "standin/scenario.h"

namespace {
// TERM, INT and HUP go to the manager's shutdown handler, which only records the signal and
// sets the stop event; the main loop does the closing (mgrsim_manager_run).
void on_signal(int sig) { qarnmshutdown(sig); }

const char usage_text[] =
    "usage: mgrsim -s SCENARIO [-i INSTANCE] [-d DOMAIN] [--print-conf]\n"
    "       mgrsim -s SCENARIO [-i INSTANCE] [-d DOMAIN] [-m MU] --showpair UNIT LDEV\n"
    "       mgrsim -s SCENARIO [-i INSTANCE] [-d DOMAIN] --verify-conf\n"
    "       mgrsim --read-conf FILE\n"
    "       mgrsim --handlers\n"
    "  serves the manager mailslot of one instance below DUO_SYSROOT and its address for\n"
    "  the other managers, as a manager over the arrays of SCENARIO (default DUO_SCENARIO)\n"
    "  that the array host (disksim -a SCENARIO) serves, until TERM, INT or a debug\n"
    "  shutdown request\n"
    "  -i INSTANCE  the instance (default QARNMINST, else the unnumbered instance)\n"
    "  -d DOMAIN    the domain (default QARNMDOM)\n"
    "  --print-conf writes the instance's qarnm.conf to standard output instead\n"
    "  --read-conf FILE  reads FILE as the manager's configuration and prints its tables\n"
    "  --verify-conf  reads and verifies the instance's qarnm.conf against the command devices\n"
    "               (served by disksim) and prints its units and devices\n"
    "  --showpair UNIT LDEV  sends a SHOWPAIR for the LDEV through the command exchange to\n"
    "               the unit's command devices (served by disksim) and prints the reply's\n"
    "               status, attribute and the device that answered\n"
    "  -m MU        the MU# of --showpair: 0..63 in-system copy, h0..h3 remote copy (0)\n"
    "  --handlers   prints, per message type, whether the manager side serves it (real)\n"
    "               or nothing does (none)\n"
    "  -h           this text\n";

int usage_error(const char *what, const std::string &arg)
{
    std::fprintf(stderr, "mgrsim: %s%s\n%s", what, arg.c_str(), usage_text);
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    const char *scen = std::getenv("DUO_SCENARIO");
    int inst = -2, dom = -1;
    bool print_conf = false;
    bool showpair = false;
    bool verify = false;
    long sp_unit = -1, sp_ldev = -1;
    int sp_mu = 0;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (a == "--print-conf") {
            print_conf = true;
            continue;
        }
        if (a == "--verify-conf") {
            verify = true;
            continue;
        }
        if (a == "--showpair") {
            if (i + 2 >= argc) return usage_error("a unit and an LDEV must follow ", a);
            char *end = nullptr;
            sp_unit = std::strtol(argv[++i], &end, 0);
            if (!*argv[i] || *end || sp_unit < 0) return usage_error("bad unit ", argv[i]);
            sp_ldev = std::strtol(argv[++i], &end, 0);
            if (!*argv[i] || *end || sp_ldev < 0 || sp_ldev > 0xFFFF) return usage_error("bad LDEV ", argv[i]);
            showpair = true;
            continue;
        }
        if (a == "-m") {
            if (i + 1 >= argc) return usage_error("a value must follow ", a);
            sp_mu = sim_mu_parse(argv[++i]);
            if (sp_mu < 0) return usage_error("bad MU# ", argv[i]);
            continue;
        }
        if (a == "--handlers") {
            if (argc != 2) return usage_error("--handlers takes nothing else", "");
            mgrsim_real_entries();
            mgrsim_handlers_print(stdout);
            return 0;
        }
        if (a == "--read-conf") {
            if (argc != 3) return usage_error("--read-conf takes one file and nothing else", "");
            return mgrsim_conf_print(argv[2], stdout, stderr);
        }
        if (a != "-s" && a != "-i" && a != "-d")
            return usage_error(a[0] == '-' ? "unknown option " : "unexpected argument ", a);
        if (i + 1 >= argc) return usage_error("a value must follow ", a);
        const char *value = argv[++i];
        if (a == "-s") {
            scen = value;
            continue;
        }
        char *end = nullptr;
        const long v = std::strtol(value, &end, 10);
        if (!*value || *end) return usage_error("a number must follow ", a);
        if (a == "-i")
            inst = static_cast<int>(v);
        else
            dom = static_cast<int>(v);
    }
    if (!scen) return usage_error("no scenario: give -s SCENARIO or set DUO_SCENARIO", "");
    if (hostroot_check() != 0) return 1;
    if (inst != -2) inst_set(inst);
    if (dom >= 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d", dom);
        setenv("QARNMDOM", buf, 1);
    }
    sim_model model;
    std::string err;
    if (sim_load(model, scen, &err) != 0) {
        scn_report("mgrsim", scen, err);
        return 1;
    }
    if (!sim_inst_get(model, inst_get(), dom_get())) {
        std::fprintf(stderr, "mgrsim: %s: no instance %d (domain %d)\n", scen, inst_get(), dom_get());
        return 1;
    }
    if (print_conf) {
        std::fputs(mgrsim_conf_text(model, *sim_inst_get(model, inst_get(), dom_get())).c_str(), stdout);
        return 0;
    }
    if (verify) return mgrsim_verify(model, *sim_inst_get(model, inst_get(), dom_get()), stdout, stderr);
    if (showpair)
        return mgrsim_showpair(model, *sim_inst_get(model, inst_get(), dom_get()), int(sp_unit), int(sp_ldev),
                               sp_mu, stdout, stderr);
    scenario scn;
    if (scn_load(scen, scn, &err) != 0) {
        scn_report("mgrsim", scen, err);
        return 1;
    }
    mgrsim_remote_corpus(scen);
    mgrsim_manager srv;
    // The stop event and the signal handlers come before the start: a signal during it ends
    // the manager in order once started, and whoever reads the ready line may send TERM at
    // once. The fault signals keep their actions (a sanitizer's among them).
    if (qarnmshutdown_init() != 0) {
        std::fprintf(stderr, "mgrsim: cannot create the stop event\n");
        return 1;
    }
    for (int sig : {OSD_SIGTERM, OSD_SIGINT, OSD_SIGHUP}) osd_signal(sig, on_signal, nullptr);
    if (mgrsim_start(srv, model, scn, inst_get(), dom_get(), stderr) != 0) {
        mgrsim_finish(srv);
        return 1;
    }
    const std::string who =
        inst_get() < 0 ? std::string("the unnumbered instance") : "instance " + std::to_string(inst_get());
    std::fprintf(stderr, "mgrsim: ready: %s (domain %d), mailslot %s\n", who.c_str(), dom_get(),
                 static_cast<const lcm_hdl *>(srv.ep)->me.name);
    mgrsim_manager_run(srv);
    mgrsim_finish(srv);
    return 0;
}
