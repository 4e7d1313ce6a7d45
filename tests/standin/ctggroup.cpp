// The array model's consistency-group rule: a request for a volume of a consistency group
// acts on every volume of the array in the group (and their partners) when its bytes ask for
// the whole group, on the addressed volume alone when they ask for one pair volume, or when
// the volume's consistency-flag byte excludes the operation from group sending. Three pairs
// of each shape, on arrays 64015 (P-VOLs) and 64016 (S-VOLs), beside a fourth pair of the
// same CTGID under another MU#, which no request under h0 touches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "lib/exitcode.h"
#include "lib/general.h"
#include "osd/byteorder.h"
#include "standin/arraysim/arraysim.h"
#include "standin/arraysim/sub_exec.h"

namespace {

enum shape { NOCTG, ASYNC, SYNCCTG };

const char *pair_attrs(shape s)
{
    return s == ASYNC ? "fence=async ctgid=2" : s == SYNCCTG ? "fence=data ctgid=3" : "fence=data";
}

std::string world(shape s, const char *status)
{
    std::string t = "array serial=64015\narray serial=64016\n";
    char line[256];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(line, sizeof line,
                      "ldev serial=64015 ldev=%d port=CL1-A lun=%d\nldev serial=64016 ldev=%d port=CL2-A lun=%d\n"
                      "pair pserial=64015 pldev=%d sserial=64016 sldev=%d mu=%s status=%s %s\n",
                      0x10 + i, i, 0x10 + i, i, 0x10 + i, 0x10 + i, i < 3 ? "h0" : "h1", status, pair_attrs(s));
        t += line;
    }
    return t;
}

// A request's sub-command and parameter bytes, addressed to LDEV 0x11 of an array under h0.
struct request {
    uint8_t subcmd;
    std::initializer_list<std::pair<int, uint8_t>> bytes;
};

// LDEV 0x11 by its object number (no port).
void address(uint8_t *b, uint32_t serial)
{
    sq_put32(b, SQ_SERIAL, int32_t(serial));
    sq_put32(b, SQ_P1, -1);
    const uint16_t objno = 0x11;
    std::memcpy(b + SQ_OBJNO, &objno, 2);
}

int send(sim_model &m, uint32_t serial, const request &r)
{
    uint8_t b[SQ_LEN] = {};
    b[SQ_SUBCMD] = r.subcmd;
    address(b, serial);
    for (const auto &[at, v] : r.bytes) b[SQ_PARM + at] = v;
    return sim_exec(m, b, SQ_LEN);
}

// The requests as the executor builds them (opcode, copy mode or split kind, group bits).
const request RESYNC_GROUP{0x10, {{0, 0x62}, {1, 3}, {33, 0x40}, {41, 2}}};
const request RESYNC_ONE{0x10, {{0, 0x62}, {1, 3}, {33, 0x40}, {41, 2}, {42, 0x40}, {200, 0x80}}};
const request SYNCCTG_RESYNC_GROUP{0x10, {{0, 0x62}, {1, 3}, {41, 3}, {88, 3}, {89, 0x80}}};
const request SWAP_GROUP{0x10, {{0, 0x62}, {1, 3}, {42, 4}}};
const request SWAP_ONE{0x10, {{0, 0x62}, {1, 3}, {42, 4}, {200, 0x80}}};
const request SPLIT_GROUP{0x12, {{0, 0x63}, {1, 2}, {42, 0x80}}};
const request SPLIT_ONE{0x12, {{0, 0x63}, {1, 2}}};
const request SYNCCTG_SPLIT_GROUP{0x12, {{0, 0x63}, {1, 2}, {42, 0x80}, {93, 3}, {94, 0x80}}};
const request SWAPSUSP_GROUP{0x12, {{0, 0x63}, {1, 2}, {41, 0x80}, {42, 0x82}}};
const request SWAPSUSP_ONE{0x12, {{0, 0x63}, {1, 2}, {41, 0x80}, {42, 0x02}}};
const request DELETE_GROUP{0x13, {{0, 0x64}, {32, 0x40}}};
const request DELETE_ONE{0x13, {{0, 0x64}}};

struct row {
    const char *what;
    shape s;
    const char *status; // of the three pairs before
    uint8_t excl;       // the addressed volume's consistency-flag byte
    uint32_t to;        // the array addressed (LDEV 0x11 there)
    const request *rq;
    bool group;   // the three pairs changed, else LDEV 0x11's alone
    int p_status; // then the status of the changed volumes of 64015
    int p_attr;   // and their attribute
};

