// arraysetup against the stand-in manager program, for the array-wide objects: resource-group
// locks of two logins and the last error that tells why one is refused, copy groups and LDEV
// groups registered and listed, snapshot sets listed across their continuation tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

// Runs the configuration command many times against one simulated array, which this text describes
// and the fixture's base class receives. Each call is a separate run with its own login, taken
// from environment variables, while locks, groups, snapshots and settings stay in the array
// between runs. A test is therefore a sequence in which later expectations count on what earlier
// commands left behind. The two logins share resource group 5, while 0 belongs to alice alone and
// 7 to bob alone. Failures are read from the exit status, which keeps the low byte of the result:
// -35 arrives as 256 - 35 = 221.
const char *const SCENARIO = R"(
array serial=64015 type=0x21 grpreq=1 cap=0x40 cmddev=\\.\CMD-64015-0
login serial=64015 user=alice password=wonder rsgids=0,5
login serial=64015 user=bob password=builder rsgids=5,7
ldev serial=64015 ldev=256 port=CL1-A lun=1
ldev serial=64015 ldev=257
ldev serial=64015 ldev=300
instance units=64015
cfgsnap serial=64015 set=NIGHTLY ldev=256 mu=0 count=19
cfgsnap serial=64015 set=NIGHTLY ldev=257 mu=0 status=psus svol=300
cfgsnap serial=64015 set=OTHER ldev=300 mu=0
cfgport serial=64015 port=CL5-A type=iscsi
cfgitarget serial=64015 addr=192.0.2.10 name=iqn.2026-01.example:disk1
cfgitarget serial=64015 addr=192.0.2.10 name=iqn.2026-01.example:disk2 tcp=3261
cfgitarget serial=64015 addr=2001:db8::7 name=iqn.2026-01.example:six
cfgdrive serial=64015 loc=0,0 count=40 pg=1,1
cfgdrive serial=64015 loc=1,0 count=5 pg=1,2
)";

class e2e_arraysetup_objects : public e2e_scenario_test {
  protected:
    e2e_arraysetup_objects() : e2e_scenario_test(SCENARIO) {}
    // User and password travel in the environment and not among the arguments. The argument list
    // is taken by value so that it can be moved on to cfg.
    e2e_result as(const char *user, const char *password, std::vector<std::string> args)
    {
        return cfg(std::move(args),
                   {std::string("ARRAYSETUP_USER=") + user, std::string("ARRAYSETUP_PASSWORD=") + password});
    }
    e2e_result alice(std::vector<std::string> args) { return as("alice", "wonder", std::move(args)); }
    e2e_result bob(std::vector<std::string> args) { return as("bob", "builder", std::move(args)); }
};

