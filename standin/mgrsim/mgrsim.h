// The mgrsim program: a manager on the manager side's local message server (mgr/server/lcmsrv.h),
// with the handlers of cfg/ and mgr/ and those that the system leaves to the manager program
// (standin/mgrsim/lcmd.h) in its table, and its remote endpoint for the other managers.
// main_mgrsim.cpp is the program around it.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "lib/timerq.h"
#include "mgr/server/lcmsrv.h"

// The server of one manager process: the manager side's local message server of instance
// (inst, dom) under the emulation root, and the remote endpoint of its address. One per
// process: the server's endpoint, buffer, table and timer queue are process-wide.
struct mgrsim_manager {
    int inst = -1;
    int dom = 0;
    std::atomic<bool> stop{false};
    // Asked on every turn of the main loop as well as stop: true ends it (the scripted fake
    // of the in-process tests ends on its own flags this way).
    std::function<bool()> halted;
    int stopsig = 0;    // the signal whose closing ended the main loop
    void *ep = nullptr; // the endpoint record (osd/sqarnmc.h) while open
};
// Makes the timer queue fresh and creates the manager's endpoint; with `remote`, the
// endpoint for the other managers too (mgrsim/remote.h: nothing is created while no
// configuration names the manager's address). The server's table is the server's default
// for every type until handlers are put into it. Returns 0 or -1.
int mgrsim_manager_open(mgrsim_manager &m, int inst, int dom, bool remote);
// The main loop: starts the receive threads, then waits on the request events for as long
// as the timer queue allows, runs the dispatch step for a request and the due timers, until
// mgrsim_manager_stop, `halted` or the stop event of a received signal (qarnmshutdown,
// mgr/server/debugsrv.h); then ends the receive threads. After the stop event the manager's closing
// runs (qarnmshutdown_main) and its re-raise of the signal is noted in stopsig instead of
// taken. Returns 0.
int mgrsim_manager_run(mgrsim_manager &m);
// Ends mgrsim_manager_run from another thread or a signal handler (async-signal-safe).
void mgrsim_manager_stop(mgrsim_manager &m);
// Closes the endpoints (and the socket file).
void mgrsim_manager_close(mgrsim_manager &m);

// The message types' names, "-" for a type without one.
const char *mgrsim_type_name(int type);
// Writes, per message type 0 to 15, what serves it in the server's table: "real" (a handler
// of the manager side or of the manager program) or "none".
void mgrsim_handlers_print(std::FILE *out);

// The manager side's own handlers (standin/mgrsim/real.cpp): one MGRSIM_REAL(type, handler)
// line there puts the handler into a running mgrsim's table and into --handlers.
struct mgrsim_real_reg {
    mgrsim_real_reg(int type, cm_handler fn);
};
#define MGRSIM_REAL(type, fn)                                                                                \
    uint8_t *fn(uint8_t *, int32_t);                                                                         \
    static const mgrsim_real_reg mgrsim_real_##fn{type, fn};
// A manager-side entry function that registers its own local and remote handlers: one
// MGRSIM_REAL_ENTRY(fn) line in real.cpp.
struct mgrsim_real_entry_reg {
    explicit mgrsim_real_entry_reg(int (*fn)());
};
#define MGRSIM_REAL_ENTRY(fn)                                                                                \
    int fn();                                                                                                \
    static const mgrsim_real_entry_reg mgrsim_real_entry_##fn{fn};
// Puts the manager side's handlers into the server's table (after the endpoints are made),
// then runs the entry functions. 0, or -1 when one of these failed.
int mgrsim_real_entries();

// The start-up of the mgrsim program on the manager side, in order: the manager side of the
// debug package (its log also on err), the instance's arrays found behind the command devices
// that the array host serves (standin/mgrsim/arrays.h), the instance's qarnm.conf written
// from the scenario and read and verified, the endpoints (the local one and the one for the
// other managers, at the instance's service=) with the manager side's handlers in the table,
// and the monitor. 0, or -1 with the reason on err (and in the manager's log).
struct scenario;
struct sim_model;
int mgrsim_start(mgrsim_manager &m, sim_model &model, const scenario &scn, int inst, int dom, std::FILE *err);
// After mgrsim_manager_run: the endpoints closed, the floating command LBAs released, the
// command devices closed, the debug package ended.
void mgrsim_finish(mgrsim_manager &m);
