// The scripted fake manager of the in-process tests: a table of message handlers by local
// message type that answer from the array model directly (the older stand-in manager's),
// served by the manager side's local message server through one adapter, on a thread of the
// test. Tests replace a type's handler to script what a manager answers. Linked into no
// program.
//
// Handlers of other message types register into the table. A static library drops object
// files that nothing references, so registration is explicit: fakemgr_setup() calls
//   void fakemgr_reg_pairop();  declared in tests/support/fakemgr/h_pairop.h  (group reads, L_CMD, R_CMD)
//   void fakemgr_reg_wait();    declared in tests/support/fakemgr/h_wait.h    (volume checks, Q-Marker waits)
// each defined in its own h_*.cpp and calling fakemgr_register() per type.
// Built in here: L_DEBUG (type 10) and L_RDEVT (type 9, the queries).
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "lib/qarndg_trc.h"
#include "lib/qarnmdc.h"
#include "lib/timerq.h"
#include "mgr/server/lcmsrv.h"
#include "standin/arraysim/arraysim.h"
#include "standin/mgrsim/mgrsim.h"

struct fakemgr_server;

// What a handler sees of one request.
struct fakemgr_ctx {
    fakemgr_server *srv;
    sim_model *model;   // lock model->mu while touching it (fakemgr_dispatch does not)
    sim_instance *inst; // the instance this manager serves
    lcm_addr sender;    // the requester's mailslot, as the kernel reported it
};

// A handler answers the request `msg` (`len` bytes valid in a 1024-byte buffer) with
// fakemgr_reply once, several times (a stream), or later through fakemgr_defer.
using fakemgr_handler = void (*)(fakemgr_ctx &ctx, uint8_t *msg, int len);

// Registers the handler of a type 0..15 (replacing the one before).
void fakemgr_register(int type, fakemgr_handler h);
fakemgr_handler fakemgr_handler_get(int type);
// Registers the built-in handlers and every h_*.cpp's (idempotent).
void fakemgr_setup();

// Sends a reply to the requester: the request's type, `value`, `result` and the length
// total - 128 are put into the header of `msg` (which is modified), the manager's own
// address as the sender. Returns 0 or -1 (the requester is gone or its queue stays full).
int fakemgr_reply(fakemgr_ctx &ctx, void *msg, int32_t value, int32_t result, int32_t total);

// Keeps a request: `poll` is called on every turn of the server loop (at least every
// 10 ms) until it returns true. The callback owns what it captured.
void fakemgr_defer(fakemgr_ctx &ctx, std::function<bool(fakemgr_ctx &)> poll);

// A name field of a request (n bytes, terminated or not) as text, up to its first NUL.
std::string fakemgr_field(const char *p, size_t n);

// The built-in handlers (also for tests that call them directly).
void fakemgr_h_debug(fakemgr_ctx &ctx, uint8_t *msg, int len);
void fakemgr_h_rdevt(fakemgr_ctx &ctx, uint8_t *msg, int len);

// The fake's server: the mgrsim program's server (tests/support/fakemgr/fakemgr.h) of instance
// (inst, dom) with the adapter to these handlers in its table, the requests they keep, and
// what its debug handler keeps. One per process, as the program's.
struct fakemgr_server {
    sim_model *model = nullptr;
    int inst = -1;
    int dom = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> served{0};        // requests dispatched to the handlers
    std::atomic<bool> shutdown{false}; // a debug shutdown request arrived
    std::vector<std::pair<lcm_addr, std::function<bool(fakemgr_ctx &)>>> deferred;
    trcctl cmdtrc{}, mgrtrc{}; // trace controls kept for commands and own
    trcring cmdring{}, mgrring{};
    void *ep = nullptr;   // the endpoint record (osd/sqarnmc.h) while open
    bool running = false; // the main loop runs (kept requests are polled from its timers)
    tm_entry defer_tm{&defer_tm, &defer_tm, 0, nullptr, nullptr, 0};
    mgrsim_manager mgr; // the endpoints and the main loop
};
// Creates the manager's endpoint (and, when the instance names its service=, the endpoint
// for the other managers) and puts the adapter into the server's table for the types 0 to
// 14. Returns 0 or -1.
int fakemgr_open(fakemgr_server &s, sim_model *model, int inst, int dom);
// The program's main loop with the kept requests polled, until fakemgr_stop, `stop` set by a
// handler or a debug shutdown request. Returns 0.
int fakemgr_run(fakemgr_server &s);
// Ends fakemgr_run from another thread.
void fakemgr_stop(fakemgr_server &s);
// Closes the endpoints (and the socket file).
void fakemgr_close(fakemgr_server &s);
// Dispatches one request that arrived from `sender` to the handler of its type (used by the
// adapter and by tests).
void fakemgr_dispatch(fakemgr_server &s, const lcm_addr &sender, uint8_t *msg, int len);
// Fills the server's table: the adapter for the types 0 to 14 (fakemgr_open does it).
void fakemgr_entries();
// The server-table entry of the handlers.
uint8_t *fakemgr_adapter(uint8_t *msg, int32_t value);
