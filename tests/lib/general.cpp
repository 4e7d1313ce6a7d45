// Number parsing, the EBCDIC serial codec, names, word readers and identification texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lib/arraymodel.h"
#include "lib/general.h"
#include "tests/support/temproot.h"

namespace {

// ---------------------------------------------------------------------------------------
// Numbers

TEST(numbers, strtonum_is_strict)
{
    // A leading h is skipped before the digits, so "h10" in base 16 gives 16 and "h-3" gives -3.
    // Leading blanks and a plus sign pass, while a trailing blank, a leftover letter, overflow or
    // a base such as 1 or 99 gives -1. As "-1" itself also gives -1, a caller cannot tell that
    // number from a failure.
    struct {
        const char *text;
        int base;
        int32_t want;
    } cases[] = {
        {"h10", 16, 16},
        {"h", 10, -1},
        {"12a", 10, -1},
        {"-1", 10, -1},
        {"", 10, 0},
        {"42", 10, 42},
        {"  7", 10, 7},
        {"+7", 10, 7},
        {"0x1f", 0, 31},
        {"010", 0, 8},
        {"010", 10, 10},
        {"7 ", 10, -1},
        {" ", 10, -1},
        {"-", 10, -1},
        {"h-3", 10, -3},
        {"2147483647", 10, 2147483647},
        {"2147483648", 10, -1},
        {"-2147483648", 10, INT32_MIN},
        {"99999999999999999999", 10, -1},
        {"12", 1, -1},
        {"12", 99, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.text << "\" base " << c.base);
        EXPECT_EQ(strtonum(c.text, c.base), c.want);
    }
    // Null counts as an empty text: both give 0, not the failure value -1.
    EXPECT_EQ(strtonum(nullptr, 10), 0);
}

TEST(numbers, unsigned_and_dash_forms)
{
    // The largest valid number equals UINT32_MAX, the value returned for failures, so the result
    // alone does not separate the two. 4294967296 below is one too large and yields the same bits.
    EXPECT_EQ(strtounum("4294967295", 10), 4294967295u);
    EXPECT_EQ(strtounum("h1F", 16), 31u);
    EXPECT_EQ(strtounum("4294967296", 10), UINT32_MAX);
    EXPECT_EQ(strtounum("1z", 10), UINT32_MAX);

    // The part before the first dash is what counts: "12-34" gives 12, and "-5" gives 0 because
    // nothing stands before its dash. The h prefix that strtonum accepts is refused here, so
    // "h5-1" gives -1.
    struct {
        const char *text;
        int32_t want;
    } dash[] = {{"", 0}, {"12-34", 12}, {"12", 12}, {"x-1", -1}, {"h5-1", -1}, {"-5", 0}};
    for (const auto &c : dash) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(strtonum_dash(c.text, 10), c.want);
    }
}

