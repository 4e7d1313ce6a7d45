// The entries of the exchange: the unit checks of a request and the choice of the physical
// unit that takes it, for physical units, a virtual storage machine hosted by two arrays, and
// the serial selectors of a request.
#include <gtest/gtest.h>

#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/general.h"
#include "mgr/cmddev/cmdentry.h"
#include "mgr/cmddev/cmdrot.h"
#include "osd/byteorder.h"
#include "tests/mgr/cmddev/cmdreq.h"
#include "tests/mgr/cmddev/unitworld.h"
#include "tests/support/textcat.h"

namespace {

// Unit 0: array 64015 (drive 1). Unit 1: array 64016 (drive 3). Both arrays have LDEVs 0x10,
// 0x11 and 0x99. Unit 2: the virtual storage machine 412345, with a machine on each array: on
// unit 0 it holds virtual LDEV 0x10, on unit 1 virtual LDEV 0x11. A machine on unit 0 carries
// the serial of array 64016 (virtual LDEV 0x77): its record joins unit 1. User id 3 names a
// serial that no unit has.
const char *const SEL_WORLD = "ldev serial=64015 ldev=0x99\n"
                              "array serial=64016\n"
                              "ldev serial=64016 ldev=0x10\n"
                              "ldev serial=64016 ldev=0x11\n"
                              "ldev serial=64016 ldev=0x99\n"
                              "disk drive=3 family=S3 serial=64016 ldev=0 cmddev=1\n";
constexpr int32_t VSERIAL = 412345;

class cmdentry : public unit_world {
  protected:
    cfg_vdkc *vd[3] = {};

