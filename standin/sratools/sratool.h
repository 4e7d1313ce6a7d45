// The suite's programs that VXSRA starts (arrayinfo, duoshow, duobreak, duomend, guardarm,
// mgrlaunch, mgrhalt and a scripted sitegrab), as stand-ins: each prints the columns VXSRA
// reads from the scenario's sra_* records, returns the scenario's exit code, and appends
// what it was asked (argument vector and the variables VXSRA sets) to a record file.
//
// Environment: SRATOOLS_SCENARIO (else DUO_SCENARIO) names the scenario file;
// SRATOOLS_RECORD names the record file. standin/SCENARIO.md lists the keywords.
#pragma once
#include <string>
#include <vector>

// The variables that each record line carries, in this order.
extern const char *const sratool_envvars[];
extern const int sratool_nenvvars;

// Runs the stand-in named name ("arrayinfo", ...) and returns its exit status.
int sratool_main(const char *name, int argc, char **argv);

// One line of the record file: name, arguments, then "--env--" and K=V for each variable
// that is set, all separated by tabs.
std::string sratool_record_line(const char *name, const std::vector<std::string> &args);

// The forms of duomend and duoform that act on the arrays through the local manager
// (standin/sratools/arrayforms.cpp), which VXSRA never gives: true when the arguments ask for
// one (every duoform run; a duomend run with -swaps, or with -g and no -IQ/-IX word); the run,
// returning the exit status.
bool sratool_acts_on_arrays(const char *name, int argc, char **argv);
int sratool_arrays(const char *name, int argc, char **argv);