const row ROWS[] = {
    {"async resync of the group", ASYNC, "psus", 0, 64015, &RESYNC_GROUP, true, SIM_COPY, SIM_ATTR_PVOL},
    {"async resync of one volume", ASYNC, "psus", 0, 64015, &RESYNC_ONE, false, SIM_COPY, SIM_ATTR_PVOL},
    {"SYNC-CTG resync of the group", SYNCCTG, "psus", 0, 64015, &SYNCCTG_RESYNC_GROUP, true, SIM_COPY,
     SIM_ATTR_PVOL},
    {"async swap resync of the group", ASYNC, "ssws", 0, 64016, &SWAP_GROUP, true, SIM_COPY, SIM_ATTR_SVOL},
    {"SYNC-CTG swap resync of the group", SYNCCTG, "ssws", 0, 64016, &SWAP_GROUP, true, SIM_COPY, SIM_ATTR_SVOL},
    {"swap resync of one volume", ASYNC, "ssws", 0, 64016, &SWAP_ONE, false, SIM_COPY, SIM_ATTR_SVOL},
    {"async split of the group", ASYNC, "pair", 0, 64015, &SPLIT_GROUP, true, SIM_PSUS, SIM_ATTR_PVOL},
    {"split of one volume", ASYNC, "pair", 0, 64015, &SPLIT_ONE, false, SIM_PSUS, SIM_ATTR_PVOL},
    {"SYNC-CTG split of the group", SYNCCTG, "pair", 0, 64015, &SYNCCTG_SPLIT_GROUP, true, SIM_PSUS,
     SIM_ATTR_PVOL},
    {"swap suspend of the group", SYNCCTG, "pair", 0, 64016, &SWAPSUSP_GROUP, true, SIM_PSUS, SIM_ATTR_PVOL},
    {"swap suspend of one volume", ASYNC, "pair", 0, 64016, &SWAPSUSP_ONE, false, SIM_PSUS, SIM_ATTR_PVOL},
    {"delete of the group", ASYNC, "psus", 0, 64015, &DELETE_GROUP, true, SIM_SMPL, SIM_ATTR_SMPL},
    {"delete of one volume", SYNCCTG, "psus", 0, 64015, &DELETE_ONE, false, SIM_SMPL, SIM_ATTR_SMPL},
    // Pairs without a CTGID are never a group, whatever the bytes.
    {"resync without a CTGID", NOCTG, "psus", 0, 64015, &RESYNC_GROUP, false, SIM_COPY, SIM_ATTR_PVOL},
    {"swap resync without a CTGID", NOCTG, "ssws", 0, 64016, &SWAP_GROUP, false, SIM_COPY, SIM_ATTR_SVOL},
    {"split without a CTGID", NOCTG, "pair", 0, 64015, &SPLIT_GROUP, false, SIM_PSUS, SIM_ATTR_PVOL},
    {"delete without a CTGID", NOCTG, "psus", 0, 64015, &DELETE_GROUP, false, SIM_SMPL, SIM_ATTR_SMPL},
    // The operation's exclusion bit: the executor sends per volume, the array acts on one; the
    // bit of another operation does not.
    {"resync excluded", ASYNC, "psus", 0x01, 64015, &RESYNC_GROUP, false, SIM_COPY, SIM_ATTR_PVOL},
    {"resync, split excluded", ASYNC, "psus", 0x02, 64015, &RESYNC_GROUP, true, SIM_COPY, SIM_ATTR_PVOL},
    {"split excluded", ASYNC, "pair", 0x02, 64015, &SPLIT_GROUP, false, SIM_PSUS, SIM_ATTR_PVOL},
    {"split, S-VOL-side split excluded", ASYNC, "pair", 0x10, 64015, &SPLIT_GROUP, true, SIM_PSUS,
     SIM_ATTR_PVOL},
    {"delete excluded", SYNCCTG, "psus", 0x04, 64015, &DELETE_GROUP, false, SIM_SMPL, SIM_ATTR_SMPL},
    {"swap resync excluded", ASYNC, "ssws", 0x08, 64016, &SWAP_GROUP, false, SIM_COPY, SIM_ATTR_SVOL},
    {"swap resync, resync excluded", ASYNC, "ssws", 0x01, 64016, &SWAP_GROUP, true, SIM_COPY, SIM_ATTR_SVOL},
    {"S-VOL-side split excluded", SYNCCTG, "pair", 0x10, 64016, &SWAPSUSP_GROUP, false, SIM_PSUS,
     SIM_ATTR_PVOL},
    {"S-VOL-side split, split excluded", SYNCCTG, "pair", 0x02, 64016, &SWAPSUSP_GROUP, true, SIM_PSUS,
     SIM_ATTR_PVOL},
};

TEST(ctggroup, a_request_acts_on_the_group_or_on_one_volume_as_its_bytes_say)
{
    for (const row &r : ROWS) {
        SCOPED_TRACE(r.what);
        sim_model m;
        std::string err;
        ASSERT_EQ(sim_load_text(m, world(r.s, r.status), &err), 0) << err;
        const int before = sim_pair_get(m, 64015, 0x10, 64)->status; // the P-VOLs' status
        sim_ldev_get(m, r.to, 0x11)->vf.excl = r.excl;
        ASSERT_EQ(send(m, r.to, *r.rq), 0);
        for (int ldev = 0x10; ldev <= 0x13; ++ldev) {
            const int mu = ldev == 0x13 ? 65 : 64;
            const bool changed = ldev == 0x11 || (r.group && ldev != 0x13);
            const sim_pairvol *p = sim_pair_get(m, 64015, ldev, mu);
            const sim_pairvol *s = sim_pair_get(m, 64016, ldev, mu);
            const int want_status = changed ? r.p_status : before, want_attr = changed ? r.p_attr : SIM_ATTR_PVOL;
            EXPECT_EQ(p ? p->status : SIM_SMPL, want_status) << "LDEV " << ldev;
            EXPECT_EQ(p ? p->attr : SIM_ATTR_SMPL, want_attr) << "LDEV " << ldev;
            // The partner follows: the other attribute, and the status a change gives it.
            if (want_attr == SIM_ATTR_SMPL) {
                EXPECT_EQ(s, nullptr) << "LDEV " << ldev;
                continue;
            }
            ASSERT_NE(s, nullptr) << "LDEV " << ldev;
            EXPECT_EQ(s->attr, want_attr == SIM_ATTR_PVOL ? SIM_ATTR_SVOL : SIM_ATTR_PVOL) << "LDEV " << ldev;
            if (changed && r.rq == &SWAPSUSP_GROUP) {
                EXPECT_EQ(s->status, SIM_SSWS) << "LDEV " << ldev;
            }
        }
    }
}

