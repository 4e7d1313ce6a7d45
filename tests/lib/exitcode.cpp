// The exit-code tables against the documented texts, and the Cause/Action placeholder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "lib/exitcode.h"

namespace {

// n is the position in the table. The functions take the code negated, and the exit status is what
// remains of it in one byte, 256 - n: code -1 gives 255 and code -58 gives 198.
struct name_case {
    int n;
    int status; // -1: entry 0 has none
    const char *name;
};
// text is the table's raw entry, with %s still in it where the log directory is to be put.
struct cause_case {
    int n;
    const char *text;
};

// The texts are compared byte for byte, so their spelling is part of the check: the space at the
// end of entry 40 and the joined "Volumecurrency" in entry 33 must stay as they are. A new code
// needs a row here with status 256 - n, and the count in the first test raised with it.
const name_case name_cases[] = {
    {0, -1, "[EX_UNWERR] Unknown Error code"},
    {1, 255, "[EX_COMERR] Can't be communicated with QARN manager"},
    {2, 254, "[EX_REQARG] Required Arg list"},
    {3, 253, "[EX_INVARG] Invalid argument"},
    {4, 252, "[EX_UNWOPT] Unknown option"},
    {5, 251, "[EX_ATTQAR] Can't be attached to QARN manager"},
    {6, 250, "[EX_ATTDBG] Can't be attached to a Debug layer"},
    {7, 249, "[EX_INVNAM] Invalid name of option"},
    {8, 248, "[EX_OPTINV] A specified option is invalid"},
    {9, 247, "[EX_ENOENT] No such device or group"},
    {10, 246, "[EX_ENODEV] No such device"},
    {11, 245, "[EX_ENOMEM] Not enough core"},
    {12, 244, "[EX_ERANGE] Result too large"},
    {13, 243, "[EX_ENAMLG] File name too long"},
    {14, 242,
     "[EX_ENORMT] No remote host alive for remote commands or Remote Vexlor might be blocked (sleeping) on "
     "an existing I/O."},
    {15, 241, "[EX_INVMOD] Invalid RAID command mode"},
    {16, 240, "[EX_INVCMD] Invalid RAID command"},
    {17, 239, "[EX_ENOGRP] No such group"},
    {18, 238, "[EX_UNWCOD] Unknown function code"},
    {19, 237, "[EX_CMDIOE] Control command I/O error"},
    {20, 236, "[EX_ENQVOL] Unmatched volume status within the group"},
    {21, 235, "[EX_EVOLCE] Pair Volume combination error"},
    {22, 234, "[EX_EWSUSE] Pair suspended at WAIT state"},
    {23, 233, "[EX_EWSTOT] Timeout waiting for specified status"},
    {24, 232, "[EX_EWSLTO] Timeout waiting for specified status on the local host"},
    {25, 231, "[EX_ESTMON] QARNM Monitor stopped"},
    {26, 230, "[EX_UNWCMD] Unknown command"},
    {27, 229, "[EX_INCSTG] Inconsistent status in group"},
    {28, 228, "[EX_INVSTP] Invalid pair status"},
    {29, 227, "[EX_ENLDEV] No such LDEV within the RAID"},
    {30, 226, "[EX_INVRCD] Invalid return code"},
    {31, 225, "[EX_VOLCUR] S-Vol currency error"},
    {32, 224, "[EX_VOLCUE] Local Volume currency error"},
    {33, 223, "[EX_VOLCRE] Local and Remote Volumecurrency error"},
    {34, 222, "[EX_INVVOL] Invalid Volume status"},
    {35, 221, "[EX_CMDRJE] An order to the control/command device was rejected"},
    {36, 220, "[EX_INVMUN] Invalid mu# with QARN/JV or NEXALF"},
    {37, 219, "[EX_ENOUNT] No such RAID unit"},
    {38, 218, "[EX_ENQSER] Unmatched Serial# vs RAID unitID"},
    {39, 217, "[EX_ENOCTG] Not enough CTgroups in RAID"},
    {40, 216, "[EX_EXTCTG] Extended CT group across RAIDs "},
    {41, 215, "[EX_ENXCTG] No CTgroups left for OPEN Vol use"},
    {42, 214, "[EX_ENQCTG] Unmatched CTGID within the group"},
    {43, 213, "[EX_ENPERM] Permission denied with the LDEV"},
    {44, 212, "[EX_ENQSIZ] Unmatched volume size for pairing"},
    {45, 211, "[EX_ERPERM] Permission denied with the RAID"},
    {46, 210, "[EX_ENOSUP] Micro code not supported"},
    {47, 209, "[EX_ESVOLD] SVOL denied due to be disabling"},
    {48, 208, "[EX_EPRORT] Mode changes denied due to retention time"},
    {49, 207, "[EX_ESPERM] Permission denied with the SLPR"},
    {50, 206, "[EX_ENOPOL] Not enough Pool in RAID"},
    {51, 205, "[EX_ENOOBJ] No such Object in the RAID"},
    {52, 204, "[EX_ENQCLP] Unmatched CLPR with JNL and Volume"},
    {53, 203, "[EX_EPPERM] Permission denied with the privilege"},
    {54, 202, "[EX_ENAUTH] Authentication failed with User"},
    {55, 201, "[EX_EGPERM] Permission denied with the Resource Group"},
    {56, 200, "[EX_EACCES] Access denied with Lock/Unlock"},
    {57, 199, "[EX_CTXCHK] Context Check error"},
    {58, 198, "[EX_CHGOBJ] Objects was changed while referring"},
};
// Covers only some of the codes; entries such as 9, 10, 11 and 14 have no row and are checked just
// for their form in the test that walks the whole table. Entry 0 names QARNM_LOG without a
// placeholder, while entry 8 and others have "QARNM_LOG=%s", so the two forms must not be made
// alike.
const cause_case cause_cases[] = {
    {0,
     "[Cause ]:This error is a wrongness error code.\n[Action]:Please collect the QARNM error "
     "logs(QARNM_LOG) and trace data,and send them to the service personnel.\n"},
    {1,
     "[Cause ]:This command failed for communication with QARN manager.\n[Action]:Please check if QARN "
     "manager is running by using Unix commands [ps -ef | grep qarnm].\n"},
    {2,
     "[Cause ]:An option or arguments of an option are not sufficient.\n[Action]:Please designate the "
     "correct option using the -h option.\n"},
    {3,
     "[Cause ]:An option or arguments of an option are incorrect.\n[Action]:Please designate the correct "
     "option using the -h option.\n"},
    {4,
     "[Cause ]:Designated an unknown option.\n[Action]:Please designate the correct option using the -h "
     "option.\n"},
    {5,
     "[Cause ]:Couldn't connect with the QARN manager.\n[Action]:Please check if QARN manager is running or "
     "if QARNMINST is set correctly.\n"},
    {6,
     "[Cause ]:Failed in communication with QARN manager, or it can't make a log directory "
     "file.\n[Action]:Please check if QARN manager is running by using Unix commands [ps -ef | grep "
     "qarnm].\n"},
    {7,
     "[Cause ]:The name which it specified in an argument of an option isn't appropriate.\n[Action]:Please "
     "designate a correct option using the -h option.\n"},
    {8,
     "[Cause ]:Detected contradiction in information which RAID reported.\n[Action]:Please collect QARNM "
     "error logs(QARNM_LOG=%s) and trace data,and send them to service personnel.\n"},
    {12,
     "[Cause ]:Tried to use arguments for an option beyond the maximum allowed,or a result beyond the "
     "maximum was created.\n[Action]:Please refer to the error message,and designate an appropriate "
     "value.\n"},
    {13,
     "[Cause ]:An error which doesn't exist.\n[Action]:Please collect QARNM error logs(QARNM_LOG=%s) and "
     "trace data,and send them to service personnel.\n"},
    {15,
     "[Cause ]:Detected a contradiction for a command.\n[Action]:Please collect QARNM error "
     "logs(QARNM_LOG=%s) and trace data,and send them to service personnel.\n"},
    {16,
     "[Cause ]:Detected a contradiction for a command.\n[Action]:Please confirm if AL-PA on the specified "
     "port is set, if so, please collect QARNM error logs(QARNM_LOG=%s) and trace data,and send them to the "
     "service personnel.\n"},
    {18,
     "[Cause ]:Detected contradiction for a command.\n[Action]:Please collect the QARNM error "
     "logs(QARNM_LOG=%s) and trace data,and send them to the service personnel.\n"},
    {19,
     "[Cause ]:A Read/Write to the command device failed with an I/O error on "
     "In-band/Out-of-band.\n[Action]:Please refer to the syslog file for In-band, and/or check if the remote "
     "QARNM(\\\\.\\IPCMD-IPaddr-Port) on Out-of-band is performing.If this trouble doesn't resolve, then "
     "collect QARNM error logs(QARNM_LOG=%s) and trace data,and send them to service personnel.\n"},
    {22,
     "[Cause ]: Detected a suspended status (PSUE) for the paired volume, before it made it to the "
     "designated status.\n[Action]:Please Issue the duomend command manually to the identified failed paired "
     "volume to try to recover it.If this trouble doesn't resolve,and then collect the QARNM error "
     "logs(QARNM_LOG=%s) and trace data,and send them to the service personnel.\n"},
    {23,
     "[Cause ]:Detected a time out, before it made it to the designated status.\n[Action]: Please increase "
     "the value of the timeout using the -t option.\n"},
    {24,
     "[Cause ]:Timeout error because the remote didn't notify about expected status in "
     "time.\n[Action]:Please confirm if QARN manager on the remote host is running.\n"},
    {26, "[Cause ]:An unknown command was attempted.\n[Action]:Please confirm the command name.\n"},
    {30,
     "[Cause ]:Wrong return code.\n[Action]:Please collect the QARNM error logs(QARNM_LOG=%s) and trace "
     "data,and send them to the service personnel.\n"},
    {35,
     "[Cause ]: An order to the command(control) device failed,or was rejected.\n[Action]:Please confirm the "
     "following items.If this trouble doesn't resolve,then collect QARNM error logs(QARNM_LOG=%s) and Remote "
     "QARNM logs,and send them to service personnel.\n(1) Check if the 'QARN or NEXALF function' is "
     "installed in the RAID.\n(2) Check if the RCP and LCP are installed in the RAID.\n(3) Check if the path "
     "between the RAID CUs is established by using the SVP.\n(4) Check if the pair target volume is an "
     "appropriate status.\n"},
    {36,
     "[Cause ]:The MU# of the volume to be operated is not appropriate.\n[Action]:Please confirm the "
     "mu#(MU#1/2/3 cannot be used for QARN, and MU#1/2 must be P-Vol for NEXALF, MU#1/2/3 must be P-VOL for "
     "JV) for the specified group using duoshow command.\n"},
    {53,
     "[Cause ]:A specified command device does not have a privilege to execute this "
     "command.\n[Action]:Please make the authority and responsibility.\n"},
    {54,
     "[Cause ]:Authentication for using the RAID has failed with User name or Password.\n[Action]:Please "
     "confirm if User name or Password are correct, or confirm expiration date.\n"},
    {55,
     "[Cause ]:A User does not have a permission to access this Resource Group.\n[Action]:Please specify the "
     "permitted resource(group,Ldev,port,etc) for this user.\n"},
};

// Written out once more instead of being taken from the table, so that the test of unknown codes
// does not depend on the entry it checks.
const char unknown_name[] = "[EX_UNWERR] Unknown Error code";

TEST(exit_code, every_name_and_status_matches_the_table)
{
    // Entries 0 to 58 make 59 rows. Without this count a row lost from the list would go
    // unnoticed, since the loop checks only the rows that are there. It is a fatal check, so the
    // comparison does not start on an incomplete list.
    ASSERT_EQ(std::size(name_cases), 59u);
    for (const auto &c : name_cases) {
        SCOPED_TRACE(c.n);
        // The table is read directly by the positive number, and ex_name below must reach the same
        // entry from the negated one.
        EXPECT_STREQ(ex_msgtbl[c.n], c.name);
        // Entry 0 has no code of its own: negating it gives 0 again, and its status of -1 in the
        // list is only a filler.
        if (c.n == 0) continue;
        EXPECT_STREQ(ex_name(-c.n), c.name);
        EXPECT_EQ(ex_status(-c.n), c.status);
    }
}

TEST(exit_code, quoted_cause_texts_match_byte_for_byte)
{
    for (const auto &c : cause_cases) {
        SCOPED_TRACE(c.n);
        // Reads the table itself and not the result of ex_cause, which would already have replaced
        // the %s that these texts contain.
        EXPECT_STREQ(ex_causetbl[c.n], c.text);
    }
}

TEST(exit_code, every_cause_text_has_one_cause_and_one_action_line)
{
    // Goes by EX_NCODES and not by the list above, so the entries without a quoted text are
    // checked here too.
    for (int n = 0; n < EX_NCODES; n++) {
        SCOPED_TRACE(n);
        std::string t = ex_causetbl[n];
        // rfind with position 0 can match only at the very start, so this is a test for a prefix;
        // a "[Cause ]:" further on would not satisfy it.
        EXPECT_EQ(t.rfind("[Cause ]:", 0), 0u);
        EXPECT_NE(t.find("\n[Action]:"), std::string::npos);
        EXPECT_EQ(t.back(), '\n');
        // Works in both directions: an entry with %s must be reported by ex_hasarg, and one
        // without it must not. Editing a text so that it gains or loses the placeholder therefore
        // has to go together with ex_hasarg.
        EXPECT_EQ(t.find("%s") != std::string::npos, ex_hasarg(n) == 1);
        // Entry 35 alone adds four numbered items after its action line, so it has 2 + 4 = 6 line
        // ends where the others have 2.
        if (n != 35) {
            EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2);
        }
    }
}

