// sitegrab and siteyield step machines against scripted volume checks, currency checks and
// executor results: which operations run in which order with which fields, what they print
// and log, and the result. The end-to-end tests run the same commands against the model.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "cmd/takeover.h"
#include "lib/qarnmdc.h"
#include "tests/cmd/cmdworld.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"

namespace {

// A volume-check answer: the body's result and the reply fields it copies.
struct vol {
    int rc; // 1 SMPL, 2 P-VOL, 3 S-VOL, or a negative code (no reply copied)
    // The members follow the order used by the short initialisers below: {2, S_PAIR, 4, 0x84, 9,
    // 0, 3} is a P-VOL in PAIR with fence 4, pace 0x84, CTGID 9, minap 0 and journal 3. Changing
    // the order would silently change the meaning of those rows.
    uint32_t status = 0;
    int fence = 0;
    int pace = 0;
    int ctgid = 0;
    int minap = 0;
    int jid = 0;
    int volflags = 0;
};

// Each state is a bit of its own, so a test can also look for one inside a mask, as sequence_a
// does with the wait's wstatus.
constexpr uint32_t S_SMPL = 0x1, S_COPY = 0x2, S_PAIR = 0x4, S_PSUE = 0x100, S_SSWS = 0x4000;

// What the scripted world answers and what it saw.
struct script {
    // A check whose key is missing here answers -17, so a step that reads a volume nobody scripted
    // shows up as an error. The key "wait" is the exception: without it the wait succeeds with 0.
    std::map<std::string, vol> checks; // key: group/l|r/mun, or "wait"
    // Answers of a key's later checks, in order; past them the first answer again.
    std::map<std::string, std::vector<vol>> later;
    // Counts the checks made under each key and so picks the entry of later. It has to start from
    // zero with every run, which is one reason why tests that run several times assign a new
    // script{} first.
    std::map<std::string, int> asked;
    std::vector<int> execrc;           // results of the executor calls, in call order (0 after)
    int curchk = 0;
    // Laid out as hver << 8 | mver, so the default 0x0900 is hver 9, mver 0. Tests that leave it
    // alone therefore get the steps of a newer array, 17 and 15 instead of 8 and 2.
    int micro = 0x0900;
    int grpinfo_rc = 0;

    // Each record is copied as the executor received it, before the fake writes anything back.
    // Flags found here were set by the code under test.
    std::vector<pairop_rec> ops;
    std::vector<evt_cmdrec> waits;
    // Every token ends with a space. C:key is a volume check, F a currency check, W the wait and a
    // number the type of an operation.
    std::string trail; // the operations and checks in order
    int checks_made = 0;
    int curchks = 0;
    std::vector<int> msgon_seen; // the message setting at each operation
};
// The hooks are plain functions without a context argument, so they reach the running fixture
// through this pointer. Assigning s = script{} in a test keeps the address, and the pointer stays
// good across such a reset.
script *S = nullptr;

// Names the cases of a table by their name field.
struct case_name {
    template <class P> std::string operator()(const ::testing::TestParamInfo<P> &p) const
    {
        return p.param.name;
    }
};

// The flag EVT_F_RMTCHK decides between the two sides, and the mirror number is written as it
// stands. A local check of G1 without a mirror gives "G1/l/-1", a remote check of G2 under mirror
// 65 gives "G2/r/65".
std::string check_key(const evt_cmdrec *r)
{
    return std::string(r->group) + ((r->flags & EVT_F_RMTCHK) ? "/r/" : "/l/") + std::to_string(r->mun);
}

// Stands in for both uses of the volume check: the wait, recognised by its command, and an
// ordinary check that fills in reply fields. The trail is extended before the answer is looked up,
// so failing checks are recorded too.
int fake_volreq(const char *, evt_cmdrec *r)
{
    S->checks_made++;
    if (r->command == EVT_DUOEXPECT) {
        // The whole record is kept, because the siteyield tests look at the group, timeout, side
        // and status mask of the wait and not just at the fact that it happened.
        S->waits.push_back(*r);
        S->trail += "W ";
        auto it = S->checks.find("wait");
        return it == S->checks.end() ? 0 : it->second.rc;
    }
    const std::string key = check_key(r);
    S->trail += "C:" + key + " ";
    auto it = S->checks.find(key);
    if (it == S->checks.end()) return -17;
    // The first check of a key sees nth 0 and takes the answer in checks. With one entry in later,
    // the second check (nth 1) takes later[0], and the third (nth 2, more than the size 1) falls
    // back to the first answer.
    const int nth = S->asked[key]++;
    auto lt = S->later.find(key);
    const bool again = nth > 0 && lt != S->later.end() && size_t(nth) <= lt->second.size();
    const vol &v = again ? lt->second[size_t(nth) - 1] : it->second;
    // A failed check returns before any field is copied, so the caller's record keeps what it
    // held, and the code under test cannot draw a state from a failed answer.
    if (v.rc < 0) return v.rc;
    // The reply fields are narrowed to the width of the record. The paces used here, such as 131
    // (0x83) or 0x85, fit into the eight bits and keep their high bit.
    r->attr = static_cast<uint8_t>(v.rc);
    r->status = static_cast<int32_t>(v.status);
    r->fence = static_cast<uint8_t>(v.fence);
    r->pace = static_cast<uint8_t>(v.pace);
    r->ctgid = static_cast<uint8_t>(v.ctgid);
    r->minap = static_cast<uint8_t>(v.minap);
    r->jid = static_cast<uint8_t>(v.jid);
    r->volflags = static_cast<uint8_t>(v.volflags);
    return v.rc;
}

int fake_curchk(const char *, evt_cmdrec *r, int mode)
{
    // The expectations are placed inside the fake so that they hold for every run that gets as far
    // as a currency check, whichever test started it.
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(r->command, EVT_DUOFRESH);
    S->curchks++;
    S->trail += "F ";
    return S->curchk;
}

int fake_grpinfo(const char *, grp_info *info)
{
    // Just the microcode level is filled in. The choice between the suspend and resync steps and
    // the delete and create steps depends on it.
    info->micro = S->micro;
    return S->grpinfo_rc;
}

// Records the operation and then answers from execrc by call number. The order matters: the copy
// in ops is taken first, so the flag written back at the end is seen by the caller's later steps
// and not by a test that reads this operation.
int fake_exec(const char *, pairop_rec *op)
{
    S->ops.push_back(*op);
    // Sampled during the call, because sitegrab turns the messages off around its operations and
    // has restored the setting by the time a test could look at it.
    S->msgon_seen.push_back(ctl_msgon);
    S->trail += std::to_string(op->type);
    // The default mirror -1 and the default group G1 are left out to keep the trails short. Type
    // 108 on mirror 66 of G1 becomes "108@66", and type 8 on G2 without a mirror becomes "8/G2".
    if (op->muno != -1) S->trail.append("@").append(std::to_string(op->muno));
    if (std::strcmp(op->group, "G1") != 0) S->trail += std::string("/") + op->group;
    S->trail += " ";
    // The record has already been pushed, so size() - 1 is the index of this call. Calls beyond
    // the end of execrc succeed: with {-22} the first operation fails and the second returns 0.
    const size_t n = S->ops.size() - 1;
    const int rc = n < S->execrc.size() ? S->execrc[n] : 0;
    // The flag is written back on success alone. A caller that reuses one record for the next step
    // has to clear it, which falls_back_to_the_svol_side_deletes checks.
    if (rc == 0 && (op->type == 13 || op->type == 8 || op->type == 9))
        op->flags |= PO_LOCAL; // as the executors write it back on their local paths
    return rc;
}

// Base fixture for both commands. It puts the fakes into the hook table, prepares two command
// records for G1 and G2, and keeps the output, the error text and the log of the latest run for
// the tests to compare.
class takeover : public cmd_world {
  protected:
    takeover()
    {
        // The pointer is set before the hooks are installed, so a hook never runs without a script
        // behind it. The destructor goes the other way and clears the pointer last.
        S = &s;
        tko = {fake_volreq, fake_curchk, fake_grpinfo, fake_exec};
        ctl_msgon = 1;
        r = &evt_cmd[0];
        r->mun = -1;
        // With -1 and no EVT_F_TIMEOUT the record stands for a command given without a timeout. A
        // test that wants one has to set both the flag and the value.
        r->timeout = r->interval = -1;
        r->tkind = EVT_TK_GROUP;
        std::strcpy(r->group, "G1");
        r->flags = EVT_F_GROUP;
        // The second record is a copy taken after the first one is filled, so the two differ in
        // the group name alone. siteyield gets a pointer to the first record and finds its second
        // group here.
        evt_cmd[1] = evt_cmd[0];
        std::strcpy(evt_cmd[1].group, "G2");
    }
    ~takeover() override
    {
        tko_reset();
        S = nullptr;
    }
    // Runs one command body with both output streams captured. Both captures have to be ended
    // after each run, since gtest does not allow a second capture of a stream that is still being
    // captured. The log is read afterwards so that it includes the lines of this run.
    int run(int (*body)(const char *, evt_cmdrec *), const char *prog)
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int rc = body(prog, r);
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        log = logs.text();
        return rc;
    }
    std::string trail() const
    {
        // Works on a copy and drops the space after the last token, so the expected strings can be
        // written without one. The empty trail is checked first because pop_back on an empty
        // string is undefined.
        std::string t = s.trail;
        if (!t.empty()) t.pop_back();
        return t;
    }

