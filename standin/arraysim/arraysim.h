// The array model of the stand-ins: arrays (units) with their LDEVs, pair volumes per MU#,
// resource groups and logins; manager instances with their groups and devices. Loaded
// from a scenario file (standin/SCENARIO.md). The structures are public so that every
// stand-in (and the array sub-commands in standin/arraysim/sub_*.cpp) works on them directly.
//
// The model is not thread-safe by itself: whoever shares it between threads holds `mu`.
#pragma once
#include <cstdint>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "standin/arraysim/sim_cfg.h"
#include "standin/arraysim/sim_cli.h"
#include "standin/arraysim/sim_ext.h"
#include "standin/arraysim/sim_wait.h"

// Raw pair status codes 0 to 14 (the pair-status table of lib/names.h groups them).
enum sim_status : int {
    SIM_SMPL = 0,
    SIM_COPY = 1,
    SIM_PAIR = 2,
    SIM_PSUS = 3,
    SIM_SSUS = 5,
    SIM_PSUE = 6,
    SIM_PDUB = 10,
    SIM_RCPY = 11,
    SIM_PFUL = 12,
    SIM_PFUS = 13,
    SIM_SSWS = 14,
};
// Volume attributes as the queries report them.
enum sim_attr : int { SIM_ATTR_SMPL = 1, SIM_ATTR_PVOL = 2, SIM_ATTR_SVOL = 3 };

// The pair state of one LDEV under one MU# (0..63 in-system copy, 64+n remote copy).
struct sim_pairvol {
    int mu = -1;
    int attr = SIM_ATTR_SMPL; // of this LDEV in the pair
    int status = SIM_SMPL;    // raw status code 0..14
    int fence = 0;            // 0 NEVER, 1 STATUS, 2 DATA, 4 ASYNC (+10 journal kind)
    int ctgid = -1;           // consistency-group id, -1 none
    int jnlid = -1;           // journal id of the journal kind, -1 none
    uint32_t peer_serial = 0; // the other volume of the pair
    int peer_ldev = -1;
    int copy_reads = 0;     // status reads left in COPY before the pair turns PAIR
    int suspend_after = -1; // status reads until the pair suspends (PSUE), -1 never
    int suspend_in = -1;    // the reads that count: -1 every one, else those in this status
    bool suspend_split = false; // it turns PSUS/SSUS then, as split by another host, not PSUE
    int unreached_reads = 0;    // status reads made while its partner's array is down
    int pace = 3;               // copy pace of its last create or resync (reported plus 128)
};

// The status reads of a copying or paired volume whose partner's array is down after which
// its array gives the partner up and suspends the pair by an error (standin/SCENARIO.md).
inline constexpr int SIM_UNREACHED_READS = 10;

// The data-protection attributes of a volume (its hard data), as GETHARDDATA reports them and
// SETHARDDATA sets them.
struct sim_harddata {
    uint8_t attr = 0;                   // protection attribute bits
    uint64_t size = 0, size2 = 0;       // two 48-bit values
    uint8_t b12 = 0, b16 = 0, b24 = 0, b32 = 0, b38 = 0;
    uint8_t drflag = 0;                 // protections under retention
    uint32_t rtime = 0;                 // retention time
};

// What a volume's pair status and LDEV replies report besides its pair (scenario attributes
// of the `ldev` record).
struct sim_volflags {
    uint8_t excl = 0;      // consistency-flag byte: operations whose planning pass skips it
    uint8_t dub = 0;       // duplex flags (bit 7 or 6: reported as PDUB)
    uint8_t migration = 0; // 0x20 volume migration, 0x10 journal volume
    uint8_t altname = 0;   // 1: named by the alternate status name
    uint8_t prot = 0;      // protection flags set (0x08: disabled as an S-VOL)
    int slpr = 0;          // storage partition number
    uint16_t subno = 0;    // sub number of its path
    uint16_t nlun = 0;     // LUs its port reaches, reported by the port's first path (0: none said)
    uint16_t prsgid = 0;   // resource group of its port, and of its host group
    uint16_t hrsgid = 0;
    uint64_t cap = 0, cap2 = 0; // two 48-bit capability values of its LDEV reply
    std::vector<uint8_t> seqdata; // sequence data of its consistency group
};

