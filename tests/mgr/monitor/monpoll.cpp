// Status polling and event delivery over the simulated arrays: the poll timer on the fake
// clock, status changes and lost contact turned into events and event-log reports, the stop
// after the arrays stayed unreachable, and the delivery passes to registered clients (some of
// which have gone away).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <csignal>
#include <mutex>
#include <string>
#include <vector>

#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "lib/timerq.h"
#include "mgr/monitor/monevt.h"
#include "mgr/server/lcmsrv.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"
#include "tests/mgr/monitor/monworld.h"
#include "tests/support/mgrfix.h"

namespace {

// A monitor client: a mailslot under the client prefix whose name ends in its process id.
struct client {
    lcm_addr addr{};
    int fd = -1;
    explicit client(int pid)
    {
        addr.family = LCM_FAMILY;
        std::snprintf(addr.name, sizeof addr.name, "\\\\.\\mailslot\\lcmcl_1_%d", pid);
        fd = scmc_mailslot_create(addr.name, 0600);
    }
    ~client() { gone(); }
    void gone()
    {
        if (fd >= 0) scmc_mailslot_close(fd);
        fd = -1;
    }
    // Registers for events with the flags; the handler's answer when it answers at once.
    rdevt_msg *reg(int32_t flags, rdevt_msg &m, int kind = 0)
    {
        m = rdevt_msg{};
        m.hdr.sender = addr;
        m.hdr.type = L_RDEVT;
        m.hdr.value = 7;
        m.hdr.length = L_RDEVT_SZ - LCM_HDRSZ;
        m.opcode = flags;
        m.copykind = uint8_t(kind);
        return reinterpret_cast<rdevt_msg *>(ymon_l_rdevt(reinterpret_cast<uint8_t *>(&m), 7));
    }
    // The replies waiting (each sent before the call returned).
    std::vector<rdevt_msg> replies()
    {
        std::vector<rdevt_msg> out;
        uint8_t buf[LCM_MSGMAX];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0) break;
            rdevt_msg m{};
            std::memcpy(&m, buf, size_t(n) < sizeof m ? size_t(n) : sizeof m);
            out.push_back(m);
        }
        return out;
    }
};

int32_t evres(const rdevt_msg &m)
{
    int32_t v;
    std::memcpy(&v, m.r168, 4);
    return v;
}

int raised = 0;
void on_raise(int sig, void *) { raised = sig; }

class monpoll : public mon_world {
  protected:
    void SetUp() override
    {
        mon_world::SetUp();
        mgrlink_reset();
        qarndg_evt_reset();
        ASSERT_EQ(cm_lepcre(), 0);
        raised = 0;
        osd_raise_hook(on_raise, nullptr);
    }
    void TearDown() override
    {
        osd_raise_hook(nullptr, nullptr);
        mon_reset();
        cm_lepdel();
        qarndg_evt_reset();
        mon_world::TearDown();
    }
    std::string events() const { return root.read_file("eventlog/QARNM.log"); }
    void fault_reads(int ldev)
    {
        std::lock_guard<std::mutex> g(model.mu);
        model.faults.push_back(sim_fault{"SHOWPAIR", 64015, ldev, EX_CMDIOE, -1});
    }
    void clear_faults()
    {
        std::lock_guard<std::mutex> g(model.mu);
        model.faults.clear();
    }
    // Polls table 0 until every entry was read n more times.
    void polls(int n)
    {
        for (int i = 0; i < n * mon_tbl[0].count; i++) mon_polling(&mon_tbl[0]);
    }
};

// One volume per tick, alternating between the tables at half the interval.
TEST_F(monpoll, the_timer_reads_one_volume_per_tick_of_each_table_in_turn)
{
    conf("G d1 CL1-A 0 1\nG d2 CL1-A 0 2 h1\n", "", "", "127.0.0.1 31000 10 3000");
    ldev("d1", 0x10);
    ldev("d2", 0x11);
    ASSERT_EQ(tm_init(), 0);
    start();
    ASSERT_EQ(mon_tbl[0].count, 2);
    ASSERT_EQ(mon_tbl[1].count, 1);
    auto read = [](const mon_entry *e) { return (e->state & MON_ST_READ) != 0; };
    mon_entry *q1 = entry(0x10), *q2 = entry(0x11, MON_RSLOT0 + 1), *x1 = entry(0x10, 0);
    clk.advance_ms(9 * 10);
    tm_dispatch();
    EXPECT_FALSE(read(q1));
    clk.advance_ms(10);
    tm_dispatch(); // table 0 at its interval
    EXPECT_TRUE(read(q1));
    EXPECT_FALSE(read(x1));
    clk.advance_ms(5 * 10);
    tm_dispatch(); // table 1 half an interval later
    EXPECT_TRUE(read(x1));
    EXPECT_FALSE(read(q2));
    clk.advance_ms(5 * 10);
    tm_dispatch();
    EXPECT_TRUE(read(q2));
}

