// Commands that name one volume, run as a user runs them against the two sites: the check,
// the wait and the takeover of a device read that device alone, whatever its neighbours in
// the group hold; a volume whose LUN the command block cannot carry is refused rather than
// reached as another LU of its port, while the rest of the configuration still loads; and
// each LU of a host group, whatever its LUN, is the volume read, beside the command device's
// own LDEV record.
// Every process runs its clock fast (DUO_TIMESCALE), so the waits cost milliseconds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/exitcode.h"
#include "tests/support/e2e.h"

namespace {

// One volume of a group: the P-VOL on 64015 (the unnumbered instance), the S-VOL of the same
// LDEV number on 64016 (instance 1, the paired site).
struct voldef {
    const char *group, *dev;
    int ldev;
    const char *pair; // attributes of the pair record
};
const voldef VOLS[] = {
    {"TRIO", "t1", 256, "status=pair fence=data"},
    {"TRIO", "t2", 257, "status=psus fence=data"},
    {"TRIO", "t3", 258, "status=pair fence=data"},
    {"WAITG", "w1", 259, "status=pair fence=data"},
    {"WAITG", "w2", 260, "status=copy copyreads=1000000 fence=data"},
    {"WAITG", "w3", 261, "status=pair fence=data"},
    {"WAITG", "w4", 262, "status=psue fence=data"},
    // S-VOLs on the local side: their P-VOLs are on 64016.
    {"SG", "s1", 263, "status=pair fence=data"},
    {"SG", "s2", 264, "status=psus fence=data"},
};

std::string scenario()
{
    std::string s = "array serial=64015 type=0x21 mver=1 hver=9\n"
                    "array serial=64016 type=0x21 mver=1 hver=9\n"
                    "instance units=64015,64016 montmo=30000\n"
                    "instance inst=1 units=64016,64015 montmo=30000\n"
                    "group name=TRIO\ngroup name=TRIO inst=1\n"
                    "group name=WAITG\ngroup name=WAITG inst=1\n"
                    "group name=SG\ngroup name=SG inst=1\n";
    char line[512];
    for (const voldef &v : VOLS) {
        const bool svol = std::string(v.group) == "SG";
        std::snprintf(line, sizeof line,
                      "ldev serial=64015 ldev=%d port=CL1-A lun=%d\n"
                      "ldev serial=64016 ldev=%d port=CL2-B tid=2 lun=%d\n"
                      "dev group=%s name=%s serial=64015 ldev=%d mu=h0\n"
                      "dev group=%s inst=1 name=%s serial=64016 ldev=%d mu=h0\n"
                      "pair pserial=%d pldev=%d sserial=%d sldev=%d mu=h0 %s\n",
                      v.ldev, v.ldev - 255, v.ldev, v.ldev - 255, v.group, v.dev, v.ldev, v.group, v.dev,
                      v.ldev, svol ? 64016 : 64015, v.ldev, svol ? 64015 : 64016, v.ldev, v.pair);
        s += line;
    }
    return s;
}

class e2e_onedev : public e2e_fast_test {
  protected:
    e2e_onedev() : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE) {}
};

struct onecase {
    const char *name;
    const char *prog;
    std::vector<std::string> args;
    int status;
    std::string out; // standard output, exactly
};

const char *const T1_PAIR = "duoprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n";
const char *const T1_MAPPED = "The target device is executed as Group[TRIO] Pairvol[t1].\n";