// The LDEV numbers that a volume can have (duoctl(1) names 0 to 65279).
constexpr int SIM_LDEV_MAX = 65279;

struct sim_ldev {
    int ldev = 0;
    int port = -1; // port number 0..255 (or host-group form), -1 none
    int tid = 0;
    int lun = 0;
    int rsgid = 0;                    // resource group id
    sim_volflags vf;
    sim_harddata hd;
    uint64_t size = 0;                // blocks of 512 bytes
    uint32_t attrs = 0;               // free attribute bits for the sub-commands
    bool cmddev = false;              // a command device
    int32_t vserial = 0;              // virtual storage machine it belongs to, 0 none
    int vldev = -1;                   // its LDEV number there
    int vssid = 0;                    // its SSID there
    int ha = 0;                       // HA byte of its virtual LUN
    std::map<int, sim_pairvol> pairs; // by MU#
};

// A user login to an array.
struct sim_login {
    std::string user;
    std::string password;
    std::vector<int> rsgids;  // resource groups the login may use
    uint8_t capmask[64] = {}; // capability mask (bit n in byte n/8 under 0x80 >> n%8)
    int polls = 0;            // status polls answering "in progress" first (-1: forever)
    int fail = 0;             // the failure code its polls end in (0: it succeeds)
};

// One login session of an array (standin/arraysim/sub_login.cpp).
struct sim_session {
    uint16_t handle = 0;
    uint16_t seqno = 0;
    int login = -1;     // index into sim_array::logins, -1: credentials refused
    int polls_left = 0; // status polls still answering "in progress"
    int result = 1;     // 1 in progress, 0 done, else the failure code
    int err_code = 0;   // the last error the array reported to this login, 0 none
    std::string err_text;
};

// What an array presents in its command devices' system data blocks besides its serial
// and limits (the scenario's array attributes of the same names).
struct sim_sysdata {
    int raidtype = 3;
    int mixport = 0; // port numbers carry host groups (12-byte headers)
    int cmdlba = 0;  // a floating command LBA, 0: the instance's default
    int level = 0;   // microcode level byte
    int slprflag = 0;
    uint8_t slprmap[32] = {};
    int32_t vserial = 0; // virtual serial of a virtual storage machine, 0 none
    std::string ident;   // 12-character array identifier, empty none
    int usedinst = 0, attinst = 0, sameinst = 0;
    uint32_t clock = 0; // array clock (seconds since 1970), 0 none
    int maxctg = 0, maxjnlg = 0;
};

// The LDEVs of an array by the addresses that requests and hosts name them by, so that a
// request finds its LDEV without a scan of the array (sub_exec.cpp keeps it): each address
// gives the lowest-numbered LDEV where addresses repeat. An LDEV gets its address when the
// scenario is loaded and keeps it, and the LDEVs that requests create have none, so the
// index is rebuilt when the count of LDEVs changes, or when an entry it gives is gone.
struct sim_hostidx {
    size_t count = SIZE_MAX;                         // ldevs.size() when it was built
    std::map<std::tuple<int, int, int>, int> bypath; // (port code, target, LUN)
    std::map<std::pair<int, int>, int> byportlun;    // (port code, LUN), any target
    // By the port forms of sim_portform: (port, target, LUN), and on a converting loop
    // (port, reported LUN).
    std::map<std::tuple<int, int, int>, int> host[3];
    std::map<std::pair<int, int>, int> hostlun[3];
    // The LU paths of each LDEV (port, host group, LUN), rebuilt when the LU maps change.
    uint64_t lu_gen = UINT64_MAX; // sim_cfgext::lu_gen when paths was built
    std::map<int, std::vector<std::tuple<int, int, int>>> paths;
};

