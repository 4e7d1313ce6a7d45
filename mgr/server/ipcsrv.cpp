// The IP command device, server side: R_SC_COMMAND executed on the unit's own command
// device, or passed on to the next manager when this manager's device for the unit is an IP
// command device itself (synchronously, or asynchronously with a list of forwarded
// requests that each end by their answer or their time-out, whichever comes first).
//
// The handle that travels with a forwarded request is a 32-bit id looked up in the list,
// never an address; its answer is taken only from the address it was sent to.
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/timerq.h"
#include "lib/wire/cmdblk.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/cmddev/cmdrot.h"
#include "mgr/cmddev/ipcmd.h"
#include "mgr/server/peerlink.h"
#include "osd/byteorder.h"
#include "osd/clockseam.h"

namespace {

// An LBA in this range is a signal, not a block address: a read (0x28) there means attach and a
// write (0x2A) means detach.
constexpr uint32_t ATTACH_FIRST = 0xF000;
constexpr uint32_t ATTACH_LAST = 0xFFFF;
constexpr int BODYMAX = RCM_MSGMAX - RCM_HDRSZ;

// Owned by the queue through a pointer, so its address stays fixed while the timer holds it as its
// argument. saved keeps the requester's header, which the final reply needs; fwd is the copy
// changed for the next manager.
struct fwd_entry {
    int32_t id;
    mgr_sockaddr to; // where the forward copy went
    uint8_t saved[RCM_MSGMAX];
    uint8_t fwd[RCM_MSGMAX];
};

struct srv_state {
    std::list<std::unique_ptr<fwd_entry>> queue; // rscmsg_queue
    int32_t next_id = 0;
    bool async = false;
    // Below 0 the attach answer is left as the device gave it.
    int32_t sec = -1; // QARNM_IPCMDSEC
} ss;

int32_t len_of(const uint8_t *m) { return get_host32(m, offsetof(rcm_msghdr, len)); }
void set_len(uint8_t *m, int32_t v) { put_host32(m, offsetof(rcm_msghdr, len), v); }

// The header and the body that its length names, never more than a datagram.
size_t msg_size(const uint8_t *m)
{
    // The length comes from the sender, so it is held between 0 and BODYMAX. The result fits the
    // RCM_MSGMAX buffers it is copied into.
    int32_t n = len_of(m);
    if (n < 0) n = 0;
    if (n > BODYMAX) n = BODYMAX;
    return size_t(RCM_HDRSZ + n);
}

// The answer's body (within a datagram) and length into the request.
void take_answer(uint8_t *req, const uint8_t *ans)
{
    // Only the body and its length change; the request keeps its own address, handle and value, by
    // which the reply finds its way back.
    int32_t n = len_of(ans);
    if (n < 0) n = 0;
    if (n > BODYMAX) n = BODYMAX;
    std::memcpy(req + RCM_HDRSZ, ans + RCM_HDRSZ, size_t(n));
    set_len(req, n);
}

void sender_of(const uint8_t *m, mgr_sockaddr *a, char *text, size_t n)
{
    // The sender's address stands at the very start of the message.
    std::memcpy(a, m, sizeof *a);
    scmc_addrtext(a, text, n);
}

// Compares pointers without reading through e, so an argument whose entry is already gone just
// gives end().
std::list<std::unique_ptr<fwd_entry>>::iterator find_entry(const fwd_entry *e)
{
    for (auto it = ss.queue.begin(); it != ss.queue.end(); ++it)
        if (it->get() == e) return it;
    return ss.queue.end();
}

// Time-out of a forwarded request: the requester gets 1024 and the unit another device.
void mon_rsctmo(void *arg)
{
    auto it = find_entry(static_cast<fwd_entry *>(arg));
    if (it == ss.queue.end()) return;
    fwd_entry &e = **it;
    cmr_sndwq(e.id, 0, 1);
    // The unit comes from the saved copy, which has this manager's numbering; the forwarded copy
    // holds the next manager's number in the same byte.
    const int u = e.saved[RCM_HDRSZ + 1];
    qarnccmdclose(u);
    mgr_sockaddr a;
    char at[64];
    sender_of(e.saved, &a, at, sizeof at);
    qarndg_logf(
        "WARNING: mon_rsctmo [changed CMDDEV on unitID# %d because of Timeout on IP_SC_PASSING state, "
        "the requested Sender IP = %s may be failed.]\n",
        u, at);
    // The reply is a header alone, so its length must say that no body follows.
    set_len(e.saved, 0);
    cmr_rspsnd(e.saved, get_host32(e.saved, offsetof(rcm_msghdr, handle)),
               get_host32(e.saved, offsetof(rcm_msghdr, value)), IPSC_TIMEOUT, RCM_HDRSZ, e.saved);
    // Frees the entry that e refers to, so it comes last. An answer that arrives later finds no
    // entry and is dropped by cmdr_rsccmdaf.
    ss.queue.erase(it);
}

bool is_attach_range(uint32_t lba) { return lba >= ATTACH_FIRST && lba <= ATTACH_LAST; }

} // namespace