    void SetUp() override
    {
        unit_world::SetUp();
        world(text_cat({ARRAY_WORLD, SEL_WORLD}));
        devices({{1, 0}, {3, 1}});
        cfg_nunits() = 3;
        qarnm_conf.phys_units = 2;
        ASSERT_EQ(cfg_unittab_alloc(), 0);
        std::memcpy(unit_rec(2)->serial, int2ebcdic(VSERIAL), EBCDIC_SERLEN);
        for (int host : {0, 1}) {
            cfg_vdkc *v = cfg_newvdkc();
            v->vserial = VSERIAL;
            v->host_unit = host;
            v->vlun_count = 1;
            v->vluns = static_cast<cfg_vlun *>(cfg_calloc(sizeof(cfg_vlun)));
            v->vluns[0].b[1] = uint8_t(0x10 + host);
            v->vluns[0].b[2] = 0;
            cfg_append_vdkcv(&unit_rec(2)->vdkc_vlist, v);
            cfg_append_vdkc(&unit_rec(host)->vdkc_list, v);
            vd[host] = v;
        }
        vd[2] = cfg_newvdkc();
        vd[2]->vserial = 64016;
        vd[2]->host_unit = 0;
        vd[2]->vlun_count = 1;
        vd[2]->vluns = static_cast<cfg_vlun *>(cfg_calloc(sizeof(cfg_vlun)));
        vd[2]->vluns[0].b[1] = 0x77;
        cfg_append_vdkcv(&unit_rec(1)->vdkc_vlist, vd[2]);
        cfg_append_vdkc(&unit_rec(0)->vdkc_list, vd[2]);
        qarnm_conf.vcmd_count = 4;
        qarnm_conf.vcmd = static_cast<cfg_vcmd *>(cfg_calloc(4 * sizeof(cfg_vcmd)));
        const cfg_vcmd map[4] = {{64015, 0}, {64016, 1}, {VSERIAL, 2}, {77777, 3}};
        for (int i = 0; i < 4; ++i) qarnm_conf.vcmd[i] = map[i];
        // Both arrays read once and their ports' loop ids learnt, as after the start.
        for (int uid : {0, 1}) {
            cmd_req r = showpair(uid, 0x10);
            ASSERT_EQ(qarnwrrd_chk(r, 512), 0) << sqw_log();
        }
    }
    // SHOWPAIR of an LDEV by its number alone (its address has no LU).
    static cmd_req showpair(int uid, uint16_t ldev)
    {
        cmd_req r = test_req(CC_SHOWPAIR, 0, 0, 9, 0, ldev);
        r.flags = 0x01;
        r.unit = uid;
        return r;
    }
    static void select(cmd_req &r, int32_t g)
    {
        r.flags |= 0x40;
        put_be32(r.parm + CR_SELECTOR, uint32_t(g));
    }
};

TEST_F(cmdentry, unit_checks)
{
    struct row {
        const char *what;
        int uid;
    };
    unit_setnotready(1);
    const row rows[] = {
        {"below the user ids", -1}, {"a user id that names no unit", 3}, {"above the user ids", 4},
        {"far above", 1 << 30},     {"a unit that is not ready", 1},
    };
    const uint64_t sent = disk(1).commands + disk(3).commands;
    for (const row &w : rows) {
        SCOPED_TRACE(w.what);
        cmd_req r = showpair(w.uid, 0x10);
        EXPECT_EQ(qarnwrrd_chk(r, 512), -37);
        r = showpair(w.uid, 0x10);
        EXPECT_EQ(qarnwrt_chk(r, 512), -37);
    }
    for (int idx : {-1, 3, 1000}) {
        SCOPED_TRACE(idx);
        cmd_req r = showpair(idx, 0x10);
        EXPECT_EQ(qarnwrrd_sel(r, 512), -37) << "an internal index outside the units";
    }
    EXPECT_EQ(disk(1).commands + disk(3).commands, sent) << "nothing is sent";
}

TEST_F(cmdentry, selection)
{
    struct row {
        const char *what;
        int uid;
        uint16_t ldev;
        int32_t selector; // 0: none
        int32_t serial;   // the request's serial (for selector -2)
        int len;
        bool down0, down1; // arrays 64015, 64016 silent
        int rc;
        int unit;         // that answered (or was tried last)
        int sent0, sent1; // command blocks that reached arrays 64015, 64016
        const char *log;
    };
    const row rows[] = {
        {"a physical unit", 0, 0x10, 0, -1, 512, false, false, 0, 0, 1, 0, ""},
        {"a physical unit whose serial a machine elsewhere carries: its own array", 1, 0x10, 0, -1, 512, false,
         false, 0, 1, 0, 1, ""},
        {"a physical unit whose serial a machine elsewhere carries: the machine stands in for a silent array",
         1, 0x10, 0, -1, 512, false, true, 0, 0, 1, 0, ""},
        {"a virtual unit: the machine that holds the volume", 2, 0x11, 0, -1, 512, false, false, 0, 1, 0, 1,
         ""},
        {"a virtual unit: a volume no machine holds goes to any", 2, 0x99, 0, -1, 512, false, false, 0, 0, 1,
         0, ""},
        {"a virtual unit: the next machine when one fails", 2, 0x99, 0, -1, 512, true, false, 0, 1, 0, 1, ""},
        {"a virtual unit: every machine fails", 2, 0x99, 0, -1, 512, true, true, -19, 1, 0, 0,
         "not found CMDDEV for seqnum(412345), vldev#(-1), vport#(-1)\n"},
        {"a virtual unit: the one machine that holds the volume fails", 2, 0x10, 0, -1, 512, true, false, -19,
         0, 0, 0, "not found CMDDEV for seqnum(412345), vldev#(16), vport#(-1)\n"},
        {"selector -2: the unit of the request's serial", 0, 0x10, -2, 64016, 512, false, false, 0, 1, 0, 1,
         ""},
        {"selector -2: a serial no unit has", 0, 0x10, -2, 99999, 512, false, false, -37, 0, 0, 0, ""},
        {"selector -3: any machine of a virtual unit", 2, 0x11, -3, -1, 512, false, false, 0, 0, 1, 0, ""},
        {"selector -3 on a physical unit", 1, 0x10, -3, -1, 512, false, false, 0, 1, 0, 1, ""},
        {"a serial for a virtual unit: that array", 2, 0x10, 64016, -1, 512, false, false, 0, 1, 0, 1, ""},
        {"a serial no array has", 2, 0x10, 55555, -1, 512, false, false, -37, 0, 0, 0,
         "not found CMDDEV for seqnum(55555)\n"},
        {"a virtual serial for a physical unit", 1, 0x10, VSERIAL, -1, 512, false, false, 0, 1, 0, 1, ""},
        {"a virtual serial no array hosts", 1, 0x10, 412346, -1, 512, false, false, -37, 1, 0, 0,
         "not found CMDDEV for seqnum(412346)\n"},
        {"a selector in a short block is not read", 0, 0x10, 55555, -1, 500, false, false, 0, 0, 1, 0, ""},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.what);
        vd[0]->used = vd[1]->used = vd[2]->used = 0;
        model.arrays[64015].dead = w.down0;
        model.arrays[64016].dead = w.down1;
        const uint64_t c0 = disk(1).commands, c1 = disk(3).commands;
        const std::string before = sqw_log();
        cmd_req r = showpair(w.uid, w.ldev);
        r.serial = w.serial;
        if (w.selector) select(r, w.selector);
        EXPECT_EQ(qarnwrrd_chk(r, w.len), w.rc);
        if (w.rc != -37) {
            EXPECT_EQ(r.unit, w.unit);
        }
        EXPECT_EQ(disk(1).commands - c0, uint64_t(w.sent0));
        EXPECT_EQ(disk(3).commands - c1, uint64_t(w.sent1));
        if (*w.log) {
            EXPECT_NE(sqw_log().find(w.log, before.size()), std::string::npos)
                << sqw_log().substr(before.size());
        }
        if (w.rc == 0) {
            EXPECT_EQ(r.serial, unit_serialx(w.unit));
        }
    }
    model.arrays[64015].dead = model.arrays[64016].dead = false;
    // A machine that failed stays marked until an exchange through it succeeds.
    EXPECT_EQ(vd[0]->used, 0);
}

