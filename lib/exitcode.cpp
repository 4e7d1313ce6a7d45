// Exit codes: the name and Cause/Action tables and their lookup by result.
#include "lib/exitcode.h"

#include <cstring>

// Turns a command's negative result into text through two parallel 64-entry tables, one holding a
// bracketed name and one a Cause/Action explanation. ex_entry is the single gate from a result to
// an index, and both ex_name and ex_cause index with what it returns, so neither can leave the
// tables. ex_cause also asks ex_hasarg whether the chosen text has a placeholder, then joins the
// part before it, the log directory and the part after it. The tables are constant and no other
// state is kept, so calls may come in any order.
#define EX_UNKNOWN_NAME "[EX_UNWERR] Unknown Error code"
// Fills entry 0 and the spare entries 59 to 63. QARNM_LOG stands here without a "%s", so ex_hasarg
// gives 0 for these entries and ex_cause copies the text unchanged, whatever log directory it was
// given.
#define EX_UNKNOWN_CAUSE                                                                                     \
    "[Cause ]:This error is a wrongness error code.\n[Action]:Please collect the QARNM "                     \
    "error logs(QARNM_LOG) and trace data,and send them to the service personnel.\n"

// Position alone ties a name to its code: -14 reads the entry at index 14, so an entry added or
// dropped in the middle shifts all later names. Adjacent string literals join, so a lost comma
// merges two entries with the same effect; the parentheses at entry 14 mark two pieces meant as
// one. Too few initializers would compile and leave null pointers at the end, so the spare slots
// up to 63 hold a real text. The header's extern declaration must be seen first, since a const
// array otherwise stays local to its file.
const char *const ex_msgtbl[EX_NCODES] = {
    EX_UNKNOWN_NAME,
    "[EX_COMERR] Can't be communicated with QARN manager",
    "[EX_REQARG] Required Arg list",
    "[EX_INVARG] Invalid argument",
    "[EX_UNWOPT] Unknown option",
    "[EX_ATTQAR] Can't be attached to QARN manager",
    "[EX_ATTDBG] Can't be attached to a Debug layer",
    "[EX_INVNAM] Invalid name of option",
    "[EX_OPTINV] A specified option is invalid",
    "[EX_ENOENT] No such device or group",
    "[EX_ENODEV] No such device",
    "[EX_ENOMEM] Not enough core",
    "[EX_ERANGE] Result too large",
    "[EX_ENAMLG] File name too long",
    ("[EX_ENORMT] No remote host alive for remote commands or Remote Vexlor might be blocked "
     "(sleeping) on an existing I/O."),
    "[EX_INVMOD] Invalid RAID command mode",
    "[EX_INVCMD] Invalid RAID command",
    "[EX_ENOGRP] No such group",
    "[EX_UNWCOD] Unknown function code",
    "[EX_CMDIOE] Control command I/O error",
    "[EX_ENQVOL] Unmatched volume status within the group",
    "[EX_EVOLCE] Pair Volume combination error",
    "[EX_EWSUSE] Pair suspended at WAIT state",
    "[EX_EWSTOT] Timeout waiting for specified status",
    "[EX_EWSLTO] Timeout waiting for specified status on the local host",
    "[EX_ESTMON] QARNM Monitor stopped",
    "[EX_UNWCMD] Unknown command",
    "[EX_INCSTG] Inconsistent status in group",
    "[EX_INVSTP] Invalid pair status",
    "[EX_ENLDEV] No such LDEV within the RAID",
    "[EX_INVRCD] Invalid return code",
    "[EX_VOLCUR] S-Vol currency error",
    "[EX_VOLCUE] Local Volume currency error",
    "[EX_VOLCRE] Local and Remote Volumecurrency error",
    "[EX_INVVOL] Invalid Volume status",
    "[EX_CMDRJE] An order to the control/command device was rejected",
    "[EX_INVMUN] Invalid mu# with QARN/JV or NEXALF",
    "[EX_ENOUNT] No such RAID unit",
    "[EX_ENQSER] Unmatched Serial# vs RAID unitID",
    "[EX_ENOCTG] Not enough CTgroups in RAID",
    "[EX_EXTCTG] Extended CT group across RAIDs ",
    "[EX_ENXCTG] No CTgroups left for OPEN Vol use",
    "[EX_ENQCTG] Unmatched CTGID within the group",
    "[EX_ENPERM] Permission denied with the LDEV",
    "[EX_ENQSIZ] Unmatched volume size for pairing",
    "[EX_ERPERM] Permission denied with the RAID",
    "[EX_ENOSUP] Micro code not supported",
    "[EX_ESVOLD] SVOL denied due to be disabling",
    "[EX_EPRORT] Mode changes denied due to retention time",
    "[EX_ESPERM] Permission denied with the SLPR",
    "[EX_ENOPOL] Not enough Pool in RAID",
    "[EX_ENOOBJ] No such Object in the RAID",
    "[EX_ENQCLP] Unmatched CLPR with JNL and Volume",
    "[EX_EPPERM] Permission denied with the privilege",
    "[EX_ENAUTH] Authentication failed with User",
    "[EX_EGPERM] Permission denied with the Resource Group",
    "[EX_EACCES] Access denied with Lock/Unlock",
    "[EX_CTXCHK] Context Check error",
    "[EX_CHGOBJ] Objects was changed while referring",
    EX_UNKNOWN_NAME,
    EX_UNKNOWN_NAME,
    EX_UNKNOWN_NAME,
    EX_UNKNOWN_NAME,
    EX_UNKNOWN_NAME,
};