    fake_clock clock;
    log_capture logs;
    script s;
    evt_cmdrec *r = nullptr;
    std::string out, err, log;
};

// ---------------------------------------------------------------------------------------
// sitegrab: the decision table

struct grab_case {
    // One row of the table: the start state and options, the results the fakes give, and what must
    // be seen afterwards. Members with a default may be left out of a row, and micro, trail,
    // result, out and err are given in each.
    const char *name;
    uint32_t opts = 0; // EVT_F_SVOLTKO, EVT_F_SVOLTKO2, EVT_F_LOCAL, EVT_F_TIMEOUT
    vol local;
    // With rc 0 the table test adds no remote key. If the command asked the remote side all the
    // same, it would get -17 and leave a "/r/" token in the trail, so such a row also proves that
    // the remote side is not read.
    vol remote = {}; // rc 0: no remote answer scripted
    int micro;       // hver << 8 | mver
    std::vector<int> execrc = {};
    int curchk = 0;
    const char *trail; // checks, currency checks and operations in order
    // Negative values are error codes and 0 means nothing had to be done. The positive ones name
    // the takeover: 1 swap, 2 SVOL_SMPL, 3 PVOL_SMPL, 4 PVOL_PSUE, 5 SVOL_SSUS.
    int result;
    const char *out; // standard output, exactly
    // Compared as a part of standard error, unlike out, so a row can quote the line that matters.
    // The empty string is the strict case and demands that nothing was printed.
    const char *err; // a line standard error must hold ("" none at all)
    const char *log = nullptr; // a text the command log must hold, or null
};

// Names a case in test listings.
void PrintTo(const grab_case &c, std::ostream *os) { *os << c.name; }

const vol PAIRP{2, S_PAIR, 2, 131};     // local P-VOL in PAIR, fence DATA
const vol PSUEP{2, S_PSUE, 2, 131};     // local P-VOL in PSUE, fence DATA
const vol PAIRS{3, S_PAIR, 2, 131};     // local S-VOL in PAIR, fence DATA
// The pace differs from the local 131 on purpose. It lets a test tell which side's pace was used:
// the advice after a failed swap resync says "-c 5" for 0x85, so it comes from the remote P-VOL.
const vol RPVOL{2, S_PAIR, 2, 0x85, 7}; // remote P-VOL in PAIR, pace 5
// Differs from RPVOL in the COPY state alone. That is enough to keep sitegrab from swapping
// directly and to send it through the currency check first.
const vol RCOPY{2, S_COPY, 2, 0x85, 7};
const vol RSVOL{3, S_PAIR, 2};
const vol RSMPL{1, S_SMPL};
// Short names for the options of the table. SO and SS skip the remote check for a local S-VOL; on
// a newer array SO goes on from the suspend to the swap resync, while SS stops after the suspend
// with result 5.
constexpr uint32_t SS = EVT_F_SVOLTKO2, SO = EVT_F_SVOLTKO, LO = EVT_F_LOCAL;