const onecase CASES[] = {
    // t2 (PSUS) and t3 follow t1 in its group; t4 (PSUE) follows w3, w2 (COPY) follows w1.
    {"probe_first_of_three", "duoprobe", {"-g", "TRIO", "-d", "t1"}, 2, T1_PAIR},
    {"probe_middle_of_three",
     "duoprobe",
     {"-g", "TRIO", "-d", "t2"},
     2,
     "duoprobe : Volstat is P-VOL.[status = PSUS fence = DATA]\n"},
    {"probe_through_the_paired_site",
     "duoprobe",
     {"-g", "TRIO", "-d", "t1", "-c"},
     3,
     "duoprobe : Volstat is S-VOL.[status = PAIR fence = DATA]\n"},
    {"probe_by_serial_and_ldev", "duoprobe", {"-d", "64015", "256"}, 2, std::string(T1_MAPPED) + T1_PAIR},
    {"expect_nowait", "duoexpect", {"-g", "TRIO", "-d", "t1", "-nowait"}, 3, "duoexpect : status is PAIR.\n"},
    {"wait_beside_a_copy",
     "duoexpect",
     {"-g", "WAITG", "-d", "w1", "-l", "-s", "pair", "-t", E2E_LONG_T},
     0,
     "duoexpect : Wait status done.\n"},
    {"wait_beside_a_suspension",
     "duoexpect",
     {"-g", "WAITG", "-d", "w3", "-l", "-s", "pair", "-t", E2E_LONG_T},
     0,
     "duoexpect : Wait status done.\n"},
    // The named device itself is still what the wait reads: COPY that stays COPY times out.
    {"wait_on_the_copy_itself",
     "duoexpect",
     {"-g", "WAITG", "-d", "w2", "-l", "-s", "pair", "-t", "5"},
     256 + EX_EWSTOT,
     ""},
    // The local volume is a P-VOL in PAIR: nothing to take over.
    {"takeover_of_one_device", "sitegrab", {"-g", "TRIO", "-d", "t1"}, 0, ""},
    {"takeover_by_serial_and_ldev", "sitegrab", {"-d", "64015", "256"}, 0, T1_MAPPED},
    // s1 is an S-VOL in PAIR beside s2 in PSUS: the swap takes s1 over.
    {"swap_of_one_device", "sitegrab", {"-g", "SG", "-d", "s1"}, 1, "sitegrab : Swap-Takeover done.\n"},
    // A local wait takes a P-VOL only: s1 is one now, and comes to PAIR.
    {"swapped_device",
     "duoexpect",
     {"-g", "SG", "-d", "s1", "-l", "-s", "pair", "-t", E2E_LONG_T},
     0,
     "duoexpect : Wait status done.\n"},
    {"neighbour_left_alone",
     "duoprobe",
     {"-g", "SG", "-d", "s2"},
     3,
     "duoprobe : Volstat is S-VOL.[status = SSUS fence = DATA]\n"},
};