TEST(numbers, strtonum64_hex_words_and_decimal)
{
    // Base 0 takes 0x as hexadecimal and plain digits as decimal. Sixteen hex digits are the
    // limit: 0X7fffffffffffffff has exactly sixteen and passes, seventeen give -1. FFFFFFFF must
    // come back as 4294967295, not sign-extended to -1.
    struct {
        const char *text;
        int base;
        int64_t want;
    } cases[] = {
        {"0x1", 0, 1},
        {"FFFFFFFF", 16, 0xFFFFFFFFLL},
        {"0x123456789", 0, 0x123456789LL},
        {"0X7fffffffffffffff", 0, INT64_MAX},
        {"0x12345678901234567", 0, -1}, // more than two words of digits
        {"0xg", 0, -1},
        {"12 ", 16, -1},
        {"12345678901", 10, 12345678901LL},
        {"12345678901", 0, 12345678901LL},
        {"-5", 0, -5},
        {"12a", 10, -1},
        {"99999999999999999999", 10, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(strtonum64(c.text, c.base), c.want);
    }
}

TEST(numbers, ebcdic_serials)
{
    // EBCDIC digits are 0xF0 to 0xF9, and a zero byte ends a number shorter than twelve digits.
    // The array below with 0x41 has no terminator, so the refusal has to come at that byte.
    const unsigned char twelve[] = {0xF0, 0xF0, 0xF1, 0xF2, 0};
    const unsigned char bad[] = {0xF0, 0x41};
    const unsigned char none[] = {0};
    // Twelve nines make 999999999999, which is past the 32-bit range and so gives -1 although
    // every byte is a digit.
    const unsigned char big[12] = {0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9};
    // The twelfth byte is the 9 and the thirteenth a 5: reading one byte too many would give 95
    // instead of 9.
    const unsigned char nine[] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
                                  0xF0, 0xF0, 0xF0, 0xF0, 0xF9, 0xF5}; // 13th ignored
    EXPECT_EQ(ebcdic2int(twelve), 12);
    EXPECT_EQ(ebcdic2int(bad), -1);
    EXPECT_EQ(ebcdic2int(none), 0);
    EXPECT_EQ(ebcdic2int(big), -1);
    EXPECT_EQ(ebcdic2int(nine), 9);

    const unsigned char *e = int2ebcdic(7);
    ASSERT_NE(e, nullptr);
    // The number is right-aligned in twelve bytes and padded with EBCDIC zeros, so 7 becomes
    // eleven 0xF0 and one 0xF7.
    for (int i = 0; i < 11; i++) EXPECT_EQ(e[i], 0xF0) << i;
    EXPECT_EQ(e[11], 0xF7);
    EXPECT_EQ(ebcdic2int(int2ebcdic(741394)), 741394);
    e = int2ebcdic(-5);
    ASSERT_NE(e, nullptr);
    // A negative number has its sign, 0xED, in the first byte, which leaves eleven places for
    // digits.
    EXPECT_EQ(e[0], 0xED);
    EXPECT_EQ(e[11], 0xF5);
    // Thirteen digits do not fit into twelve places, which is reported by null and not by cutting
    // the number.
    EXPECT_EQ(int2ebcdic(1234567890123LL), nullptr);

    unsigned char buf[13];
    // The fill value is neither a digit nor zero, so a write to the thirteenth byte would show.
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(int2ebcdic_buf(buf, 64015), 12);
    EXPECT_EQ(buf[12], 0xAA); // no terminator written
    // Twelve digits would fit, but with the minus sign the text needs thirteen places. The buffer
    // form reports this with 0 in place of the length 12.
    EXPECT_EQ(int2ebcdic_buf(buf, -123456789012LL), 0);
}

TEST(names, mu_numbers_and_comparisons)
{
    // 0 to 63 are printed as they are, 64 is a dash, and 65 to 67 become h and the value less 64,
    // so 67 is h3. From 68 on there is no name.
    struct {
        int mu;
        const char *want;
    } cases[] = {{0, "0"}, {63, "63"}, {-1, "-1"}, {64, "-"}, {65, "h1"}, {67, "h3"}, {68, "?"}};
    for (const auto &c : cases) EXPECT_STREQ(mun_name(c.mu), c.want) << c.mu;

    // The result is a plain 0 or 1 for same or different, not an order as from strcmp, so it
    // cannot be used for sorting.
    EXPECT_EQ(str_diff("ab", "ab"), 0);
    EXPECT_EQ(str_diff("ab", "abc"), 1);
    EXPECT_EQ(str_ndiff("abX", "abY", 2), 0);
    EXPECT_EQ(str_ndiff("abX", "abY", 3), 1);
    const char *list[] = {"pair", "copy", "psus"};
    EXPECT_EQ(str_index(list, 3, "copy"), 1);
    EXPECT_EQ(str_index(list, 3, "smpl"), -1);
}

// ---------------------------------------------------------------------------------------
// Word readers

