// The manager's debug handler and shutdown: debug requests from a client socket received on
// the manager's endpoint with the credentials the kernel passed (faked through the mailslot
// calls for a foreign user, a group member and root), and the shutdown sequence with the
// TERM caught by the process layer's hook.
#include "mgr/server/debugsrv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "lib/wire/debug.h"
#include "mgr/cmddev/cmdblk.h"
#include "mgr/cmddev/scsiio.h"
#include "osd/byteorder.h"
#include "osd/sqarndl.h"
#include "osd/sqarnmp.h"
#include "tests/mgr/server/handlerworld.h"
#include "tests/support/textcat.h"

namespace {

// The credentials that the faked receive reports (uid -1: the kernel's own).
struct fake_cred {
    // Zero has to count as a real value here, since root is one of the faked senders, so -1 is the
    // mark for no faking.
    long uid = -1;
    // Takes effect only together with a uid of 0 or more; a gid set on its own is ignored.
    long gid = -1;
} cred;

// The real receive runs first, so the message, its sender and the pid are genuine. Only a
// successful receive has its uid and gid overwritten, after the fact.
long cred_recv(int fd, void *buf, size_t len, char *from, size_t fromsz, long *uid, long *pid, long *gid)
{
    const long n = scmc_ms_host.recv(fd, buf, len, from, fromsz, uid, pid, gid);
    if (n > 0 && cred.uid >= 0) {
        *uid = cred.uid;
        *gid = cred.gid;
    }
    return n;
}

// In decimal this is 2147483632, the uid that the refusal message is searched for further down.
constexpr long STRANGER = 0x7ffffff0; // a user and group no database names

// The raises of the process layer: the first one is delivered to the shutdown's signal
// handler, as the kernel would; later ones (the re-raise with the default action) are only
// counted.
struct raised_t {
    std::vector<int> sigs;
} raised;
void on_raise(int sig, void *)
{
    // Recorded before the handler is called, so the size is 1 for the first raise only. A raise
    // made while qarnmshutdown runs would find 2 and not enter it again.
    raised.sigs.push_back(sig);
    if (raised.sigs.size() == 1) qarnmshutdown(sig);
}

// The order and the count of six are shared with the saved array and with the loops in SetUp and
// TearDown; a signal added here needs all of them changed.
const int SIGS[] = {SIGTERM, SIGINT, SIGHUP, SIGILL, SIGFPE, SIGSEGV};

// Fixture for both halves of the tests. A request goes through debug(), as_msg() turns the reply
// bytes back into a message, and expect_common() checks the fields that refused and unknown
// requests must carry too.
class debugsrv : public handler_world {
  protected:
    hw_client cli;
    struct sigaction saved[6];

