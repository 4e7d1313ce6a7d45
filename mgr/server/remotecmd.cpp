// The remote command and the remote group read: the requests waiting for the paired
// manager; the serving side's memory of the commands it ran, and its record file; what a
// paired manager may address; the requesting side (local handlers, answers, time-outs); the
// serving side (the paired manager's own local handlers, run in process); registration.
#include "mgr/server/remotecmd.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/timerq.h"
#include "lib/wire/cmd.h"
#include "lib/wire/cmdblk.h"
#include "lib/wire/rcm.h"
#include "lib/wire/rdcfg.h"
#include "lib/wire/volrep.h"
#include "mgr/cmddev/cmdblk.h"
#include "mgr/server/lcmsrv.h"
#include "mgr/server/peerlink.h"
#include "mgr/server/remotecmd_rec.h"
#include "osd/byteorder.h"
#include "osd/clockseam.h"
#include "osd/sqarnfl.h"
#include "osd/sqarnmp.h"

namespace {

constexpr int32_t DEFAULT_TMO = 3000; // ticks, while the configuration names none

struct pending {
    int32_t id = 0;
    int32_t rtype = 0; // R_RCMD or R_RRDCFG
    char group[CFG_NAMESZ] = {};
    mgr_sockaddr to{};
    int tries = 0;
    bool resent = false; // sent a second time to the current address
    int32_t lvalue = 0;
    int32_t lsize = 0;
    uint8_t local[LCM_MSGMAX] = {}; // the command's request; its sender the kernel's
    uint8_t dgram[RCM_MSGMAX] = {};
    int32_t dsize = 0;
};

// What the serving side remembers of the remote commands it carried out for one requester
// (the sender the kernel names, address and port): the ids of its current run, each with its
// answer while that is kept, so that no copy of a command is ever carried out again.
// Within a run a requester's ids only grow, and it forgets the smallest ids first, so an
// id at or below the highest one forgotten may have run and is refused; an id above it that
// it does not hold never ran (its first copy was lost while later ones were served). Each
// run of a requester sends its own tag in the value word, so a requester started again is a
// new run, whatever ids its clock gives it, and the late copies of an earlier run are
// refused.
//
// With a record file (cmr_rcmdrecord) the memory outlasts the process: each request is
// written there, flushed, before it is carried out, and its answer before the answer is
// sent, so a manager started again treats a late copy as the one before it would have.
struct served_id {
    int64_t at_us = 0;
    std::vector<uint8_t> answer; // the answer sent, while it is kept; else empty
    bool refusal_logged = false;
};
struct requester {
    mgr_sockaddr from{};
    int32_t tag = 0;
    std::map<int32_t, served_id> ids;
    bool forgot = false;
    int32_t floor = 0;           // the highest id forgotten, when forgot
    int32_t refused = 0;         // the last id refused at or below the floor (logged once)
    std::deque<int32_t> retired; // the tags of its earlier runs, the latest last
    int32_t refused_tag = 0;     // the last earlier run refused (logged once)
};
constexpr size_t IDS_MAX = 1024;    // ids remembered per requester
constexpr size_t RETIRED_MAX = 16;  // earlier runs remembered per requester
constexpr size_t REQUESTERS_MAX = 64;

struct rcmd_state {
    std::list<std::unique_ptr<pending>> queue;
    int32_t next_id = 0;
    int32_t tag = 0; // this run's tag, sent in the value word of each request
    std::list<requester> served;
    std::string record;     // the record file of the served requests; empty: memory only
    bool unreadable = false; // the record file does not read: no remote command runs
    std::string why;         // why it does not
    bool behind = false;        // the record holds less than the memory (refusals until rewritten)
    bool rewrite_tried = false; // a whole rewrite was tried for the request being served
} st;

int32_t timeout_ticks()
{
    const int32_t t = cfg_montimeout();
    return t > 0 ? t : DEFAULT_TMO;
}

std::list<std::unique_ptr<pending>>::iterator find(const pending *p)
{
    for (auto it = st.queue.begin(); it != st.queue.end(); ++it)
        if (it->get() == p) return it;
    return st.queue.end();
}

int address_count(const char *group)
{
    cfg_group *g = cfg_grp(group);
    if (!g) return 0;
    int n = 0;
    for (cfg_inst *e = g->inst_head.next; e != &g->inst_head; e = e->next) ++n;
    return n;
}


void text_of(const mgr_sockaddr *a, char *buf, size_t n) { scmc_addrtext(a, buf, n); }

// The command's late reply; the entry leaves the queue.
void finish(std::list<std::unique_ptr<pending>>::iterator it, int32_t result)
{
    pending &p = **it;
    cm_rspsnd(p.local, p.lvalue, result, p.lsize, p.local);
    st.queue.erase(it);
}

void on_timeout(void *arg);

// Sends the request to p.to under its id, its timer armed; false when no timer is left.
bool send_again(pending &p)
{
    if (!tm_timeout(&p, on_timeout, cmr_rcmdtryticks(), nullptr)) return false;
    if (cmr_snd(p.dgram, p.id, st.tag, p.rtype, p.dsize, &p.to) != 0) {
        char at[64];
        text_of(&p.to, at, sizeof at);
        qarndg_logf("ERROR: %s of group %s to %s not sent\n", p.rtype == R_RCMD ? "R_CMD" : "R_RDCFG",
                    p.group, at);
    }
    return true;
}

// Sends the request to the group's current address; false when the group has none. The
// request keeps its id (and the run its tag) for every try and every address: two addresses
// may reach the one paired manager, which must take the try for a copy of what it ran, not
// for a new command. A late answer from an address given up counts for nothing, since an
// answer is taken only from the address the request went to.
bool send_to_current(pending &p)
{
    cfg_inst *e = cfg_pickinst(p.group, nullptr, INST_PICK_FIRST);
    if (!e) return false;
    p.to = e->addr;
    // The first id comes from the clock, so that a requester started again does not send a
    // request that its paired manager takes for a copy of one of the run before.
    if (st.next_id == 0) st.next_id = int32_t((clock_real_us() / 1000) & 0x3FFFFFFF);
    // The run's tag from the clock's microseconds: another at each start.
    if (st.tag == 0) st.tag = int32_t((clock_real_us() & 0x7FFFFFFF) | 1);
    if (p.id == 0) p.id = ++st.next_id;
    p.resent = false;
    return send_again(p);
}

void on_timeout(void *arg)
{
    auto it = find(static_cast<pending *>(arg));
    if (it == st.queue.end()) return;
    pending &p = **it;
    cmr_sndwq(p.id, st.tag, 1);
    char at[64];
    text_of(&p.to, at, sizeof at);
    qarndg_logf("WARNING: %s of group %s: no answer from QARNM %s/%u\n",
                p.rtype == R_RCMD ? "R_CMD" : "R_RDCFG", p.group, at, unsigned(mgraddr_port(&p.to)));
    // The request or its answer may have been lost: the same request once more to the same
    // address (a paired manager that ran it answers the copy with the answer it kept), then
    // the group's next address, once for each address it has.
    if (!p.resent) { // CMR_RCMD_TRIES: the first and this copy
        p.resent = true;
        if (send_again(p)) return;
    }
    if (++p.tries < address_count(p.group) && cfg_switchinst(p.group) && send_to_current(p)) return;
    finish(it, EX_ENORMT);
}

} // namespace