// Each group request over an asynchronous CTG whose other member LDEV 0x12 (not the one the
// request names) is in each state a pair can be in, the other two in a state the request
// fits: the member is taken as the array takes it, or the whole request is refused and
// changes none of the three.
enum member { M_PAIR, M_COPY, M_PSUS, M_PSUE, M_SSWS };
const char *const MEMBER_NAMES[] = {"PAIR", "COPY", "PSUS", "PSUE", "SSWS"};

// The statuses of a pair in that state: its P-VOL's, its S-VOL's.
std::pair<int, int> statuses(member s)
{
    switch (s) {
    case M_PAIR: return {SIM_PAIR, SIM_PAIR};
    case M_COPY: return {SIM_COPY, SIM_COPY};
    case M_PSUS: return {SIM_PSUS, SIM_SSUS};
    case M_PSUE: return {SIM_PSUE, SIM_PSUE};
    case M_SSWS: return {SIM_PSUS, SIM_SSWS};
    }
    return {SIM_SMPL, SIM_SMPL};
}

struct member_row {
    const char *what;
    const request *rq;
    member others; // LDEVs 0x10 and 0x11
    uint32_t to;
    int rc;
    // What each member state of LDEV 0x12 gives it: its P-VOL's status and attribute, after
    // a request that succeeds (rc 0), by member state.
    struct after {
        int p_status, s_status, p_attr;
    } member_after[5];
    after others_after;
    bool refused[5]; // the request is refused for that member state
};

const member_row MEMBER_ROWS[] = {
    {"resync of the group", &RESYNC_GROUP, M_PSUS, 64015, 0,
     {{SIM_PAIR, SIM_PAIR, SIM_ATTR_PVOL}, {SIM_COPY, SIM_COPY, SIM_ATTR_PVOL}, {SIM_COPY, SIM_COPY, SIM_ATTR_PVOL},
      {SIM_COPY, SIM_COPY, SIM_ATTR_PVOL}, {SIM_COPY, SIM_COPY, SIM_ATTR_PVOL}},
     {SIM_COPY, SIM_COPY, SIM_ATTR_PVOL}, {}},
    // Only S-VOLs that a swap suspend took over are swapped back.
    {"swap resync of the group", &SWAP_GROUP, M_SSWS, 64016, 0,
     {{}, {}, {}, {}, {SIM_COPY, SIM_COPY, SIM_ATTR_SVOL}},
     {SIM_COPY, SIM_COPY, SIM_ATTR_SVOL}, {true, true, true, true, false}},
    // A plain split passes over an error-suspended member and one already split.
    {"split of the group", &SPLIT_GROUP, M_PAIR, 64015, 0,
     {{SIM_PSUS, SIM_SSUS, SIM_ATTR_PVOL}, {SIM_PSUS, SIM_SSUS, SIM_ATTR_PVOL}, {SIM_PSUS, SIM_SSUS, SIM_ATTR_PVOL},
      {SIM_PSUE, SIM_PSUE, SIM_ATTR_PVOL}, {SIM_PSUS, SIM_SSWS, SIM_ATTR_PVOL}},
     {SIM_PSUS, SIM_SSUS, SIM_ATTR_PVOL}, {}},
    // A swap suspend takes every S-VOL to SSWS, an error-suspended one too, but not one still
    // in its initial copy.
    {"swap suspend of the group", &SWAPSUSP_GROUP, M_PAIR, 64016, 0,
     {{SIM_PSUS, SIM_SSWS, SIM_ATTR_PVOL}, {}, {SIM_PSUS, SIM_SSWS, SIM_ATTR_PVOL},
      {SIM_PSUS, SIM_SSWS, SIM_ATTR_PVOL}, {SIM_PSUS, SIM_SSWS, SIM_ATTR_PVOL}},
     {SIM_PSUS, SIM_SSWS, SIM_ATTR_PVOL}, {false, true, false, false, false}},
    {"delete of the group", &DELETE_GROUP, M_PSUS, 64015, 0,
     {{SIM_SMPL, SIM_SMPL, SIM_ATTR_SMPL}, {SIM_SMPL, SIM_SMPL, SIM_ATTR_SMPL}, {SIM_SMPL, SIM_SMPL, SIM_ATTR_SMPL},
      {SIM_SMPL, SIM_SMPL, SIM_ATTR_SMPL}, {SIM_SMPL, SIM_SMPL, SIM_ATTR_SMPL}},
     {SIM_SMPL, SIM_SMPL, SIM_ATTR_SMPL}, {}},
};

void set_pair(sim_model &m, int ldev, member st)
{
    sim_pair_get(m, 64015, ldev, 64)->status = statuses(st).first;
    sim_pair_get(m, 64016, ldev, 64)->status = statuses(st).second;
}

