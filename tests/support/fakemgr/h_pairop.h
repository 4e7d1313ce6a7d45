// Stand-in manager handlers of the pair operations: the local group read (L_RDCFG, answered
// by one reply per device), the remote group read (R_RDCFG), and the local and remote
// commands (L_CMD, R_CMD) carried to the array model. A remote request goes to the paired
// site: the other instance of the model that defines a group of the same name.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "tests/support/fakemgr/fakemgr.h"

void fakemgr_reg_pairop();

void fakemgr_h_rdcfg(fakemgr_ctx &ctx, uint8_t *msg, int len);
void fakemgr_h_rrdcfg(fakemgr_ctx &ctx, uint8_t *msg, int len);
void fakemgr_h_lcmd(fakemgr_ctx &ctx, uint8_t *msg, int len);
void fakemgr_h_rcmd(fakemgr_ctx &ctx, uint8_t *msg, int len);

// One reply of an L_RDCFG stream: the index of the group's device it describes and its
// marker (0 more follow, 0x100 the last, 0x102 the stream starts again here).
using rdcfg_reply = std::pair<int, int32_t>;

// Tests reshape the streams: called for every L_RDCFG request with its number since the
// shaper was set (1 for the first) and the replies planned, which it may change (drop or
// repeat entries, set a restart marker). An empty function restores the plain streams.
using rdcfg_shaper = std::function<void(int stream, std::vector<rdcfg_reply> &replies)>;
void fakemgr_rdcfg_set_shaper(rdcfg_shaper fn);

// The instance of the paired site for a group: another instance of the model that defines
// a group of that name; null when none does.
sim_instance *fakemgr_paired_inst(sim_model &m, const sim_instance *self, const char *group);
