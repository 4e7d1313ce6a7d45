// The remote command and the remote group read over loopback UDP on free ports, on the fake
// clock. The manager names itself (or a plain socket of the test) as the paired manager of
// group G1, so one process plays both sides: the command's request goes in through the
// in-process sender of the local server, the remote message out and back through the
// manager's own remote endpoint, and the test's local handlers of L_CMD and L_RDCFG stand
// for the paired manager's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg_dbg.h"
#include "lib/timerq.h"
#include "lib/wire/cmd.h"
#include "lib/wire/rcm.h"
#include "lib/wire/rdcfg.h"
#include "mgr/server/lcmsrv.h"
#include "mgr/server/peerlink.h"
#include "mgr/server/remotecmd.h"
#include "mgr/server/remotecmd_rec.h"
#include "osd/clockseam.h"
#include "osd/sqarnfl.h"
#include "osd/sqarnmc_udp.h"
#include "tests/support/fakeclock.h"
#include "tests/support/freeport.h"
#include "tests/support/logcapture.h"
#include "tests/support/loopaddr.h"
#include "tests/support/temproot.h"
#include "tests/support/udppeer.h"

namespace {

// The header of a datagram the test received, at least a header long.
rcm_msghdr hdr_of(const std::vector<uint8_t> &m)
{
    rcm_msghdr h{};
    if (m.size() >= RCM_HDRSZ) rcm_gethdr(m.data(), &h);
    return h;
}

template <typename T> std::vector<uint8_t> bytes_of(const T &v)
{
    std::vector<uint8_t> m(sizeof v);
    std::memcpy(m.data(), &v, sizeof v);
    return m;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

void swap_at(uint8_t *m, size_t off, int width)
{
    if (width == 2) {
        std::swap(m[off], m[off + 1]);
    } else {
        std::swap(m[off], m[off + 3]);
        std::swap(m[off + 1], m[off + 2]);
    }
}

// A datagram as a host of the other byte order writes it: the header's tag, type, result
// and length, and the body words of the remote command and group read.
void to_other_order(std::vector<uint8_t> &m)
{
    swap_at(m.data(), 0, 2);
    for (size_t off : {32, 44, 48}) swap_at(m.data(), off, 4);
    for (size_t off : {88, 92, 128, 132, 136, 140, 144, 148, 160, 164}) swap_at(m.data(), off, 4);
    for (size_t off : {152, 154}) swap_at(m.data(), off, 2);
}

// What the test's local handlers saw, and the replies of the in-process requests.
struct seen_t {
    std::vector<lcmd_msg> lcmd;
    std::vector<rdcfg_msg> lrdcfg;
    std::vector<std::vector<uint8_t>> replies;
    int32_t rdcfg_rc = 0; // the L_RDCFG handler's answer for an unknown group
    bool silent = false;  // the L_CMD handler answers nothing
    // The P-VOL that an in-system pair status names: LDEV, port, target, LUN; the MU# of
    // that pair (under any other the volume is SMPL).
    int partner[4] = {-1, -1, -1, -1};
    int partner_mu = 0;
} seen;

uint8_t *fake_lcmd(uint8_t *msg, int32_t)
{
    lcmd_msg m;
    std::memcpy(&m, msg, sizeof m);
    seen.lcmd.push_back(m);
    if (seen.silent) return nullptr;
    if (m.desc.subcmd == SC_SHOWPAIR && (m.desc.mode & CMD_M_XALF) && seen.partner[0] >= 0 &&
        m.desc.p4 != seen.partner_mu) {
        std::memset(m.parm, 0, sizeof m.parm); // SMPL: no pair, no P-VOL
        m.hdr.result = 0;
        std::memcpy(msg, &m, sizeof m);
        return msg;
    }
    if (m.desc.subcmd == SC_SHOWPAIR && (m.desc.mode & CMD_M_XALF) && seen.partner[0] >= 0) {
        m.parm[0] = 2; // PAIR
        m.parm[92] = uint8_t(seen.partner[0] >> 8);
        m.parm[93] = uint8_t(seen.partner[0]);
        m.parm[96] = uint8_t(seen.partner[1]);
        m.parm[97] = uint8_t(seen.partner[2]);
        m.parm[98] = uint8_t(seen.partner[3]);
        m.parm[99] = uint8_t(seen.partner[3] >> 8);
        m.hdr.result = 0;
        std::memcpy(msg, &m, sizeof m);
        return msg;
    }
    m.desc.serial = 64015;
    m.desc.unit = 3;
    m.desc.mu_xalf = 3;
    m.parm[0] = 2;
    m.parm[511] = 0x5A;
    m.hdr.result = 0;
    std::memcpy(msg, &m, sizeof m);
    return msg;
}

// Two devices, d1 and d2: one late reply each, the last one returned.
uint8_t *fake_lrdcfg(uint8_t *msg, int32_t value)
{
    rdcfg_msg m;
    std::memcpy(&m, msg, sizeof m);
    seen.lrdcfg.push_back(m);
    if (seen.rdcfg_rc) {
        m.hdr.result = seen.rdcfg_rc;
        std::memcpy(msg, &m, sizeof m);
        return msg;
    }
    static rdcfg_msg r[2];
    for (int i = 0; i < 2; ++i) {
        r[i] = m;
        std::snprintf(r[i].rec.dev.devname, sizeof r[i].rec.dev.devname, "d%d", i + 1);
        r[i].rec.dev.serial = 64015 + i;
        r[i].rec.dev.port = 0x10 + i;
        r[i].rec.dev.lun = 7 + i;
        r[i].rec.dev.ldev = uint16_t(0x1234 + i);
        r[i].rec.dev.divisor = 2;
        r[i].rec.dev.fctbl = 100;
        r[i].rec.dev.unit = 1;
        r[i].rec.marker = i == 1 ? RDCFG_LAST : 0;
    }
    cm_rspsnd(&r[0], value, 0, L_RDCFG_SZ, msg);
    std::memcpy(msg + LCM_HDRSZ, &r[1].rec, sizeof r[1].rec);
    std::memcpy(msg + offsetof(lcm_msghdr, length), &r[1].hdr.length, 4);
    return msg;
}

void sink(void *, const uint8_t *reply, int32_t total) { seen.replies.emplace_back(reply, reply + total); }

class rcmd_test : public ::testing::Test {
  protected:
    fake_clock clock;
    log_capture log;
    mgr_sockaddr own{};
    cfg_group *g = nullptr;

    void SetUp() override
    {
        seen = seen_t{};
        cfg_reset();
        cfg_clear();
        qarnm_conf.timeout = 100;
        own = v4addr(free_port());
        *mgr_addr() = own;
        ASSERT_EQ(cmr_repcre(), 0) << log.text();
        ASSERT_EQ(cmr_rcmdregister(), 0);
        cm_entf(L_CMD, fake_lcmd);
        cm_entf(L_RDCFG, fake_lrdcfg);
        cm_setsink({sink, nullptr});
        tm_init();
        // The requests of these tests convert no fibre address: this side's table is none.
        fctbl_before = dbg_fctbl;
        dbg_fctbl = FCTBL_NONE;
        int st = 0;
        g = cfg_getgrp("G1", &st);
        ASSERT_NE(g, nullptr);
        // The devices the requests of these tests address: d1 given by port, d2 and d0 by
        // serial and LDEV.
        device(g, "d1", 0x10001, 2, 0x30303, -1, 0x1234, 0x01020304);
        device(g, "d2", 0x10001, 0x20002, 0x30003, 64015, 0x1234, 0x01020304);
        device(g, "d0", 0, 0, 0, 0, 0, 0);
    }
    // A device of the group at its LU path; one given by port (serial -1) has the LDEV that
    // the array answered at that path in its port information.
    static cfg_dev *device(cfg_group *in, const char *name, int32_t port, int32_t tid, int32_t lun,
                           int32_t serial = -1, int32_t ldev = 0, int32_t unit = -1)
    {
        cfg_dev *d = cfg_newdev();
        std::snprintf(d->name, sizeof d->name, "%s", name);
        d->port = port;
        d->tid = tid;
        d->lun = lun;
        d->serial = serial;
        d->ldev = serial == -1 ? 0 : ldev;
        d->unit = unit;
        if (serial == -1) {
            d->info[1] = 1; // one LDEV at the path
            d->info[2] = uint8_t(ldev >> 8);
            d->info[3] = uint8_t(ldev);
        }
        cfg_append_dev(&in->dev_head, d);
        return d;
    }
    int32_t fctbl_before = -1;
    void TearDown() override
    {
        dbg_fctbl = fctbl_before;
        cmr_rcmdreset();
        cm_setsink({});
        for (int t : {L_CMD, L_RDCFG, R_CMD, R_RDCFG}) cm_entf(t, nullptr);
        cmr_repdel();
        cfg_reset();
    }
    void paired(uint16_t port)
    {
        cfg_inst *e = cfg_newinst();
        e->addr = v4addr(port);
        e->state = INST_USABLE;
        cfg_append_inst(&g->inst_head, e);
    }
    bool step()
    {
        int32_t t = 20;
        if (scmcrio(RCM_RCVTMO, cmr_gethdl(), cmr_rcvbuf, &t) != 0) return false;
        cmr_recv(0);
        return true;
    }
    static std::vector<uint8_t> rcmd(const char *group)
    {
        rcmd_msg m{};
        m.hdr.type = R_CMD;
        m.hdr.value = 7;
        m.hdr.length = R_CMD_SZ - LCM_HDRSZ;
        std::snprintf(m.grpname, sizeof m.grpname, "%s", group);
        m.desc.subcmd = SC_SHOWPAIR;
        std::snprintf(m.desc.devname, sizeof m.desc.devname, "d1");
        m.desc.serial = -1;
        m.desc.p1 = 0x10001;
        m.desc.p2 = 2;
        m.desc.p3 = 0x30303;
        m.desc.p4 = 64;
        m.desc.objno = 0x1234;
        m.desc.mode = CMD_M_PAIR;
        m.desc.slpr = 5;
        m.desc.fctbl = 100;
        m.desc.unit = 0x01020304;
        m.desc.dkctype = 0xFF;
        m.parm[0] = 0x62;
        m.parm[300] = 0x77;
        std::vector<uint8_t> v(sizeof m);
        std::memcpy(v.data(), &m, sizeof m);
        return v;
    }
    static std::vector<uint8_t> rrdcfg(const char *group, const char *dev)
    {
        rrdcfg_msg m{};
        m.hdr.type = R_RDCFG;
        m.hdr.length = R_RDCFG_SZ - LCM_HDRSZ;
        std::snprintf(m.body.grpname, sizeof m.body.grpname, "%s", group);
        std::snprintf(m.body.grpname2, sizeof m.body.grpname2, "%s", group);
        std::snprintf(m.body.dev.devname, sizeof m.body.dev.devname, "%s", dev);
        std::vector<uint8_t> v(sizeof m);
        std::memcpy(v.data(), &m, sizeof m);
        return v;
    }
    // The command's request served as from a command; its reply when one came at once.
    void ask(std::vector<uint8_t> &m) { cm_serve_inproc(m.data()); }
    static int32_t result_of(const std::vector<uint8_t> &r)
    {
        lcm_msghdr h;
        std::memcpy(&h, r.data(), sizeof h);
        return h.result;
    }
};

TEST_F(rcmd_test, TheRemoteCommandRunsOnThePairedManagersLocalCommand)
{
    paired(mgraddr_port(&own));
    std::vector<uint8_t> m = rcmd("G1");
    ask(m);
    EXPECT_TRUE(seen.replies.empty()) << "answered when the paired manager has";
    EXPECT_EQ(cmr_rcmdpending(), 1);
    ASSERT_TRUE(step()) << "the remote command";
    ASSERT_EQ(seen.lcmd.size(), 1u) << log.text();
    const cmd_desc &d = seen.lcmd[0].desc;
    EXPECT_EQ(seen.lcmd[0].hdr.type, L_CMD);
    EXPECT_EQ(d.subcmd, SC_SHOWPAIR);
    EXPECT_STREQ(d.devname, "d1");
    EXPECT_EQ(d.p1, 0x10001);
    EXPECT_EQ(d.p3, 0x30303);
    EXPECT_EQ(d.p4, 64);
    EXPECT_EQ(d.objno, 0x1234);
    EXPECT_EQ(d.mode, CMD_M_PAIR);
    EXPECT_EQ(d.slpr, 5);
    EXPECT_EQ(d.unit, 0x01020304);
    EXPECT_EQ(seen.lcmd[0].parm[300], 0x77);
    ASSERT_TRUE(step()) << "its answer";
    ASSERT_EQ(seen.replies.size(), 1u) << log.text();
    rcmd_msg r;
    ASSERT_EQ(seen.replies[0].size(), sizeof r);
    std::memcpy(&r, seen.replies[0].data(), sizeof r);
    EXPECT_EQ(r.hdr.type, R_CMD);
    EXPECT_EQ(r.hdr.result, 0);
    EXPECT_EQ(r.hdr.value, 7);
    EXPECT_EQ(r.desc.serial, 64015);
    EXPECT_EQ(r.desc.unit, 3);
    EXPECT_EQ(r.desc.mu_xalf, 3);
    EXPECT_EQ(r.parm[0], 2);
    EXPECT_EQ(r.parm[511], 0x5A);
    EXPECT_STREQ(r.grpname, "G1");
    EXPECT_EQ(cmr_rcmdpending(), 0);
}

TEST_F(rcmd_test, TheDescriptorsWordsComeRightFromEitherByteOrder)
{
    udp_peer peer;
    paired(peer.port());
    for (bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "other byte order" : "own byte order");
        seen = seen_t{};
        // A remote command of the paired manager, served here.
        rcm_rcmd c{};
        mgraddr_setfamily(&c.hdr.addr, RCM_TAG_INET);
        c.hdr.type = R_RCMD;
        // A handle of its own each time: the same request again would be a copy of one served.
        const int32_t handle = foreign ? 0x55667788 : 0x11223344;
        c.hdr.handle = handle;
        c.hdr.len = int32_t(sizeof c) - RCM_HDRSZ;
        std::snprintf(c.grpname, sizeof c.grpname, "G1");
        c.subcmd = SC_SHOWPAIR;
        c.serial = 64015;
        c.p1 = 0x10001;
        c.p2 = 0x20002;
        c.p3 = 0x30003;
        c.p4 = 0x40004;
        c.objno = 0x1234;
        c.fctbl = 100;
        c.unit = 0x01020304;
        std::vector<uint8_t> m(sizeof c);
        std::memcpy(m.data(), &c, sizeof c);
        if (foreign) to_other_order(m);
        peer.send_to(own, m);
        ASSERT_TRUE(step());
        ASSERT_EQ(seen.lcmd.size(), 1u) << log.text();
        const cmd_desc &d = seen.lcmd[0].desc;
        EXPECT_EQ(d.subcmd, SC_SHOWPAIR);
        EXPECT_EQ(d.serial, 64015);
        EXPECT_EQ(d.p1, 0x10001);
        EXPECT_EQ(d.p2, 0x20002);
        EXPECT_EQ(d.p3, 0x30003);
        EXPECT_EQ(d.p4, 0x40004);
        EXPECT_EQ(d.objno, 0x1234);
        EXPECT_EQ(d.fctbl, 100);
        EXPECT_EQ(d.unit, 0x01020304);
        const std::vector<uint8_t> a = peer.take();
        ASSERT_EQ(a.size(), sizeof c);
        rcm_rcmd ra;
        std::memcpy(&ra, a.data(), sizeof ra);
        EXPECT_EQ(ra.hdr.type, R_RCMD_ACK);
        EXPECT_EQ(ra.hdr.result, 0);
        EXPECT_EQ(ra.hdr.handle, handle) << "the requester's word, never reversed";
        EXPECT_EQ(ra.serial, 64015);

        // The answer of a remote group read from the paired manager, taken here.
        seen = seen_t{};
        std::vector<uint8_t> q = rrdcfg("G1", "d2");
        ask(q);
        const std::vector<uint8_t> sent = peer.take();
        ASSERT_EQ(sent.size(), sizeof(rcm_rrdcfg)) << log.text();
        rcm_rrdcfg rr;
        std::memcpy(&rr, sent.data(), sizeof rr);
        EXPECT_EQ(rr.hdr.type, R_RRDCFG);
        EXPECT_STREQ(rr.dev.devname, "d2");
        rr.hdr.type = R_RRDCFG_ACK;
        mgraddr_setfamily(&rr.hdr.addr, RCM_TAG_INET);
        std::memset(mgraddr_v4(&rr.hdr.addr), 0, 4);
        rr.dev.serial = 64016;
        rr.dev.aux = 9;
        rr.dev.port = 0x11;
        rr.dev.tid = 0x22;
        rr.dev.lun = 0x33;
        rr.dev.muno = 0x44;
        rr.dev.ldev = 0x1235;
        rr.dev.divisor = 0x0102;
        rr.dev.fctbl = 100;
        rr.dev.unit = 0x05060708;
        rr.marker = RDCFG_LAST;
        std::vector<uint8_t> ans(sizeof rr);
        std::memcpy(ans.data(), &rr, sizeof rr);
        if (foreign) {
            to_other_order(ans);
            // The handle is the requester's own word: it comes back as it was sent.
            std::memcpy(ans.data() + offsetof(rcm_msghdr, handle), sent.data() + offsetof(rcm_msghdr, handle),
                        4);
        }
        peer.send_to(own, ans);
        ASSERT_TRUE(step());
        ASSERT_EQ(seen.replies.size(), 1u) << log.text();
        rrdcfg_msg r;
        std::memcpy(&r, seen.replies[0].data(), sizeof r);
        EXPECT_EQ(r.hdr.result, 0);
        EXPECT_STREQ(r.body.dev.devname, "d2");
        EXPECT_EQ(r.body.dev.serial, 64016);
        EXPECT_EQ(r.body.dev.port, 0x11);
        EXPECT_EQ(r.body.dev.tid, 0x22);
        EXPECT_EQ(r.body.dev.lun, 0x33);
        EXPECT_EQ(r.body.dev.muno, 0x44);
        EXPECT_EQ(r.body.dev.ldev, 0x1235);
        EXPECT_EQ(r.body.dev.divisor, 0x0102);
        EXPECT_EQ(r.body.dev.fctbl, 100);
        EXPECT_EQ(r.body.dev.unit, 0x05060708);
    }
}

TEST_F(rcmd_test, TheRemoteGroupReadTakesTheNamedDeviceOfThePairedSite)
{
    paired(mgraddr_port(&own));
    struct {
        const char *dev;
        int32_t local_rc; // what the paired site's L_RDCFG answers for the group
        int32_t rc;
    } const cases[] = {
        {"d2", 0, 0},
        {"d1", 0, 0},
        {"d9", 0, EX_ENODEV},
        {"d1", EX_ENOGRP, EX_ENORMT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dev);
        seen = seen_t{};
        seen.rdcfg_rc = c.local_rc;
        std::vector<uint8_t> q = rrdcfg("G1", c.dev);
        ask(q);
        ASSERT_TRUE(step());
        ASSERT_TRUE(step());
        ASSERT_EQ(seen.replies.size(), 1u) << log.text();
        EXPECT_EQ(result_of(seen.replies[0]), c.rc);
        ASSERT_EQ(seen.lrdcfg.size(), 1u);
        EXPECT_STREQ(seen.lrdcfg[0].rec.grpname, "G1");
        EXPECT_STREQ(seen.lrdcfg[0].rec.dev.devname, c.dev);
        if (c.rc != 0) continue;
        rrdcfg_msg r;
        std::memcpy(&r, seen.replies[0].data(), sizeof r);
        EXPECT_STREQ(r.body.dev.devname, c.dev);
        EXPECT_EQ(r.body.dev.serial, 64015 + (c.dev[1] - '1'));
        EXPECT_EQ(r.body.dev.ldev, 0x1234 + (c.dev[1] - '1'));
    }
}

TEST_F(rcmd_test, OnlyThePairedManagerIsServedAndAnswers)
{
    udp_peer peer, stranger;
    paired(peer.port());
    // A remote command of a host that is no paired manager of the group.
    rcm_rcmd c{};
    mgraddr_setfamily(&c.hdr.addr, RCM_TAG_INET);
    c.hdr.type = R_RCMD;
    c.hdr.len = int32_t(sizeof c) - RCM_HDRSZ;
    std::snprintf(c.grpname, sizeof c.grpname, "G1");
    stranger.send_to(own, bytes_of(c));
    ASSERT_TRUE(step());
    EXPECT_TRUE(seen.lcmd.empty());
    std::vector<uint8_t> a = stranger.take();
    ASSERT_GE(a.size(), size_t(RCM_HDRSZ));
    rcm_msghdr h;
    rcm_gethdr(a.data(), &h);
    EXPECT_EQ(h.result, -1);
    EXPECT_NE(log.text().find("not a remote QARNM of group G1"), std::string::npos);

    // Answers to a command sent to the paired manager: a forged one with the request's
    // handle from another host, and one for another request, complete nothing.
    std::vector<uint8_t> m = rcmd("G1");
    ask(m);
    a = peer.take();
    ASSERT_EQ(a.size(), sizeof(rcm_rcmd));
    rcm_rcmd ans;
    std::memcpy(&ans, a.data(), sizeof ans);
    ans.hdr.type = R_RCMD_ACK;
    std::memset(&ans.hdr.addr, 0, sizeof ans.hdr.addr);
    mgraddr_setfamily(&ans.hdr.addr, RCM_TAG_INET);
    stranger.send_to(own, bytes_of(ans));
    ASSERT_TRUE(step());
    rcm_rcmd other = ans;
    other.hdr.handle = ans.hdr.handle + 1;
    peer.send_to(own, bytes_of(other));
    ASSERT_TRUE(step());
    EXPECT_TRUE(seen.replies.empty());
    EXPECT_EQ(cmr_rcmdpending(), 1);
    EXPECT_NE(log.text().find("for no request"), std::string::npos);
    // The paired manager's own answer does.
    peer.send_to(own, bytes_of(ans));
    ASSERT_TRUE(step());
    EXPECT_EQ(seen.replies.size(), 1u);
    EXPECT_EQ(cmr_rcmdpending(), 0);
}

TEST_F(rcmd_test, APairedManagerThatGoesAwayIsGivenUpForTheNextAddress)
{
    const uint16_t gone = free_port(); // nobody there
    paired(gone);
    paired(mgraddr_port(&own));
    std::vector<uint8_t> m = rcmd("G1");
    ask(m);
    EXPECT_FALSE(step()) << "nothing arrives";
    // Once more to the same address, then to the next one.
    for (int i = 0; i < 2; i++) {
        clock.advance_ms(int64_t(qarnm_conf.timeout) * 10 + 10);
        tm_dispatch();
    }
    EXPECT_NE(log.text().find("no answer from QARNM"), std::string::npos) << log.text();
    EXPECT_TRUE(seen.replies.empty());
    ASSERT_TRUE(step()) << "sent to the next address";
    ASSERT_TRUE(step());
    ASSERT_EQ(seen.replies.size(), 1u) << log.text();
    EXPECT_EQ(result_of(seen.replies[0]), 0);

    // With no address left that answers, the command ends as one that no remote manager
    // took; the paired manager's late answer then finds no request.
    g->inst_head.next = g->inst_head.prev = &g->inst_head;
    paired(gone);
    seen = seen_t{};
    m = rcmd("G1");
    ask(m);
    clock.advance_ms(int64_t(qarnm_conf.timeout) * 10 + 10);
    tm_dispatch();
    EXPECT_TRUE(seen.replies.empty()) << "tried once more";
    clock.advance_ms(int64_t(qarnm_conf.timeout) * 10 + 10);
    tm_dispatch();
    ASSERT_EQ(seen.replies.size(), 1u);
    EXPECT_EQ(result_of(seen.replies[0]), EX_ENORMT);
    EXPECT_EQ(cmr_rcmdpending(), 0);
    // A group without a paired manager at all is answered at once.
    seen = seen_t{};
    m = rcmd("NOGROUP");
    ask(m);
    ASSERT_EQ(seen.replies.size(), 1u);
    EXPECT_EQ(result_of(seen.replies[0]), EX_ENORMT);
}

// Two addresses of a group may reach the one paired manager: the request keeps its id (and
// the run its tag) at every try and every address, so that manager takes each for a copy of
// what it ran.
TEST_F(rcmd_test, ARequestKeepsItsIdAtEveryTryAndAddress)
{
    udp_peer first, second;
    paired(first.port());
    paired(second.port());
    std::vector<uint8_t> m = rcmd("G1");
    ask(m);
    std::vector<rcm_msghdr> sent;
    const auto take = [&](udp_peer &at) {
        const std::vector<uint8_t> d = at.take();
        ASSERT_GE(d.size(), size_t(RCM_HDRSZ));
        sent.push_back(hdr_of(d));
    };
    take(first);
    for (udp_peer *at : {&first, &second}) {
        clock.advance_ms(int64_t(qarnm_conf.timeout) * 10 + 10);
        tm_dispatch();
        take(*at);
    }
    ASSERT_EQ(sent.size(), 3u);
    for (const rcm_msghdr &h : sent) {
        EXPECT_EQ(h.handle, sent[0].handle);
        EXPECT_EQ(h.value, sent[0].value);
    }
}

// A lost answer: the requester sends the same request once more, and the paired manager,
// which ran the command already, answers the copy with the answer it kept, so the command
// runs once on the array and still completes. Kept answers are forgotten after twenty
// time-outs.
// On the host clock the paired manager has at least the floor of host time to answer, however
// short the configured time-out: under a fast clock that is a few host milliseconds.
TEST_F(rcmd_test, OnTheHostClockThePairedManagerHasAFloorOfHostTimeToAnswer)
{
    udp_peer silent;
    paired(silent.port());
    qarnm_conf.timeout = 1;
    clock_install(nullptr);
    tm_init();
    std::vector<uint8_t> m = rcmd("G1");
    ask(m);
    ASSERT_EQ(cmr_rcmdpending(), 1);
    EXPECT_FALSE(silent.take().empty());
    constexpr int32_t FLOOR = int32_t(CMR_ANSWER_FLOOR_US / 10000);
    const int32_t rest = tm_dispatch();
    EXPECT_GE(rest, FLOOR - 2);
    EXPECT_LE(rest, FLOOR);
}

TEST_F(rcmd_test, ACopyOfARemoteCommandIsAnsweredAgainWithoutRunningTwice)
{
    paired(mgraddr_port(&own));
    std::vector<uint8_t> m = rcmd("G1");
    ask(m);
    ASSERT_TRUE(step()) << "the remote command, served";
    ASSERT_EQ(seen.lcmd.size(), 1u) << log.text();
    int32_t t = 20;
    ASSERT_EQ(scmcrio(RCM_RCVTMO, cmr_gethdl(), cmr_rcvbuf, &t), 0) << "its answer, lost";
    clock.advance_ms(int64_t(qarnm_conf.timeout) * 10 + 10);
    tm_dispatch();
    ASSERT_TRUE(step()) << "the second try";
    EXPECT_EQ(seen.lcmd.size(), 1u) << "ran twice";
    EXPECT_NE(log.text().find("was served already"), std::string::npos) << log.text();
    ASSERT_TRUE(step()) << "the kept answer";
    ASSERT_EQ(seen.replies.size(), 1u) << log.text();
    EXPECT_EQ(result_of(seen.replies[0]), 0);
    rcmd_msg r;
    std::memcpy(&r, seen.replies[0].data(), sizeof r);
    EXPECT_EQ(r.desc.serial, 64015);
    EXPECT_EQ(r.parm[511], 0x5A);
    EXPECT_EQ(cmr_rcmdpending(), 0);

    // From the paired manager's side: a copy is answered with the kept answer until twenty
    // time-outs have passed, and refused after that: it never runs again.
    udp_peer peer;
    paired(peer.port());
    rcm_rcmd c{};
    mgraddr_setfamily(&c.hdr.addr, RCM_TAG_INET);
    c.hdr.type = R_RCMD;
    c.hdr.handle = 0x77;
    c.hdr.len = int32_t(sizeof c) - RCM_HDRSZ;
    std::snprintf(c.grpname, sizeof c.grpname, "G1");
    c.subcmd = SC_SHOWPAIR;
    c.fctbl = FCTBL_NONE; // d0, at port 0, target 0, LUN 0 of unit 0
    const struct {
        int64_t after_ms;
        size_t runs;
        bool answered; // the kept answer, else a refusal
    } sends[] = {{0, 2, true}, {0, 2, true}, {int64_t(qarnm_conf.timeout) * 200 + 10, 2, false}};
    for (const auto &x : sends) {
        clock.advance_ms(x.after_ms);
        peer.send_to(own, bytes_of(c));
        ASSERT_TRUE(step());
        const std::vector<uint8_t> a = peer.take();
        EXPECT_EQ(seen.lcmd.size(), x.runs);
        if (!x.answered) {
            ASSERT_EQ(a.size(), size_t(RCM_HDRSZ));
            EXPECT_EQ(hdr_of(a).result, -1);
            continue;
        }
        ASSERT_EQ(a.size(), sizeof(rcm_rcmd));
        rcm_rcmd ra;
        std::memcpy(&ra, a.data(), sizeof ra);
        EXPECT_EQ(ra.hdr.type, R_RCMD_ACK);
        EXPECT_EQ(ra.serial, 64015);
    }
}

// The serving side by the ids of each requester: an id it ran is never run again, however
// late its copy comes; an id whose first copy was lost still runs after later ones; a
// requester started again (a new tag in the value word) runs whatever ids its clock gives,
// and the copies of its earlier run are refused.
TEST_F(rcmd_test, NoIdOfARequesterRunsTwice)
{
    udp_peer peer;
    paired(peer.port());
    const int64_t kept_ms = int64_t(qarnm_conf.timeout) * 200 + 10;
    constexpr int32_t RUN1 = 0x101, RUN2 = 0x203;
    struct {
        const char *what;
        int64_t after_ms;
        int32_t tag, id;
        bool runs;
        int32_t result; // of the answer; -1: refused with no body
    } const sends[] = {
        {"a first request", 0, RUN1, 0x3FFFFF00, true, 0},
        {"its copy, while the answer is kept", 0, RUN1, 0x3FFFFF00, false, 0},
        {"a later request", 0, RUN1, 0x3FFFFF02, true, 0},
        {"one whose first copy was lost, after a later one", 0, RUN1, 0x3FFFFF01, true, 0},
        {"a copy after its answer is forgotten", kept_ms, RUN1, 0x3FFFFF00, false, -1},
        {"that copy once more", 0, RUN1, 0x3FFFFF00, false, -1},
        {"the requester started again, its clock past the wrap", 0, RUN2, 5, true, 0},
        {"a late copy of its earlier run", 0, RUN1, 0x3FFFFF03, false, -1},
        {"its next request", 0, RUN2, 6, true, 0},
    };
    size_t runs = 0;
    for (const auto &x : sends) {
        SCOPED_TRACE(x.what);
        clock.advance_ms(x.after_ms);
        rcm_rcmd c{};
        mgraddr_setfamily(&c.hdr.addr, RCM_TAG_INET);
        c.hdr.type = R_RCMD;
        c.hdr.handle = x.id;
        c.hdr.value = x.tag;
        c.hdr.len = int32_t(sizeof c) - RCM_HDRSZ;
        std::snprintf(c.grpname, sizeof c.grpname, "G1");
        c.subcmd = SC_SHOWPAIR;
        c.fctbl = FCTBL_NONE;
        peer.send_to(own, bytes_of(c));
        ASSERT_TRUE(step());
        if (x.runs) ++runs;
        EXPECT_EQ(seen.lcmd.size(), runs) << log.text();
        const std::vector<uint8_t> a = peer.take();
        ASSERT_GE(a.size(), size_t(RCM_HDRSZ));
        const rcm_msghdr h = hdr_of(a);
        EXPECT_EQ(h.handle, x.id);
        EXPECT_EQ(h.value, x.tag);
        EXPECT_EQ(h.result, x.result);
        EXPECT_EQ(a.size(), x.result < 0 ? size_t(RCM_HDRSZ) : sizeof(rcm_rcmd));
    }
    const std::string l = log.text();
    const std::string forgotten = "(handle 0x3fffff00) was served already and its answer is forgotten: refused";
    EXPECT_NE(l.find(forgotten), std::string::npos) << l;
    EXPECT_EQ(l.find(forgotten), l.rfind(forgotten)) << "a refusal is logged once";
    EXPECT_NE(l.find("(handle 0x3fffff03) comes from a run of that QARNM which has started again since"),
              std::string::npos)
        << l;
}

// Ids are remembered up to a bound per requester, the smallest forgotten first: a copy of
// one forgotten is refused as older than every one remembered, and new ids still run.
TEST_F(rcmd_test, AnIdOlderThanEveryOneRememberedIsRefused)
{
    udp_peer peer;
    paired(peer.port());
    auto send = [&](int32_t id) {
        rcm_rcmd c{};
        mgraddr_setfamily(&c.hdr.addr, RCM_TAG_INET);
        c.hdr.type = R_RCMD;
        c.hdr.handle = id;
        c.hdr.value = 9;
        c.hdr.len = int32_t(sizeof c) - RCM_HDRSZ;
        std::snprintf(c.grpname, sizeof c.grpname, "G1");
        c.subcmd = SC_SHOWPAIR;
        c.fctbl = FCTBL_NONE;
        peer.send_to(own, bytes_of(c));
        EXPECT_TRUE(step());
        const std::vector<uint8_t> a = peer.take();
        return a.size() >= RCM_HDRSZ ? hdr_of(a).result : -99;
    };
    constexpr int32_t FIRST = 1000, COUNT = 1100; // more than are remembered
    for (int32_t id = FIRST; id < FIRST + COUNT; id++) ASSERT_EQ(send(id), 0) << id;
    ASSERT_EQ(seen.lcmd.size(), size_t(COUNT));
    EXPECT_EQ(send(FIRST), -1);
    EXPECT_EQ(send(FIRST + 50), -1);
    EXPECT_NE(log.text().find("(handle 0x000003e8) is older than every one remembered of it: refused"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(send(FIRST + COUNT + 5), 0);
    EXPECT_EQ(seen.lcmd.size(), size_t(COUNT + 1));
}

// A requester started again takes its ids from the clock anew, so its first requests are
// not taken for copies of the ones its paired manager served before the start.
TEST_F(rcmd_test, ARequesterStartedAgainSendsOtherIds)
{
    udp_peer peer;
    paired(peer.port());
    std::vector<int32_t> ids, tags;
    for (int run = 0; run < 2; run++) {
        std::vector<uint8_t> m = rcmd("G1");
        ask(m);
        const std::vector<uint8_t> sent = peer.take();
        ASSERT_EQ(sent.size(), sizeof(rcm_rcmd)) << log.text();
        rcm_msghdr h;
        rcm_gethdr(sent.data(), &h);
        ids.push_back(h.handle);
        tags.push_back(h.value);
        cmr_rcmdreset();
        clock.advance_ms(1000);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(tags[0], tags[1]) << "each run sends a tag of its own";
}

// A remote command of the test's peer: the requester's run tag, its id, the group and the
// descriptor's device (port, target, LUN; serial, LDEV, unit).
struct rreq {
    int32_t tag = 9, id = 1;
    const char *group = "G1";
    const char *dev = "d0";
    int32_t port = 0, tid = 0, lun = 0, serial = -1, ldev = 0, unit = 0, mode = CMD_M_PAIR;
    uint8_t subcmd = SC_ERASEPAIR;
    int32_t fctbl = FCTBL_NONE, mu = 0;
    int32_t selector = 0; // parameter bytes 508-511, with mode bit 0x40
};
std::vector<uint8_t> rcmd_dgram(const rreq &x)
{
    rcm_rcmd c{};
    mgraddr_setfamily(&c.hdr.addr, RCM_TAG_INET);
    c.hdr.type = R_RCMD;
    c.hdr.handle = x.id;
    c.hdr.value = x.tag;
    c.hdr.len = int32_t(sizeof c) - RCM_HDRSZ;
    std::snprintf(c.grpname, sizeof c.grpname, "%s", x.group);
    std::snprintf(c.devname, sizeof c.devname, "%s", x.dev);
    c.subcmd = x.subcmd;
    c.serial = x.serial;
    c.p1 = x.port;
    c.p2 = x.tid;
    c.p3 = x.lun;
    c.objno = uint16_t(x.ldev);
    c.unit = x.unit;
    c.mode = uint8_t(x.mode);
    c.fctbl = x.fctbl;
    c.p4 = x.mu;
    c.parm[508] = uint8_t(uint32_t(x.selector) >> 24);
    c.parm[509] = uint8_t(uint32_t(x.selector) >> 16);
    c.parm[510] = uint8_t(uint32_t(x.selector) >> 8);
    c.parm[511] = uint8_t(x.selector);
    return bytes_of(c);
}

// The serving side with its record file: after a restart (the memory read back from the
// file) every copy is treated as the manager before it treated it, and nothing it carried
// out runs again, whatever the restarts between a request and its late copy.
class rcmd_record_test : public rcmd_test {
  protected:
    temp_root root;
    udp_peer peer;
    const char *path = "C:\\rcmd.rec";
    void SetUp() override
    {
        rcmd_test::SetUp();
        root.make_drive('C');
        paired(peer.port());
        ASSERT_EQ(cmr_rcmdrecord(path), 0) << log.text();
    }
    void TearDown() override
    {
        rcmdrec_flushes(true);
        rcmd_test::TearDown();
    }
    // The manager started again: its memory is what the file gives.
    int restart()
    {
        cmr_rcmdreset();
        return cmr_rcmdrecord(path);
    }
    // Sends the request; the answer's result (-99: none).
    int32_t send(const rreq &x)
    {
        peer.send_to(own, rcmd_dgram(x));
        EXPECT_TRUE(step());
        const std::vector<uint8_t> a = peer.take();
        return a.size() >= RCM_HDRSZ ? hdr_of(a).result : -99;
    }
    size_t erases() const
    {
        size_t n = 0;
        for (const lcmd_msg &m : seen.lcmd) n += m.desc.subcmd == SC_ERASEPAIR;
        return n;
    }
};

TEST_F(rcmd_record_test, NoCopyRunsAgainAfterTheServingManagerRestarts)
{
    const int64_t kept_ms = int64_t(qarnm_conf.timeout) * 200 + 10;
    constexpr int32_t RUN1 = 0x101, RUN2 = 0x203;
    struct {
        const char *what;
        bool restart; // the serving manager is started again before
        bool silent;  // the command gives no answer (it may have run)
        int64_t after_ms;
        int32_t tag, id;
        bool runs;
        int32_t result;
    } const sends[] = {
        {"a request", false, false, 0, RUN1, 100, true, 0},
        {"a second", false, false, 0, RUN1, 101, true, 0},
        {"one whose command does not answer", false, true, 0, RUN1, 102, true, -1},
        {"a copy of the first after a restart: the kept answer", true, false, 0, RUN1, 100, false, 0},
        {"a copy of the silent one: refused", false, false, 0, RUN1, 102, false, -1},
        {"a copy of the second once its answer is forgotten", true, false, kept_ms, RUN1, 101, false, -1},
        {"the same run goes on", false, false, 0, RUN1, 103, true, 0},
        {"the requester started again", true, false, 0, RUN2, 7, true, 0},
        {"a late copy of its run before, never served", true, false, 0, RUN1, 104, false, -1},
        {"a late copy of its run before, served", false, false, 0, RUN1, 100, false, -1},
        {"the requester's own second try after a lost answer", true, false, 0, RUN2, 7, false, 0},
    };
    size_t runs = 0;
    for (const auto &x : sends) {
        SCOPED_TRACE(x.what);
        if (x.restart) {
            ASSERT_EQ(restart(), 0) << log.text();
        }
        clock.advance_ms(x.after_ms);
        seen.silent = x.silent;
        rreq r;
        r.tag = x.tag;
        r.id = x.id;
        EXPECT_EQ(send(r), x.result) << log.text();
        if (x.runs) ++runs;
        EXPECT_EQ(erases(), runs) << log.text();
    }
    const std::string l = log.text();
    for (const char *line : {"(handle 0x00000066) was served already and its answer is forgotten: refused",
                             "(handle 0x00000065) was served already and its answer is forgotten: refused",
                             "(handle 0x00000068) comes from a run of that QARNM which has started again since"})
        EXPECT_NE(l.find(line), std::string::npos) << line << "\n" << l;
}

// A record written while the serving side knew each address of a paired manager as a
// requester of its own still reads: the copy of an id served through one address, coming
// through the other, gets its kept answer, and nothing runs twice.
TEST_F(rcmd_record_test, ARecordOfOneRequesterPerAddressStillKeepsEachAnswer)
{
    udp_peer second(INADDR_LOOPBACK + 1, peer.port());
    cfg_inst *e = cfg_newinst();
    e->addr = second.addr;
    e->state = INST_USABLE;
    cfg_append_inst(&g->inst_head, e);
    rreq r;
    r.id = 60;
    ASSERT_EQ(send(r), 0) << log.text();
    // The older form: the second address's own run and answer, written beside the first's.
    rcm_rcmd answer{};
    answer.hdr.type = R_RCMD_ACK;
    answer.hdr.handle = 61;
    answer.hdr.len = int32_t(sizeof answer) - RCM_HDRSZ;
    for (uint8_t kind : {RCMDREC_RUN, RCMDREC_REQ, RCMDREC_ANS}) {
        rcmdrec_entry x;
        x.kind = kind;
        x.from = second.addr;
        x.tag = r.tag;
        x.id = kind == RCMDREC_RUN ? 0 : 61;
        if (kind == RCMDREC_ANS) x.data = bytes_of(answer);
        ASSERT_EQ(rcmdrec_append(x), 0);
    }
    ASSERT_EQ(restart(), 0) << log.text();
    const auto from = [&](const udp_peer &p, int32_t id) {
        rreq x = r;
        x.id = id;
        p.send_to(own, rcmd_dgram(x));
        EXPECT_TRUE(step());
        const std::vector<uint8_t> a = p.take();
        return a.size() >= RCM_HDRSZ ? hdr_of(a).result : -99;
    };
    EXPECT_EQ(from(second, 60), 0);
    EXPECT_EQ(from(peer, 61), 0);
    EXPECT_EQ(erases(), 1u) << log.text();
    EXPECT_EQ(count_of(log.text(), "was served already: its answer again"), 2u) << log.text();
}

// A record cut short in its last entry (the manager ended while writing it) loses that entry
// only: an answer cut off leaves the request recorded, so its copy is refused.
TEST_F(rcmd_record_test, AnAnswerCutShortOnTheDiskLeavesTheRequestRefused)
{
    rreq r;
    r.id = 40;
    ASSERT_EQ(send(r), 0);
    const std::string file = root.path("drives/c/rcmd.rec");
    const std::string bytes = root.read_file("drives/c/rcmd.rec");
    ASSERT_GT(bytes.size(), 16u);
    cmr_rcmdreset();
    ASSERT_EQ(::truncate(file.c_str(), off_t(bytes.size() - 5)), 0);
    ASSERT_EQ(cmr_rcmdrecord(path), 0) << log.text();
    EXPECT_EQ(send(r), -1) << log.text();
    EXPECT_EQ(erases(), 1u);
    r.id = 41;
    EXPECT_EQ(send(r), 0) << "the record goes on";
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(send(r), 0) << "the kept answer of the last one";
    EXPECT_EQ(erases(), 2u);
}

// A record that does not read (another file, an entry damaged with more behind it) leaves
// what was served unknown: nothing runs, each refusal logged in the refusal runs, until the
// operator removes the file; the manager does not fail.
TEST_F(rcmd_record_test, ARecordThatDoesNotReadRefusesEveryRemoteCommandUntilRemoved)
{
    rreq r;
    r.id = 50;
    ASSERT_EQ(send(r), 0);
    r.id = 51;
    ASSERT_EQ(send(r), 0);
    const std::string good = root.read_file("drives/c/rcmd.rec");
    std::string damaged = good;
    damaged[30] = char(damaged[30] ^ 0x55); // within the first entry
    struct {
        const char *what;
        std::string content;
    } const files[] = {
        {"another file", "host=a\nport=1\n"},
        {"a damaged entry", damaged},
        {"a header of its own, noise, then a whole entry",
         std::string("DUORCMDSERVED01\n") + std::string(200, 'x') + good.substr(16, 56)},
    };
    size_t runs = erases();
    for (const auto &f : files) {
        SCOPED_TRACE(f.what);
        cmr_rcmdreset();
        root.write_file("drives/c/rcmd.rec", f.content);
        EXPECT_EQ(cmr_rcmdrecord(path), -1);
        EXPECT_NE(log.text().find("does not read"), std::string::npos) << log.text();
        for (int32_t id : {50, 52}) {
            r.id = id;
            EXPECT_EQ(send(r), -1) << id;
        }
        EXPECT_EQ(erases(), runs);
        EXPECT_EQ(root.read_file("drives/c/rcmd.rec"), f.content) << "left as it is";
        ASSERT_EQ(std::remove(root.path("drives/c/rcmd.rec").c_str()), 0);
        r.id = 52;
        EXPECT_EQ(send(r), 0) << "once it is removed";
        EXPECT_EQ(erases(), ++runs);
    }
    EXPECT_GE(cmr_refusalruns(), 1);
}

// The record stays bounded: rewritten whole once it has grown well past what it holds, and
// what it holds is as bounded as the memory.
TEST_F(rcmd_record_test, TheRecordIsRewrittenAndStaysBounded)
{
    rcmdrec_flushes(false); // thousands of entries: what is on the disk is not the point here
    rreq r;
    constexpr int32_t COUNT = 6000;
    for (int32_t id = 1; id <= COUNT; id++) {
        r.id = id;
        ASSERT_EQ(send(r), 0) << id;
    }
    const std::string bytes = root.read_file("drives/c/rcmd.rec");
    // Each request is two entries (about 860 bytes with the answer); 1024 kept plus the slack.
    EXPECT_LT(bytes.size(), size_t(6000) * 900) << bytes.size();
    ASSERT_EQ(restart(), 0) << log.text();
    r.id = 1;
    EXPECT_EQ(send(r), -1) << "forgotten, refused";
    r.id = COUNT;
    EXPECT_EQ(send(r), 0) << "kept";
    EXPECT_EQ(erases(), size_t(COUNT));
    EXPECT_NE(log.text().find("older than every one remembered"), std::string::npos);
}

// The file calls of the record's tests: a disk that is full while `full` holds, the rewrites
// tried (opens of the new file), and the folders flushed.
struct disk_t {
    bool full = false;
    int rewrites = 0;
    std::vector<int> dir_fds;
    std::vector<std::string> dirs_flushed;
    std::vector<std::pair<int, std::string>> open_dirs;
} disk;
int disk_open(const char *path, int flags, unsigned mode)
{
    const std::string p = path;
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".new") == 0) disk.rewrites++;
    const int fd = sqarnfl_sys_default.open(path, flags, mode);
    if (fd >= 0 && (flags & O_DIRECTORY)) disk.open_dirs.emplace_back(fd, p);
    return fd;
}
long disk_write(int fd, const void *buf, size_t n)
{
    if (disk.full) {
        errno = ENOSPC;
        return -1;
    }
    return sqarnfl_sys_default.write(fd, buf, n);
}
int disk_close(int fd)
{
    std::erase_if(disk.open_dirs, [fd](const auto &e) { return e.first == fd; });
    return sqarnfl_sys_default.close(fd);
}
int disk_fsync(int fd)
{
    for (const auto &[dfd, p] : disk.open_dirs)
        if (dfd == fd) disk.dirs_flushed.push_back(p);
    return sqarnfl_sys_default.fsync(fd);
}

class rcmd_disk_test : public rcmd_record_test {
  protected:
    void SetUp() override
    {
        disk = disk_t{};
        sqarnfl_sys.open = disk_open;
        sqarnfl_sys.write = disk_write;
        sqarnfl_sys.fsync = disk_fsync;
        sqarnfl_sys.close = disk_close;
        rcmd_record_test::SetUp();
    }
    void TearDown() override
    {
        rcmd_record_test::TearDown();
        sqarnfl_sys = sqarnfl_sys_default;
    }
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }
};

constexpr char REFUSALS_BEGIN[] = "cannot be written: remote commands are refused until it is written whole again";
constexpr char REFUSALS_END[] = "is written again: remote commands are carried out again";

// A disk that fills refuses remote commands (none could be on the disk before it runs) only
// until it has room again: the next request writes the record whole from memory, one try per
// request, and runs; one line says when the refusals begin and one when they end.
TEST_F(rcmd_disk_test, AFailedWriteOfTheRecordRefusesOnlyUntilItCanBeWrittenWhole)
{
    rreq r;
    r.id = 1;
    ASSERT_EQ(send(r), 0);
    disk.full = true;
    for (int32_t id : {2, 3}) {
        r.id = id;
        const int before = disk.rewrites;
        EXPECT_EQ(send(r), -1) << id;
        EXPECT_LE(disk.rewrites - before, 1) << "one whole rewrite tried per request";
    }
    r.id = 1;
    EXPECT_EQ(send(r), 0) << "a copy served is answered from memory";
    EXPECT_EQ(erases(), 1u);
    disk.full = false;
    r.id = 4;
    EXPECT_EQ(send(r), 0) << log.text();
    EXPECT_EQ(erases(), 2u);
    EXPECT_EQ(count(log.text(), REFUSALS_BEGIN), 1u) << log.text();
    EXPECT_EQ(count(log.text(), REFUSALS_END), 1u) << log.text();
    // What the record holds after the failure is whole: nothing served runs again.
    ASSERT_EQ(restart(), 0) << log.text();
    for (int32_t id : {1, 4}) {
        r.id = id;
        EXPECT_EQ(send(r), 0) << id;
    }
    EXPECT_EQ(erases(), 2u);
}

// A record that cannot be made at start is made at the first request that can make it.
TEST_F(rcmd_disk_test, ARecordThatCannotBeMadeAtStartIsMadeWhenItCan)
{
    const char *later = "C:\\later\\rcmd.rec";
    cmr_rcmdreset();
    EXPECT_EQ(cmr_rcmdrecord(later), -1);
    rreq r;
    r.id = 1;
    EXPECT_EQ(send(r), -1) << "no folder for it yet";
    EXPECT_EQ(erases(), 0u);
    ASSERT_EQ(::mkdir(root.path("drives/c/later").c_str(), 0700), 0);
    r.id = 2;
    EXPECT_EQ(send(r), 0) << log.text();
    EXPECT_EQ(count(log.text(), REFUSALS_END), 1u) << log.text();
    cmr_rcmdreset();
    ASSERT_EQ(cmr_rcmdrecord(later), 0) << log.text();
    EXPECT_EQ(send(r), 0) << "its kept answer";
    EXPECT_EQ(erases(), 1u);
}

// The file made at the first start keeps its name only once its folder is on the disk.
TEST_F(rcmd_disk_test, TheFolderOfARecordMadeIsFlushed)
{
    cmr_rcmdreset();
    ASSERT_EQ(std::remove(root.path("drives/c/rcmd.rec").c_str()), 0);
    disk.dirs_flushed.clear();
    ASSERT_EQ(cmr_rcmdrecord(path), 0) << log.text();
    ASSERT_EQ(disk.dirs_flushed.size(), 1u);
    EXPECT_EQ(disk.dirs_flushed[0], root.path("drives/c"));
}

// A record removed or replaced while the manager runs is written again from memory at the
// next append, so that what was served lasts across the next start.
TEST_F(rcmd_disk_test, ARecordRemovedOrReplacedIsWrittenAgainFromMemory)
{
    rreq r;
    r.id = 1;
    ASSERT_EQ(send(r), 0);
    ASSERT_EQ(std::remove(root.path("drives/c/rcmd.rec").c_str()), 0);
    r.id = 2;
    ASSERT_EQ(send(r), 0);
    EXPECT_NE(log.text().find("was removed or replaced: it is written whole again from memory"), std::string::npos)
        << log.text();
    // Replaced: another file renamed over it.
    root.write_file("drives/c/other", "another file\n");
    ASSERT_EQ(std::rename(root.path("drives/c/other").c_str(), root.path("drives/c/rcmd.rec").c_str()), 0);
    r.id = 3;
    ASSERT_EQ(send(r), 0);
    // An older copy written over it in place: the same file, shorter than what was written.
    const std::string older = root.read_file("drives/c/rcmd.rec");
    r.id = 4;
    ASSERT_EQ(send(r), 0);
    root.write_file("drives/c/rcmd.rec", older);
    r.id = 5;
    ASSERT_EQ(send(r), 0);
    ASSERT_EQ(restart(), 0) << log.text();
    for (int32_t id : {1, 2, 3, 4, 5}) {
        r.id = id;
        EXPECT_EQ(send(r), 0) << id;
    }
    EXPECT_EQ(erases(), 5u) << "nothing served ran again";
    const std::string l = log.text();
    EXPECT_EQ(count(l, "was removed or replaced"), 3u) << l;
}

// The bytes behind the last entry that reads whole are an entry cut short, whatever they hold,
// unless an entry that reads whole starts within them.
TEST_F(rcmd_record_test, ACutTailIsDroppedWhateverItHolds)
{
    rreq r;
    r.id = 60;
    ASSERT_EQ(send(r), 0);
    const std::string good = root.read_file("drives/c/rcmd.rec");
    // The first entry: the run began (no data: 52 bytes of head and the check sum).
    ASSERT_GT(good.size(), 16u + 56u);
    const std::string entry = good.substr(16, 56);
    std::string bad_magic = entry, bad_length = entry, bad_sum = entry;
    bad_magic[0] = char(bad_magic[0] ^ 0x40);
    for (int i = 48; i < 52; i++) bad_length[size_t(i)] = char(0xFF);
    bad_sum[55] = char(bad_sum[55] ^ 0x01);
    struct {
        const char *what;
        std::string tail;
        bool reads;
    } const tails[] = {
        {"zeros", std::string(300, '\0'), true},
        {"a bad magic", bad_magic, true},
        {"a bad length", bad_length + std::string(100, '\0'), true},
        {"a bad check sum", bad_sum, true},
        {"a part of an entry", entry.substr(0, 30), true},
        {"zeros, then an entry that reads whole", std::string(100, '\0') + entry, false},
        {"a bad check sum, then an entry that reads whole", bad_sum + entry, false},
    };
    for (const auto &t : tails) {
        SCOPED_TRACE(t.what);
        cmr_rcmdreset();
        root.write_file("drives/c/rcmd.rec", good + t.tail);
        EXPECT_EQ(cmr_rcmdrecord(path), t.reads ? 0 : -1) << log.text();
        EXPECT_EQ(send(r), t.reads ? 0 : -1) << "the copy: its kept answer, or refused";
        EXPECT_EQ(erases(), 1u);
        if (!t.reads) continue;
        EXPECT_EQ(restart(), 0) << "the tail is gone from the file";
    }
}

// The serving side's one rule, tried by breaking it: starting from a device of the group, each
// field that a sender chooses is changed, one at a time and two together. Each row is refused,
// or carried out on the volume of a device of the group alone (the local command gets that
// volume's path, unit and LDEV number, which is what the array resolves the block by).
TEST_F(rcmd_test, ARemoteCommandActsOnlyOnTheVolumeOfADeviceOfItsGroup)
{
    udp_peer app_peer, other_peer;
    paired(app_peer.port());
    int st = 0;
    cfg_group *other = cfg_getgrp("OTHER", &st);
    ASSERT_NE(other, nullptr);
    {
        cfg_inst *e = cfg_newinst();
        e->addr = v4addr(other_peer.port());
        e->state = INST_USABLE;
        cfg_append_inst(&other->inst_head, e);
    }
    // On unit 1; the fixture's devices are on other units.
    device(g, "a1", 5, 0, 1, -1, 0x21, 1);    // given by port
    device(g, "a2", 5, 0, 2, 64015, 0x22, 1); // given by serial and LDEV
    device(g, "x1", 6, 0, 1, -1, 0x31, 1);    // an in-system S-VOL: its P-VOL 0x30 at 6/0/3, MU# 0
    device(other, "o1", 5, 0, 9, -1, 0x41, 1);
    seen.partner[0] = 0x30;
    seen.partner[1] = 6;
    seen.partner[2] = 0;
    seen.partner[3] = 3;
    seen.partner_mu = 0;
    struct vol {
        int32_t port, tid, lun, ldev;
    };
    constexpr vol NONE{-1, -1, -1, -1}, A1{5, 0, 1, 0x21}, A2{5, 0, 2, 0x22}, X1P{6, 0, 3, 0x30}, O1{5, 0, 9, 0x41};
    struct row {
        const char *what;
        std::function<void(rreq &)> change;
        vol acts_on; // NONE: refused
        bool other_sender = false;
    };
    rreq base;
    base.group = "G1";
    base.dev = "a2";
    base.serial = 64015;
    base.port = 5;
    base.tid = 0;
    base.lun = 2;
    base.ldev = 0x22;
    base.unit = 1;
    const auto insys = [](rreq &r) {
        r.dev = "x1";
        r.mode = CMD_M_PAIR | CMD_M_XALF;
        r.serial = -1; // x1 is given by port: its unit's serial
        r.port = 6, r.tid = 0, r.lun = 3, r.ldev = 0x30;
    };
    const row rows[] = {
        {"the device as this side configures it", [](rreq &) {}, A2},
        {"serial: none, the unit's", [](rreq &r) { r.serial = -1; }, A2},
        {"serial: another array's", [](rreq &r) { r.serial = 64099; }, NONE},
        {"unit: another", [](rreq &r) { r.unit = 3; }, NONE},
        {"port: another", [](rreq &r) { r.port = 6; }, NONE},
        {"port: the same modulo 64", [](rreq &r) { r.port = 5 + 64; }, NONE},
        {"port: in a host group", [](rreq &r) { r.port = 5 + 10000; }, NONE},
        {"target: another", [](rreq &r) { r.tid = 1; }, NONE},
        {"LUN: another group's device", [](rreq &r) { r.lun = 9; }, NONE},
        {"LUN: a path this side knows nothing of", [](rreq &r) { r.lun = 7; }, NONE},
        {"LUN: the group's other device, with this one's LDEV", [](rreq &r) { r.lun = 1; }, NONE},
        {"fibre table: the one in force, by -1", [](rreq &r) { r.fctbl = -1; }, A2},
        {"fibre table: one that converts", [](rreq &r) { r.fctbl = 1; }, NONE},
        {"fibre table: table 0", [](rreq &r) { r.fctbl = 0; }, NONE},
        {"LDEV: another", [](rreq &r) { r.ldev = 0x23; }, NONE},
        {"LDEV: 0", [](rreq &r) { r.ldev = 0; }, NONE},
        {"LDEV: the other group's device's", [](rreq &r) { r.ldev = 0x41; }, NONE},
        {"MU#: another pair of the device", [](rreq &r) { r.mu = 1; }, NONE},
        {"mode: the in-system bit on the device's own path", [](rreq &r) { r.mode |= CMD_M_XALF; }, NONE},
        {"mode: the query bit", [](rreq &r) { r.mode |= CMD_M_CTGQ; }, A2},
        {"mode: a selector of the device's array", [](rreq &r) { r.mode |= CMD_M_SELECT, r.selector = 64015; }, A2},
        {"mode: a selector of the descriptor's serial", [](rreq &r) { r.mode |= CMD_M_SELECT, r.selector = -2; },
         A2},
        {"mode: a selector of another array", [](rreq &r) { r.mode |= CMD_M_SELECT, r.selector = 64099; }, NONE},
        {"group: another, whose paired manager this is not", [](rreq &r) { r.group = "OTHER"; }, NONE},
        {"group: none of that name", [](rreq &r) { r.group = "G9"; }, NONE},
        {"device name: the group's other device", [](rreq &r) { r.dev = "a1"; }, A2},
        {"device name: the other group's", [](rreq &r) { r.dev = "o1"; }, A2},
        // Two together.
        {"LUN and LDEV: the other group's device whole", [](rreq &r) { r.lun = 9, r.ldev = 0x41; }, NONE},
        {"LUN and LDEV: the group's other device whole, on its array",
         [](rreq &r) { r.lun = 1, r.ldev = 0x21, r.serial = -1; }, A1},
        {"LUN and LDEV: the group's other device whole, a serial this side does not know for it",
         [](rreq &r) { r.lun = 1, r.ldev = 0x21; }, NONE},
        {"serial and LDEV of the device, path of another volume", [](rreq &r) { r.lun = 7, r.dev = "a2"; }, NONE},
        {"unit and serial: another array", [](rreq &r) { r.unit = 3, r.serial = 64099; }, NONE},
        {"port modulo 64 and the table of -1", [](rreq &r) { r.port = 69, r.fctbl = -1; }, NONE},
        {"in-system bit and another path", [](rreq &r) { r.mode |= CMD_M_XALF, r.lun = 9; }, NONE},
        {"group and device: the other group's, from this group's peer",
         [](rreq &r) { r.group = "OTHER", r.dev = "o1", r.lun = 9, r.ldev = 0x41, r.serial = -1; }, NONE},
        {"selector and serial: another array both", [](rreq &r) { r.mode |= CMD_M_SELECT, r.selector = r.serial = 64099; },
         NONE},
        // The in-system form: the P-VOL that the array reports on the device, under the MU#.
        {"in-system: the P-VOL of the device's pair", insys, X1P},
        {"in-system: an MU# with no pair, naming the zeros of SMPL",
         [&](rreq &r) { insys(r), r.mu = 1, r.port = 0, r.lun = 0, r.ldev = 0; }, NONE},
        {"in-system: an MU# with no pair, naming the P-VOL", [&](rreq &r) { insys(r), r.mu = 1; }, NONE},
        {"in-system: another LUN", [&](rreq &r) { insys(r), r.lun = 4; }, NONE},
        {"in-system: another LDEV", [&](rreq &r) { insys(r), r.ldev = 0x32; }, NONE},
        {"in-system: a table that converts", [&](rreq &r) { insys(r), r.fctbl = 1; }, NONE},
        {"in-system: another unit", [&](rreq &r) { insys(r), r.unit = 3; }, NONE},
        {"in-system: named by the other group's device", [&](rreq &r) { insys(r), r.dev = "o1"; }, NONE},
        // Reads of an object of the device's array.
        {"the journal of the device's pair",
         [](rreq &r) { r.subcmd = SC_GETJNLGINFO, r.dev = "a1", r.port = r.lun = 0, r.ldev = 7, r.serial = -1; },
         vol{0, 0, 0, 7}},
        {"the journal, named by the other group's device",
         [](rreq &r) { r.subcmd = SC_GETJNLGINFO, r.dev = "o1", r.port = r.lun = 0, r.ldev = 7, r.serial = -1; },
         NONE},
        {"the journal on another unit",
         [](rreq &r) { r.subcmd = SC_GETJNLGINFO, r.dev = "a1", r.port = r.lun = 0, r.ldev = 7, r.unit = 3; }, NONE},
        // The other group's paired manager.
        {"the other group's peer on its own device",
         [](rreq &r) { r.group = "OTHER", r.dev = "o1", r.lun = 9, r.ldev = 0x41, r.serial = -1; }, O1, true},
        {"the other group's peer naming this group", [](rreq &) {}, NONE, true},
        {"the other group's peer, its group, this group's device", [](rreq &r) { r.group = "OTHER"; }, NONE, true},
    };
    int32_t id = 1;
    for (const row &x : rows) {
        SCOPED_TRACE(x.what);
        rreq r = base;
        x.change(r);
        r.id = id++;
        const auto ran = [&] {
            std::vector<lcmd_msg> v;
            for (const lcmd_msg &m : seen.lcmd)
                if (m.desc.subcmd == r.subcmd) v.push_back(m);
            return v;
        };
        const size_t before = ran().size();
        udp_peer &from = x.other_sender ? other_peer : app_peer;
        from.send_to(own, rcmd_dgram(r));
        ASSERT_TRUE(step());
        const std::vector<uint8_t> a = from.take();
        ASSERT_GE(a.size(), size_t(RCM_HDRSZ));
        const bool runs = x.acts_on.ldev >= 0;
        EXPECT_EQ(hdr_of(a).result, runs ? 0 : -1) << log.text();
        const std::vector<lcmd_msg> v = ran();
        ASSERT_EQ(v.size() - before, runs ? 1u : 0u);
        if (!runs) continue;
        const cmd_desc &d = v.back().desc;
        EXPECT_EQ(d.p1 % 10000, x.acts_on.port);
        EXPECT_EQ(d.p2, x.acts_on.tid);
        EXPECT_EQ(d.p3, x.acts_on.lun);
        EXPECT_EQ(d.objno, x.acts_on.ldev);
        EXPECT_EQ(d.unit, 1);
    }
    EXPECT_NE(log.text().find("addresses no device of that group"), std::string::npos) << log.text();
}

// A paired manager whose own address is none sends each try from the address of its path, so
// its try through the group's next address comes from its other address: the serving side
// knows it by the group's instance list, whichever of its addresses it sends from, and the
// try gets the kept answer. Another manager that sends the same run tag and id for its own
// group is a requester of its own.
TEST_F(rcmd_test, ARequesterIsKnownAtEveryAddressOfItsGroupsInstanceList)
{
    const uint16_t port = free_port();
    udp_peer first(INADDR_LOOPBACK, port), second(INADDR_LOOPBACK + 1, port), other(INADDR_LOOPBACK + 2, port);
    for (const udp_peer *p : {&first, &second}) {
        cfg_inst *e = cfg_newinst();
        e->addr = p->addr;
        e->state = INST_USABLE;
        cfg_append_inst(&g->inst_head, e);
    }
    int st = 0;
    cfg_group *og = cfg_getgrp("OTHER", &st);
    ASSERT_NE(og, nullptr);
    cfg_inst *oe = cfg_newinst();
    oe->addr = other.addr;
    oe->state = INST_USABLE;
    cfg_append_inst(&og->inst_head, oe);
    device(og, "o0", 0, 0, 0, 0, 0, 0); // the volume of G1's d0, under the remote copy MU# 1
    og->dev_head.prev->mun = 1;
    og->dev_head.prev->mu_kind = 2;
    const auto send = [&](const udp_peer &from, rreq r) {
        from.send_to(own, rcmd_dgram(r));
        EXPECT_TRUE(step());
        const std::vector<uint8_t> a = from.take();
        return a.size() >= RCM_HDRSZ ? hdr_of(a).result : -99;
    };
    const auto erases = [&] {
        size_t n = 0;
        for (const lcmd_msg &m : seen.lcmd) n += m.desc.subcmd == SC_ERASEPAIR;
        return n;
    };
    rreq r;
    r.id = 50;
    ASSERT_EQ(send(first, r), 0) << log.text();
    EXPECT_EQ(send(second, r), 0) << "the kept answer through the next address";
    EXPECT_EQ(erases(), 1u) << "the delete ran twice";
    EXPECT_NE(log.text().find("was served already: its answer again"), std::string::npos) << log.text();
    r.id = 51;
    EXPECT_EQ(send(second, r), 0);
    EXPECT_EQ(erases(), 2u);
    rreq o = r;
    o.group = "OTHER", o.dev = "o0", o.mu = 1, o.id = 50;
    EXPECT_EQ(send(other, o), 0) << log.text();
    EXPECT_EQ(erases(), 3u) << "another group's manager is a requester of its own";
}

// A second try of an in-system delete, whose first copy ran (so the pair that the device check
// reads is gone), gets the kept answer: a served request is answered from memory before the
// device check.
TEST_F(rcmd_test, TheSecondTryOfAnInSystemDeleteGetsTheKeptAnswer)
{
    udp_peer peer;
    paired(peer.port());
    device(g, "x1", 6, 0, 1, -1, 0x31, 1);
    seen.partner[0] = 0x30;
    seen.partner[1] = 6;
    seen.partner[2] = 0;
    seen.partner[3] = 3;
    rreq r;
    r.dev = "x1";
    r.mode = CMD_M_PAIR | CMD_M_XALF;
    r.port = 6, r.lun = 3, r.ldev = 0x30, r.unit = 1, r.id = 77;
    const auto send = [&] {
        peer.send_to(own, rcmd_dgram(r));
        EXPECT_TRUE(step());
        const std::vector<uint8_t> a = peer.take();
        return a.size() >= RCM_HDRSZ ? hdr_of(a).result : -99;
    };
    ASSERT_EQ(send(), 0) << log.text();
    seen.partner_mu = 5; // the pair is deleted: under MU# 0 the device is SMPL now
    EXPECT_EQ(send(), 0) << log.text();
    size_t erases = 0;
    for (const lcmd_msg &m : seen.lcmd) erases += m.desc.subcmd == SC_ERASEPAIR;
    EXPECT_EQ(erases, 1u);
    EXPECT_NE(log.text().find("was served already: its answer again"), std::string::npos) << log.text();
    // A new request of the same form is checked, and refused.
    r.id = 78;
    EXPECT_EQ(send(), -1);
}

} // namespace

