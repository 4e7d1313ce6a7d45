// The world of an orchestrator in VXSRA's end-to-end tests: a temporary QARNMROOT whose
// QARNM/etc/<tool>.exe are links to the stand-ins, a scenario file, the stand-ins' run
// record, and the real VXSRA started with a request on standard input.
#pragma once
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "osd/spawn.h"

#ifdef DUO_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/xpath.h>
#endif

namespace sra_test {

// A file that can't be opened gives an empty string, the same as an empty file. Callers that must
// tell the two apart need a check of their own, such as response_exists().
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Opening for output cuts an existing file to nothing first. run() relies on this to clear the
// record of the run before.
inline void spit(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Empty fields between separators are kept, but one at the very end is dropped: a line a, tab,
// tab, b gives three fields, while a text that ends in a line end gives no extra empty line. An
// empty text gives no fields.
inline std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// One run of a stand-in as it recorded itself.
struct tool_rec {
    std::string tool;
    std::vector<std::string> args;
    std::vector<std::string> env; // "K=V" of the variables that were set
    // Joins the arguments with single blanks and without quotes, so an argument that itself holds
    // a blank looks like two. Compare args where that difference matters.
    std::string argline() const
    {
        std::string s;
        for (const auto &a : args) s += (s.empty() ? "" : " ") + a;
        return s;
    }
    bool has_env(const std::string &kv) const
    {
        for (const auto &e : env)
            if (e == kv) return true;
        return false;
    }
    // The equals sign belongs to the prefix that is compared, so asking for QARNC_LOG does not hit
    // a variable whose name merely begins that way. The value is not looked at; has_env() compares
    // name and value together.
    bool has_var(const std::string &k) const
    {
        for (const auto &e : env)
            if (e.rfind(k + "=", 0) == 0) return true;
        return false;
    }
};

struct run_result {
    // Stays at -1 when the program could not be started, which matches neither the 0 nor the 1
    // that the tests expect.
    int status = -1;
    std::string out, err;
};

// A request in the orchestrator's form; body holds the elements beyond the common ones.
inline std::string request(const std::string &name, const std::string &body = "",
                           const std::string &addr = "QARNMINST=3")
{
    // The values go in as they are, without escaping, so that tests can pass broken or escaped
    // text. The tests also search for pieces of this text and cut it at a fixed length, so a
    // change of its layout reaches them.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Command>\n"
           "  <Name>" +
        name +
        "</Name>\n"
        "  <OutputFile>out.xml</OutputFile>\n"
        "  <ConnectSpec>\n"
        "    <Name>site</Name>\n"
        "    <Address>" +
        addr +
        "</Address>\n"
        "  </ConnectSpec>\n" +
        body + "</Command>\n";
}

// An empty string in the list gives an element without text, which is not the same as leaving the
// key out. Nothing is escaped here either.
inline std::string keys_xml(const std::vector<std::string> &keys)
{
    std::string s = "  <ReplicaLunKeyList>\n";
    for (const auto &k : keys) s += "    <ReplicaLunKey>" + k + "</ReplicaLunKey>\n";
    return s + "  </ReplicaLunKeyList>\n";
}

class world : public ::testing::Test {
  protected:
    // Stays empty until mkdtemp() has succeeded. TearDown() goes by that, so it does not try to
    // remove a directory that was not made.
    std::string dir;
    // Entries in the form K=V, which stay in force for the later runs of the same test until they
    // are cleared.
    std::vector<std::string> env_extra;

    // dir in the Windows form, as the log names the tools below it.
    std::string win_dir() const
    {
        std::string w = dir;
        std::replace(w.begin(), w.end(), '/', '\\');
        return w;
    }
    std::string stdin_path; // empty: the request file

    void SetUp() override
    {
        // This must be an array that can be written to, because mkdtemp() puts the final name over
        // the six X characters.
        char tmpl[] = "/tmp/sra-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const char *bin = std::getenv("DUO_BIN");
        ASSERT_NE(bin, nullptr) << "DUO_BIN must name the build's bin directory";
        ::mkdir((dir + "/QARNM").c_str(), 0755);
        ::mkdir((dir + "/QARNM/etc").c_str(), 0755);
        for (const char *t :
             {"arrayinfo", "duoshow", "duobreak", "duomend", "guardarm", "mgrlaunch", "mgrhalt"})
            ASSERT_EQ(
                ::symlink((std::string(bin) + "/" + t).c_str(), (dir + "/QARNM/etc/" + t + ".exe").c_str()),
                0);
        // This link stands apart from the loop because its target has another name than the tool.
        // A fixture that wants the real command has to unlink it first, as symlink() does not
        // replace an existing name.
        ASSERT_EQ(::symlink((std::string(bin) + "/sitegrab_stub").c_str(),
                            (dir + "/QARNM/etc/sitegrab.exe").c_str()),
                  0);
        scenario("");
    }
    void TearDown() override
    {
        // After a failure the directory is kept and its path printed, so that the request, the
        // record and the captured output can be looked at.
        if (!dir.empty() && !HasFailure()) {
            std::vector<std::string> rm = {"/bin/rm", "-rf", dir};
            pid_t pid;
            if (spawn_argv(rm, spawn_opts{}, &pid) == 0) spawn_wait(pid, nullptr);
        } else if (!dir.empty()) {
            std::fprintf(stderr, "kept %s\n", dir.c_str());
        }
    }

    void scenario(const std::string &text) { spit(dir + "/scn", text); }
    std::string path(const std::string &rel) const { return dir + "/" + rel; }
    std::string response() const { return slurp(path("out.xml")); }
    bool response_exists() const { return ::access(path("out.xml").c_str(), F_OK) == 0; }

    run_result run(const std::string &req, const std::vector<std::string> &args = {})
    {
        spit(path("req.xml"), req);
        spit(path("rec"), ""); // the record tells about this run only
        std::vector<std::string> argv = {std::string(std::getenv("DUO_BIN")) + "/VXSRA"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (const auto &e : spawn_environ()) {
            // The test's own environment must not leak into the adapter's world.
            if (e.rfind("QARNM", 0) == 0 || e.rfind("VXSRA", 0) == 0 ||
                e.rfind("SplitReplication=", 0) == 0 || e.rfind("QARNC_LOG=", 0) == 0)
                continue;
            env.push_back(e);
        }
        // A QARNMROOT in env_extra takes the place of the default one instead of standing beside
        // it. Two entries of the same name would leave it to the reader of the environment which
        // one counts.
        bool own_root = false;
        for (const auto &e : env_extra) own_root = own_root || e.rfind("QARNMROOT=", 0) == 0;
        if (!own_root) env.push_back("QARNMROOT=" + dir);
        env.push_back("SRATOOLS_SCENARIO=" + path("scn"));
        env.push_back("SRATOOLS_RECORD=" + path("rec"));
        env.push_back("SRATOOLS_STATE=" + dir);
        env.insert(env.end(), env_extra.begin(), env_extra.end());
        spawn_opts o;
        // The options hold pointers to env and to the text of dir, not copies, so both must stay
        // alive and unchanged until spawn_argv() has returned.
        o.env = &env;
        o.cwd = dir.c_str();
        const int in =
            ::open(stdin_path.empty() ? path("req.xml").c_str() : stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
        // Output goes to files and not to pipes, so a program that writes a lot can't block while
        // this process waits for it to end.
        const int out = ::open(path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open(path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        o.in_fd = in;
        o.out_fd = out;
        o.err_fd = err;
        run_result r;
        pid_t pid;
        // The wait must come before the two output files are read, or their text could be cut
        // short.
        if (spawn_argv(argv, o, &pid) == 0) spawn_wait(pid, &r.status);
        ::close(in);
        ::close(out);
        ::close(err);
        r.out = slurp(path("stdout"));
        r.err = slurp(path("stderr"));
        return r;
    }

    // A line of the record holds the tool, its arguments, the word --env-- and the variables,
    // parted by tabs. For example arrayinfo, -IQ, -l, --env--, K=V gives the tool arrayinfo, two
    // arguments and one variable. The file is read anew at each call and covers the latest run()
    // only.
    std::vector<tool_rec> records() const
    {
        std::vector<tool_rec> out;
        for (const auto &line : split(slurp(path("rec")), '\n')) {
            tool_rec r;
            const auto f = split(line, '\t');
            if (f.empty()) continue;
            r.tool = f[0];
            bool env = false;
            for (size_t i = 1; i < f.size(); ++i) {
                if (f[i] == "--env--")
                    env = true;
                else if (env)
                    r.env.push_back(f[i]);
                else
                    r.args.push_back(f[i]);
            }
            out.push_back(r);
        }
        return out;
    }
    // "tool args" of every run, in order.
    std::vector<std::string> runs() const
    {
        std::vector<std::string> out;
        // A tool without arguments appears as its bare name, with no blank behind it, so that
        // lists can be compared exactly.
        for (const auto &r : records()) out.push_back(r.args.empty() ? r.tool : r.tool + " " + r.argline());
        return out;
    }
    std::vector<std::string> runs_of(const std::string &tool) const
    {
        std::vector<std::string> out;
        for (const auto &r : records())
            if (r.tool == tool) out.push_back(r.argline());
        return out;
    }
};

// The log text without the time stamps: "[VXSRA][...]: " becomes "[VXSRA]: ".
inline std::string untimed(const std::string &log)
{
    std::string out;
    size_t i = 0;
    while (i < log.size()) {
        if (log.compare(i, 8, "[VXSRA][") == 0) {
            // The search starts behind the 8 characters of the prefix, and end + 3 steps over the
            // closing bracket, the colon and the blank. A prefix that is not closed in this way is
            // copied unchanged.
            const size_t end = log.find("]: ", i + 8);
            if (end != std::string::npos) {
                out += "[VXSRA]: ";
                i = end + 3;
                continue;
            }
        }
        out += log[i++];
    }
    return out;
}

#ifdef DUO_HAVE_LIBXML2
// Parses the response with a real XML parser and returns the texts that an XPath
// expression selects (attribute values or element texts), or {"<parse error>"}.
inline std::vector<std::string> xpath(const std::string &xml, const char *expr)
{
    std::vector<std::string> out;
    // No recovery option is set, so a text that is not well-formed, an empty one included, gives
    // no document and ends in the parse error value. The options keep the parser off the network
    // and its messages out of the test's output.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "response.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return {"<parse error>"};
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathObjectPtr obj = xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expr), ctx);
    // An expression that can't be evaluated, or one whose result is not a set of nodes, such as a
    // count, gives an empty list.
    if (obj && obj->nodesetval) {
        for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
            // The parser library returns an allocated text, so it is copied into the string before
            // it is freed.
            xmlChar *s = xmlNodeGetContent(obj->nodesetval->nodeTab[i]);
            out.emplace_back(s ? reinterpret_cast<const char *>(s) : "");
            xmlFree(s);
        }
    }
    xmlXPathFreeObject(obj);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    return out;
}
#else
inline std::vector<std::string> xpath(const std::string &, const char *)
{
    // This value equals no expected result, so without the library the tests that compare a
    // response's content fail instead of passing unchecked.
    return {"<built without libxml2>"};
}
#endif

} // namespace sra_test
