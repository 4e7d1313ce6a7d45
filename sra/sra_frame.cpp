// The run frame of VXSRA: start-up, options, the log with its levels, the environment
// handed to the children, the tool table, the usage text and the exit path.

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "osd/clockseam.h"
#include "osd/hostroot.h"
#include "osd/spawn.h"
#include "osd/strprefix.h"
#include "sra/sra.h"

sra_state g_sra;

namespace {

const char *const tool_names[T_COUNT][2] = {
    {"arrayinfo", "arrayinfo.exe"}, {"duoshow", "duoshow.exe"},   {"sitegrab", "sitegrab.exe"},
    {"duobreak", "duobreak.exe"},   {"duomend", "duomend.exe"},   {"mgrlaunch", "mgrlaunch.exe"},
    {"mgrhalt", "mgrhalt.exe"},     {"guardarm", "guardarm.exe"},
};

// The log's text of a tool: its folder (Windows form, ending in '\\') and file, quoted. Built
// in place: GCC 12 takes `"\"" + std::string` inlined for an overlapping copy.
void quoted_name(sra_tool &t, const std::string &folder)
{
    t.text.clear();
    t.text.reserve(folder.size() + std::strlen(t.file) + 2);
    t.text += '"';
    t.text += folder;
    t.text += t.file;
    t.text += '"';
}

} // namespace

void sra_reset(const char *progpath)
{
    g_sra = sra_state{};
    g_sra.progname = progpath ? progpath : "";
    const char *root = std::getenv("QARNMROOT");
    for (int i = 0; i < T_COUNT; ++i) {
        g_sra.tools[i].name = tool_names[i][0];
        g_sra.tools[i].file = tool_names[i][1];
        tool_path(g_sra.tools[i], root, g_sra.progname.c_str());
        if (g_sra.tools[i].text.size() > SRA_PATH_MAX) g_sra.tool_too_long = true;
    }
}

// QARNMROOT names a host directory; the program found there as \QARNM\etc\<file> is the file
// QARNM/etc/<file> below it. Without it the tools stand beside the program. The text that the
// log shows names the program in the Windows form.
void tool_path(sra_tool &t, const char *root, const char *progpath)
{
    if (root) {
        std::string folder = hostroot_winname(root);
        folder += "\\QARNM\\etc\\";
        quoted_name(t, folder);
        t.exe = std::string(root) + "/QARNM/etc/" + t.file;
        return;
    }
    std::string_view prog(progpath);
    size_t cut = prog.rfind('\\');
    if (cut == std::string_view::npos) cut = prog.rfind(':');
    if (cut == std::string_view::npos) cut = prog.rfind('/');
    if (cut == std::string_view::npos) {
        t.text = t.file;
        t.exe = t.file;
        return;
    }
    const std::string dir(prog.substr(0, cut + 1));
    quoted_name(t, hostroot_winname(dir));
    t.exe = dir + t.file;
    for (char &ch : t.exe)
        if (ch == '\\') ch = '/';
}

// A name in the Windows drive form ("C:\\SRA\\out.xml") lives below the emulation root, and so
// does a name of the root of no drive ("\\QARNM\\out.xml"), on the install drive; any other
// name is a host path. False for a Windows name that the root refuses:
// such a name is never taken as a host path of that literal text.
bool sra_host_path(const std::string &name, std::string &out)
{
    out = name;
    std::string win = name;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        // drive form as it stands
    } else if (!name.empty() && name[0] == '\\' && (name.size() < 2 || name[1] != '\\')) {
        const char d = hostroot_find_instdrive();
        win = std::string(1, d ? d : hostroot_curdrive()) + ":" + name;
    } else {
        return true;
    }
    return hostroot_map(win.c_str(), out) == 0;
}

FILE *sra_logfp() { return g_sra.logfp ? g_sra.logfp : stderr; }
FILE *sra_rspfp()
{
    if (g_sra.rspfp) return g_sra.rspfp;
    return g_sra.xml_stderr ? stderr : stdout;
}

