#include "standin/scenario.h"
#include "standin/arraysim/arraysim.h"
#include "tests/support/textcat.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

TEST(scenario, parses_keywords_attributes_and_comments)
{
    scenario s;
    std::string err;
    ASSERT_EQ(scn_parse("# world\nsra_group serial=12345 kind=0x10 name=\"site A\"  # main\n\n"
                        "  pool serial=12345 ldev=0x0A name\n",
                        s, &err),
              0)
        << err;
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0].keyword, "sra_group");
    EXPECT_EQ(s.records[0].num("serial"), 12345);
    EXPECT_EQ(s.records[0].num("kind"), 16);
    EXPECT_EQ(s.records[0].get("name"), "site A");
    EXPECT_EQ(s.records[1].line, 4);
    EXPECT_TRUE(s.records[1].has("name"));
    EXPECT_EQ(s.records[1].num("ldev"), 10);
    EXPECT_EQ(s.records[1].num("missing", -1), -1);
    EXPECT_EQ(s.all("pool").size(), 1u);
}

TEST(scenario, reports_the_line_of_a_bad_record)
{
    scenario s;
    std::string err;
    EXPECT_EQ(scn_parse("sra_group name=a\nsra_group name=\"open\n", s, &err), -1);
    EXPECT_EQ(err, "line 2: unterminated quote");
}

// A keyword that the format does not name, or an attribute that it does not name for its
// keyword, is an error, never read as absent (a misspelt pair line would drop the pair, a
// misspelt service= would leave the manager on the default port).
TEST(scenario, refuses_a_keyword_or_attribute_the_format_does_not_name)
{
    const struct {
        const char *text;
        int rc;
        const char *err;
    } cases[] = {
        {"array serial=64015\ninstance inst=1 servce=31005\n", -1, "line 2: unknown attribute servce= of instance"},
        {"instance inst=1 service=31005 poll=100\n", 0, ""},
        {"\n# two\ndev group=G name=d serial=1 ldev=2 mu=h0 flag\n", -1, "line 3: unknown attribute flag= of dev"},
        {"disk drive=1 family=S3 injectcount=2 sysdata=ZM\n", 0, ""},
        {"sra_vol serial=1 ldev=2 m=3\n", 0, ""},
        {"volume name=V target=T fs=NTFS extent=1:0:9 writeprotect=1\n", 0, ""},
        {"array serial=64015\npari pserial=64015 pldev=1 sserial=64016 sldev=1 mu=h0\n", -1,
         "line 2: unknown keyword pari"},
        {"  Pair pserial=1 # upper case is another word\n", -1, "line 1: unknown keyword Pair"},
        {"pair=1\n", -1, "line 1: unknown keyword pair=1"},
    };
    for (const auto &c : cases) {
        scenario s;
        std::string err;
        EXPECT_EQ(scn_parse(c.text, s, &err), c.rc) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
    }
}

// A number attribute holds an optional '-', then decimal digits (leading zeros still decimal)
// or 0x and hexadecimal digits, and nothing after them; anything else is an error of its line,
// never a default or another base. A text attribute that takes a name or a number keeps its
// names.
TEST(scenario, reads_a_number_strictly_or_refuses_its_line)
{
    const struct {
        const char *value;
        bool ok;
        int64_t n;
    } cases[] = {
        {"256", true, 256},     {"0256", true, 256},  {"-1", true, -1},   {"0x100", true, 256},
        {"0X1f", true, 31},     {"-0x10", true, -16}, {"0", true, 0},     {"0xFFFFFFFFFFFFFFFF", true, -1},
        {"6x", false, 0},       {"x6", false, 0},     {"two", false, 0},  {"", false, 0},
        {"0x", false, 0},       {"-", false, 0},      {"+5", false, 0},   {" 5", false, 0},
        {"5 ", false, 0},       {"1e3", false, 0},    {"0x1g", false, 0}, {"99999999999999999999", false, 0},
        {"--1", false, 0},      {"0b1", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.value + "\"");
        int64_t n = 0;
        EXPECT_EQ(scn_number(c.value, &n), c.ok);
        if (c.ok) {
            EXPECT_EQ(n, c.n);
        }
        // The same value in a scenario, quoted so that blanks stay in it, as a fault's return
        // code (a signed word, which holds every value of the table).
        scenario s;
        std::string err;
        const std::string text = std::string("fault op=SHOWPAIR rc=\"") + c.value + "\"\n";
        EXPECT_EQ(scn_parse(text, s, &err), c.ok ? 0 : -1) << err;
        if (c.ok) {
            EXPECT_EQ(s.records.at(0).num("rc", 99), c.n);
        } else {
            EXPECT_EQ(err, std::string("line 1: rc=") + c.value + " is not a number");
        }
    }
    // Names stay names where the attribute takes one.
    scenario s;
    std::string err;
    EXPECT_EQ(scn_parse("pair pserial=1 pldev=2 sserial=3 sldev=4 mu=h1 status=psue fence=async ctgid=06\n"
                        "ldev serial=1 ldev=0256 port=CL1-A lun=0x1\n",
                        s, &err),
              0)
        << err;
    EXPECT_EQ(s.records.at(0).num("ctgid"), 6);
    EXPECT_EQ(s.records.at(1).num("ldev"), 256);
}