// In the trails 13 is the PVOL_PSUE step, 8 the delete to simplex, 9 the S-VOL-side delete, 17 the
// S-VOL suspend, 15 the swap resync and 2 the create. SwapOldArray at micro 0x200 runs 8 then 2,
// and SwapNewArray at 0x300 runs 17 then 15 for the same pair. A failing step often leads to a
// weaker takeover: {0, -16} on the newer array fails the resync, and the result is 5 because the
// suspend before it succeeded. On the older one the same codes end in 9 and result 2.
const grab_case GRAB_CASES[] = {
    {.name = "SmplRemotePvolNothing",
     .local = {1, S_SMPL},
     .remote = RPVOL,
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1",
     .result = 0,
     .out = "",
     .err = ""},
    {.name = "SmplRemoteSmpl",
     .local = {1, S_SMPL},
     .remote = RSMPL,
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1",
     .result = -33,
     .out = "",
     .err = "G1x : Volstat is SMPL<->SMPL ...To be confirmed.\n"},
    {.name = "SmplRemoteError",
     .local = {1, S_SMPL},
     .remote = {-19},
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1",
     .result = -19,
     .out = "",
     .err = "G1x : Volstat(SMPL<->Remote) check error.\n"},
    {.name = "SvolTakeoverOnPvol",
     .opts = SO,
     .local = PAIRP,
     .micro = 0x300,
     .trail = "C:G1/l/-1",
     .result = -32,
     .out = "",
     .err = "G1x : Volstat is PVOL ...To be confirmed.\n"},
    {.name = "SvolTakeoverOnSmpl",
     .opts = SS,
     .local = {1, S_SMPL},
     .micro = 0x300,
     .trail = "C:G1/l/-1",
     .result = -32,
     .out = "",
     .err = "G1x : Volstat is SMPL ...To be confirmed.\n"},
    {.name = "LocalOnSvol",
     .opts = LO,
     .local = PAIRS,
     .micro = 0x300,
     .trail = "C:G1/l/-1",
     .result = -32,
     .out = "",
     .err = "G1x : Volstat is SVOL ...To be confirmed.\n"},
    {.name = "LocalOnSmpl",
     .opts = LO,
     .local = {1, S_SMPL},
     .micro = 0x300,
     .trail = "C:G1/l/-1",
     .result = -32,
     .out = "",
     .err = "G1x : Volstat is SMPL ...To be confirmed.\n"},
    {.name = "LocalCheckFails",
     .local = {-17},
     .micro = 0x300,
     .trail = "C:G1/l/-1",
     .result = -17,
     .out = "",
     .err = "G1x : Volstat(Local) check error.\n"},
    {.name = "AsyncWithoutTimeout",
     .local = {3, S_PAIR, 4},
     .micro = 0x300,
     .trail = "C:G1/l/-1",
     .result = -2,
     .out = "",
     .err = "G1x: requires '-t <timeout>' as argument\n"},
    // Local P-VOL.
    {.name = "PvolRemoteSmpl",
     .local = PSUEP,
     .remote = RSMPL,
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1",
     .result = -33,
     .out = "",
     .err = "G1x : Volstat is PVOL<->SMPL ...To be confirmed.\n"},
    {.name = "PvolRemoteError",
     .local = PSUEP,
     .remote = {-16},
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1",
     .result = -16,
     .out = "",
     .err = "G1x : Volstat(PVOL<->Remote) check error.\n"},
    {.name = "PvolNotPsueCandidate",
     .local = PAIRP,
     .remote = RSVOL,
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1",
     .result = 0,
     .out = "",
     .err = ""},
    {.name = "PvolFenceNeverNotCandidate",
     .local = {2, S_PSUE, 0},
     .remote = RSVOL,
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1",
     .result = 0,
     .out = "",
     .err = ""},
    {.name = "PvolPsue",
     .local = PSUEP,
     .remote = RSVOL,
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1 13",
     .result = 4,
     .out = "G1x : PVOL_PSUE-Takeover done.\n",
     .err = ""},
    {.name = "PvolPsueRemoteUnreachable19",
     .local = PSUEP,
     .remote = {-19},
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1 13",
     .result = 4,
     .out = "G1x : PVOL_PSUE-Takeover done.\n",
     .err = ""},
    {.name = "PvolPsueRemoteUnreachable14",
     .local = PSUEP,
     .remote = {-14},
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1 13",
     .result = 4,
     .out = "G1x : PVOL_PSUE-Takeover done.\n",
     .err = ""},
    {.name = "PvolMinapZeroIsCandidate",
     .opts = LO,
     .local = {2, S_PAIR, 1, 131, 0, 1},
     .micro = 0x300,
     .trail = "C:G1/l/-1 13",
     .result = 4,
     .out = "G1x : PVOL_PSUE-Takeover done.\n",
     .err = ""},
    {.name = "PvolPsueFailsGoesSmpl",
     .local = PSUEP,
     .remote = RSVOL,
     .micro = 0x300,
     .execrc = {-22},
     .trail = "C:G1/l/-1 C:G1/r/-1 13 8",
     .result = 3,
     .out = "G1x : PVOL_SMPL-Takeover done.\n",
     .err = "",
     .log = "G1x : duobreak(PVOL_PSUE) execution error(rc = -22).Go to PVOL-SMPL-takeover.\n"},
    {.name = "PvolOldArraySkipsPsue",
     .local = PSUEP,
     .remote = RSVOL,
     .micro = 0x0002,
     .trail = "C:G1/l/-1 C:G1/r/-1 8",
     .result = 3,
     .out = "G1x : PVOL_SMPL-Takeover done.\n",
     .err = ""},
    {.name = "PvolSmplFails",
     .opts = LO,
     .local = PSUEP,
     .micro = 0x0003,
     .execrc = {-16},
     .trail = "C:G1/l/-1 8",
     .result = -16,
     .out = "",
     .err = "G1x : duobreak(PVOL_SMPL) execution error(rc = -16).\n",
     .log = "G1x : duobreak(PVOL_SMPL) execution error(rc = -16).\n"},
    {.name = "PvolBothFail",
     .local = PSUEP,
     .remote = RSVOL,
     .micro = 0x300,
     .execrc = {-22, -16},
     .trail = "C:G1/l/-1 C:G1/r/-1 13 8",
     .result = -16,
     .out = "",
     .err = "G1x : duobreak(PVOL_SMPL) execution error(rc = -16).\n"},
    // Local S-VOL.
    {.name = "SvolOnlySswsNothing",
     .local = {3, S_SSWS, 2},
     .micro = 0x300,
     .trail = "C:G1/l/-1",
     .result = 0,
     .out = "",
     .err = ""},
    {.name = "SvolOnlySswsNothingWithS",
     .opts = SO,
     .local = {3, S_SSWS, 2},
     .micro = 0x300,
     .trail = "C:G1/l/-1",
     .result = 0,
     .out = "",
     .err = ""},
    {.name = "SvolOnlySswsNothingWithL",
     .opts = LO,
     .local = {3, S_SSWS, 2},
     .micro = 0x300,
     .trail = "C:G1/l/-1",
     .result = 0,
     .out = "",
     .err = ""},
    {.name = "SvolRemoteError",
     .local = PAIRS,
     .remote = {-16},
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1",
     .result = -16,
     .out = "",
     .err = "G1x : Volstat(SVOL<->Remote) check error.\n"},
    {.name = "SwapOldArray",
     .local = PAIRS,
     .remote = RPVOL,
     .micro = 0x200,
     .trail = "C:G1/l/-1 C:G1/r/-1 8 2",
     .result = 1,
     .out = "G1x : Swap-Takeover done.\n",
     .err = ""},
    {.name = "SwapNewArray",
     .local = PAIRS,
     .remote = RPVOL,
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1 17 15",
     .result = 1,
     .out = "G1x : Swap-Takeover done.\n",
     .err = ""},
    {.name = "SwapResyncFails",
     .local = PAIRS,
     .remote = RPVOL,
     .micro = 0x300,
     .execrc = {0, -16},
     .trail = "C:G1/l/-1 C:G1/r/-1 17 15",
     .result = 5,
     .out = "G1x :\nAfter the recovery from failure(e.g. FC link down),you have to re-synchronize "
            "original PVOL based on SVOL using\n 'duomend -g G1 -swaps -c 5' while APP has be running "
            "on this HOST for Fast Failback Performance.\n\nG1x : SVOL_SSUS-Takeover done.\n",
     .err = "",
     .log = "G1x : duomend has been failed at error code(-16) on '-swaps' operation"},
    {.name = "SwapResyncFailsAsync",
     .opts = EVT_F_TIMEOUT,
     .local = {3, S_PAIR, 4, 131},
     .remote = {2, S_PAIR, 4, 0x82, 3},
     .micro = 0x300,
     .execrc = {0, -16},
     .trail = "C:G1/l/-1 C:G1/r/-1 17 15",
     .result = 5,
     .out = "G1x :\nNon-transmitted data which remains in P-VOL may not be transfered completely by "
            "reason of FC link down and/or site failure,but a Data Consistency of S-VOL is "
            "guaranteed.\nAfter the recovery from failure(e.g. FC link down),you have to "
            "re-synchronize original PVOL based on SVOL using\n 'duomend -g G1 -swaps -c 2' while APP "
            "has be running on this HOST for Fast Failback Performance.\n\nG1x : SVOL_SSUS-Takeover "
            "done.\n",
     .err = ""},
    {.name = "RecreateRetriesAsSimplex",
     .local = PAIRS,
     .remote = RPVOL,
     .micro = 0x200,
     .execrc = {0, -35, 0},
     .trail = "C:G1/l/-1 C:G1/r/-1 8 2 C:G1/l/-1 8",
     .result = 2,
     .out = "G1x : SVOL_SMPL-Takeover done.\n",
     .err = "",
     .log = "G1x : duoform execution error(rc = -35). Retry for PVOL-simplex.\n"},
    {.name = "RecreateFailsGoesSvolTakeover",
     .local = PAIRS,
     .remote = RPVOL,
     .micro = 0x200,
     .execrc = {0, -16},
     .trail = "C:G1/l/-1 C:G1/r/-1 8 2 9",
     .result = 2,
     .out = "G1x : SVOL_SMPL-Takeover done.\n",
     .err = "",
     .log = "G1x : duoform execution error(rc = -16). Go to SVOL-takeover.\n"},
    {.name = "RecreateRetryDeleteFails",
     .local = PAIRS,
     .remote = RPVOL,
     .micro = 0x200,
     .execrc = {0, -19, -28},
     .trail = "C:G1/l/-1 C:G1/r/-1 8 2 C:G1/l/-1 8",
     .result = -28,
     .out = "",
     .err = "G1x : duobreak execution error.Retry failed for PVOL-simplex.\n"},
    {.name = "PvolSimplexFailsGoesSvolTakeover",
     .local = PAIRS,
     .remote = RPVOL,
     .micro = 0x200,
     .execrc = {-16},
     .trail = "C:G1/l/-1 C:G1/r/-1 8 9",
     .result = 2,
     .out = "G1x : SVOL_SMPL-Takeover done.\n",
     .err = "",
     .log = "G1x : duobreak execution error(rc = -16). Go to SVOL-takeover.\n"},
    {.name = "PvolSimplexAsyncTimeout",
     .opts = EVT_F_TIMEOUT,
     .local = {3, S_PAIR, 4},
     .remote = {2, S_PAIR, 4, 0x83, 1},
     .micro = 0x200,
     .execrc = {-23},
     .trail = "C:G1/l/-1 C:G1/r/-1 8",
     .result = -23,
     .out = "",
     .err = "G1x : duobreak execution error.Failed with for PVOL-simplex.\n",
     .log = "G1x : duobreak execution error(rc = -23). Failed with Timeout for PVOL-simplex.\n"},
    {.name = "SvolRemoteUnreachableNew",
     .local = PAIRS,
     .remote = {-14},
     .micro = 0x300,
     .trail = "C:G1/l/-1 C:G1/r/-1 F 17 15",
     .result = 1,
     .out = "G1x : Swap-Takeover done.\n",
     .err = ""},
    {.name = "SvolRemoteCopyOld",
     .local = PAIRS,
     .remote = RCOPY,
     .micro = 0x200,
     .trail = "C:G1/l/-1 C:G1/r/-1 F 9",
     .result = 2,
     .out = "G1x : SVOL_SMPL-Takeover done.\n",
     .err = ""},
    {.name = "SvolCurrencyErrorOld",
     .opts = SO,
     .local = PAIRS,
     .micro = 0x200,
     .curchk = -31,
     .trail = "C:G1/l/-1 F 9",
     .result = -31,
     .out = "",
     .err = "G1x : S-Vol was changed to SMPL(Currency error).\n",
     .log = "G1x : S-Vol was changed to SMPL(Currency error).\n"},
    {.name = "SvolSmplFails",
     .opts = SO,
     .local = PAIRS,
     .micro = 0x200,
     .execrc = {-16},
     .trail = "C:G1/l/-1 F 9",
     .result = -16,
     .out = "",
     .err = "G1x : duobreak(SVOL_SMPL) execution error.\n"},
    {.name = "SvolCurrencyErrorNew",
     .opts = SO,
     .local = PAIRS,
     .micro = 0x300,
     .curchk = -31,
     .trail = "C:G1/l/-1 F 17",
     .result = -31,
     .out = "",
     .err = "G1x : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL Currency by "
            "reference to the following log file.\n",
     .log = "G1x : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL Currency.\n"},
    {.name = "SvolCurrencyErrorSuspendFails",
     .opts = SO,
     .local = PAIRS,
     .micro = 0x300,
     .execrc = {-16},
     .curchk = -31,
     .trail = "C:G1/l/-1 F 17",
     .result = -31,
     .out = "",
     .err = "G1x : S-Vol has been no changed to 'SSUS' state due to inconsistent state(COPY "
            "state).\n",
     .log = "G1x : duobreak(SVOL_SSUS) has been failed at error code(-16) due to 'COPY' state.\n"},
    {.name = "SvolCurrencyCheckFails",
     .opts = SO,
     .local = PAIRS,
     .micro = 0x300,
     .curchk = -17,
     .trail = "C:G1/l/-1 F",
     .result = -17,
     .out = "",
     .err = "G1x : duofresh error.\n"},
    {.name = "SvolSsOnNewArray",
     .opts = SS,
     .local = PAIRS,
     .micro = 0x300,
     .trail = "C:G1/l/-1 F 17",
     .result = 5,
     .out = "G1x : SVOL_SSUS-Takeover done.\n",
     .err = ""},
    {.name = "SvolSOnNewArray",
     .opts = SO,
     .local = PAIRS,
     .micro = 0x300,
     .trail = "C:G1/l/-1 F 17 15",
     .result = 1,
     .out = "G1x : Swap-Takeover done.\n",
     .err = ""},
    {.name = "SvolSsOnOldArray",
     .opts = SS,
     .local = PAIRS,
     .micro = 0x200,
     .trail = "C:G1/l/-1 F 9",
     .result = 2,
     .out = "G1x : SVOL_SMPL-Takeover done.\n",
     .err = ""},
    {.name = "SuspendRetriedOnceOnPsue",
     .local = PAIRS,
     .remote = RPVOL,
     .micro = 0x300,
     .execrc = {-22, -22},
     .trail = "C:G1/l/-1 C:G1/r/-1 17 17",
     .result = -22,
     .out = "",
     .err = "G1x : duobreak(SVOL_SSUS) has been failed at error code(-22),but SVOL has a Data "
            "Consistency.\n",
     .log = "I make an attempt to do re_try for recovery of micro code problem.\n"},
    {.name = "SuspendRetrySucceeds",
     .local = PAIRS,
     .remote = RPVOL,
     .micro = 0x300,
     .execrc = {-22, 0},
     .trail = "C:G1/l/-1 C:G1/r/-1 17 17 15",
     .result = 1,
     .out = "G1x : Swap-Takeover done.\n",
     .err = ""},
    {.name = "SuspendOtherFailure",
     .opts = SS,
     .local = PAIRS,
     .micro = 0x300,
     .execrc = {-16},
     .trail = "C:G1/l/-1 F 17",
     .result = -16,
     .out = "",
     .err = "G1x : duobreak(SVOL_SSUS) has been failed at error code(-16),but SVOL has a Data "
            "Consistency.\n"},
};

