// The world of the split, delete and Q-marker commit tests: the array model behind the
// stand-in manager on a thread, a fake clock for every pause and status poll, and an
// operation record for group G1.
//
// Device d<i> of G1 lives on local array 64015 + 2 * (i % arrays) as LDEV 256 + i and is
// paired (when the test adds a pair) with LDEV 512 + i of remote array 64016 + 2 * (i %
// arrays) at the paired site (instance 1). So `arrays` local arrays each hold one journal
// node of the group context.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lib/qarndg_dbg.h"
#include "pairop/pairexec.h"
#include "pairop/pairop.h"
#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"
#include "tests/support/fakeclock.h"

inline uint32_t m_lserial(int i, int arrays) { return 64015u + 2u * uint32_t(i % arrays); }
inline uint32_t m_rserial(int i, int arrays) { return 64016u + 2u * uint32_t(i % arrays); }

// Arrays, instances, group G1 at both sites (with the group attributes given) and n devices.
inline std::string m_world(int n, int arrays, const char *grpattrs = "")
{
    std::string s, lunits, runits;
    char b[512];
    for (int a = 0; a < arrays; ++a) {
        snprintf(b, sizeof b, "array serial=%u type=7\narray serial=%u type=7\n", m_lserial(a, arrays),
                 m_rserial(a, arrays));
        s += b;
        lunits += (a ? "," : "") + std::to_string(m_lserial(a, arrays));
        runits += (a ? "," : "") + std::to_string(m_rserial(a, arrays));
    }
    s += "instance units=" + lunits + "\ninstance inst=1 units=" + runits + "\n";
    s += std::string("group name=G1 ") + grpattrs + "\ngroup name=G1 inst=1 " + grpattrs + "\n";
    for (int i = 0; i < n; ++i) {
        snprintf(b, sizeof b,
                 "ldev serial=%u ldev=%d port=1 tid=0 lun=%d\n"
                 "ldev serial=%u ldev=%d port=2 tid=0 lun=%d\n"
                 "dev group=G1 name=d%d serial=%u ldev=%d\n"
                 "dev group=G1 inst=1 name=d%d serial=%u ldev=%d\n",
                 m_lserial(i, arrays), 256 + i, i, m_rserial(i, arrays), 512 + i, i, i, m_lserial(i, arrays),
                 256 + i, i, m_rserial(i, arrays), 512 + i);
        s += b;
    }
    return s;
}

// The pair of device i: the local volume is the P-VOL unless `swap`.
inline std::string m_pair(int i, int arrays, const char *attrs, bool swap = false)
{
    char b[256];
    if (!swap)
        snprintf(b, sizeof b, "pair pserial=%u pldev=%d sserial=%u sldev=%d mu=h0 %s\n", m_lserial(i, arrays),
                 256 + i, m_rserial(i, arrays), 512 + i, attrs);
    else
        snprintf(b, sizeof b, "pair pserial=%u pldev=%d sserial=%u sldev=%d mu=h0 %s\n", m_rserial(i, arrays),
                 512 + i, m_lserial(i, arrays), 256 + i, attrs);
    return b;
}

class mexec_test : public ::testing::Test {
  protected:
    fake_clock clk;
    std::unique_ptr<mgr_fixture> mgr;
    log_capture log;
    pairop_rec op{};

    void start(const std::string &world)
    {
        mgr = std::make_unique<mgr_fixture>(world);
        ASSERT_TRUE(mgr->ok());
        op.muno = -1;
        op.target = PO_TGT_GROUP;
        op.type = 6;
        op.pside = 1;
        op.timeout = -1;
        op.reqarg1 = 1;
        strcpy(op.group, "G1");
    }
    void TearDown() override
    {
        mgr.reset();
        dbg_mgrinfo = 0;
    }
    sim_model &model() { return mgr->model; }
    int status(uint32_t serial, int ldev)
    {
        std::lock_guard<std::mutex> lk(model().mu);
        const sim_pairvol *pv = sim_pair_get(model(), serial, ldev, 64);
        return pv ? pv->status : SIM_SMPL;
    }
    // Model statuses of device i's local and remote volumes.
    int lstatus(int i, int arrays = 1) { return status(m_lserial(i, arrays), 256 + i); }
    int rstatus(int i, int arrays = 1) { return status(m_rserial(i, arrays), 512 + i); }
    void fail_op(const char *opname, int rc, uint32_t serial = 0)
    {
        std::lock_guard<std::mutex> lk(model().mu);
        sim_fault f;
        f.op = opname;
        f.rc = rc;
        f.serial = serial;
        model().faults.push_back(f);
    }
    // The Q-marker state of CTG `ctg` on an array.
    sim_ctqm ctqm(uint32_t serial, int ctg)
    {
        std::lock_guard<std::mutex> lk(model().mu);
        return model().arrays[serial].ext.ctqms[ctg];
    }
    bool logged(const std::string &text) const { return log.lines().find(text) != std::string::npos; }
    int run() { return pairop_exec("sitegrab", &op); }

    // A world of one device, with the pair of the attributes given (none when null; the
    // remote volume is the P-VOL when swap), started; with drop_remote the remote volume's
    // half of the pair is already gone.
    void start_one(const char *pair, bool swap, bool drop_remote)
    {
        std::string w = m_world(1, 1);
        if (pair) w += m_pair(0, 1, pair, swap);
        start(w);
        if (drop_remote) {
            std::lock_guard<std::mutex> lk(model().mu);
            model().arrays[64016].ldevs[512].pairs.erase(64);
        }
    }
    // Runs the operation: its result, the model statuses of the device's two volumes
    // afterwards, and a line its log holds (not checked when empty).
    void expect_run(int rc, int lstat, int rstat, const char *line)
    {
        EXPECT_EQ(run(), rc) << log.lines();
        EXPECT_EQ(lstatus(0), lstat);
        EXPECT_EQ(rstatus(0), rstat);
        if (*line) {
            EXPECT_TRUE(logged(line)) << log.lines();
        }
    }
};