TEST_F(e2e_onedev, a_named_device_is_checked_waited_for_and_taken_over_alone)
{
    manager(scenario());
    ASSERT_FALSE(HasFatalFailure());
    for (const onecase &c : CASES) {
        SCOPED_TRACE(c.name);
        const e2e_result r = run(c.prog, c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
    }
}

// The local array's port CL1-B has no loop id: its LUs go with no target, and an 8-byte
// header then carries LUN 0 to 255 alone. GX's S-VOL (LDEV 1280) is at LUN 257 there, GA's
// (LDEV 1024) at LUN 1. The local manager loads its configuration with GX's device left
// without a volume: no check, poll or takeover of GX reaches GA's volume.
std::string lun256_scenario()
{
    return "array serial=64015 type=0x21 mver=1 hver=9\n"
           "array serial=64016 type=0x21 mver=1 hver=9\n"
           "instance units=64015,64016 montmo=30000\n"
           "instance inst=1 units=64016,64015 montmo=30000\n"
           "ldev serial=64015 ldev=1024 port=CL1-B lun=1\n"
           "ldev serial=64015 ldev=1280 port=CL1-B lun=257\n"
           "ldev serial=64016 ldev=1024 port=CL2-B tid=2 lun=1\n"
           "ldev serial=64016 ldev=1280 port=CL2-B tid=2 lun=2\n"
           "group name=GA\ngroup name=GA inst=1\ngroup name=GX\ngroup name=GX inst=1\n"
           "dev group=GA name=a serial=64015 ldev=1024 mu=h0\n"
           "dev group=GA inst=1 name=a serial=64016 ldev=1024 mu=h0\n"
           "dev group=GX name=x serial=64015 ldev=1280 mu=h0\n"
           "dev group=GX inst=1 name=x serial=64016 ldev=1280 mu=h0\n"
           "pair pserial=64016 pldev=1024 sserial=64015 sldev=1024 mu=h0 status=pair fence=data\n"
           "pair pserial=64016 pldev=1280 sserial=64015 sldev=1280 mu=h0 status=psus fence=data\n";
}

TEST_F(e2e_onedev, a_lun_the_command_block_cannot_carry_reaches_no_other_volume)
{
    manager(lun256_scenario());
    ASSERT_FALSE(HasFatalFailure());
    const std::string mgrlog = root.read_file("mgrsim.err");
    EXPECT_TRUE(contains(mgrlog,
                         "setldevdata: [devname:x] (Port#:CL1-B ,TARGID:-1,LUN:257) cannot be "
                         "addressed by a command block; the device is left without LDEV.\n"))
        << mgrlog;
    EXPECT_TRUE(contains(mgrlog,
                         "qarnwrrd():The 8-byte header cannot carry LUN#257 of this device; not "
                         "sent.:x (Port#:CL1-B ,TARGID:-1,LUN:257)"))
        << mgrlog;

    // The volume of GX is not read as GA's (PAIR): the check finds no volume behind x.
    e2e_result r = run("duoprobe", {"-g", "GX"});
    EXPECT_EQ(r.status, 256 + EX_ENLDEV) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "PAIR")) << r.out;
    // No takeover of GX takes GA's pair over.
    r = run("sitegrab", {"-g", "GX"});
    EXPECT_GE(r.status, 128) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "done")) << r.out;
    // GA, at LUN 1 of the same port, is read and stays as it was; GX's P-VOL at the paired
    // site too.
    r = run("duoprobe", {"-g", "GA"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "duoprobe : Volstat is S-VOL.[status = PAIR fence = DATA]\n");
    r = run("duoprobe", {"-g", "GX"}, {"QARNMINST=1"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "duoprobe : Volstat is P-VOL.[status = PSUS fence = DATA]\n");
}

// A host group of a mixport array maps LUNs 0, 511 and 65535 (12-byte headers carry them
// whole); the command device has its LDEV record at CL1-A, LUN 0, which the array answers as
// the port itself when it is read with no target. Each group's probe reads its own volume, on
// a port without a loop id (no target) and with one (the table's target).
std::string hostgroup_scenario(int alpa)
{
    std::string s = "array serial=64015 type=0x21 mver=1 hver=9 mixport=1 alpa=" + std::to_string(alpa) +
        "\n"
        "ldev serial=64015 ldev=0 port=CL1-A cmddev=1\n"
        "instance units=64015 addr=127.0.0.1\n";
    const struct {
        int lun;
        const char *status;
    } lus[] = {{0, "psue"}, {511, "psus"}, {65535, "pair"}};
    char line[512];
    for (int i = 0; i < 3; i++) {
        std::snprintf(line, sizeof line,
                      "ldev serial=64015 ldev=%d\n"
                      "cfglun serial=64015 port=CL1-C hg=0 lun=%d ldev=%d\n"
                      "ldev serial=64015 ldev=%d port=CL1-D lun=%d\n"
                      "pair pserial=64015 pldev=%d sserial=64015 sldev=%d mu=0 status=%s\n"
                      "group name=C%d kind=xalf\n"
                      "dev group=C%d name=c%d serial=64015 ldev=%d mu=0\n",
                      256 + i, lus[i].lun, 256 + i, 512 + i, 1 + i, 256 + i, 512 + i, lus[i].status, lus[i].lun,
                      lus[i].lun, lus[i].lun, 256 + i);
        s += line;
    }
    return s;
}

TEST_F(e2e_onedev, each_lu_of_a_host_group_is_the_volume_its_lun_names)
{
    for (const int alpa : {0, 1}) {
        SCOPED_TRACE(alpa);
        manager(hostgroup_scenario(alpa));
        ASSERT_FALSE(HasFatalFailure());
        const struct {
            const char *group, *out;
        } cases[] = {
            {"C0", "duoprobe : Volstat is P-VOL.[status = PSUE]\n"},
            {"C511", "duoprobe : Volstat is P-VOL.[status = PSUS]\n"},
            {"C65535", "duoprobe : Volstat is P-VOL.[status = PAIR]\n"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.group);
            const e2e_result r = run("duoprobe", {"-IX", "-g", c.group});
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(r.out, c.out) << r.err;
        }
    }
}

} // namespace