class sitegrab_table : public takeover, public ::testing::WithParamInterface<grab_case> {};

// Plays one row and compares the result, the trail and the outputs. The trail comparison is exact,
// so an additional check or a step in another order fails the row even when the result is right.
TEST_P(sitegrab_table, runs_the_steps_of_its_case)
{
    const grab_case &c = GetParam();
    // The options are added to the EVT_F_GROUP set by the fixture, which has to stay for the
    // command to work on the whole group.
    r->flags |= c.opts;
    // Timeouts count hundredths of a second, so 3000 is the 30 seconds that the timeout advice
    // prints.
    if (c.opts & EVT_F_TIMEOUT) r->timeout = 3000;
    s.checks["G1/l/-1"] = c.local;
    if (c.remote.rc != 0) s.checks["G1/r/-1"] = c.remote;
    s.micro = c.micro;
    s.execrc = c.execrc;
    s.curchk = c.curchk;
    EXPECT_EQ(run(sitegrab_run, "G1x"), c.result);
    EXPECT_EQ(trail(), c.trail);
    EXPECT_EQ(out, c.out);
    if (*c.err) {
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    } else {
        EXPECT_EQ(err, "");
    }
    if (c.log) {
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // Whatever way the command ends, early errors included, the caller's message setting must be
    // back.
    EXPECT_EQ(ctl_msgon, 1);
}

INSTANTIATE_TEST_SUITE_P(cases, sitegrab_table, ::testing::ValuesIn(GRAB_CASES), case_name());

// ---------------------------------------------------------------------------------------
// sitegrab: the fields of the operations

TEST_F(takeover, sitegrab_sets_up_the_record_and_turns_messages_off_inside)
{
    // A single pair volume is chosen instead of the group, to show that the target kind and the
    // volume name reach the operation along with the group.
    r->tkind = EVT_TK_PAIRVOL;
    std::strcpy(r->pairvol, "vol7");
    r->copymode = 0;
    s.checks["G1/l/-1"] = PAIRS;
    s.checks["G1/r/-1"] = RPVOL;
    ASSERT_EQ(run(sitegrab_run, "sitegrab"), 1);
    ASSERT_EQ(s.ops.size(), 2u);
    // One entry for the suspend and one for the resync: both ran with messages off, although the
    // fixture had them on.
    EXPECT_EQ(s.msgon_seen, (std::vector<int>{0, 0}));
    const pairop_rec &op = s.ops[0];
    EXPECT_EQ(op.target, EVT_TK_PAIRVOL);
    EXPECT_STREQ(op.group, "G1");
    EXPECT_STREQ(op.volume, "vol7");
    EXPECT_EQ(op.muno, -1);
    EXPECT_EQ(op.timeout, -1); // a synchronous fence
    EXPECT_EQ(r->timeout, -1);
    EXPECT_EQ(ctl_msgon, 1);
    // The swap resync takes the remote P-VOL's pace.
    EXPECT_EQ(s.ops[1].pace, 0x85);
    EXPECT_EQ(s.ops[1].reqarg1, 1);
}

// Pins which fences take a timeout. The options force the S-VOL path with a single suspend and
// result 5, so the timeout can be read from the one operation there is.
TEST_F(takeover, sitegrab_timeout_follows_the_fence)
{
    struct row {
        int fence;
        uint32_t opts;
        int timeout;
    };
    // Fence 0 ignores the given 4500 and keeps -1, and fence 14 takes it. Fences 10 and 12 get
    // 720000, two hours, with or without a given value, and unlike fence 4 they do not insist on
    // -t: the row with fence 10 runs without it.
    for (const row &w : {row{2, 0, -1}, row{0, EVT_F_TIMEOUT, -1}, row{10, 0, 720000},
                         row{12, EVT_F_TIMEOUT, 720000}, row{14, EVT_F_TIMEOUT, 4500}}) {
        s = script{};
        r->flags = EVT_F_GROUP | EVT_F_SVOLTKO2 | w.opts;
        r->timeout = (w.opts & EVT_F_TIMEOUT) ? 4500 : -1;
        s.checks["G1/l/-1"] = {3, S_PAIR, w.fence};
        ASSERT_EQ(run(sitegrab_run, "sitegrab"), 5) << w.fence;
        ASSERT_EQ(s.ops.size(), 1u);
        EXPECT_EQ(s.ops[0].timeout, w.timeout) << w.fence;
    }
}

// Checks how a pair is created in the other direction after the delete on an older array. The
// fence code of the old pair is split into a plain fence and flags, and the CTGID goes along where
// the fence needs one.
TEST_F(takeover, sitegrab_recreates_with_the_remote_settings)
{
    struct row {
        int rfence;
        int fence;
        bool syncctg;
        bool ctg;
    };
    // Codes above 10 carry the synchronous group bit on top of the plain fence: 14 becomes fence 4
    // and 11 becomes fence 1, both with PO_SYNCCTG and PO_CTGID. Fence 4 alone takes the CTGID
    // without PO_SYNCCTG, and 1 and 2 take neither.
    for (const row &w : {row{2, 2, false, false}, row{4, 4, false, true}, row{14, 4, true, true},
                         row{11, 1, true, true}, row{1, 1, false, false}}) {
        s = script{};
        // Level 0x200 selects delete and create. With the default level the command would suspend
        // and resync, and there would be no create record to look at.
        s.micro = 0x200;
        // The timeout is given for all rows because the ones with an asynchronous fence refuse to
        // run without it.
        r->flags = EVT_F_GROUP | EVT_F_TIMEOUT;
        r->timeout = 1000;
        s.checks["G1/l/-1"] = {3, S_PAIR, w.rfence};
        s.checks["G1/r/-1"] = {2, S_PAIR, w.rfence, 0x84, 9};
        ASSERT_EQ(run(sitegrab_run, "sitegrab"), 1) << w.rfence;
        ASSERT_EQ(s.ops.size(), 2u);
        const pairop_rec &op = s.ops[1];
        EXPECT_EQ(op.type, 2);
        EXPECT_EQ(op.pside, 1);
        EXPECT_EQ(op.fence, w.fence) << w.rfence;
        EXPECT_EQ((op.flags & PO_CREATE) != 0, true);
        EXPECT_EQ((op.flags & PO_FENCECHG) != 0, true);
        EXPECT_EQ((op.flags & PO_SYNCCTG) != 0, w.syncctg) << w.rfence;
        EXPECT_EQ((op.flags & PO_CTGID) != 0, w.ctg) << w.rfence;
        // The number has a meaning in the record when PO_CTGID is set, so it is compared in those
        // rows alone.
        if (w.ctg) {
            EXPECT_EQ(op.ctgid, 9);
        }
        EXPECT_EQ(op.pace, 0x84);
        EXPECT_EQ(op.reqarg1, 1);
    }
}

// The fake adds PO_LOCAL after it has copied the record, and not at all for the failing first
// step. Both bits seen here were therefore set by sitegrab itself, which must not touch the other
// site when a P-VOL is taken over.
TEST_F(takeover, sitegrab_pvol_steps_are_local_only)
{
    s.checks["G1/l/-1"] = PSUEP;
    s.checks["G1/r/-1"] = RSVOL;
    s.execrc = {-22};
    ASSERT_EQ(run(sitegrab_run, "sitegrab"), 3);
    ASSERT_EQ(s.ops.size(), 2u);
    EXPECT_TRUE(s.ops[0].flags & PO_LOCAL);
    EXPECT_TRUE(s.ops[1].flags & PO_LOCAL);
}

// Compares the full advice text, since operators follow it step by step. The values in it are
// derived: 3000 hundredths are printed as 30 sec., and "-c 3" appears although the scripted local
// pace is 0 and no remote side is read.
TEST_F(takeover, sitegrab_swap_suspend_timeout_advice)
{
    r->flags |= EVT_F_SVOLTKO | EVT_F_TIMEOUT;
    r->timeout = 3000;
    s.checks["G1/l/-1"] = {3, S_PAIR, 4};
    s.execrc = {-23};
    ASSERT_EQ(run(sitegrab_run, "sitegrab"), -23);
    EXPECT_EQ(err,
              "sitegrab : duobreak(SVOL_SSUS) has been failed at timeout,but SVOL has a Data "
              "Consistency.\n"
              "[Explanation of a timeout value]:\nThe SVOL-takeover operation is required to "
              "copy Non-transmitted PVOL data within a given timeout value.\n"
              "Therefore this timeout value(30 sec.) should be a greater than (or equal) to the "
              "start-up timeout value for the HA Control Script.\n"
              "For continue,please take on the following procedures.\n\n"
              " - Need to wait until SVOL state becomes 'SSWS' or 'PSUE'\n   using 'duoshow -g "
              "G1 -l -fc' command,\n   and try to the start-up again for the HA Control "
              "Script.\n\n"
              " - Make an attempt at doing re-synchronize original PVOL based on SVOL\n   using "
              "'duomend -g G1 -swaps -c 3' for Fast Failback Performance.\n"
              "   If this operation has been failed at [EX_CMDRJE] or [EX_CMDIOE]\n   then "
              "there are the cause of FC link down and/or site failure,\n   and after the "
              "recovery from failure,please try again this command.\n\n");
    EXPECT_NE(log.find("sitegrab : duobreak(SVOL_SSUS) has been failed at error code(-23),but "
                       "SVOL has a Data Consistency.\n"),
              std::string::npos);
    // Bit 0 of the local flag byte leaves out the advice to wait.
    s = script{};
    // The last of the eight values is volflags. The command record keeps its options and its
    // timeout from the first run, so the flag is the one difference between the two starts.
    s.checks["G1/l/-1"] = {3, S_PAIR, 4, 131, 0, 0, 0, 1};
    s.execrc = {-23};
    ASSERT_EQ(run(sitegrab_run, "sitegrab"), -23);
    EXPECT_EQ(err.find("Need to wait"), std::string::npos);
}

// The messages are off from the beginning. The log must still get its line, and the setting must
// still be 0 at the end, which shows that the old value is put back and not simply switched on.
TEST_F(takeover, sitegrab_silent_without_messages)
{
    ctl_msgon = 0;
    s.checks["G1/l/-1"] = PAIRS;
    s.checks["G1/r/-1"] = RPVOL;
    s.execrc = {0, -16};
    EXPECT_EQ(run(sitegrab_run, "sitegrab"), 5);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(ctl_msgon, 0);
    EXPECT_NE(log.find("duomend has been failed at error code(-16)"), std::string::npos);
}

// A step whose answer was lost (the exchange broke off, the device or the paired manager did
// not answer, or the array refused the copy a manager sent again) may have been carried out:
// the local volume is read again, and the result is what the arrays hold. A state that shows
// the step not done, or cannot be read, keeps the failure.
TEST_F(takeover, sitegrab_reads_the_volume_again_after_a_lost_answer)
{
    // The two states a second look can find. A local P-VOL in COPY means that the swap resync has
    // turned the pair round; a local S-VOL in SSWS means that the suspend was done and the resync
    // was not.
    const vol LPCOPY{2, S_COPY, 2, 131}, LSSWS{3, S_SSWS, 2, 131};
    // The pace in this text is the remote one, 5 from 0x85. It precedes the result line whenever
    // the suspend stands but the resync does not.
    const std::string advice = "G1x :\nAfter the recovery from failure(e.g. FC link down),you have to "
                               "re-synchronize original PVOL based on SVOL using\n 'duomend -g G1 -swaps "
                               "-c 5' while APP has be running on this HOST for Fast Failback "
                               "Performance.\n\n";
    struct row {
        const char *name;
        std::vector<int> execrc;
        std::vector<vol> later; // the local volume at its checks after the first
        const char *trail;
        int result;
        std::string out;
    };
    // The codes -1, -8, -14, -19 and -35 leave it open whether the step was done and lead to
    // another check. A timeout, -23, does not. For the suspend the same check decides whether to
    // go on: SSWS leads on to 15, and PAIR ends the run with the original -19.
    const row rows[] = {
        {"resync_done_device_cut_off", {0, -19}, {LPCOPY}, "17 15 C:G1/l/-1", 1, "G1x : Swap-Takeover done.\n"},
        {"resync_done_manager_link_broke", {0, -1}, {LPCOPY}, "17 15 C:G1/l/-1", 1, "G1x : Swap-Takeover done.\n"},
        {"resync_done_reply_not_its_own", {0, -8}, {LPCOPY}, "17 15 C:G1/l/-1", 1, "G1x : Swap-Takeover done.\n"},
        {"resync_not_done", {0, -14}, {LSSWS}, "17 15 C:G1/l/-1", 5, advice + "G1x : SVOL_SSUS-Takeover done.\n"},
        {"resync_state_unreadable", {0, -19}, {{-1}}, "17 15 C:G1/l/-1", 5, advice + "G1x : SVOL_SSUS-Takeover done.\n"},
        // the manager sent the block again after a transfer that broke off: the copy is refused
        {"resync_done_copy_refused", {0, -35}, {LPCOPY}, "17 15 C:G1/l/-1", 1, "G1x : Swap-Takeover done.\n"},
        {"resync_refused", {0, -35}, {LSSWS}, "17 15 C:G1/l/-1", 5, advice + "G1x : SVOL_SSUS-Takeover done.\n"},
        {"resync_timed_out_is_not_read_again", {0, -23}, {LPCOPY}, "17 15", 5, advice + "G1x : SVOL_SSUS-Takeover done.\n"},
        {"suspend_done_then_resync", {-19, 0}, {LSSWS}, "17 C:G1/l/-1 15", 1, "G1x : Swap-Takeover done.\n"},
        {"suspend_not_done", {-19}, {PAIRS}, "17 C:G1/l/-1", -19, ""},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        s = script{};
        logs.clear();
        s.checks["G1/l/-1"] = PAIRS;
        s.checks["G1/r/-1"] = RPVOL;
        // The first check must still report PAIR, or the command would not start the swap at all.
        // The changed state is therefore given as the answer to the second check of the same key.
        s.later["G1/l/-1"] = w.later;
        s.micro = 0x300;
        s.execrc = w.execrc;
        EXPECT_EQ(run(sitegrab_run, "G1x"), w.result) << log;
        // All rows share the first two checks, so the table lists just what follows them.
        EXPECT_EQ(trail(), std::string("C:G1/l/-1 C:G1/r/-1 ") + w.trail);
        EXPECT_EQ(out, w.out);
        EXPECT_EQ(ctl_msgon, 1);
    }
}

// A kind in the exit status names an operation that succeeded: every run of a sweep that
// fails the n-th operation with each code, over every start the table covers, either
// reports an error or a kind whose defining operation is among the successful ones.
TEST_F(takeover, sitegrab_never_reports_a_takeover_that_failed)
{
    // A mix of codes that are handled differently: -22 is retried on the suspend, -14, -19 and -35
    // can cause a second look at the volume, -28 and -35 matter to the delete and create steps,
    // and -16 is a plain failure.
    const int codes[] = {-14, -16, -19, -22, -23, -28, -35};
    int runs = 0;
    for (const grab_case &c : GRAB_CASES) {
        for (int n = 0; n < 4; n++) {
            for (int code : codes) {
                s = script{};
                // The flags are assigned and not added, as one fixture serves all the runs and the
                // options of the previous row must not stay behind. The timeout is set back for
                // the same reason.
                r->flags = EVT_F_GROUP | c.opts;
                r->timeout = (c.opts & EVT_F_TIMEOUT) ? 3000 : -1;
                s.checks["G1/l/-1"] = c.local;
                if (c.remote.rc != 0) s.checks["G1/r/-1"] = c.remote;
                s.micro = c.micro;
                s.curchk = c.curchk;
                // Builds n successes followed by one failure. For n = 2 and code -22 the list is
                // {0, 0, -22}, and operations after the third succeed again. If a row uses fewer
                // than n + 1 operations, the failure is never reached and the run is an ordinary
                // one.
                s.execrc.assign(n + 1, 0);
                s.execrc[n] = code;
                const int rc = run(sitegrab_run, "sitegrab");
                runs++;
                std::vector<int> done; // types of the operations that succeeded
                // Rebuilds from the script which operations succeeded, with the same rule as
                // fake_exec: calls past the end of the list count as successes.
                for (size_t i = 0; i < s.ops.size(); i++)
                    if (i >= s.execrc.size() || s.execrc[i] == 0) done.push_back(s.ops[i].type);
                // True if at least one of the given types succeeded. Two types are passed where a
                // takeover can be reached in two ways, by create or swap resync for kind 1 and by
                // either delete for kind 2.
                auto did = [&](std::initializer_list<int> types) {
                    for (int t : types)
                        for (int d : done)
                            if (d == t) return true;
                    return false;
                };
                const std::string where =
                    std::string(c.name) + " op " + std::to_string(n) + " rc " + std::to_string(code);
                // 5 is the highest kind there is. A larger value would fall into the default
                // branch and could pass as an error there.
                ASSERT_TRUE(rc <= 5) << where;
                switch (rc) {
                case 1: // the new pair, or the swap resync, is in place
                    EXPECT_TRUE(did({2, 15})) << where;
                    EXPECT_NE(out.find("Swap-Takeover done."), std::string::npos) << where;
                    break;
                case 2:
                    // Type 8 counts as well as 9, because after a create that was refused with -35
                    // the command deletes the pair once more with type 8 and reports SVOL_SMPL.
                    EXPECT_TRUE(did({8, 9})) << where;
                    EXPECT_NE(out.find("SVOL_SMPL-Takeover done."), std::string::npos) << where;
                    break;
                case 3: EXPECT_TRUE(did({8})) << where; break;
                case 4: EXPECT_TRUE(did({13})) << where; break;
                case 5:
                    EXPECT_TRUE(did({17})) << where;
                    EXPECT_NE(out.find("SVOL_SSUS-Takeover done."), std::string::npos) << where;
                    break;
                // Takes errors and the result 0. Neither may come with a line that claims a
                // takeover.
                default: EXPECT_EQ(out.find("Takeover done."), std::string::npos) << where; break;
                }
            }
        }
    }
    // Every row gives 4 * 7 = 28 runs, so at least 36 rows are needed to pass 1000 (36 * 28 =
    // 1008). The bound keeps the sweep from becoming empty unnoticed.
    EXPECT_GT(runs, 1000);
}

// ---------------------------------------------------------------------------------------
// sitegrab in process against the array model through the stand-in manager, on the fake
// clock: the real checks and executors, and the pair states they leave. Group G of three
// pairs, the local S-VOLs on 64016 (hver 9) and the P-VOLs at the paired site on 64015.

std::string model_world(const char *pairattrs)
{
    // The two instances list the same arrays in opposite order, so the local unit of the first is
    // 64016 and that of the second 64015. The group is declared for both, with the address and
    // service of the partner.
    std::string s = "array serial=64016 type=0x21 mver=1 hver=9\n"
                    "array serial=64015 type=0x21 mver=1 hver=9\n"
                    "instance units=64016,64015\n"
                    "instance inst=1 units=64015,64016\n"
                    "group name=G addr=127.0.0.2 service=31001\n"
                    "group name=G inst=1 addr=127.0.0.1 service=31000\n";
    char b[512];
    // Adds the volumes, both device entries and the pair for each i. For i = 1 that is ldev 257 on
    // both arrays with lun 2 and the device name g1. The pair line puts the P-VOL on 64015, so the
    // local side starts as the S-VOL.
    for (int i = 0; i < 3; i++) {
        std::snprintf(b, sizeof b,
                      "ldev serial=64016 ldev=%d port=CL1-A lun=%d\n"
                      "ldev serial=64015 ldev=%d port=CL2-B lun=%d\n"
                      "dev group=G name=g%d serial=64016 ldev=%d mu=h0\n"
                      "dev group=G inst=1 name=g%d serial=64015 ldev=%d mu=h0\n"
                      "pair pserial=64015 pldev=%d sserial=64016 sldev=%d mu=h0 %s\n",
                      256 + i, i + 1, 256 + i, i + 1, i, 256 + i, i, 256 + i, 256 + i, 256 + i, pairattrs);
        s += b;
    }
    return s;
}

class takeover_model : public mgr_test {
  protected:
    // Returns nothing because ASSERT_EQ needs a void function; the outcome goes to result instead.
    // If an assertion stops it early, result keeps its 0, and the calling tests, which expect 1, 5
    // or -16, fail as well.
    void run_grab(const char *pairattrs, uint32_t opts, const char *extra = "")
    {
        // The extra lines come after the whole model text, so a fault line can refer to an array
        // that has been declared before it.
        start(model_world(pairattrs) + extra);
        ASSERT_EQ(cm_open(), 0);
        // The resets come before the record is filled, so nothing set up here is lost and nothing
        // from an earlier test is left in it.
        ctl_reset();
        evt_reset();
        ctl_msgon = 0;
        evt_cmdrec &r = evt_cmd[0];
        r.command = EVT_SITEGRAB;
        r.flags = EVT_F_GROUP | opts;
        r.tkind = EVT_TK_GROUP;
        r.mun = r.unitid = -1;
        r.timeout = r.interval = -1;
        std::strcpy(r.group, "G");
        result = sitegrab_run("sitegrab", &r);
    }
    void TearDown() override
    {
        mgr_test::TearDown();
        evt_reset();
        ctl_reset();
    }
    // Attribute and status of a pair volume under h0.
    std::pair<int, int> vol(uint32_t serial, int ldev)
    {
        std::lock_guard<std::mutex> lk(model.mu);
        const sim_pairvol *pv = sim_pair_get(model, serial, ldev, 64);
        // A volume without a pair entry is reported as SMPL, so callers can compare values without
        // testing for null.
        return pv ? std::pair<int, int>{pv->attr, pv->status} : std::pair<int, int>{SIM_ATTR_SMPL, SIM_SMPL};
    }
    int result = 0;
};

// The result alone would not show that the direction changed. Both ends of all three pairs are
// read: the local volumes must be P-VOLs and the ones at the paired site S-VOLs.
TEST_F(takeover_model, swap_takeover_turns_the_local_side_into_the_pvol)
{
    run_grab("status=pair fence=data", 0);
    ASSERT_EQ(result, 1) << logs.text();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(vol(64016, 256 + i).first, SIM_ATTR_PVOL) << i;
        EXPECT_EQ(vol(64015, 256 + i).first, SIM_ATTR_SVOL) << i;
    }
}