TEST(exit_code, unknown_codes_report_entry_zero)
{
    struct {
        int result;
        int status;
    } cases[] = {{-59, 197}, {-63, 193}, {-64, 192}, {-200, 56}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_STREQ(ex_name(c.result), unknown_name);
        char buf[512];
        ex_cause(buf, sizeof buf, c.result, "x");
        // The "x" passed as the directory leaves no trace, because the text of entry 0 has no
        // placeholder to put it in.
        EXPECT_STREQ(buf, ex_causetbl[0]);
        EXPECT_EQ(ex_status(c.result), c.status);
    }
    // Only negative values are looked up as codes. Zero gives entry 0, and so does 5, although an
    // entry 5 exists; the sign must not be dropped before the call.
    EXPECT_EQ(ex_entry(0), 0);
    EXPECT_EQ(ex_entry(5), 0);
    EXPECT_EQ(ex_status(-2), 254);
}

TEST(exit_code, placeholder_takes_the_manager_log_parent)
{
    char buf[1024];
    ex_cause(buf, sizeof buf, -19, "C:\\QARNM\\log3");
    // The surrounding text is part of the search, which shows that the directory took the exact
    // place of %s and that the sentence goes on after it.
    EXPECT_NE(std::strstr(buf, "(QARNM_LOG=C:\\QARNM\\log3) and trace"), nullptr);
    // Without a debug start nothing follows the equals sign.
    ex_cause(buf, sizeof buf, -19, nullptr);
    // A null directory is accepted and treated as an empty one, so a command that fails early can
    // still print its cause.
    EXPECT_NE(std::strstr(buf, "(QARNM_LOG=) and trace"), nullptr);
    // A text without a placeholder is used unchanged, whatever the argument.
    ex_cause(buf, sizeof buf, -2, "%n%s");
    // The argument here consists of format sequences, and the result still equals the raw table
    // entry: a text without %s ignores the argument altogether.
    EXPECT_STREQ(buf, ex_causetbl[2]);
}