// Drops the waiting requests without a reply and reads the settings again. next_id is not set
// back, so a late answer to a dropped request does not match a new one.
void cmdr_rscinit()
{
    // The timers hold pointers to the entries, so they are disarmed before the entries are freed.
    for (auto &e : ss.queue) tm_untimeout(e.get());
    ss.queue.clear();
    const char *a = std::getenv("QARNM_IPSCPAIO");
    // The variable only has to exist; even an empty value turns the asynchronous way on.
    ss.async = a != nullptr;
    const char *s = std::getenv("QARNM_IPCMDSEC");
    // Unset or empty gives -1, which means off. Text that is no number gives 0, which counts as
    // set.
    ss.sec = s && *s ? int32_t(std::strtol(s, nullptr, 10)) : -1;
}

int cmdr_rscpending() { return int(ss.queue.size()); }

int cmdr_rscregister() { return cmr_entf(R_SC_COMMAND, cmdr_rsccmdrf, cmdr_rsccmdaf); }

// Checks the request, then the sender, then picks the route: forward it, answer a detach, or run
// it on the device. The answer is built in msg itself; null means that it will be sent later.
uint8_t *cmdr_rsccmdrf(uint8_t *msg, int32_t handle, int32_t value, int)
{
    uint8_t *body = msg + RCM_HDRSZ;
    mgr_sockaddr from;
    char at[64];
    sender_of(msg, &from, at, sizeof at);
    const unsigned port = mgraddr_port(&from);
    const uint8_t op = body[0];
    const int u = body[1];
    const uint32_t lba = get_be32(body + 2);
    qarndg_trace(4, 22, TRC_END,
                 "[RCOM][R_SC_COMMAND] : SENDER_IP = [%s], PORT = [0x%04X], CDB = [0x%02X], LBA = [0x%04X]\n",
                 at, port, op, lba);
    char inst[16];
    // The low 12 bits hold the instance number plus one, so LBA 0xF003 is shown as 2 and 0xF000 as
    // none.
    if (lba & 0xFFF)
        std::snprintf(inst, sizeof inst, "%d", int(lba & 0xFFF) - 1);
    else
        std::snprintf(inst, sizeof inst, "none");
    const bool attach = op == 0x28 && is_attach_range(lba);
    const bool detach = op == 0x2A && is_attach_range(lba);
    int32_t status = 0;

    // Puts back the handle and value the request came with. The body length is left as the calling
    // path set it.
    auto answer = [&](int32_t st) {
        put_host32(msg, offsetof(rcm_msghdr, handle), handle);
        put_host32(msg, offsetof(rcm_msghdr, value), value);
        put_host32(msg, offsetof(rcm_msghdr, result), st);
        return msg;
    };
    auto fail = [&]() {
        set_len(msg, 0);
        return answer(IPSC_NODEV);
    };

    // Six bytes cover the opcode, the unit and the LBA. This check must stand before the first use
    // of u as an index into the unit tables.
    if (len_of(msg) < 6 || u >= unit_count_user()) {
        // The result decides only whether a line is logged; the sender gets its answer either way.
        if (cmr_refused(msg, "R_SC_COMMAND of no unit"))
            qarndg_logf(
                "ERROR: cmdr_rsccmdrf [Unit ID(%d) is Invalid, and should be specified within (%d) on "
                "Sender IP = %s ]\n",
                u, unit_count_user(), at);
        return fail();
    }
    // A non-null result refuses the sender and points to 16 bytes that go back in the answer's
    // data area, with status IPSC_CHECK.
    if (const uint8_t *reject = cmr_chkallow(&from)) {
        std::memcpy(body + IPSC_CDBAREA, reject, 16);
        set_len(msg, 32);
        if (cmr_refused(msg, "R_SC_COMMAND for IP security")) {
            if (attach)
                qarndg_logf(
                    "WARNING: cmdr_rsccmdrf [Rejected to attach from SENDER_IP = [%s], PORT = [0x%04X] "
                    "for IP Security ]\n",
                    at, port);
            else
                qarndg_logf(
                    "WARNING: cmdr_rsccmdrf [Rejected a command (CDB = [0x%02X]) from SENDER_IP = [%s], "
                    "PORT = [0x%04X] for IP Security ]\n",
                    op, at, port);
        }
        return answer(IPSC_CHECK);
    }
    const int fd = unit_openfd(u);
    // Tested before fd == -1, since ipsc_ctx judges the handle of an IP command device itself and
    // reports why it has no context.
    if (unit_isipcmd_u(u)) {
        int why = 0;
        const rscsi_ctx *next = ipsc_ctx(fd, &why);
        if (!next) {
            qarndg_logf(why == 1 ? "ERROR: cmdr_rsccmdrf [Handle returned for IPCMDDEV is Invalid]\n"
                                 : "ERROR: cmdr_rsccmdrf [Handle returned for IPCMDDEV is already closed]\n");
            return fail();
        }
        if (ss.async) {
            status = cmdr_rscfwd(next, msg, at);
            // The request is queued now and is answered by cmdr_rsccmdaf or mon_rsctmo. Returning
            // msg here as well would answer it twice.
            if (status == 0) return nullptr;
            set_len(msg, 0);
        } else {
            // Holds this handler until the next manager answers or the time runs out.
            status = ip_pass_io(next, msg, at);
            if (status == IPSC_TIMEOUT) {
                // Gives up the device that did not answer, as mon_rsctmo does for the asynchronous
                // way.
                qarnccmdclose(u);
                qarndg_logf(
                    "WARNING: cmdr_rsccmdrf [changed CMDDEV on unitID# %d because of IPSC_Timeout_Error]\n",
                    u);
            }
        }
        return answer(status);
    }
    if (fd == -1) {
        qarndg_logf("ERROR: cmdr_rsccmdrf [Handle returned for CMDDEV is Invalid]\n");
        return fail();
    }
    // Answered without any device I/O. With an IP command device the detach has already been
    // passed on above.
    if (detach) {
        qarndg_trace(
            4, 22, TRC_END,
            "[RCOM][R_SC_COMMAND] : Detached Instance is #%s from SENDER_IP = [%s], PORT = [0x%04X]\n", inst,
            at, port);
        set_len(msg, 0);
        return answer(0);
    }
    // A unit index at or past the physical count is mapped to its physical unit first, whose
    // command LBA is then used.
    const int idx = unit_index(u) >= unit_count_phys() ? unit_vphys(unit_index(u)) : unit_index(u);
    const uint32_t cmd_lba = uint32_t(unit_cmdlba(idx));
    if (op == 0x28 || op == 0x2A) {
        // An attach reads the system data block of this manager's own instance: at the
        // command LBA the array answers the last command's reply, which is no such block.
        put_be32(body + 2, attach ? sysdata_lba(inst_cfg()) : cmd_lba);
        if (attach)
            qarndg_trace(
                4, 22, TRC_END,
                "[RCOM][R_SC_COMMAND] : Attached Instance is #%s from SENDER_IP = [%s], PORT = [0x%04X]\n",
                inst, at, port);
        else if (lba != cmd_lba)
            qarndg_trace(
                4, 22, TRC_END,
                "[RCOM][R_SC_COMMAND] : Detected missing LBA = 0x%08x, seeking LBA = 0x%08x from SENDER_IP "
                "= [%s], PORT = [0x%04X]\n",
                lba, cmd_lba, at, port);
    }
    // This byte carried the unit number between managers and is no part of the command, so it is
    // cleared before the CDB goes to the device. u was read from it earlier.
    body[1] = 0;
    status = ip_sctl_io(qarnpprc_dev(fd), msg, at);
    if (status == 0 && attach && ss.sec >= 0) {
        const int32_t n = ss.sec;
        // Below 8 the number goes into the top three bits with bit 4 set: 3 gives 3 * 32 + 16 =
        // 0x70. From 8 on bit 4 is not added.
        body[IPSC_CDBAREA + 117] = n < 8 ? uint8_t((n * 32) | 16) : uint8_t((n * 32) & 0xFF);
    }
    if (status == IPSC_TIMEOUT) {
        qarnccmdclose(u);
        qarndg_logf("WARNING: cmdr_rsccmdrf [changed CMDDEV on unitID# %d because of SC_Timeout_Error]\n", u);
    }
    return answer(status);
}

