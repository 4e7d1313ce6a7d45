// The configuration tables: the arena that holds every record, the sentinels of qarnm_conf,
// the unit table and the name indexes of list A. The accessors are in cfg/cfgunit.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string_view>
#include <unordered_map>

#include "cfg/cfgint.h"
#include "cfg/qarnmcfg.h"

cfg_conf qarnm_conf;

namespace {

enum rec_kind : uint8_t { REC_RAW, REC_GRP, REC_DEV, REC_INST, REC_LDEVG, REC_CMD, REC_VDKC };

// The arena: blocks of ARENA_BLOCK bytes (or one block for a larger request) from which
// records are cut in turn; a block is freed only when the whole arena is. Each block keeps
// the kind of the record that starts at each of its slots, so that an address is known to be
// a record's (and of which kind) without a table entry per record.
constexpr size_t ARENA_ALIGN = alignof(std::max_align_t);
constexpr size_t ARENA_BLOCK = 64 * 1024;
constexpr size_t ARENA_SLOTS = ARENA_BLOCK / ARENA_ALIGN;

struct alignas(std::max_align_t) arena_hdr {
    arena_hdr *next;
    size_t size; // bytes after the header
    size_t used;
    uint8_t *kinds; // rec_kind per slot; null for a block of one large table
};

struct cfg_state {
    arena_hdr *arena = nullptr;
    long alloc_limit = -1;
    // The blocks of records by the address of their first byte.
    std::map<const char *, arena_hdr *> blocks;
    // Per kind, the block of the last record found by address: the command-device rotation
    // asks for the same record at every exchange, which then costs no walk of the map.
    arena_hdr *last_block[REC_VDKC + 1] = {};
    std::unordered_map<std::string_view, cfg_group *> grp_a;
    std::unordered_map<std::string_view, cfg_dev *> dev_a;
};
cfg_state &st()
{
    static cfg_state s;
    return s;
}

char *data_of(arena_hdr *h) { return reinterpret_cast<char *>(h + 1); }

arena_hdr *new_block(size_t room, bool records)
{
    const size_t kinds = records ? ARENA_SLOTS : 0;
    void *p = std::malloc(sizeof(arena_hdr) + room + kinds);
    if (!p) return nullptr;
    auto *h = static_cast<arena_hdr *>(p);
    h->size = room;
    h->used = 0;
    h->kinds = records ? reinterpret_cast<uint8_t *>(data_of(h) + room) : nullptr;
    if (records) {
        std::memset(h->kinds, REC_RAW, kinds);
        try {
            st().blocks.emplace(data_of(h), h);
        } catch (const std::bad_alloc &) {
            std::free(p);
            return nullptr;
        }
    }
    h->next = st().arena;
    st().arena = h;
    return h;
}

void *arena_alloc(size_t size, rec_kind kind)
{
    cfg_state &s = st();
    if (s.alloc_limit == 0) return nullptr;
    size = (size + ARENA_ALIGN - 1) / ARENA_ALIGN * ARENA_ALIGN;
    arena_hdr *h = s.arena;
    if (size > ARENA_BLOCK) {
        if (kind != REC_RAW || !(h = new_block(size, false))) return nullptr;
    } else if (!h || !h->kinds || h->size - h->used < size) {
        if (!(h = new_block(ARENA_BLOCK, true))) return nullptr;
    }
    if (s.alloc_limit > 0) s.alloc_limit--;
    char *r = data_of(h) + h->used;
    if (h->kinds) h->kinds[h->used / ARENA_ALIGN] = kind;
    h->used += size;
    std::memset(r, 0, size);
    return r;
}

template <typename T> T *new_rec(rec_kind k) { return static_cast<T *>(arena_alloc(sizeof(T), k)); }

void self_dev(cfg_dev *d) { d->next = d->prev = d; }
void self_inst(cfg_inst *e) { e->next = e->prev = e; }
void self_ldevg(cfg_ldevg *e) { e->next = e->prev = e; }

// The record of kind k whose field at offset is at the address, or null.
template <typename T> T *named(const char *name, rec_kind k, size_t offset)
{
    if (!name) return nullptr;
    const char *rec = name - offset;
    cfg_state &s = st();
    arena_hdr *h = s.last_block[k];
    if (!h || rec < data_of(h) || rec >= data_of(h) + h->size) {
        auto it = s.blocks.upper_bound(rec);
        if (it == s.blocks.begin()) return nullptr;
        --it;
        h = it->second;
    }
    const size_t at = static_cast<size_t>(rec - data_of(h));
    if (at >= h->used || at % ARENA_ALIGN || h->kinds[at / ARENA_ALIGN] != k) return nullptr;
    s.last_block[k] = h;
    return cfg_owner<T>(const_cast<char *>(name), offset);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Life of the module

void cfg_clear()
{
    cfglookup_reset();
    cfg_conf &c = qarnm_conf;
    std::memset(static_cast<void *>(&c), 0, sizeof c);
    c.grp_head.next = c.grp_head.prev = &c.grp_head;
    c.grp_head.next_b = c.grp_head.prev_b = &c.grp_head;
    self_dev(&c.grp_head.dev_head);
    self_inst(&c.grp_head.inst_head);
    c.grp_head.inst_head.state = INST_PASSED;
    self_ldevg(&c.grp_head.ldevg_head);
    c.cmd_head.next = c.cmd_head.prev = &c.cmd_head;
    self_inst(&c.allow_head);
    c.allow_head.state = INST_PASSED;
    decltype(st().grp_a)().swap(st().grp_a);
    decltype(st().dev_a)().swap(st().dev_a);
}

void cfg_reset()
{
    cfg_state &s = st();
    while (s.arena) {
        arena_hdr *h = s.arena;
        s.arena = h->next;
        std::free(h);
    }
    s.alloc_limit = -1;
    s.blocks.clear();
    std::fill(std::begin(s.last_block), std::end(s.last_block), nullptr);
    cfg_clear();
    cfgparse_reset();
}

void cfg_set_alloc_limit(long n) { st().alloc_limit = n; }

void *cfg_calloc(size_t size) { return arena_alloc(size, REC_RAW); }

cfg_group *cfg_newgrp(const char *name)
{
    cfg_group *g = new_rec<cfg_group>(REC_GRP);
    if (!g) return nullptr;
    if (name) std::snprintf(g->name, sizeof g->name, "%s", name);
    self_dev(&g->dev_head);
    g->dev_head.uid_next = g->dev_head.uid_prev = &g->dev_head;
    self_inst(&g->inst_head);
    g->inst_head.state = INST_PASSED;
    self_ldevg(&g->ldevg_head);
    g->next_b = g->prev_b = &qarnm_conf.grp_head;
    g->next = g->prev = &qarnm_conf.grp_head;
    return g;
}

cfg_dev *cfg_newdev() { return new_rec<cfg_dev>(REC_DEV); }
cfg_inst *cfg_newinst()
{
    cfg_inst *e = new_rec<cfg_inst>(REC_INST);
    if (e) e->state = INST_USABLE;
    return e;
}
cfg_ldevg *cfg_newldevg() { return new_rec<cfg_ldevg>(REC_LDEVG); }
cfg_cmddev *cfg_newcmddev()
{
    cfg_cmddev *c = new_rec<cfg_cmddev>(REC_CMD);
    if (c) c->dev_port = 255;
    return c;
}
cfg_vdkc *cfg_newvdkc() { return new_rec<cfg_vdkc>(REC_VDKC); }

cfg_dev *cfg_devrec(const char *name) { return named<cfg_dev>(name, REC_DEV, offsetof(cfg_dev, name)); }
cfg_group *cfg_grprec(const char *name) { return named<cfg_group>(name, REC_GRP, offsetof(cfg_group, name)); }
cfg_cmddev *cfg_cmdrec(const char *name)
{
    return named<cfg_cmddev>(name, REC_CMD, offsetof(cfg_cmddev, name));
}

// ---------------------------------------------------------------------------------------
// Name indexes of list A

cfg_group *cfg_index_grp(const char *name)
{
    auto it = st().grp_a.find(std::string_view(name));
    return it == st().grp_a.end() ? nullptr : it->second;
}
cfg_dev *cfg_index_dev(const char *name)
{
    auto it = st().dev_a.find(std::string_view(name));
    return it == st().dev_a.end() ? nullptr : it->second;
}
int cfg_index_addgrp(cfg_group *g)
{
    try {
        st().grp_a.emplace(std::string_view(g->name), g);
        for (cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next)
            st().dev_a.emplace(std::string_view(d->name), d);
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}
int cfg_index_adddev(cfg_dev *d)
{
    try {
        st().dev_a.emplace(std::string_view(d->name), d);
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

// ---------------------------------------------------------------------------------------
// Lists


void cfg_append_dev(cfg_dev *head, cfg_dev *d) { ring_append(head, d); }
void cfg_append_inst(cfg_inst *head, cfg_inst *e) { ring_append(head, e); }
void cfg_append_ldevg(cfg_ldevg *head, cfg_ldevg *e) { ring_append(head, e); }
void cfg_append_cmddev(cfg_cmddev *c) { ring_append(&qarnm_conf.cmd_head, c); }
void cfg_append_vdkc(cfg_vdkc *head, cfg_vdkc *v) { ring_append(head, v); }
void cfg_append_vdkcv(cfg_vdkc *head, cfg_vdkc *v)
{
    ring_append(head, v, &cfg_vdkc::vnext, &cfg_vdkc::vprev);
}

// ---------------------------------------------------------------------------------------
// The unit table

void unit_init(cfg_unit *u)
{
    std::memset(static_cast<void *>(u), 0, sizeof *u);
    u->fd = -1;
    for (auto &p : u->loop_ports) p = 0xffff;
    u->type = 255;
    u->vdkc_list.next = u->vdkc_list.prev = &u->vdkc_list;
    u->vdkc_vlist.vnext = u->vdkc_vlist.vprev = &u->vdkc_vlist;
}

void unit_fixheads(cfg_unit *u, const cfg_unit *old)
{
    cfg_vdkc *h = &u->vdkc_list;
    if (h->next == &old->vdkc_list) {
        h->next = h->prev = h;
    } else {
        h->next->prev = h;
        h->prev->next = h;
    }
    u->vdkc_vlist.vnext = u->vdkc_vlist.vprev = &u->vdkc_vlist;
}

int cfg_unittab_alloc()
{
    const int n = cfg_nunits();
    auto *t = static_cast<cfg_unit *>(cfg_calloc(sizeof(cfg_unit) * static_cast<size_t>(n + 1)));
    if (!t) return -1;
    for (int i = 0; i <= n; i++) unit_init(&t[i]);
    qarnm_conf.units = t;
    unit_setnotready(n);
    return 0;
}
