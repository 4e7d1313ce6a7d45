// The manager program's local command over the manager side, against two simulated arrays
// behind their command devices and the monitor's tables: a pair status read with the
// monitor's names and the answering unit's counts and type, the commit lock query answered
// from the array, a write-only code that leaves the parameter area as sent, a refusal with
// its error area, and the requests refused before anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "lib/wire/cmd.h"
#include "lib/wire/lcm.h"
#include "osd/byteorder.h"
#include "standin/arraysim/sim_cfg.h"
#include "standin/mgrsim/lcmd.h"
#include "tests/mgr/monitor/monworld.h"

namespace {

class lcmd : public mon_world {
  protected:
    void SetUp() override
    {
        mon_world::SetUp();
        conf("G1 d1 CL1-A 0 1 h0\n",
             "pair pserial=64015 pldev=0x10 sserial=64016 sldev=0x10 mu=h0 status=pair\n"
             "cfghgrp serial=64015 port=CL1-A hg=1 name=ORA1\n"
             // LDEV 0x11 in CTG 3, whose Q-marker record the array holds locked.
             "pair pserial=64015 pldev=0x11 sserial=64016 sldev=0x11 mu=h0 status=pair fence=async ctgid=3\n"
             "ctqm serial=64015 ctg=3 latest=0x4d committed=0x4a lock=1\n");
        ldev("d1", 0x10);
        ASSERT_GE(start(), 0);
    }
    // An L_CMD of the code for unit uid, addressed by CL1-A and the LUN.
    static lcmd_msg request(uint8_t code, int uid, int lun = 1, uint16_t ldev_no = 0x10)
    {
        lcmd_msg m{};
        m.hdr.type = L_CMD;
        m.hdr.length = L_CMD_SZ - LCM_HDRSZ;
        m.desc.subcmd = code;
        m.desc.serial = -1;
        m.desc.p3 = lun;
        m.desc.objno = ldev_no;
        m.desc.mode = CMD_M_PAIR;
        m.desc.fctbl = -1;
        m.desc.unit = uid;
        m.desc.dkctype = 0xFF;
        return m;
    }
    // Serves the message as the server's table would; the reply's result word.
    static int serve(lcmd_msg &m)
    {
        std::vector<uint8_t> buf(LCM_MSGMAX);
        std::memcpy(buf.data(), &m, sizeof m);
        uint8_t *r = mgrsim_lcmdf(buf.data(), 0);
        EXPECT_EQ(r, buf.data());
        std::memcpy(&m, buf.data(), sizeof m);
        return m.hdr.result;
    }
    static std::string text(const lcmd_msg &m, int at) { return reinterpret_cast<const char *>(m.parm + at); }
    sim_cport &port0() { return *sim_cfg_port(*sim_array_get(model, 64015), 0); }
};

TEST_F(lcmd, a_status_read_answers_with_the_monitors_names_and_the_units_counts)
{
    lcmd_msg m = request(SC_SHOWPAIR, 0);
    m.desc.serial = 64015; // the monitor knows a volume by its serial and LDEV#
    ASSERT_EQ(serve(m), 0) << sqw_log();
    EXPECT_EQ(m.hdr.length, L_CMD_SZ - LCM_HDRSZ);
    EXPECT_EQ(m.parm[0], 2) << "PAIR";
    EXPECT_EQ(text(m, 297), "G1");
    EXPECT_EQ(text(m, 329), "d1");
    EXPECT_EQ(m.desc.subcmd, SC_SHOWPAIR);
    EXPECT_EQ(m.desc.serial, 64015);
    EXPECT_EQ(m.desc.unit, 0);
    EXPECT_EQ(m.desc.mu_qarn, 4);
    EXPECT_EQ(m.desc.mu_xalf, 8);
    EXPECT_EQ(m.desc.dkctype, 0);
    EXPECT_EQ(m.desc.noperm, 0);

    // The other unit's volume: its serial and id come back; the monitor has no name for it.
    m = request(SC_SHOWPAIRP, 1);
    m.desc.serial = 64016;
    ASSERT_EQ(serve(m), 0) << sqw_log();
    EXPECT_EQ(m.parm[1] & 0x80, 0x80) << "S-VOL";
    EXPECT_EQ(m.desc.subcmd, SC_SHOWPAIRP);
    EXPECT_EQ(m.desc.serial, 64016);
    EXPECT_EQ(m.desc.unit, 1);
    EXPECT_EQ(text(m, 297), "");
}

TEST_F(lcmd, a_write_only_code_reaches_the_array_and_leaves_the_area_as_sent)
{
    lcmd_msg m = request(0xE3, 0); // SET_LUN_GRP: a host group added on CL1-A
    put_be16(m.parm + 2, 5);
    m.parm[22] = 2;
    std::memcpy(m.parm + 24, "NEWHG", 6);
    const lcmd_msg sent = m;
    ASSERT_EQ(serve(m), 0) << sqw_log();
    EXPECT_EQ(std::memcmp(m.parm, sent.parm, sizeof m.parm), 0);
    ASSERT_EQ(port0().hgrps.count(5), 1u);
    EXPECT_EQ(port0().hgrps[5].name, "NEWHG");

    // The request flags reach the array in the write-only header: the delete form.
    m = sent;
    m.desc.mode = CMD_M_PAIR | 0x01;
    ASSERT_EQ(serve(m), 0) << sqw_log();
    EXPECT_EQ(port0().hgrps.count(5), 0u);
}

// The commit lock query of the pair operations: the array's record and its lock come back,
// not the parameters as sent.
TEST_F(lcmd, a_lock_read_answers_with_the_arrays_qmarker_and_lock)
{
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "lock held" : "lock free");
        {
            std::lock_guard<std::mutex> lk(model.mu);
            model.arrays[64015].ext.ctqms[3].lock = held;
        }
        lcmd_msg m = request(SC_GETCTQMDATA_LK, 0, 2, 0x11);
        ASSERT_EQ(serve(m), 0) << sqw_log();
        EXPECT_EQ(get_be32(m.parm + 3), 0x4du) << "LATESTCTQM";
        EXPECT_EQ(get_be32(m.parm + 7), 0x4au) << "COMMITTEDCTQM";
        EXPECT_EQ(m.parm[405], held ? 1 : 0);
        EXPECT_EQ(m.desc.subcmd, SC_GETCTQMDATA_LK) << "the code the command sent";
        EXPECT_EQ(m.desc.serial, 64015);
    }
}