void expect_pair(sim_model &m, int ldev, int p_status, int s_status, int p_attr)
{
    const sim_pairvol *p = sim_pair_get(m, 64015, ldev, 64);
    const sim_pairvol *s = sim_pair_get(m, 64016, ldev, 64);
    EXPECT_EQ(p ? p->status : SIM_SMPL, p_status) << "LDEV " << ldev << " at 64015";
    EXPECT_EQ(s ? s->status : SIM_SMPL, s_status) << "LDEV " << ldev << " at 64016";
    EXPECT_EQ(p ? p->attr : SIM_ATTR_SMPL, p_attr) << "LDEV " << ldev << " at 64015";
}

TEST(ctggroup, a_group_request_takes_each_member_state_as_an_array_does_or_changes_none)
{
    for (const member_row &r : MEMBER_ROWS)
        for (int st = M_PAIR; st <= M_SSWS; ++st) {
            SCOPED_TRACE(std::string(r.what) + ", the other member " + MEMBER_NAMES[st]);
            sim_model m;
            std::string err;
            ASSERT_EQ(sim_load_text(m, world(ASYNC, "pair"), &err), 0) << err;
            for (int ldev : {0x10, 0x11}) set_pair(m, ldev, r.others);
            set_pair(m, 0x12, member(st));
            if (r.refused[st]) {
                EXPECT_EQ(send(m, r.to, *r.rq), EX_INVSTP);
                for (int ldev : {0x10, 0x11})
                    expect_pair(m, ldev, statuses(r.others).first, statuses(r.others).second, SIM_ATTR_PVOL);
                expect_pair(m, 0x12, statuses(member(st)).first, statuses(member(st)).second, SIM_ATTR_PVOL);
                continue;
            }
            EXPECT_EQ(send(m, r.to, *r.rq), r.rc);
            for (int ldev : {0x10, 0x11})
                expect_pair(m, ldev, r.others_after.p_status, r.others_after.s_status, r.others_after.p_attr);
            const auto &a = r.member_after[st];
            expect_pair(m, 0x12, a.p_status, a.s_status, a.p_attr);
        }
}

// The swap suspend of the group takes the error-suspended member wherever it stands in the
// array and whichever member the request names.
TEST(ctggroup, a_group_swap_suspend_takes_a_psue_member_whichever_member_it_names)
{
    for (const int psue : {0x10, 0x11, 0x12}) {
        SCOPED_TRACE(psue);
        sim_model m;
        ASSERT_EQ(sim_load_text(m, world(ASYNC, "pair"), nullptr), 0);
        set_pair(m, psue, M_PSUE);
        ASSERT_EQ(send(m, 64016, SWAPSUSP_GROUP), 0);
        for (int ldev = 0x10; ldev <= 0x12; ++ldev) expect_pair(m, ldev, SIM_PSUS, SIM_SSWS, SIM_ATTR_PVOL);
        EXPECT_EQ(sim_pair_get(m, 64016, 0x13, 65)->status, SIM_PAIR);
    }
}

// A split of the group keeps another volume that an error suspended in PSUE; the split that
// takes PSUE to PSUS (byte 41 bit 6) takes it too.
TEST(ctggroup, a_group_split_keeps_a_psue_volume_unless_it_takes_psue)
{
    const request PSUE_SPLIT{0x12, {{0, 0x63}, {1, 2}, {41, 0x40}, {42, 0x80}}};
    for (const request *rq : {&SPLIT_GROUP, &PSUE_SPLIT}) {
        sim_model m;
        ASSERT_EQ(sim_load_text(m, world(ASYNC, "pair"), nullptr), 0);
        sim_pair_get(m, 64015, 0x12, 64)->status = SIM_PSUE;
        ASSERT_EQ(send(m, 64015, *rq), 0);
        EXPECT_EQ(sim_pair_get(m, 64015, 0x10, 64)->status, SIM_PSUS);
        EXPECT_EQ(sim_pair_get(m, 64015, 0x12, 64)->status, rq == &SPLIT_GROUP ? SIM_PSUE : SIM_PSUS);
    }
}

int ctqm_status(sim_model &m, uint32_t serial);

// One status read of LDEV 0x11 at 64015.
void read_status(sim_model &m)
{
    int st = 0, attr = 0, fence = 0;
    sim_status_read(m, 64015, 0x11, 64, &st, &attr, &fence);
}

// The table entry of CTGID 2 as a GETSEQDATA read of LDEV 0x11 reports it: the addressed
// volume's CTG state (byte 1) and the entry's own state byte.
std::pair<int, int> table_state(sim_model &m)
{
    uint8_t b[SQ_LEN] = {};
    b[SQ_SUBCMD] = 0x22;
    address(b, 64015);
    EXPECT_EQ(sim_exec(m, b, SQ_LEN), 0);
    return {b[SQ_PARM + 1], b[SQ_PARM + 7 + 2 * 6]};
}

