// The configuration objects of an array in the model: ports with their host groups, the
// WWNs, iSCSI names and CHAP users of the host groups, LU paths, the WWNs logged in to a
// port, WWN priority entries, cache records and processor load. The array configuration
// sub-commands (standin/arraysim/sub_cfg*.cpp, one file per family) list, create, change and
// delete them; the scenario keywords of standin/SCENARIO.md ("Array configuration") fill them.
//
// Every LDEV of the scenario that names a port gets an LU path there (host group 0, or the
// host group of its port code), and every port named anywhere exists as a fibre port.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

struct sim_model;
struct sim_array;
struct sim_req;
struct scenario;
struct scn_record;
class scn_errors;

using sim_wwn = std::array<uint8_t, 8>;

// A CHAP user of a host group, its secret kept as it arrived: scrambled, with its key.
struct sim_chap {
    std::string user;
    uint8_t secret[32] = {};
    uint8_t key = 0;     // 0: no secret
    bool target = false; // a target's CHAP user, else an initiator's
};

struct sim_hgrp {
    int num = 0;
    std::string name;
    int rsgid = 0;
    uint16_t mode = 0;                                 // host mode
    uint8_t option = 0;                                // the host group option (1 on, 2 off)
    std::string target;                                // iSCSI target name (iSCSI ports)
    std::vector<std::pair<sim_wwn, std::string>> wwns; // with nicknames
    std::vector<std::string> iscsi;                    // initiator names
    std::vector<sim_chap> chaps;
    std::map<int, int> luns; // LUN -> LDEV
};

// A WWN priority entry (of a port, or of an LDEV).
struct sim_ppc {
    std::string key; // WWN text or nickname
    uint8_t kind = 0;
    uint8_t on = 0;
    uint32_t value = 0;
    uint8_t unit = 0;
};

struct sim_cport {
    int num = 0;
    int type = 1; // 1 fibre, 4 iSCSI
    int slpr = 0; // storage partition
    int rsgid = 0;
    uint8_t attr[8] = {};          // entry bytes 0-7 (2-5 and 7 the fibre attributes)
    uint8_t settings[512] = {};    // the detail block (block bytes 64-337 its settings)
    std::map<int, sim_hgrp> hgrps; // by number
    std::vector<sim_wwn> logins;   // WWNs logged in
    std::vector<std::string> iscsi_logins;
    std::vector<sim_ppc> ppc;
};

// An LDEV group: its members, each a device name and an LDEV.
struct sim_ldevgrp {
    std::vector<std::pair<std::string, int>> members;
};

// A copy group: up to two LDEV groups, each with its MU bytes and journal bytes as sent.
struct sim_cpygrp {
    std::string lg[2];
    uint8_t mu[2][2] = {{0xFF, 0xFF}, {0xFF, 0xFF}};
    uint8_t jnl[2][2] = {{0xFF, 0xFF}, {0xFF, 0xFF}};
};

// A snapshot of a primary volume in a snapshot set.
struct sim_snap {
    std::string set;
    int pvol = 0;
    int mu = 0;
    int svol = -1;  // the secondary volume mapped to it, -1 none
    int status = 2; // raw pair status (2 PAIR, 3 PSUS)
};

// iSCSI: a target an address offers, a registered target, a CHAP record (the user scrambled
// with the model's key, the secret as it arrived), and what the array keeps of them
// (standin/arraysim/sub_cfgiscsi.cpp).
struct sim_itarget {
    std::string name;
    int tcp = 3260;
};
struct sim_ichap {
    uint8_t user[224] = {};
    bool has_user = false;
    uint8_t secret[32] = {};
    uint8_t key = 0;
    bool has_secret = false;
};
struct sim_ireg {
    int port = 0;
    std::string addr; // the kind byte and 16 address bytes
    std::string name;
    uint32_t handle = 0;
    sim_ichap chap;
    uint8_t auth = 0, on = 0;
};
struct sim_iscsi {
    std::map<std::string, std::vector<sim_itarget>> reach; // by kind byte and address
    std::map<uint32_t, int> runs;                          // running pings and tests: reads left
    uint32_t last_id = 0;
    std::vector<sim_ireg> regs;
    std::map<int, sim_ichap> ini_chap; // by port
    std::vector<std::string> conv;     // iSCSI names converted to WWNs, by number
};

// Array settings (standin/arraysim/sub_cfgsys.cpp): system-option bitmaps by set, quorum
// disks, the drives, the migration settings.
struct sim_drive {
    uint16_t loc[2] = {};
    uint16_t pg[2] = {};
    bool spare = false;
};
struct sim_quorum {
    int tov = 0; // seconds
    int ldev = -1;
};
struct sim_sysset {
    std::map<int, std::vector<uint8_t>> sysops; // 484-byte bitmaps by option set
    std::map<int, sim_quorum> quorums;
    std::vector<sim_drive> drives;
    uint32_t mig_serial = 0;
    int mig_on = 0;
    int mig_addrs = 0;
};

// A parity group (or external group) by its two numbers.
struct sim_pgrp {
    int num1 = 0, num2 = 0;
    bool external = false;
    int level = 7; // the level code of SET_PGRP
    int drives = 8;
    int rsgid = 0;
    uint8_t id = 0, on = 0; // the settings of RAIDGRPPRV/SET
    std::vector<std::pair<int, int>> drive_locs;
};

// What LDEV provisioning keeps of an LDEV besides sim_ldev (standin/arraysim/sub_cfgldevprov.cpp):
// its name, and the parameter bytes 16-215 of the last change of each other sub-operation.
struct sim_ldevcfg {
    std::string name;
    std::map<int, std::vector<uint8_t>> sets;
};