TEST_F(lcmd, a_refusal_fills_the_error_area_and_keeps_the_descriptor)
{
    lcmd_msg m = request(0xE3, 0);
    put_be16(m.parm + 2, 7); // no host group 7 to delete
    m.desc.mode = CMD_M_PAIR | 0x01;
    m.desc.objno = 0x1234;
    ASSERT_EQ(serve(m), -35) << sqw_log();
    EXPECT_EQ(get_be32(m.parm + 464), 64015u);
    EXPECT_EQ(get_be16(m.parm + 472), 0x1234);
    EXPECT_EQ(m.parm[480], 0x70);
    EXPECT_EQ(m.parm[482], 5) << "illegal request";
    EXPECT_EQ(get_be32(m.parm + 500), 35u) << "the array's code in the sense";
    EXPECT_EQ(get_be16(m.parm + 2), 7) << "the rest as sent";
    EXPECT_EQ(m.desc.unit, 0);
    EXPECT_EQ(m.desc.serial, -1);
    EXPECT_EQ(m.desc.dkctype, 0xFF);
}

TEST_F(lcmd, requests_refused_before_anything_is_sent)
{
    const unsigned sent = disk(1).commands + disk(2).commands;
    struct row {
        const char *what;
        int uid;
        int32_t length;
        int rc;
    } rows[] = {
        {"unit id past the units", 2, L_CMD_SZ - LCM_HDRSZ, -37},
        {"negative unit id", -1, L_CMD_SZ - LCM_HDRSZ, -37},
        {"shorter than an L_CMD", 0, L_CMD_SZ - LCM_HDRSZ - 1, -1},
    };
    for (const row &r : rows) {
        lcmd_msg m = request(SC_SHOWPAIR, r.uid);
        m.hdr.length = r.length;
        EXPECT_EQ(serve(m), r.rc) << r.what;
    }
    EXPECT_EQ(disk(1).commands + disk(2).commands, sent);
}

} // namespace
