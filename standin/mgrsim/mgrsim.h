// The stand-in manager: a table of older message handlers by local message type, answering
// from the array model, served by the manager side's local message server through one
// adapter. main_mgrsim.cpp is the program around it; tests run the server on a thread of
// their own.
//
// Handlers of other message types register into the table. A static library drops object
// files that nothing references, so registration is explicit: mgrsim_setup() calls, when
// its header exists (registry.cpp, one __has_include each),
//   void mgrsim_reg_pairop();  declared in standin/mgrsim/h_pairop.h  (group reads, L_CMD, R_CMD)
//   void mgrsim_reg_wait();    declared in standin/mgrsim/h_wait.h    (volume checks, Q-Marker waits)
// each defined in the owner's own h_*.cpp and calling mgrsim_register() per type.
// Built in here: L_DEBUG (type 10) and L_RDEVT (type 9, the queries).
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "lib/qarnmdc.h"
#include "lib/qarndg_trc.h"
#include "lib/timerq.h"
#include "mgr/lcmsrv.h"
#include "standin/arraysim/arraysim.h"

struct mgrsim_server;

// What a handler sees of one request.
struct mgrsim_ctx {
    mgrsim_server *srv;
    sim_model *model;   // lock model->mu while touching it (mgrsim_dispatch does not)
    sim_instance *inst; // the instance this manager serves
    lcm_addr sender;    // the requester's mailslot, as the kernel reported it
};

// A handler answers the request `msg` (`len` bytes valid in a 1024-byte buffer) with
// mgrsim_reply once, several times (a stream), or later through mgrsim_defer.
using mgrsim_handler = void (*)(mgrsim_ctx &ctx, uint8_t *msg, int len);

// Registers the handler of a type 0..15 (replacing the one before).
void mgrsim_register(int type, mgrsim_handler h);
mgrsim_handler mgrsim_handler_get(int type);
// Registers the built-in handlers and every h_*.cpp's (idempotent).
void mgrsim_setup();

// Sends a reply to the requester: the request's type, `value`, `result` and the length
// total - 128 are put into the header of `msg` (which is modified), the manager's own
// address as the sender. Returns 0 or -1 (the requester is gone or its queue stays full).
int mgrsim_reply(mgrsim_ctx &ctx, void *msg, int32_t value, int32_t result, int32_t total);

// Keeps a request: `poll` is called on every turn of the server loop (at least every
// 10 ms) until it returns true. The callback owns what it captured.
void mgrsim_defer(mgrsim_ctx &ctx, std::function<bool(mgrsim_ctx &)> poll);

// A name field of a request (n bytes, terminated or not) as text, up to its first NUL.
std::string mgrsim_field(const char *p, size_t n);

// The built-in handlers (also for tests that call them directly).
void mgrsim_h_debug(mgrsim_ctx &ctx, uint8_t *msg, int len);
void mgrsim_h_rdevt(mgrsim_ctx &ctx, uint8_t *msg, int len);

// Server: the manager side's local message server (mgr/lcmsrv.h) of instance (inst, dom)
// under the emulation root, with the older handlers in its table through one adapter.
// One per process: the server's endpoint, buffer, table and timer queue are process-wide.
struct mgrsim_server {
    sim_model *model = nullptr;
    int inst = -1;
    int dom = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> served{0};        // requests dispatched to the older handlers
    std::atomic<bool> shutdown{false}; // a debug shutdown request arrived
    std::vector<std::pair<lcm_addr, std::function<bool(mgrsim_ctx &)>>> deferred;
    int stopsig = 0;           // the signal whose closing ended the main loop
    trcctl cmdtrc{}, mgrtrc{}; // trace controls kept for commands and own
    trcring cmdring{}, mgrring{};
    void *ep = nullptr;   // the endpoint record (osd/sqarnmc.h) while open
    bool running = false; // the main loop runs (kept requests are polled from its timers)
    tm_entry defer_tm{&defer_tm, &defer_tm, 0, nullptr, nullptr, 0};
};
// Creates the manager's endpoint and puts the adapter into the server's table for the
// types 0 to 14. Returns 0 or -1.
int mgrsim_open(mgrsim_server &s, sim_model *model, int inst, int dom);
// The main loop: starts the receive thread, then waits on the request events for as long
// as the timer queue allows, runs the dispatch step for a request and the due timers, until
// mgrsim_stop, an older handler's shutdown request or the stop event of a received signal
// (qarnmshutdown, mgr/debugsrv.h); then ends the receive threads. After the stop event the
// manager's closing runs (qarnmshutdown_main) and its re-raise of the signal is noted in
// stopsig instead of taken. Returns 0.
int mgrsim_run(mgrsim_server &s);
// Ends mgrsim_run from another thread or a signal handler (async-signal-safe).
void mgrsim_stop(mgrsim_server &s);
// Closes the endpoint (and its socket file).
void mgrsim_close(mgrsim_server &s);
// Dispatches one request that arrived from `sender` to the older handler of its type (used
// by the adapter and by tests).
void mgrsim_dispatch(mgrsim_server &s, const lcm_addr &sender, uint8_t *msg, int len);
// Fills the server's table: the adapter for the types 0 to 14 (mgrsim_open does it).
void mgrsim_entries();
// The server-table entry of the older handlers.
uint8_t *mgrsim_adapter(uint8_t *msg, int32_t value);
// Writes, per message type 0 to 15, what serves it: "real" (a handler of the manager
// side), "stand-in" (an older handler through the adapter) or "none".
void mgrsim_handlers_print(std::FILE *out);

