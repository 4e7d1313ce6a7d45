// Groups whose devices lie on more than one array (or in different journals), the uid chain
// of one member device per array that the Q-Marker engine walks, and the linking of groups
// loaded from the arrays into list A or list B.
#include "cfg/cfgint.h"
#include "cfg/qarnmcfg.h"
#include "lib/qarndg.h"

namespace {

cfg_group *head() { return &qarnm_conf.grp_head; }
cfg_group *first(int list) { return list == CFG_LIST_A ? head()->next : head()->next_b; }
cfg_group *after(cfg_group *g, int list) { return list == CFG_LIST_A ? g->next : g->next_b; }

// Arrays are told apart by serial, so two units with equal serials count as one.
int32_t array_of(const cfg_dev *d) { return unit_serial(d->unit); }

} // namespace

// Sets multi by comparing each device with the group's first: serials 100, 100, 200 give 1 at the
// third. Journals count only for devices with jnl_flag set. An empty group keeps 0.
void grp_seqcheck(int list)
{
    for (cfg_group *g = first(list); g != head(); g = after(g, list)) {
        g->multi = 0;
        cfg_dev *ring = &g->dev_head;
        if (ring->next == ring) continue;
        const int32_t s = array_of(ring->next);
        const int32_t j = ring->next->jnl;
        for (cfg_dev *d = ring->next; d != ring; d = d->next)
            if (array_of(d) != s || (d->jnl_flag && d->jnl != j)) {
                g->multi = 1;
                break;
            }
    }
}

// Chains the first device of each array, or of each array and journal pair when the group uses
// journals. Serials 100, 200, 100 without journals chain the first two devices. On -1 the current
// group's chain is partial and later groups are not processed.
int setuidchain(int list)
{
    for (cfg_group *g = first(list); g != head(); g = after(g, list)) {
        if (g->ctqm_mode == 0) continue;
        cfg_dev *ring = &g->dev_head;
        // Emptying the chain first lets the function run again without keeping old members.
        ring->uid_next = ring->uid_prev = ring;
        if (ring->next == ring) continue;
        const int32_t f = ring->next->jnl_flag;
        for (cfg_dev *d = ring->next; d != ring; d = d->next) {
            if (d->jnl_flag != f) {
                qarndg_logf("ERROR: Both SEQ# with JNLG# and SEQ# without JNLG# are mixed in the "
                            "group(%s) : devname(%s)\n",
                            g->name, d->name);
                return -1;
            }
            // A null uid_next marks a device outside the chain; cfg_nextuiddev ends there.
            d->uid_next = d->uid_prev = nullptr;
            const int32_t s = array_of(d);
            bool found = false;
            for (cfg_dev *m = ring->uid_next; m != ring; m = m->uid_next)
                if (array_of(m) == s && (!f || m->jnl == d->jnl)) {
                    found = true;
                    break;
                }
            if (found) continue;
            // Appending at the tail keeps the chain in device order.
            d->uid_next = ring;
            d->uid_prev = ring->uid_prev;
            ring->uid_prev->uid_next = d;
            ring->uid_prev = d;
        }
    }
    return 0;
}

// A name already in list A sends the group to list B, unless list B has it too or the group has
// remote instances; then it stays unlinked. The rings hold g itself, so it must outlive its
// membership.
int grp_link(const char *name, cfg_group *g)
{
    int list = CFG_LIST_A;
    if (cfg_findgrp(name, CFG_LIST_A)) {
        if (cfg_findgrp(name, CFG_LIST_B) || g->inst_head.next != &g->inst_head) return 0;
        list = CFG_LIST_B;
    }
    // Links of the list not joined point at the head, so a walk from this group ends at once.
    g->next = g->prev = head();
    g->next_b = g->prev_b = head();
    if (list == CFG_LIST_A) {
        // Indexed before joining the ring, so a failure leaves the ring unchanged.
        if (cfg_index_addgrp(g) != 0) return 0;
        ring_append(head(), g);
    } else {
        ring_append(head(), g, &cfg_group::next_b, &cfg_group::prev_b);
    }
    return 0;
}
