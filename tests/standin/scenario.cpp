#include "standin/scenario.h"

#include <gtest/gtest.h>

TEST(scenario, parses_keywords_attributes_and_comments)
{
    scenario s;
    std::string err;
    ASSERT_EQ(scn_parse("# world\nsite serial=12345 type=0x10 name=\"site A\"  # main\n\n"
                        "  part serial=12345 ldev=0x0A flag\n",
                        s, &err),
              0)
        << err;
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0].keyword, "site");
    EXPECT_EQ(s.records[0].num("serial"), 12345);
    EXPECT_EQ(s.records[0].num("type"), 16);
    EXPECT_EQ(s.records[0].get("name"), "site A");
    EXPECT_EQ(s.records[1].line, 4);
    EXPECT_TRUE(s.records[1].has("flag"));
    EXPECT_EQ(s.records[1].num("missing", -1), -1);
    EXPECT_EQ(s.all("part").size(), 1u);
}

TEST(scenario, reports_the_line_of_a_bad_record)
{
    scenario s;
    std::string err;
    EXPECT_EQ(scn_parse("site a=1\nsite name=\"open\n", s, &err), -1);
    EXPECT_EQ(err, "line 2: unterminated quote");
}

// An attribute that the format does not name for its keyword is an error, never read as
// absent (a misspelt service= would leave the manager on the default port); a keyword the
// format does not list is left to whoever knows it.
TEST(scenario, refuses_an_attribute_its_keyword_does_not_name)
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
        {"unlisted anything=1\n", 0, ""},
    };
    for (const auto &c : cases) {
        scenario s;
        std::string err;
        EXPECT_EQ(scn_parse(c.text, s, &err), c.rc) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
    }
}
