// One SHOWPAIR from the manager's command exchange to an array that disksim serves, both as
// separate programs: `mgrsim --showpair` opens and identifies the unit's command device,
// writes the command block, reads the reply and prints what it accepted; through unit
// attentions it still succeeds, a refused command shows the request's error area, an array
// that is down fails the exchange, and a unit whose first command device is down is served
// by its second.

#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/temproot.h"

namespace {

struct showpair_case {
    const char *name;
    const char *cmddev; // the array's command devices
    const char *array;  // attributes added to the array record
    const char *disk;   // attributes added to the first command device's disk record
    const char *ldev;
    int status;
    const char *out;
    const char *err; // a part of standard error, empty for none expected
    bool scaled;     // on a fast clock: the device never answers, so every wait times out
};

// The array's command devices: its name, or drive 1 and drive 2 (the same array and LDEV).
const char *const CMD = "\\\\.\\CMD-64015-0";
const char *const TWO = "\\\\.\\PhysicalDrive1,\\\\.\\PhysicalDrive2";

const showpair_case cases[] = {
    {"pvol", CMD, "", "", "0x10", 0,
     "SHOWPAIR unit 0 LDEV 16 MU 0: status 2 PAIR, attribute P-VOL, from \\\\.\\PhysicalDrive1\n", "", false},
    {"svol", CMD, "", "", "17", 0,
     "SHOWPAIR unit 0 LDEV 17 MU 0: status 2 PAIR, attribute S-VOL, from \\\\.\\PhysicalDrive1\n", "", false},
    {"unit_attention_twice", CMD, "", " inject=sense injectkey=6 injectcount=2 injecton=write", "0x10", 0,
     "SHOWPAIR unit 0 LDEV 16 MU 0: status 2 PAIR, attribute P-VOL, from \\\\.\\PhysicalDrive1\n", "", false},
    {"refused", CMD, "", " inject=sense injectkey=5 injectasc=0x24 injectcount=1 injecton=write", "0x10", 1,
     "",
     "mgrsim: SHOWPAIR unit 0 LDEV 16 MU 0: the array refuses it (-35); error area: serial 64015, LDEV 16, "
     "sense: "
     "70 00 05 00 00 00 00 10 00 00 00 00 24 00 00 00 00 00 00 00 00 00 00 00\n",
     false},
    {"array_down", CMD, " dead=1", "", "0x10", 1, "",
     "mgrsim: SHOWPAIR unit 0 LDEV 16 MU 0: the exchange fails (-19)\n", true},
    // The first command device fails every transfer (a medium error): the exchange moves on
    // to the second, and the manager's log (standard error) tells the move.
    {"first_device_down", TWO, "", " inject=sense injectkey=3 injectcount=-1", "0x10", 0,
     "SHOWPAIR unit 0 LDEV 16 MU 0: status 2 PAIR, attribute P-VOL, from \\\\.\\PhysicalDrive2\n",
     "qarnread():cannot read from command blk:\\\\.\\PhysicalDrive1\n", false},
};

class e2e_disks : public ::testing::Test {
  protected:
    void TearDown() override { e2e_disksim_stop(&disks_); }
    // Starts disksim on the scenario (with opts: -a the array host) and waits for its ready
    // line.
    void serve(const std::string &scenario, const std::vector<std::string> &opts = {})
    {
        disks_ = e2e_disksim_start(root, scenario, opts);
        ASSERT_GT(disks_, 0) << e2e_slurp(root.path("disksim.err"));
    }

    temp_root root;
    pid_t disks_ = -1;
};

class e2e_showpair : public e2e_disks, public ::testing::WithParamInterface<showpair_case> {};

TEST_P(e2e_showpair, prints_the_accepted_reply_or_why_not)
{
    const showpair_case &c = GetParam();
    serve(std::string("array serial=64015 cmddev=") + c.cmddev + c.array +
          "\n"
          "ldev serial=64015 ldev=0 port=CL1-A cmddev=1\n"
          "ldev serial=64015 ldev=0x10 port=CL1-A lun=1\n"
          "ldev serial=64015 ldev=0x11 port=CL1-A lun=2\n"
          "pair pserial=64015 pldev=0x10 sserial=64015 sldev=0x11 mu=0 status=pair\n"
          "instance units=64015\n"
          "disk drive=1 family=S3 serial=64015 ldev=0 port=CL1-A cmddev=1" +
          c.disk +
          "\n"
          "disk drive=2 family=S3 serial=64015 ldev=0 port=CL1-A cmddev=1\n");
    std::vector<std::string> env = e2e_environ();
    if (c.scaled) env.emplace_back(E2E_TIMESCALE);
    const e2e_result r =
        e2e_run(root, {e2e_prog("mgrsim"), "-s", root.path("scn.txt"), "--showpair", "0", c.ldev}, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (*c.err) {
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    if (c.cmddev == TWO) {
        EXPECT_TRUE(contains(r.err, "[QARNREAD] execute-test read is done.:\\\\.\\PhysicalDrive2\n"))
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(all, e2e_showpair, ::testing::ValuesIn(cases),
                         [](const auto &i) { return std::string(i.param.name); });

// Site C of the cascade example holds its LDEVs on CL3-A, a port of number 32 and more, which
// arrays of the default raid type have: the exchange checks the port against the raid type of
// the unit's system data, so the unit is read before the request. Each site that has array
// 64017 as a unit reads both volumes, under the leg from A (h1) and the one from B (h2).
TEST_F(e2e_disks, showpair_reads_the_ldevs_of_a_port_of_number_32_and_more)
{
    const std::string text = e2e_slurp(DUO_SOURCE_DIR "/examples/cascade.scn");
    ASSERT_FALSE(text.empty());
    serve(text, {"-a"});
    ASSERT_FALSE(HasFatalFailure());
    struct look {
        const char *inst, *unit, *mu, *status;
    };
    const look looks[] = {{"2", "0", "h1", "status 2 PAIR, attribute S-VOL"},
                          {"2", "0", "h2", "status 5 SSUS, attribute S-VOL"},
                          {"0", "2", "h1", "status 2 PAIR, attribute S-VOL"}};
    for (const look &l : looks)
        for (const char *ldev : {"768", "769"}) {
            const e2e_result r = e2e_run(root,
                                         {e2e_prog("mgrsim"), "-s", root.path("scn.txt"), "-i", l.inst,
                                          "--showpair", l.unit, ldev, "-m", l.mu},
                                         e2e_environ());
            EXPECT_EQ(r.status, 0) << "instance " << l.inst << " LDEV " << ldev << ": " << r.err;
            EXPECT_TRUE(contains(r.out, l.status))
                << "instance " << l.inst << " LDEV " << ldev << ": " << r.out;
        }
}

} // namespace