// Entries 8, 13, 15, 16, 18, 19, 22, 30 and 35 carry one "%s", filled by ex_cause.
const char *const ex_causetbl[EX_NCODES] = {
    EX_UNKNOWN_CAUSE,
    // 1
    "[Cause ]:This command failed for communication with QARN manager.\n[Action]:Please "
    "check if QARN manager is running by using Unix commands [ps -ef | grep qarnm].\n",
    // 2
    "[Cause ]:An option or arguments of an option are not sufficient.\n[Action]:Please "
    "designate the correct option using the -h option.\n",
    // 3
    "[Cause ]:An option or arguments of an option are incorrect.\n[Action]:Please designate "
    "the correct option using the -h option.\n",
    // 4
    "[Cause ]:Designated an unknown option.\n[Action]:Please designate the correct option "
    "using the -h option.\n",
    // 5
    "[Cause ]:Couldn't connect with the QARN manager.\n[Action]:Please check if QARN manager "
    "is running or if QARNMINST is set correctly.\n",
    // 6
    "[Cause ]:Failed in communication with QARN manager, or it can't make a log directory "
    "file.\n[Action]:Please check if QARN manager is running by using Unix commands [ps -ef "
    "| grep qarnm].\n",
    // 7
    "[Cause ]:The name which it specified in an argument of an option isn't appropriate.\n"
    "[Action]:Please designate a correct option using the -h option.\n",
    // 8
    "[Cause ]:Detected contradiction in information which RAID reported.\n[Action]:Please "
    "collect QARNM error logs(QARNM_LOG=%s) and trace data,and send them to service "
    "personnel.\n",
    // 9
    "[Cause ]:The designated device or group name isn't in the configuration file.\n"
    "[Action]:Please confirm the device or group name in the configuration file of QARN "
    "manager.\n",
    // 10
    "[Cause ]:The designated device name isn't in the configuration file.\n[Action]:Please "
    "confirm the device name in the configuration file of QARN manager.\n",
    // 11
    "[Cause ]:Insufficient memory was available for the command or for QARN manager.\n"
    "[Action]:Please increase the virtual memory of the host, or end other programs.\n",
    // 12
    "[Cause ]:Tried to use arguments for an option beyond the maximum allowed,or a result "
    "beyond the maximum was created.\n[Action]:Please refer to the error message,and "
    "designate an appropriate value.\n",
    // 13
    "[Cause ]:An error which doesn't exist.\n[Action]:Please collect QARNM error "
    "logs(QARNM_LOG=%s) and trace data,and send them to service personnel.\n",
    // 14
    "[Cause ]:No remote host answered the remote command, or the remote QARN manager is "
    "busy with an I/O.\n[Action]:Please check if QARN manager on the remote host is running "
    "and if the network to it is working.\n",
    // 15
    "[Cause ]:Detected a contradiction for a command.\n[Action]:Please collect QARNM error "
    "logs(QARNM_LOG=%s) and trace data,and send them to service personnel.\n",
    // 16
    "[Cause ]:Detected a contradiction for a command.\n[Action]:Please confirm if AL-PA on "
    "the specified port is set, if so, please collect QARNM error logs(QARNM_LOG=%s) and "
    "trace data,and send them to the service personnel.\n",
    // 17
    "[Cause ]:The designated group name isn't in the configuration file.\n[Action]:Please "
    "confirm the group name in the configuration file of QARN manager.\n",
    // 18
    "[Cause ]:Detected contradiction for a command.\n[Action]:Please collect the QARNM error "
    "logs(QARNM_LOG=%s) and trace data,and send them to the service personnel.\n",
    // 19
    "[Cause ]:A Read/Write to the command device failed with an I/O error on "
    "In-band/Out-of-band.\n[Action]:Please refer to the syslog file for In-band, and/or "
    "check if the remote QARNM(\\\\.\\IPCMD-IPaddr-Port) on Out-of-band is performing.If "
    "this trouble doesn't resolve, then collect QARNM error logs(QARNM_LOG=%s) and trace "
    "data,and send them to service personnel.\n",
    // 20
    "[Cause ]:The status of the volumes within the group doesn't match the status that the "
    "command needs.\n[Action]:Please confirm the pair status of the group using duoshow "
    "command.\n",
    // 21
    "[Cause ]:The combination of the local and the remote volume of a pair is not "
    "correct.\n[Action]:Please confirm the pair volumes of the group using duoshow "
    "command.\n",
    // 22
    "[Cause ]: Detected a suspended status (PSUE) for the paired volume, before it made it "
    "to the designated status.\n[Action]:Please Issue the duomend command manually to the "
    "identified failed paired volume to try to recover it.If this trouble doesn't "
    "resolve,and then collect the QARNM error logs(QARNM_LOG=%s) and trace data,and send "
    "them to the service personnel.\n",
    // 23
    "[Cause ]:Detected a time out, before it made it to the designated status.\n[Action]: "
    "Please increase the value of the timeout using the -t option.\n",
    // 24
    "[Cause ]:Timeout error because the remote didn't notify about expected status in "
    "time.\n[Action]:Please confirm if QARN manager on the remote host is running.\n",
    // 25
    "[Cause ]:The monitor of QARN manager stopped while the command waited.\n[Action]:Please "
    "restart QARN manager and issue the command again.\n",
    // 26
    "[Cause ]:An unknown command was attempted.\n[Action]:Please confirm the command "
    "name.\n",
    // 27
    "[Cause ]:The volumes within the group are in inconsistent status.\n[Action]:Please "
    "confirm the pair status of the group using duoshow command.\n",
    // 28
    "[Cause ]:The pair status of the volume doesn't allow this command.\n[Action]:Please "
    "confirm the pair status using duoshow command.\n",
    // 29
    "[Cause ]:The designated LDEV doesn't exist within the RAID.\n[Action]:Please confirm "
    "the LDEV number and the serial number of the RAID.\n",
    // 30
    "[Cause ]:Wrong return code.\n[Action]:Please collect the QARNM error logs(QARNM_LOG=%s) "
    "and trace data,and send them to the service personnel.\n",
    // 31
    "[Cause ]:The data of the S-VOL is not current.\n[Action]:Please confirm the pair status "
    "of the S-VOL, and recover the pair before using its data.\n",
    // 32
    "[Cause ]:The data of the local volume is not current.\n[Action]:Please confirm the "
    "pair status of the local volume, and recover the pair before using its data.\n",
    // 33
    "[Cause ]:The data of both the local and the remote volume is not current.\n"
    "[Action]:Please confirm the pair status of both volumes, and recover the pair before "
    "using their data.\n",
    // 34
    "[Cause ]:The status of the volume doesn't allow this command.\n[Action]:Please confirm "
    "the volume status using duoshow command.\n",
    // 35
    "[Cause ]: An order to the command(control) device failed,or was rejected.\n"
    "[Action]:Please confirm the following items.If this trouble doesn't resolve,then "
    "collect QARNM error logs(QARNM_LOG=%s) and Remote QARNM logs,and send them to service "
    "personnel.\n(1) Check if the 'QARN or NEXALF function' is installed in the RAID.\n(2) "
    "Check if the RCP and LCP are installed in the RAID.\n(3) Check if the path between the "
    "RAID CUs is established by using the SVP.\n(4) Check if the pair target volume is an "
    "appropriate status.\n",
    // 36
    "[Cause ]:The MU# of the volume to be operated is not appropriate.\n[Action]:Please "
    "confirm the mu#(MU#1/2/3 cannot be used for QARN, and MU#1/2 must be P-Vol for NEXALF, "
    "MU#1/2/3 must be P-VOL for JV) for the specified group using duoshow command.\n",
    // 37
    "[Cause ]:The designated RAID unit isn't known to QARN manager.\n[Action]:Please "
    "confirm the command devices in the configuration file of QARN manager.\n",
    // 38
    "[Cause ]:The serial number of the RAID doesn't match the RAID unit ID.\n[Action]:Please "
    "confirm the serial numbers of the command devices in the configuration file.\n",
    // 39
    "[Cause ]:The RAID has no free consistency group left.\n[Action]:Please delete an "
    "unused consistency group, and issue the command again.\n",
    // 40
    "[Cause ]:A consistency group was extended across several RAIDs.\n[Action]:Please "
    "confirm the volumes of the group using duoshow command.\n",
    // 41
    "[Cause ]:No consistency group is left for the use of open volumes.\n[Action]:Please "
    "delete an unused consistency group, and issue the command again.\n",
    // 42
    "[Cause ]:The CTGIDs of the volumes within the group don't match.\n[Action]:Please "
    "confirm the CTGID of the group using duoshow command.\n",
    // 43
    "[Cause ]:The LDEV is not permitted for this operation.\n[Action]:Please confirm the "
    "permission of the LDEV.\n",
    // 44
    "[Cause ]:The sizes of the P-VOL and the S-VOL don't match.\n[Action]:Please designate "
    "volumes of the same size for the pair.\n",
    // 45
    "[Cause ]:The RAID is not permitted for this operation.\n[Action]:Please confirm the "
    "permission of the RAID.\n",
    // 46
    "[Cause ]:The micro code of the RAID doesn't support this operation.\n[Action]:Please "
    "confirm the micro code version of the RAID.\n",
    // 47
    "[Cause ]:The S-VOL is set to be disabled and can't be used.\n[Action]:Please confirm "
    "the setting of the S-VOL.\n",
    // 48
    "[Cause ]:The mode of the volume can't be changed while its retention time lasts.\n"
    "[Action]:Please issue the command again after the retention time.\n",
    // 49
    "[Cause ]:The SLPR of the volume is not permitted for this operation.\n[Action]:Please "
    "confirm the SLPR setting of the volume and the command device.\n",
    // 50
    "[Cause ]:The RAID has not enough pool for this operation.\n[Action]:Please add pool "
    "volumes, or delete unused objects of the pool.\n",
    // 51
    "[Cause ]:The designated object doesn't exist within the RAID.\n[Action]:Please confirm "
    "the designated object.\n",
    // 52
    "[Cause ]:The CLPR of the journal doesn't match the CLPR of the volume.\n[Action]:Please "
    "designate a journal and a volume of the same CLPR.\n",
    // 53
    "[Cause ]:A specified command device does not have a privilege to execute this "
    "command.\n[Action]:Please make the authority and responsibility.\n",
    // 54
    "[Cause ]:Authentication for using the RAID has failed with User name or Password.\n"
    "[Action]:Please confirm if User name or Password are correct, or confirm expiration "
    "date.\n",
    // 55
    "[Cause ]:A User does not have a permission to access this Resource Group.\n"
    "[Action]:Please specify the permitted resource(group,Ldev,port,etc) for this user.\n",
    // 56
    "[Cause ]:The Resource Group is locked by another user, or its lock can't be released.\n"
    "[Action]:Please confirm the lock of the Resource Group, and issue the command again.\n",
    // 57
    "[Cause ]:The context of the objects changed during the operation.\n[Action]:Please "
    "issue the command again.\n",
    // 58
    "[Cause ]:The objects were changed by another operation while they were referred.\n"
    "[Action]:Please issue the command again.\n",
    EX_UNKNOWN_CAUSE,
    EX_UNKNOWN_CAUSE,
    EX_UNKNOWN_CAUSE,
    EX_UNKNOWN_CAUSE,
    EX_UNKNOWN_CAUSE,
};