TEST_F(cmdentry, code_rewrites_and_the_write_only_host_naming)
{
    model.arrays[64015].dead = model.arrays[64016].dead = true; // the request stays as sent
    cmd_req r = test_req(CC_GETCTQMLK, 0, 0, 1, 0, 0x10);
    r.unit = 0;
    EXPECT_EQ(qarnwrrd_chk(r, 512), -19);
    EXPECT_EQ(r.code, CC_GETCTQM);
    EXPECT_EQ(r.parm[4], 1);
    r.code = CC_GETCTQM;
    EXPECT_EQ(qarnwrrd_chk(r, 512), -19);
    EXPECT_EQ(r.parm[4], 0);

    // A write-only 0xF5 of a virtual volume names the array that holds it.
    r = test_req(0xF5, 5, 0, 0, 0, 0);
    r.unit = 2;
    r.parm[2] = 1;
    put_be16(r.parm + 116, 0xFFFF);
    put_be16(r.parm + 120, 0x11);
    EXPECT_EQ(qarnwrt_chk(r, 512), -19);
    EXPECT_EQ(get_be32(r.parm + 372), 64016u);
    EXPECT_EQ(r.parm[376], unit_raidtype(1) + 1);
    EXPECT_EQ(r.unit, 1) << "and goes to that machine first";
    // Of a physical unit, the array itself, not a machine elsewhere that carries its serial.
    r.unit = 1;
    put_be32(r.parm + 372, 0);
    put_be16(r.parm + 120, 0x77);
    EXPECT_EQ(qarnwrt_chk(r, 512), -19);
    EXPECT_EQ(get_be32(r.parm + 372), 0u);

    // The write-only entry takes selector -3 for a serial.
    r = test_req(0x27, 0, 0, 1, 0, 0x10);
    r.unit = 2;
    select(r, -3);
    EXPECT_EQ(qarnwrt_chk(r, 512), -37);
    EXPECT_NE(sqw_log().find("not found CMDDEV for seqnum(-3)\n"), std::string::npos);
    model.arrays[64015].dead = model.arrays[64016].dead = false;
}

} // namespace