// Returns 0 once the request is queued, otherwise a status for the caller to answer with.
int32_t cmdr_rscfwd(const rscsi_ctx *next, uint8_t *msg, const char *sender)
{
    auto e = std::unique_ptr<fwd_entry>(new (std::nothrow) fwd_entry{});
    if (!e) {
        qarndg_logf("R_SC_COMMAND_FAIL(Sender IP = %s) : malloc() failed\n", sender);
        return IPSC_NODEV;
    }
    fwd_entry *p = e.get();
    // Armed before the entry is queued, so a failure here just frees the entry. Past this point
    // there is no early return, which would free an entry whose timer is still running.
    if (!tm_timeout(p, mon_rsctmo, cmr_answerticks(sctl_montimeout() / 2), nullptr)) {
        qarndg_logf("R_SC_COMMAND_FAIL(Sender IP = %s) : tm_timeout() error\n", sender);
        return IPSC_NODEV;
    }
    const size_t n = msg_size(msg);
    std::memcpy(p->saved, msg, n);
    std::memcpy(p->fwd, msg, n);
    // The next manager numbers its units itself, so its number replaces ours in the copy only.
    p->fwd[RCM_HDRSZ + 1] = next->unit;
    // The answer must bring this number back; it is checked together with the id.
    put_host32(p->fwd, offsetof(rcm_msghdr, seq), ipsc_nextinc());
    // Raised before use, so the first id is 1.
    p->id = ++ss.next_id;
    p->to = next->addr;
    ss.queue.push_back(std::move(e));
    // A failed send is only logged. The entry stays queued, and its timer later answers the
    // requester with IPSC_TIMEOUT.
    if (cmr_snd(p->fwd, p->id, 0, R_SC_COMMAND, int32_t(n), &p->to) != 0)
        qarndg_logf("R_SC_COMMAND_FAIL(Sender IP = %s) : cmr_snd() failed\n", sender);
    return 0;
}

