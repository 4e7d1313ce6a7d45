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
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/timerq.h"
#include "lib/wire/cmd.h"
#include "lib/wire/cmdblk.h"
#include "lib/wire/rcm.h"
#include "lib/wire/rcmdtab.h"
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

template <typename F> void each_dev(const cfg_group &g, F f)
{
    for (const cfg_dev *e = g.dev_head.next; e && e != &g.dev_head; e = e->next) f(*e);
}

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
    if (++p.tries < cfg_inst_count(cfg_grp(p.group)) && cfg_switchinst(p.group) && send_to_current(p)) return;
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

// The requester that a sender is, for a group that it names: a paired manager is known by
// the entry of the group's instance list that its source address matches, and every address
// of that list names the one paired manager (a manager whose own address is none sends from
// the address of its path, so its next try through the group's next address comes from
// another). Without a group (a record read back) the sender's own address alone.
bool same_requester(const mgr_sockaddr &known, const mgr_sockaddr &from, const char *group)
{
    if (cmr_samesender(&known, &from)) return true;
    if (!group) return false;
    bool same = false;
    cfg_each_group([&](const cfg_group &g) {
        same = same ||
            (std::strncmp(g.name, group, CFG_NAMESZ) == 0 && cmr_grppaired(&g, &from) && cmr_grppaired(&g, &known));
    });
    return same;
}

// The memory of the requester that the sender is, for the group and the run tag: of those it
// may be (several, from a record written while each address was a requester of its own), the
// one of that run, else the one heard from last; none: null.
requester *known_requester(const mgr_sockaddr &from, int32_t tag, const char *group)
{
    requester *last = nullptr;
    for (auto it = st.served.rbegin(); it != st.served.rend(); ++it) {
        if (!same_requester(it->from, from, group)) continue;
        if (it->tag == tag) return &*it;
        if (!last) last = &*it;
    }
    return last;
}

