// The choice among a group's remote-instance addresses: a state per address, the pick of the
// address to use, and the switch to another one when an address does not answer. A state set
// for an address holds for every group that names the same manager.
#include <cstring>

#include "cfg/qarnmcfg.h"

namespace {

// Entries from the given one to the end are tried before those at the start, so repeated picks
// rotate. When from is the sentinel, the first loop does nothing.
cfg_inst *first_in_state(cfg_inst *head, cfg_inst *from, int32_t state)
{
    for (cfg_inst *e = from; e != head; e = e->next)
        if (e->state == state) return e;
    for (cfg_inst *e = head->next; e != head; e = e->next)
        if (e->state == state) return e;
    return nullptr;
}

} // namespace

// Returns 1 for a match, else 0. The family check comes first so that both sides hold addresses of
// the same length; families other than MGRADDR_AF_INET compare 16 bytes.
int cfg_sameaddr(const mgr_sockaddr *a, const mgr_sockaddr *b)
{
    if (mgraddr_family(a) != mgraddr_family(b) || mgraddr_port(a) != mgraddr_port(b)) return 0;
    if (mgraddr_family(a) == MGRADDR_AF_INET) return std::memcmp(mgraddr_v4(a), mgraddr_v4(b), 4) == 0;
    return std::memcmp(mgraddr_v6(a), mgraddr_v6(b), 16) == 0;
}

cfg_inst *cfg_pickinst(const char *group, cfg_inst *e, int kind)
{
    cfg_group *g = cfg_grp(group);
    if (!g) return nullptr;
    cfg_inst *head = &g->inst_head;
    cfg_inst *from = e ? e->next : head->next;
    if (kind == INST_PICK_FIRST || kind == INST_PICK_WRAP) {
        if (cfg_inst *c = first_in_state(head, from, INST_PREFERRED)) return c;
        if (cfg_inst *c = first_in_state(head, from, INST_USABLE)) return c;
    }
    // With no preferred or usable entry, or for another kind, the following entry is taken
    // whatever its state. Past the end, only INST_PICK_WRAP starts over.
    if (from != head) return from;
    if (kind == INST_PICK_WRAP && head->next != head) return head->next;
    return nullptr;
}

int cfg_inst_count(const cfg_group *g)
{
    if (!g) return 0;
    int n = 0;
    for (const cfg_inst *e = g->inst_head.next; e && e != &g->inst_head; e = e->next) ++n;
    return n;
}

// The entry is matched by address, so e may belong to another group.
int cfg_setinststate(const char *group, const cfg_inst *e, int32_t state)
{
    cfg_group *g = cfg_grp(group);
    if (!g || !e) return -1;
    cfg_inst *found = nullptr;
    for (cfg_inst *c = g->inst_head.next; c != &g->inst_head; c = c->next)
        if (cfg_sameaddr(&c->addr, &e->addr)) {
            found = c;
            break;
        }
    if (!found) return -1;
    const mgr_sockaddr addr = found->addr;
    // Set directly because the loop below walks list A only, and a group linked through next_b is
    // not on that ring.
    found->state = state;
    cfg_group *gh = &qarnm_conf.grp_head;
    for (cfg_group *o = gh->next; o != gh; o = o->next)
        for (cfg_inst *c = o->inst_head.next; c != &o->inst_head; c = c->next)
            if (cfg_sameaddr(&c->addr, &addr)) c->state = state;
    return 0;
}

cfg_inst *cfg_switchinst(const char *group)
{
    cfg_inst *c = cfg_pickinst(group, nullptr, INST_PICK_FIRST);
    if (!c) return nullptr;
    // Giving up the current entry first makes the next pick prefer another. With A preferred and B
    // usable, A is given up and B returned. A lone A wraps round to itself and becomes usable
    // again.
    cfg_setinststate(group, c, INST_GIVENUP);
    cfg_inst *n = cfg_pickinst(group, c, INST_PICK_WRAP);
    cfg_setinststate(group, n, INST_USABLE);
    return n;
}
