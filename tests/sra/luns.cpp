// VXSRA end to end: discoverLuns.
#include "tests/sra/sra_world.h"

namespace {

using namespace sra_test;
using strs = std::vector<std::string>;

// For array 64034 only volumes 100 and 101 qualify. The other rows are there to be passed over: a
// secondary volume of the peer array, a volume in SMPL, a volume of array 64099, and volume 100 a
// second time in G2 with another peer and group.
const char *const luns_world =
    "sra_group name=G1 kind=TC\n"
    "sra_group name=G2 kind=UR\n"
    "sra_vol group=G1 serial=64034 ldev=100 ps=P-VOL peer_serial=64035 peer_ldev=200 ctg=5 "
    "lwwn=6ac0ffeeaabbccdd0011223344556677\n"
    "sra_vol group=G1 serial=64034 ldev=101 ps=P-VOL peer_serial=64035 peer_ldev=201 ctg=- "
    "lwwn=6AC0FFEE0000000000000000000000AA\n"
    "sra_vol group=G1 serial=64035 ldev=200 ps=S-VOL peer_serial=64034 peer_ldev=100\n"
    "sra_vol group=G1 serial=64034 ldev=102 ps=SMPL\n"
    "sra_vol group=G2 serial=64034 ldev=100 ps=P-VOL peer_serial=9 peer_ldev=9 ctg=9\n"
    "sra_vol group=G2 serial=64099 ldev=103 ps=P-VOL peer_serial=64035 peer_ldev=203\n";

class sra_luns : public world {};

// Volume 100 is found in both groups and the first find wins: the entry shows group 5 and peer 200
// from G1, not the 9 and 9 from G2.
TEST_F(sra_luns, lists_the_primary_volumes_of_the_array_once)
{
    scenario(luns_world);
    const run_result r = run(request("discoverLuns", "  <ArrayId>64034</ArrayId>\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(response(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Response>\n"
              "  <LunList arrayId=\"64034\">\n"
              "    <Lun consistencyGroupId=\"5\" id=\"100\"\n"
              "         wwn=\"6A:C0:FF:EE:AA:BB:CC:DD:00:11:22:33:44:55:66:77\">\n"
              "         <Peer>\n"
              "           <ArrayKey>64035</ArrayKey>\n"
              "           <ReplicaLunKey>200</ReplicaLunKey>\n"
              "         </Peer>\n"
              "    </Lun>\n"
              "    <Lun id=\"101\"\n"
              "         wwn=\"6A:C0:FF:EE:00:00:00:00:00:00:00:00:00:00:00:AA\">\n"
              "         <Peer>\n"
              "           <ArrayKey>64035</ArrayKey>\n"
              "           <ReplicaLunKey>201</ReplicaLunKey>\n"
              "         </Peer>\n"
              "    </Lun>\n"
              "  </LunList>\n"
              "  <ReturnCode>0</ReturnCode>\n"
              "</Response>\n");
    EXPECT_EQ(xpath(response(), "//Lun/@id"), (strs{"100", "101"}));
    EXPECT_EQ(xpath(response(), "//Lun/Peer/ReplicaLunKey"), (strs{"200", "201"}));
    // Groups are listed first and then displayed one by one. G2 is read although it adds nothing
    // to the result.
    EXPECT_EQ(runs(),
              (strs{"arrayinfo -IQ -l", "arrayinfo -IQ -g", "duoshow -IQ -g G1 -CLI -l -fwe",
                    "duoshow -IQ -g G2 -CLI -l -fwe"}));
}

// Unlike failover, which refuses an array id that is no number, this command succeeds with an
// empty list and repeats the id as it was given.
TEST_F(sra_luns, an_array_id_that_matches_nothing_gives_an_empty_list)
{
    scenario(luns_world);
    for (const char *id : {"abc", "1"}) {
        ASSERT_EQ(run(request("discoverLuns", std::string("<ArrayId>") + id + "</ArrayId>")).status, 0);
        EXPECT_EQ(xpath(response(), "/Response/LunList/@arrayId"), strs{id});
        EXPECT_TRUE(xpath(response(), "//Lun").empty());
    }
}

// One bad column discards the whole result: volumes 100 and 101 are fine, but the short pwwn of
// volume 110 in G2 means no response at all.
TEST_F(sra_luns, failures_of_the_display_or_its_columns)
{
    scenario(std::string(luns_world) + "sra_vol group=G2 serial=64034 ldev=110 ps=P-VOL pwwn=ABC\n");
    run_result r = run(request("discoverLuns", "<ArrayId>64034</ArrayId>"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(untimed(r.err).find("[VXSRA]: [dislun_exe] : Unknown PWWN.\n[VXSRA]: [command_main] : "
                                  "'discoverLuns' failed with error(0x00010000) on arrayId(64034).\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(response(), "");

    // 220 is accepted; another code fails the command but the next group is still read.
    scenario(std::string(luns_world) + "sra_rc tool=duoshow match=G1 rc=220\n");
    EXPECT_EQ(run(request("discoverLuns", "<ArrayId>64034</ArrayId>")).status, 0);
    scenario(std::string(luns_world) + "sra_rc tool=duoshow match=G1 rc=246\n");
    r = run(request("discoverLuns", "<ArrayId>64034</ArrayId>"));
    EXPECT_EQ(r.status, 1);
    // The exit code appears as the low byte in hex: 246 is 15 * 16 + 6, or f6.
    EXPECT_NE(r.err.find("error(0x000000f6)"), std::string::npos);
    // Both groups were displayed, so the failure of G1 did not cut the run short.
    EXPECT_EQ(runs_of("duoshow").size(), 2u);
}

} // namespace
