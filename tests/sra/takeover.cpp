// VXSRA's failover with the real duoctl as sitegrab: the orchestrator's instance (3) and its
// paired instance (4) are two managers over the array host, the duoshow stand-in answers the
// checks from the same scenario, and the takeover that the response reports has really
// happened: duoprobe finds the local volume a P-VOL afterwards, and the remote one its S-VOL.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <memory>

#include "tests/sra/sra_world.h"
#include "tests/support/e2egroup.h"
#include "tests/support/e2esites.h"
#include "tests/support/temproot.h"

namespace {

using namespace sra_test;

// Array 64035 holds the local S-VOL 200 of group G at instance 3; its P-VOL is LDEV 200 of
// 64036 at the paired site, instance 4.
const char *const world_one =
    "sra_vol serial=64035 ldev=200 mu=0 ps=S-VOL status=PAIR fence=DATA "
    "lwwn=6ac0ffee000000000000000000000200 inst=3\n"
    "array serial=64035 type=0x21 mver=1 hver=9\n"
    "array serial=64036 type=0x21 mver=1 hver=9\n"
    "instance inst=3 units=64035,64036\n"
    "instance inst=4 units=64036,64035\n"
    "ldev serial=64035 ldev=200 port=CL1-A lun=1\n"
    "ldev serial=64036 ldev=200 port=CL2-A lun=1\n"
    "group name=G inst=3\n"
    "dev group=G inst=3 name=g200 serial=64035 ldev=200 mu=h0\n"
    "group name=G inst=4\n"
    "dev group=G inst=4 name=g200 serial=64036 ldev=200 mu=h0\n"
    "pair pserial=64036 pldev=200 sserial=64035 sldev=200 mu=h0 status=pair fence=data\n";

// Group G of three pairs: the local S-VOLs 256, 257 and 258 of 64035 at instance 3, keys of
// the request, their P-VOLs on 64036 at instance 4; with a CTG, an asynchronous consistency
// group 5 (one group takeover), else three pairs of their own (a takeover of each volume).
e2e_world world_three(bool ctg)
{
    e2e_world w;
    w.arrays = "array serial=64035 type=0x21 mver=1 hver=9\n"
               "array serial=64036 type=0x21 mver=1 hver=9\n";
    // The monitors poll seldom: the arrays are read through the command devices of the sites.
    w.sites = {{3, "units=64035,64036 poll=-1"}, {4, "units=64036,64035 poll=-1"}};
    e2e_group g;
    g.name = "G";
    g.shape = ctg ? e2e_shape::async : e2e_shape::sync;
    g.ctgid = 5;
    g.parray = 64036;
    g.sarray = 64035;
    g.pinst = 4;
    g.sinst = 3;
    g.pair = "status=pair";
    for (int i = 0; i < g.pairs; i++) {
        const std::string n = std::to_string(g.ldev + i);
        w.extra += "sra_vol serial=64035 ldev=" + n +
            " mu=0 ps=S-VOL status=PAIR fence=" + (ctg ? "ASYNC ctg=5" : "DATA") +
            " lwwn=6ac0ffee000000000000000000000" + n + " inst=3\n";
    }
    w.groups.push_back(g);
    return w;
}

class sra_real_sitegrab : public world {
  protected:
    std::string bin;
    // The emulation root of the managers and of every command VXSRA starts.
    std::unique_ptr<temp_root> root;
    std::unique_ptr<e2e_sites> sites;

    std::string world_text = world_one;

