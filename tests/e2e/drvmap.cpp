// A command named by a physical drive (-d Harddisk#) run as a user runs it: the drive's
// inquiry gives serial and LDEV, the stand-in manager gives the group. Disks are served in
// this process, the manager is the mgrsim program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/names.h"
#include "lib/qarnmdc.h"
#include "osd/spawn.h"
#include "osd/sqarnmc.h"
#include "standin/disksim/disksim.h"
#include "tests/support/temproot.h"

namespace {

struct result {
    int status;
    std::string out, err;
};

std::string slurp(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

const char* const cleared_vars[] = {"QARNC_LOG", "QARNC_LOGSZ", "QARNMINST", "QARNMDOM",
                                    "QARNC_XALF", "QARNMDSPSIDE", "QARNM_LOG", "DUO_TIMESCALE"};

const char* const SCENARIO = R"(
array serial=64016 type=0x21 mver=1 hver=9
ldev serial=64016 ldev=256 port=CL2-A lun=1
instance units=64016
group name=G2
dev group=G2 name=e1 serial=64016 ldev=256 mu=h0
)";

const char* const DISKS = "disk drive=0 family=S3 serial=64016 ldev=256 port=CL2-A\n"
                          "disk drive=1 vendor=HOSTDISK product=StLocalDisk\n";

class e2e_drvmap : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* v : cleared_vars)
            ::unsetenv(v);
        names_reset();
        const char* bin = std::getenv("DUO_BIN");
        ASSERT_NE(bin, nullptr);
        bin_ = bin;
        root.make_drive('c');
        scenario s;
        std::string err;
        ASSERT_EQ(scn_parse(DISKS, s, &err), 0) << err;
        ASSERT_EQ(dsk_load(s, sim, &err), 0) << err;
        ASSERT_EQ(dsk_publish(sim), 0);
        ASSERT_EQ(dsk_serve_start(sim), 0);

        root.write_file("scn.txt", SCENARIO);
        std::vector<std::string> env = spawn_environ();
        env.push_back("DUO_TIMESCALE=1000");
        spawn_opts o;
        o.env = &env;
        ASSERT_EQ(spawn_argv({bin_ + "/mgrsim", "-s", root.path("scn.txt")}, o, &mgr_), 0);
        for (int i = 0; i < 500 && !scmcisalive(dom_get(), inst_get()); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(scmcisalive(dom_get(), inst_get()), 1);
    }
    void TearDown() override
    {
        if (mgr_ > 0) {
            ::kill(mgr_, SIGKILL);
            int code;
            spawn_wait(mgr_, &code);
        }
        dsk_serve_stop(sim);
        cm_reset();
    }

    result run(const char* name, std::vector<std::string> args) const
    {
        std::vector<std::string> e = spawn_environ();
        e.push_back("DUO_TIMESCALE=1000");
        args.insert(args.begin(), bin_ + "/" + name);
        std::string outp = root.path("stdout.txt"), errp = root.path("stderr.txt");
        int ofd = ::open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int efd = ::open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        spawn_opts o;
        o.env = &e;
        o.in_fd = SPAWN_NULL;
        o.out_fd = ofd;
        o.err_fd = efd;
        o.search_path = false;
        pid_t pid = 0;
        result r{-1, "", ""};
        if (spawn_argv(args, o, &pid) == 0)
            spawn_wait(pid, &r.status);
        ::close(ofd);
        ::close(efd);
        r.out = slurp(outp);
        r.err = slurp(errp);
        return r;
    }

    temp_root root;
    std::string bin_;
    disksim sim;
    pid_t mgr_ = -1;
};

TEST_F(e2e_drvmap, a_drive_is_turned_into_its_group)
{
    result r = run("duoprobe", {"-d", "Harddisk0"});
    EXPECT_NE(r.out.find("The target device is executed as Group[G2] Pairvol[e1].\n"),
              std::string::npos)
        << r.out << r.err;
}

TEST_F(e2e_drvmap, a_drive_without_an_array_ldev_fails_with_minus_29)
{
    for (const char* drive : {"Harddisk1", "Harddisk5"}) {
        result r = run("duoprobe", {"-d", drive});
        EXPECT_EQ(r.status, 227) << drive;
        std::string line = std::string("Could not find a mapping LDEV for this device(") + drive +
                           ") by the inquiry command.\n";
        EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
    }
}

}  // namespace