// The manager side's own handlers (standin/mgrsim/real.cpp): one MGRSIM_REAL(type, handler)
// line there replaces the adapter for that type in a running mgrsim and in --handlers; one
// MGRSIM_REAL_PAIRED(type, handler) line does so only in a mgrsim that is one of two managers
// (its instance names its service=), where the arrays answer from the array host and not
// from this process's model, and the type stays with the older handler in a mgrsim alone.
struct mgrsim_real_reg {
    mgrsim_real_reg(int type, cm_handler fn, bool paired);
};
#define MGRSIM_REAL(type, fn)                                                                              \
    uint8_t *fn(uint8_t *, int32_t);                                                                       \
    static const mgrsim_real_reg mgrsim_real_##fn{type, fn, false};
#define MGRSIM_REAL_PAIRED(type, fn)                                                                       \
    uint8_t *fn(uint8_t *, int32_t);                                                                       \
    static const mgrsim_real_reg mgrsim_realp_##fn{type, fn, true};
// A manager-side entry function that registers its own local and remote handlers: one
// MGRSIM_REAL_ENTRY(fn) line in real.cpp, for both ways.
struct mgrsim_real_entry_reg {
    explicit mgrsim_real_entry_reg(int (*fn)());
};
#define MGRSIM_REAL_ENTRY(fn)                                                                              \
    int fn();                                                                                              \
    static const mgrsim_real_entry_reg mgrsim_real_entry_##fn{fn};
// Puts the manager side's handlers into the server's table (after mgrsim_entries and the
// remote endpoint): those of both ways, and with `paired` also those of one of two managers;
// then runs the entry functions. 0, or -1 when one of these failed.
int mgrsim_real_entries(bool paired);
// L_WTEVT of a mgrsim alone (standin/mgrsim/waits.cpp): the modes on the own volumes by the
// manager side, those through the paired site by the older handler.
uint8_t *mgrsim_wtevt_alone(uint8_t *msg, int32_t value);
// Writes, per message type 0 to 15, what serves it in a mgrsim alone and in one of two
// managers: the word of mgrsim_handlers_print where both agree, else "real (paired),
// stand-in (alone)" and the like. The server's table is left as a mgrsim alone fills it.
void mgrsim_handlers_print_ways(std::FILE *out);

// The start-up of the mgrsim program on the manager side, in order: the manager side of the
// debug package (its log also on err), the instance's arrays behind their command devices
// (standin/mgrsim/arrays.h), the instance's qarnm.conf written from the scenario and read
// and verified, the endpoint with the adapter and the manager side's handlers in its
// table, and the monitor. 0, or -1 with the reason on err (and in the manager's log).
struct mgrsim_arrays;
int mgrsim_start(mgrsim_server &s, sim_model &model, const struct scenario &scn, int inst, int dom,
                 mgrsim_arrays &arrays, std::FILE *err);
// After mgrsim_run: the endpoint closed, the floating command LBAs released, the command
// devices closed, the arrays no longer served, the debug package ended.
void mgrsim_finish(mgrsim_server &s, mgrsim_arrays &arrays);