TEST_F(takeover_model, svol_ssus_leaves_the_svol_writable)
{
    run_grab("status=pair fence=data", EVT_F_SVOLTKO2);
    ASSERT_EQ(result, 5) << logs.text();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(vol(64016, 256 + i), (std::pair<int, int>{SIM_ATTR_SVOL, SIM_SSWS})) << i;
}

TEST_F(takeover_model, a_failed_swap_suspend_is_no_takeover)
{
    // The model refuses the suspend on the local array with -16, a code that is not retried. The
    // command has to return it as it is, and the pairs must still be in PAIR, so no later step was
    // tried.
    run_grab("status=pair fence=data", 0, "fault op=SUSPPAIR serial=64016 rc=-16\n");
    EXPECT_EQ(result, -16);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(vol(64016, 256 + i), (std::pair<int, int>{SIM_ATTR_SVOL, SIM_PAIR})) << i;
}

// ---------------------------------------------------------------------------------------
// siteyield

class siteyield_steps : public takeover {
  protected:
    // With copy mode 0 the mirrors are numbered from 65, which the scripted keys rely on.
    // mirror_search changes the first record to show the other numbering.
    siteyield_steps()
    {
        r->copymode = 0;
        evt_cmd[1].copymode = 0;
    }
    // Group 1's local P-VOLs, group 2's JV leg found under mirror 1 (remote S-VOL jid 7,
    // local P-VOL jid 3, fence ASYNC, pace 0x84, CTGID 9).
    void sequence_a()
    {
        // The local P-VOL in PAIR is what selects this sequence. The journal numbers differ, 3
        // local and 7 remote, so a mix-up of the two would show in the create step.
        s.checks["G1/l/-1"] = {2, S_PAIR, 2};
        s.checks["G2/r/65"] = {3, S_PAIR, 4, 0, 0, 0, 7};
        s.checks["G2/l/-1"] = {2, S_PAIR, 4, 0x84, 9, 0, 3};
    }
    // Group 1's local S-VOLs; remote P-VOL of group 1 (jid 4) and remote S-VOL of group 2
    // (jid 8) under mirror 1.
    void sequence_b()
    {
        // A local S-VOL in PAIR selects the other sequence. Fence 14 is used here so that the
        // create has to split it into fence 4 and the synchronous group flag.
        s.checks["G1/l/-1"] = {3, S_PAIR, 2};
        s.checks["G1/r/65"] = {2, S_PAIR, 14, 0x83, 12, 0, 4};
        s.checks["G2/r/65"] = {3, S_PAIR, 14, 0, 0, 0, 8};
    }
    int run_yield() { return run(siteyield_run, "siteyield"); }
};