const char *log_time()
{
    static char buf[64];
    static const char *const wday[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = static_cast<time_t>(clock_real_us() / 1000000);
    struct tm tm {};
    if (!localtime_r(&now, &tm)) return "";
    std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", wday[tm.tm_wday % 7],
                  mon[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
    return buf;
}

void sra_log(int lvl, const char *fmt, ...)
{
    if (g_sra.loglvl < lvl) return;
    FILE *fp = sra_logfp();
    std::fprintf(fp, "[VXSRA][%s]: ", log_time());
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(fp, fmt, ap);
    va_end(ap);
    std::fflush(fp);
}

void sra_log_syserr(const char *ctx, const char *text, int err)
{
    if (g_sra.loglvl < 1) return;
    FILE *fp = sra_logfp();
    std::fprintf(fp, "[VXSRA][%s]: [%s]: %s: %s\n", log_time(), ctx, text, std::strerror(err));
    std::fflush(fp);
}

int set_env(const char *name, const char *value) { return spawn_setenv(name, value); }

void set_loglvl(const char *word)
{
    int lvl = 1;
    if (!word || !*word)
        lvl = 1;
    else if (!std::strcmp(word, "quiet"))
        lvl = 0;
    else if (!std::strcmp(word, "error"))
        lvl = 1;
    else if (!std::strcmp(word, "warning"))
        lvl = 2;
    else if (!std::strcmp(word, "info") || !std::strcmp(word, "verbose"))
        lvl = 3;
    else if (!std::strcmp(word, "trivia"))
        lvl = 4;
    else if (!std::strcmp(word, "debug"))
        lvl = 10;
    else
        lvl = sra_atoi(word);
    g_sra.loglvl = lvl;
}

void usage(const char *prog)
{
    std::printf(" Ver&Rev: %s\n", SRA_VERSION);
    std::printf(" Usage  : %s\n", prog);
    std::printf(" [-h]                Help/Usage\n");
    std::printf(" [-XMLSTDOUT]        Change XML_output to STDOUT.\n");
    std::printf(" [-XMLSTDERR]        Change XML_output to STDERR.\n");
    std::printf(" [-auto]             Start QARNM automatically.\n");
    std::printf(" [sralog=path_name]  Change STDERR_output to path_name.\n");
    std::printf(" [loglvl=value]      Change logging level to ( %s/%s/%s/%s/%s/%s ) on STDERR.\n", "quiet",
                "error", "warning", "info", "verbose", "trivia");
    std::printf(" [timeout=value]     Specify timeout_value( in sec ) for JV/Async.\n");
    std::printf(" [testMU=value]      Specify MU# using for testFailover.\n");
    std::fflush(stdout);
}

bool sra_options(int argc, char **argv)
{
    if (const char *v = std::getenv("VXSRATOV")) g_sra.cmd.timeout = sra_atoi(v);
    if (const char *v = std::getenv("VXSRATMU")) g_sra.cmd.testmu = sra_atoi(v);
    set_env("QARNMFCTBL", "3");
    set_env("QARNMPERM", "MGRNOINST");
    set_env("QARNM_EVERYCLI", "1");
    set_env("QARNMDSPSIDE", "1");

    const char *sralog = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!std::strcmp(a, "-auto")) {
            g_sra.opt_auto = true;
        } else if (!std::strcmp(a, "-XMLSTDOUT")) {
            g_sra.xml_stdout = true;
        } else if (!std::strcmp(a, "-XMLSTDERR")) {
            g_sra.xml_stderr = true;
        } else if (!std::strcmp(a, "-XMLPROMPT")) {
            g_sra.xml_prompt = true;
        } else if (str_starts(a, "sralog=")) {
            sralog = a + 7;
        } else if (str_starts(a, "loglvl=")) {
            set_loglvl(a + 7);
            g_sra.loglvl_given = true;
        } else if (str_starts(a, "timeout=")) {
            if (a[8]) g_sra.cmd.timeout = sra_atoi(a + 8);
        } else if (str_starts(a, "testMU=")) {
            if (a[7]) g_sra.cmd.testmu = sra_atoi(a + 7);
        } else {
            // "-h" and anything unrecognised
            usage(g_sra.progname.c_str());
            g_sra.usage_printed = true;
        }
    }
    if (sralog) {
        // The log file also takes descriptor 2, so the children's standard error lands there.
        std::string host;
        FILE *fp = sra_host_path(sralog, host) ? std::fopen(host.c_str(), "a") : nullptr;
        if (fp) {
            g_sra.logfp = fp;
            spawn_stderr_to(fp);
        }
    }
    if (g_sra.xml_prompt && !g_sra.usage_printed) {
        std::fputs("[VXSRA]# ", stdout);
        std::fflush(stdout);
    }
    return !g_sra.usage_printed;
}

void exit_main(int status)
{
    sra_log(4, "[exit_main]  : exit with [%d]\n", status);
    if (g_sra.rsp_is_file && g_sra.rspfp) {
        std::fflush(g_sra.rspfp);
        std::fclose(g_sra.rspfp);
        g_sra.rspfp = nullptr;
        g_sra.rsp_is_file = false;
    }
    qarnmstdn_exe(g_sra.inst1_started, g_sra.inst2_started);
    if (g_sra.logfp) {
        std::fflush(g_sra.logfp);
        std::fclose(g_sra.logfp);
        g_sra.logfp = nullptr;
    }
    std::fflush(stdout);
    std::exit(status);
}

int sra_main(int argc, char **argv)
{
    if (hostroot_fits() != 0) return 1;
    sra_reset(argc > 0 && argv[0] ? argv[0] : "VXSRA");
    if (!sra_options(argc, argv)) exit_main(1);
    if (g_sra.tool_too_long) {
        sra_log(1, "[command_main] : The path of the tools is longer than %zu characters -> [%s].\n",
                SRA_PATH_MAX, g_sra.tools[0].text.c_str());
        exit_main(1);
    }
    sra_read_request(stdin);
    exit_main(command_main());
}