// Polling off: no timer, and a registration is refused.
TEST_F(monpoll, registration_needs_polling_and_entries)
{
    conf("G d1 CL1-A 0 1 h0\n", "", "", "127.0.0.1 31000 -1 3000");
    ldev("d1", 0x10);
    start();
    EXPECT_EQ(mon_tbl[0].interval, -1);
    client a(4001);
    rdevt_msg m;
    const rdevt_msg *r = a.reg(0, m);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->hdr.result, EX_ESTMON);
    EXPECT_EQ(evres(*r), MON_EV_NOSCAN);
    EXPECT_EQ(r->opcode, MON_EVT_LAST);
    // The in-system table has no entries (the volume is remote copy only).
    mon_tbl[1].interval = 10;
    r = a.reg(0, m, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->hdr.result, EX_ENOENT);
    EXPECT_EQ(evres(*r), MON_EV_NOENTRY);
    EXPECT_TRUE(logged("L_RDEVT_FAIL:No entry queue\n"));
}

// Two P-VOLs suspend and an S-VOL changes: events for the P-VOLs only (the first read never
// makes one), the suspensions reported, then delivery passes by the clients' flags.
TEST_F(monpoll, status_changes_are_queued_and_delivered_by_the_clients_flags)
{
    conf("G p1 CL1-A 0 1 h0\nG s2 CL1-A 0 2 h0\nG p3 CL1-A 0 3 h0\n",
         "pair pserial=64015 pldev=16 sserial=64016 sldev=16 mu=h0 status=pair suspend=2\n"
         "pair pserial=64016 pldev=17 sserial=64015 sldev=17 mu=h0 status=pair suspend=2\n"
         "pair pserial=64015 pldev=18 sserial=64016 sldev=18 mu=h0 status=copy copyreads=2\n");
    ldev("p1", 0x10);
    ldev("s2", 0x11);
    ldev("p3", 0x12);
    start();
    polls(1);
    EXPECT_EQ(mon_eventcount(&mon_tbl[0]), 0);
    polls(2);
    ASSERT_EQ(mon_eventcount(&mon_tbl[0]), 2) << sqw_log();
    EXPECT_NE(
        events().find("[QARNM_102] Detected a suspending status on this paired volume(Volume(QARN):G, p1, "
                      "unit#0,ldev#16,mu#0, code:0x06)\n"),
        std::string::npos)
        << events();
    EXPECT_EQ(events().find("p3, unit"), std::string::npos); // COPY to PAIR is no suspension

    client all(4001), first(4002), nowait(4003), dead(4004), clear(4005);
    rdevt_msg m1, m2, m3, m4;
    EXPECT_EQ(all.reg(MON_REG_ALL, m1), nullptr);
    EXPECT_EQ(first.reg(0, m2), nullptr);
    EXPECT_EQ(dead.reg(0, m3), nullptr);
    EXPECT_EQ(mon_clientcount(&mon_tbl[0]), 3);
    dead.gone();
    mon_sendevent(&mon_tbl[0]);
    EXPECT_EQ(mon_clientcount(&mon_tbl[0]), 0);
    EXPECT_TRUE(logged("MON(QARN):process death detected pid(4004)\n")) << sqw_log();
    const auto r1 = all.replies();
    ASSERT_EQ(r1.size(), 2u);
    EXPECT_EQ(r1[0].opcode, MON_EVT_MORE);
    EXPECT_EQ(r1[1].opcode & 0xFFFF, MON_EVT_LAST);
    EXPECT_EQ(r1[0].hdr.result, 0);
    EXPECT_EQ(r1[0].hdr.value, 7);
    EXPECT_EQ(r1[0].hdr.type, L_RDEVT);
    EXPECT_EQ(evres(r1[0]), MON_EV_CHANGED);
    EXPECT_STREQ(r1[0].group, "G");
    EXPECT_EQ(r1[0].fence, 2);  // old status
    EXPECT_EQ(r1[0].status, 6); // new status
    EXPECT_STREQ(r1[0].pvol, "p1");
    EXPECT_EQ(r1[0].ldev, 0x10);
    EXPECT_EQ(r1[1].ldev, 0x12);
    EXPECT_EQ(r1[1].status, 2); // COPY to PAIR
    const auto r2 = first.replies();
    ASSERT_EQ(r2.size(), 1u);
    EXPECT_EQ(r2[0].opcode & 0xFFFF, MON_EVT_LAST);
    EXPECT_EQ(r2[0].ldev, 0x10);
    // The single-event client took the first event off the queue.
    EXPECT_EQ(mon_eventcount(&mon_tbl[0]), 1);

    EXPECT_EQ(clear.reg(MON_REG_ALL | MON_REG_CLEAR, m4), nullptr);
    mon_polling(&mon_tbl[0]);
    ASSERT_EQ(clear.replies().size(), 1u);
    EXPECT_EQ(mon_eventcount(&mon_tbl[0]), 0);

    // Nothing queued: a no-wait client is answered with no event, another waits on.
    EXPECT_EQ(nowait.reg(MON_REG_NOWAIT, m1), nullptr);
    EXPECT_EQ(first.reg(0, m2), nullptr);
    mon_sendevent(&mon_tbl[0]);
    const auto r3 = nowait.replies();
    ASSERT_EQ(r3.size(), 1u);
    EXPECT_EQ(evres(r3[0]), MON_EV_NONE);
    EXPECT_TRUE(first.replies().empty());
    EXPECT_EQ(mon_clientcount(&mon_tbl[0]), 1);
}