// The leg is found under mirror 65 and the new one is made on the other mirror, 66, which the
// messages print as "-FQARN 2". The operations are delete 108, split 6, delete 8, create 102,
// split 106, resync 3, the wait and resync 103.
const char *const A_TRAIL = "C:G1/l/-1 C:G2/r/65 C:G2/l/-1 108@66 6 8/G2 102@66 106@66 3 W 103@66";
// Here the existing cascaded leg is deleted under the mirror where it was found, 65, and the new
// pair is an ordinary one of G2. The last steps therefore use the plain types 2, 6 and 3 with G2
// as the group.
const char *const B_TRAIL = "C:G1/l/-1 C:G1/r/65 C:G2/r/65 8/G2 6 108@65 2/G2 6/G2 3 W 3/G2";

TEST_F(siteyield_steps, sequence_a)
{
    sequence_a();
    ASSERT_EQ(run_yield(), 0);
    EXPECT_EQ(trail(), A_TRAIL);
    EXPECT_EQ(out,
              "siteyield : 'duobreak -g G1   -S -FQARN 2' is in progress.\n"
              "siteyield : 'duobreak -g G1  ' is in progress.\n"
              "siteyield : 'duobreak -g G2   -S' is in progress.\n"
              "siteyield : 'duoform -g G1   -gs G2   -FQARN 2 -nocopy -f async -jp 3 -js 7' is "
              "in progress.\n"
              "siteyield : 'duobreak -g G1   -FQARN 2' is in progress.\n"
              "siteyield : 'duomend -g G1  ' is in progress.\n"
              "siteyield : 'duomend -g G1   -FQARN 2' is in progress.\n"
              "siteyield : siteyield done.\n");
    EXPECT_EQ(err, "");
    // The cascaded types name group 2 in the second record.
    const pairop_rec &create = s.ops[3];
    // The create is the fourth operation, after 108, 6 and 8. It takes its settings from the
    // checks of G2: fence, pace, CTGID and P-VOL journal from the local answer, the S-VOL journal
    // from the remote one.
    EXPECT_EQ(create.type, 102);
    EXPECT_EQ(create.fence, 4);
    EXPECT_EQ(create.pace, 0x84);
    EXPECT_EQ(create.ctgid, 9);
    EXPECT_EQ(create.pjnlid, 3);
    EXPECT_EQ(create.sjnlid, 7);
    EXPECT_EQ(create.reqarg1, 1);
    // PO_SYNCCTG is in the mask but not in the expected value, so the test also proves that the
    // plain fence 4 does not set it.
    EXPECT_EQ(create.flags & (PO_FENCECHG | PO_CTGID | PO_JP | PO_JS | PO_SYNCCTG),
              PO_FENCECHG | PO_CTGID | PO_JP | PO_JS);
    EXPECT_EQ(create.timeout, 720000);
    EXPECT_EQ(s.ops[5].flags & PO_FENCECHG, 0u); // the resync of step 5 keeps its fence
    // The wait: group 1 locally, PAIR, up to two hours without -t.
    ASSERT_EQ(s.waits.size(), 1u);
    EXPECT_STREQ(s.waits[0].group, "G1");
    EXPECT_EQ(s.waits[0].timeout, 720000);
    EXPECT_EQ(s.waits[0].mun, -1);
    // The mask holds two flags that must be set and two that must be clear: the wait looks at the
    // local volumes, and they are P-VOLs.
    EXPECT_EQ(s.waits[0].flags & (EVT_F_LOCAL | EVT_F_STATUS | EVT_F_SVOLSIDE | EVT_F_RMTCHK),
              EVT_F_LOCAL | EVT_F_STATUS);
    EXPECT_NE(s.waits[0].wstatus & S_PAIR, 0u);
    EXPECT_EQ(s.waits[0].interval, -1);
}

