// The program entry and the command framework: one pass over the command line, cut into
// option groups, with the four callbacks of the command called in a fixed order.
//
// Also two small utilities of the framework module (word-list test, size parser) that
// the commands of this program do not call. The -x dispatcher is in xcmd.cpp.
#include "cmd/ctlmain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/duoctl.h"
#include "lib/cmdlog.h"
#include "lib/exitcode.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"

uint8_t ctl_copymode = 0;
char ctl_dvobjchar = '$';
uint8_t ctl_forcemode = 255;
int32_t ctl_linked = 0;
int32_t ctl_dbgup = 0;

void ctl_reset()
{
    ctl_copymode = 0;
    ctl_dvobjchar = '$';
    ctl_forcemode = 255;
    usermsg_reset();
    ctl_linked = 0;
    ctl_dbgup = 0;
}

namespace {

// Bare words that the pre-scan refuses: they are options that lost their '-'.
const char *const bare_keywords[] = {"nocopy", "nocsus", "split", "restore", "swapp", "swaps"};

bool is_option_word(const char *a) { return a[0] == '-' && a[1] != '-'; }

// The instance number that follows a -I word; an empty text leaves the instance alone.
int prescan_inst(const char *text)
{
    if (text[0] == '\0') return 0;
    int n = strtonum(text, 10);
    if (n < 0) return EX_INVARG;
    return opt_setinst(n);
}

} // namespace

char *ctl_progname(char *path)
{
    char *sep = osd_strrsep(path, '\\');
    char *name = sep ? sep + 1 : path;
    char *dot = std::strrchr(name, '.');
    if (dot != nullptr) *dot = '\0';
    return name;
}

int opt_setinst(int inst)
{
    inst_set(inst);
    return 0;
}

int opt_prescan(const char *arg)
{
    const char *rest = arg[0] != '\0' ? arg + 1 : arg;
    if (std::strcmp(rest, "FQARN") == 0 || std::strcmp(rest, "FRQ") == 0) {
        ctl_forcemode = 0;
        return 0;
    }
    if (std::strcmp(rest, "FXALF") == 0 || std::strcmp(rest, "FLQ") == 0) {
        ctl_forcemode = 1;
        return 0;
    }
    if (std::strcmp(rest, "CLI") == 0) return 0;
    if (arg[0] != '-') {
        for (const char *kw : bare_keywords)
            if (std::strcmp(arg, kw) == 0 || std::strcmp(rest, kw) == 0) return EX_REQARG;
        return 0;
    }
    if (std::strncmp(arg, "-I", 2) != 0) return 0;

    int rc;
    if (std::strncmp(arg, "-IQA", 4) == 0 || std::strncmp(arg, "-IXA", 4) == 0) {
        ctl_copymode = arg[2] == 'X' ? 1 : 0;
        rc = prescan_inst(arg + 4);
    } else if (std::strncmp(arg, "-IQ", 3) == 0 || std::strncmp(arg, "-IX", 3) == 0) {
        ctl_copymode = arg[2] == 'X' ? 1 : 0;
        rc = prescan_inst(arg + 3);
    } else if (arg[2] == '\0') {
        rc = opt_setinst(-1); // -I alone: no instance, also when QARNMINST is set
    } else {
        rc = prescan_inst(arg + 2);
    }
    // The mode or instance may have changed: the log header shows the new mode name.
    qarndg_cmdline(mode_name(ctl_copymode), 0, nullptr);
    return rc;
}

