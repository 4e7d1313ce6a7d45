// The command log: one text file per host and instance that every command appends to, moved
// to a single old copy when a run ends with it over the size limit; the settings file beside
// it (size limit, results whose exit line is not logged); and the manager's own log file.
//
// Names are Windows-form texts ("C:\QARNM\log3\qarnc_host_log.txt"); only the file layer
// maps them below the emulation root.
#pragma once
#include <cstdint>

// The names, built once per process (static texts).
const char *cmdlog_dir();     // QARNC_LOG, else \QARNM\log[inst] on the install drive
const char *cmdlog_file();    // <dir>\qarnc_<host>_log.txt
const char *cmdlog_oldfile(); // <dir>\qarnc_<host>_oldlog.txt
const char *cmdlog_conf();    // <dir>\qarnc_<host>.conf
const char *mgr_logdir();     // QARNM_LOG, else \QARNM\log\curlog on the install drive
const char *mgr_logfile();    // <mgr dir>\qarnm_<host>_log.txt

// Looks a word up in a settings file. exact 1: the first word equal to word; exact 0: the
// text after '=' of the first word that begins with word and '='. Null when the file cannot
// be read or nothing matches; the text lives until the next call.
const char *slkdgfget(int exact, const char *path, const char *word);

// 0 when the settings file holds the word "<prog>=<result>", else 1.
int cmdlog_wantexit(const char *prog, int result);
// The size limit in bytes (QARNC_LOGSZ kilobytes, from the environment or the settings
// file); 0 or less means no limit. Computed once per process.
int64_t cmdlog_size();

// The writer hook of the log lines: writes text (1), or closes the log and rotates it when
// text is null (0); -1 when the log cannot be opened or written (the text then goes to
// standard error).
int cmdlog_write(const char *text);
// True once a text of this process meant for the command log went to standard error in its
// place (the log could not be opened, say no drive holds \QARNM, or not written).
bool cmdlog_fell_back();

// The manager's log file: 1 after a write, 0 after a close, -1 when it cannot be opened.
int mgr_logwrite(const char *text);
int mgr_lognone(const char *text);

// Forgets the names, the size and any open file (tests).
void cmdlog_reset();
