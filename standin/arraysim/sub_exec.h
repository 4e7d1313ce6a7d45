// The array sub-commands: one array request executed on the model from its request bytes,
// as they ride in a local or remote command from the sub-command on (descriptor byte 32 to
// the end of the 512-byte parameter area). The reply overwrites the same bytes: the
// descriptor's reply fields and the parameter area.
//
// Sub-commands register by code; this file's module registers pair status and LDEV data,
// other sub_*.cpp files add theirs through sim_sub_register.
#pragma once
#include <cstdint>
#include <tuple>
#include <vector>

#include "standin/arraysim/arraysim.h"

// Offsets within the request bytes (descriptor offset - 32), host byte order.
enum : int {
    SQ_SUBCMD = 0,
    SQ_DEVNAME = 4,
    SQ_SERIAL = 36,
    SQ_P1 = 44,
    SQ_P2 = 48,
    SQ_P3 = 52,
    SQ_P4 = 56,
    SQ_OBJNO = 60,
    SQ_MODE = 64,
    SQ_NOPERM = 65,
    SQ_SLPR = 67,
    SQ_FCTBL = 68,
    SQ_UNIT = 72,
    SQ_MUQARN = 80,
    SQ_MUXALF = 81,
    SQ_DKCTYPE = 82,
    SQ_PARM = 84,
    SQ_LEN = 84 + 512,
};

// What a sub-command sees: the request bytes and the array and LDEV the request addresses
// (resolved before the call; ldev null when the request names none).
struct sim_req {
    sim_model *model;
    uint8_t *b; // SQ_LEN bytes
    sim_array *array;
    sim_ldev *ldev;
    // The virtual storage machine of the array that the request names by the serial of its
    // parameter area (0 none): its volume is one of the machine's, and its object number the
    // machine's LDEV number, which the replies that name the volume give back.
    int32_t vserial = 0;
};

int32_t sq_get32(const uint8_t *b, int off);
void sq_put32(uint8_t *b, int off, int32_t v);

// A sub-command: 0 or more done, a negative exit code on failure.
using sim_subcmd = int (*)(sim_req &rq);
void sim_sub_register(uint8_t subcmd, sim_subcmd fn, const char *opname);

// Executes the request on the array of its serial, as that array's command device would;
// the model's lock is the caller's. The array knows no unit ids and no configured names: the
// manager around it turns those into a serial and addresses, and fills the descriptor's
// reply fields (serial, unit, MU# counts, array type, no-permission byte) and the names of a
// pair status reply (the tests' scripted fake manager: tests/support/fakemgr/h_array.h).
// Returns the result word: -16 for an unknown sub-command, -19 for an array that does not
// answer, -29 for a serial that names no array or a request that addresses no LDEV of it, a
// scenario fault's code, or the sub-command's.
int sim_exec(sim_model &m, uint8_t *b, int len);

// The LDEV that a request addresses, by its bytes alone: its port, target and LUN, else its
// object number; null when neither names an LDEV of the array.
sim_ldev *sim_ldev_addressed(sim_array &a, const uint8_t *b);
// The virtual serial of one of the array's virtual storage machines that a request carries
// where the command protocol puts the serial of the addressed array, 0 when it names none
// (a serial of 0, the array's own, or one no machine of the array has).
int32_t sim_req_vserial(const sim_array &a, const uint8_t *b);
// The LDEV of a machine's volume that a request addresses: the one at its port, target and
// LUN, else the one whose LDEV number in the machine is the object number; null when neither
// is one of the machine's volumes.
sim_ldev *sim_ldev_ofmachine(sim_array &a, int32_t vserial, const uint8_t *b);
// The LDEV on the request's port, target and LUN; null when none is mapped there.
sim_ldev *sim_ldev_at_path(sim_array &a, const uint8_t *b);
// The LUN by which the array reports an LDEV's LU path to a host: on a loop whose ports
// convert (a loop address set), every LU of a port answers at the target the host's table
// gives the loop address, so the LU's own target rides in its LUN (LUN + 8 x target); on a
// port without a loop address the LUN alone.
int sim_ldev_hostlun(const sim_array &a, const sim_ldev &l);
// The LDEV that a host addresses at a port, target and LUN: on a converting loop the LU whose
// reported LUN it is (whatever the target, since the table decides the target byte), else the
// LU at that target and LUN of the port. The port is compared in the form the host sent it:
// the whole port code (host group included), the port number, or the port number modulo 64
// of a standard header. Null when none is mapped there.
enum sim_portform { SIM_PORT_CODE, SIM_PORT_NUMBER, SIM_PORT_MOD64 };
const sim_ldev *sim_ldev_at_host(const sim_array &a, sim_portform form, int port, int tid, int lun);
// The LU paths of an LDEV, (port, host group, LUN) each, in the order of the ports, host
// groups and LUNs; empty when it has none.
const std::vector<std::tuple<int, int, int>> &sim_ldev_paths(const sim_array &a, int ldev);
// The LDEV at a volume address of a pair block's parameters (port byte, target byte, LUN low
// byte first); a target of 0xFF, a port without a loop id, is any target.
sim_ldev *sim_ldev_at_addr(sim_array &a, const uint8_t *addr);

// The model MU# of a request: its MU# for in-system copy (mode bit 0), 64 + MU# else.
int sim_req_mu(const uint8_t *b);
