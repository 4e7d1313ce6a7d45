// In-process tests of VXSRA's pieces: the line tokenizer, the request reader's state
// machine, log levels, tool paths, command lines, column numbers and response texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "osd/hostroot.h"
#include "sra/sra.h"

namespace {

// Turns a text into one vector of words for each line that read_tokens delivers. The reader and
// the token line live outside the loop because one input line can be spread over several calls,
// and the words are copied before the next call refills them.
std::vector<std::vector<std::string>> tokenize(const std::string &text)
{
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    token_reader rd;
    rd.fp = fp;
    token_line tl;
    std::vector<std::vector<std::string>> lines;
    while (read_tokens(rd, "T0", tl)) {
        std::vector<std::string> toks;
        // Slot 0 is skipped because the words of the text begin at index 1, so a count of 1 stands
        // for a line without words.
        for (int i = 1; i < tl.count; ++i) toks.emplace_back(tl.tok[i]);
        lines.push_back(toks);
    }
    std::fclose(fp);
    return lines;
}

using lines_t = std::vector<std::vector<std::string>>;

// Angle brackets, quotes, blanks, tabs and line ends separate words; '=' and '/' stay part of
// them. Quotes do not hold a text together: "g 1" gives two words.
TEST(sra_tokenizer, splits_at_the_separators_only)
{
    EXPECT_EQ(tokenize("<Name>discoverArrays</Name>\n"), (lines_t{{"Name", "discoverArrays", "/Name"}}));
    EXPECT_EQ(tokenize("  <InitiatorGroup id=\"g 1\">\r\n\ta=b/c\n"),
              (lines_t{{"InitiatorGroup", "id=", "g", "1"}, {"a=b/c"}}));
    // A blank line is reported as a line with no words, so it cannot be mistaken for the end of
    // the input.
    EXPECT_EQ(tokenize("\n\n"), (lines_t{{}, {}}));
}

TEST(sra_tokenizer, keeps_the_last_line_without_a_newline)
{
    EXPECT_EQ(tokenize("a b\nc d"), (lines_t{{"a", "b"}, {"c", "d"}}));
    EXPECT_EQ(tokenize(""), lines_t{});
}

// A token line holds 99 words. Of the 120 here, tok0 to tok98 fill the first, and the other 21
// follow in a second one without any loss.
TEST(sra_tokenizer, continues_a_full_line_at_a_token_boundary)
{
    std::string line;
    for (int i = 0; i < 120; ++i) line += "tok" + std::to_string(i) + " ";
    const lines_t l = tokenize(line + "\n");
    ASSERT_EQ(l.size(), 2u);
    ASSERT_EQ(l[0].size(), 99u);
    EXPECT_EQ(l[0][98], "tok98");
    EXPECT_EQ(l[1].front(), "tok99");
    EXPECT_EQ(l[1].back(), "tok119");

    // 2046 characters at most: the token that does not fit starts the next line whole.
    const std::string a(2040, 'a');
    // The word, a blank and the tag would take 2040 + 1 + 13 = 2054 characters, over the limit.
    // Cutting the tag in two would hide it from a reader that compares whole words.
    const lines_t m = tokenize(a + " ReplicaLunKey\n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], std::vector<std::string>{a});
    EXPECT_EQ(m[1], std::vector<std::string>{"ReplicaLunKey"});
}

// The request reader over a text, in a clean state.
sra_command &read_request(const std::string &text, bool *failed = nullptr)
{
    // The reader collects into the global g_sra, so leftovers of an earlier request have to go
    // first.
    sra_reset("VXSRA");
    g_sra.loglvl = 0;
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    sra_read_request(fp);
    std::fclose(fp);
    if (failed) *failed = g_sra.request_failed;
    // A reference into the global state: the next call overwrites what it shows, so a test must
    // look at its fields before reading another request.
    return g_sra.cmd;
}

// The same tag means different things in different parents. Name inside ConnectSpec fills con_name
// and leaves the command's name alone, and Address outside ConnectSpec is dropped. A value may
// also stand on a line of its own, as the array id does.
TEST(sra_request_reader, collects_the_fields_of_their_own_elements)
{
    const sra_command &c =
        read_request("<?xml version=\"1.0\"?>\n<Command>\n <Name>failover</Name>\n"
                     " <ConnectSpec><Name>site a</Name>\n<Address>QARNMINST=3</Address></ConnectSpec>\n"
                     " <ArrayId>\n64034\n</ArrayId>\n"
                     " <ReplicaLunKeyList><ReplicaLunKey>200</ReplicaLunKey>\n"
                     " <ReplicaLunKey></ReplicaLunKey><ReplicaLunKey>7</ReplicaLunKey></ReplicaLunKeyList>\n"
                     " <InitiatorGroupList><InitiatorGroup id=\"hg1\"><Initiator>10:00:00</Initiator>"
                     "</InitiatorGroup></InitiatorGroupList>\n"
                     " <Address>ignored</Address>\n"
                     "</Command>");
    EXPECT_EQ(c.name, "failover");
    EXPECT_EQ(c.con_name, "site a");
    EXPECT_EQ(c.con_addr, "QARNMINST=3");
    EXPECT_EQ(c.arrayid, "64034");
    ASSERT_EQ(c.keys.size(), 3u);
    EXPECT_EQ(c.keys[0].key, "200");
    EXPECT_EQ(c.keys[1].key, "200"); // an empty key repeats the previous one
    EXPECT_EQ(c.keys[2].key, "7");
    ASSERT_EQ(c.inis.size(), 1u);
    EXPECT_EQ(c.inis[0].group, "hg1");
    EXPECT_EQ(c.inis[0].initiator, "10:00:00");
}

// Each limit is tested on both sides: a key may have 62 characters and a name 1038, and one more
// makes the whole request fail.
TEST(sra_request_reader, refuses_texts_over_their_limits)
{
    bool failed = false;
    read_request("<Command><ReplicaLunKeyList><ReplicaLunKey>" + std::string(62, '1') +
                     "</ReplicaLunKey></ReplicaLunKeyList></Command>\n",
                 &failed);
    EXPECT_FALSE(failed);
    const sra_command &c = read_request("<Command><ReplicaLunKeyList><ReplicaLunKey>" + std::string(63, '1') +
                                            "</ReplicaLunKey></ReplicaLunKeyList></Command>\n",
                                        &failed);
    EXPECT_TRUE(failed);
    ASSERT_EQ(c.keys.size(), 1u);
    // The refused key keeps its place in the list with an empty text; it is not cut down to a
    // shorter key, which could name another volume.
    EXPECT_EQ(c.keys[0].key, "");
    read_request("<Command><Name>" + std::string(1038, 'n') + "</Name></Command>\n", &failed);
    EXPECT_FALSE(failed);
    read_request("<Command><Name>" + std::string(1039, 'n') + "</Name></Command>\n", &failed);
    EXPECT_TRUE(failed);
}

// A Name counts only between the Command tags, and a ReplicaLunKey only inside its list, even when
// it already stands within Command.
TEST(sra_request_reader, ignores_elements_outside_their_parent)
{
    const sra_command &c = read_request("<Name>early</Name>\n<ReplicaLunKey>5</ReplicaLunKey>\n<Command>\n"
                                        "<ReplicaLunKey>6</ReplicaLunKey>\n</Command>\n<Name>late</Name>\n");
    EXPECT_EQ(c.name, "");
    EXPECT_TRUE(c.keys.empty());
}

// Keys go into the command lines of the tools, so a sign, a blank or any other character is
// refused instead of being skipped. Leading zeros are fine, an empty key is not.
TEST(sra_request_reader, keys_must_be_decimal_digits)
{
    for (const char *bad : {"", " 1", "1a", "&1", "-1", "+1", "1 2"}) EXPECT_FALSE(key_is_valid(bad)) << bad;
    for (const char *good : {"0", "200", "0012"}) EXPECT_TRUE(key_is_valid(good)) << good;
}

struct loglvl_case {
    const char *word;
    int level;
};

// Words are matched with their case, so "Debug" is unknown and gives 0, the quiet level. An empty
// word gives the default of 1, and a number is taken as it is but stops at INT_MAX.
TEST(sra_run_frame, log_level_words)
{
    const loglvl_case cases[] = {{"", 1},     {"quiet", 0},   {"error", 1},  {"warning", 2},
                                 {"info", 3}, {"verbose", 3}, {"trivia", 4}, {"debug", 10},
                                 {"7", 7},    {"bogus", 0},   {"Debug", 0},  {"99999999999", INT_MAX}};
    for (const auto &c : cases) {
        set_loglvl(c.word);
        EXPECT_EQ(g_sra.loglvl, c.level) << c.word;
    }
}

// With a root, the tool lies in QARNM/etc below it; without one, it is looked for next to the
// program, and a program name without a folder leaves the bare tool name. The text is the quoted
// form with backslashes for the log, exe is the path used to start the tool.
TEST(sra_run_frame, tool_paths)
{
    struct tcase {
        const char *root;
        const char *prog;
        const char *text;
        const char *exe;
    } const cases[] = {
        {"D:\\X", "VXSRA", "\"D:\\X\\QARNM\\etc\\arrayinfo.exe\"", "D:\\X/QARNM/etc/arrayinfo.exe"},
        {"/opt/q", "/bin/VXSRA", "\"\\opt\\q\\QARNM\\etc\\arrayinfo.exe\"", "/opt/q/QARNM/etc/arrayinfo.exe"},
        {nullptr, "C:\\T\\VXSRA.exe", "\"C:\\T\\arrayinfo.exe\"", "C:/T/arrayinfo.exe"},
        {nullptr, "C:VXSRA.exe", "\"C:arrayinfo.exe\"", "C:arrayinfo.exe"},
        {nullptr, "/usr/lib/duo/VXSRA", "\"\\usr\\lib\\duo\\arrayinfo.exe\"", "/usr/lib/duo/arrayinfo.exe"},
        {nullptr, "VXSRA", "arrayinfo.exe", "arrayinfo.exe"},
    };
    for (const auto &c : cases) {
        sra_tool t{"arrayinfo", "arrayinfo.exe", "", ""};
        tool_path(t, c.root, c.prog);
        EXPECT_EQ(t.text, c.text) << c.prog;
        EXPECT_EQ(t.exe, c.exe) << c.prog;
    }
    // The log names a host folder in the Windows form: below a drive folder of the emulation
    // root, on that drive.
    const std::string below = hostroot_dir() + "/drives/d/X";
    sra_tool t{"arrayinfo", "arrayinfo.exe", "", ""};
    tool_path(t, below.c_str(), "VXSRA");
    EXPECT_EQ(t.text, "\"D:\\X\\QARNM\\etc\\arrayinfo.exe\"");
    EXPECT_EQ(t.exe, below + "/QARNM/etc/arrayinfo.exe");
}

// The log text and the argument list are built side by side and differ on purpose: an empty
// argument leaves an extra blank in the text but adds nothing to argv, and a redirection is kept
// as flags instead of an argument.
TEST(sra_run_frame, command_line_text_and_arguments_agree)
{
    sra_reset("/x/VXSRA");
    g_sra.loglvl = 3; // the quiet operand is empty from level 3
    sra_cmd c = cmd_begin(T_DUOMEND);
    cmd_add(c, "-IQ");
    cmd_add(c, "");
    cmd_add(c, "-d");
    cmd_add(c, 64034);
    cmd_add(c, "2>NUL;rm"); // a text from outside stays one argument
    cmd_redir(c, quiet_operand());
    EXPECT_EQ(c.text, "\"\\x\\duomend.exe\" -IQ  -d 64034 2>NUL;rm "); // the log's Windows form
    EXPECT_EQ(c.argv, (std::vector<std::string>{"/x/duomend.exe", "-IQ", "-d", "64034", "2>NUL;rm"}));
    EXPECT_FALSE(c.err_null);
    // Only cmd_redir gives these words a meaning. The similar text passed to cmd_add above set no
    // flag.
    cmd_redir(c, "2>NUL 1>NUL");
    EXPECT_TRUE(c.err_null && c.out_null);
}

// A merge takes effect only while the low byte is still zero. In w the 239 fills it, so 251 and
// SRA_NOSHELL are dropped; in v SRA_NOSHELL leaves the low byte free, and the 5 is still added.
TEST(sra_run_frame, the_first_failure_keeps_the_low_byte)
{
    sra_result w = 0;
    w |= SRA_PWWN;
    sra_merge(w, 239);
    sra_merge(w, 251);
    sra_merge(w, SRA_NOSHELL);
    EXPECT_EQ(w, SRA_PWWN | 239u);
    sra_result v = 0;
    sra_merge(v, SRA_NOSHELL);
    sra_merge(v, 5);
    EXPECT_EQ(v, SRA_NOSHELL | 5u);
}

// Reading stops at the first character that is no digit, and a text without a leading number gives
// 0. col_int maps "-" and negative numbers alike to -1, so a caller has a single value for "none".
TEST(sra_columns, numbers_saturate_at32_bits)
{
    EXPECT_EQ(col_num("64034"), 64034);
    EXPECT_EQ(col_num("12abc"), 12);
    EXPECT_EQ(col_num("abc"), 0);
    EXPECT_EQ(col_num("4294967296"), INT_MAX);
    EXPECT_EQ(col_num("-4294967296"), INT_MIN);
    EXPECT_EQ(col_int("-"), -1);
    EXPECT_EQ(col_int("-17"), -1);
    EXPECT_EQ(col_int("17"), 17);
}

TEST(sra_response_texts, wwn_pairs_in_upper_case)
{
    EXPECT_EQ(wwn_fmt("6ac0ffeeaabbccdd0011223344556677", 32),
              "6A:C0:FF:EE:AA:BB:CC:DD:00:11:22:33:44:55:66:77");
    // The input has 36 characters; those beyond the given 32 are left out.
    EXPECT_EQ(wwn_fmt("6ac0ffeeaabbccdd0011223344556677FFFF", 32),
              "6A:C0:FF:EE:AA:BB:CC:DD:00:11:22:33:44:55:66:77");
    // A short text is formatted to its end, with nothing behind it.
    EXPECT_EQ(wwn_fmt("abcde", 32), "AB:CD:E");
    EXPECT_EQ(wwn_fmt("", 32), "");
}

TEST(sra_response_texts, xml_special_characters_are_escaped)
{
    EXPECT_EQ(xml_esc("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(xml_esc("plain"), "plain");
}

// A broken sequence gives one replacement for each of its bytes, not one for the whole: the three
// bytes of an encoded surrogate become three. Tab, newline and carriage return are written as
// character references, because an XML parser would turn them into blanks inside an attribute.
TEST(sra_response_texts, every_byte_that_is_no_xml_character_becomes_one_replacement)
{
    const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    // The input is a std::string so that a case can hold a NUL byte; that case passes its length
    // of 3, since a plain literal would end at the NUL.
    struct {
        std::string in, out;
    } const cases[] = {
        {std::string("a\0b", 3), "a" + R + "b"},
        {"\x01\x1b[31m\x7f", R + R + "[31m" + R},
        {"tab\tnl\ncr\r", "tab&#9;nl&#10;cr&#13;"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xFF\xFE", R + R},                                 // never UTF-8
        {"\xC3", R},                                         // cut at the end
        {"\xC3(", R + "("},                                  // cut by another character
        {"\xC0\xAF", R + R},                                 // overlong
        {"\xE0\x80\xAF", R + R + R},                         // overlong, three bytes
        {"\xED\xA0\x80", R + R + R},                         // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},                 // beyond U+10FFFF
        {"\xEF\xBF\xBE\xEF\xBF\xBF", R + R + R + R + R + R}, // U+FFFE, U+FFFF
        {"\xEF\xBF\xBD", R},                                 // the replacement itself stays
    };
    for (const auto &c : cases) EXPECT_EQ(xml_esc(c.in), c.out) << c.in;
}

} // namespace
