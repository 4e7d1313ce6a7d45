// The request reader: a small state machine over the element names of the tokenized
// request, collecting element texts into the command record; then the settings, the
// checks, the response stream, the manager check and the dispatch on the command name.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sra/sra.h"

namespace {

// A state names the element whose children are being read. The same name can therefore mean
// different things: "Name" fills cmd.name in RQ_COMMAND but cmd.con_name in RQ_CONNSPEC.
enum rq_state { RQ_OUTSIDE, RQ_COMMAND, RQ_CONNSPEC, RQ_KEYLIST, RQ_GROUPLIST, RQ_GROUP };
// COL_VALUE gathers tokens into one field until an end tag, COL_LIST does the same and then
// appends an entry to a list, and COL_ONE stops by itself after a single token.
enum rq_collect { COL_NONE, COL_VALUE, COL_LIST, COL_ONE };

// While collect is not COL_NONE, tokens are text for field; otherwise they are element names
// judged by state. The field pointer aims straight into g_sra.cmd, so the text needs no later copy
// for plain values.
struct rq_machine {
    rq_state state = RQ_OUTSIDE;
    // The state in which the collection began. collect_end also reads it to tell a key from an
    // initiator.
    rq_state ret = RQ_OUTSIDE;
    rq_collect collect = COL_NONE;
    std::string *field = nullptr;
    size_t limit = 0;
    // Length of the text taken so far, counting the blank after each token; 0 means that no token
    // has been accepted yet.
    size_t len = 0;
    bool ended = false;
};

// Relies on machine_token having set len and ret just before. The field's old text stays until the
// first accepted token cuts it off.
void collect_start(rq_machine &m, rq_collect kind, std::string *field, size_t limit)
{
    m.collect = kind;
    m.field = field;
    m.limit = limit;
}

// Example: "ReplicaLunKey", "12", "/ReplicaLunKey" leaves "12 " with len 3 in key_scratch; the cut
// to 2 gives "12", which is then appended to cmd.keys.
void collect_end(rq_machine &m)
{
    sra_command &cmd = g_sra.cmd;
    if (m.len > 0) {
        m.field->resize(m.len - 1); // the trailing blank
    }
    // The entries copy the scratch fields, so group_scratch outlives each append: after "id=" has
    // stored g1, initiators a and b of that group become (g1, a) and (g1, b). A failed append
    // marks the whole request as failed.
    if (m.collect == COL_LIST) {
        if (m.ret == RQ_KEYLIST) {
            rlun_ent k;
            k.key = cmd.key_scratch;
            if (sra_append(cmd.keys, std::move(k), "command_main")) g_sra.request_failed = true;
        } else {
            iniport_ent e;
            e.group = cmd.group_scratch;
            e.initiator = cmd.ini_scratch;
            if (sra_append(cmd.inis, std::move(e), "command_main")) g_sra.request_failed = true;
        }
    }
    m.collect = COL_NONE;
    m.state = m.ret;
}

// The element names of the request. Only the end tag of one of them ends a collection, so a
// text that begins with '/' (an absolute path on this host) is text.
constexpr const char *rq_elements[] = {
    "Command",          "Name",        "Action",  "OutputFile",        "ArrayId",       "LogLevel",
    "SplitReplication", "ConnectSpec", "Address", "ReplicaLunKeyList", "ReplicaLunKey", "InitiatorGroupList",
    "InitiatorGroup",   "Initiator"};

// The name after the slash must match in full: "/Name" ends a collection, "/tmp/x" does not. It
// need not be the end tag of the element being collected.
bool is_end_tag(const char *tok)
{
    if (tok[0] != '/') return false;
    for (const char *name : rq_elements)
        if (std::strcmp(tok + 1, name) == 0) return true;
    return false;
}

// Tokens are joined by single blanks, so the original spacing of a text is not kept: "ab" and "cd"
// are stored as "ab cd ", len 6, and the end cuts this to "ab cd".
void collect_token(rq_machine &m, const char *tok)
{
    if (is_end_tag(tok)) {
        collect_end(m);
        return;
    }
    const size_t n = std::strlen(tok);
    // The blank counts towards the limit, and the sum must stay below it: with a limit of 16, a
    // single token may have 14 characters, since 14 + 1 < 16.
    if (m.len + n + 1 < m.limit) {
        // For the first token len is 0, so this drops what an earlier element left in the field.
        m.field->resize(m.len);
        *m.field += tok;
        *m.field += ' ';
        m.len = m.field->size();
    } else {
        // The token is dropped but the collection goes on, so the machine still finds the end tag.
        // command_main later refuses the request because of the flag.
        sra_log(1, "[command_main] : XML length over -> [%s].\n", tok);
        g_sra.request_failed = true;
    }
    // The group id is a single token with no end tag of its own, so the trailing blank is cut here
    // and not in collect_end.
    if (m.collect == COL_ONE) {
        if (m.len > 0) m.field->resize(m.len - 1);
        m.collect = COL_NONE;
        m.state = m.ret;
    }
}

// A token that matches no name of the current state is skipped, so unknown elements and attributes
// do no more than pass by.
void machine_token(rq_machine &m, const char *tok, bool first_of_line)
{
    if (m.collect != COL_NONE) {
        collect_token(m, tok);
        return;
    }
    sra_command &cmd = g_sra.cmd;
    // Prepares for a collection that this token may start. The two states left out start none.
    if (m.state != RQ_OUTSIDE && m.state != RQ_GROUPLIST) {
        m.len = 0;
        m.ret = m.state;
    }
    auto is = [tok](const char *name) { return std::strcmp(tok, name) == 0; };
    switch (m.state) {
    // "quit_XML" counts only in prompt mode, outside a Command and at the start of a line. After
    // "/Command" the machine is back here, and a further Command writes into the same record:
    // plain values are replaced, lists grow.
    case RQ_OUTSIDE:
        if (is("Command"))
            m.state = RQ_COMMAND;
        else if (first_of_line && g_sra.xml_prompt && is("quit_XML"))
            m.ended = true;
        break;
    case RQ_COMMAND:
        if (is("Name"))
            collect_start(m, COL_VALUE, &cmd.name, SRA_TEXT);
        else if (is("Action"))
            collect_start(m, COL_VALUE, &cmd.action, SRA_TEXT);
        else if (is("OutputFile"))
            collect_start(m, COL_VALUE, &cmd.outfile, SRA_TEXT);
        else if (is("ArrayId"))
            collect_start(m, COL_VALUE, &cmd.arrayid, SRA_TEXT);
        else if (is("LogLevel"))
            collect_start(m, COL_VALUE, &cmd.loglevel, SRA_TEXT);
        else if (is("SplitReplication"))
            collect_start(m, COL_VALUE, &cmd.split, SRA_TEXT);
        else if (is("ConnectSpec"))
            m.state = RQ_CONNSPEC;
        else if (is("ReplicaLunKeyList"))
            m.state = RQ_KEYLIST;
        else if (is("InitiatorGroupList"))
            m.state = RQ_GROUPLIST;
        else if (is("/Command"))
            m.state = RQ_OUTSIDE;
        break;
    case RQ_CONNSPEC:
        if (is("Name"))
            collect_start(m, COL_VALUE, &cmd.con_name, SRA_TEXT);
        else if (is("Address"))
            collect_start(m, COL_VALUE, &cmd.con_addr, SRA_TEXT);
        else if (is("/ConnectSpec"))
            m.state = RQ_COMMAND;
        break;
    case RQ_KEYLIST:
        if (is("ReplicaLunKey"))
            collect_start(m, COL_LIST, &cmd.key_scratch, SRA_KEY);
        else if (is("/ReplicaLunKeyList"))
            m.state = RQ_COMMAND;
        break;
    case RQ_GROUPLIST:
        if (is("InitiatorGroup"))
            m.state = RQ_GROUP;
        else if (is("/InitiatorGroupList"))
            m.state = RQ_COMMAND;
        break;
    case RQ_GROUP:
        if (is("id="))
            collect_start(m, COL_ONE, &cmd.group_scratch, SRA_TEXT);
        else if (is("Initiator"))
            collect_start(m, COL_LIST, &cmd.ini_scratch, SRA_TEXT);
        else if (is("/InitiatorGroup"))
            m.state = RQ_GROUPLIST;
        break;
    }
}

// With an XML option no file is opened and sra_rspfp picks the stream. Otherwise opening with "w"
// empties an existing file at once, so a command that fails later leaves it empty; exit_main
// closes it.
bool open_response()
{
    if (g_sra.xml_stdout || g_sra.xml_stderr) return true;
    std::string host;
    if (!sra_host_path(g_sra.cmd.outfile, host)) {
        sra_log_syserr(g_sra.cmd.outfile.c_str(), "fopen", EINVAL); // a name the root refuses
        return false;
    }
    FILE *fp = std::fopen(host.c_str(), "w");
    if (!fp) {
        sra_log_syserr(g_sra.cmd.outfile.c_str(), "fopen", errno);
        return false;
    }
    g_sra.rspfp = fp;
    g_sra.rsp_is_file = true;
    return true;
}

// The response must really have reached its stream: a full disk is no success.
int response_written()
{
    // The flush reports what was still buffered, ferror the writes that failed before it. EIO
    // stands in when errno is 0, so that the log does not call a failure a success.
    FILE *fp = sra_rspfp();
    if (std::fflush(fp) == 0 && !std::ferror(fp)) return 0;
    sra_log_syserr(g_sra.cmd.outfile.c_str(), "fwrite", errno ? errno : EIO);
    return 1;
}

// Called after the settings are resolved, so timeout and split show the values in force and not
// necessarily those of the request.
void dump_request()
{
    const sra_command &cmd = g_sra.cmd;
    sra_log(4, "[VXSRAVER]     : %s\n", SRA_VERSION);
    sra_log(4, "[XML_name]     : %s\n", cmd.name.c_str());
    sra_log(4, "[XML_action]   : %s\n", cmd.action.c_str());
    sra_log(4, "[XML_con_name] : %s\n", cmd.con_name.c_str());
    sra_log(4, "[XML_con_addr] : %s\n", cmd.con_addr.c_str());
    sra_log(4, "[XML_arrayId]  : %s\n", cmd.arrayid.c_str());
    for (const rlun_ent &k : cmd.keys) sra_log(4, "[XML_rlunkey]  : %s\n", k.key.c_str());
    sra_log(4, "[XML_split]    : %s\n", cmd.split.c_str());
    sra_log(4, "[XML_outfile]  : %s\n", cmd.outfile.c_str());
    sra_log(4, "[XML_loglvl]   : %s\n", cmd.loglevel.c_str());
    sra_log(4, "[VXSRATOV]     : %d sec\n", cmd.timeout);
    sra_log(4, "[VXSRATMU]     : %d\n", cmd.testmu);
    if (const char *v = std::getenv("SplitReplication")) sra_log(4, "[VXSRASPLIT]   : %s\n", v);
    for (const iniport_ent &e : cmd.inis)
        sra_log(4, "[XML_IniPort]  : %s => %s\n", e.group.c_str(), e.initiator.c_str());
}

} // namespace

