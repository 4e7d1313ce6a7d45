// The qarnm.conf that mgrsim writes for a scenario's instance reads back through the
// manager's configuration reader into the tables the scenario means; mgrsim --read-conf
// prints those tables, and a bad line makes it fail with the reader's message.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "standin/arraysim/arraysim.h"
#include "standin/mgrsim/conf.h"
#include "tests/support/e2e.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include "tests/support/conftext.h"

namespace {

const char *const two_sites = R"(
array serial=64015 type=0x21 cmddev=\\.\CMD-64015-0
array serial=64016 type=1 raid=5
ldev serial=64015 ldev=10 port=CL1-A
ldev serial=64015 ldev=11 port=CL1-A lun=1
ldev serial=64015 ldev=12 port=CL1-A lun=2
ldev serial=64016 ldev=20 port=CL2-A
ldev serial=64016 ldev=21 port=CL2-A lun=1
pair pserial=64015 pldev=10 sserial=64016 sldev=20 mu=h1 jnl=3 sjnl=4
pair pserial=64015 pldev=11 sserial=64016 sldev=21 mu=h0
pair pserial=64015 pldev=10 sserial=64015 sldev=12 mu=2
instance inst=1 units=64015,64016 addr=127.0.0.2 service=31002 poll=50000 montmo=250 allow=127.0.0.3:34003,127.0.0.4:34004
instance inst=2 units=64016
group inst=1 name=QG addr=127.0.0.3 service=31003 next=127.0.0.4:31004,127.0.0.5:31005 ctqm=1 ctqmint=300
dev inst=1 group=QG name=q1 serial=64015 ldev=10 mu=h1
dev inst=1 group=QG name=q2 serial=64015 ldev=11
group inst=1 name=XG kind=xalf
dev inst=1 group=XG name=x1 serial=64015 ldev=10 mu=2
group inst=2 name=QG addr=127.0.0.2 service=31002
dev inst=2 group=QG name=q1 serial=64016 ldev=20 mu=h1
dev inst=2 group=QG name=q2 serial=64016 ldev=21
)";

class conf_writer : public ::testing::Test {
  protected:
    void SetUp() override
    {
        cfg_reset();
        names_reset();
        std::string err;
        ASSERT_EQ(sim_load_text(model, two_sites, &err), 0) << err;
    }
    void TearDown() override
    {
        cfg_reset();
        names_reset();
    }
    // Writes the instance's qarnm.conf and reads it back; the status of the read.
    int round_trip(const sim_instance &in)
    {
        text = mgrsim_conf_text(model, in);
        cfg_reset(); // a new process: each reads its own QARNM_MON line
        return conf_read_text(text);
    }
    // What the tables hold must be what the scenario means for the instance.
    void check_tables(const sim_instance &in)
    {
        const cfg_conf &c = qarnm_conf;
        EXPECT_EQ(mgraddr_port(&c.own_addr), in.service.empty() ? 31001 + in.inst : std::stoi(in.service));
        EXPECT_EQ(c.poll, in.poll);
        EXPECT_EQ(c.timeout, in.montmo);
        if (!in.addr.empty()) {
            EXPECT_STREQ(c.mon_ip, in.addr.c_str());
        }
        // One unit per array of the instance, in its order.
        ASSERT_EQ(unit_count(), static_cast<int>(in.units.size()));
        const cfg_cmddev *d = c.cmd_head.next;
        for (size_t u = 0; u < in.units.size(); u++, d = d->next) {
            const sim_array *a = sim_array_get(model, in.units[u]);
            const std::string want =
                a->cmddev.empty() ? "\\\\.\\CMD-" + std::to_string(a->serial) : a->cmddev;
            EXPECT_EQ(d->unit, static_cast<int>(u));
            EXPECT_EQ(std::string(d->name_as_written), want);
        }
        EXPECT_EQ(d, &c.cmd_head);
        // The IP command device clients it serves, in order; none when it names none.
        const cfg_inst *ae = c.allow_head.next;
        for (const auto &[a, port] : in.allow) {
            ASSERT_NE(ae, &c.allow_head);
            char t[32];
            inet_ntop(AF_INET, mgraddr_v4(&ae->addr), t, sizeof t);
            EXPECT_EQ(std::string(t), a);
            EXPECT_EQ(std::to_string(mgraddr_port(&ae->addr)), port);
            ae = ae->next;
        }
        EXPECT_EQ(ae, &c.allow_head);
        for (const sim_group &g : in.groups) {
            cfg_group *cg = cfg_findgrp(g.name.c_str(), CFG_LIST_A);
            ASSERT_NE(cg, nullptr) << g.name;
            const cfg_dev *cd = cg->dev_head.next;
            for (const sim_dev &sd : g.devs) {
                ASSERT_NE(cd, &cg->dev_head) << g.name;
                const sim_pairvol *pv = sim_pair_get(model, sd.serial, sd.ldev, sd.mu);
                const bool journal = pv && pv->jnlid >= 0;
                const int mu = g.kind == 1 ? sd.mu : sd.mu - 64;
                EXPECT_EQ(std::string(cd->name), sd.name);
                EXPECT_EQ(cd->serial, static_cast<int32_t>(sd.serial));
                EXPECT_EQ(cd->ldev, sd.ldev);
                EXPECT_EQ(cd->mun, mu) << sd.name;
                EXPECT_EQ(cd->mu_kind, g.kind == 1 ? 1 : (journal || mu > 0) ? 2 : 0) << sd.name;
                EXPECT_EQ(cd->jnl_flag, journal ? 1 : 0);
                if (journal) {
                    EXPECT_EQ(cd->jnl, pv->jnlid);
                }
                cd = cd->next;
            }
            EXPECT_EQ(cd, &cg->dev_head);
            // The paired instance's addresses, else this instance's own.
            std::vector<std::pair<std::string, std::string>> want;
            if (g.addr.empty())
                want.emplace_back(in.addr.empty() ? "127.0.0.1" : in.addr,
                                  in.service.empty() ? std::to_string(31001 + in.inst) : in.service);
            else
                want.emplace_back(g.addr, g.service);
            want.insert(want.end(), g.nextaddrs.begin(), g.nextaddrs.end());
            const cfg_inst *e = cg->inst_head.next;
            for (const auto &[a, s] : want) {
                ASSERT_NE(e, &cg->inst_head);
                char t[32];
                inet_ntop(AF_INET, mgraddr_v4(&e->addr), t, sizeof t);
                EXPECT_EQ(std::string(t), a);
                EXPECT_EQ(std::to_string(mgraddr_port(&e->addr)), s);
                e = e->next;
            }
            EXPECT_EQ(e, &cg->inst_head);
            const bool ctqm = g.ctqmbits != 0 || g.ctqmint >= 0;
            EXPECT_EQ(cg->ctqm_mode, ctqm ? 2 : 0) << g.name;
            if (ctqm) {
                EXPECT_EQ(cg->ctqm_interval, g.ctqmint);
            }
        }
    }
    sim_model model;
    std::string text;
    log_capture log;
};

