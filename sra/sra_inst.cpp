// Manager instances: check that the request's instance answers, start missing ones with
// -auto, and stop at exit what was started here.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sra/sra.h"

namespace {

// "%s -IQ -l %s %s" / "%s -IQ%d -l %s %s"
sra_cmd check_cmd(int second)
{
    sra_cmd c = cmd_begin(T_ARRAYINFO);
    cmd_add(c, second < 0 ? std::string("-IQ") : "-IQ" + std::to_string(second));
    cmd_add(c, "-l");
    cmd_redir(c, quiet_operand());
    cmd_redir(c, "1>NUL");
    return c;
}

// "%s %s %s" / "%s %d %s %s" for mgrlaunch and mgrhalt
sra_cmd inst_cmd(int tool, int second)
{
    sra_cmd c = cmd_begin(tool);
    if (second >= 0) cmd_add(c, second);
    cmd_redir(c, quiet_operand());
    cmd_redir(c, "1>NUL");
    return c;
}

// The instance number of an Address's "QARNMINST=" text or of the variable, read as the
// commands read the variable: an empty text is 0, an "h" before the digits is allowed, and
// the whole text must be a number of 32 bits. False for any other text: with the number that
// leads it (the "1" of "1x") the tools would run at an instance that the command refuses.
bool inst_text(const char *text, long long *n)
{
    if (*text == '\0') {
        *n = 0;
        return true;
    }
    if (text[0] == 'h' && text[1] != '\0') text++;
    char *end = nullptr;
    errno = 0;
    *n = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *n >= INT32_MIN && *n <= INT32_MAX;
}

} // namespace

sra_result qarnmconn_exe(const std::string &addr, bool opt_auto)
{
    sra_result word = 0;
    int second = -1;
    if (addr.compare(0, 10, "QARNMINST=") == 0) {
        long long n = 0;
        if (!inst_text(addr.c_str() + addr.find('=') + 1, &n)) return 1;
        if (n >= 0) set_env("QARNMINST", std::to_string(n).c_str());
    }
    // The children inherit the variable as it is: one that they would refuse is refused here.
    const char *env = std::getenv("QARNMINST");
    long long n = -1;
    if (env && !inst_text(env, &n)) return 1;
    g_sra.inst = env ? static_cast<int>(n) : -1;
    // The instance, and with -auto the one after it, must have a mailslot name: a number
    // beyond the range would wrap into another instance's or a negative one.
    if (g_sra.inst < -1 || g_sra.inst > SRA_INST_MAX || (opt_auto && g_sra.inst >= SRA_INST_MAX)) return 1;

    const sra_cmd first = check_cmd(-1);
    const sra_result rc = run_cmd(first);
    sra_log(3, "[qarnmconn_exe] : '%s' returned with RC=%d on QARNMINST=%d.\n", first.text.c_str(),
            static_cast<int>(rc), g_sra.inst);
    if (!opt_auto) return rc;

    if (rc != 0) {
        const sra_cmd start = inst_cmd(T_MGRLAUNCH, -1);
        const sra_result src = run_cmd(start);
        if (src == 0 || src == 4) {
            g_sra.inst1_started = true;
            second = g_sra.inst + 1;
        } else if (src == 1) {
            second = g_sra.inst + 1;
        } else {
            sra_log(1, "[qarnmconn_exe] : '%s' failed with RC=%d.\n", start.text.c_str(),
                    static_cast<int>(src));
            sra_merge(word, src);
            return word;
        }
    } else {
        second = g_sra.inst + 1;
    }

    if (run_cmd(check_cmd(second)) == 0) return word;
    const sra_cmd start2 = inst_cmd(T_MGRLAUNCH, second);
    const sra_result src2 = run_cmd(start2);
    if (src2 == 0 || src2 == 4) {
        g_sra.inst2_started = second;
    } else if (src2 != 1) {
        sra_log(2, "[qarnmconn_exe] : '%s' failed with RC=%d.\n", start2.text.c_str(),
                static_cast<int>(src2));
    }
    return word;
}

void qarnmstdn_exe(bool first_started, int second_started)
{
    if (first_started) {
        const sra_cmd c = inst_cmd(T_MGRHALT, -1);
        const sra_result rc = run_cmd(c);
        if (rc != 0)
            sra_log(1, "[qarnmstdn_exe] : '%s' failed with RC=%d, INST=%d.\n", c.text.c_str(),
                    static_cast<int>(rc), g_sra.inst);
    }
    if (second_started >= 0) {
        const sra_cmd c = inst_cmd(T_MGRHALT, second_started);
        const sra_result rc = run_cmd(c);
        if (rc != 0)
            sra_log(2, "[qarnmstdn_exe] : '%s' failed with RC=%d, INST=%d.\n", c.text.c_str(),
                    static_cast<int>(rc), second_started);
    }
}