// Signs and blanks are refused too, so a key made of two tokens, "12 34", fails.
bool key_is_valid(const std::string &key)
{
    if (key.empty()) return false;
    for (char ch : key)
        if (ch < '0' || ch > '9') return false;
    return true;
}

void sra_read_request(FILE *fp)
{
    rq_machine m;
    token_reader rd;
    rd.fp = fp;
    token_line tl;
    const char *name = g_sra.progname.c_str();
    while (!m.ended) {
        if (!read_tokens(rd, name, tl)) {
            if (tl.read_error) {
                // A partial request is never carried out.
                sra_log(1, "[command_main] : Can't read the XML request -> [%s].\n",
                        std::strerror(tl.error_no));
                g_sra.request_failed = true;
            }
            break;
        }
        // Index 1 is treated as the first token of a line. Once "quit_XML" has ended the machine,
        // the rest of its line is ignored.
        for (int i = 1; i < tl.count && !m.ended; ++i) machine_token(m, tl.tok[i], i == 1);
    }
}

int command_main()
{
    sra_command &cmd = g_sra.cmd;
    if (g_sra.usage_printed || g_sra.request_failed) return 1;
    // The command line's loglvl wins over the request's LogLevel. This has to come before
    // dump_request, whose lines appear only from level 4 up.
    if (!g_sra.loglvl_given) set_loglvl(cmd.loglevel.c_str());
    if (g_sra.loglvl < 10) set_env("QARNC_LOG", "STDERROUT");
    // A timeout of 0 means the default, so "timeout=0" on the command line gives 60 as well.
    if (cmd.timeout == 0) cmd.timeout = 60;
    // The variable overrides the request's SplitReplication element.
    if (const char *v = std::getenv("SplitReplication")) cmd.split = v;
    dump_request();
    // One initiator with a colon is enough to set the flag. Without any, failover and testFailover
    // log a warning and still run.
    for (const iniport_ent &e : cmd.inis)
        if (e.initiator.find(':') != std::string::npos) g_sra.ini_has_colon = true;

    // OutputFile is required even when the response goes to a standard stream.
    if (cmd.name.empty() || cmd.outfile.empty() || cmd.con_name.empty() || cmd.con_addr.empty()) {
        sra_log(1, "[command_main] : Parameter in XML was NOT enough.\n");
        return 1;
    }
    // Keys go into the takeover and split command lines, where an empty one would shift
    // the MU# into the LDEV position.
    if (cmd.name == "failover" || cmd.name == "testFailover") {
        for (const rlun_ent &k : cmd.keys) {
            if (!key_is_valid(k.key)) {
                sra_log(1, "[command_main] : ReplicaLunKey in XML was NOT a number -> [%s].\n",
                        k.key.c_str());
                return 1;
            }
        }
    }
    // Comes after the checks above, so a request they refuse leaves an existing output file
    // untouched.
    if (!open_response()) return 1;

    // Also sets g_sra.inst, which discoverArrays needs below. Managers started here are recorded
    // in g_sra, and exit_main halts them whatever this function returns.
    const sra_result conn = qarnmconn_exe(cmd.con_addr, g_sra.opt_auto);
    if (conn != 0) {
        sra_log(1, "[command_main] : Can't be connected to %s with error(0x%08x).\n", cmd.con_addr.c_str(),
                conn);
        return 1;
    }

    if (cmd.name == "discoverArrays") {
        const sra_result w = disarray_exe(cmd, -1);
        if (w != 0) {
            sra_log(1, "[command_main] : 'discoverArrays' failed with error(0x%08x).\n", w);
            return 1;
        }
        // Asks the next instance as well: with QARNMINST=5 that is 6, and with the variable unset
        // inst is -1, which gives 0. The result is not looked at, so only the first call can fail
        // the command.
        disarray_exe(cmd, g_sra.inst + 1);
        disarray_xml(cmd);
        return response_written();
    }
    if (cmd.name == "discoverLuns") {
        if (cmd.arrayid.empty()) {
            sra_log(1, "[command_discoverLuns] : NO arrayId in XML.\n");
            return 1;
        }
        const sra_result w = dislun_exe(cmd);
        if (w != 0) {
            sra_log(1, "[command_main] : 'discoverLuns' failed with error(0x%08x) on arrayId(%s).\n", w,
                    cmd.arrayid.c_str());
            return 1;
        }
        dislun_xml(cmd);
        return response_written();
    }
    if (cmd.name == "failover") {
        if (!g_sra.ini_has_colon)
            sra_log(2, "[command_main] : Parameter in XML was invalid Initiator Port.\n");
        if (cmd.arrayid.empty() || cmd.keys.empty()) {
            sra_log(1, "[command_failover] : NO ReplicaLunKey in XML.\n");
            return 1;
        }
        const sra_result w = failover_exe(cmd);
        if (w != 0) {
            sra_log(1, "[command_main] : 'failover' failed with error(0x%08x) on arrayId(%s).\n", w,
                    cmd.arrayid.c_str());
            return 1;
        }
        failover_xml(cmd);
        return response_written();
    }
    if (cmd.name == "testFailover") {
        if (!g_sra.ini_has_colon)
            sra_log(2, "[command_main] : Parameter in XML was invalid Initiator Port.\n");
        if (cmd.arrayid.empty() || cmd.keys.empty()) {
            sra_log(1, "[command_testFailover] : NO ReplicaLunKey in XML.\n");
            return 1;
        }
        // The comparison is exact, so "Start" or an empty action is refused before any tool for
        // the test is run.
        if (cmd.action != "start" && cmd.action != "stop") {
            sra_log(1, "[command_testFailover] : Action in XML was NOT start/stop.\n");
            return 1;
        }
        const sra_result w = testfailover_exe(cmd);
        if (w != 0) {
            sra_log(1, "[command_main] : 'testFailover_%s' failed with error(0x%08x) on arrayId(%s).\n",
                    cmd.action.c_str(), w, cmd.arrayid.c_str());
            return 1;
        }
        testfailover_xml(cmd);
        return response_written();
    }
    // Reached by a command name that matches none of the four: the status is 0 and no response is
    // written.
    return 0;
}
