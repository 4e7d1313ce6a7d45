// The pool table printer: its rows byte for byte by pool kind, the header once, the type
// column with and without the tiering query, and silence while messages are off.
#include <cstring>
#include <string>

#include "lib/usermsg.h"
#include "tests/arraycfg/capture.h"

namespace {

// The compiler joins the two literals into one line. Its newline is part of the text, so a test
// can append the expected row directly.
const char *const HEADER =
    "PID  POLS U(%)  LCNT SSCNT Available(MB) Capacity(MB) Snap_Used(MB) TL_CAP(MB) BM  "
    "TR_CAP(MB)  RCNT   Seq# Num LDEV# W(%) H(%) STIP    VCAP(%) TYPE PM PT  POOL_NAME\n";

// Feeds the printer a hand-made record: a test writes bytes at fixed offsets of the pool
// information and row() returns the printed text. The message state is shared by the whole process
// and one test turns messages off without turning them on again, so the reset on both sides of a
// test matters.
class pooltable_test : public areq_test {
  protected:
    pooltable_test()
    {
        usermsg_reset();
        // Bytes that a test does not set must read as 0, which the printer takes as absent or as
        // the default kind.
        std::memset(&rec, 0, sizeof rec);
        rec.l.serial = 64015;
        rec.l.unit = 0;
    }
    ~pooltable_test() override { usermsg_reset(); }

    uint8_t *b() { return rec.l.poolinfo; }
    // A thin-provisioning pool with every extended value given.
    void thin_pool()
    {
        // The values differ from column to column where they can, so a swapped field shows in the
        // printed row. Byte 36 says that the extended values are given; clearing it turns columns
        // such as SSCNT, TL_CAP and STIP into "-". Only the bytes listed here are written, so a
        // byte set elsewhere survives a second call.
        b()[0] = 1;
        b()[1] = 1;
        b()[4] = 70;
        b()[6] = 80;
        b()[7] = 30;
        b()[8] = 0x80;
        put_be16(b() + 10, 150);
        put_be48(b() + 14, 4096);
        put_be32(b() + 20, 5);
        put_be48(b() + 26, 1000);
        b()[32] = 1;
        b()[36] = 1;
        put_be48(b() + 42, 2048);
        b()[48] = 1;
        b()[49] = 1;
        put_be16(b() + 50, 1);
        put_be16(b() + 52, 256);
        put_be48(b() + 80, 100);
        put_be16(b() + 86, 3);
        b()[198] = 1;
        b()[199] = 1;
        put_be32(b() + 200, 2);
        put_be48(b() + 206, 12);
        std::strcpy(reinterpret_cast<char *>(b() + 472), "POOL-A");
    }
    // Prints one row and returns what was printed; rc receives the printer's value.
    std::string row(int pool, int flags, bool noquery, int header, int *rc, const areq_ctx *ctx = nullptr)
    {
        // Standard output is captured around the one call, so the printer's return value has to
        // leave through rc while the text is the result.
        testing::internal::CaptureStdout();
        *rc = pool_row_print("t", &rec, pool, flags, ctx, noquery, header);
        return testing::internal::GetCapturedStdout();
    }

