// What the manual pages tell a user who meets a setting, a refusal or a limit: each text is
// looked for in the section of the page where a reader looks for it, so that a page cannot
// lose it unnoticed while the behaviour stays.
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/e2e.h"

namespace {

// The text of one section (".SH NAME" or ".SS NAME") of a page, up to the next heading of
// the same or a higher level, with the roff escapes of a minus and of a backslash undone.
std::string page_section(const std::string &page, const std::string &heading)
{
    std::string path = DUO_SOURCE_DIR;
    path.append("/man/").append(page);
    std::ifstream in(path);
    std::string line, out;
    bool inside = false;
    const bool sub = heading.rfind(".SS ", 0) == 0;
    while (std::getline(in, line)) {
        const bool sh = line.rfind(".SH ", 0) == 0, ss = line.rfind(".SS ", 0) == 0;
        if (line == heading) {
            inside = true;
            continue;
        }
        if (inside && (sh || (sub && ss))) break;
        if (inside) out += line + "\n";
    }
    std::string plain;
    for (size_t i = 0; i < out.size(); i++) {
        if (out.compare(i, 2, "\\-") == 0) {
            plain += '-';
            i++;
        } else if (out.compare(i, 2, "\\e") == 0) {
            plain += '\\';
            i++;
        } else {
            plain += out[i];
        }
    }
    return plain;
}

struct page_case {
    const char *name;
    const char *page;
    const char *heading;
    std::vector<std::string> texts; // each in the section, in this order
};
void PrintTo(const page_case &c, std::ostream *os) { *os << c.name; }

class pages : public ::testing::TestWithParam<page_case> {};

TEST_P(pages, the_section_says_it)
{
    const page_case &c = GetParam();
    const std::string section = page_section(c.page, c.heading);
    ASSERT_FALSE(section.empty()) << c.page << " has no section " << c.heading;
    size_t at = 0;
    for (const std::string &t : c.texts) {
        const size_t found = section.find(t, at);
        EXPECT_NE(found, std::string::npos)
            << c.page << " " << c.heading << " lacks, after the text before it: " << t;
        if (found != std::string::npos) at = found + t.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    man, pages,
    ::testing::Values(page_case{.name = "instance_empty_is_zero",
                                .page = "duoctl.1",
                                .heading = ".SH ENVIRONMENT",
                                .texts = {"QARNMINST", "QARNMINST= ),\ninstance 0.", "names no instance"}},
                      page_case{
                          .name = "manager_user",
                          .page = "duoctl.1",
                          .heading = ".SH ENVIRONMENT",
                          .texts = {".B QARNM_MGRUSER", "by name or number", "15 tries", "251 (EX_ATTQAR)"}},
                      page_case{.name = "ipv6_library",
                                .page = "duoctl.1",
                                .heading = ".SH ENVIRONMENT",
                                .texts = {".B IPV6_DLLPATH", "\"Ws2_32.dll\"", "system's own resolver",
                                          "Any other value", "numeric\naddresses only"}},
                      page_case{.name = "root_bound",
                                .page = "duoctl.1",
                                .heading = ".SH ENVIRONMENT",
                                .texts = {".B DUO_SYSROOT", "A root serves up to 3583 characters"}},
                      page_case{.name = "background_needs_job_control",
                                .page = "duoctl.1",
                                .heading = ".SS Signals",
                                .texts = {"background", "\"set -m\"", "to receive INT",
                                          "until the command has reached its manager"}},
                      page_case{.name = "manager_user",
                                .page = "mgrsim.1",
                                .heading = ".SH ENVIRONMENT",
                                .texts = {".B QARNM_MGRUSER", "by name or number", "251 (EX_ATTQAR)"}},
                      page_case{.name = "showpair_remote_option",
                                .page = "mgrsim.1",
                                .heading = ".SH OPTIONS",
                                .texts = {".BI -m \" mu\"", "remote copy group", "-m h0"}},
                      page_case{.name = "showpair_remote_example",
                                .page = "mgrsim.1",
                                .heading = ".SH EXAMPLES",
                                .texts = {"--showpair 0 256 -m h0", "MU h0: status 2 PAIR"}}),
    [](const auto &i) {
        return std::string(i.param.page).substr(0, std::string(i.param.page).find('.')) + "_" + i.param.name;
    });

} // namespace