struct sim_array {
    uint32_t serial = 0;
    int type = 0; // array type byte
    int mver = 0; // in-system copy function level (low byte of micro version)
    int hver = 0; // remote-copy function level (high byte)
    int rmu = 4;  // MU#s offered for remote copy
    int imu = 3;  // MU#s offered for in-system copy
    int maxlun = 2047;
    int maxldev = SIM_LDEV_MAX;
    int blockval = 256;
    int blockbyte = 0;
    int level1 = 0, level2 = 0; // unit level bytes
    uint32_t capbits = 0;       // capability bits (bit 6, bit 7 matter to the queries)
    bool grpreq = false;        // takes copy-group and LDEV-group requests
    int unitkind = 0;           // 0 no virtual command devices, 1 virtual, 2 physical
    bool needlogin = false;     // asks for a user login
    bool dead = false;          // stops answering
    bool notready = false;      // its command devices answer every transfer NOT READY
    int latency = 0;            // ticks each command block takes to execute (a slow array)
    int alpa = 0;               // fibre loop address reported for its ports
    int raidtype = 3;           // raid type of its system data block
    std::string cmddev;         // command device name ("\\.\CMD-64015-...")
    sim_sysdata sd;
    std::map<int, sim_ldev> ldevs;
    std::vector<sim_login> logins;
    sim_arrext ext; // journals, pools, Q-markers (standin/arraysim/sim_ext.h)
    sim_cfgext cfg; // ports, host groups, WWNs, ... (standin/arraysim/sim_cfg.h)
    sim_clilists cli; // copy, LDEV and resource groups (standin/arraysim/sim_cli.h)
    std::vector<sim_session> sessions;
    uint16_t login_count = 0; // logins taken so far: the source of handles
    int lasterr = 0;          // failure code of the last login that failed
    std::map<int, uint16_t> rsg_locks; // locked resource groups: the holder's login handle
    sim_hostidx idx; // the LDEVs by their addresses (sim_hostidx)
};

// One device of a group in an instance's configuration.
struct sim_dev {
    std::string name; // pair volume name
    uint32_t serial = 0;
    int ldev = -1;
    int mu = -1;         // MU# of the device in the model's form
    std::string devfile; // registered device file name, empty when none
    bool noperm = false; // the manager answers that the login has no permission on it
};

struct sim_group {
    std::string name;
    int kind = 0;        // 0 remote copy, 1 in-system copy
    std::string addr;    // paired instance address text, empty when none
    std::string service; // paired instance service text
    std::vector<std::pair<std::string, std::string>> nextaddrs; // further addresses
    std::vector<sim_dev> devs;
    uint8_t ctqmbits = 0; // CTQM bits its reads give consistency-group devices
    int ctqmint = -1;     // Q-Marker commit interval of its QARNM_CTQM line, -1 none
    // The positions in devs of each name, in order (names may repeat), so that a request
    // for one device of a large group finds it without a scan; sim_devs_named keeps it.
    mutable std::unordered_map<std::string, std::vector<size_t>> byname;
    mutable size_t byname_count = 0; // devs.size() when byname was built
};