// Ends a forwarded request: finds its entry, puts the answer into the saved message and sends that
// to the first requester. Returns null, as an acknowledgement gets no answer.
uint8_t *cmdr_rsccmdaf(uint8_t *msg, int32_t handle, int32_t value, int)
{
    mgr_sockaddr from;
    char at[64];
    sender_of(msg, &from, at, sizeof at);
    qarndg_trace(4, 22, TRC_END, "[YMON][R_SC_COMMAND_ACK] : SENDER_IP = [%s], PORT = [0x%04X]\n", at,
                 unsigned(mgraddr_port(&from)));
    const int32_t seq = get_host32(msg, offsetof(rcm_msghdr, seq));
    auto it = ss.queue.begin();
    for (; it != ss.queue.end(); ++it) {
        const fwd_entry &e = **it;
        // The id, the sequence number and the sender's address must all match, so a late or stray
        // answer cannot end another request.
        if (e.id == handle && get_host32(e.fwd, offsetof(rcm_msghdr, seq)) == seq &&
            cmr_samesender(&from, &e.to))
            break;
    }
    if (it == ss.queue.end()) {
        if (cmr_refused(msg, "R_SC_COMMAND_ACK for no request"))
            qarndg_logf("R_SC_COMMAND_ACK(Sender IP = %s) : Invalid Handle (Can't find rscmsg_queue)\n", at);
        return nullptr;
    }
    // Only the answer of a request this manager sent frees a credit of the send limit.
    cmr_sndwq(handle, value, 0);
    fwd_entry &e = **it;
    // Must come before the erase below, or the timer would keep a pointer to a freed entry.
    tm_untimeout(&e);
    take_answer(e.saved, msg);
    // Handle and value are the requester's own, the result is the next manager's. The size uses
    // the length that take_answer has already limited.
    cmr_rspsnd(e.saved, get_host32(e.saved, offsetof(rcm_msghdr, handle)),
               get_host32(e.saved, offsetof(rcm_msghdr, value)),
               get_host32(msg, offsetof(rcm_msghdr, result)), RCM_HDRSZ + len_of(e.saved), e.saved);
    ss.queue.erase(it);
    return nullptr;
}

