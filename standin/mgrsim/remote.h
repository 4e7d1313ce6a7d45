// The remote endpoint of a running mgrsim: the datagrams between managers on the address
// that the configuration gives the instance (QARNM_MON), with the IP command device's
// server, the remote command and group read and the paired manager's event wait (R_WTEVT
// and its acknowledgement) of the manager side in its table, and R_CMD and R_RDCFG of the
// commands sent to the paired manager that way.
//
// Nothing is created while no configuration has named the manager's address (the scripted
// fake of the in-process tests, on an instance without service=).
#pragma once

// Creates the endpoint and registers the handlers (after the local endpoint and its table);
// true when the endpoint exists.
bool mgrsim_remote_open();
// The receive thread, started and ended with the main loop.
void mgrsim_remote_start();
void mgrsim_remote_stop();
// One dispatch step, when the main loop's wait took the remote request event.
void mgrsim_remote_step();
// With MGRSIM_RCMD_CORPUS set to a folder: the scenario is copied there and every remote
// command served is written there too (before mgrsim_remote_open), for scripts/rcmd-corpus.
void mgrsim_remote_corpus(const char *scenario);
