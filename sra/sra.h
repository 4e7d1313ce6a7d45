// VXSRA, the replication adapter: one XML request in, the suite's programs run one at a
// time, one XML response out.
//
// Divisions: the run frame (sra_frame.cpp: options, log, child environment, tool table,
// exit path); running the tools (sra_run.cpp: command lines, argument-vector spawn, piped
// reads, column numbers, WWN and XML texts); the line tokenizer (sra_token.cpp); the request
// reader and dispatch (sra_request.cpp); manager instances (sra_inst.cpp); the four commands
// (sra_disarray.cpp, sra_dislun.cpp, sra_failover.cpp, sra_testfailover.cpp).
// It links only the emulation core: it keeps its own log and never talks to a manager.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/exitcode.h"
#include "osd/spawn.h"

#define SRA_VERSION "01.00.08"

// ---------------------------------------------------------------------------------------
// Result word

using sra_result = uint32_t;

constexpr sra_result SRA_RC_MASK = 0xFF;       // exit code of the first failing tool
constexpr sra_result SRA_SMPL = 0x100;         // a simplex volume where a pair was expected
constexpr sra_result SRA_PVOL = 0x200;         // the test copy's partner is a primary volume
constexpr sra_result SRA_COPY = 0x1000;        // a volume still in COPY
constexpr sra_result SRA_PWWN = 0x10000;       // a port WWN column not 16 characters
constexpr sra_result SRA_LWWN = 0x20000;       // a LUN WWN column not 32 characters
constexpr sra_result SRA_NOLINE = 0x40000;     // a display printed no line for a key
constexpr sra_result SRA_NOMEM = 0x100000;     // a list node was not allocated
constexpr sra_result SRA_NOPIPE = 0x200000;    // a tool whose output is read did not start
constexpr sra_result SRA_NOSHELL = 0x400000;   // a tool run for its exit code did not start
constexpr sra_result SRA_BADARRAY = 0x1000000; // ArrayId is not a positive number
constexpr sra_result SRA_BADCTG = 0x2000000;   // a consistency group id outside 0..255

// ORs a failing run's value in while no earlier failure holds the low byte.
// The largest manager instance number (the instances' mailslot names hold 0 to 2047).
constexpr int SRA_INST_MAX = 2047;

inline void sra_merge(sra_result &word, sra_result rc)
{
    if ((word & SRA_RC_MASK) == 0) word |= rc;
}

// Exit codes of the suite's programs that the commands tell apart (256 - N for -N).
constexpr int RC_EX_INVMUN = ex_status(EX_INVMUN);
constexpr int RC_EX_VOLCUR = ex_status(EX_VOLCUR);
constexpr int RC_EX_CMDIOE = ex_status(EX_CMDIOE);
constexpr int RC_EX_ENOGRP = ex_status(EX_ENOGRP);
constexpr int RC_EX_ENORMT = ex_status(EX_ENORMT);
constexpr int RC_EX_ATTQAR = ex_status(EX_ATTQAR);

// ---------------------------------------------------------------------------------------
// Tokenized lines

constexpr int TOK_SLOTS = 100;
constexpr int TOK_BUF = 2048;

struct token_line {
    int count = 0; // tokens, token 0 included
    const char *tok[TOK_SLOTS] = {};
    char buf[TOK_BUF] = {};
    bool read_error = false; // the line ended on a read error that was not retried
    int error_no = 0;
};

// Characters that the reader keeps back for the next call, so that no token is ever cut
// in two at the end of the slots or of the buffer.
struct token_reader {
    FILE *fp = nullptr;
    std::string pending;
    int error = 0; // the error number of a read error that ended the input
};

// Reads one line into tl, with name as token 0. Returns &tl, or null at the end of the input
// (and when a read error ends it: tl.read_error is then set).
token_line *read_tokens(token_reader &rd, const char *name, token_line &tl);

// ---------------------------------------------------------------------------------------
// The command record and its lists

struct rlun_ent {
    std::string key; // LDEV number as text
    int ldev = 0;
    int ctg = -1;
    std::string pwwn;
    bool seen = false; // a display line was read for the key
    int lu = 0;
    std::string lwwn;
    std::string attr; // "P-VOL", "S-VOL", "SMPL"
    std::string status;
    std::string fence;
    std::string cmode;
};