// Sends the request to the next manager over the client socket and waits for the answer. On a
// failed send or a time-out msg is left with an empty body.
int32_t ip_pass_io(const rscsi_ctx *next, uint8_t *msg, const char *sender)
{
    rcm_hdl *h = ipsc_hdl();
    if (!h) {
        set_len(msg, 0);
        return IPSC_NODEV;
    }
    uint8_t out[RCM_MSGMAX] = {};
    std::memcpy(out, msg, msg_size(msg));
    // Our own address replaces the requester's at the head of the copy; msg keeps the original,
    // which the reply needs.
    std::memcpy(out, &h->own, sizeof h->own);
    put_host32(out, offsetof(rcm_msghdr, type), R_SC_COMMAND);
    out[RCM_HDRSZ + 1] = next->unit;
    const int32_t inc = ipsc_nextinc();
    put_host32(out, offsetof(rcm_msghdr, seq), inc);
    h->peer = next->addr;
    char to[64];
    scmc_addrtext(&next->addr, to, sizeof to);
    if (scmcrio(RCM_SEND, h, out, nullptr) != 0) {
        qarndg_logf("ERROR: ip_pass_io(Sender IP = %s) [scmcrio(send) failed]\n", sender);
        set_len(msg, 0);
        return IPSC_NODEV;
    }
    char who[160];
    std::snprintf(who, sizeof who, "ip_pass_io(From Sender IP = %s, To_addr IP = %s)", sender, to);
    const int32_t ticks = sctl_montimeout() / 2;
    // At least one tick is asked for, since a setting of 0 or 1 halves to 0. out held the request
    // and now receives the answer; the address and inc tell which datagram is the right one.
    const int32_t st = ipsc_await(h, &next->addr, inc, cmr_answerticks(ticks < 1 ? 1 : ticks), out, who, to);
    if (st == IPSC_TIMEOUT) {
        qarndg_logf("ERROR:ip_pass_io(From Sender IP = %s, To_addr IP = %s) [Timeout for passing IO]\n",
                    sender, to);
        set_len(msg, 0);
        return st;
    }
    // For every status but the time-out, the body in out replaces the one in msg, while the
    // requester's header stays.
    take_answer(msg, out);
    return st;
}