    void SetUp() override
    {
        world::SetUp();
        if (HasFatalFailure()) return;
        bin = std::getenv("DUO_BIN");
        // The real command in place of the scripted stand-in.
        const std::string link = dir + "/QARNM/etc/sitegrab.exe";
        ASSERT_EQ(::unlink(link.c_str()), 0);
        ASSERT_EQ(::symlink((bin + "/sitegrab").c_str(), link.c_str()), 0);
        root = std::make_unique<temp_root>();
        root->make_drive('c');
        root->write_file("drives/c/QARNM/.keep", "");
        ::putenv(const_cast<char *>(E2E_TIMESCALE)); // a static text, which putenv keeps
        scenario(world_text);
    }
    void TearDown() override
    {
        sites.reset();
        root.reset();
        ::unsetenv("DUO_TIMESCALE");
        world::TearDown();
    }
    // The array host and the managers of instances 3 and 4, each group addressing the other.
    void start_managers()
    {
        sites = std::make_unique<e2e_sites>(std::vector<int>{3, 4});
        sites->start(*root, sites->addressed(world_text), spawn_environ());
    }
    // The world of the test in place of world_one, before the managers start.
    void use_world(const std::string &text)
    {
        world_text = text;
        scenario(world_text);
    }
    // What duoprobe of instance 3 prints for group G, or its volume dev (with -c: the remote
    // side).
    std::string probe(bool remote, const std::string &dev = "")
    {
        std::vector<std::string> env = spawn_environ();
        env.push_back("QARNMINST=3");
        spawn_opts o;
        o.env = &env;
        o.in_fd = SPAWN_NULL;
        const std::string out = path("probe.out");
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        o.out_fd = fd;
        o.err_fd = SPAWN_NULL;
        std::vector<std::string> argv = {bin + "/duoprobe", "-g", "G"};
        if (!dev.empty()) argv.insert(argv.end(), {"-d", dev});
        if (remote) argv.push_back("-c");
        pid_t pid;
        if (spawn_argv(argv, o, &pid) == 0) spawn_wait(pid, nullptr);
        ::close(fd);
        return slurp(out);
    }
};

TEST_F(sra_real_sitegrab, failover_takes_the_group_over)
{
    start_managers();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(probe(false).find("Volstat is S-VOL.[status = PAIR"), std::string::npos);
    const run_result r = run(request("failover",
                                     "  <ArrayId>64035</ArrayId>\n" + keys_xml({"200"}) +
                                         "  <InitiatorGroupList><InitiatorGroup id=\"h\"><Initiator>50:06"
                                         "</Initiator></InitiatorGroup></InitiatorGroupList>\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xpath(response(), "//ReplicaLun/@key"), (std::vector<std::string>{"200"}));
    EXPECT_EQ(xpath(response(), "//ReturnCode"), (std::vector<std::string>{"0"}));
    // The swap takeover: the local volume is the P-VOL now, the remote one its S-VOL.
    EXPECT_NE(probe(false).find("Volstat is P-VOL."), std::string::npos);
    EXPECT_NE(probe(true).find("Volstat is S-VOL."), std::string::npos);
}

// A failover of three keys, as three pairs and as one consistency group: the response lists
// each key with its group, and every pair of the group is swapped.
TEST_F(sra_real_sitegrab, failover_swaps_every_pair_of_a_group_of_three)
{
    for (const bool ctg : {false, true}) {
        SCOPED_TRACE(ctg ? "consistency group" : "three pairs");
        sites.reset();
        const e2e_world w = world_three(ctg);
        use_world(e2e_world_records(w));
        start_managers();
        ASSERT_FALSE(HasFatalFailure());
        const run_result r = run(request("failover",
                                         "  <ArrayId>64035</ArrayId>\n" + keys_xml({"256", "257", "258"}) +
                                             "  <InitiatorGroupList><InitiatorGroup id=\"h\"><Initiator>50:06"
                                             "</Initiator></InitiatorGroup></InitiatorGroupList>\n"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(xpath(response(), "//ReplicaLun/@key"), (std::vector<std::string>{"256", "257", "258"}));
        EXPECT_EQ(xpath(response(), "//ReplicaLun/@consistencyGroupId"),
                  (ctg ? std::vector<std::string>{"5", "5", "5"} : std::vector<std::string>{}));
        // The old P-VOLs' array holds the S-VOLs now, and the keys' array the P-VOLs; each site
        // reads its own volume and the paired one so.
        e2e_expect_group_arrays(*root, w, w.groups[0], {"S-VOL", "PAIR|COPY"}, {"P-VOL", "PAIR|COPY"});
        for (const char *dev : {"Ga", "Gb", "Gc"}) {
            EXPECT_NE(probe(false, dev).find("Volstat is P-VOL."), std::string::npos) << dev;
            EXPECT_NE(probe(true, dev).find("Volstat is S-VOL."), std::string::npos) << dev;
        }
    }
}

TEST_F(sra_real_sitegrab, failover_fails_when_the_manager_is_away)
{
    // No manager: sitegrab gives up connecting, and VXSRA reports the failure.
    const run_result r = run(request("failover",
                                     "  <ArrayId>64035</ArrayId>\n" + keys_xml({"200"}) +
                                         "  <InitiatorGroupList><InitiatorGroup id=\"h\"><Initiator>50:06"
                                         "</Initiator></InitiatorGroup></InitiatorGroupList>\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(response(), "");
}

} // namespace
