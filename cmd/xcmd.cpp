// The -x sub-commands: the dispatcher, its usage text, and the environment and sleep tools.
//
// A sub-command runs while the options are parsed, before the command connects to its
// manager, so an environment change here takes effect for that connection. The device
// tools (scans, sync, mount, umount) live with the device layer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/ctlmain.h"
#include "lib/exitcode.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "osd/spawn.h"
#include "osd/sqarnmp.h"

namespace {

using xcmd_handler = int (*)(const char *prog, int argc, char **argv);

struct xcmd_ent {
    const char *name;
    xcmd_handler handler; // null: not built into this program yet
};

// Compared in this order.
const xcmd_ent xcmd_tbl[] = {
    {"mount", xcmd_mount},         {"umount", xcmd_umount},     {"umountd", xcmd_umount},
    {"sync", xcmd_sync},           {"syncd", xcmd_sync},        {"findcmddev", xcmd_findcmddev},
    {"drivescan", xcmd_drivescan}, {"portscan", xcmd_portscan}, {"setenv", xcmd_setenv},
    {"usetenv", xcmd_usetenv},     {"env", xcmd_env},           {"sleep", xcmd_sleep},
};

const char *const ldm_prefix[4] = {"\\Vol", "\\Dms", "\\Dmt", "\\Dmr"};

// The process state that depends on the environment, read again after a change.
void reread_env()
{
    ctl_copymode = std::getenv("QARNC_XALF") != nullptr ? 1 : 0;
    const char *inst = std::getenv("QARNMINST");
    inst_set(inst != nullptr ? strtonum(inst, 10) : -1);
}

int set_env(const char *name, const char *value)
{
    int rc = 0;
    if (osd_setenv(name, value) != 0) {
        qarndg_errreport();
        rc = EX_INVNAM;
    }
    reread_env();
    return rc;
}

} // namespace

int xcmd_exec(int argc, char **argv)
{
    const char *prog = argv[0];
    if (argc < 3) {
        xcmd_usage(prog);
        return argv[1][1] == 'h' ? 0 : EX_REQARG;
    }
    const char *sub = argv[2];
    for (const xcmd_ent &e : xcmd_tbl)
        if (std::strcmp(sub, e.name) == 0 && e.handler != nullptr) return e.handler(prog, argc - 2, argv + 2);
    umsg_err("-x %s is unknown command.\n", sub);
    return EX_UNWCMD;
}

int xcmd_usage(const char *prog)
{
    if (ctl_msgon != 1) return 0;
    const char *const *p = ldm_prefix;
    std::printf("Usage  :%s -x [command] arg ...\n", prog);
    std::printf(" -x %s  vaname value    Specify the variable Environment\n", "setenv");
    std::printf(" -x %s vaname          Specify the variable Environment\n", "usetenv");
    std::printf(" -x %s   time            Specify the time(sec)\n", "sleep");
    std::printf(" -x %s drive#(0-N)  Specify the Physical drive#\n", "findcmddev");
    std::printf(" -x %s  drive#(0-N)  Specify the Physical drive#\n", "drivescan");
    std::printf(" -x %s   port#(0-N)   Specify the Port# of the system\n", "portscan");
    std::printf(" -x %s[d]  A: C:\\DIR ...  Specify the Logical drives or the mounted directory\n", "sync");
    std::printf(" -x %s[d]  drive#         Specify the Physical drive#\n", "sync");
    std::printf(" -x %s[d]  all            Specify the ALL Logical drives\n", "sync");
    std::printf(" -x %s[d]  Volume#        Specify '%s# or %s# or %s# or %s# or Volume{}' as LDM "
                "Volume for Windows2000/2003/2008/2012\n",
                "sync", p[0], p[1], p[2], p[3]);
    std::printf(" -x %s  ......           waits the delayed IO for dismount after issued 'sync'\n", "syncd");
    std::printf(" -x %s                   Show mounted devices of the system\n", "mount");
    std::printf(" -x %s                     Show Variable Environment of the system\n", "env");
    std::printf(" -x %s[d] A:            Specify the Logical drive\n", "umount");
    std::printf(" -x %s[d] A:\\DIR        Specify the mounted directory\n", "umount");
    std::printf(" -x %s   ......        issues 'umount' after waited the delayed IO for dismount\n",
                "umountd");
    std::printf(" -x %s  A: hdisk# partition#   Specify the Logical drive and partition# of "
                "Physical drive#\n",
                "mount");
    std::printf(" -x %s  A: Volume#             Specify the Logical drive and '%s# or %s# or %s# "
                "or %s# or Volume{}' as LDM Volume# for Windows2000/2003/2008/2012\n",
                "mount", p[0], p[1], p[2], p[3]);
    std::printf(" -x %s  A:\\DIR  Volume#        Specify the directory and '%s# or %s# or %s# or "
                "%s# or Volume{}' as LDM Volume# for Windows2000/2003/2008/2012\n",
                "mount", p[0], p[1], p[2], p[3]);
    return 0;
}

int xcmd_setenv(const char *, int argc, char **argv)
{
    if (argc < 3) {
        umsg_err("%s: requires 'vaname' 'value' as argument.\n", argv[0]);
        return EX_REQARG;
    }
    return set_env(argv[1], argv[2]);
}

int xcmd_usetenv(const char *, int argc, char **argv)
{
    if (argc < 2) {
        umsg_err("%s: requires 'vaname' as argument.\n", argv[0]);
        return EX_REQARG;
    }
    return set_env(argv[1], ""); // an empty value removes the variable
}

int xcmd_env(const char *, int, char **)
{
    if (ctl_msgon != 1) return 0;
    for (const std::string &e : spawn_environ()) std::printf("%s\n", e.c_str());
    return 0;
}

int xcmd_sleep(const char *, int argc, char **argv)
{
    if (argc < 2) {
        umsg_err("%s: requires 'time(sec)' as argument.\n", argv[0]);
        return EX_REQARG;
    }
    // Seconds to ticks in 64 bits: a count that does not fit in 32 bits is refused like a
    // negative one.
    int64_t ticks = static_cast<int64_t>(strtonum(argv[1], 10)) * 100;
    if (ticks < 0 || ticks > INT32_MAX) return EX_ERANGE;
    osd_sleep(static_cast<int32_t>(ticks));
    return 0;
}