// A manager instance: what one manager mailslot answers.
struct sim_instance {
    int inst = -1;               // QARNMINST, -1 for the unnumbered manager
    int dom = 0;                 // QARNMDOM
    std::vector<uint32_t> units; // array serials; the unit id is the index
    std::vector<sim_group> groups;
    std::string addr;    // own manager address (QARNM_MON), empty: the any address
    std::string service; // own service, empty: 31001 + instance
    // Per unit, in unit order, the command device names of its QARNM_CMD line in place of
    // the array's own (an IP command device of another manager, say); fewer than the units:
    // the others keep the array's.
    std::vector<std::string> cmddevs;
    // The serials of its QARNM_VCMD lines (the user unit ids in order); empty: no section.
    std::vector<uint32_t> vcmd;
    // The managers whose IP command device clients it serves (QARNM_ALLOW_INST): address
    // and port of each, in order.
    std::vector<std::pair<std::string, std::string>> allow;
    int poll = 1000;     // monitor poll interval in ticks (QARNM_MON)
    int montmo = 3000;   // time-out in ticks of a paired manager's answer (QARNM_MON)
    std::string logdir;  // domain log directory (Windows form), defaulted when empty
    size_t evt_seen = 0; // events of sim_model::events already reported
    int fctbl = 2;
    uint32_t mgrinfo_extra = 0; // bits ORed into the information word
    // The first device of each (serial, LDEV), as positions in groups and their devs, so
    // that a command's device is found without a scan; sim_dev_of keeps it.
    mutable std::map<std::pair<uint32_t, int>, std::pair<size_t, size_t>> byldev;
    mutable size_t byldev_count = 0; // devices of all groups when byldev was built
};

// A request that fails with a given code (consumed per match; count -1 = always).
struct sim_fault {
    std::string op;      // the name of the request or sub-command
    uint32_t serial = 0; // 0 = any array
    int ldev = -1;       // -1 = any LDEV
    int rc = -1;
    int count = -1;
    int after = 0; // matching requests that succeed before the fault applies
    // The request is carried out and then its answer is lost (rc is not used): the array
    // host ends the write of its command block as a cut connection. Only the array host
    // loses it.
    bool lost = false;
    // The request is carried out and its answer is held until the test releases it: the
    // array host answers the write of its command block once the file disksim.release
    // appears below the emulation root. Only the array host holds it.
    bool hold = false;
};

// A status-change (kind 1) or I/O-error (kind 2) event of a pair volume, for the monitor's
// event stream.
struct sim_event {
    uint32_t serial = 0;
    int ldev = -1;
    int mu = -1;
    int kind = 1;
    int oldst = 0;
    int newst = 0;
};

struct sim_model {
    std::mutex mu;
    std::map<uint32_t, sim_array> arrays;
    std::vector<sim_instance> instances;
    std::vector<sim_fault> faults;
    uint64_t status_reads = 0; // counts every status read, for tests
    uint64_t answers_lost = 0; // requests carried out whose answer a `lost` fault takes
    uint64_t answers_held = 0; // requests carried out whose answer a `hold` fault holds
    std::vector<sim_event> events;
    sim_waitext wait; // CTG tables, volume details, paired sites (sim_wait.h)
};

// Loads a scenario file / text into the model (which is cleared first). Returns 0, or -1
// with "line N: ..." in err.
int sim_load(sim_model &m, const char *path, std::string *err);
int sim_load_text(sim_model &m, const std::string &text, std::string *err);

// Look-ups; null when absent.
sim_array *sim_array_get(sim_model &m, uint32_t serial);
// True when the array of that serial is down: it carries out nothing, so a request that
// needs it as the partner of a pair cannot change the partner's volume either.
bool sim_array_down(sim_model &m, uint32_t serial);
sim_ldev *sim_ldev_get(sim_model &m, uint32_t serial, int ldev);
// The LDEV that a serial and LDEV number name: an array's own, else the volume of a virtual
// storage machine (its virtual serial and LDEV number); the serial of the array that holds it
// in *array (when given). Null when none.
sim_ldev *sim_ldev_named(sim_model &m, uint32_t serial, int ldev, uint32_t *array = nullptr);
sim_instance *sim_inst_get(sim_model &m, int inst, int dom);
sim_group *sim_group_get(sim_instance &in, const std::string &name);
// The positions in g.devs of the devices called name, in their order; empty when none.
const std::vector<size_t> &sim_devs_named(const sim_group &g, const std::string &name);

