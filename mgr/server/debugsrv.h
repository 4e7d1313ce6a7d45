// The manager's debug-control handler and its shutdown.
//
// cmc_debugsrv answers the debug request (L_DEBUG, type 10) with which every command starts
// its debug package: the manager's process id, version word, log directory, unit count and
// flags, and by sub-function the trace controls, a unit's command device or a group's
// paired address. The sub-functions that change the manager (trace settings, shutdown, a
// command-device switch, the stop of all command-device I/O, the detach, giving up a paired
// address) are honoured only for a sender whose credentials, as the kernel passed them with
// the datagram, show root, the manager's own user or a member of the group its socket admits
// (cm_senderadmitted); any other sender gets -1 with the common fields filled.
//
// qarnmshutdown closes the endpoints and logs: inline with signal 0, from the manager's
// main thread; as the handler of a received signal it only records the signal and sets the
// stop event (slot 3 of scmcwaitreq), and the main thread does the closing in
// qarnmshutdown_main, so that the log lines keep their order and nothing runs in signal
// context but the record. The TERM that a shutdown request raises goes through osd_raise.
#pragma once
#include <cstdint>

// Handler of type 10: the message answered now, or null after a shutdown request (answered
// before the TERM is raised).
uint8_t *cmc_debugsrv(uint8_t *msg, int32_t value);

// Signal 0: the inline shutdown (marks the manager as shutting down, logs, closes the remote
// endpoint and the IP command device's client socket, the local endpoint, the debug package
// and the manager log). Any other signal:
// the handler of a received signal (records it for qarnmshutdown_main, sets the stop
// event; errno is kept). Returns 0.
int qarnmshutdown(int sig);
// Creates the stop event and puts it into slot 3 of the main loop's wait; 0 or -1. Without
// it a received signal is still recorded, and found at the next turn of the main loop.
int qarnmshutdown_init();
// The main thread's part of a received signal: when one is recorded, its log line, and when
// the manager is not shutting down already, the same closing as the inline shutdown, TERM
// and INT back to their default action, ILL, FPE and SEGV to the fault handler, and the
// signal raised again (osd_raise). Returns the signal handled, or 0 when none was recorded.
int qarnmshutdown_main();
// 1 once the inline shutdown has run.
int qarnmshutdown_done();
// Forgets the shutdown state and closes the stop event (tests).
void qarnmshutdown_reset();
