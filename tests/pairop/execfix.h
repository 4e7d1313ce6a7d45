// The world of the executor tests: the array model behind the stand-in manager on a thread
// (fake clock, fresh emulation root), an operation record for group G1, and views of the
// model's pairs. Devices d0..d(n-1) of G1 are LDEVs 256... of array 64015 at the local site
// and LDEVs 512... of array 64016 at the paired site (instance 1).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/qarndg_dbg.h"
#include "osd/clockseam.h"
#include "pairop/pairexec.h"
#include "pairop/pairop.h"
#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"
#include "tests/support/fakeclock.h"

// Arrays (with their type bytes), instances and n devices of G1, without pairs.
inline std::string exec_world(int n, const char *extra = "", int ltype = 7, int rtype = 7)
{
    char b[512];
    snprintf(b, sizeof b,
             "array serial=64015 type=%d\narray serial=64016 type=%d\n"
             "instance units=64015\ninstance inst=1 units=64016\n"
             "group name=G1\ngroup name=G1 inst=1\n",
             ltype, rtype);
    std::string s = b;
    for (int i = 0; i < n; ++i) {
        snprintf(b, sizeof b,
                 "ldev serial=64015 ldev=%d port=1 tid=%d lun=%d\n"
                 "ldev serial=64016 ldev=%d port=2 tid=%d lun=%d\n"
                 "dev group=G1 name=d%d serial=64015 ldev=%d\n"
                 "dev group=G1 inst=1 name=d%d serial=64016 ldev=%d\n",
                 256 + i, i / 256, i % 256, 512 + i, i / 256, i % 256, i, 256 + i, i, 512 + i);
        s += b;
    }
    return s + extra;
}

// A pair record of device i (local P-VOL unless `swap`), with further attributes.
inline std::string exec_pair(int i, const char *attrs, bool swap = false)
{
    char b[256];
    if (!swap)
        snprintf(b, sizeof b, "pair pserial=64015 pldev=%d sserial=64016 sldev=%d mu=h0 %s\n", 256 + i,
                 512 + i, attrs);
    else
        snprintf(b, sizeof b, "pair pserial=64016 pldev=%d sserial=64015 sldev=%d mu=h0 %s\n", 512 + i,
                 256 + i, attrs);
    return b;
}

class exec_test : public ::testing::Test {
  protected:
    std::unique_ptr<mgr_fixture> mgr;
    // The executor's sleeps and time-outs run on a fake clock; the stand-in manager shares
    // it, which the few devices of these worlds allow.
    std::unique_ptr<fake_clock> clk;
    log_capture log;
    pairop_rec op{};

    void start(const std::string &world)
    {
        mgr = std::make_unique<mgr_fixture>(world);
        ASSERT_TRUE(mgr->ok());
        clk = std::make_unique<fake_clock>();
        op.muno = -1;
        op.target = PO_TGT_GROUP;
        op.type = 2;
        op.pside = 1;
        op.fence = FENCE_DATA;
        op.timeout = -1;
        op.reqarg1 = 1;
        strcpy(op.group, "G1");
    }
    void TearDown() override
    {
        // The manager's threads read the clock until they are stopped.
        mgr.reset();
        clk.reset();
        dbg_mgrinfo = 0;
    }
    sim_model &model() { return mgr->model; }
    // The model's pair of local LDEV 256 + i under MU# h0; null when SMPL.
    const sim_pairvol *lpair(int i)
    {
        std::lock_guard<std::mutex> lk(model().mu);
        return sim_pair_get(model(), 64015, 256 + i, 64);
    }
    int lstatus(int i)
    {
        const sim_pairvol *pv = lpair(i);
        return pv ? pv->status : SIM_SMPL;
    }
    uint64_t reads()
    {
        std::lock_guard<std::mutex> lk(model().mu);
        return model().status_reads;
    }
    // Makes every later request of an operation kind fail (the model's fault records).
    void fail_op(const char *opname, int rc)
    {
        std::lock_guard<std::mutex> lk(model().mu);
        sim_fault f;
        f.op = opname;
        f.rc = rc;
        model().faults.push_back(f);
    }
    bool logged(const std::string &text) const { return log.lines().find(text) != std::string::npos; }
};