TEST_F(siteyield_steps, sequence_b)
{
    sequence_b();
    // With a timeout given, the wait has to use it instead of the two hours it takes otherwise.
    r->flags |= EVT_F_TIMEOUT;
    r->timeout = 60000;
    ASSERT_EQ(run_yield(), 0);
    EXPECT_EQ(trail(), B_TRAIL);
    EXPECT_EQ(out,
              "siteyield : 'duobreak -g G2   -S' is in progress.\n"
              "siteyield : 'duobreak -g G1  ' is in progress.\n"
              "siteyield : 'duobreak -g G1   -FQARN 1 -S' is in progress.\n"
              "siteyield : 'duoform -g G2   -vl -nocopy -f async -jp 4 -js 8' is in progress.\n"
              "siteyield : 'duobreak -g G2  ' is in progress.\n"
              "siteyield : 'duomend -g G1  ' is in progress.\n"
              "siteyield : 'duomend -g G2  ' is in progress.\n"
              "siteyield : siteyield done.\n");
    const pairop_rec &create = s.ops[3];
    EXPECT_EQ(create.type, 2);
    EXPECT_STREQ(create.group, "G2");
    EXPECT_EQ(create.pside, 1);
    EXPECT_EQ(create.fence, 4); // the saved fence 14
    EXPECT_TRUE(create.flags & PO_SYNCCTG);
    EXPECT_TRUE(create.flags & PO_CREATE);
    EXPECT_EQ(create.ctgid, 12);
    EXPECT_EQ(create.pace, 0x83);
    ASSERT_EQ(s.waits.size(), 1u);
    EXPECT_EQ(s.waits[0].timeout, 60000);
    // The local volumes of group 1 are S-VOLs in this sequence, so the wait has to look at that
    // side. sequence_a expects the same flag to be clear.
    EXPECT_TRUE(s.waits[0].flags & EVT_F_SVOLSIDE);
}

TEST_F(siteyield_steps, mirror_search)
{
    // Sequence A finds the JV leg under mirror 2 and then works on mirror 1.
    s.checks["G1/l/-1"] = {2, S_PAIR, 2};
    // An SMPL answer under mirror 65 is no error but moves the search on to 66. As the leg is now
    // on 66, the cascaded steps run on 65, the reverse of A_TRAIL.
    s.checks["G2/r/65"] = {1, S_SMPL};
    s.checks["G2/r/66"] = {3, S_PAIR, 14, 0, 0, 0, 7};
    s.checks["G2/l/-1"] = {2, S_PAIR, 14, 0x84, 9, 0, 3};
    ASSERT_EQ(run_yield(), 0);
    EXPECT_EQ(trail(), "C:G1/l/-1 C:G2/r/65 C:G2/r/66 C:G2/l/-1 108@65 6 8/G2 102@65 106@65 3 W 103@65");
    // Sequence B tries mirror 2 after an SMPL answer under mirror 1.
    s = script{};
    s.checks["G1/l/-1"] = {3, S_PAIR, 2};
    s.checks["G1/r/65"] = {1, S_SMPL};
    // The mirror found for G1 is kept for the rest of the run: G2 is checked under 66 at once, and
    // the cascaded delete is 108@66.
    s.checks["G1/r/66"] = {2, S_PAIR, 4, 0x83, 12, 0, 4};
    s.checks["G2/r/66"] = {3, S_PAIR, 4, 0, 0, 0, 8};
    ASSERT_EQ(run_yield(), 0);
    EXPECT_EQ(trail(), "C:G1/l/-1 C:G1/r/65 C:G1/r/66 C:G2/r/66 8/G2 6 108@66 2/G2 6/G2 3 W 3/G2");
    // In-system copy mode counts the mirrors from 1.
    s = script{};
    // Just the first record is changed, and the check of G2 still asks for mirror 1, so the
    // numbering for both groups follows the first record. Found under 1, the steps work on 2.
    r->copymode = 1;
    s.checks["G1/l/-1"] = {2, S_PAIR, 2};
    s.checks["G2/r/1"] = {3, S_PAIR, 4, 0, 0, 0, 7};
    s.checks["G2/l/-1"] = {2, S_PAIR, 4, 0x84, 9, 0, 3};
    ASSERT_EQ(run_yield(), 0);
    EXPECT_EQ(trail(), "C:G1/l/-1 C:G2/r/1 C:G2/l/-1 108@2 6 8/G2 102@2 106@2 3 W 103@2");
}

TEST_F(siteyield_steps, given_journal_ids_win)
{
    sequence_a();
    // The checks would supply 3 and 7. The numbers given on the command line differ from both, so
    // the expectations can tell where the values came from.
    r->flags |= EVT_F_PJID | EVT_F_SJID;
    r->pjid = 21;
    r->sjid = 22;
    ASSERT_EQ(run_yield(), 0);
    EXPECT_EQ(s.ops[3].pjnlid, 21);
    EXPECT_EQ(s.ops[3].sjnlid, 22);
    EXPECT_NE(out.find("-jp 21 -js 22' is in progress."), std::string::npos);
}

TEST_F(siteyield_steps, falls_back_to_the_svol_side_deletes)
{
    sequence_a();
    // The first delete fails with -34, and 109 takes its place on the same mirror; the steps after
    // it are the same as in A_TRAIL. The second half does the same with -28 and types 8 and 9.
    s.execrc = {-34};
    ASSERT_EQ(run_yield(), 0);
    EXPECT_EQ(trail(),
              "C:G1/l/-1 C:G2/r/65 C:G2/l/-1 108@66 109@66 6 8/G2 102@66 106@66 3 W "
              "103@66");
    s = script{};
    sequence_b();
    // This is the sequence in which a leftover flag could show: the fake writes PO_LOCAL back for
    // type 9 but not for 109. Operation 2 is the split that follows the S-VOL-side delete.
    s.execrc = {-28};
    ASSERT_EQ(run_yield(), 0);
    EXPECT_EQ(trail(), "C:G1/l/-1 C:G1/r/65 C:G2/r/65 8/G2 9/G2 6 108@65 2/G2 6/G2 3 W 3/G2");
    // The S-VOL-side delete's local-only bit does not carry into the steps after it.
    EXPECT_EQ(s.ops[2].flags & PO_LOCAL, 0u);
}

// A failure at each step ends the run with its code after its log line; the steps before
// stay done and nothing after runs.
struct fail_case {
    const char *name;
    char seq;
    // Kept next to the list for the reader and used by the test just for its sign, which separates
    // the wait cases from the others.
    int at;              // index of the failing operation (-1: the wait fails)
    std::vector<int> rc; // executor results
    const char *trail;
    // Null for the wait cases, whose message is checked on standard error instead.
    const char *log;
};

// Names a case in test listings.
void PrintTo(const fail_case &c, std::ostream *os) { *os << c.name; }