// A number beyond its attribute's range is an error of its line, never a value wrapped into the
// field that keeps it; both ends of a range are values of it.
struct range_case {
    const char *name;
    const char *text;
    const char *err; // empty: the line reads
};

class scenario_range : public ::testing::TestWithParam<range_case> {};

TEST_P(scenario_range, refuses_a_number_outside_its_attribute_range_at_its_line)
{
    scenario s;
    std::string err;
    EXPECT_EQ(scn_parse(std::string("# a comment\n") + GetParam().text, s, &err), *GetParam().err ? -1 : 0);
    EXPECT_EQ(err, GetParam().err);
}

const range_case range_cases[] = {
    {.name = "target_beyond_32_bits",
     .text = "ldev serial=1 ldev=1 tid=4294967296\n",
     .err = "line 2: tid=4294967296 is out of 0..255"},
    {.name = "target_above_a_byte",
     .text = "ldev serial=1 ldev=1 tid=256\n",
     .err = "line 2: tid=256 is out of 0..255"},
    {.name = "target_255", .text = "ldev serial=1 ldev=1 tid=255\n", .err = ""},
    {.name = "negative_size",
     .text = "ldev serial=1 ldev=1 size=-1\n",
     .err = "line 2: size=-1 is out of 0..9223372036854775807"},
    {.name = "latency_of_63_bits",
     .text = "array serial=1 latency=9223372036854775807\n",
     .err = "line 2: latency=9223372036854775807 is out of 0..2147483647"},
    {.name = "latency_at_the_top", .text = "array serial=1 latency=0x7FFFFFFF\n", .err = ""},
    {.name = "serial_beyond_32_bits",
     .text = "array serial=0x100000000\n",
     .err = "line 2: serial=0x100000000 is out of 0..4294967295"},
    {.name = "flag_of_2", .text = "array serial=1 dead=2\n", .err = "line 2: dead=2 is out of 0..1"},
    {.name = "no_ctgid", .text = "pair pserial=1 pldev=2 sserial=3 sldev=4 mu=h0 ctgid=-1\n", .err = ""},
    {.name = "ctgid_below_none",
     .text = "pair pserial=1 pldev=2 sserial=3 sldev=4 mu=h0 ctgid=-2\n",
     .err = "line 2: ctgid=-2 is out of -1..255"},
    {.name = "instance_beyond_the_last",
     .text = "instance inst=2048 units=1\n",
     .err = "line 2: inst=2048 is out of -1..2047"},
    {.name = "exit_status_above_a_byte",
     .text = "sra_rc tool=duoshow rc=256\n",
     .err = "line 2: rc=256 is out of 0..255"},
};
INSTANTIATE_TEST_SUITE_P(cases, scenario_range, ::testing::ValuesIn(range_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// Every number attribute of the format has a range of its own: none is left to the 64 bits of
// the reader, which no field of the model holds whole.
TEST(scenario, gives_every_number_attribute_a_range)
{
    for (const scn_kind &k : scn_kinds())
        for (const scn_attr &a : k.attrs)
            if (a.kind == SCN_NUM) {
                EXPECT_FALSE(a.range.lo == INT64_MIN && a.range.hi == INT64_MAX)
                    << k.keyword << " " << a.name;
                EXPECT_LE(a.range.lo, a.range.hi) << k.keyword << " " << a.name;
            }
}

// Every error of a file is reported in one pass, in line order: those of the format (an
// unknown keyword, an unknown attribute, a value that is not a number) and those of the
// model's records, after any of them.
TEST(scenario, reports_every_error_of_the_file_in_line_order)
{
    sim_model m;
    std::string err;
    EXPECT_EQ(sim_load_text(m,
                            "array serial=64015\n"
                            "ldev serial=64015 ldev=x6\n"
                            "pari pserial=1\n"
                            "ldev serial=64015 ldev=2 lun=two colour=red\n"
                            "pair pserial=64015 pldev=9 sserial=64015 sldev=2 mu=h0\n"
                            "array serial=64016 dead=yes\n"
                            "group name=\"open\n",
                            &err),
              -1);
    EXPECT_EQ(err, "line 2: ldev=x6 is not a number\n"
                   "line 2: ldev needs ldev=\n"
                   "line 3: unknown keyword pari\n"
                   "line 4: lun=two is not a number\n"
                   "line 4: unknown attribute colour= of ldev\n"
                   "line 5: pair of an unknown LDEV\n"
                   "line 6: dead=yes is not a number\n"
                   "line 7: unterminated quote");
}

// A bad line of megabytes is quoted cut short in its error, which keeps its line number.
TEST(scenario, quotes_a_long_bad_line_cut_short)
{
    const std::string big(5 << 20, 'k');
    const struct {
        std::string text;
        const char *head;
    } cases[] = {
        {"\n" + big + "\n", "line 2: unknown keyword kkkk"},
        {"array serial=" + big + "\n", "line 1: serial=kkkk"},
        {"array " + big + "=1\n", "line 1: unknown attribute kkkk"},
    };
    for (const auto &c : cases) {
        scenario s;
        std::string err;
        EXPECT_EQ(scn_parse(c.text, s, &err), -1);
        EXPECT_EQ(err.rfind(c.head, 0), 0u) << err.substr(0, 200);
        EXPECT_LT(err.size(), 200u);
    }
    // A model's message that quotes a value is cut the same way.
    sim_model m;
    std::string err;
    EXPECT_EQ(sim_load_text(m, "array serial=1\nldev serial=1 ldev=1\nldev serial=2 ldev=1\n"
                               "pair pserial=1 pldev=1 sserial=1 sldev=1 mu=h0 status=" + big + "\n",
                            &err),
              -1);
    EXPECT_EQ(err.rfind("line 3: ldev of an unknown array\nline 4: bad status kkkk", 0), 0u) << err.substr(0, 200);
    EXPECT_LT(err.size(), 300u);
}

// The two pages that describe the format list every keyword and attribute of the reader's
// table, so that the format and its pages cannot drift apart: duoscenario(5) names each
// attribute in bold in its keyword's entry (a .TP entry that begins with the keyword),
// standin/SCENARIO.md names it in backquotes in a table row of its keyword (first cell
// `keyword`) or in the synopsis block of its keyword ("keyword [attr=...]" lines).
namespace {

std::string read_text(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

void add_words(const std::string &text, std::set<std::string> &out)
{
    std::string w;
    for (char c : text + ' ') {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            w += c;
        } else {
            if (!w.empty()) out.insert(w);
            w.clear();
        }
    }
}

// The arguments of a man macro line (".BR a \" b\" c"), quotes removed.
std::vector<std::string> macro_args(const std::string &line)
{
    std::vector<std::string> args;
    size_t i = line.find(' ');
    while (i != std::string::npos && i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::string a;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) a += line[i];
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ') a += line[i++];
        }
        args.push_back(a);
    }
    return args;
}

// The words that a man page line sets in bold: every argument of .B, the alternate ones of
// .BR, .RB, .BI, .IB, and the text between \fB and the next font change.
void bold_words(const std::string &line, std::set<std::string> &out)
{
    const std::string mac = line.substr(0, line.find(' '));
    if (mac == ".B" || mac == ".BR" || mac == ".RB" || mac == ".BI" || mac == ".IB") {
        const std::vector<std::string> args = macro_args(line);
        const size_t first = (mac == ".RB" || mac == ".IB") ? 1 : 0;
        for (size_t k = first; k < args.size(); k += (mac == ".B" ? 1 : 2)) add_words(args[k], out);
    }
    for (size_t at = line.find("\\fB"); at != std::string::npos; at = line.find("\\fB", at + 3)) {
        const size_t end = line.find("\\f", at + 3);
        add_words(line.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3), out);
    }
}