    void SetUp() override
    {
        handler_world::SetUp();
        // A null new action only reads the present one. This has to happen before a test installs
        // the shutdown's handlers, or TearDown would put those back.
        for (size_t i = 0; i < 6; i++) sigaction(SIGS[i], nullptr, &saved[i]);
        ASSERT_EQ(cm_entf(L_DEBUG, cmc_debugsrv), 0);
        // Sending stays the host's own; only the receiving side is replaced.
        scmc_ms = {scmc_ms_host.send, cred_recv};
        // Both records are globals and outlive a test, so a faked sender or a counted raise would
        // otherwise leak into the next one.
        cred = fake_cred{};
        raised = raised_t{};
        osd_raise_hook(on_raise, nullptr);
        std::snprintf(qarndg_dbg.logdir, sizeof qarndg_dbg.logdir, "%s",
                      "C:\\QARNM\\log\\curlog\\qarnmlog_h");
        // This value and the log directory above are what expect_common() looks for in the
        // replies.
        dbg_fctbl = 2;
        trcctl &t = qarndg_trc.ctl;
        t.flags = TRC_ON;
        // A known starting level that differs from the 9 and 11 the tests send, so a change of the
        // manager's trace shows.
        t.level = 15;
        std::memset(t.mask, 0xff, sizeof t.mask);
    }
    void TearDown() override
    {
        osd_raise_hook(nullptr, nullptr);
        qarnmshutdown_reset();
        sctl_reset();
        // Needed because the shutdown test leaves SIGTERM at its default action, which would
        // otherwise stay in force for later tests.
        for (size_t i = 0; i < 6; i++) sigaction(SIGS[i], &saved[i], nullptr);
        handler_world::TearDown();
    }
    // One debug request through the endpoint; the reply, or an empty vector.
    std::vector<uint8_t> debug(int32_t sub, dbgmsg d = {})
    {
        // The message is passed by value, so a caller can send the same one again with other
        // sub-functions. The 3 in the request is the header value that expect_common() wants
        // echoed.
        d.sub = sub;
        cli.send(cli.request(L_DEBUG, L_DEBUG_SZ, &d, sizeof d, 3));
        if (!local_step()) return {};
        return cli.take();
    }
    static dbgmsg as_msg(const std::vector<uint8_t> &r)
    {
        dbgmsg d{};
        // A missing reply arrives as an empty vector and fails here. The zeroed message returned
        // then has result 0, so this size check is what keeps it from passing as a success.
        EXPECT_EQ(r.size(), sizeof d);
        if (r.size() == sizeof d) std::memcpy(&d, r.data(), sizeof d);
        return d;
    }
    // A command device of unit 0, its current one.
    cfg_cmddev *cmddev0(const std::string &name, bool protect)
    {
        cfg_cmddev *c = cfg_newcmddev();
        std::snprintf(c->name, sizeof c->name, "%s", name.c_str());
        c->unit = 0;
        c->cap_protect = protect;
        c->cap_grp = 1;
        c->current = 1;
        cfg_append_cmddev(c);
        qarnm_conf.cmd_count++;
        unit_rec(0)->curdev = c->name;
        // The counts of a system data block of 3 used, 7 attached and 2 same instances.
        uint8_t sd[512] = {};
        std::memcpy(sd + SD_SIG, SYSDATA_SIG01, SD_SIGLEN);
        put_be16(sd + SD_USEDINST, 3);
        put_be16(sd + SD_ATTINST, 7);
        put_be16(sd + SD_SAMEINST, 2);
        sysdata_info info;
        // The counts go through the manager's own decoder instead of being set directly, so the
        // unit holds what a real block would have given it.
        EXPECT_EQ(sysdata_decode(sd, 255, &info), 0);
        unit_rec(0)->att_inst = info.att_inst;
        unit_rec(0)->used_inst = info.used_inst;
        unit_rec(0)->same_inst = info.same_inst;
        return c;
    }
    void expect_common(const dbgmsg &d)
    {
        // The manager's code runs inside the test process, so its pid is the test's own.
        EXPECT_EQ(d.mgrpid, getpid());
        EXPECT_EQ(d.unitcount, 2);
        // Level 0x50 shifted left by 8 is 0x5000, and version 0x10 makes it 0x5010.
        EXPECT_EQ(d.unitlevel, 0x5010) << "smallest level << 8 | smallest version";
        EXPECT_EQ(d.fctbl, 2);
        EXPECT_STREQ(d.logdir, "C:\\QARNM\\log\\curlog\\qarnmlog_h");
        EXPECT_EQ(d.hdr.length, L_DEBUG_SZ - LCM_HDRSZ);
        EXPECT_EQ(d.hdr.value, 3);
    }
};

TEST_F(debugsrv, EveryAnswerCarriesTheCommonFieldsAndAnUnknownSubFunctionGetsMinusOne)
{
    cmddev0("\\\\.\\PhysicalDrive3", true);
    for (int32_t sub : {1, 12, 0, -5}) {
        SCOPED_TRACE(sub);
        const dbgmsg d = as_msg(debug(sub));
        expect_common(d);
        EXPECT_EQ(d.hdr.result, sub == 1 ? 0 : -1);
        EXPECT_EQ(d.hdr.type, L_DEBUG);
        // Capability bit 7 of a unit's device: protect mode; every LDEV registered (none
        // unregistered); the group-request capability found on unit 0.
        EXPECT_EQ(d.mgrinfo, MGRINFO_PROMOD | MGRINFO_ALLREG | MGRINFO_RSGCHK | MGRINFO_CAPLUNM);
    }
    EXPECT_NE(logs.text().find("[Command attached] : opcode = 12,Num_rest = 0 : "), std::string::npos);
}

TEST_F(debugsrv, GuardedSubFunctionsFromAForeignUserChangeNothing)
{
    cfg_cmddev *c = cmddev0("\\\\.\\PhysicalDrive3", false);
    group("G", {v4addr(47001), v4addr(47002)});
    // Whole copies, compared byte by byte at the end, so a change to any field of either trace
    // control is caught.
    const trcctl cmdtrc = qarndg_dbg.cmdtrc, mgrtrc = qarndg_trc.ctl;
    // Stays in force to the end of the test, so the closing address query also comes from the
    // stranger and shows that reading is not guarded.
    cred = {STRANGER, STRANGER};
    dbgmsg in{};
    in.trc.flags = TRC_ON | TRC_BUF;
    in.trc.level = 9;
    in.ringsize = 4096;
    std::snprintf(in.group, sizeof in.group, "G");
    for (int32_t sub : {DBG_SETCMDTRC, DBG_SETMGRTRC, DBG_SHUTDOWN, DBG_NEXTCMDDEV, DBG_NEXTINSTADDR,
                        DBG_STOPIO, DBG_DETACH}) {
        SCOPED_TRACE(sub);
        const dbgmsg d = as_msg(debug(sub, in));
        EXPECT_EQ(d.hdr.result, -1);
        expect_common(d);
        // Unit 0 does have a command device, so an empty name shows that the refused switch did
        // not report it either.
        EXPECT_EQ(d.cmddev[0], 0);
    }
    EXPECT_EQ(std::memcmp(&qarndg_dbg.cmdtrc, &cmdtrc, sizeof cmdtrc), 0);
    EXPECT_EQ(std::memcmp(&qarndg_trc.ctl, &mgrtrc, sizeof mgrtrc), 0);
    EXPECT_TRUE(raised.sigs.empty());
    EXPECT_NE(cm_lephdl(), nullptr);
    EXPECT_EQ(unit_rec(0)->curdev, c->name);
    EXPECT_EQ(logs.text().find("[L_DEBUG]"), std::string::npos) << "no stop, detach or shutdown";
    EXPECT_NE(logs.text().find("sub-function 10 refused: sender uid 2147483632"), std::string::npos);
    // The paired address was not given up: the first one is still the group's choice.
    const dbgmsg a = as_msg(debug(DBG_INSTADDR, in));
    EXPECT_EQ(a.hdr.result, 0);
    EXPECT_STREQ(a.addr, "127.0.0.1");
    EXPECT_STREQ(a.service, "47001");
}

TEST_F(debugsrv, TheManagersUserAGroupMemberAndRootMayChangeTheTrace)
{
    const struct {
        const char *who;
        long uid, gid;
        bool admitted;
    } cases[] = {{"own user", -1, -1, true},
                 {"stranger", STRANGER, STRANGER, false},
                 {"member of the socket's group", STRANGER, cm_lephdl()->admitgid, true},
                 {"root", 0, STRANGER, true}};
    // Each case sends a new level: 2, 3, 4, 5. The refused stranger sends 3 and reads back 2 from
    // the case before, so the comparison is false for it. The ring size alone could not tell,
    // being 8192 in every request.
    int level = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.who);
        cred = {c.uid, c.gid};
        dbgmsg in{};
        in.trc.flags = TRC_ON;
        in.trc.level = uint8_t(++level);
        in.ringpos = 10;
        in.ringsize = 8192;
        EXPECT_EQ(as_msg(debug(DBG_SETCMDTRC, in)).hdr.result, c.admitted ? 0 : -1);
        // Anyone may read the trace control back.
        const dbgmsg d = as_msg(debug(DBG_GETCMDTRC));
        EXPECT_EQ(d.hdr.result, 0);
        EXPECT_EQ(d.trc.level == level && d.ringsize == 8192, c.admitted);
    }
}

