// The stand-in duomend's one form that acts on the arrays: "duomend -g group [-d volume]
// -swaps [-c pace]", the swap resync of the local S-VOLs that the pages give for a group
// left half taken over. It runs the executor's swap resync through the local manager, as the
// last step of a swap takeover does, and exits with its result by the exit-code table. It
// logs in to no array: an array that asks for a login refuses it.
#include "standin/sratools/sratool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "osd/hostroot.h"
#include "pairop/pairop.h"

namespace {

int32_t log_to_stderr(const char *text)
{
    std::fputs(text, stderr);
    return 0;
}

int usage(const char *name, const char *why, const char *what)
{
    std::fprintf(stderr, "%s: %s%s\nusage: %s -g group [-d volume] -swaps [-c pace]\n", name, why, what, name);
    return 2;
}

} // namespace

bool sratool_is_swaps(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "-swaps")) return true;
    return false;
}

int sratool_swaps(const char *name, int argc, char **argv)
{
    const char *group = nullptr, *volume = nullptr;
    int pace = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-swaps") continue;
        if ((a == "-g" || a == "-d" || a == "-c") && i + 1 >= argc) return usage(name, a.c_str(), " needs a value");
        if (a == "-g")
            group = argv[++i];
        else if (a == "-d")
            volume = argv[++i];
        else if (a == "-c") {
            char *end = nullptr;
            const long c = std::strtol(argv[++i], &end, 10);
            if (*end || end == argv[i] || c < 1 || c > 15) return usage(name, "-c takes a pace of 1 to 15: ", argv[i]);
            pace = int(c);
        } else
            return usage(name, "unknown option for -swaps: ", argv[i]);
    }
    if (!group) return usage(name, "-swaps needs -g group", "");
    if (std::strlen(group) >= sizeof(pairop_rec::group) || (volume && std::strlen(volume) >= sizeof(pairop_rec::volume)))
        return usage(name, "name too long", "");
    if (hostroot_fits() != 0) return 1;
    qarndg_setlogout(log_to_stderr, nullptr);
    if (cm_open() != 0) {
        std::fprintf(stderr, "%s: %s\n", name, ex_name(EX_ATTQAR));
        return EX_ATTQAR & 0xFF;
    }
    int rc = qarndg_cmdinit();
    qarndg_setlogout(log_to_stderr, nullptr);
    if (rc == 0) {
        pairop_rec op;
        std::memset(&op, 0, sizeof op);
        op.type = PT_SWAPRESYNC;
        op.target = volume ? PO_TGT_VOLUME : PO_TGT_GROUP;
        op.muno = -1;
        op.timeout = -1;
        op.pace = uint8_t(pace + 128);
        op.reqarg1 = 1;
        std::snprintf(op.group, sizeof op.group, "%s", group);
        std::snprintf(op.volume, sizeof op.volume, "%s", volume ? volume : "");
        rc = pairop_exec(name, &op);
        qarndg_exit();
    } else {
        rc = EX_ATTDBG;
    }
    cm_close();
    if (rc < 0) std::fprintf(stderr, "%s: %s\n", name, ex_name(rc));
    return rc & 0xFF;
}
