// The install rules: `cmake --install` of the tree under test into a temporary DESTDIR puts
// duoctl under its seven names, VXSRA and the manual pages below the prefix, leaves the
// stand-ins out unless asked for, and the installed commands run.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/temproot.h"

namespace {

bool is_link_to(const std::string &path, const std::string &target)
{
    char buf[256];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 && std::string(buf, static_cast<size_t>(n)) == target;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(install, puts_the_commands_and_their_pages_below_destdir_and_they_run)
{
    const char *bin = std::getenv("DUO_BIN");
    ASSERT_TRUE(bin);
    temp_root root;
    const std::string dest = root.path("dest");
    std::vector<std::string> env = e2e_environ({"DESTDIR"});
    env.push_back("DESTDIR=" + dest);
    const e2e_result inst =
        e2e_run(root, {DUO_CMAKE, "--install", std::string(bin) + "/..", "--prefix", "/usr"}, env);
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;

    const std::string usr = dest + "/usr";
    EXPECT_TRUE(exists(usr + "/bin/duoctl"));
    EXPECT_TRUE(exists(usr + "/bin/VXSRA"));
    EXPECT_TRUE(exists(usr + "/share/man/man1/duoctl.1"));
    EXPECT_TRUE(exists(usr + "/share/man/man1/VXSRA.1"));
    for (const char *c :
         {"duoexpect", "duowatch", "duoprobe", "duofresh", "duodrain", "sitegrab", "siteyield"}) {
        EXPECT_TRUE(is_link_to(usr + "/bin/" + c, "duoctl")) << c;
        EXPECT_TRUE(is_link_to(usr + "/share/man/man1/" + c + ".1", "duoctl.1")) << c;
    }
    // The stand-ins and their pages come only with DUO_INSTALL_STANDINS.
    const bool standins = DUO_STANDINS_INSTALLED;
    for (const char *f : {"/bin/mgrsim", "/bin/disksim", "/bin/arrayinfo", "/bin/arraysetup",
                          "/share/man/man1/mgrsim.1", "/share/man/man1/arraysetup.1",
                          "/share/man/man5/duoscenario.5"})
        EXPECT_EQ(exists(usr + f), standins) << f;
    // arraysetup has a page of its own, not the tools' page.
    if (standins) {
        EXPECT_FALSE(is_link_to(usr + "/share/man/man1/arraysetup.1", "sratools.1"));
    }

    // Every page installed refers only to pages installed with it ("name (N)" as .BR writes
    // it, or "name(N)").
    static const std::regex ref_re(R"(\b([A-Za-z_][A-Za-z0-9_]*) ?\(([1-9])\))");
    int pages = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(usr + "/share/man")) {
        if (e.is_directory() || e.is_symlink()) continue; // a link is the page it names
        std::ifstream in(e.path());
        std::ostringstream text;
        text << in.rdbuf();
        ++pages;
        const std::string t = text.str();
        for (std::sregex_iterator m(t.begin(), t.end(), ref_re), end; m != end; ++m) {
            const std::string page = (*m)[1].str() + "." + (*m)[2].str();
            EXPECT_TRUE(exists(usr + "/share/man/man" + (*m)[2].str() + "/" + page))
                << e.path().filename() << " refers to " << page;
        }
    }
    EXPECT_GE(pages, 2);

    // An installed command acts as the name it was started under.
    root.make_drive('c');
    const e2e_result probe = e2e_run(root, {usr + "/bin/duoprobe", "-h"}, e2e_environ());
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_TRUE(contains(probe.out, "Usage  : duoprobe [options]")) << probe.out;
    const e2e_result sra = e2e_run(root, {usr + "/bin/VXSRA", "-h"}, e2e_environ());
    EXPECT_TRUE(contains(sra.out, " Usage  : ")) << sra.out;
}

} // namespace