TEST(exit_code, percent_in_the_directory_is_copied_not_interpreted)
{
    char buf[1024];
    // The directory itself contains %s and %n. They must come out as plain characters, so the
    // finished text may not be used as a printf format again: %s would then look for another
    // argument, and %n would write through one.
    ex_cause(buf, sizeof buf, -8, "C:\\%s%n");
    EXPECT_NE(std::strstr(buf, "(QARNM_LOG=C:\\%s%n)"), nullptr);
}

TEST(exit_code, cause_is_cut_to_the_buffer_and_reports_the_full_length)
{
    std::string full(ex_causetbl[35]);
    // Builds the expected text by hand, independently of ex_cause, by replacing the two characters
    // of %s with the four of D:\L.
    full.replace(full.find("%s"), 2, "D:\\L");
    char small[16];
    // The return value follows the manner of snprintf: it is the length of the whole text without
    // the closing null, even when less was stored. Of the 16 bytes, 15 hold text and the last
    // holds the null, so small can be read as a string. A result not below the buffer size means
    // that the text was cut.
    size_t len = ex_cause(small, sizeof small, -35, "D:\\L");
    EXPECT_EQ(len, full.size());
    EXPECT_EQ(std::string(small), full.substr(0, 15));
    // With a null buffer of size 0 nothing is stored and only the length is returned, so a caller
    // can ask first and then provide length + 1 bytes.
    EXPECT_EQ(ex_cause(nullptr, 0, -35, "D:\\L"), full.size());
}

} // namespace