struct iniport_ent {
    std::string group;
    std::string initiator;
};

struct port_ent {
    std::string wwn;
};

struct array_ent {
    int serial = 0;
    std::string model;
    std::string product;
    std::vector<port_ent> ports;
};

struct group_ent {
    std::string name;
    std::string kind;
};

struct lun_ent {
    int ldev = 0;
    int ctg = -1;
    std::string pwwn;
    int lu = 0;
    std::string lwwn;
    int peer_serial = 0;
    int peer_ldev = 0;
};

constexpr size_t SRA_TEXT = 1040; // limit of the request's texts
constexpr size_t SRA_KEY = 64;    // limit of a replica key

struct sra_command {
    std::string name, action, outfile, arrayid, con_name, con_addr, loglevel, split;
    std::vector<rlun_ent> keys;
    std::vector<iniport_ent> inis;
    std::vector<group_ent> groups;
    std::vector<array_ent> arrays;
    std::vector<lun_ent> luns;
    int timeout = 0;
    int testmu = 0;
    std::string key_scratch, group_scratch, ini_scratch;
    bool noreport = false;
};

// Appends a node; a failed allocation is logged as the "malloc" failure of ctx.
template <class T> sra_result sra_append(std::vector<T> &list, T &&node, const char *ctx);

// ---------------------------------------------------------------------------------------
// Tools

enum sra_tool_id {
    T_ARRAYINFO,
    T_DUOSHOW,
    T_SITEGRAB,
    T_DUOBREAK,
    T_DUOMEND,
    T_MGRLAUNCH,
    T_MGRHALT,
    T_GUARDARM,
    T_COUNT
};

struct sra_tool {
    const char *name; // bare name, token 0 of its output lines
    const char *file; // "arrayinfo.exe"
    std::string text; // the path as the log shows it
    std::string exe;  // the host path started
};

constexpr size_t SRA_PATH_MAX = 255;
constexpr size_t SRA_CMDLINE_MAX = 319;

// Builds one tool's path texts from QARNMROOT (root, null when unset) or the program path.
void tool_path(sra_tool &t, const char *root, const char *progpath);

// A command line: the text the log shows and the argument vector that is really started.
struct sra_cmd {
    std::string text;
    std::vector<std::string> argv;
    bool out_null = false;
    bool err_null = false;
};

sra_cmd cmd_begin(int tool);
// One word: " word" in the text; an empty word leaves its blank and no argument.
void cmd_add(sra_cmd &c, std::string_view word);
void cmd_add(sra_cmd &c, long n);
// A redirection operand: "", "2>NUL", "1>NUL" or "2>NUL 1>NUL".
void cmd_redir(sra_cmd &c, const char *operand);
// "2>NUL" below log level 3, else "".
const char *quiet_operand();

// Runs a command line and waits: the exit code, or SRA_NOSHELL when it did not start.
sra_result run_cmd(const sra_cmd &c);

// A tool whose standard output is read line by line.
struct sra_pipe {
    spawn_pid pid = -1;
    token_reader rd;
    std::string text; // the command line, for the log
};
// Starts it; false (logged as the "popen" failure) when it did not start.
bool pipe_open(sra_pipe &p, const sra_cmd &c);
// Closes the pipe and waits: the tool's exit code, or SRA_NOPIPE when its output could not be
// read to the end (the lines read are then not the whole answer).
int pipe_close(sra_pipe &p);

// Column numbers: strtol base 10, saturated to 32 bits as on the original host.
int col_num(const char *s);
// The same, with a column that begins with '-' read as -1.
int col_int(const char *s);
// Saturating atoi.
int sra_atoi(const char *s);
// The first len characters of a hexadecimal WWN (fewer when the text is shorter) as
// upper-case pairs joined by ':'.
std::string wwn_fmt(std::string_view text, size_t len);
// Text escaped for an XML attribute or element.
std::string xml_esc(std::string_view text);

// ---------------------------------------------------------------------------------------
// Process state