    pairvol rec;
};

TEST_F(pooltable_test, rows_of_the_two_pool_kinds)
{
    thin_pool();
    int rc = 0;
    std::string want = HEADER;
    want += "000  POLN  30      5     2          1000         2048            12       4096 FB         100"
            "     3  64015   1   256   70   80 YES         150 OPEN S  QVN POOL-A\n";
    EXPECT_EQ(row(0, 0, true, 1, &rc), want);
    EXPECT_EQ(rc, 0);
    // A snapshot pool: its own columns, the LDEV# in hexadecimal, no name.
    std::memset(b(), 0, 506);
    // Byte 1 stays 0, which makes this the snapshot kind. Byte 33 then selects the type text, ZW
    // here, whereas in a thin pool it changes PM from S to ST.
    b()[0] = 2;
    b()[3] = 1;
    b()[7] = 10;
    put_be32(b() + 20, 4);
    put_be48(b() + 26, 500);
    put_be48(b() + 42, 600);
    b()[33] = 1;
    put_be16(b() + 52, 0x1F);
    b()[36] = 1; // the extended values do not apply to this kind
    // The W(%) column stays "-" for this kind even with a value in its byte.
    b()[4] = 9;
    EXPECT_EQ(row(5, 0x2000, true, 0, &rc),
              "005  POLF  10      -     4           500          600             -          - -            -"
              "     -  64015   0    1f    -    - -             - M/F  NT ZW  -\n");
    EXPECT_EQ(rc, 0);
}

TEST_F(pooltable_test, the_header_comes_once_and_an_unused_pool_prints_nothing)
{
    int rc = 0;
    // The return value says whether the header is still due: an unused pool gives back the 1 it
    // was passed, and a printed row gives 0. Passing it on as the next header argument prints the
    // header before the first real row, not before the first pool number.
    EXPECT_EQ(row(0, 0, true, 1, &rc), ""); // status 0: no pool
    EXPECT_EQ(rc, 1);
    thin_pool();
    std::string first = row(0, 0, true, 1, &rc);
    EXPECT_EQ(first.rfind(HEADER, 0), 0u);
    std::string second = row(1, 0, true, rc, &rc);
    EXPECT_EQ(second.find("PID"), std::string::npos);
    EXPECT_EQ(second.rfind("001  POLN", 0), 0u) << second;
}

// Each expected piece includes a neighbouring column, such as 4096 before BM or 80 before STIP,
// because a bare "-" would match anywhere in the row.
TEST_F(pooltable_test, columns_that_depend_on_single_bytes)
{
    struct {
        const char *what;
        size_t at;
        uint8_t value;
        const char *expect; // a piece of the row
    } const cases[] = {
        {"BM 2 and 2", 49, 2, "      4096 NB "}, // with byte 48 set to 2 below
        {"BM 1 and 0", 49, 0, "      4096 -  "},
        {"status above 4", 0, 7, "000     -  30"},
        {"STIP 2", 199, 2, "   80 NO  "},
        {"STIP other", 199, 3, "   80 -   "},
        {"extended values absent", 36, 0, "     5     -          1000"},
        {"PM in two letters", 33, 1, " OPEN ST QVN"},
    };
    for (const auto &k : cases) {
        thin_pool();
        // NB needs bytes 48 and 49 both at 2, and thin_pool has just put 1 in each.
        if (k.at == 49 && k.value == 2) b()[48] = 2;
        b()[k.at] = k.value;
        int rc = 0;
        std::string out = row(0, 0, true, 0, &rc);
        EXPECT_NE(out.find(k.expect), std::string::npos) << k.what << ": " << out;
    }
    // Without the extended values every such column is "-".
    thin_pool();
    // Byte 33 still holds the 1 of the last case, as thin_pool does not write it. The pieces
    // checked from here on end before the PM column.
    b()[36] = 0;
    int rc = 0;
    std::string out = row(0, 0, true, 0, &rc);
    EXPECT_NE(
        out.find("     5     -          1000         2048             -       4096 FB           -     -"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("   80 -           150"), std::string::npos) << out;
    // 0xFFFF stands for no limit and prints as a word instead of a percentage. Byte 36 is still 0,
    // so VCAP(%) does not depend on the extended values.
    put_be16(b() + 10, 0xFFFF);
    out = row(0, 0, true, 0, &rc);
    EXPECT_NE(out.find(" -     UNLIMITED OPEN"), std::string::npos) << out;
}

TEST_F(pooltable_test, a_name_that_fills_its_field_prints_bounded)
{
    thin_pool();
    // The name fills bytes 472 to 503 completely, so a print that ran to a terminator would go on
    // into the X and Y behind it.
    std::memset(b() + 472, 'P', 32);
    b()[504] = 'X'; // the pool id behind the field: no terminator in between
    b()[505] = 'Y';
    int rc = 0;
    std::string out = row(0, 0, true, 0, &rc);
    EXPECT_NE(out.find(std::string(" QVN ").append(32, 'P').append("\n")), std::string::npos) << out;
}

// Byte 88 gives DM only together with byte 36 and otherwise leaves QVN. Tiering counts for kind 1
// alone here: kind 3 with the same tier bytes gives "-".
TEST_F(pooltable_test, type_texts_of_the_pool_kinds)
{
    struct {
        uint8_t kind, tiered, b33, b36, b37, b88;
        const char *type;
    } const cases[] = {{0, 0, 0, 0, 0, 0, "CW"},  {0, 0, 1, 0, 0, 0, "ZW"}, {1, 0, 0, 1, 0, 1, "DM"},
                       {1, 0, 0, 0, 0, 1, "QVN"}, {1, 1, 0, 0, 1, 0, "RT"}, {1, 1, 0, 0, 2, 0, "QTR"},
                       {3, 1, 0, 0, 1, 0, "-"}};
    for (const auto &k : cases) {
        std::memset(b(), 0, 506);
        b()[1] = k.kind;
        b()[2] = k.tiered;
        b()[33] = k.b33;
        b()[36] = k.b36;
        b()[37] = k.b37;
        b()[88] = k.b88;
        // Three letters and the terminator fill the buffer exactly, and the preset text would show
        // a case that wrote nothing.
        char out[4] = "zzz";
        EXPECT_EQ(pool_type_text(nullptr, &rec, -1, out, "t"), 0);
        EXPECT_STREQ(out, k.type);
    }
    EXPECT_EQ(cap.count(), 0u);
}

// A tiered pool whose byte 37 is 0 has no known type text. With queries barred the row stops after
// PM with a newline and returns AREQ_NOSUP; otherwise the monitor is asked, and its reply byte 37
// decides.
TEST_F(pooltable_test, an_unknown_tier_asks_the_monitor_or_ends_the_row)
{
    thin_pool();
    b()[2] = 1;
    b()[37] = 0;
    int rc = 0;
    std::string out = row(3, 0, true, 0, &rc);
    EXPECT_EQ(rc, AREQ_NOSUP);
    EXPECT_EQ(out.substr(out.size() - 4), " S \n") << out;
    EXPECT_EQ(cap.count(), 0u);

    // The context form: the context's unit and selector; the monitor says the first type.
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.rparm[37] = 1; };
    c.unit_id = 0;
    // The selector travels as a signed 32-bit value, so -3 appears in the frame as 0xFFFFFFFD.
    c.serial_sel = -3;
    out = row(3, 0, false, 0, &rc, &c);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find(" RT  POOL-A\n"), std::string::npos) << out;
    expect_frame(cap.at(0), 0x81, 0x40, -1, -1, 0);
    expect_fields(cap.at(0),
                  {{"pool", 220, 2, 3}, {"form", B(1), 1, 1}, {"selector", B(508), 4, 0xFFFFFFFD}});

    // The record form: the record's unit, no selector; a failure ends the row with its code.
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -51; };
    out = row(3, 0, false, 0, &rc);
    EXPECT_EQ(rc, -51);
    // The row is already partly printed when the query fails, so it is closed with a newline to
    // keep the next output on its own line.
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find("POOL-A"), std::string::npos);
    expect_fields(cap.at(1), {{"flag byte", 224, 1, 0}, {"unit", 232, 4, 0}});
    EXPECT_NE(logs.text().find("[t] L_CMD(GETPOOLINFO/QTRPM) ERROR :rc = -51"), std::string::npos);
}

TEST_F(pooltable_test, messages_off_prints_nothing_but_still_queries)
{
    thin_pool();
    b()[2] = 1;
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.rparm[37] = 0; };
    // Turning messages off stops the text but not the work: the tier is still queried, and the
    // result is 0 although a header was asked for and none appeared.
    ctl_msgon = 0;
    int rc = 0;
    EXPECT_EQ(row(4, 0, false, 1, &rc, &c), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(cap.count(), 1u);
}

} // namespace