TEST_F(e2e_arraysetup_objects, a_second_login_cannot_lock_a_group_the_first_holds)
{
    e2e_result r = alice({"lock", "rsg=5"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first run has ended by now, so this also shows that a lock outlives the command that
    // took it.
    r = bob({"lock", "rsg=5"});
    EXPECT_EQ(r.status, 256 - 35);
    EXPECT_TRUE(contains(r.err, "[arraysetup] L_CMD(GET_USR_AUTH/RSRCGRPLOCK/LOCK) ERROR :rc = -35"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "last error: Resource group 5 is locked by another login.")) << r.err;
    // Another group of the second login is free; one outside its range is refused with why.
    r = bob({"lock", "rsg=7"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Group 0 is unlocked, so only bob's range of 5 and 7 can be the reason. The last error tells
    // the two refusals apart, as both end in -35.
    r = bob({"lock", "rsg=0"});
    EXPECT_EQ(r.status, 256 - 35);
    EXPECT_TRUE(contains(r.err, "last error: Resource group 0 is outside the range of this login.")) << r.err;
    r = bob({"locks"});
    // Group 7 was locked by bob himself two runs earlier and still reads as another login: a lock
    // belongs to the login of one run, not to the user name.
    EXPECT_EQ(r.out, "rsg 5 locked by another login\nrsg 7 locked by another login\n") << r.err;
    // The whole-login form locks nothing when one of its groups is held elsewhere.
    r = alice({"lock", "rsg=0", "whole=1"});
    EXPECT_EQ(r.status, 256 - 35);
    r = alice({"locks"});
    // Group 0 must not stay locked as the leftover of a request that failed at 5.
    EXPECT_FALSE(contains(r.out, "rsg 0")) << r.out;
    // A fresh login has no last error.
    r = alice({"lasterr"});
    EXPECT_EQ(r.out, "no error\n");
}

TEST_F(e2e_arraysetup_objects, copy_groups_over_ldev_groups)
{
    e2e_result r = alice({"ldevgrpadd", "name=LG1", "dev=dev", "ldevs=256,257"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"ldevgrp", "name=LG1"});
    // LDEV 256 has a path in the scenario and 257 has none, so the second line ends after the
    // number.
    EXPECT_EQ(r.out, "dev ldev 256 CL1-A  hg 0 lun 1\ndev ldev 257\n") << r.err;
    r = alice({"cpygrpadd", "name=CG1", "lg1=LG1", "hmu=1", "jnl=4"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A copy group over an unknown LDEV group is refused and must leave no entry; CG2 is missing
    // from the list below.
    r = alice({"cpygrpadd", "name=CG2", "lg1=NOSUCH"});
    EXPECT_EQ(r.status, 256 - 35);
    EXPECT_TRUE(contains(r.err, "L_CMD(SET_CLI_PARAM/SETCPYGRP/REG) ERROR :rc = -35")) << r.err;
    for (int i = 0; i < 5; i++) { // six copy groups: two pages of four
        r = alice({"cpygrpadd", "name=CGX" + std::to_string(i), "lg1=LG1", "mu=2"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    r = alice({"cpygrps"});
    ASSERT_EQ(r.status, 0) << r.err;
    // hmu=1 is shown as mu=h1, which keeps it apart from a plain mu=1. With four to a page, CG1 to
    // CGX2 fill the first and CGX3 and CGX4 come from the second.
    EXPECT_EQ(r.out,
              "CG1 LG1 mu=h1 jnl=4\nCGX0 LG1 mu=2\nCGX1 LG1 mu=2\nCGX2 LG1 mu=2\nCGX3 LG1 mu=2\n"
              "CGX4 LG1 mu=2\n");
    r = alice({"cpygrpdel", "name=CGX2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // CGX3 came right after the deleted entry, so finding it shows that the removal took out one
    // group and kept its neighbour.
    r = alice({"cpygrps", "name=CGX3"});
    EXPECT_EQ(r.out, "CGX3 LG1 mu=2\n");
}

TEST_F(e2e_arraysetup_objects, the_snapshot_list_walks_its_continuation_tokens)
{
    e2e_result r = alice({"snaps", "name=NIGHTLY"});
    ASSERT_EQ(r.status, 0) << r.err;
    // count=19 on LDEV 256 gives mirror units 0 to 18, and the entry on LDEV 257 makes 20.
    std::string want = "20 snapshots\n";
    for (int mu = 0; mu < 19; mu++) want += "NIGHTLY mu " + std::to_string(mu) + " status 2\n";
    // The one entry set up with status=psus reads as status 3, and its secondary volume is added
    // to the line. The others read as status 2.
    want += "NIGHTLY mu 0 status 3 svol 300\n";
    EXPECT_EQ(r.out, want);
    r = alice({"snaps", "name=NOSUCH"});
    // An unknown set gives -51, exit status 205, and not the -35 of a refused change.
    EXPECT_EQ(r.status, 256 - 51);
    // Split one, resynchronise it, register one more and rename the set.
    r = alice({"snapsplit", "ldev=256", "mu=4"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"snaps", "name=NIGHTLY"});
    // The set name in front keeps mu 14 from matching by accident.
    EXPECT_TRUE(contains(r.out, "NIGHTLY mu 4 status 3\n")) << r.out;
    r = alice({"snapresync", "ldev=256", "mu=4"});
    ASSERT_EQ(r.status, 0) << r.err;
    // No mirror unit is given. Units 0 to 18 of LDEV 256 are taken by NIGHTLY, so the new entry
    // gets 19, as the list of WEEKLY shows.
    r = alice({"snapadd", "name=OTHER", "ldev=256", "svol=300"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Removes the entry that the scenario put into OTHER, so that the rename below carries over
    // just the new one.
    r = alice({"snapdel", "ldev=300", "mu=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"snaprename", "name=OTHER", "newname=WEEKLY"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"snaps", "name=WEEKLY"});
    EXPECT_EQ(r.out, "1 snapshots\nWEEKLY mu 19 status 2 svol 300\n") << r.err;
    r = alice({"snapdel", "ldev=300", "mu=0"}); // already gone
    EXPECT_EQ(r.status, 256 - 35);
}

TEST_F(e2e_arraysetup_objects, iscsi_ping_discovery_and_connection_test)
{
    e2e_result r = alice({"ping", "port=CL5-A", "addr=192.0.2.10"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "192.0.2.10 reached\n");
    r = alice({"ping", "port=CL5-A", "addr=198.51.100.1"});
    // A well-formed address where nothing answers gives -255, which leaves exit status 1. The
    // malformed one below gives -3, exit status 253.
    EXPECT_EQ(r.status, 256 - 255) << r.err;
    r = alice({"ping", "port=CL5-A", "addr=not-an-address"});
    EXPECT_EQ(r.status, 256 - 3) << r.err;
    r = alice({"targetquery", "port=CL5-A", "addr=192.0.2.10"});
    ASSERT_EQ(r.status, 0) << r.err;
    // disk1 has no tcp value in the scenario and gets 3260, the standard iSCSI port. The IPv6
    // target is not listed because the query is for one address.
    EXPECT_EQ(r.out, "iqn.2026-01.example:disk1 tcp 3260\niqn.2026-01.example:disk2 tcp 3261\n");
    r = alice({"targetquery", "port=CL5-A", "addr=2001:db8::7"});
    EXPECT_EQ(r.out, "iqn.2026-01.example:six tcp 3260\n") << r.err;
    // disk2 listens on 3261, but the command names only address and target.
    r = alice({"conntest", "port=CL5-A", "addr=192.0.2.10", "tname=iqn.2026-01.example:disk2"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"conntest", "port=CL5-A", "addr=192.0.2.10", "tname=iqn.2026-01.example:none"});
    EXPECT_EQ(r.status, 256 - 255) << r.err;
}

TEST_F(e2e_arraysetup_objects, iscsi_targets_with_chap_and_name_conversions)
{
    const std::vector<std::string> t1 = {"port=CL5-A", "addr=192.0.2.10", "iscsi=iqn.2026-01.example:disk1"};
    // Puts the command word first and the shared target arguments after it. Both lists are copies,
    // so t1 can be used again.
    auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    e2e_result r = alice(with({"itarget"}, t1));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string handle = r.out;
    r = alice(with({"itarget"}, t1)); // the same target keeps its handle
    EXPECT_EQ(r.out, handle);
    // Calls cfg directly because alice() passes only the two login variables and the CHAP secret
    // needs a third.
    r = cfg(with({"itargchap", "user=tgtuser"}, t1),
            {"ARRAYSETUP_USER=alice", "ARRAYSETUP_PASSWORD=wonder", "ARRAYSETUP_CHAP_SECRET=s3cret-chap"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"itarget", "port=CL5-A", "addr=2001:db8::7", "iscsi=iqn.2026-01.example:six"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"itargets"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "CL5-A  iqn.2026-01.example:disk1 chap user 'tgtuser' (secret set)\n"
              "CL5-A  iqn.2026-01.example:six\n");
    // The listing may say that a secret is set but must not show it, on either stream. Searching
    // for a part of it also catches a shortened copy.
    EXPECT_FALSE(contains(r.out + r.err, "s3cret")) << r.out << r.err;
    r = alice(with({"itargdel"}, t1));
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"itargets"});
    EXPECT_EQ(r.out, "CL5-A  iqn.2026-01.example:six\n");
    r = alice({"inichap", "port=CL5-A", "user=ini-user"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"inichaps"});
    EXPECT_EQ(r.out, "CL5-A  'ini-user'\n") << r.err;
    // A WWN for an iSCSI name and the name back.
    r = alice(with({"wwnof"}, t1));
    ASSERT_EQ(r.status, 0) << r.err;
    // The WWN is 64 bits, printed as 16 hex digits; cutting there also drops the line end, which
    // would otherwise become part of the next argument.
    const std::string wwn = r.out.substr(0, 16);
    r = alice({"nameof", "wwn=" + wwn});
    EXPECT_EQ(r.out, "iqn.2026-01.example:disk1\n") << r.err;
}

TEST_F(e2e_arraysetup_objects, array_settings_and_the_drive_list_pages)
{
    e2e_result r = alice({"sysopset", "set=0", "opt=9", "on=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 3871 is the highest option number accepted; 3872 below is refused with -3, so the two calls
    // pin the upper bound from both sides.
    r = alice({"sysopset", "set=0", "opt=3871", "on=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"sysops", "set=0"});
    EXPECT_EQ(r.out, "option 9 on\noption 3871 on\n");
    r = alice({"sysopset", "set=0", "opt=3872", "on=1"});
    EXPECT_EQ(r.status, 256 - 3);
    r = alice({"quorumset", "qid=2", "tov=3000"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"quorumreloc", "qid=2", "ldev=300"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"quorum", "qid=2"});
    // The timeout is given in units of 10 ms: 3000 of them are the 30 seconds shown.
    EXPECT_EQ(r.out, "quorum 2 timeout 30s ldev 300\n");
    // One IPv4 and one IPv6 address in a single list, counted as two in the answer to type=3.
    r = alice({"migset", "extserial=410001", "addrs=192.0.2.1,2001:db8::1", "on=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"migget", "extserial=410001", "type=3"});
    EXPECT_EQ(r.out, "state 1 addresses 2\n") << r.err;
    r = alice({"migget", "extserial=410001", "type=7"});
    EXPECT_EQ(r.status, 256 - 8);
    // The last part of the address exceeds 255, so the request fails as a bad argument.
    r = alice({"migset", "extserial=410001", "addrs=192.0.2.300"});
    EXPECT_EQ(r.status, 256 - 3);
    // Drives count from 0, so 39 is the last of the 40 at the first location.
    r = alice({"spare", "loc=0,39", "act=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = alice({"drives"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    // 40 drives and then 5 make 45 lines in location order. Exactly one carries the spare mark,
    // and a record lost or repeated between pages would break the comparison.
    for (int i = 0; i < 40; i++)
        want += "drive 0-" + std::to_string(i) + " pg 1-1" + (i == 39 ? " spare" : "") + "\n";
    for (int i = 0; i < 5; i++) want += "drive 1-" + std::to_string(i) + " pg 1-2\n";
    EXPECT_EQ(r.out, want);
    // The filter takes the group as 1,2 while the output writes it as 1-2.
    r = alice({"drives", "pg=1,2"});
    EXPECT_EQ(r.out,
              "drive 1-0 pg 1-2\ndrive 1-1 pg 1-2\ndrive 1-2 pg 1-2\ndrive 1-3 pg 1-2\ndrive 1-4 pg 1-2\n");
}

} // namespace