struct sra_state {
    int loglvl = 1;
    bool loglvl_given = false;
    FILE *logfp = nullptr; // null: standard error
    FILE *rspfp = nullptr; // null: standard output
    bool rsp_is_file = false;
    bool opt_auto = false, xml_stdout = false, xml_stderr = false, xml_prompt = false;
    bool usage_printed = false;
    std::string progname;
    sra_tool tools[T_COUNT];
    bool tool_too_long = false;
    sra_command cmd;
    int inst = -1; // QARNMINST after the manager check, -1 when unset
    bool inst1_started = false;
    int inst2_started = -1;
    bool request_failed = false;
    bool ini_has_colon = false;
};

extern sra_state g_sra;

// Clears the state and builds the tool table (tests; start-up).
void sra_reset(const char *progpath);

// ---------------------------------------------------------------------------------------
// Run frame

FILE *sra_logfp();
FILE *sra_rspfp();
// Writes "[VXSRA][time]: " and the message when the level reaches lvl.
void sra_log(int lvl, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The failure of a library call: "[VXSRA][time]: [ctx]: text: error text\n", with the C
// library's text for the error number err.
void sra_log_syserr(const char *ctx, const char *text, int err);
// The host path of an OutputFile or sralog= name into out: the drive form maps below the
// emulation root, a driveless "\\..." name below the install drive, any other name is taken
// as it is. False when the root refuses the Windows name.
bool sra_host_path(const std::string &name, std::string &out);
int set_env(const char *name, const char *value);
void set_loglvl(const char *word);
const char *log_time();
void usage(const char *prog);
// Sets the environment the suite's programs run under, then examines the options; returns false
// when usage was printed.
bool sra_options(int argc, char **argv);
[[noreturn]] void exit_main(int status);
int sra_main(int argc, char **argv);

// ---------------------------------------------------------------------------------------
// Request reader and dispatch

// Reads the whole request from fp into g_sra.cmd; marks g_sra.request_failed.
void sra_read_request(FILE *fp);
// The checks and the dispatch after the input; returns the exit status.
int command_main();
// A key that may go into a command line: one decimal digit or more, nothing else.
bool key_is_valid(const std::string &key);

// ---------------------------------------------------------------------------------------
// Manager instances

sra_result qarnmconn_exe(const std::string &addr, bool opt_auto);
void qarnmstdn_exe(bool first_started, int second_started);

// ---------------------------------------------------------------------------------------
// Commands

sra_result arrayinfo_l_exe(std::vector<array_ent> &arrays);
sra_result arrayinfo_g_exe(std::vector<group_ent> &groups);
sra_result entq_wwn(std::vector<array_ent> &arrays, int serial, const std::string &kind,
                    const std::string &wwn);
sra_result disarray_exe(sra_command &cmd, int inst);
int disarray_xml(sra_command &cmd);

sra_result dislun_exe(sra_command &cmd);
int ldev_listed(const std::vector<lun_ent> &luns, int ldev);
int dislun_xml(sra_command &cmd);

sra_result failover_chk(std::vector<rlun_ent> &keys, int serial, int mu);
// The serial of arrayId and the first MU# (0..2) under which every key passes failover_chk.
// Returns the MU#, or -1 with the result word in *word: SRA_BADARRAY (logged with who) when
// arrayId names no serial, else the word of the check under MU# 2.
int failover_mu(sra_command &cmd, const char *who, int *serial, sra_result *word);
sra_result failover_exe(sra_command &cmd);
int failover_xml(sra_command &cmd);

sra_result testfailover_chk(std::vector<rlun_ent> &keys, int serial, int mu, const char *refuse);
sra_result testfailover_exe(sra_command &cmd);
int testfailover_xml(sra_command &cmd);

// Shared by the failover and the test failover: refuses a consistency group id that the
// table of 256 flags cannot hold (logged with who), and writes the ReplicaLunList response
// with the keys that listed() admits.
bool ctg_ids_valid(const std::vector<rlun_ent> &keys, bool svol_only, const char *who);
void replica_xml(sra_command &cmd, bool (*listed)(const sra_command &, const rlun_ent &));

// ---------------------------------------------------------------------------------------

template <class T> sra_result sra_append(std::vector<T> &list, T &&node, const char *ctx)
{
    try {
        list.push_back(std::move(node));
    } catch (...) {
        sra_log_syserr(ctx, "malloc", ENOMEM);
        return SRA_NOMEM;
    }
    return 0;
}
