// Fuzz target: VXSRA's readers of its tools' output, through the real pipes: every tool is a
// small script that prints the input, and the first input byte chooses the reader: the
// array list and group list of arrayinfo, the array discovery, the LUN discovery, and the
// failover and test-failover checks (each command's column rules, the WWN and number
// conversions). What they accept is written as the response (to the null device), so the
// escaping runs too.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sra/sra.h"

namespace {

std::string out_path;

void setup()
{
    char tmpl[] = "/tmp/f_sra_tools-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    const std::string dir = tmpl;
    ::mkdir((dir + "/QARNM").c_str(), 0755);
    ::mkdir((dir + "/QARNM/etc").c_str(), 0755);
    out_path = dir + "/out";
    for (const char *t :
         {"arrayinfo", "duoshow", "duobreak", "duomend", "guardarm", "mgrlaunch", "mgrhalt", "sitegrab"}) {
        const std::string p = dir + "/QARNM/etc/" + t + ".exe";
        FILE *f = std::fopen(p.c_str(), "w");
        if (!f) std::abort();
        std::fprintf(f, "#!/bin/sh\nexec /bin/cat '%s'\n", out_path.c_str());
        std::fclose(f);
        ::chmod(p.c_str(), 0755);
    }
    ::setenv("QARNMROOT", dir.c_str(), 1);
    sra_reset("VXSRA");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = (setup(), true);
    (void)init;
    if (size < 2 || size > 16384) return 0;
    FILE *f = std::fopen(out_path.c_str(), "w");
    if (!f) return 0;
    std::fwrite(data + 2, 1, size - 2, f);
    std::fclose(f);
    static FILE *null = std::fopen("/dev/null", "w");
    g_sra.rspfp = null;
    g_sra.loglvl = 0;
    sra_command cmd;
    cmd.arrayid = "64034";
    const int mu = data[1] % 4;
    for (const char *k : {"256", "257", "4095"}) {
        rlun_ent e;
        e.key = k;
        e.ldev = std::atoi(k);
        cmd.keys.push_back(e);
    }
    switch (data[0] % 6) {
    case 0: {
        std::vector<array_ent> arrays;
        arrayinfo_l_exe(arrays);
        break;
    }
    case 1: {
        std::vector<group_ent> groups;
        arrayinfo_g_exe(groups);
        break;
    }
    case 2:
        disarray_exe(cmd, -1);
        disarray_xml(cmd);
        break;
    case 3:
        dislun_exe(cmd);
        dislun_xml(cmd);
        break;
    case 4:
        failover_chk(cmd.keys, 64034, mu);
        failover_xml(cmd);
        break;
    default:
        testfailover_exe(cmd);
        testfailover_xml(cmd);
        break;
    }
    return 0;
}
