#include "standin/scenario.h"

#include <gtest/gtest.h>

TEST(scenario, parses_keywords_attributes_and_comments)
{
    scenario s;
    std::string err;
    ASSERT_EQ(scn_parse("# world\narray serial=12345 type=0x10 name=\"site A\"  # main\n\n"
                        "  ldev serial=12345 ldev=0x0A flag\n",
                        s, &err),
              0)
        << err;
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0].keyword, "array");
    EXPECT_EQ(s.records[0].num("serial"), 12345);
    EXPECT_EQ(s.records[0].num("type"), 16);
    EXPECT_EQ(s.records[0].get("name"), "site A");
    EXPECT_EQ(s.records[1].line, 4);
    EXPECT_TRUE(s.records[1].has("flag"));
    EXPECT_EQ(s.records[1].num("missing", -1), -1);
    EXPECT_EQ(s.all("ldev").size(), 1u);
}

TEST(scenario, reports_the_line_of_a_bad_record)
{
    scenario s;
    std::string err;
    EXPECT_EQ(scn_parse("array a=1\narray name=\"open\n", s, &err), -1);
    EXPECT_EQ(err, "line 2: unterminated quote");
}
