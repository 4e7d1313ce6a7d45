// The world of the pair-request tests: a scripted array behind the stand-in manager, a
// context of entries whose halves hold distinct values, and a check of a whole parameter
// area against a table of named fields (every byte the table does not name must be 0).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "lib/auth.h"
#include "lib/general.h"
#include "lib/qarndg_dbg.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairreq.h"
#include "tests/support/cmdscript.h"
#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"

// One field of a parameter area: 1, 2 or 4 bytes big-endian, PF_SER an EBCDIC serial,
// PF_V14 the 14 bytes val, val + 1, ... (a virtual LDEV description).
struct pfield {
    const char *name;
    int off;
    int len;
    int64_t val;
};
constexpr int PF_SER = 12, PF_V14 = 14;

inline void expect_parm(const uint8_t *p, std::initializer_list<pfield> fields)
{
    uint8_t want[CMD_PARMSZ] = {};
    const char *owner[CMD_PARMSZ] = {};
    for (const pfield &f : fields) {
        uint8_t *w = want + f.off;
        switch (f.len) {
        case 1: w[0] = uint8_t(f.val); break;
        case 2: put_be16(w, uint16_t(f.val)); break;
        case 4: put_be32(w, uint32_t(f.val)); break;
        case PF_SER: int2ebcdic_buf(w, f.val); break;
        case PF_V14:
            for (int k = 0; k < 14; ++k) w[k] = uint8_t(f.val + k);
            break;
        default: ADD_FAILURE() << f.name << ": bad width";
        }
        for (int k = 0; k < f.len; ++k) owner[f.off + k] = f.name;
    }
    for (int i = 0; i < int(CMD_PARMSZ); ++i)
        EXPECT_EQ(int(p[i]), int(want[i]))
            << "byte " << i << " (" << (owner[i] ? owner[i] : "unnamed") << ")";
}

inline void fill_v14(uint8_t *v, int first)
{
    for (int k = 0; k < 14; ++k) v[k] = uint8_t(first + k);
}

class req_world : public ::testing::Test {
  protected:
    mgr_fixture mgr{pair_scenario(1)};
    cmd_script &s = cmd_script::get();
    log_capture log;
    pairop_rec op{};
    grpctx *g = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(mgr.ok());
        s.install();
        op.muno = -1;
        op.target = PO_TGT_GROUP;
        g = grpctx_new(&op, "sitegrab", "G1");
        ASSERT_EQ(grpctx_alloc_table(g, 6), 0);
        for (int i = 0; i < 6; ++i) fill(g->pv[i]);
    }
    void TearDown() override
    {
        pairlist_free(g);
        dbg_mgrinfo = 0;
        auth_reset();
    }
    pairvol &e() { return g->pv[0]; }
    const uint8_t *sent() { return s.last_parm(); }

    // Halves with distinct values; fibre table 100 keeps the partner address plain.
    static void fill(pairvol &x)
    {
        strcpy(x.devname, "d0");
        x.l.serial = 64015, x.l.ownserial = 64015, x.l.pairserial = 64016;
        x.l.port = 3, x.l.tid = 4, x.l.lun = 5, x.l.muno = 0, x.l.fctbl = 100, x.l.unit = 0;
        x.l.dkctype = 7, x.l.slpr = 0x0102;
        x.l.ldev[2] = 0x01, x.l.ldev[3] = 0x23, x.l.ldev[312] = 0x31;
        x.l.own_ldevid = 0x0123, x.l.pair_ldevid = 0x0456, x.l.pace = 9, x.l.pvol_ldev = 0x0711,
        x.l.svol_ldev = 0x0822;
        x.l.pvol_port = 11, x.l.pvol_tid = 12, x.l.pvol_lun = 0x0102, x.l.svol_port = 21, x.l.svol_tid = 22;
        x.l.svol_lun = 0x0304, x.l.ctgid = 5, x.l.fence = FENCE_DATA, x.l.jnlid = 7;
        x.r.serial = 64016, x.r.ownserial = 64016, x.r.pairserial = 64015;
        x.r.port = 6, x.r.tid = 1, x.r.lun = 2, x.r.muno = 0, x.r.fctbl = 100, x.r.unit = 1;
        x.r.dkctype = 8, x.r.slpr = 0x0203;
        x.r.ldev[2] = 0x04, x.r.ldev[3] = 0x56, x.r.ldev[312] = 0x32;
        x.r.own_ldevid = 0x0456, x.r.pair_ldevid = 0x0123, x.r.pace = 10, x.r.pvol_ldev = 0x0933,
        x.r.svol_ldev = 0x0A44;
        x.r.pvol_port = 31, x.r.pvol_tid = 32, x.r.pvol_lun = 0x0506, x.r.svol_port = 41, x.r.svol_tid = 42;
        x.r.svol_lun = 0x0708, x.r.ctgid = 6, x.r.fence = FENCE_DATA, x.r.jnlid = 9;
        x.l.muno_cfg = x.r.muno_cfg = -1;
    }
    // An authentication table of two units with logins; unit 0 permits resource group 1.
    void with_logins(int hver = 24)
    {
        dbg_mgrinfo = int32_t(0x80000000u);
        auth_unit *t = auth_table_alloc(2);
        for (int u = 0; u < 2; ++u) {
            t[u].serial = 64015 + u;
            t[u].seqno = 0x1234 + u;
            t[u].handle = uint16_t(0x5678 + u);
            t[u].micro = hver << 8;
        }
        auth_setbit(t[0].rsgmap, 1);
        op.auth = t;
    }
};