TEST_F(debugsrv, TraceStopAndDetachTakeEffectForTheManagersUser)
{
    // No credentials are faked here, so the requests carry the test process's own user.
    dbgmsg in{};
    in.trc.flags = TRC_ON | TRC_HOOK;
    in.trc.level = 11;
    std::memset(in.trc.mask, 0xff, sizeof in.trc.mask);
    EXPECT_EQ(as_msg(debug(DBG_SETMGRTRC, in)).hdr.result, 0);
    EXPECT_EQ(qarndg_trc.ctl.level, 11);
    const dbgmsg g = as_msg(debug(DBG_GETMGRTRC));
    EXPECT_EQ(g.trc.level, 11);
    // The size reported is that of the ring in use; the request above left its own at 0.
    EXPECT_EQ(g.ringsize, qarndg_trc.ring.size);
    EXPECT_EQ(as_msg(debug(DBG_STOPIO)).hdr.result, 0);
    EXPECT_EQ(as_msg(debug(DBG_DETACH)).hdr.result, 0);
    const std::string &t = logs.text();
    const size_t eio = t.find("[L_DEBUG] : QARNM has been set to EIO for command device!!!\n");
    const size_t det = t.find("[L_DEBUG] : QARNM has been detached to the command device!!!\n");
    EXPECT_NE(eio, std::string::npos);
    EXPECT_NE(det, std::string::npos);
    EXPECT_LT(eio, det);
    uint8_t buf[512];
    // Cleared first, so that the EIO checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(sctl_wtrd(0, nullptr, buf, 512), -1);
    EXPECT_EQ(errno, EIO) << "command-device I/O stopped";
}