// The returned index lies between 0 and 63 for any int, so callers need no bounds check of their
// own. Index 0 does not tell success from an unknown failure; a caller that cares has to test the
// sign of the result itself.
int ex_entry(int result)
{
    // The range is tested before the sign is turned, so INT_MIN, whose negation does not fit in an
    // int, never reaches the minus. With 64 entries the lower bound is -63: -63 gives 63, while
    // -64 fails the test. The bound follows EX_NCODES, so larger tables widen the range by
    // themselves.
    if (result <= -1 && result >= -(EX_NCODES - 1)) return -result;
    // The smallest index the line above can give is 1, so entry 0 is free to be the shared unknown
    // text. Results such as 5, 0 and -200 all end here.
    return 0;
}

// The pointer leads to a string literal, so it stays valid for the whole run and must not be freed
// or written to. A result of 0 yields the unknown error name, not an empty text, so ask for a name
// only after a failure.
const char *ex_name(int result) { return ex_msgtbl[ex_entry(result)]; }

// Takes the table index, not the result: 8 gives 1, but -8 gives 0. The list is kept by hand and
// must follow ex_causetbl. A text that gains a "%s" without a case here would be shown with the
// raw "%s" in it.
int ex_hasarg(int n)
{
    switch (n) {
    case 8:
    case 13:
    case 15:
    case 16:
    case 18:
    case 19:
    case 22:
    case 30:
    // All the labels above fall through to this one return. A listed entry whose text has no "%s"
    // does no harm, because ex_cause searches the text as well and copies it whole when nothing is
    // found.
    case 35: return 1;
    default: return 0;
    }
}