namespace {

// The one line that names the refused QARNMINST, on standard error and in the command log.
// The value is shown as far as it is printable and at most 40 characters long, so that a
// value cannot write lines of its own into the log.
void inst_envrefused(const char *prog)
{
    const char *v = std::getenv("QARNMINST");
    char shown[44];
    size_t n = 0;
    for (; v != nullptr && v[n] != '\0' && n < 40; n++) {
        const auto c = static_cast<unsigned char>(v[n]);
        shown[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (v != nullptr && v[n] != '\0') shown[n++] = '.', shown[n++] = '.', shown[n++] = '.';
    shown[n] = '\0';
    umsg_err("%s: QARNMINST=%s names no instance (a number of 0 or more)\n", prog, shown);
    qarndg_logf("%s: QARNMINST=%s names no instance (a number of 0 or more)\n", prog, shown);
}

} // namespace

int ctl_run(int argc, char **argv, const ctl_callbacks *cb)
{
    static char noname[] = "";
    ctl_copymode = std::getenv("QARNC_XALF") != nullptr ? 1 : 0;
    qarndg_cmdline(mode_name(ctl_copymode), argc, argv);

    int mode = 1;
    char *prog = noname;
    if (argc > 0 && argv[0] != nullptr) prog = argv[0] = ctl_progname(argv[0]);
    ctl_dvobjchar = std::getenv("CHG_DVOBJ_CH") != nullptr ? '%' : '$';
    ctl_forcemode = 255;

    int result = 0;
    bool stopped = false;
    for (int i = 1; i < argc; i++) {
        int rc = opt_prescan(argv[i]);
        if (rc < 0) {
            if (rc == EX_REQARG && ctl_msgon == 1)
                std::fprintf(stderr, "%s: requires '-%s' as argument\n", prog, argv[i]);
            result = rc;
            stopped = true;
            break;
        }
    }
    // A QARNMINST that is set but names no instance is refused as the same text after -I is
    // (a -I word that chose the instance overrides it): read as no instance, a typo would
    // send the command to the unnumbered instance's manager.
    if (!stopped && inst_envbad()) {
        inst_envrefused(prog);
        result = EX_INVARG;
        stopped = true;
    }

    if (argc < 2) {
        umsg_err("%s: requires '-x xxx' as argument\n", prog);
        result = EX_REQARG;
    }

    bool selected = false;
    int b = 1;
    while (!stopped && b < argc) {
        if (!is_option_word(argv[b])) {
            umsg_err("%s: requires '-%s' as argument\n", prog, argv[b]);
            result = EX_REQARG;
            break;
        }
        int e = b + 1;
        for (; e < argc && !is_option_word(argv[e]); e++)
            if (argv[e][0] == '-') argv[e]++; // "--5" is the value -5

        // The group in place: program name, option word without '-', values.
        argv[b - 1] = prog;
        argv[b]++;
        char **group = &argv[b - 1];
        int count = e - b + 1;

        if (argv[b][0] != 'q' && argv[b][0] != 'z') {
            if (!selected) {
                cb->select(prog, &mode);
                selected = true;
            }
            result = cb->option(count, group, &mode);
            if (result != 0) stopped = true;
        }
        if (selected && !stopped && e >= argc) result = cb->execute(prog, &mode);
        b = e;
    }

    cb->finish(prog, result, &mode);
    return result;
}

int WinMain(int argc, char **argv)
{
    qarndg_setdefout(cmdlog_write, cmdlog_write);
    scmcwsinit(); // a failure is recorded there; the command goes on

    static const ctl_callbacks evt_callbacks = {evt_selcmd, evt_option, evt_execute, evt_finish};
    int result = ctl_run(argc, argv, &evt_callbacks);

    if (ctl_dbgup) qarndg_exit();
    if (ctl_linked) cm_close();
    cmdlog_write(nullptr);
    return result & 255;
}

int qrytest(const qry_list *list, const char *text)
{
    static argrec rec;
    std::snprintf(rec.text + 1, sizeof rec.text - 1, "%s", text ? text : "");
    split_words("qrytest", &rec, 0);
    for (int i = 0; list != nullptr && i < list->count; i++)
        for (int j = 1; j < rec.count; j++)
            if (list->words[i] != nullptr && std::strcmp(list->words[i], rec.word[j]) == 0)
                return list->include ? 1 : 0;
    return list != nullptr && list->include ? 0 : 1;
}

int capacity_parse(const char *text, int64_t *result, int64_t unit)
{
    *result = -1;
    if (text == nullptr || text[0] == '\0') return 0;
    char body[64];
    size_t len = std::strlen(text);
    if (len >= sizeof body) return 0;
    std::memcpy(body, text, len + 1);

    int64_t scale = 1;
    bool suffix = true;
    switch (body[len - 1]) {
    case 'K':
    case 'k': scale = 1; break;
    case 'M':
    case 'm': scale = 1024; break;
    case 'G':
    case 'g': scale = 1048576; break;
    case 'T':
    case 't': scale = 1073741824; break;
    default: suffix = false; break;
    }
    if (suffix) body[--len] = '\0';
    if (len == 0) return 0;

    bool hex = body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    if (!hex)
        for (size_t i = 0; i < len; i++)
            if (body[i] < '0' || body[i] > '9') return 0;
    int base = body[0] == '0' && body[1] >= '0' && body[1] <= '9' ? 10 : 0;
    int64_t v = strtonum64(body, base);
    if (v < 0) return 0;
    // A value that overflows reads as -1, like a word that is no number.
    if (suffix) {
        int64_t factor;
        if (__builtin_mul_overflow(unit, scale, &factor) || __builtin_mul_overflow(v, factor, &v) || v < 0)
            return 0;
    }
    *result = v;
    return 0;
}