// keyword -> the words that the page gives for it.
using page_words = std::map<std::string, std::set<std::string>>;

page_words man_entries(const std::string &text)
{
    page_words out;
    const std::vector<std::string> ls = lines_of(text);
    for (size_t i = 0; i + 1 < ls.size(); ++i) {
        if (ls[i] != ".TP") continue;
        std::set<std::string> head;
        bold_words(ls[i + 1], head);
        const std::vector<std::string> args = macro_args(ls[i + 1]);
        if (args.empty() || !head.count(args[0])) continue;
        std::set<std::string> &words = out[args[0]];
        for (size_t j = i + 1; j < ls.size() && ls[j] != ".TP" && ls[j].rfind(".SH", 0) != 0; ++j)
            bold_words(ls[j], words);
    }
    return out;
}

page_words md_entries(const std::string &text)
{
    page_words out;
    const std::vector<std::string> ls = lines_of(text);
    auto quoted = [](const std::string &s, std::set<std::string> &words) {
        for (size_t a = s.find('`'); a != std::string::npos; a = s.find('`', a)) {
            const size_t b = s.find('`', a + 1);
            if (b == std::string::npos) break;
            const std::string q = s.substr(a + 1, b - a - 1);
            words.insert(q.substr(0, q.find('='))); // `svoldisable=1` names svoldisable
            a = b + 1;
        }
    };
    std::string block; // the keyword of the synopsis block being read
    for (const std::string &l : ls) {
        if (l.rfind("| `", 0) == 0) {
            const size_t e = l.find('`', 3);
            if (e == std::string::npos) continue;
            quoted(l.substr(l.find('|', e)), out[l.substr(3, e - 3)]);
            continue;
        }
        // A synopsis line "    keyword [attr=...] ..." and its deeper-indented continuations.
        if (l.rfind("    ", 0) != 0) {
            block.clear();
            continue;
        }
        if (l.size() > 4 && l[4] != ' ') block = l.substr(4, l.find(' ', 4) - 4);
        if (block.empty()) continue;
        for (size_t eq = l.find('='); eq != std::string::npos; eq = l.find('=', eq + 1)) {
            size_t b = eq;
            while (b > 0 && (std::isalnum(static_cast<unsigned char>(l[b - 1])) || l[b - 1] == '_')) --b;
            out[block].insert(l.substr(b, eq - b));
        }
    }
    return out;
}

} // namespace

TEST(scenario_pages, list_every_keyword_and_attribute_of_the_reader)
{
    const struct {
        const char *page;
        page_words (*read)(const std::string &);
    } pages[] = {
        {"man/duoscenario.5", man_entries},
        {"standin/SCENARIO.md", md_entries},
    };
    for (const auto &p : pages) {
        const std::string text = read_text(text_cat({DUO_SOURCE_DIR, "/", p.page}));
        ASSERT_FALSE(text.empty()) << p.page;
        const page_words listed = p.read(text);
        for (const scn_kind &k : scn_kinds()) {
            const auto e = listed.find(k.keyword);
            if (e == listed.end()) {
                ADD_FAILURE() << p.page << " has no entry for the keyword " << k.keyword;
                continue;
            }
            for (const scn_attr &a : k.attrs)
                if (!e->second.count(a.name))
                    ADD_FAILURE() << p.page << " does not list the attribute " << a.name << " of " << k.keyword;
        }
    }
}