TEST_F(debugsrv, CommandDeviceNamesAreBoundedAndTheUnitIndexChecked)
{
    const std::string longname = text_cat({"\\\\.\\", std::string(59, 'D')}); // 63 characters
    cmddev0(longname, true);
    // The system data block of cmddev0() counts 7 attached, 3 used and 2 same, while the reply is
    // expected to give 3, 2 and 1: the figures are not passed on raw. The 63-character name comes
    // back as its first 62 characters and an asterisk, which leaves index 63 for the terminator.
    const struct {
        int32_t unit;
        int32_t result;
        std::string name;
        int32_t attached, used, same;
    } cases[] = {{0, 0, longname.substr(0, 62) + "*", 3, 2, 1},
                 {1, 0, "", 0, 0, 0},
                 // No such unit: no command device, as for a unit without one.
                 {2, 0, "", 0, 0, 0},
                 {-1, 0, "", 0, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unit);
        dbgmsg in{};
        in.unitindex = c.unit;
        // Non-zero on purpose: the zeros expected for units without a device must be written by
        // the handler, not echoed from the request.
        in.attached = in.used = in.same = 77;
        const dbgmsg d = as_msg(debug(DBG_CMDDEV, in));
        EXPECT_EQ(d.hdr.result, c.result);
        // The length is bounded by the field, so a reply without a terminator fails the comparison
        // instead of reading on.
        EXPECT_EQ(std::string(d.cmddev, strnlen(d.cmddev, sizeof d.cmddev)), c.name);
        EXPECT_EQ(d.cmddev[63], 0);
        EXPECT_EQ(d.attached, c.attached);
        EXPECT_EQ(d.used, c.used);
        EXPECT_EQ(d.same, c.same);
        expect_common(d);
    }
    EXPECT_EQ(logs.text().find("Invalid unit index"), std::string::npos) << logs.text();
}