// The devices of a group that a request for a volume name selects, in their order: every
// device when the name is empty, else those of that name; none without a group.
struct sim_devsel {
    const sim_group *g = nullptr;
    const std::vector<size_t> *named = nullptr; // null: every device
    size_t size() const { return !g ? 0 : named ? named->size() : g->devs.size(); }
    size_t pos(size_t k) const { return named ? (*named)[k] : k; } // its index in g->devs
    const sim_dev &operator[](size_t k) const { return g->devs[pos(k)]; }
};
sim_devsel sim_devs_select(const sim_group *g, const std::string &pvol);
// The unit id of a serial in an instance, -1 when the instance has no such unit.
int sim_unit_of(const sim_instance &in, uint32_t serial);
// The first device of the instance's groups (in their order) that names the LDEV, with its
// group in *group; null when none does.
const sim_dev *sim_dev_of(const sim_instance &in, uint32_t serial, int ldev, const sim_group **group);
// The pair volume of an LDEV under an MU#; null when the LDEV has none (SMPL).
sim_pairvol *sim_pair_get(sim_model &m, uint32_t serial, int ldev, int mu);

// One status read of a pair volume: counts down COPY and suspension, then reports.
// Fills status/attr/fence of an LDEV that has no pair as SMPL.
void sim_status_read(sim_model &m, uint32_t serial, int ldev, int mu, int *status, int *attr, int *fence);

// Sets the status of a pair on both its volumes, recording a status-change event for each
// volume whose status changes. Returns 0, or -1 when the LDEV has no pair under the MU#.
int sim_set_status(sim_model &m, uint32_t serial, int ldev, int mu, int status);
// Sets the status of the one volume, recorded as an event.
void sim_set_one(sim_model &m, uint32_t serial, int ldev, int mu, int status);

// Suspends a pair by an error: PSUE on both its volumes, a volume on an array that is down
// excepted (such an array changes nothing).
void sim_pair_error_suspend(sim_model &m, uint32_t serial, int ldev, int mu);
// Consistency groups that suspend as a whole: a pair of an asynchronous or journal CTG.
bool sim_ctg_whole(const sim_pairvol &pv);
// True when a remote-copy pair of the array in that group has its partner on an array that is
// down: the group's data then reaches no S-VOL. key is the Q-marker key (sim_ctqm_key) of the
// group, or with ctg_only its CTGID whatever journals its pairs have.
bool sim_group_unreached(sim_model &m, uint32_t serial, int key, bool ctg_only = false);
// After the model suspended the pair of that volume by an error: every other pair of its CTG
// that is copying or paired (an asynchronous or journal CTG, under the same MU#) goes PSUE on
// both volumes, a volume on an array that is down excepted, and the CTQM status of the group
// on the array that suspends it turns 5 (a pair suspended: the other arrays' members must
// follow). Pairs of a SYNC-CTG, or of no CTG, are left as they are.
void sim_ctg_error_suspend(sim_model &m, uint32_t serial, int ldev, int mu);
// True when a remote-copy pair of the array under that CTGID (of an asynchronous or journal
// CTG) is error-suspended: the CTG's table entry is then not in its normal state.
bool sim_ctg_error_suspended(sim_model &m, uint32_t serial, int ctgid);

// The fault that matches op on (serial, ldev), consuming one use; 0 when none. A `lost`
// fault gives 0 and sets *lost (when lost is given): the request is to be carried out.
int sim_fault_take(sim_model &m, const char *op, uint32_t serial, int ldev, bool *lost = nullptr);

// The unit type of an array's system data block: 1 (the other array family, whose command
// blocks are written as 1024 bytes) for the array type bytes 1 and 3, else 0.
int sim_unit_type(const sim_array &a);

// Name helpers of the scenario format.
int sim_status_byname(const std::string &word); // "pair", "psus", ... or a number; -1
int sim_fence_byname(const std::string &word);  // "never", "status", "data", "async"
int sim_mu_parse(const std::string &word);      // "0".."63", "h0".."h3" -> 64+n; -1