// An error suspension that the array makes itself suspends every pair of an asynchronous
// CTG (under the MU#: the fourth pair of the CTGID under h1 stays), and the CTG's table entry
// then leaves its normal state; a SYNC-CTG keeps its other members as they are, and so does a
// split by another host.
TEST(ctggroup, an_error_suspension_suspends_the_whole_asynchronous_ctg)
{
    const struct {
        const char *what;
        shape s;
        const char *suspend;
        int group_status; // of LDEVs 0x10 and 0x12 after the suspension of 0x11
        int own_p, own_s; // of 0x11
    } cases[] = {
        {"async error", ASYNC, "suspend=0", SIM_PSUE, SIM_PSUE, SIM_PSUE},
        {"async split by another host", ASYNC, "suspend=0 suspendto=psus", SIM_PAIR, SIM_PSUS, SIM_SSUS},
        {"SYNC-CTG error", SYNCCTG, "suspend=0", SIM_PAIR, SIM_PSUE, SIM_PSUE},
        {"no CTG", NOCTG, "suspend=0", SIM_PAIR, SIM_PSUE, SIM_PSUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = world(c.s, "pair");
        // The suspension belongs to LDEV 0x11's pair record.
        const std::string mark = "sldev=17 mu=h0 status=pair";
        const size_t at = text.find(mark);
        ASSERT_NE(at, std::string::npos) << text;
        text.insert(at + mark.size(), std::string(" ") + c.suspend);
        text += "qmarker serial=64015 ctgid=2 qm=5 pseq=5\n";
        sim_model m;
        std::string err;
        ASSERT_EQ(sim_load_text(m, text, &err), 0) << err;
        if (c.s == ASYNC) {
            EXPECT_EQ(table_state(m), std::make_pair(1, 1));
        }
        read_status(m);
        expect_pair(m, 0x11, c.own_p, c.own_s, SIM_ATTR_PVOL);
        for (int ldev : {0x10, 0x12}) expect_pair(m, ldev, c.group_status, c.group_status, SIM_ATTR_PVOL);
        const sim_pairvol *other = sim_pair_get(m, 64015, 0x13, 65);
        EXPECT_EQ(other->status, SIM_PAIR);
        if (c.s == ASYNC) {
            const int st = c.group_status == SIM_PSUE ? 0 : 1;
            EXPECT_EQ(table_state(m), std::make_pair(st, st));
        }
        // The error suspension of an asynchronous CTG says so in its CTQM status, as the
        // scripted suspension does, so that a manager's engine orders the other arrays.
        if (c.s != NOCTG) {
            EXPECT_EQ(ctqm_status(m, 64015), c.group_status == SIM_PSUE ? 5 : 2);
        }
    }
}

// A split of one volume whose partner array is down suspends it with an error: the other
// pairs of its asynchronous CTG follow, on the array that answers.
TEST(ctggroup, a_psue_for_a_partner_down_suspends_the_whole_asynchronous_ctg)
{
    sim_model m;
    ASSERT_EQ(sim_load_text(m, world(ASYNC, "pair"), nullptr), 0);
    sim_array_get(m, 64016)->dead = true;
    ASSERT_EQ(send(m, 64015, SPLIT_ONE), 0);
    for (int ldev = 0x10; ldev <= 0x12; ++ldev) {
        EXPECT_EQ(sim_pair_get(m, 64015, ldev, 64)->status, SIM_PSUE) << ldev;
        EXPECT_EQ(sim_pair_get(m, 64016, ldev, 64)->status, SIM_PAIR) << ldev;
    }
    EXPECT_EQ(sim_pair_get(m, 64015, 0x13, 65)->status, SIM_PAIR);
}

// The CTQM status byte (reply byte 1 of GETCTQMDATA) of the group of LDEV 0x11 on an array.
int ctqm_status(sim_model &m, uint32_t serial)
{
    uint8_t b[SQ_LEN] = {};
    b[SQ_SUBCMD] = 0x26;
    address(b, serial);
    EXPECT_EQ(sim_exec(m, b, SQ_LEN), 0);
    return b[SQ_PARM + 1];
}

// A partner array that is down: the array that answers gives it up at the bound'th status
// read of a volume copying or paired with it, and suspends by an error every pair it has with
// a volume there (its asynchronous CTG's CTQM status then 5), under every MU#; a pair with
// another array stays, and the array that is down keeps what it held.
TEST(ctggroup, a_partner_array_down_is_given_up_after_the_bound_of_status_reads)
{
    const struct {
        const char *what;
        shape s;
        const char *status;
        uint32_t down, read; // the array that is down, the one whose volume is read
        int ctqm_after;      // the CTQM status of the group on the array read
    } rows[] = {
        {"S-VOL array down, async CTG", ASYNC, "pair", 64016, 64015, 5},
        {"P-VOL array down, async CTG read at the S-VOL", ASYNC, "pair", 64015, 64016, 5},
        {"S-VOL array down, a copy that cannot go on", ASYNC, "copy copyreads=1", 64016, 64015, 5},
        {"S-VOL array down, SYNC-CTG", SYNCCTG, "pair", 64016, 64015, 2},
        {"S-VOL array down, no CTG", NOCTG, "pair", 64016, 64015, -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        sim_model m;
        std::string err;
        // A pair of each array with a third one, which answers.
        const std::string third = "array serial=64017\nldev serial=64017 ldev=0x20\n"
                                  "ldev serial=64015 ldev=0x20\nldev serial=64016 ldev=0x20\n"
                                  "pair pserial=64015 pldev=0x20 sserial=64017 sldev=0x20 mu=h2\n"
                                  "pair pserial=64017 pldev=0x20 sserial=64016 sldev=0x20 mu=h3\n";
        ASSERT_EQ(sim_load_text(m, world(r.s, r.status) + third, &err), 0) << err;
        const int before = r.s == NOCTG ? -1 : ctqm_status(m, r.read);
        const int held = sim_pair_get(m, r.down, 0x11, 64)->status;
        sim_array_get(m, r.down)->dead = true;
        int st = 0, attr = 0, fence = 0;
        for (int i = 1; i < SIM_UNREACHED_READS; ++i) {
            sim_status_read(m, r.read, 0x11, 64, &st, &attr, &fence);
            ASSERT_EQ(st, held) << "read " << i;
        }
        sim_status_read(m, r.read, 0x11, 64, &st, &attr, &fence);
        EXPECT_EQ(st, SIM_PSUE);
        for (int ldev = 0x10; ldev <= 0x13; ++ldev) {
            const int mu = ldev == 0x13 ? 65 : 64;
            EXPECT_EQ(sim_pair_get(m, r.read, ldev, mu)->status, SIM_PSUE) << ldev;
            EXPECT_EQ(sim_pair_get(m, r.down, ldev, mu)->status, held) << ldev;
        }
        EXPECT_EQ(sim_pair_get(m, r.read, 0x20, r.read == 64015 ? 66 : 67)->status, SIM_PAIR);
        if (r.s != NOCTG) {
            EXPECT_EQ(before, 2);
            EXPECT_EQ(ctqm_status(m, r.read), r.ctqm_after);
        }
    }
}

// While a partner of the CTG's pairs is down nothing reaches the S-VOL side: the table
// entry's Q-Marker stops where it was and the CTQM record's received Q-Marker keeps what it
// had; with the partner back both move on.
TEST(ctggroup, a_partner_array_down_freezes_the_table_entry_and_the_received_q_marker)
{
    sim_model m;
    std::string err;
    ASSERT_EQ(sim_load_text(m,
                            world(ASYNC, "pair") + "qmarker serial=64015 ctgid=2 qm=5 pseq=9\n"
                                                   "ctqm serial=64015 ctg=2 pstat=1 latest=5 committed=5 rcv=5\n",
                            &err),
              0)
        << err;
    auto table_qm = [&] {
        uint8_t b[SQ_LEN] = {};
        b[SQ_SUBCMD] = 0x22;
        address(b, 64015);
        EXPECT_EQ(sim_exec(m, b, SQ_LEN), 0);
        return get_be32(b + SQ_PARM + 7 + 2 * 6 + 2);
    };
    auto received = [&] {
        uint8_t b[SQ_LEN] = {};
        b[SQ_SUBCMD] = 0x26;
        address(b, 64015);
        EXPECT_EQ(sim_exec(m, b, SQ_LEN), 0);
        return get_be32(b + SQ_PARM + 394);
    };
    // A manager's cycle sends Q-Marker 6 (sub-operation 2).
    auto send_qm = [&](uint32_t v) {
        uint8_t b[SQ_LEN] = {};
        b[SQ_SUBCMD] = 0x27;
        address(b, 64015);
        b[SQ_PARM + 1] = 2;
        put_be32(b + SQ_PARM + 5, v);
        EXPECT_EQ(sim_exec(m, b, SQ_LEN), 0);
    };
    sim_array_get(m, 64016)->dead = true;
    send_qm(6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(table_qm(), 5u) << i;
        EXPECT_EQ(received(), 5u) << i;
    }
    sim_array_get(m, 64016)->dead = false;
    EXPECT_EQ(table_qm(), 5u);
    EXPECT_EQ(table_qm(), 6u);
    EXPECT_EQ(received(), 6u);
}

// The pair-status reply carries what the executor plans by: the consistency-flag byte (41),
// the mode (42: 0x80 asynchronous, 0x01 SYNC-CTG) and the CTGID (43), at both volumes.
TEST(ctggroup, the_pair_status_reply_reports_mode_ctgid_and_exclusion_bits)
{
    const struct {
        shape s;
        uint8_t mode, ctgid;
    } shapes[] = {{NOCTG, 0, 0}, {ASYNC, 0x80, 2}, {SYNCCTG, 0x01, 3}};
    for (const auto &sh : shapes)
        for (uint32_t serial : {64015u, 64016u}) {
            sim_model m;
            ASSERT_EQ(sim_load_text(m, world(sh.s, "pair"), nullptr), 0);
            sim_ldev_get(m, serial, 0x11)->vf.excl = 0x1B;
            uint8_t b[SQ_LEN] = {};
            b[SQ_SUBCMD] = 0x20;
            address(b, serial);
            ASSERT_EQ(sim_exec(m, b, SQ_LEN), 0);
            EXPECT_EQ(b[SQ_PARM + 41], 0x1B) << pair_attrs(sh.s) << " at " << serial;
            EXPECT_EQ(b[SQ_PARM + 42], sh.mode) << pair_attrs(sh.s) << " at " << serial;
            EXPECT_EQ(b[SQ_PARM + 43], sh.ctgid) << pair_attrs(sh.s) << " at " << serial;
        }
}

TEST(ctggroup, an_asynchronous_pair_without_a_ctgid_is_refused_with_its_line)
{
    sim_model m;
    std::string err;
    EXPECT_NE(sim_load_text(m,
                            "array serial=64015\narray serial=64016\nldev serial=64015 ldev=1\n"
                            "ldev serial=64016 ldev=1\npair pserial=64015 pldev=1 sserial=64016 sldev=1 mu=h0 "
                            "fence=async\n",
                            &err),
              0);
    EXPECT_EQ(err, "line 5: an asynchronous pair needs ctgid=");
}

// Both halves of the CTQM record of the group of LDEV 0x11 on an array: the statuses of
// GETCTQMDATA reply bytes 1 and 392.
std::pair<int, int> ctqm_halves(sim_model &m, uint32_t serial)
{
    uint8_t b[SQ_LEN] = {};
    b[SQ_SUBCMD] = 0x26;
    address(b, serial);
    EXPECT_EQ(sim_exec(m, b, SQ_LEN), 0);
    return {b[SQ_PARM + 1], b[SQ_PARM + 392]};
}

// Each way a group's CTQM status leaves its normal state (an error suspension of a pair, a
// scripted suspension, a manager's suspend order, a stop followed by a split) lasts while a
// pair of the group on the array is suspended: the resync of one of three leaves it, that of
// the last gives both halves back what they held before, and the group's stop is over.
TEST(ctggroup, the_resync_of_the_last_suspended_pair_gives_the_ctqm_status_back)
{
    const request SUSPEND_ORDER{0x27, {{1, 6}, {4, 8}}};
    const request STOP_ORDER{0x27, {{1, 8}}};
    const struct {
        const char *what;
        const char *pair_attr, *ctqm_attr, *extra;
        std::vector<const request *> rqs; // sent to 64015 after one status read of 0x11
        std::pair<int, int> suspended;    // the halves then
    } rows[] = {
        {"error suspension", " suspend=0", "", "", {}, {5, 1}},
        {"scripted suspension", "", " suspendafter=1", "", {}, {5, 1}},
        {"suspend order", "", "", "", {&SUSPEND_ORDER}, {4, 4}},
        {"stop and split", "", "", "ctqmseq serial=64015 ctg=2 stopstat=9\n", {&STOP_ORDER, &SPLIT_GROUP}, {9, 9}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string text = world(ASYNC, "pair");
        const std::string mark = "sldev=17 mu=h0 status=pair";
        text.insert(text.find(mark) + mark.size(), r.pair_attr);
        text += std::string("ctqm serial=64015 ctg=2 pstat=1 sstat=1") + r.ctqm_attr + "\n" + r.extra;
        sim_model m;
        std::string err;
        ASSERT_EQ(sim_load_text(m, text, &err), 0) << err;
        read_status(m);
        for (const request *rq : r.rqs) ASSERT_EQ(send(m, 64015, *rq), 0);
        EXPECT_EQ(ctqm_halves(m, 64015), r.suspended);
        for (int ldev = 0x10; ldev <= 0x12; ++ldev)
            EXPECT_NE(sim_pair_get(m, 64015, ldev, 64)->status, SIM_PAIR) << ldev;
        ASSERT_EQ(send(m, 64015, RESYNC_ONE), 0);
        EXPECT_EQ(ctqm_halves(m, 64015), r.suspended) << "two pairs are still suspended";
        ASSERT_EQ(send(m, 64015, RESYNC_GROUP), 0);
        EXPECT_EQ(ctqm_halves(m, 64015), std::make_pair(1, 1));
        const sim_ctqm &q = sim_array_get(m, 64015)->ext.ctqms.at(2);
        EXPECT_FALSE(q.stopped);
        EXPECT_FALSE(q.seq.stopped);
        // A later suspension keeps the statuses of this new normal state.
        sim_pair_error_suspend(m, 64015, 0x10, 64);
        sim_ctg_error_suspend(m, 64015, 0x10, 64);
        EXPECT_EQ(ctqm_halves(m, 64015), std::make_pair(5, 1));
        ASSERT_EQ(send(m, 64015, RESYNC_GROUP), 0);
        EXPECT_EQ(ctqm_halves(m, 64015), std::make_pair(1, 1));
    }
}

// An error suspension on an array that holds no CTQM record of the group: the record it
// makes starts from the defaults (status 2 on both halves) with status 5 on the primary one,
// and the resync gives the defaults back.
TEST(ctggroup, an_error_suspension_without_a_ctqm_record_starts_from_the_defaults)
{
    sim_model m;
    ASSERT_EQ(sim_load_text(m, world(ASYNC, "pair"), nullptr), 0);
    ASSERT_TRUE(sim_array_get(m, 64015)->ext.ctqms.empty());
    sim_pair_error_suspend(m, 64015, 0x11, 64);
    sim_ctg_error_suspend(m, 64015, 0x11, 64);
    const sim_array *a = sim_array_get(m, 64015);
    ASSERT_EQ(a->ext.ctqms.size(), 1u);
    EXPECT_EQ(a->ext.ctqms.at(2).pstat, 5);
    EXPECT_EQ(a->ext.ctqms.at(2).sstat, 2);
    EXPECT_EQ(a->ext.ctqms.at(2).latest, sim_ctqm{}.latest);
    ASSERT_EQ(send(m, 64015, RESYNC_GROUP), 0);
    EXPECT_EQ(ctqm_halves(m, 64015), std::make_pair(2, 2));
}

// Two partner arrays down: giving one up ends the count of the reads towards it only; the
// pairs with the other go on counting and that one is given up at its own bound.
TEST(ctggroup, giving_up_one_lost_partner_keeps_the_count_towards_another)
{
    sim_model m;
    std::string err;
    ASSERT_EQ(sim_load_text(m,
                            "array serial=64015\narray serial=64016\narray serial=64017\n"
                            "ldev serial=64015 ldev=1\nldev serial=64015 ldev=2\n"
                            "ldev serial=64016 ldev=1\nldev serial=64017 ldev=2\n"
                            "pair pserial=64015 pldev=1 sserial=64016 sldev=1 mu=h0\n"
                            "pair pserial=64015 pldev=2 sserial=64017 sldev=2 mu=h0\n",
                            &err),
              0)
        << err;
    sim_array_get(m, 64016)->dead = true;
    sim_array_get(m, 64017)->dead = true;
    int st = 0, attr = 0, fence = 0;
    // LDEV 2 reads first, up to one read short of its bound; LDEV 1 then reaches its own.
    for (int i = 1; i < SIM_UNREACHED_READS; ++i) sim_status_read(m, 64015, 2, 64, &st, &attr, &fence);
    for (int i = 0; i < SIM_UNREACHED_READS; ++i) sim_status_read(m, 64015, 1, 64, &st, &attr, &fence);
    EXPECT_EQ(sim_pair_get(m, 64015, 1, 64)->status, SIM_PSUE);
    EXPECT_EQ(sim_pair_get(m, 64015, 2, 64)->status, SIM_PAIR);
    sim_status_read(m, 64015, 2, 64, &st, &attr, &fence);
    EXPECT_EQ(st, SIM_PSUE);
}

// The pace and path bytes of a volume's pair status (SHOWPAIR bytes 40 and 161) on an array.
std::pair<int, int> pace_and_paths(sim_model &m, uint32_t serial, int ldev)
{
    uint8_t b[SQ_LEN] = {};
    b[SQ_SUBCMD] = 0x20;
    sq_put32(b, SQ_SERIAL, int32_t(serial));
    sq_put32(b, SQ_P1, -1);
    const uint16_t objno = uint16_t(ldev);
    std::memcpy(b + SQ_OBJNO, &objno, 2);
    b[SQ_MODE] = 0; // remote copy: MU# h0 is 64 + the descriptor's MU# 0
    EXPECT_EQ(sim_exec(m, b, SQ_LEN), 0);
    return {b[SQ_PARM + 40], b[SQ_PARM + 161]};
}

// A volume reports the pace its pair was loaded with (3 without a `volinfo pace`), then the
// pace of the create or resync request that last copied it, whether the request gives the
// pace or the pace byte a volume check read (plus 128); a request without one keeps it.
TEST(ctggroup, a_pair_reports_the_pace_of_its_last_create_or_resync)
{
    static const request PACE_7{0x10, {{0, 0x62}, {1, 3}, {32, 7}, {33, 0x40}, {41, 2}}};
    static const request PACE_BYTE_137{0x10, {{0, 0x62}, {1, 3}, {32, 137}, {33, 0x40}, {41, 2}}};
    const struct {
        const char *what;
        const char *volinfo;
        int loaded;
        const request *rq;
        int after; // the pace byte after the resync of the group
    } rows[] = {
        {"no volinfo, resync with pace 7", "", 131, &PACE_7, 135},
        {"volinfo pace 5, resync with a pace byte of 137", "volinfo serial=64015 ldev=0x11 pace=5\n", 133,
         &PACE_BYTE_137, 137},
        {"volinfo pace 5, resync without a pace", "volinfo serial=64015 ldev=0x11 pace=5\n", 133, &RESYNC_GROUP, 133},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        sim_model m;
        std::string err;
        ASSERT_EQ(sim_load_text(m, world(ASYNC, "psus") + r.volinfo, &err), 0) << err;
        EXPECT_EQ(pace_and_paths(m, 64015, 0x11).first, r.loaded);
        EXPECT_EQ(pace_and_paths(m, 64016, 0x10).first, 131);
        ASSERT_EQ(send(m, 64015, *r.rq), 0);
        EXPECT_EQ(pace_and_paths(m, 64015, 0x11).first, r.after);
        EXPECT_EQ(pace_and_paths(m, 64016, 0x11).first, r.after) << "the S-VOL reports its pair's pace";
    }
}

// A volume whose partner's array is down has no path to it: MINAP 0 (byte 161 = 1) from the
// first read on, before any give-up and whatever `volinfo` says; with a live partner the byte
// is 0 (not reported) unless `volinfo minap=` gives it.
TEST(ctggroup, a_volume_reports_no_paths_to_a_partner_on_an_array_that_is_down)
{
    const struct {
        const char *what;
        const char *volinfo;
        bool dead;
        int paths;
    } rows[] = {
        {"live partner", "", false, 0},
        {"live partner, volinfo minap=2", "volinfo serial=64015 ldev=0x11 minap=2\n", false, 3},
        {"partner array down", "", true, 1},
        {"partner array down, volinfo minap=2", "volinfo serial=64015 ldev=0x11 minap=2\n", true, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        sim_model m;
        std::string err;
        ASSERT_EQ(sim_load_text(m, world(ASYNC, "pair") + r.volinfo, &err), 0) << err;
        sim_array_get(m, 64016)->dead = r.dead;
        EXPECT_EQ(pace_and_paths(m, 64015, 0x11).second, r.paths);
        EXPECT_EQ(sim_pair_get(m, 64015, 0x11, 64)->status, SIM_PAIR);
    }
}

} // namespace