// The names give the sequence, the step and the action. In the S-VOL delete rows the first code
// does not end the run: {-28, -16} makes the first delete fall back to 109, and it is 109 that
// fails. In the other rows the final code belongs to the last operation in the trail.
const fail_case FAIL_CASES[] = {
    {"A2Delete",
     'A',
     0,
     {-16},
     "C:G1/l/-1 C:G2/r/65 C:G2/l/-1 108@66",
     "STEP2 : 'duobreak -g G1   -S -FQARN 2' was failed.\n"},
    {"A2SvolDelete",
     'A',
     1,
     {-28, -16},
     "C:G1/l/-1 C:G2/r/65 C:G2/l/-1 108@66 109@66",
     "STEP2 : 'duobreak -g G1   -R -FQARN 2' was failed.\n"},
    {"A3Split",
     'A',
     1,
     {0, -16},
     "C:G1/l/-1 C:G2/r/65 C:G2/l/-1 108@66 6",
     "STEP3 : 'duobreak -g G1  ' was failed.\n"},
    {"A3Delete",
     'A',
     2,
     {0, 0, -16},
     "C:G1/l/-1 C:G2/r/65 C:G2/l/-1 108@66 6 8/G2",
     "STEP3 : 'duobreak -g G2   -S' was failed.\n"},
    {"A4Create",
     'A',
     3,
     {0, 0, 0, -16},
     "C:G1/l/-1 C:G2/r/65 C:G2/l/-1 108@66 6 8/G2 102@66",
     "STEP4 : 'duoform -g G1   -gs G2   -FQARN 2 -nocopy -f async -jp 3 -js 7' was failed.\n"},
    {"A4Split",
     'A',
     4,
     {0, 0, 0, 0, -16},
     "C:G1/l/-1 C:G2/r/65 C:G2/l/-1 108@66 6 8/G2 102@66 106@66",
     "STEP4 : 'duobreak -g G1   -FQARN 2' was failed.\n"},
    {"A5Resync",
     'A',
     5,
     {0, 0, 0, 0, 0, -16},
     "C:G1/l/-1 C:G2/r/65 C:G2/l/-1 108@66 6 8/G2 102@66 106@66 3",
     "STEP5 : 'duomend -g G1  ' was failed.\n"},
    {"A6Wait", 'A', -1, {}, "C:G1/l/-1 C:G2/r/65 C:G2/l/-1 108@66 6 8/G2 102@66 106@66 3 W", nullptr},
    {"A7Resync",
     'A',
     6,
     {0, 0, 0, 0, 0, 0, -16},
     A_TRAIL,
     "STEP7 : 'duomend -g G1   -FQARN 2' was failed.\n"},
    {"B2Delete",
     'B',
     0,
     {-16},
     "C:G1/l/-1 C:G1/r/65 C:G2/r/65 8/G2",
     "STEP2 : 'duobreak -g G2   -S' was failed.\n"},
    {"B2SvolDelete",
     'B',
     1,
     {-34, -16},
     "C:G1/l/-1 C:G1/r/65 C:G2/r/65 8/G2 9/G2",
     "STEP2 : 'duobreak -g G2   -R' was failed.\n"},
    {"B3Split",
     'B',
     1,
     {0, -16},
     "C:G1/l/-1 C:G1/r/65 C:G2/r/65 8/G2 6",
     "STEP3 : 'duobreak -g G1  ' was failed.\n"},
    {"B3Delete",
     'B',
     2,
     {0, 0, -16},
     "C:G1/l/-1 C:G1/r/65 C:G2/r/65 8/G2 6 108@65",
     "STEP3 : 'duobreak -g G1   -FQARN 1 -S' was failed.\n"},
    {"B4Create",
     'B',
     3,
     {0, 0, 0, -16},
     "C:G1/l/-1 C:G1/r/65 C:G2/r/65 8/G2 6 108@65 2/G2",
     "STEP4 : 'duoform -g G2   -vl -nocopy -f async -jp 4 -js 8' was failed.\n"},
    {"B4Split",
     'B',
     4,
     {0, 0, 0, 0, -16},
     "C:G1/l/-1 C:G1/r/65 C:G2/r/65 8/G2 6 108@65 2/G2 6/G2",
     "STEP4 : 'duobreak -g G2  ' was failed.\n"},
    {"B5Resync",
     'B',
     5,
     {0, 0, 0, 0, 0, -16},
     "C:G1/l/-1 C:G1/r/65 C:G2/r/65 8/G2 6 108@65 2/G2 6/G2 3",
     "STEP5 : 'duomend -g G1  ' was failed.\n"},
    {"B6Wait", 'B', -1, {}, "C:G1/l/-1 C:G1/r/65 C:G2/r/65 8/G2 6 108@65 2/G2 6/G2 3 W", nullptr},
    {"B7Resync", 'B', 6, {0, 0, 0, 0, 0, 0, -16}, B_TRAIL, "STEP7 : 'duomend -g G2  ' was failed.\n"},
};

class siteyield_fail : public siteyield_steps, public ::testing::WithParamInterface<fail_case> {};

TEST_P(siteyield_fail, stops_at_the_failing_step)
{
    const fail_case &c = GetParam();
    if (c.seq == 'A')
        sequence_a();
    else
        sequence_b();
    s.execrc = c.rc;
    // The wait has its own key, so it can fail with all the operations before it succeeding. The
    // code -23 differs from the -16 of the operations, and a mix-up would be noticed.
    if (c.at < 0) s.checks["wait"] = {-23};
    const int rc = run_yield();
    EXPECT_EQ(rc, c.at < 0 ? -23 : -16);
    EXPECT_EQ(trail(), c.trail);
    // The progress lines of the earlier steps are allowed in the output, but the closing line must
    // not be there.
    EXPECT_EQ(out.find("siteyield done."), std::string::npos);
    if (c.log) {
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    if (c.at < 0) {
        // The two sequences wait for different sides, printed as "-s pair" for P-VOLs and "-ss
        // pair" for S-VOLs. The printed timeout is the default, as no -t is given in these runs.
        EXPECT_EQ(err,
                  c.seq == 'A' ? "siteyield : 'duoexpect -g G1   -s pair -l -t 720000' returned "
                                 "[-23].\n"
                               : "siteyield : 'duoexpect -g G1   -ss pair -l -t 720000' returned "
                                 "[-23].\n");
    }
    EXPECT_EQ(ctl_msgon, 1);
}

INSTANTIATE_TEST_SUITE_P(steps, siteyield_fail, ::testing::ValuesIn(FAIL_CASES), case_name());

// One set of volume answers that siteyield has to refuse, with the code and the exact message it
// must give.
struct check_case {
    const char *name;
    std::map<std::string, vol> checks;
    int result;
    const char *err;
};

// Names a case in test listings.
void PrintTo(const check_case &c, std::ostream *os) { *os << c.name; }

// A failed check passes its negative code on, as with -17, -14 and -19. A check that works but
// shows the wrong role or state becomes -33, even where the message prints the positive answer,
// such as "returned [3]". The JV rows fail on fence 2, whereas the sequences that work use 4 or
// 14.
const check_case CHECK_CASES[] = {
    {"Group1CheckFails", {{"G1/l/-1", {-17}}}, -17, "siteyield : 'duoprobe -g G1  ' returned [-17].\n"},
    {"Group1Psus", {{"G1/l/-1", {2, 0x10, 2}}}, -33, "siteyield : 'G1  ' must be specified on PAIR state.\n"},
    {"Group1Smpl", {{"G1/l/-1", {1, S_SMPL}}}, -33, "siteyield : 'G1  ' must be specified on PAIR state.\n"},
    {"ANotJv",
     {{"G1/l/-1", {2, S_PAIR, 2}}, {"G2/r/65", {3, S_PAIR, 2}}, {"G2/r/66", {3, S_PAIR, 2}}},
     -33,
     "siteyield : 'G2  ' must be specified JV volume and PVOL_PAIR state.\n"},
    {"ARemoteFails",
     {{"G1/l/-1", {2, S_PAIR, 2}}, {"G2/r/65", {-14}}},
     -14,
     "siteyield : 'duoprobe -g G2   -FQARN 1' returned [-14].\n"},
    {"ALocalNotPvol",
     {{"G1/l/-1", {2, S_PAIR, 2}}, {"G2/r/65", {3, S_PAIR, 4}}, {"G2/l/-1", {3, S_PAIR, 4}}},
     -33,
     "siteyield : 'duoprobe -g G2   -c -FQARN 1' returned [3].\n"},
    {"BNotJv",
     {{"G1/l/-1", {3, S_PAIR, 2}}, {"G1/r/65", {2, S_PAIR, 2}}},
     -33,
     "siteyield : 'G1  ' cascading must be specified JV volume and PVOL_PAIR state.\n"},
    {"BRemoteFails",
     {{"G1/l/-1", {3, S_PAIR, 2}}, {"G1/r/65", {-19}}},
     -19,
     "siteyield : 'duoprobe -g G1   -c -FQARN 1' returned [-19].\n"},
    {"BGroup2NotSvol",
     {{"G1/l/-1", {3, S_PAIR, 2}}, {"G1/r/65", {2, S_PAIR, 4}}, {"G2/r/65", {3, S_COPY, 4}}},
     -33,
     "siteyield : 'duoprobe -g G2   -c -FQARN 1' returned [3].\n"},
};

class siteyield_check : public siteyield_steps, public ::testing::WithParamInterface<check_case> {};

// The roles have to be verified before the first delete, because the steps take existing pairs
// apart. The empty list of operations and the empty output show that nothing had been started.
TEST_P(siteyield_check, refuses_groups_not_in_their_roles)
{
    const check_case &c = GetParam();
    // Replaces the whole map, so the answers are those of the row and any other check gets -17.
    s.checks = c.checks;
    EXPECT_EQ(run_yield(), c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(s.ops.empty());
    EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(checks, siteyield_check, ::testing::ValuesIn(CHECK_CASES), case_name());

} // namespace
