// The program entry and the generic command framework: the pre-scan of the instance and
// copy-mode words, the cutting of the command line into option groups, the four callbacks
// (select, option, execute, finish), and the -x sub-command dispatcher.
//
// The framework knows nothing of the seven commands; those live behind the callbacks
// (cmd/duoctl.h).
#pragma once
#include <cstdint>

#include "lib/usermsg.h"

// Process-wide framework state.
extern uint8_t ctl_copymode;  // 0 remote copy (QARN), 1 in-system copy (NEXALF)
extern char ctl_dvobjchar;    // '%' with CHG_DVOBJ_CH, else '$'
extern uint8_t ctl_forcemode; // -FQARN/-FRQ 0, -FXALF/-FLQ 1, 255 none
extern int32_t ctl_linked;    // the manager link is open
extern int32_t ctl_dbgup;     // the command side of the debug package has started

// Restores the initial values (tests).
void ctl_reset();

// The four callbacks, called in this order: select once before the first option group,
// option once per group until one returns non-zero, execute after the last group when every
// option call returned 0, finish always. The mode word stays 1.
struct ctl_callbacks {
    int (*select)(const char *prog, int *mode);
    int (*option)(int argc, char **argv, int *mode);
    int (*execute)(const char *prog, int *mode);
    void (*finish)(const char *prog, int result, int *mode);
};

// The entry: wires the command log, runs the framework, closes what the command opened and
// returns the exit status (the result's low byte).
int WinMain(int argc, char **argv);

// Runs one command line. The option groups are formed in place in argv: the slot before
// each option word is overwritten with the program name and the option word loses its '-'.
// Returns the last option or execute result, -2 or -3 of the framework, or 0.
int ctl_run(int argc, char **argv, const ctl_callbacks *cb);

// The program name of a program path: everything up to the last '\' or '/' removed, then
// cut at the last '.'. Works in place and returns a pointer into the text.
char *ctl_progname(char *path);

// Pre-scan of one argument: 0, -2 (a bare keyword) or -3 (a bad instance number).
int opt_prescan(const char *arg);
// Sets the instance override (-1: no instance). Returns 0.
int opt_setinst(int inst);

// Word lists for qrytest: include or exclude the listed words.
struct qry_list {
    const char *const *words;
    int count;
    int include;
};
// 1 when a word of the text is in an include list (0 for an exclude list); the opposite
// values when no word matches.
int qrytest(const qry_list *list, const char *text);
// Reads a size with an optional K, M, G or T suffix into *result (-1 for a text that is no
// number or a value that does not fit in 64 bits). Always returns 0.
int capacity_parse(const char *text, int64_t *result, int64_t unit);

// -x sub-commands. xcmd_exec gets the option group (program name, "x" or "xh", then the
// sub-command and its arguments); each handler gets the program name and the words from the
// sub-command name on (word 0 is that name).
int xcmd_exec(int argc, char **argv);
int xcmd_usage(const char *prog);
int xcmd_setenv(const char *prog, int argc, char **argv);
int xcmd_usetenv(const char *prog, int argc, char **argv);
int xcmd_env(const char *prog, int argc, char **argv);
int xcmd_sleep(const char *prog, int argc, char **argv);
// The device sub-commands (scans in xdev_scan.cpp, sync/mount/umount in xdev_mount.cpp);
// syncd and umountd share the handlers of sync and umount, which read the sub-command name.
int xcmd_findcmddev(const char *prog, int argc, char **argv);
int xcmd_drivescan(const char *prog, int argc, char **argv);
int xcmd_portscan(const char *prog, int argc, char **argv);
int xcmd_sync(const char *prog, int argc, char **argv);
int xcmd_mount(const char *prog, int argc, char **argv);
int xcmd_umount(const char *prog, int argc, char **argv);