struct file_closer {
    void operator()(FILE *f) const
    {
        if (f) std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// The text is written by its size, so zero bytes in it would survive. The rewind is needed before
// the first read, and closing the stream deletes the temporary file.
file_ptr text_stream(const std::string &text)
{
    FILE *f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return file_ptr(f);
}

class words : public ::testing::Test {
  protected:
    // One record serves a whole test and each call fills it anew, so words have to be checked
    // before the next line is read.
    std::unique_ptr<argrec> rec = std::make_unique<argrec>();
};

TEST_F(words, line_splits_at_blanks_and_tabs)
{
    auto f = text_stream("one  two\tthree\n\nlast");
    ASSERT_EQ(read_words(f.get(), "label", rec.get()), rec.get());
    // The label takes word 0, so the count is one more than the words on the line.
    ASSERT_EQ(rec->count, 4);
    EXPECT_STREQ(rec->word[0], "label");
    EXPECT_STREQ(rec->word[1], "one");
    EXPECT_STREQ(rec->word[2], "two");
    EXPECT_STREQ(rec->word[3], "three");
    ASSERT_EQ(read_words(f.get(), "label", rec.get()), rec.get());
    // An empty line still returns the record, with just the label in it. Null is kept for the end
    // of the input, so callers must not take a count of 1 for the end.
    EXPECT_EQ(rec->count, 1);
    // A last line without a newline is not returned.
    EXPECT_EQ(read_words(f.get(), "label", rec.get()), nullptr);
}

TEST_F(words, carriage_return_before_a_line_feed_is_dropped)
{
    auto f = text_stream("a=1\r\nb\rc \r\n");
    ASSERT_EQ(read_words(f.get(), "l", rec.get()), rec.get());
    ASSERT_EQ(rec->count, 2);
    EXPECT_STREQ(rec->word[1], "a=1");
    ASSERT_EQ(read_words(f.get(), "l", rec.get()), rec.get());
    ASSERT_EQ(rec->count, 2);
    EXPECT_STREQ(rec->word[1], "b\rc"); // a lone carriage return is text
}

TEST_F(words, hundred_words_stop_the_line_and_leave_the_rest_in_the_stream)
{
    std::string line;
    // The label and w1 to w99 fill the hundred places. The second call then finds w100 to w150, 51
    // words, and counts 52 with its label.
    for (int i = 1; i <= 150; i++) line.append("w").append(std::to_string(i)).append(" ");
    auto f = text_stream(line + "\n");
    ASSERT_NE(read_words(f.get(), "l", rec.get()), nullptr);
    ASSERT_EQ(rec->count, ARG_MAXWORDS);
    EXPECT_STREQ(rec->word[99], "w99");
    ASSERT_NE(read_words(f.get(), "l", rec.get()), nullptr);
    EXPECT_EQ(rec->count, 52);
    EXPECT_STREQ(rec->word[1], "w100");
    EXPECT_STREQ(rec->word[51], "w150");
}

TEST_F(words, overlong_word_is_cut_at_the_text_area)
{
    std::string text(30000, 'x');
    text += "\nnext\n";
    auto f = text_stream(text);
    ASSERT_NE(read_words(f.get(), "l", rec.get()), nullptr);
    ASSERT_EQ(rec->count, 2);
    EXPECT_EQ(std::strlen(rec->word[1]), size_t(ARG_MAXPOS));
    // The rest of the long line is the next line.
    ASSERT_NE(read_words(f.get(), "l", rec.get()), nullptr);
    // No character is lost at the cut. The check relies on ARG_MAXPOS being at least half of
    // 30000, as otherwise the rest would not fit into one further word.
    EXPECT_EQ(std::strlen(rec->word[1]), 30000u - ARG_MAXPOS);
    ASSERT_NE(read_words(f.get(), "l", rec.get()), nullptr);
    EXPECT_STREQ(rec->word[1], "next");
}

TEST_F(words, a_stream_that_cannot_be_read_ends_the_input)
{
    temp_root root;
    // Opening a directory for reading succeeds on Linux and the error comes with the first read,
    // so this reaches the read failure path and not the one for a null stream.
    FILE *d = std::fopen(root.dir().c_str(), "r"); // a directory: every read fails
    ASSERT_NE(d, nullptr);
    file_ptr f(d);
    EXPECT_EQ(read_words(f.get(), "l", rec.get()), nullptr);
    EXPECT_EQ(read_words(nullptr, "l", rec.get()), nullptr);
}

// A stream whose reads are interrupted a given number of times (-1: for ever).
struct eintr_src {
    int fails;
    const char *data;
    size_t at;
};
// Read callback for fopencookie: -1 with errno set is an error, a positive count is data, and 0 is
// the end of the stream.
ssize_t eintr_read(void *c, char *buf, size_t size)
{
    auto *s = static_cast<eintr_src *>(c);
    if (s->fails != 0) {
        // Only a positive count is used up. A value of -1 stays as it is, which makes the
        // interruptions endless.
        if (s->fails > 0) s->fails--;
        errno = EINTR;
        return -1;
    }
    size_t n = std::min(size, std::strlen(s->data + s->at));
    std::memcpy(buf, s->data + s->at, n);
    s->at += n;
    return static_cast<ssize_t>(n);
}

TEST_F(words, interrupted_reads_are_retried_a_bounded_number_of_times)
{
    // With no close callback the stream does not own its source. The source is declared before the
    // stream, so it is still there when the stream is closed.
    cookie_io_functions_t io = {eintr_read, nullptr, nullptr, nullptr};
    eintr_src transient = {2, "a b\n", 0};
    file_ptr f(fopencookie(&transient, "r", io));
    ASSERT_NE(read_words(f.get(), "l", rec.get()), nullptr);
    EXPECT_EQ(rec->count, 3);

    // Every read of this source fails with EINTR, so the call can return only because the number
    // of retries is limited.
    eintr_src forever = {-1, "", 0};
    file_ptr g(fopencookie(&forever, "r", io));
    EXPECT_EQ(read_words(g.get(), "l", rec.get()), nullptr);
}

TEST_F(words, split_words_with_a_separator)
{
    // The words are taken from index 1 of the text area, so the test text has to be placed there
    // too.
    std::strcpy(rec->text + 1, "DISKIDENT:x@CL1-A@123 \t@@end");
    split_words("lbl", rec.get(), '@');
    // Blanks and tabs still separate beside the given character, and a run of separators makes no
    // empty words: "123 \t@@end" gives just two.
    ASSERT_EQ(rec->count, 5);
    EXPECT_STREQ(rec->word[0], "lbl");
    EXPECT_STREQ(rec->word[1], "DISKIDENT:x");
    EXPECT_STREQ(rec->word[2], "CL1-A");
    EXPECT_STREQ(rec->word[3], "123");
    EXPECT_STREQ(rec->word[4], "end");

    // Separator 0 means blanks and tabs alone, so the @ stays inside the word.
    std::strcpy(rec->text + 1, "a@b");
    split_words("lbl", rec.get(), 0);
    ASSERT_EQ(rec->count, 2);
    EXPECT_STREQ(rec->word[1], "a@b");
}

TEST_F(words, split_words_stops_at_the_limits)
{
    std::string many;
    for (int i = 1; i <= 120; i++) many.append("w").append(std::to_string(i)).append(" ");
    std::strcpy(rec->text + 1, many.c_str());
    split_words("l", rec.get(), 0);
    ASSERT_EQ(rec->count, ARG_MAXWORDS);
    EXPECT_STREQ(rec->word[99], "w99");

    // A text area filled to the end without a terminator.
    std::memset(rec->text, 'y', sizeof rec->text);
    // With no terminator in the area the split must stop at its own limit. The strlen below also
    // relies on the split ending the word with a zero byte.
    split_words("l", rec.get(), 0);
    ASSERT_EQ(rec->count, 2);
    EXPECT_EQ(std::strlen(rec->word[1]), size_t(ARG_MAXPOS));
}

// ---------------------------------------------------------------------------------------
// Identification texts

struct ident_case {
    const char *name;
    std::string text;
    // A value of -1 means that the text yields no such number; port and extra use "-" for the same
    // purpose.
    int32_t serial, ldev;
    const char *port;
    const char *extra;
};

std::string pad36(std::string s)
{
    // The resize pads with zero bytes, but it would also silently cut a longer text, so a new case
    // must fit into INQ_IDTEXTLEN.
    s.resize(INQ_IDTEXTLEN, '\0');
    return s;
}

TEST(ident, serial_ldev_and_port_of_each_form)
{
    const std::string v = "ZORVANE ";
    // The V1 rows hold decimal numbers. V2 is hexadecimal after a four-character code: 3039 is
    // 12345 and 0100 is 256. In the S2 row 507 adds (507 - 500) * 100000 to 0xA1B2, 41394, which
    // makes 741394. V3 is decimal again, and its series digit belongs to the serial: 91234567. Bad
    // serial digits do not spoil the ldev.
    const ident_case cases[] = {
        {"V1", pad36("ZD60 00012345 00256"), 12345, 256, "-", "-"},
        {"V1 blank at 18", pad36("ZK   00012345 0256 "), 12345, 256, "-", "-"},
        {"V2", pad36(v + "ZD6030390100"), 12345, 256, "-", "-"},
        {"V2 long serial", pad36(v + "8Q0030390100"), 12345, 256, "-", "-"},
        {"V2 S2 series", pad36(v + "5070A1B20010"), 741394, 16, "-", "-"},
        {"V2 bad digits", pad36(v + "ZD60zzzz0100"), -1, 256, "-", "-"},
        {"V3 letter code", pad36(v + "DF6x12340256"), 1234, 256, "-", "-"},
        {"V3 series digit", pad36(v + "912345670042"), 91234567, 42, "-", "-"},
        {"command device by serial", pad36("$-CMx$0000ABCDx$0100"), 0xABCD, 256, "-", "-"},
        {"command device extra", pad36("$-CMx$0000ABCDxxEXTRA-TEXT-16chr"), 0xABCD, -1, "-",
         "EXTRA-TEXT-16chr"},
        {"command device port", pad36("$-CMxxCL1-A       x$0100"), -1, 256, "CL1-A       ", "-"},
        {"command device port extra", pad36("$-CMxxCL2-B       xxabc"), -1, -1, "CL2-B       ", "abc"},
        {"unknown", pad36("SOMEONE ELSE 1234"), -1, -1, "-", "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // 99 is expected in no case, so a value the function failed to write would show up.
        int32_t serial = 99, ldev = 99;
        const char *port = nullptr;
        const char *extra = nullptr;
        // An unknown text is still a success: the return value is 0 and the numbers are -1. The
        // test below has the one input here that returns -1.
        ASSERT_EQ(inqtoserial(reinterpret_cast<const unsigned char *>(c.text.data()), &serial, &ldev, &port,
                              &extra),
                  0);
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(ldev, c.ldev);
        // In command device texts a $ announces a hexadecimal field. Without it in the serial's
        // place the text there is the port, twelve characters with its trailing blanks kept.
        EXPECT_STREQ(port, c.port);
        EXPECT_STREQ(extra, c.extra);
    }
}

TEST(ident, all_zero_text_leaves_serial_and_ldev_untouched)
{
    unsigned char zero[INQ_IDTEXTLEN] = {};
    int32_t serial = 7, ldev = 8;
    const char *port = nullptr;
    const char *extra = nullptr;
    EXPECT_EQ(inqtoserial(zero, &serial, &ldev, &port, &extra), -1);
    EXPECT_EQ(serial, 7);
    EXPECT_EQ(ldev, 8);
    // Even on failure both texts are set, so a caller may print them, while the numbers keep what
    // the caller put there.
    EXPECT_STREQ(port, "-");
    EXPECT_STREQ(extra, "-");
}

// ---------------------------------------------------------------------------------------
// Model codes

TEST(model_codes, table_has_the_members_of_each_group)
{
    // Counts the entries that have a bit of g and the kind k; a length of 0 stands for any length.
    auto count = [](unsigned g, am_kind k, int len) {
        int n = 0;
        for (int i = 0; i < am_ncodes; i++)
            if ((am_codes[i].groups & g) && am_codes[i].kind == k && (len == 0 || am_codes[i].len == len))
                n++;
        return n;
    };
    EXPECT_EQ(count(AM_S1, AM_CODE, 4), 1);
    EXPECT_EQ(count(AM_S1, AM_DIGIT, 1), 1);
    EXPECT_EQ(count(AM_S2, AM_DIGIT, 1), 1);
    EXPECT_EQ(count(AM_S3, AM_CODE, 0), 6);
    EXPECT_EQ(count(AM_S3, AM_CODE, 2), 1);
    EXPECT_EQ(count(AM_V1, AM_CODE, 0), 6);
    EXPECT_EQ(count(AM_V2, AM_CODE, 0) + count(AM_V2, AM_DIGIT, 0), 7);
    EXPECT_EQ(count(AM_V3, AM_CODE, 3) + count(AM_V3, AM_DIGIT, 1), 5);
    for (int i = 0; i < am_ncodes; i++)
        EXPECT_EQ(std::strlen(am_codes[i].text), am_codes[i].len) << am_codes[i].text;
    // The S2 series digit is the one whose serial prefix counts from 500.
    EXPECT_EQ(am_s2digit(), '5');
}

TEST(model_codes, standard_data_matches_by_group)
{
    auto std_data = [](const std::string &at36, int addlen, const std::string &at128 = "") {
        // The codes are written over the blanks, inside the 160 bytes.
        std::string d(160, ' ');
        // Byte 4 of standard inquiry data counts the bytes after itself, so 139 announces 144
        // bytes in all. The matcher gets the data as unsigned char, so values above 127 survive
        // the cast.
        d[4] = static_cast<char>(addlen);
        std::copy(at36.begin(), at36.end(), d.begin() + 36);
        std::copy(at128.begin(), at128.end(), d.begin() + 128);
        return d;
    };
    // The first two rows hold the same codes. With 139 the code at 128 wins as S1; with 138 it is
    // ignored and the code at 36 makes it S3. The series rows show that the characters after the
    // digit count as well: 507 matches and 527 does not.
    struct {
        const char *name;
        std::string data;
        unsigned group;
    } cases[] = {
        {"S1 code at 128", std_data("ZD60", 139, "ZV90"), AM_S1},
        {"S1 code too short", std_data("ZD60", 138, "ZV90"), AM_S3},
        {"S1 series", std_data(std::string(1, am_s1digit()) + "3", 60), AM_S1},
        {"S1 series even", std_data(std::string(1, am_s1digit()) + "2", 60), 0},
        {"S2 series", std_data("507", 60), AM_S2},
        {"S2 series bad", std_data("527", 60), 0},
        {"S3 two chars", std_data("ZK", 60), AM_S3},
        {"S3 letter", std_data("DF7", 60), AM_S3},
        {"nothing", std_data("QQQQ", 60), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        am_hit h = am_match_std(reinterpret_cast<const unsigned char *>(c.data.data()), c.data.size());
        EXPECT_EQ(h.group, c.group);
        EXPECT_EQ(h.code != nullptr, c.group != 0);
    }
    // Short data is never read beyond its length.
    const unsigned char tiny[8] = {};
    // Eight bytes end well before offset 36, where the codes start, so the given size has to stop
    // the match.
    EXPECT_EQ(am_match_std(tiny, sizeof tiny).group, 0u);
}

} // namespace