TEST_F(conf_writer, every_instance_reads_back_into_its_tables)
{
    for (const sim_instance &in : model.instances) {
        SCOPED_TRACE("instance " + std::to_string(in.inst));
        ASSERT_EQ(round_trip(in), 0) << text << log.text();
        check_tables(in);
    }
}

TEST_F(conf_writer, the_examples_read_back_too)
{
    const std::string src = DUO_SOURCE_DIR;
    for (const char *f : {"one-site.scn", "two-site.scn", "two-managers.scn"}) {
        std::string err;
        ASSERT_EQ(sim_load(model, (src + "/examples/" + f).c_str(), &err), 0) << err;
        for (const sim_instance &in : model.instances) {
            SCOPED_TRACE(std::string(f) + " instance " + std::to_string(in.inst));
            ASSERT_EQ(round_trip(in), 0) << text << log.text();
            check_tables(in);
            // Each manager listens for the others on the loopback address, not on every one.
            EXPECT_STREQ(qarnm_conf.mon_ip, "127.0.0.1");
        }
    }
}

TEST_F(conf_writer, unit_type_and_raid_type_of_the_arrays)
{
    EXPECT_EQ(sim_unit_type(*sim_array_get(model, 64015)), 0);
    EXPECT_EQ(sim_unit_type(*sim_array_get(model, 64016)), 1);
    EXPECT_EQ(sim_array_get(model, 64015)->raidtype, 3);
    EXPECT_EQ(sim_array_get(model, 64016)->raidtype, 5);
}

// The programs: --print-conf writes the file, --read-conf prints it, and a bad port on a device
// line fails with the reader's message and the line.
class conf_prog : public ::testing::Test {
  protected:
    e2e_result mgrsim(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{e2e_prog("mgrsim")};
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e_run(root, argv, e2e_environ());
    }
    temp_root root;
};

TEST_F(conf_prog, print_then_read)
{
    root.write_file("scn.txt", two_sites);
    const e2e_result w = mgrsim({"-s", root.path("scn.txt"), "-i", "1", "--print-conf"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_TRUE(contains(w.out, "QARNM_MON\n127.0.0.2 31002 50000 250\n")) << w.out;
    root.write_file("qarnm.conf", w.out);
    const e2e_result r = mgrsim({"--read-conf", root.path("qarnm.conf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "group QG path=0 ctqm=2 interval=300 ldevg=-\n")) << r.out;
    EXPECT_TRUE(
        contains(r.out, "dev QG q1 serial=64015 ldev=10 port=0 tid=0 lun=0 mu=1 kind=2 unit=-1 jnl=3\n"));
    EXPECT_TRUE(contains(r.out, "inst QG 127.0.0.5 31005\n"));
    EXPECT_TRUE(contains(r.out, "cmddev 1 \\\\.\\CMD-64016 \\\\.\\CMD-64016\n"));
}

// An instance that names no poll interval polls as a manager does by default, every 1000 ticks,
// so that a waiting command hears of a change within seconds.
TEST_F(conf_prog, the_poll_interval_defaults_to_the_managers_own)
{
    root.write_file("scn.txt", "array serial=64015\ninstance units=64015\n");
    const e2e_result w = mgrsim({"-s", root.path("scn.txt"), "--print-conf"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_TRUE(contains(w.out, "QARNM_MON\nNONE 31000 1000 3000\n")) << w.out;
}

TEST_F(conf_prog, bad_port_fails_with_the_message_and_the_line)
{
    root.write_file("qarnm.conf", "QARNM_DEV\nG1 d1 CL1-Z 0 0\n");
    const e2e_result r = mgrsim({"--read-conf", root.path("qarnm.conf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        contains(r.err, "- ERROR: Wrong port number(CL1-Z) exists in QARNM_DEV: line 2\nG1 d1 CL1-Z 0 0\n"))
        << r.err;
}

} // namespace
