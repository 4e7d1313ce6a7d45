// Inside the configuration module: the name indexes of list A that keep the reader linear in
// the size of the file, and the reset of the reader's process-wide values.
#pragma once
#include "cfg/qarnmcfg.h"

// Groups and devices of list A by name. Entries point into the records' name fields, which
// never move; the first record of a name wins, as a walk in list order would find it.
cfg_group *cfg_index_grp(const char *name);
cfg_dev *cfg_index_dev(const char *name);
// 0, or -1 when memory is exhausted.
int cfg_index_addgrp(cfg_group *g);
int cfg_index_adddev(cfg_dev *d);

// container_of for the embedded sentinels and name fields.
template <typename T, typename M> T *cfg_owner(M *member, size_t offset)
{
    return reinterpret_cast<T *>(reinterpret_cast<char *>(member) - offset);
}

// Puts r before the sentinel head of a ring linked through the members next and prev.
template <typename T> void ring_append(T *head, T *r, T *T::*next = &T::next, T *T::*prev = &T::prev)
{
    r->*next = head;
    r->*prev = head->*prev;
    (head->*prev)->*next = r;
    head->*prev = r;
}

void cfgparse_reset();
// Forgets what the lookups read once per configuration (the environment's CTQM switch).
void cfglookup_reset();

// Trace lines of the configuration module at a level, while tracing is on.
bool cfg_trace_on();
#define CFG_TRACE(level, ...)                                                                          \
    do {                                                                                               \
        if (cfg_trace_on()) qarndg_trace(level, 20, 510, TRC_END, __VA_ARGS__);                        \
    } while (0)

// The address of a text and a service as QARNM_INST reads them: 0, or -1 when either is
// unusable.
int cfg_addr_rule(const char *ip, const char *serv, mgr_sockaddr *out);
