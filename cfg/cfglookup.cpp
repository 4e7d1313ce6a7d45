// Lookups over the configuration tables: groups and devices by name (a record's name field
// by identity, any other text by comparison), the monitor's two iterators, the Q-Marker
// settings of a group, and the search for the virtual storage machine of a virtual LDEV.
#include <cstdlib>
#include <cstring>

#include "cfg/cfgint.h"
#include "cfg/qarnmcfg.h"

namespace {

cfg_group *head() { return &qarnm_conf.grp_head; }

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

cfg_dev *dev_in(cfg_group *g, const char *name)
{
    for (cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next)
        if (same(d->name, name)) return d;
    return nullptr;
}

// The list-B group whose name field is at the address.
cfg_group *b_by_identity(const char *name)
{
    for (cfg_group *g = head()->next_b; g != head(); g = g->next_b)
        if (g->name == name) return g;
    return nullptr;
}

// QARNM_CTQM_DISABLE, read once per configuration: every status request asks it.
int ctqm_off = -1;

bool ctqm_disabled()
{
    if (ctqm_off < 0) ctqm_off = std::getenv("QARNM_CTQM_DISABLE") != nullptr;
    return ctqm_off != 0;
}

// The device a name stands for inside a group: the record itself when the name is its field,
// else the device of that name in the group.
cfg_dev *member(cfg_group *g, const char *name)
{
    if (cfg_dev *d = cfg_devrec(name)) return d;
    return dev_in(g, name);
}

} // namespace

void cfglookup_reset() { ctqm_off = -1; }

cfg_group *cfg_findgrp(const char *name, int list)
{
    if (!name) return nullptr;
    if (list == CFG_LIST_A) return cfg_index_grp(name);
    for (cfg_group *g = head()->next_b; g != head(); g = g->next_b)
        if (same(g->name, name)) return g;
    return nullptr;
}

cfg_group *cfg_grp(const char *name)
{
    if (!name) return nullptr;
    if (cfg_group *g = b_by_identity(name)) return g;
    return cfg_index_grp(name);
}

const char *cfg_nextgrp(const char *name, int list)
{
    cfg_group *g;
    if (!name) {
        g = list == CFG_LIST_A ? head()->next : head()->next_b;
    } else {
        cfg_group *cur = cfg_findgrp(name, list);
        if (!cur) return nullptr;
        g = list == CFG_LIST_A ? cur->next : cur->next_b;
    }
    return g == head() ? nullptr : g->name;
}

cfg_dev *cfg_finddev_a(const char *name) { return name ? cfg_index_dev(name) : nullptr; }

cfg_dev *cfg_finddev_b(const char *name)
{
    if (!name) return nullptr;
    for (cfg_group *g = head()->next_b; g != head(); g = g->next_b)
        if (cfg_dev *d = dev_in(g, name)) return d;
    return nullptr;
}

cfg_dev *cfg_finddev(const char *name)
{
    if (!name) return nullptr;
    for (cfg_group *g = head()->next_b; g != head(); g = g->next_b)
        for (cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next)
            if (d->name == name) return d;
    return cfg_finddev_a(name);
}

cfg_dev *cfg_finddevingrp(cfg_group *g, const char *name) { return g && name ? dev_in(g, name) : nullptr; }

cfg_group *cfg_devgroup(cfg_dev *d)
{
    if (!d) return nullptr;
    cfg_dev *s = d->next;
    // The sentinel is the one record of the ring whose name is empty.
    while (s && s != d && s->name[0] != '\0') s = s->next;
    if (!s || s == d) return nullptr;
    return cfg_owner<cfg_group>(s, offsetof(cfg_group, dev_head));
}

const char *cfg_devgrpname(const char *name)
{
    cfg_group *g = cfg_devgroup(cfg_finddev(name));
    return g ? g->name : nullptr;
}

const char *cfg_nextdev(const char *group, const char *dev)
{
    cfg_group *g = cfg_grp(group);
    if (!g) return nullptr;
    cfg_dev *d = dev ? member(g, dev) : &g->dev_head;
    if (!d) return nullptr;
    d = d->next;
    return d == &g->dev_head ? nullptr : d->name;
}

const char *cfg_nextuiddev(const char *group, const char *dev)
{
    cfg_group *g = cfg_grp(group);
    if (!g) return nullptr;
    cfg_dev *d = dev ? member(g, dev) : &g->dev_head;
    if (!d || !d->uid_next) return nullptr;
    d = d->uid_next;
    return d == &g->dev_head ? nullptr : d->name;
}

int cfg_ctqmmode(const char *group)
{
    const cfg_group *g = cfg_grp(group);
    if (!g) return -1;
    return ctqm_disabled() ? 0 : g->ctqm_mode;
}

int cfg_ctqminterval(const char *group)
{
    const cfg_group *g = cfg_grp(group);
    return g ? g->ctqm_interval : -1;
}

int cfg_ctqmflag(const char *group)
{
    const cfg_group *g = cfg_grp(group);
    if (!g) return -1;
    if (g->ctqm_mode != 0 && !ctqm_disabled()) return g->ctqm_mode;
    return g->multi == 1 ? 128 : 0;
}

namespace {

bool vdkc_matches(const cfg_vdkc *v, int32_t serial, int vldev, int port)
{
    if (v->vserial != serial) return false;
    if (vldev == -1 && port == -1) return true;
    for (int i = 0; i < v->vlun_count && v->vluns; i++) {
        const uint8_t *b = v->vluns[i].b;
        if ((vldev == -1 || ((b[0] << 8) | b[1]) == vldev) && (port == -1 || b[2] == port)) return true;
    }
    return false;
}

} // namespace

int vdkc_findlun(int idx, int vldev, int port, cfg_vdkc **cursor, const cfg_vdkc *start)
{
    cfg_vdkc *h = &unit_rec(idx)->vdkc_vlist;
    if (h->vnext == h || h->vnext == nullptr) {
        if (cursor) *cursor = nullptr;
        return -1;
    }
    const int32_t serial = unit_serialx(idx);
    cfg_vdkc *from = cursor && *cursor ? (*cursor)->vnext : h->vnext;
    for (cfg_vdkc *v = from; v != h; v = v->vnext) {
        if (v->used || !vdkc_matches(v, serial, vldev, port)) continue;
        if (cursor) *cursor = v;
        return v->host_unit;
    }
    // Once every machine has been claimed, take one again: from the record after the start
    // record around the ring back to it (the whole list without one).
    int ring = 0;
    for (cfg_vdkc *v = h->vnext; v != h; v = v->vnext) ring++;
    cfg_vdkc *v = start ? start->vnext : h->vnext;
    for (int step = 0; step <= ring; step++, v = v->vnext) {
        if (v == h) {
            if (!start) break;
            continue;
        }
        if (vdkc_matches(v, serial, vldev, port)) {
            if (cursor) *cursor = v;
            return v->host_unit;
        }
        if (v == start) break;
    }
    if (cursor) *cursor = nullptr;
    return -1;
}