// The placeholder is spliced in by hand rather than by printf, so a '%' in the directory
// name cannot be read as a conversion.
size_t ex_cause(char *buf, size_t size, int result, const char *logparent)
{
    // One index serves both the text and the placeholder question, so the two cannot refer to
    // different codes. A result outside the table becomes entry 0 here and still produces a
    // complete text.
    int n = ex_entry(result);
    const char *text = ex_causetbl[n];
    // strlen and memcpy below need a real string, so null is swapped for an empty one. The
    // placeholder then vanishes without a replacement: "(QARNM_LOG=%s)" comes out as
    // "(QARNM_LOG=)".
    const char *arg = logparent ? logparent : "";
    // Null means that the text is copied as it stands. Both conditions must hold for a splice: the
    // entry is listed in ex_hasarg, and the text really has the two characters. strstr finds the
    // first match, so a second "%s" in the same text would be left in the output.
    const char *mark = ex_hasarg(n) ? std::strstr(text, "%s") : nullptr;
    // Length of the part before the placeholder, or of the whole text when there is none. In
    // "a=%s)" the mark is at offset 2, so head is 2.
    size_t head = mark ? static_cast<size_t>(mark - text) : std::strlen(text);
    // The 2 skips the characters '%' and 's'. Without a mark, tail points at the terminating NUL
    // of the text and so is an empty string, which lets the same three copies below serve both
    // cases.
    const char *tail = mark ? mark + 2 : text + head;
    // Must be 0 without a mark; otherwise the log directory would be added after the end of a text
    // that never asked for it.
    size_t arglen = mark ? std::strlen(arg) : 0;
    // Counted in full before anything is written and without the terminator, so it does not depend
    // on size. For "a=%s)" and the directory "/log" it is 2 + 4 + 1 = 7.
    size_t total = head + arglen + std::strlen(tail);
    // Lets a caller measure first: pass a null buffer or size 0, then allocate the returned length
    // plus 1. The test for 0 also protects the copying below, where size - 1 would wrap round to a
    // huge unsigned value.
    if (size == 0 || buf == nullptr) return total;

    // Next position to write, shared by the three copies through the lambda's capture by
    // reference. It never exceeds size - 1, which keeps one byte for the terminator.
    size_t at = 0;
    auto put = [&](const char *s, size_t len) {
        // Room left with the terminator's byte already set aside. Since at is at most size - 1,
        // the subtraction cannot go below 0; once the buffer is full it gives 0 and later pieces
        // copy nothing.
        size_t room = size - 1 - at;
        // Cuts a piece that does not fit instead of failing. With size 5 and the pieces "a=",
        // "/log" and ")", the copies take 2, 2 and 0 bytes and the buffer ends as "a=/l".
        size_t k = len < room ? len : room;
        std::memcpy(buf + at, s, k);
        at += k;
    };
    // The order of the three calls is the order of the output, because each one continues where
    // the last stopped.
    put(text, head);
    put(arg, arglen);
    put(tail, std::strlen(tail));
    // at is at most size - 1 here, so the terminator fits even after a cut, and with size 1 it is
    // the only byte written.
    buf[at] = '\0';
    // The full length, not the number of bytes stored. A value of size or more tells the caller
    // that the text was cut, as with 7 returned for the 5-byte buffer above.
    return total;
}
