// The stand-in pair tools' forms that act on the arrays, which VXSRA never gives (it always
// gives -IQ or -IX): the recoveries that duoctl(1) gives for a takeover or a rebuild cut short.
//   duomend -g group [-d volume] -swaps [-c pace]   swap resync of the local S-VOLs (type 15)
//   duomend -g group [-d volume] [-c pace]          resync of the suspended pairs (type 3)
//   duoform -g group [-d volume] -vl -f fence [CTGID] [-jp id] [-js id] [-c pace]
//                                                   create with the local side as P-VOL,
//                                                   copying in full (type 1)
// Each runs the executor's operation through the local manager of QARNMINST, in-process, as
// sitegrab and siteyield run their steps, and exits with its result by the exit-code table.
// None logs in to an array: an array that asks for a login refuses it.
#include "standin/sratools/sratool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/exitcode.h"
#include "lib/names.h"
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

bool is_create_tool(const char *name) { return !std::strcmp(name, "duoform"); }

const char *usage_text(const char *name)
{
    return is_create_tool(name) ? "-g group [-d volume] -vl -f fence [CTGID] [-jp id] [-js id] [-c pace]"
                                : "-g group [-d volume] [-swaps] [-c pace]";
}

int usage(const char *name, const char *why, const char *what)
{
    std::fprintf(stderr, "%s: %s%s\nusage: %s %s\n", name, why, what, name, usage_text(name));
    return 2;
}

// A number of lo to hi, the whole word; -1 when it is none.
long number(const char *s, long lo, long hi)
{
    char *end = nullptr;
    const long v = std::strtol(s, &end, 10);
    return (end == s || *end || v < lo || v > hi) ? -1 : v;
}

int fence_of(const std::string &s)
{
    static const struct {
        const char *name;
        int fence;
    } names[] = {{"never", FENCE_NEVER}, {"status", FENCE_STATUS}, {"data", FENCE_DATA},
                 {"error", FENCE_ERROR}, {"async", FENCE_ASYNC}};
    for (const auto &n : names)
        if (s == n.name) return n.fence;
    return -1;
}

// Runs one operation through the local manager; the exit status by the exit-code table.
int run_op(const char *name, pairop_rec *op)
{
    if (hostroot_fits() != 0) return 1;
    qarndg_setlogout(log_to_stderr, nullptr);
    if (cm_open() != 0) {
        std::fprintf(stderr, "%s: %s\n", name, ex_name(EX_ATTQAR));
        return EX_ATTQAR & 0xFF;
    }
    int rc = qarndg_cmdinit();
    qarndg_setlogout(log_to_stderr, nullptr);
    if (rc == 0) {
        rc = pairop_exec(name, op);
        qarndg_exit();
    } else {
        rc = EX_ATTDBG;
    }
    cm_close();
    if (rc < 0) std::fprintf(stderr, "%s: %s\n", name, ex_name(rc));
    return rc & 0xFF;
}

} // namespace

bool sratool_acts_on_arrays(const char *name, int argc, char **argv)
{
    if (is_create_tool(name)) return true;
    bool group = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-swaps")) return true;
        if (!std::strncmp(argv[i], "-IQ", 3) || !std::strncmp(argv[i], "-IX", 3)) return false;
        if (!std::strcmp(argv[i], "-g")) group = true;
    }
    return group;
}

int sratool_arrays(const char *name, int argc, char **argv)
{
    const bool create = is_create_tool(name);
    if (argc == 2 && !std::strcmp(argv[1], "-h")) {
        std::printf("usage: %s %s\n", name, usage_text(name));
        return 0;
    }
    const char *group = nullptr, *volume = nullptr;
    bool swaps = false, vl = false, paced = false;
    int pace = 3, fence = -1;
    long ctgid = -1, pjnl = -1, sjnl = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool valued = a == "-g" || a == "-d" || a == "-c" || (create && (a == "-f" || a == "-jp" || a == "-js"));
        if (valued && i + 1 >= argc) return usage(name, a.c_str(), " needs a value");
        if (a == "-g") {
            group = argv[++i];
        } else if (a == "-d") {
            volume = argv[++i];
        } else if (a == "-c") {
            const long c = number(argv[++i], 1, 15);
            if (c < 0) return usage(name, "-c takes a pace of 1 to 15: ", argv[i]);
            pace = int(c);
            paced = true;
        } else if (!create && a == "-swaps") {
            swaps = true;
        } else if (create && a == "-vl") {
            vl = true;
        } else if (create && a == "-f") {
            fence = fence_of(argv[++i]);
            if (fence < 0) return usage(name, "-f takes never, status, data, error or async: ", argv[i]);
            // An asynchronous pair is always in a consistency group: its CTGID may follow.
            if (fence == FENCE_ASYNC && i + 1 < argc && argv[i + 1][0] != '-') {
                ctgid = number(argv[++i], 0, 255);
                if (ctgid < 0) return usage(name, "a CTGID is 0 to 255: ", argv[i]);
            }
        } else if (create && (a == "-jp" || a == "-js")) {
            const long id = number(argv[++i], 0, 255);
            if (id < 0) return usage(name, "a journal id is 0 to 255: ", argv[i]);
            (a == "-jp" ? pjnl : sjnl) = id;
        } else {
            return usage(name, "unknown option ", argv[i]);
        }
    }
    if (!group) return usage(name, "needs -g group", "");
    if (create && !vl) return usage(name, "needs -vl: the local volumes become the P-VOLs", "");
    if (create && fence < 0) return usage(name, "needs -f fence", "");
    if (std::strlen(group) >= sizeof(pairop_rec::group) || (volume && std::strlen(volume) >= sizeof(pairop_rec::volume)))
        return usage(name, "name too long", "");

    pairop_rec op;
    std::memset(&op, 0, sizeof op);
    op.target = volume ? PO_TGT_VOLUME : PO_TGT_GROUP;
    op.muno = -1;
    op.timeout = -1;
    op.pace = uint8_t(pace + 128);
    std::snprintf(op.group, sizeof op.group, "%s", group);
    std::snprintf(op.volume, sizeof op.volume, "%s", volume ? volume : "");
    if (create) {
        // Copy mode 1, the full copy: what the volume held before the pair was deleted is
        // not known to be the paired volume's, so nothing is taken as already copied.
        op.type = PT_CREATE_CM1;
        op.flags = PO_CREATE | PO_FENCECHG;
        op.pside = 1;
        op.fence = fence;
        op.reqarg1 = 1;
        if (ctgid >= 0) {
            op.flags |= PO_CTGID;
            op.ctgid = int32_t(ctgid);
        }
        if (pjnl >= 0) {
            op.flags |= PO_JP;
            op.pjnlid = uint8_t(pjnl);
        }
        if (sjnl >= 0) {
            op.flags |= PO_JS;
            op.sjnlid = uint8_t(sjnl);
        }
    } else if (swaps) {
        op.type = PT_SWAPRESYNC;
        op.reqarg1 = 1;
    } else {
        // A plain resync copies at the pair's own pace unless -c gives one.
        op.type = PT_RESYNC;
        if (paced) op.flags |= PO_PACE;
    }
    return run_op(name, &op);
}