TEST_F(debugsrv, PairedAddressesOfAGroup)
{
    group("G", {v4addr(47001), v4addr(47002, 0x0A000002)});
    dbgmsg in{};
    std::memset(in.group, 'G', sizeof in.group); // 32 characters without a terminator: no group
    dbgmsg d = as_msg(debug(DBG_INSTADDR, in));
    EXPECT_EQ(d.hdr.result, 0);
    EXPECT_STREQ(d.addr, "");
    EXPECT_STREQ(d.service, "");
    // The whole field is cleared, since the remaining letters would otherwise still follow the
    // first one.
    std::memset(in.group, 0, sizeof in.group);
    in.group[0] = 'G';
    d = as_msg(debug(DBG_INSTADDR, in));
    EXPECT_STREQ(d.addr, "127.0.0.1");
    EXPECT_STREQ(d.service, "47001");
    // Moves the group to its next address and answers with that one in the same reply.
    d = as_msg(debug(DBG_NEXTINSTADDR, in));
    EXPECT_EQ(d.hdr.result, 0);
    EXPECT_STREQ(d.addr, "10.0.0.2");
    EXPECT_STREQ(d.service, "47002");
}

// ---------------------------------------------------------------------------------------
// Shutdown

TEST_F(debugsrv, ShutdownRequestIsAnsweredThenClosesOnTheMainThreadInOrder)
{
    ASSERT_EQ(qarnmshutdown_init(), 0);
    const dbgmsg d = as_msg(debug(DBG_SHUTDOWN));
    EXPECT_EQ(d.hdr.result, 0) << "the command gets its reply before the stop";
    expect_common(d);
    // The hook has already run the signal handler by the time debug() returns, and a single raise
    // has been made so far.
    ASSERT_EQ(raised.sigs, std::vector<int>{SIGTERM});
    // The signal handler only recorded it: the endpoints are open until the main thread runs.
    EXPECT_NE(cm_lephdl(), nullptr);
    EXPECT_NE(cmr_gethdl(), nullptr);
    EXPECT_EQ(scmcwaitreq(0), 3) << "the stop event wakes the main loop";
    // The closing happens in this call, which then raises TERM a second time. The hook only counts
    // that one, so the test process lives on.
    EXPECT_EQ(qarnmshutdown_main(), SIGTERM);
    EXPECT_EQ(cm_lephdl(), nullptr);
    EXPECT_EQ(cmr_gethdl(), nullptr);
    EXPECT_EQ(raised.sigs, (std::vector<int>{SIGTERM, SIGTERM})) << "raised again with the default action";
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    const std::string &t = logs.lines();
    const size_t a = t.find("[L_DEBUG] : Received shutdown!!!\n");
    const size_t b = t.find("Received signal(SIG=15)\n");
    ASSERT_NE(a, std::string::npos) << t;
    ASSERT_NE(b, std::string::npos) << t;
    EXPECT_LT(a, b);
    EXPECT_EQ(qarnmshutdown_main(), 0) << "nothing recorded any more";
}

TEST_F(debugsrv, ASignalAfterTheInlineShutdownIsOnlyLogged)
{
    // With 0 in place of a signal number the shutdown is done at once in the caller, so the
    // endpoints are closed without qarnmshutdown_main().
    EXPECT_EQ(qarnmshutdown(0), 0);
    EXPECT_EQ(qarnmshutdown_done(), 1);
    EXPECT_EQ(cm_lephdl(), nullptr);
    EXPECT_EQ(cmr_gethdl(), nullptr);
    errno = 1234;
    EXPECT_EQ(qarnmshutdown(SIGINT), 0);
    EXPECT_EQ(errno, 1234) << "the handler keeps errno";
    // The late signal is still reported to the main thread, but it is not raised again as it was
    // after a shutdown by signal.
    EXPECT_EQ(qarnmshutdown_main(), SIGINT);
    EXPECT_TRUE(raised.sigs.empty());
    const std::string &t = logs.lines();
    const size_t a = t.find("QARNM Inline Shutdown\n");
    const size_t b = t.find("Received signal(SIG=2) on Shutting down\n");
    ASSERT_NE(a, std::string::npos) << t;
    ASSERT_NE(b, std::string::npos) << t;
    EXPECT_LT(a, b);
    // The line break right after the parenthesis keeps this search from matching the longer
    // message found above.
    EXPECT_EQ(t.find("Received signal(SIG=2)\n"), std::string::npos);
}

} // namespace