int32_t cmr_rcmdtryticks() { return cmr_answerticks(timeout_ticks()); }

namespace {

// Starts a request: its datagram in p; the command is answered later.
uint8_t *start(std::unique_ptr<pending> p, uint8_t *msg)
{
    pending *q = p.get();
    st.queue.push_back(std::move(p));
    if (!send_to_current(*q)) {
        qarndg_logf("ERROR: %s of group %s: no remote QARNM\n", q->rtype == R_RCMD ? "R_CMD" : "R_RDCFG",
                    q->group);
        st.queue.pop_back();
        const int32_t rc = EX_ENORMT;
        std::memcpy(msg + offsetof(lcm_msghdr, result), &rc, 4);
        return msg;
    }
    return nullptr;
}

std::unique_ptr<pending> new_entry(const uint8_t *msg, int32_t lsize, int32_t value, int32_t rtype,
                                   const char *group)
{
    auto p = std::unique_ptr<pending>(new (std::nothrow) pending{});
    if (!p) return p;
    p->rtype = rtype;
    p->lvalue = value;
    p->lsize = lsize;
    std::memcpy(p->local, msg, size_t(lsize));
    std::memcpy(p->group, group, sizeof p->group - 1);
    return p;
}

// The answer's entry: by its id, from the address the request went to.
std::list<std::unique_ptr<pending>>::iterator answered(const uint8_t *msg, int32_t handle, int32_t rtype)
{
    mgr_sockaddr from;
    std::memcpy(&from, msg, sizeof from);
    for (auto it = st.queue.begin(); it != st.queue.end(); ++it)
        if ((*it)->id == handle && (*it)->rtype == rtype && cmr_samesender(&from, &(*it)->to)) return it;
    if (!cmr_refused(msg, rtype == R_RCMD ? "R_CMD answer for no request" : "R_RDCFG answer for no request"))
        return st.queue.end();
    char at[64];
    text_of(&from, at, sizeof at);
    qarndg_logf("ERROR: %s answer from %s/%u for no request (handle 0x%08x)\n",
                rtype == R_RCMD ? "R_CMD" : "R_RDCFG", at, unsigned(mgraddr_port(&from)), unsigned(handle));
    return st.queue.end();
}

int32_t hword(const uint8_t *m, size_t off)
{
    int32_t v;
    std::memcpy(&v, m + off, 4);
    return v;
}
void put_hword(uint8_t *m, size_t off, int32_t v) { std::memcpy(m + off, &v, 4); }

// The replies that the local handlers send to a request of this process.
struct collected {
    std::vector<std::vector<uint8_t>> replies;
};
void collect(void *ctx, const uint8_t *reply, int32_t total)
{
    if (total < LCM_HDRSZ || total > LCM_MSGMAX) return;
    static_cast<collected *>(ctx)->replies.emplace_back(reply, reply + total);
}
collected serve_local(uint8_t *msg)
{
    collected c;
    const cm_sinkent old = cm_setsink({collect, &c});
    cm_serve_inproc(msg);
    cm_setsink(old);
    return c;
}

// The group name of a datagram, terminated.
void group_of(const char *field, char out[CFG_NAMESZ])
{
    std::memcpy(out, field, CFG_NAMESZ - 1);
    out[CFG_NAMESZ - 1] = '\0';
}

// How long a served command's answer is kept for its copies (the requester's second try
// comes within two time-outs); a copy that comes later is refused. The requester's
// time-outs have the floor of host time of a wait for another manager, so the kept answers
// have it too.
constexpr int KEPT_TIMEOUTS = 20;
int64_t kept_us() { return int64_t{cmr_answerticks(timeout_ticks())} * KEPT_TIMEOUTS * OSD_TICK_MS * 1000; }

// The memory of the requester, made for its first request; the one heard from longest ago
// gives way when there are too many.
requester &requester_of(const mgr_sockaddr &from, int32_t tag)
{
    for (auto it = st.served.begin(); it != st.served.end(); ++it)
        if (cmr_samesender(&it->from, &from)) {
            st.served.splice(st.served.end(), st.served, it);
            return st.served.back();
        }
    if (st.served.size() >= REQUESTERS_MAX) st.served.pop_front();
    st.served.emplace_back();
    requester &q = st.served.back();
    q.from = from;
    q.tag = tag;
    return q;
}

// A request of another run than the requester's current one: a new run takes the place of
// the current one, which is over; false for a run already over.
bool take_run(requester &q, int32_t tag)
{
    if (tag == q.tag) return true;
    if (std::find(q.retired.begin(), q.retired.end(), tag) != q.retired.end()) return false;
    q.retired.push_back(q.tag);
    if (q.retired.size() > RETIRED_MAX) q.retired.pop_front();
    q.tag = tag;
    q.ids.clear();
    q.forgot = false;
    q.floor = q.refused = 0;
    return true;
}

// The smallest ids give way while the requester has too many.
void bound_ids(requester &q)
{
    while (q.ids.size() > IDS_MAX) {
        const int32_t oldest = q.ids.begin()->first;
        q.ids.erase(q.ids.begin());
        q.floor = q.forgot ? std::max(q.floor, oldest) : oldest;
        q.forgot = true;
    }
}

// The id is taken (its answer still to come); false when there is no memory for it.
bool take_id(requester &q, int32_t id)
{
    try {
        q.ids[id].at_us = clock_mono_us();
    } catch (const std::bad_alloc &) {
        return false;
    }
    bound_ids(q);
    return true;
}

void remember(requester &q, int32_t id, const uint8_t *answer, size_t size)
{
    auto it = q.ids.find(id);
    if (it == q.ids.end()) return; // given way to later ids meanwhile
    try {
        it->second.at_us = clock_mono_us();
        it->second.answer.assign(answer, answer + size);
    } catch (const std::bad_alloc &) {
        // The answer is not kept: a copy is refused.
        it->second.answer = {};
    }
}

// The served id of the requester's current run, looked up without changing the memory (a
// new run's tag is taken only once its request passes the device check); null when the id
// was not served in that run.
served_id *served_of(const mgr_sockaddr &from, int32_t tag, int32_t id)
{
    for (requester &q : st.served) {
        if (!cmr_samesender(&q.from, &from)) continue;
        if (q.tag != tag) return nullptr;
        auto it = q.ids.find(id);
        return it == q.ids.end() ? nullptr : &it->second;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// The record file of the served requests

size_t held_ids()
{
    size_t n = 0;
    for (const requester &q : st.served) n += q.ids.size() + q.retired.size() + 2;
    return n;
}

// The memory as entries that give it again when read back in order.
std::vector<rcmdrec_entry> memory_entries()
{
    std::vector<rcmdrec_entry> v;
    const int64_t now = clock_mono_us();
    for (const requester &q : st.served) {
        rcmdrec_entry e;
        e.from = q.from;
        e.kind = RCMDREC_RUN;
        for (int32_t t : q.retired) {
            e.tag = t;
            v.push_back(e);
        }
        e.tag = q.tag;
        v.push_back(e);
        if (q.forgot) {
            e.kind = RCMDREC_FLOOR;
            e.id = q.floor;
            v.push_back(e);
        }
        for (const auto &[id, s] : q.ids) {
            rcmdrec_entry x = e;
            x.id = id;
            const bool kept = !s.answer.empty() && now - s.at_us <= kept_us();
            x.kind = kept ? RCMDREC_ANS : RCMDREC_REQ;
            if (kept) x.data = s.answer;
            v.push_back(std::move(x));
        }
    }
    return v;
}

// One entry read back. Answers are kept from now on for as long as a new one is.
void replay(const rcmdrec_entry &e)
{
    requester &q = requester_of(e.from, e.tag);
    if (!take_run(q, e.tag)) return;
    switch (e.kind) {
    case RCMDREC_FLOOR:
        q.floor = q.forgot ? std::max(q.floor, e.id) : e.id;
        q.forgot = true;
        break;
    case RCMDREC_REQ:
        take_id(q, e.id);
        break;
    case RCMDREC_ANS:
        if (take_id(q, e.id) && e.data.size() >= sizeof(rcm_rcmd)) remember(q, e.id, e.data.data(), sizeof(rcm_rcmd));
        break;
    default: break;
    }
}

// The record on the disk falls behind the memory when an entry cannot be written, when the
// file cannot be made or opened, or when its path no longer names the open file (removed or
// replaced while the manager runs). The memory is then written whole in a new file; until that
// succeeds no remote command is carried out, since none could be recorded before it runs. At
// most one whole rewrite is tried per request, so a disk that stays full costs one attempt
// per request and no more.
bool rewrite_whole()
{
    if (st.rewrite_tried) return false;
    st.rewrite_tried = true;
    if (rcmdrec_rewrite(memory_entries()) != 0) return false;
    if (st.behind) {
        st.behind = false;
        qarndg_logf("the record of the remote commands served, %s, is written again: remote commands are "
                    "carried out again\n",
                    st.record.c_str());
    }
    return true;
}

void fell_behind()
{
    if (st.behind) return;
    st.behind = true;
    qarndg_logf("ERROR: the record of the remote commands served, %s, cannot be written: remote commands are "
                "refused until it is written whole again\n",
                st.record.c_str());
}

// True when the record holds what the memory holds, written whole again first when it fell
// behind; true too when no record file is kept.
bool record_sound()
{
    if (st.record.empty() || !st.behind) return true;
    return rewrite_whole();
}

// Writes an entry of the requester's current run, which the memory already holds; true when
// it is on the disk, or when no record file is kept.
bool record(uint8_t kind, const requester &q, int32_t id, const uint8_t *data, size_t size)
{
    if (st.record.empty()) return true;
    if (!record_sound()) return false;
    rcmdrec_entry e;
    e.kind = kind;
    e.from = q.from;
    e.tag = q.tag;
    e.id = id;
    if (data) e.data.assign(data, data + size);
    const int rc = rcmdrec_append(e);
    if (rc == 0) {
        if (rcmdrec_wants_rewrite(held_ids()) && !rewrite_whole())
            qarndg_logf("WARNING: the record of the remote commands served, %s, is not rewritten; it grows on\n",
                        st.record.c_str());
        return true;
    }
    if (rc == RCMDREC_GONE)
        qarndg_logf("WARNING: the record of the remote commands served, %s, was removed or replaced: it is "
                    "written whole again from memory\n",
                    st.record.c_str());
    // The memory holds the entry: written whole, the record holds it too.
    if (rewrite_whole()) return true;
    fell_behind();
    return false;
}

// True while the record file does not read, so that no remote command may run: once it is
// gone (the operator has removed it), the memory starts empty in a new one.
bool record_unreadable()
{
    if (!st.unreadable) return false;
    int64_t size = 0;
    if (osd_stat(st.record.c_str(), &size) == 0) return true;
    std::vector<rcmdrec_entry> none;
    std::string why;
    st.unreadable = false;
    if (rcmdrec_open(st.record.c_str(), none, &why) != RCMDREC_OK) {
        qarndg_logf("ERROR: the record of the remote commands served, %s: %s\n", st.record.c_str(), why.c_str());
        fell_behind();
    }
    return false;
}

// A request of a sender that is no paired manager of the group is refused.
bool from_paired(uint8_t *msg, const char *group, const char *what)
{
    return cmr_grpfrompaired(msg, group, what) != 0;
}

// ---------------------------------------------------------------------------------------
// What a paired manager may address

// The groups of the name in both lists in which the sender is a paired manager.
std::vector<const cfg_group *> groups_paired(const char *name, const mgr_sockaddr *from)
{
    std::vector<const cfg_group *> v;
    const cfg_group *head = &qarnm_conf.grp_head;
    for (const cfg_group *g = head->next; g && g != head; g = g->next)
        if (std::strncmp(g->name, name, CFG_NAMESZ) == 0 && cmr_grppaired(g, from)) v.push_back(g);
    for (const cfg_group *g = head->next_b; g && g != head; g = g->next_b)
        if (std::strncmp(g->name, name, CFG_NAMESZ) == 0 && cmr_grppaired(g, from)) v.push_back(g);
    return v;
}

// The descriptor's array is the device's: its serial (the array's own, the unit's for a
// device given by port, or the virtual machine's) or none, and the device's unit, which this
// side must know: the exchange runs the block on the unit the descriptor names.
bool on_array_of(const cmd_desc &d, const cfg_dev &dev)
{
    if (dev.unit < 0 || d.unit != dev.unit) return false;
    if (d.serial == -1 || d.serial == dev.serial) return true;
    if (dev.unit < unit_count_user() && d.serial == unit_serial(dev.unit)) return true;
    return dev.vserial > 0 && d.serial == dev.vserial;
}

// The serial selector of a descriptor with the selector bit: none (0 or -1), the array of
// the descriptor's serial (-2), a command device of its unit (-3), or the device's array
// itself. Any other serial would move the block to another array than the one checked.
bool selector_keeps_array(const cmd_desc &d, const uint8_t *parm, const cfg_dev &dev)
{
    if (!(d.mode & CMD_M_SELECT)) return true;
    const int32_t sel = int32_t(get_be32(parm + CR_SELECTOR));
    if (sel == SEL_NONE || sel == -1 || sel == SEL_SERIAL || sel == SEL_UNIT) return true;
    cmd_desc same = d;
    same.serial = sel;
    return on_array_of(same, dev);
}

// The LDEV of a device whose LU this side knows to be mapped at the device's path: one given
// by serial and LDEV number loaded only from its LU path, one given by port only where the
// array answered an LDEV there. -1: this side cannot tell what the path holds.
int32_t mapped_ldev(const cfg_dev &dev)
{
    if (dev.serial != -1) return dev.ldev;
    if (get_be16(dev.info) == 0) return -1;
    return get_be16(dev.info + 2);
}

// The block's path is the device's own LU path: its port, target and LUN, converted by the
// fibre table this side converts its own requests with (which -1 also stands for).
bool at_device_path(const cmd_desc &d, const cfg_dev &dev)
{
    return d.p1 == dev.port && d.p2 == dev.tid && d.p3 == dev.lun && cmdblk_fctbl(d.fctbl) == cmdblk_fctbl(-1);
}

// The object number agrees with the device's LDEV number (or its number in its virtual
// machine). A GETLDEV, the read by which a requester learns the number, carries 0 until then.
bool ldev_agrees(const cmd_desc &d, const cfg_dev &dev, int32_t ldev)
{
    if (d.objno == uint16_t(ldev) || (dev.vldev > 0 && d.objno == uint16_t(dev.vldev))) return true;
    return d.subcmd == SC_GETLDEV && !(d.mode & CMD_M_CTGQ) && d.objno == 0;
}

// The block addresses the device itself: at the device's LU path, on its array, with its
// LDEV number.
bool block_is_device(const cmd_desc &d, const cfg_dev &dev)
{
    const int32_t ldev = mapped_ldev(dev);
    return ldev >= 0 && on_array_of(d, dev) && at_device_path(d, dev) && ldev_agrees(d, dev, ldev);
}

// The in-system form addresses the P-VOL of the device's in-system pair under the
// descriptor's MU#: the array reports a pair there (not SMPL) and the descriptor names its
// P-VOL in every field, as the reply gives them (port, target and LUN unconverted, table 100).
bool block_is_insystem_pvol(const cmd_desc &d, const cfg_dev &dev)
{
    if (!(d.mode & CMD_M_XALF) || cmdblk_fctbl(d.fctbl) != FCTBL_NONE || !on_array_of(d, dev) || mapped_ldev(dev) < 0)
        return false;
    lcmd_msg m{};
    m.hdr.type = L_CMD;
    m.hdr.length = L_CMD_SZ - LCM_HDRSZ;
    m.desc.subcmd = SC_SHOWPAIR;
    std::memcpy(m.desc.devname, dev.name, sizeof m.desc.devname - 1);
    m.desc.serial = d.serial;
    m.desc.p1 = dev.port;
    m.desc.p2 = dev.tid;
    m.desc.p3 = dev.lun;
    m.desc.p4 = d.p4;
    m.desc.objno = uint16_t(mapped_ldev(dev));
    m.desc.mode = uint8_t(CMD_M_XALF | CMD_M_PAIR);
    m.desc.fctbl = -1;
    m.desc.unit = dev.unit;
    m.desc.dkctype = 0xFF;
    collected c = serve_local(reinterpret_cast<uint8_t *>(&m));
    if (c.replies.empty() || c.replies.back().size() < sizeof(lcmd_msg)) return false;
    lcmd_msg a;
    std::memcpy(&a, c.replies.back().data(), sizeof a);
    if (a.hdr.result < 0) return false;
    namespace sp = parm_showpair;
    const uint8_t *p = a.parm, *pa = a.parm + sp::PVOL_ADDR;
    if (p[sp::RAW] == 0) return false; // no pair under that MU#: its P-VOL fields say nothing
    const int pldev = get_be16(p + sp::PVOL_LDEV);
    const int plun = get_le16(pa + sp::ADDR_LUN);
    return d.objno == pldev && d.p1 == pa[sp::ADDR_PORT] && d.p2 == pa[sp::ADDR_TID] && d.p3 == plun;
}

const cfg_dev *named_dev(const cfg_group *g, const char *name)
{
    for (const cfg_dev *e = g->dev_head.next; e && e != &g->dev_head; e = e->next)
        if (std::strncmp(e->name, name, CFG_NAMESZ) == 0) return e;
    return nullptr;
}

// Requests about an object of the device's array that the device's own status names (its
// journal, its pool) rather than about the device: they name the device and its array.
bool about_devices_object(uint8_t subcmd) { return subcmd == SC_GETJNLGINFO || subcmd == SC_GETPOOLINFO; }

// The one rule by which the serving side carries out a remote command: the volume that the
// command block will act on, as the array resolves the block, is a device of the named group
// as this side configures it, and the sender is a paired manager of that group.
//
// The block always carries a path (the port, the effective target and LUN after the fibre
// conversion, the host group in the 12-byte form) and the object number; the array takes the
// LU mapped at that path when there is one, and the object number only when none is. This
// side knows what is mapped only at its own devices' paths, so the block must carry a device's
// path exactly, and then it acts on that device's LU; the serial, unit, fibre table, serial
// selector and LDEV number that the sender chose must agree with the device wherever this side
// knows them, so that no field moves the block to another array, path or number. In the
// in-system form the volume is the P-VOL of the device's in-system pair under the descriptor's
// MU#, which the array reports. A journal or pool read names the device and acts on an object
// of its array. Anything else is refused.
bool acts_on_group_device(const char *group, const mgr_sockaddr *from, const cmd_desc &d, const uint8_t *parm)
{
    char name[CFG_NAMESZ];
    std::memcpy(name, d.devname, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    for (const cfg_group *g : groups_paired(group, from)) {
        for (const cfg_dev *e = g->dev_head.next; e && e != &g->dev_head; e = e->next)
            if (block_is_device(d, *e) && selector_keeps_array(d, parm, *e)) return true;
        const cfg_dev *dev = named_dev(g, name);
        if (!dev || !selector_keeps_array(d, parm, *dev)) continue;
        if (about_devices_object(d.subcmd) && on_array_of(d, *dev)) return true;
        if (block_is_insystem_pvol(d, *dev)) return true;
    }
    return false;
}

uint8_t *refuse(uint8_t *msg, int32_t rc)
{
    put_hword(msg, offsetof(rcm_msghdr, result), rc);
    put_hword(msg, offsetof(rcm_msghdr, len), 0);
    return msg;
}

// A request refused because it cannot be on the disk (or in memory) before it runs.
uint8_t *refuse_unrecorded(uint8_t *msg, const char *group, const char *at, unsigned port, int32_t handle)
{
    if (cmr_refused(msg, "R_CMD that cannot be recorded"))
        qarndg_logf("ERROR: R_CMD of group %s from %s/%u (handle 0x%08x) refused: it cannot be "
                    "recorded in %s\n",
                    group, at, port, unsigned(handle), st.record.empty() ? "memory" : st.record.c_str());
    return refuse(msg, -1);
}

// One field copied from one record to the other: a name whole, a number converted.
template <typename A, typename B> void copy_field(const A &from, B &to)
{
    if constexpr (std::is_array_v<A>) {
        static_assert(sizeof from == sizeof to);
        std::memcpy(to, from, sizeof to);
    } else {
        to = B(from);
    }
}

// The descriptor's fields that a request carries, as pairs of the local descriptor's field
// and the datagram's, so both directions copy the same fields.
template <typename D, typename R, typename F> void request_fields(D &d, R &r, F f)
{
    f(d.devname, r.devname);
    f(d.serial, r.serial);
    f(d.p1, r.p1);
    f(d.p2, r.p2);
    f(d.p3, r.p3);
    f(d.p4, r.p4);
    f(d.objno, r.objno);
    f(d.mode, r.mode);
    f(d.slpr, r.slpr);
    f(d.fctbl, r.fctbl);
    f(d.unit, r.unit);
    f(d.dkctype, r.dkctype);
}
// The fields that the local command's reply returns.
template <typename D, typename R, typename F> void answer_fields(D &d, R &r, F f)
{
    f(d.serial, r.serial);
    f(d.p1, r.p1);
    f(d.p2, r.p2);
    f(d.p3, r.p3);
    f(d.p4, r.p4);
    f(d.objno, r.objno);
    f(d.noperm, r.noperm);
    f(d.unit, r.unit);
    f(d.mu_qarn, r.mu_qarn);
    f(d.mu_xalf, r.mu_xalf);
    f(d.dkctype, r.dkctype);
}
constexpr auto to_rcm = [](const auto &d, auto &r) { copy_field(d, r); };
constexpr auto to_desc = [](auto &d, const auto &r) { copy_field(r, d); };

void desc_to_rcm(const cmd_desc &d, const uint8_t *parm, rcm_rcmd &r)
{
    r.subcmd = d.subcmd;
    request_fields(d, r, to_rcm);
    std::memcpy(r.parm, parm, sizeof r.parm);
}
void rcm_to_desc(const rcm_rcmd &r, cmd_desc &d, uint8_t *parm)
{
    d.subcmd = uint8_t(r.subcmd);
    request_fields(d, r, to_desc);
    std::memcpy(parm, r.parm, sizeof r.parm);
}
void answer_to_rcm(const cmd_desc &d, const uint8_t *parm, rcm_rcmd &r)
{
    answer_fields(d, r, to_rcm);
    std::memcpy(r.parm, parm, sizeof r.parm);
}
void rcm_to_answer(const rcm_rcmd &r, cmd_desc &d, uint8_t *parm)
{
    answer_fields(d, r, to_desc);
    std::memcpy(parm, r.parm, sizeof r.parm);
}

// The waiting request that an answer ends (its credit freed, its timer disarmed), or end().
std::list<std::unique_ptr<pending>>::iterator take_answer(const uint8_t *msg, int32_t handle, int32_t value,
                                                          int32_t rtype)
{
    auto it = answered(msg, handle, rtype);
    if (it == st.queue.end()) return it;
    cmr_sndwq(handle, value, 0);
    tm_untimeout(it->get());
    return it;
}

} // namespace

// ---------------------------------------------------------------------------------------
// The requesting side

uint8_t *cm_rcmdf(uint8_t *msg, int32_t value)
{
    if (!cm_lenok(msg, R_CMD_SZ)) return msg;
    rcmd_msg m;
    std::memcpy(&m, msg, sizeof m);
    char group[CFG_NAMESZ];
    group_of(m.grpname, group);
    auto p = new_entry(msg, R_CMD_SZ, value, R_RCMD, group);
    if (!p) {
        put_hword(msg, offsetof(lcm_msghdr, result), EX_ENOMEM);
        return msg;
    }
    rcm_rcmd r{};
    std::memcpy(r.grpname, group, sizeof r.grpname);
    desc_to_rcm(m.desc, m.parm, r);
    std::memcpy(p->dgram, &r, sizeof r);
    p->dsize = int32_t(sizeof r);
    return start(std::move(p), msg);
}

uint8_t *cmr_rcmdaf(uint8_t *msg, int32_t handle, int32_t value, int)
{
    auto it = take_answer(msg, handle, value, R_RCMD);
    if (it == st.queue.end()) return nullptr;
    pending &p = **it;
    const int32_t rc = hword(msg, offsetof(rcm_msghdr, result));
    if (hword(msg, offsetof(rcm_msghdr, len)) >= int32_t(sizeof(rcm_rcmd) - RCM_HDRSZ)) {
        rcm_rcmd r;
        std::memcpy(&r, msg, sizeof r);
        rcmd_msg m;
        std::memcpy(&m, p.local, sizeof m);
        rcm_to_answer(r, m.desc, m.parm);
        std::memcpy(p.local, &m, sizeof m);
    }
    finish(it, rc);
    return nullptr;
}

uint8_t *cm_rrdcfgf(uint8_t *msg, int32_t value)
{
    if (!cm_lenok(msg, R_RDCFG_SZ)) return msg;
    rrdcfg_msg m;
    std::memcpy(&m, msg, sizeof m);
    char group[CFG_NAMESZ];
    group_of(m.body.grpname, group);
    auto p = new_entry(msg, R_RDCFG_SZ, value, R_RRDCFG, group);
    if (!p) {
        put_hword(msg, offsetof(lcm_msghdr, result), EX_ENOMEM);
        return msg;
    }
    rcm_rrdcfg r{};
    std::memcpy(r.grpname, group, sizeof r.grpname);
    std::memcpy(r.dev.devname, m.body.dev.devname, sizeof r.dev.devname);
    std::memcpy(r.ldevgrp, m.body.ldevgrp, sizeof r.ldevgrp);
    std::memcpy(p->dgram, &r, sizeof r);
    p->dsize = int32_t(sizeof r);
    return start(std::move(p), msg);
}

uint8_t *cmr_rrdcfgaf(uint8_t *msg, int32_t handle, int32_t value, int)
{
    auto it = take_answer(msg, handle, value, R_RRDCFG);
    if (it == st.queue.end()) return nullptr;
    pending &p = **it;
    const int32_t rc = hword(msg, offsetof(rcm_msghdr, result));
    rrdcfg_msg m;
    std::memcpy(&m, p.local, sizeof m);
    if (rc == 0 && hword(msg, offsetof(rcm_msghdr, len)) >= int32_t(sizeof(rcm_rrdcfg) - RCM_HDRSZ)) {
        rcm_rrdcfg r;
        std::memcpy(&r, msg, sizeof r);
        std::memset(&m.body, 0, sizeof m.body);
        std::memcpy(&m.body.dev, &r.dev, sizeof m.body.dev);
        std::memcpy(p.local, &m, sizeof m);
    }
    finish(it, rc);
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// The serving side

uint8_t *cmr_rcmdrf(uint8_t *msg, int32_t handle, int32_t value, int)
{
    if (hword(msg, offsetof(rcm_msghdr, len)) < int32_t(sizeof(rcm_rcmd) - RCM_HDRSZ)) return refuse(msg, -1);
    rcm_rcmd r;
    std::memcpy(&r, msg, sizeof r);
    char group[CFG_NAMESZ];
    group_of(r.grpname, group);
    if (!from_paired(msg, group, "R_CMD")) return refuse(msg, -1);
    st.rewrite_tried = false;
    mgr_sockaddr from;
    std::memcpy(&from, msg, sizeof from);
    char at[64];
    text_of(&from, at, sizeof at);
    const unsigned port = mgraddr_port(&from);
    // A copy of a request served is answered from memory before the device check, which was
    // made when its first copy ran: the command may have changed what the check reads (an
    // in-system delete leaves no pair to name its P-VOL).
    if (served_id *s = served_of(from, value, handle)) {
        if (!s->answer.empty() && clock_mono_us() - s->at_us > kept_us()) s->answer = {};
        if (!s->answer.empty()) {
            qarndg_logf("WARNING: R_CMD of group %s from %s/%u (handle 0x%08x) was served already: its "
                        "answer again\n",
                        group, at, port, unsigned(handle));
            std::memcpy(msg, s->answer.data(), s->answer.size());
            return msg;
        }
        if (cmr_refused(msg, "R_CMD served already") && !s->refusal_logged)
            qarndg_logf("WARNING: R_CMD of group %s from %s/%u (handle 0x%08x) was served already and its "
                        "answer is forgotten: refused\n",
                        group, at, port, unsigned(handle));
        s->refusal_logged = true;
        return refuse(msg, -1);
    }
    cmd_desc want{};
    uint8_t wparm[sizeof r.parm];
    rcm_to_desc(r, want, wparm);
    if (!acts_on_group_device(group, &from, want, wparm)) {
        if (cmr_refused(msg, "R_CMD for no device of its group"))
            qarndg_logf("ERROR: R_CMD of group %s from %s/%u (handle 0x%08x) refused: it addresses no device "
                        "of that group (serial %d, port %d, target %d, LUN %d, LDEV 0x%04x)\n",
                        group, at, port, unsigned(handle), want.serial, want.p1, want.p2, want.p3,
                        unsigned(want.objno));
        return refuse(msg, -1);
    }
    if (record_unreadable()) {
        if (cmr_refused(msg, "R_CMD while the record of those served does not read"))
            qarndg_logf("ERROR: R_CMD of group %s from %s/%u (handle 0x%08x) refused: the record of the "
                        "remote commands served, %s, does not read (%s); remove it once no copy of a "
                        "request can come\n",
                        group, at, port, unsigned(handle), st.record.c_str(), st.why.c_str());
        return refuse(msg, -1);
    }
    if (!record_sound()) return refuse_unrecorded(msg, group, at, port, handle);
    requester &q = requester_of(from, value);
    const bool new_run = q.tag != value;
    if (!take_run(q, value)) {
        if (cmr_refused(msg, "R_CMD of a run over") && q.refused_tag != value)
            qarndg_logf("WARNING: R_CMD of group %s from %s/%u (handle 0x%08x) comes from a run of that "
                        "QARNM which has started again since: refused\n",
                        group, at, port, unsigned(handle));
        q.refused_tag = value;
        return refuse(msg, -1);
    }
    if (new_run && !record(RCMDREC_RUN, q, 0, nullptr, 0)) return refuse_unrecorded(msg, group, at, port, handle);
    if (q.forgot && handle <= q.floor) {
        if (cmr_refused(msg, "R_CMD older than those remembered") && q.refused != handle)
            qarndg_logf("WARNING: R_CMD of group %s from %s/%u (handle 0x%08x) is older than every one "
                        "remembered of it: refused\n",
                        group, at, port, unsigned(handle));
        q.refused = handle;
        return refuse(msg, -1);
    }
    // Taken before it runs: once on the disk, no copy runs it again, whatever restarts.
    if (!take_id(q, handle)) return refuse_unrecorded(msg, group, at, port, handle);
    if (!record(RCMDREC_REQ, q, handle, nullptr, 0)) {
        q.ids.erase(handle);
        return refuse_unrecorded(msg, group, at, port, handle);
    }
    lcmd_msg m{};
    m.hdr.type = L_CMD;
    m.hdr.length = L_CMD_SZ - LCM_HDRSZ;
    rcm_to_desc(r, m.desc, m.parm);
    collected c = serve_local(reinterpret_cast<uint8_t *>(&m));
    if (c.replies.empty() || c.replies.back().size() < sizeof(lcmd_msg)) return refuse(msg, -1);
    lcmd_msg a;
    std::memcpy(&a, c.replies.back().data(), sizeof a);
    answer_to_rcm(a.desc, a.parm, r);
    r.hdr.result = a.hdr.result;
    r.hdr.len = int32_t(sizeof r) - RCM_HDRSZ;
    std::memcpy(msg + sizeof r.hdr.addr, &r.hdr.type, sizeof r - sizeof r.hdr.addr);
    remember(q, handle, msg, sizeof r);
    // Without its answer on the disk, a copy after a restart is refused (the command ran).
    if (!record(RCMDREC_ANS, q, handle, msg, sizeof r))
        qarndg_logf("WARNING: the answer of R_CMD (handle 0x%08x) is not recorded in %s\n", unsigned(handle),
                    st.record.c_str());
    return msg;
}

uint8_t *cmr_rrdcfgrf(uint8_t *msg, int32_t, int32_t, int)
{
    if (hword(msg, offsetof(rcm_msghdr, len)) < int32_t(sizeof(rcm_rrdcfg) - RCM_HDRSZ))
        return refuse(msg, -1);
    rcm_rrdcfg r;
    std::memcpy(&r, msg, sizeof r);
    char group[CFG_NAMESZ];
    group_of(r.grpname, group);
    if (!from_paired(msg, group, "R_RDCFG")) return refuse(msg, -1);
    rdcfg_msg m{};
    m.hdr.type = L_RDCFG;
    m.hdr.length = L_RDCFG_SZ - LCM_HDRSZ;
    std::memcpy(m.rec.grpname, r.grpname, sizeof m.rec.grpname);
    std::memcpy(m.rec.dev.devname, r.dev.devname, sizeof m.rec.dev.devname);
    std::memcpy(m.rec.ldevgrp, r.ldevgrp, sizeof m.rec.ldevgrp);
    collected c = serve_local(reinterpret_cast<uint8_t *>(&m));
    // The definition of the device named: the last record that describes it.
    int32_t rc = EX_ENODEV;
    const rdcfg_rec *found = nullptr;
    rdcfg_msg a;
    for (const auto &rep : c.replies) {
        if (rep.size() < LCM_HDRSZ) continue;
        const int32_t res = hword(rep.data(), offsetof(lcm_msghdr, result));
        if (res < 0) {
            rc = res == EX_ENOGRP ? EX_ENORMT : res;
            found = nullptr;
            break;
        }
        if (rep.size() < sizeof a) continue;
        rdcfg_msg x;
        std::memcpy(&x, rep.data(), sizeof x);
        if (std::strncmp(x.rec.dev.devname, r.dev.devname, sizeof r.dev.devname) == 0) {
            a = x;
            found = &a.rec;
        }
    }
    if (c.replies.empty()) rc = -1;
    if (found) {
        rc = 0;
        std::memcpy(&r.dev, &found->dev, sizeof r.dev);
        r.marker = found->marker;
        std::memcpy(r.ldevgrp, found->ldevgrp, sizeof r.ldevgrp);
    }
    r.hdr.result = rc;
    r.hdr.len = int32_t(sizeof r) - RCM_HDRSZ;
    std::memcpy(msg + sizeof r.hdr.addr, &r.hdr.type, sizeof r - sizeof r.hdr.addr);
    return msg;
}

// ---------------------------------------------------------------------------------------

int cmr_rcmdregister()
{
    if (cmr_entf(R_RCMD, cmr_rcmdrf, cmr_rcmdaf) != 0 || cmr_entf(R_RRDCFG, cmr_rrdcfgrf, cmr_rrdcfgaf) != 0)
        return -1;
    if (cm_entf(R_CMD, cm_rcmdf) != 0 || cm_entf(R_RDCFG, cm_rrdcfgf) != 0) return -1;
    return 0;
}

int cmr_rcmdpending() { return int(st.queue.size()); }

void cmr_rcmdreset()
{
    for (auto &p : st.queue) tm_untimeout(p.get());
    st.queue.clear();
    st.served.clear();
    st.next_id = 0;
    st.tag = 0;
    rcmdrec_close();
    st.record.clear();
    st.unreadable = false;
    st.why.clear();
    st.behind = false;
    st.rewrite_tried = false;
}

int cmr_rcmdrecord(const char *path)
{
    rcmdrec_close();
    st.served.clear();
    st.record = path ? path : "";
    st.unreadable = false;
    st.why.clear();
    st.behind = false;
    if (st.record.empty()) return 0;
    std::vector<rcmdrec_entry> entries;
    const int rc = rcmdrec_open(path, entries, &st.why);
    for (const rcmdrec_entry &e : entries) replay(e);
    if (rc == RCMDREC_OK) return 0;
    if (rc == RCMDREC_UNREADABLE) {
        // What was served is unknown: any request might be a copy of one carried out.
        st.unreadable = true;
        qarndg_logf("ERROR: the record of the remote commands served, %s, does not read (%s): no remote "
                    "command is carried out while it is there\n",
                    path, st.why.c_str());
        return -1;
    }
    // The memory (what the file gave) is written whole at the next request; until that
    // succeeds every request is refused.
    qarndg_logf("ERROR: the record of the remote commands served, %s: %s\n", path, st.why.c_str());
    fell_behind();
    return -1;
}