// The memory of the requester, made for its first request; the one heard from longest ago
// gives way when there are too many.
requester &requester_of(const mgr_sockaddr &from, int32_t tag, const char *group = nullptr)
{
    if (requester *q = known_requester(from, tag, group)) {
        for (auto it = st.served.begin(); it != st.served.end(); ++it)
            if (&*it == q) {
                st.served.splice(st.served.end(), st.served, it);
                break;
            }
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
served_id *served_of(const mgr_sockaddr &from, int32_t tag, int32_t id, const char *group)
{
    // Every memory of that run counts: a record written while each address was a requester of
    // its own holds the ids served through each address apart.
    for (requester &q : st.served) {
        if (q.tag != tag || !same_requester(q.from, from, group)) continue;
        auto it = q.ids.find(id);
        if (it != q.ids.end()) return &it->second;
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
// What a paired manager may ask

// The groups of the name in both lists in which the sender is a paired manager.
std::vector<const cfg_group *> groups_paired(const char *name, const mgr_sockaddr *from)
{
    std::vector<const cfg_group *> v;
    cfg_each_group([&](const cfg_group &g) {
        if (std::strncmp(g.name, name, CFG_NAMESZ) == 0 && cmr_grppaired(&g, from)) v.push_back(&g);
    });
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

// The array that holds a device, as one key: its serial (the unit's for a device given by
// port), or, while the unit table does not know the unit, the unit itself.
int64_t array_key(const cfg_dev &dev)
{
    if (dev.serial != -1) return dev.serial;
    if (dev.unit >= 0 && dev.unit < unit_count_user()) return unit_serial(dev.unit);
    return dev.unit >= 0 ? -int64_t(dev.unit) - 2 : -1;
}

// Two device lines name the one volume of an array.
bool same_volume(const cfg_dev &a, const cfg_dev &b)
{
    const int32_t la = mapped_ldev(a);
    return la >= 0 && la == mapped_ldev(b) && array_key(a) != -1 && array_key(a) == array_key(b);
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

// This side's own read of a device's volume (at its path, by its LDEV number): the reply's
// parameter area, or false when the array did not answer.
bool read_device(const cfg_dev &dev, uint8_t subcmd, uint8_t mode, int32_t serial, int32_t p4, uint8_t *parm)
{
    lcmd_msg m{};
    m.hdr.type = L_CMD;
    m.hdr.length = L_CMD_SZ - LCM_HDRSZ;
    m.desc.subcmd = subcmd;
    std::memcpy(m.desc.devname, dev.name, sizeof m.desc.devname - 1);
    m.desc.serial = serial;
    m.desc.p1 = dev.port;
    m.desc.p2 = dev.tid;
    m.desc.p3 = dev.lun;
    m.desc.p4 = p4;
    m.desc.objno = uint16_t(mapped_ldev(dev));
    m.desc.mode = mode;
    m.desc.fctbl = -1;
    m.desc.unit = dev.unit;
    m.desc.dkctype = 0xFF;
    collected c = serve_local(reinterpret_cast<uint8_t *>(&m));
    if (c.replies.empty() || c.replies.back().size() < sizeof(lcmd_msg)) return false;
    lcmd_msg a;
    std::memcpy(&a, c.replies.back().data(), sizeof a);
    if (a.hdr.result < 0) return false;
    std::memcpy(parm, a.parm, sizeof a.parm);
    return true;
}

// The serial that this side's read of one of its devices names: the device's, or none (-1)
// for one given by port, which the exchange takes for its unit's array.
int32_t serial_of(const cfg_dev &dev) { return dev.serial; }

// The pair of a device's volume under an MU# and copy kind, as the array reports it.
struct pair_seen {
    bool read = false;   // the array answered
    bool paired = false; // not SMPL
    bool in_ctg = false; // a member of a CTG (an asynchronous or a consistent synchronous pair)
    int ctgid = -1;
    int jnl = -1; // the journal of an asynchronous pair
};
pair_seen pair_of(const cfg_dev &dev, bool xalf, int32_t mu, int32_t serial)
{
    namespace sp = parm_showpair;
    pair_seen s;
    uint8_t p[CMD_PARMSZ];
    if (!read_device(dev, SC_SHOWPAIR, uint8_t((xalf ? CMD_M_XALF : 0) | CMD_M_PAIR), serial, mu, p)) return s;
    s.read = true;
    s.paired = p[sp::RAW] != 0;
    if (!s.paired) return s;
    s.in_ctg = (p[sp::MODE] & (sp::MODE_ASYNC | sp::MODE_SYNCCTG)) != 0;
    if (s.in_ctg) s.ctgid = p[sp::CTGID];
    if (p[sp::MODE] & sp::MODE_ASYNC) s.jnl = p[sp::JNLGID];
    return s;
}

// The in-system form addresses the P-VOL of the device's in-system pair under the
// descriptor's MU#: the array reports a pair there (not SMPL) and the descriptor names its
// P-VOL in every field, as the reply gives them (port, target and LUN unconverted, table 100).
bool block_is_insystem_pvol(const cmd_desc &d, const cfg_dev &dev)
{
    if (!(d.mode & CMD_M_XALF) || cmdblk_fctbl(d.fctbl) != FCTBL_NONE || !on_array_of(d, dev) || mapped_ldev(dev) < 0)
        return false;
    namespace sp = parm_showpair;
    uint8_t p[CMD_PARMSZ];
    if (!read_device(dev, SC_SHOWPAIR, uint8_t(CMD_M_XALF | CMD_M_PAIR), d.serial, d.p4, p)) return false;
    const uint8_t *pa = p + sp::PVOL_ADDR;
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

// Who asks: the sender, for the group its request names. The groups that hold what it may
// change are the groups of this side whose paired manager it is, and the cascade partners of
// the named group: a group of this side whose devices are on the volumes of the named group's
// devices, entry by entry (the cascade forms act on the partner group's device of the same
// entry, the volume of the named device under the partner's MU#).
struct asker {
    const mgr_sockaddr *from;
    const cfg_group *named;
};
bool cascade_partner(const cfg_group &h, const cfg_group &g)
{
    const cfg_dev *x = h.dev_head.next, *y = g.dev_head.next;
    for (; x && x != &h.dev_head && y && y != &g.dev_head; x = x->next, y = y->next)
        if (!same_volume(*x, *y)) return false;
    return x == &h.dev_head && y == &g.dev_head && h.dev_head.next != &h.dev_head;
}
bool holds(const cfg_group &h, const asker &a)
{
    return cmr_grppaired(&h, a.from) || (a.named && cascade_partner(h, *a.named));
}

// How exactly a device line names the pair of its volume under an MU# and copy kind: 2 when
// it gives that MU# in that form (a plain number: in-system copy; "h": remote copy), 1 when
// it gives no MU# and the pair is under MU# 0 of either kind, else 0.
int names_pair(const cfg_dev &d, bool xalf, int32_t mu)
{
    if (d.mu_kind == 2) return !xalf && mu == d.mun ? 2 : 0;
    if (d.mu_kind == 1) return xalf && mu == d.mun ? 2 : 0;
    return mu == 0 ? 1 : 0;
}

// The pair of a device's volume under the MU# and copy kind is the asker's: of the device
// lines of this side that name that volume, the one that names the pair most exactly is in
// a group that holds for it (two lines naming it alike: both groups hold it). A pair that
// another group names, or that no line names, is not.
bool pair_is_senders(const cfg_dev &dev, bool xalf, int32_t mu, const asker &a)
{
    int top = 0, ours = 0;
    cfg_each_group([&](const cfg_group &g) {
        const bool paired = holds(g, a) != 0;
        each_dev(g, [&](const cfg_dev &e) {
            if (!same_volume(e, dev)) return;
            const int n = names_pair(e, xalf, mu);
            top = std::max(top, n);
            if (paired) ours = std::max(ours, n);
        });
    });
    return ours > 0 && ours == top;
}

// A request of the whole CTG (or journal) of the device's pair acts on every member of it on
// the device's array: each device of this side on that array whose pair under the MU# and
// copy kind the array reports in the same CTG (or journal) must be the sender's. The first
// that is not, as "group/device", else empty.
std::string foreign_member(const cfg_dev &dev, bool xalf, int32_t mu, const pair_seen &ps, bool by_jnl,
                           const asker &a)
{
    std::string found;
    if (!ps.in_ctg && !(by_jnl && ps.jnl >= 0)) return found;
    cfg_each_group([&](const cfg_group &g) {
        each_dev(g, [&](const cfg_dev &e) {
            if (!found.empty() || array_key(e) != array_key(dev) || mapped_ldev(e) < 0 || e.unit < 0) return;
            const pair_seen q = pair_of(e, xalf, mu, serial_of(e));
            if (!q.paired) return;
            const bool member = (ps.in_ctg && q.in_ctg && q.ctgid == ps.ctgid) || (by_jnl && ps.jnl >= 0 && q.jnl == ps.jnl);
            if (member && !pair_is_senders(e, xalf, mu, a)) found = std::string(g.name) + "/" + e.name;
        });
    });
    return found;
}

// An array this side serves: one that holds a device of its configuration (or the virtual
// machine of one). The units may reach the paired site's arrays too, whose volumes only the
// paired site knows.
bool serves_array(int32_t serial)
{
    if (serial == -1) return false;
    bool found = false;
    cfg_each_group([&](const cfg_group &g) {
        each_dev(g, [&](const cfg_dev &e) {
            if (array_key(e) == serial || (e.vserial > 0 && e.vserial == serial)) found = true;
        });
    });
    return found;
}

// The second volume that a create (or a split that creates) names, by the array of bytes
// serial_at and the address of bytes addr_at, the array taking the LDEV number of bytes 30-31
// when no LU is at that address. In the remote copy form it is on the paired site's array,
// which only the paired site knows: any volume there, but none of an array this side
// serves. In the in-system and cascade forms it is on the device's own array: a device of
// one of the sender's groups there at that very address, with that LDEV number, whose pair
// under the MU# and copy kind is the sender's as well.
bool second_volume_ok(const cfg_dev &dev, const uint8_t *parm, size_t serial_at, size_t addr_at, bool xalf,
                      int32_t mu, const asker &a)
{
    const int32_t serial = ebcdic2int(parm + serial_at);
    if (!xalf) return !serves_array(serial);
    if (serial != array_key(dev) && !(dev.vserial > 0 && serial == dev.vserial)) return false;
    const uint8_t *at = parm + addr_at;
    const int port = at[0], tid = at[1], lun = at[2] | at[3] << 8;
    const int ldev = get_be16(parm + rcmd_parm::C_LDEV2);
    bool ok = false;
    cfg_each_group([&](const cfg_group &g) {
        if (!holds(g, a)) return;
        each_dev(g, [&](const cfg_dev &e) {
            if (ok || same_volume(e, dev) || array_key(e) != array_key(dev) || e.port >= 10000) return;
            if (e.port == port && e.tid == tid && e.lun == lun && mapped_ldev(e) == ldev && tid != 0xFF &&
                pair_is_senders(e, xalf, mu, a))
                ok = true;
        });
    });
    return ok;
}

// The CTG id that a create takes (byte 41, when byte 89 bit 7 or byte 33 bit 6 says it joins
// one) is one of the sender's groups' CTGs on the device's array, or one that no pair of the
// array uses, as its CTG id map says; the P-VOL journal that it takes (byte 99, with byte 33
// bit 2) is one that a device of the sender's groups on that array is configured with or
// has its pair in, or, when they name none, one that no other group is configured with.
const char *create_ids_refused(const cmd_desc &d, const cfg_dev &dev, const uint8_t *parm, bool xalf, int32_t mu,
                               const asker &a)
{
    namespace cp = rcmd_parm;
    const bool joins = (parm[cp::C_SYNCCTG] & cp::C_SYNCCTG_BIT) || (parm[cp::C_JNLFLAGS] & cp::C_JNLFLAGS_CTG);
    const bool jnl = (parm[cp::C_JNLFLAGS] & cp::C_JNLFLAGS_JNL) != 0;
    if (!joins && !jnl) return nullptr;
    const int ctg = parm[cp::C_CTGID], pj = parm[cp::C_PJNL];
    bool own_ctg = false, own_jnl = false, any_jnl = false, other_jnl = false;
    cfg_each_group([&](const cfg_group &g) {
        const bool paired = holds(g, a) != 0;
        each_dev(g, [&](const cfg_dev &e) {
            if (array_key(e) != array_key(dev)) return;
            if (!paired) {
                other_jnl = other_jnl || (e.jnl_flag && e.jnl == pj);
                return;
            }
            if (e.jnl_flag) {
                any_jnl = true;
                own_jnl = own_jnl || e.jnl == pj;
            }
            if (e.unit < 0 || mapped_ldev(e) < 0 || (!joins && any_jnl)) return;
            const pair_seen q = pair_of(e, xalf, mu, serial_of(e));
            own_ctg = own_ctg || (q.in_ctg && q.ctgid == ctg);
            if (q.jnl >= 0) {
                any_jnl = true;
                own_jnl = own_jnl || q.jnl == pj;
            }
        });
    });
    if (jnl && !(own_jnl || (!any_jnl && !other_jnl))) return "its P-VOL journal is none of that group's";
    if (!joins || own_ctg) return nullptr;
    uint8_t p[CMD_PARMSZ];
    namespace gl = parm_getldev;
    if (!read_device(dev, SC_GETLDEV, CMD_M_CTGQ, d.serial, 0, p) || p[gl::CTGMAP_FLAG] != gl::CTGMAP_GIVEN)
        return "its CTG id is none of that group's, and the array does not say it is free";
    if (p[gl::CTGMAP + size_t(ctg / 8)] & (0x80 >> (ctg % 8))) return "its CTG id is another's";
    return nullptr;
}

// The group device that the block addresses, in one of the named groups: the device itself
// at its own LU path, the P-VOL of its in-system pair in the in-system form, or, for a read
// of a journal or pool, any object of its array.
struct addressed {
    const cfg_group *g = nullptr;
    const cfg_dev *dev = nullptr;
};
addressed addressed_device(const std::vector<const cfg_group *> &groups, const cmd_desc &d, const uint8_t *parm,
                           const rcmd_row &row)
{
    char name[CFG_NAMESZ];
    std::memcpy(name, d.devname, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    for (const cfg_group *g : groups) {
        for (const cfg_dev *e = g->dev_head.next; e && e != &g->dev_head; e = e->next)
            if (block_is_device(d, *e) && selector_keeps_array(d, parm, *e)) return {g, e};
        const cfg_dev *dev = named_dev(g, name);
        if (!dev || !selector_keeps_array(d, parm, *dev)) continue;
        if (row.acts == RCA_READ_ARRAY && on_array_of(d, *dev)) return {g, dev};
        if (block_is_insystem_pvol(d, *dev)) return {g, dev};
    }
    return {};
}

// The one rule by which the serving side carries out a remote command; anything it does not
// allow is refused. What it protects: every pair, volume, CTG, journal, pool and configuration
// object of this side's arrays that is not the named group's own, which a paired manager
// (trusted for its group alone) could otherwise split, delete, overwrite or take over.
//
// 1. The sub-command has a row in rcmd_table (lib/wire/rcmdtab.h): one that the executor
//    sends as an R_CMD. Each row says what it may change and what it only reads; every other
//    code, the array configuration codes among them, is refused.
// 2. The block addresses a device of the named group, as the array resolves it: the device at
//    its own LU path, with the array, unit, fibre table, selector and LDEV number that this
//    side configures for it; in the in-system form the P-VOL of the device's in-system pair
//    under the descriptor's MU#, as the array reports it; for a journal or pool read, an
//    object of the device's array. A read may name any MU# of that volume. A request that
//    changes something changes only what is the group's own:
//    - the pair under the descriptor's MU# and copy kind (mode bit 0x01) must be one that a
//      device line of a group of the sender names, more exactly than any other group's line
//      names it (pair_is_senders); in the cascade forms the line of the named group's
//      cascade partner: a group of this side on the named group's volumes, entry by entry;
//    - a request of the whole CTG (the CTG bits of a delete, a split or a resync) or the
//      Q-Marker orders act only where every member of that CTG (or journal) on this side's
//      arrays, as they report it, is the sender's (otherwise refused, naming the member);
//    - a create pairs the device only with, in the remote copy form, a volume of the paired
//      site's array (none of an array this side serves), in the in-system and cascade forms
//      a device of the sender's groups on the same array; the CTG id it takes is the group's
//      or a free one, its P-VOL journal the group's.
// 3. The sender is a paired manager of the named group, as the kernel names its address
//    (checked by from_paired before this).
// Returns true to run; else why holds what is refused.
bool may_run(const char *group, const mgr_sockaddr *from, const cmd_desc &d, const uint8_t *parm, std::string &why)
{
    char line[160];
    const rcmd_row *row = rcmd_row_of(d.subcmd);
    if (!row) {
        std::snprintf(line, sizeof line, "sub-command 0x%02x is none that a paired manager sends", unsigned(d.subcmd));
        why = line;
        return false;
    }
    const addressed t = addressed_device(groups_paired(group, from), d, parm, *row);
    if (!t.dev) {
        why = "it addresses no device of that group";
        return false;
    }
    if (row->acts == RCA_READ_DEV || row->acts == RCA_READ_ARRAY) return true;
    const bool xalf = (d.mode & CMD_M_XALF) != 0;
    const int32_t mu = d.p4;
    const asker a{from, t.g};
    if (!pair_is_senders(*t.dev, xalf, mu, a)) {
        std::snprintf(line, sizeof line, "the %s pair under MU# %d of device %s is none of that group's",
                      xalf ? "in-system" : "remote copy", int(mu), t.dev->name);
        why = line;
        return false;
    }
    // A line that gives no MU# names MU# 0 of both kinds, the in-system pair only in the form
    // by which the executor addresses it: through the P-VOL that the array reports for it.
    if (xalf && t.dev->mu_kind == 0 && !block_is_insystem_pvol(d, *t.dev)) {
        why = "the in-system form of a device whose line gives no MU# names no P-VOL of its pair";
        return false;
    }
    // The pair as the array reports it, read only where the rule needs it.
    pair_seen ps;
    const auto read_pair = [&] {
        ps = pair_of(*t.dev, xalf, mu, d.serial);
        if (!ps.read) why = "the pair of its device cannot be read";
        return ps.read;
    };
    namespace cp = rcmd_parm;
    bool whole = false, by_jnl = false;
    switch (row->acts) {
    case RCA_CREATE:
        if ((parm[cp::C_KIND] & cp::C_RESYNC) != cp::C_RESYNC) {
            if (!second_volume_ok(*t.dev, parm, cp::C_SERIAL2, cp::C_ADDR2, xalf, mu, a)) {
                why = "its second volume is no volume that group may pair its device with";
                return false;
            }
            if (const char *r = create_ids_refused(d, *t.dev, parm, xalf, mu, a)) {
                why = r;
                return false;
            }
            return true;
        }
        whole = !(parm[cp::C_ONEVOL] & cp::C_ONEVOL_BIT) &&
            ((parm[cp::C_CTGBITS] & cp::C_SWAP_BIT42) || !(parm[cp::C_CTGBITS] & cp::C_ONEVOL_BIT42));
        break;
    case RCA_SPLIT:
        if (!read_pair()) return false;
        if (!ps.paired && !second_volume_ok(*t.dev, parm, cp::S_SERIAL2, cp::S_ADDR2, xalf, mu, a)) {
            why = "its second volume is no volume that group may pair its device with";
            return false;
        }
        whole = (parm[cp::S_CTGBITS] & cp::S_CTG_BIT) || (parm[cp::S_SYNCCTG] & cp::S_CTG_BIT);
        break;
    case RCA_DELETE: whole = (parm[cp::D_CTGBITS] & cp::D_CTG_BIT) != 0; break;
    case RCA_CTQM_ORDER: whole = by_jnl = true; break;
    default: why = "it is no request of the table"; return false;
    }
    if (!whole) return true;
    if (!ps.read && !read_pair()) return false;
    const std::string member = foreign_member(*t.dev, xalf, mu, ps, by_jnl, a);
    if (member.empty()) return true;
    std::snprintf(line, sizeof line, "its consistency group holds %s, a member of no group of that paired manager",
                  member.c_str());
    why = line;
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
    if (served_id *s = served_of(from, value, handle, group)) {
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
    std::string why;
    if (!may_run(group, &from, want, wparm, why)) {
        if (cmr_refused(msg, "R_CMD that its group may not ask"))
            qarndg_logf("ERROR: R_CMD of group %s from %s/%u (handle 0x%08x) refused: %s (sub-command 0x%02x, "
                        "serial %d, port %d, target %d, LUN %d, MU# %d, mode 0x%02x, LDEV 0x%04x)\n",
                        group, at, port, unsigned(handle), why.c_str(), unsigned(want.subcmd), want.serial,
                        want.p1, want.p2, want.p3, want.p4, unsigned(want.mode), unsigned(want.objno));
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
    requester &q = requester_of(from, value, group);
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