// External volumes (standin/arraysim/sub_cfgeldev.cpp): the remote ports (WWNs) a local port
// reaches, with their LUs (`cfgexttgt`); the volumes registered under external groups; the
// paths of each path group; the two port settings of external connections.
struct sim_exttgt {
    int port = 0;
    sim_wwn wwn{};
    std::vector<std::pair<int, uint64_t>> luns; // LU number, blocks
};
struct sim_evpath {
    int port = 0;
    sim_wwn wwn{};
    uint8_t state = 1; // 1 normal, 2 disconnected
};
struct sim_extvol {
    int port = 0;
    sim_wwn wwn{};
    int ev_id = 0; // its path group
    int host_mode = 0;
    std::string name;
    uint8_t state = 1;                 // 1 normal, 2 disconnected
    std::map<int, uint8_t> settings;   // by sub-operation
};
struct sim_extcfg {
    std::vector<sim_exttgt> targets;
    std::map<std::pair<int, int>, sim_extvol> vols; // by the external group's numbers
    std::map<int, std::vector<sim_evpath>> paths;   // by path group
    std::map<int, uint8_t> port_attr, t10pi;        // by port
};

// Remote connections and remote ports (standin/arraysim/sub_cfgrcu.cpp).
struct sim_rcu {
    uint32_t serial = 0;
    uint8_t model = 0;
    bool by_id = true; // named by id, else by its two numbers
    int id = 0, num1 = 0, num2 = 0;
    std::vector<int> ssids;
    std::vector<std::pair<int, int>> paths; // local port, remote port
    uint8_t settings[8] = {};
};
struct sim_rport {
    uint32_t serial = 0;
    uint8_t model = 0;
    int port = 0, port2 = 0;
    uint8_t kind = 0; // 0 IPv4, 1 IPv6
    uint8_t addr[16] = {};
    int tcp = -1; // -1 none given
};
struct sim_rcucfg {
    std::vector<sim_rcu> conns;
    std::vector<sim_rport> ports;
};

struct sim_cfgext {
    std::map<int, sim_cport> ports; // by port number 0..255
    // Counts the changes of the host groups' LU maps (sim_lumap_changed), so that the index
    // of each LDEV's LU paths knows when to be rebuilt.
    uint64_t lu_gen = 0;
    std::vector<int> slpr_ok;       // partitions allowed on the unit; empty: all
    int cache_recs = 0;
    std::vector<int> mpbusy; // busy rates of the processors
    std::map<int, std::vector<sim_ppc>> ldev_ppc;
    // Copy groups, LDEV groups and snapshots (standin/arraysim/sub_cfggrp.cpp, sub_cfgsnap.cpp).
    std::map<std::string, sim_ldevgrp> ldevgrps;
    std::map<std::string, sim_cpygrp> cpygrps;
    std::vector<sim_snap> snaps;
    sim_iscsi iscsi;
    sim_sysset sys;
    // Parity groups and external groups (standin/arraysim/sub_cfgpgrp.cpp), by kind and numbers.
    std::map<std::tuple<bool, int, int>, sim_pgrp> pgrps;
    std::map<int, sim_ldevcfg> ldevcfg; // by LDEV
    sim_extcfg ev;
    sim_rcucfg rcu;
};

// To be called after every change of a host group's LU map (a LUN mapped or unmapped, a host
// group or port with LUs deleted).
inline void sim_lumap_changed(sim_cfgext &c) { ++c.lu_gen; }

// The scenario record of a parity group (`cfgpgrp`).
bool sim_load_cfgpgrp(sim_array &a, const scn_record &r, std::string *err);
// The scenario record of a remote port and its LUs reached through a port (`cfgexttgt`).
bool sim_load_cfgexttgt(sim_array &a, int port, const scn_record &r, std::string *err);

// Loads the "cfg*" keywords of a parsed scenario into the model's arrays, and derives the
// LU paths and ports of the LDEVs; a record it cannot take goes into errs.
void sim_load_cfg(sim_model &m, const scenario &sc, scn_errors &errs);
// Registers the configuration sub-commands (after the built-in ones).
void sim_sub_reg_cfg();

// GET_CLI_PARAM (0xF2) and SET_CLI_PARAM (0xF5) name their family by the extended code in
// P1: each family registers its handler for its codes; an unregistered code answers -16.
using sim_cli_fn = int (*)(sim_req &rq);
void sim_cli_register(uint8_t subcmd, int32_t ext, sim_cli_fn fn);

// Helpers of the sub_cfg*.cpp files.
sim_cport *sim_cfg_port(sim_array &a, int port);        // port number mod 10000; null
sim_hgrp *sim_cfg_hgrp(sim_array &a, int port, int hg); // null
sim_hgrp *sim_cfg_hgrp_named(sim_array &a, int port, const std::string &name);
// 1 when partition n is allowed on the array.
bool sim_cfg_slprok(const sim_array &a, int n);
// The scrambling key of the model's own replies (CHAP user names).
constexpr uint8_t SIM_CFG_KEY = 0x5A;
// The LU paths of an LDEV_MAP_ALL page: 20 entries of 24 bytes from byte 8.
constexpr size_t SIM_PATHS_PAGE = 20;
constexpr size_t SIM_PATH_ENT = 24;
// The selection of the configuration requests' page: the request's P4. A word above 0xFFFF
// (negative, read as signed) selects page 0xFFFF, past the last page of every list, so that
// the entry numbers computed from a page stay within an int.
constexpr int SIM_CFG_MAXPAGE = 0xFFFF;
int sim_cfg_page(const sim_req &rq);
// Request bytes of the parameter area, and the request's mode byte bit 0x01, which the model
// reads as "delete" in the SETs of host groups, WWNs and hosts.
uint8_t *sim_cfg_parm(sim_req &rq);
bool sim_cfg_delete(const sim_req &rq);