// A client that goes away between its probe and its reply costs the others nothing, and the
// event it did not receive stays queued for them.
TEST_F(monpoll, an_undelivered_event_stays_for_the_next_client)
{
    conf("G p1 CL1-A 0 1 h0\n",
         "pair pserial=64015 pldev=16 sserial=64016 sldev=16 mu=h0 status=pair suspend=1\n");
    ldev("p1", 0x10);
    start();
    polls(3);
    ASSERT_EQ(mon_eventcount(&mon_tbl[0]), 1);
    client reader(4101);
    rdevt_msg m;
    {
        // A socket that takes no datagram: the probe finds it, the reply cannot go.
        client stuck(4100);
        ASSERT_EQ(::shutdown(stuck.fd, SHUT_RD), 0);
        EXPECT_EQ(stuck.reg(0, m), nullptr);
        mon_sendevent(&mon_tbl[0]);
        EXPECT_TRUE(logged("SysCall: WriteFile")) << sqw_log();
    }
    EXPECT_EQ(mon_eventcount(&mon_tbl[0]), 1);
    EXPECT_EQ(reader.reg(0, m), nullptr);
    mon_sendevent(&mon_tbl[0]);
    ASSERT_EQ(reader.replies().size(), 1u);
    EXPECT_EQ(mon_eventcount(&mon_tbl[0]), 0);
}

// Lost contact: an event after a good read, a report at every failed read after the first,
// and after 1000 failed reads in a row the manager raises TERM at itself.
TEST_F(monpoll, failed_reads_lose_contact_and_stop_the_manager_at_the_thousandth)
{
    conf("G p1 CL1-A 0 1 h0\n", "pair pserial=64015 pldev=16 sserial=64016 sldev=16 mu=h0 status=pair\n");
    ldev("p1", 0x10);
    start();
    fault_reads(0x10);
    mon_polling(&mon_tbl[0]); // the first read: no report
    EXPECT_EQ(events().find("QARNM_101"), std::string::npos);
    EXPECT_EQ(mon_failcount(), 1);
    clear_faults();
    mon_polling(&mon_tbl[0]);
    EXPECT_EQ(mon_failcount(), 0);
    EXPECT_EQ(mon_eventcount(&mon_tbl[0]), 0);
    fault_reads(0x10);
    mon_polling(&mon_tbl[0]);
    ASSERT_EQ(mon_eventcount(&mon_tbl[0]), 1);
    const mon_entry *e = entry(0x10);
    EXPECT_EQ(e->evres, MON_EV_LOST);
    EXPECT_EQ(e->evold, 2);
    EXPECT_NE(events().find("[QARNM_101] Could not communicate with these devices.(Device: "
                            "\\\\.\\PhysicalDrive1) Lookup QARNM log "),
              std::string::npos)
        << events();
    mon_setfailcount(MON_FAILMAX - 2);
    mon_polling(&mon_tbl[0]);
    EXPECT_EQ(raised, 0);
    mon_polling(&mon_tbl[0]);
    EXPECT_EQ(raised, SIGTERM);
    EXPECT_TRUE(logged("Going shutdown for could not continually communicate with these devices.(Device: "
                       "\\\\.\\PhysicalDrive1)\n"))
        << sqw_log();
}

} // namespace
