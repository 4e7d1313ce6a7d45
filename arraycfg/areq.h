// Array configuration requests: the request context that the caller fills, the result record
// that a request fills, the list entry of the LDEV and name lists, and the frame that every
// request shares (how a local command is filled and sent, the diagnostic line, the
// resource-group permission test, the page rules of the paged lists).
//
// Every request is one or more local commands (L_CMD) sent with cm_sndrcv; the manager hands
// the 512-byte parameter area to the array and returns its reply in the same message. Only
// the first 504 bytes of the area reach the array (500 behind a 12-byte header), so no
// request puts anything it needs the array to see past block byte 499.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/auth.h"
#include "pairop/cmdmsg.h"

// Exit codes the requests return themselves.
enum : int {
    AREQ_INVARG = -3,      // a value of the context is out of range
    AREQ_OPTINV = -8,      // the reply contradicts the request
    AREQ_NOMEM = -11,      // a list could not be allocated
    AREQ_NOSUP = -46,      // the array does not support the operation
    AREQ_NOOBJ = -51,      // the object is beyond the array's table or not in use
    AREQ_GPERM = -55,      // the resource-group permission test failed
    AREQ_CHGOBJ = -58,     // the object changed while it was read
    AREQ_ISCSIFAIL = -255, // the array reports an iSCSI query or connection test as failed
};

constexpr int AREQ_BUILDONLY = 0x10000; // flags: fill the message, send nothing, return 0
constexpr int AREQ_VALMAX = 44;         // host-mode entries that fit before the login pair
constexpr int AREQ_LDEVMAX = 64;        // LDEV numbers of a GETLDEV reply kept
constexpr size_t AREQ_NAMESZ = 64;      // object names
constexpr size_t AREQ_ISCSISZ = 224;    // an iSCSI name: 223 characters and a terminator
constexpr size_t AREQ_SECRETSZ = 32;    // a CHAP secret
constexpr int AREQ_GRPLDEVMAX = 96;     // LDEV slots of a group registration that reach the array
constexpr int AREQ_SNAPENTMAX = 48;     // snapshot entries of a SET that reach the array
constexpr int AREQ_TGTMAX = 64;         // snapshots a caller can name for DEL, RESYNC and SPLIT
constexpr int AREQ_TMPADDRMAX = 15;     // temporary address slots of a migration set
constexpr int AREQ_SYSOPMAX = 3871;     // the highest system option whose bit reaches the array
constexpr int AREQ_LDEVSLOTS = 64;      // LDEV numbers of a journal or pool registration

// The request context: filled by the caller, read-only to the requests.
struct areq_ctx {
    int flags = 0;                       // AREQ_BUILDONLY
    uint8_t mode_bits = 0;               // ORed into the flag byte of the SETs that say so
    const auth_unit *auth_tbl = nullptr; // logins by unit, null when none is in use
    int unit_id = 0;
    int serial_sel = -1; // -1 none, -2 the message's serial, -3 any device of the unit
    int obj_type = 0;
    int op_code = 0; // action << 12 | object
    int opt1 = 0, opt2 = 0, opt3 = 0;
    int port = 0; // port code: port + (host group + 1) * 10000
    uint16_t host_grp = 0;
    uint16_t ldev = 0;
    char obj_name[AREQ_NAMESZ + 1] = {};
    int opt_word = 0;
    char iscsi_name[AREQ_ISCSISZ] = {};

    // Ports.
    char opt_txt[8][65] = {}; // IPv4 address, mask, gateway, IPv6 link-local, global,
                              // gateway, iSNS server, IPv6 global address 2
    uint8_t fc_attr[4] = {};
    uint8_t sw1 = 0;
    uint64_t lp_val1 = 0;
    int pval1 = 0, pval2 = 0, pval3 = 0, pval4 = 0, pval5 = 0;
    int pbits = 0;
    int detail_sub = 0;
    int set_sub1 = 0, set_sub2 = 0, set_sub3 = 0;

    // Host groups and hosts.
    uint16_t host_mode = 0;
    uint8_t sw2 = 0;
    uint8_t hst_byte1 = 0;
    uint8_t iscsi_auth = 0;
    uint8_t on_off = 0;
    char id_kind = 0;
    uint8_t id_data[32] = {};
    int val_list_n = 0;
    int val_list[AREQ_VALMAX] = {};
    uint8_t lp_val1_kind = 0;

    // WWNs, logins, CHAP.
    uint8_t wwn[8] = {};
    char chap_user[AREQ_ISCSISZ] = {};
    char chap_secret[AREQ_SECRETSZ + 1] = {};

    // WWN priority.
    uint8_t ppc_kind = 0;
    char ppc_alias[AREQ_NAMESZ + 1] = {};
    uint32_t ppc_value = 0;
    uint8_t ppc_unit = 0;

    // LDEV lists.
    uint16_t pool_id = 0;
    uint8_t small_id = 0;
    uint16_t pg_num1 = 0, pg_num2 = 0;
    uint8_t opt_byte = 0;

    // Copy groups and LDEV groups; snapshot sets. `ldev` is the first LDEV number of the
    // requests that take several, `ldev_more`[i] the (i + 2)-th (areq_ldev_at).
    uint8_t mu_flags = 0; // bit 0: the MU# is of the plain kind, else of the "h" kind
    int ldev_cnt = 0;
    uint16_t ldev_more[AREQ_GRPLDEVMAX - 1] = {};
    char name2[AREQ_NAMESZ + 1] = {};
    char name3[AREQ_NAMESZ + 1] = {};
    int mu_num = 0;
    int snap_mode = 0;  // 1, 2, 3, 4, 5, 6 or 18: how the command names its snapshots
    int snap_opts = 0;  // option bits of a registration
    int snap_subop = 0; // 2 resynchronise, 3 restore, 5 split form; 1 and 5 steer the choice
    uint8_t snap_param = 0;

    // Array settings and migration.
    uint32_t ext_serial = 0;
    char tmp_addr_txt[AREQ_TMPADDRMAX][65] = {};
    uint8_t sysop_sel = 0;
    int sysop_num = 0;
    int quorum_tov = 0; // ticks of 10 ms
    uint8_t spare_act = 0;
    uint16_t drive_loc[64] = {}; // drive pairs: the first is the drive of the drive requests,
                                 // SET_PGRP reads up to 32
    uint8_t drive_sel = 0;

    // Parity groups.
    uint8_t id_byte = 0;
    uint8_t pg_count = 0;        // groups that SET_PGRP creates together, 1 to 4
    uint16_t pg_table[8] = {};   // the two numbers of each group of a multi-group SET_PGRP
    char raid_level[6] = {};     // "7D1P" and the like
    uint8_t pg_flag1 = 0, pg_flag2 = 0;

    // LDEV provisioning.
    uint16_t lp_word = 0;
    uint64_t lp_val2 = 0;
    uint8_t sel1 = 0;
    int lp_num = 0;
    uint8_t ext_model = 0;
    uint16_t lp_ref = 0;
    uint8_t sw2_val = 0;
    uint8_t lp_b1 = 0, lp_b2 = 0, lp_b3 = 0;
    uint8_t lp_b4[4] = {0xFF, 0, 0, 0}; // a first byte 0xFF: not given
    uint8_t pair_b2 = 0;
    uint8_t cap_byte = 0;

    // Journals and pools.
    uint8_t sel2 = 0, sel3 = 0;
    uint8_t pair_b1 = 0;
    int ssid_cnt = 0;
    uint16_t ssid_list[4] = {};
    uint8_t jn_b1 = 0;
    uint16_t jn_w1 = 0, jn_w2 = 0;
    uint8_t pl_v1 = 0, pl_v2 = 0xFF;
    int pl_num = 0;
    uint8_t pl_sel = 0;
    uint16_t pl_mode = 0;
    uint8_t pl_mb1 = 0, pl_mb2 = 0;
    int pl_n1 = 0, pl_n2 = 0;
    uint8_t pl_b1 = 0;
    int pl_cnt2 = 0;
    uint8_t pl_bytes[4] = {};
    uint8_t pl_flag = 0, pl_yes = 0;
    uint16_t pl_w = 0;

    // Resource groups (`obj_name` the group's name).
    int alt_port = 0;      // the second port of the object-type 15 and 16 forms
    uint16_t alt_ldev = 0; // their second LDEV
    uint16_t rg_num = 0;   // the group a rename works on
    uint16_t alt_num = 0;  // the number of the object-type 15 LDEV form

    // External volumes and port attributes (`obj_name` the volume's name).
    uint16_t ev_id = 0xFFFF; // the id of an external volume and its paths; 0xFFFF none
    uint8_t ev_b1 = 0;
    uint8_t ev_flag = 0; // yes/no: 1 or 0
    uint8_t port_attr = 0;

    // Remote connections and paths (`ext_serial` and `ext_model` the remote array).
    int rc_mode = 0; // 1 named by rc_id, 2 by rc_num1, rc_num2 and the SSIDs
    uint16_t rc_id = 0;
    uint16_t rc_num1 = 0, rc_num2 = 0;
    int path_port1 = 0, path_port2 = 0;
    uint8_t rc_set_b1 = 0, rc_set_b2 = 0, rc_set_b3 = 0;
    uint16_t rc_set_w1 = 0, rc_set_w2 = 0;
};

// The query record of GETJNLGINFO: the caller's, passed in the result's `list` with its size in
// `list_bytes`, and never freed by the request.
struct jnlg_query {
    uint16_t jq_group = 0; // in: the journal group
    uint8_t jq_sel = 0;    // in: the selector (P4)
    int jq_serial = 0;     // out: the array that answered
    uint8_t jq_status = 0; // out: message byte 240 of the reply
    uint8_t jq_data[506] = {}; // out: block bytes 0-505
};

// LDEV number i of a request that takes several (0 is `ldev`).
inline uint16_t areq_ldev_at(const areq_ctx *c, int i) { return i == 0 ? c->ldev : c->ldev_more[i - 1]; }

// The result record: allocated by the caller, filled by a request. Lists are the caller's to
// free (areq_free). A request that builds a list puts its own in the field and never frees
// what the field held (a list the caller may have freed already, or a buffer of its own); a
// buffer the caller hands in `list` (the drive page, the external readers' page, the journal
// query) comes with its size in `list_bytes` and stays the caller's.
struct areq_res {
    const areq_ctx *ctx = nullptr;
    int port_word = 0; // low byte: the partition byte of later port requests
    int count = 0;
    int count2 = 0;
    int hst_info = 0;
    int at_port = 0, at_lun = 0, at_hgrp = 0;
    uint8_t reply[CMD_PARMSZ] = {};
    uint8_t *port_list = nullptr;  // 16-byte port entries, `count` of them
    uint8_t *host_list = nullptr;  // 8-byte host entries
    uint8_t *path_list = nullptr;  // LU path pages of 480 bytes
    uint8_t *cache_list = nullptr; // 64-byte cache records, `count` of them
    uint8_t *list = nullptr;       // the list of most paged requests
    size_t list_bytes = 0;         // the size of `list` as allocated
    char grp_name[AREQ_NAMESZ + 1] = {};
    uint8_t ldev_list[AREQ_LDEVMAX * 2] = {};
    int port_rsg = 0, ldev_rsg = 0;
    int exec_serial = 0;
    int exec_unit = 0;
    int sel_once = 0;

    // Per operation.
    int port_type = 0, port_aux = 0;
    int name_len = 0;
    uint8_t hst_ident[32] = {};
    int login_form = 0;
    int ppc_info = 0;
    int ldev_info1 = 0, ldev_info2 = 0;
    uint8_t ldev_ident[8] = {};
    int ldev_flag1 = 0, ldev_flag2 = 0;
    int slpr_kind = 0;
    int sel_byte = 0;
    int path_pages = 0; // pages of `path_list`

    // Snapshot sets.
    uint8_t *snap_list = nullptr; // 60-byte snapshot entries, 8 a page
    int snap_pages = 0;           // pages of `snap_list`
    uint8_t snap_entry[60] = {};  // the entry chosen by snapshot_select
    int snap_state = 0;           // family of the last listed entry in use
    int snap_first = 0;
    uint8_t tgt_ldev[AREQ_TGTMAX * 2] = {}; // big-endian LDEV numbers of DEL, RESYNC, SPLIT
    uint8_t tgt_mu[AREQ_TGTMAX * 2] = {};   // and their MU numbers

    // iSCSI ping, target discovery, targets and conversions.
    uint8_t ping_id[4] = {}, qry_id[4] = {}, conn_id[4] = {};
    uint8_t tgt_addr_kind = 0; // 0 IPv4, 1 IPv6
    uint8_t tgt_addr[16] = {};
    char tgt_name[AREQ_ISCSISZ + 1] = {};
    uint8_t tgt_vflag[2] = {};
    uint8_t targ_hdl[4] = {};
    int item_idx = 0;
    uint8_t conv_wwn[8] = {};

    int pg_rsg = 0; // the parity group's resource group (parity-group list)

    int rg_id = 0;                // set by the caller: the resource group a SET works on
    uint8_t *rg_detail = nullptr; // the resource groups' detail list, 64-byte entries
};

// Frees every list of the record and clears the pointers.
void areq_free(areq_res *r);
// A list of the request's own into `list`. What the pointer held before is the caller's and is
// never freed here: a list the caller has freed already, or a buffer of its own.
void areq_put_list(areq_res *r, uint8_t *l, size_t bytes);
// No list in the result: the pointer cleared, nothing freed.
void areq_no_list(areq_res *r);
// Frees the list that this request put into `list` and clears the pointer.
void areq_drop_list(areq_res *r);
// A copy of the record for a look-up: none of its lists travels with it, so that freeing the
// look-up's lists leaves the record's alone.
areq_res areq_scratch(const areq_res &r);
// Whether a request looks up an object's resource group and tests it: the manager tests
// resource groups, a login table is in use and the unit's login holds an array serial.
bool areq_rsglookup(const areq_ctx *c);

// The entry of the LDEV lists and of the name lists.
struct obj_ent {
    char name[32];
    uint8_t term; // 0
    uint8_t kind; // OBJ_*
    uint8_t data[6];
};
static_assert(sizeof(obj_ent) == 40);
enum : uint8_t { OBJ_NAMED = 1, OBJ_LDEV = 4, OBJ_NAMED_FFFE = 254, OBJ_END = 255 };

// Block byte n of the parameter area is message byte 244 + n.
inline uint8_t *blk(lcmd_msg *m) { return m->parm; }
inline const uint8_t *blk(const lcmd_msg *m) { return m->parm; }

// --- The frame ----------------------------------------------------------------------------

// Clears the message and fills the descriptor for the sub-command: serial -1, the flag byte
// base and the fibre table number of the code, the context's unit, byte 242 0xFF.
void areq_init(lcmd_msg *m, const areq_ctx *c, uint8_t subcmd);
// The login pair of the port and host SETs in block bytes 472-475 (when a table is in use).
void areq_put_login(lcmd_msg *m, const areq_ctx *c);
// The login pair of the extended-code requests in P3 and the object number.
void areq_put_login_ext(lcmd_msg *m, const areq_ctx *c);
// The serial selector (nothing for -1).
void areq_put_selector(lcmd_msg *m, int32_t sel);
// The partition byte of the result's port word.
inline void areq_put_partition(lcmd_msg *m, const areq_res *r) { m->desc.slpr = uint8_t(r->port_word); }
// A port-addressed request: P1 the context's port, the partition byte, the selector.
void areq_port_req(lcmd_msg *m, const areq_res *r, uint8_t subcmd);
// The entry count of a list reply (block bytes 20-23).
int areq_count(const lcmd_msg &m);
// The object-type code byte: {-1, 2, 1, 0, 3, 0, 0, 0} for 0..7, else 0xFF.
uint8_t areq_typecode(int obj_type);
// 1 when QARNM_LOCKPASSMOD is exactly "1".
uint8_t areq_lockpass();
// The lock-pass line after a failure, when the variable is set.
void areq_lockpass_log();
// Sends the message in place. A negative result is logged as "[name] L_CMD(op) ERROR :rc = n"
// and returned.
int areq_send(lcmd_msg *m, const char *name, const char *op);
// The exchange behind areq_send: lcmd_exchange, or (fuzz targets) a function that answers
// from its input; null restores lcmd_exchange.
using areq_xchg_fn = int (*)(const char *name, lcmd_msg *m, const char *op);
void areq_set_exchange(areq_xchg_fn fn);
// exec_serial and exec_unit from the reply's descriptor.
void areq_ids(areq_res *r, const lcmd_msg *m);
// The reply's parameter area into r->reply, and its ids.
void areq_keep_reply(areq_res *r, const lcmd_msg *m);
// The resource-group permission test of group g for the context's unit: 0 or -55.
int areq_rsgperm(const areq_ctx *c, int g);
// The name of a port for the lines, never null.
const char *areq_portname(int port, int unit);
// A fixed-width text field: up to n characters of s, the rest of the field zero.
void areq_put_text(uint8_t *dst, size_t n, const char *s);

// The GET_CLI_PARAM and SET_CLI_PARAM requests and the extended-code forms of the login
// requests: P1 the extended code, block byte 2 the action, the login pair in P3 and the
// object number when `login` (and a table is in use), the serial selector.
constexpr uint8_t AREQ_GET_CLI = 0xF2, AREQ_SET_CLI = 0xF5;
void areq_cli_req(lcmd_msg *m, const areq_ctx *c, uint8_t subcmd, int32_t ext, uint8_t action, bool login);
// A SET of these forms: 0 without sending in build-only mode (exec_serial -1, exec_unit the
// context's unit); else the manager's result (0 or more, with the reply's ids) or, after the
// line of op, the failure result.
int areq_cli_set(lcmd_msg *m, areq_res *r, const char *name, const char *op);

// --- Paged lists ----------------------------------------------------------------------------

// The most entries a list can hold: the arrays number their objects with 16 bits. A reply
// count outside 0 .. AREQ_COUNTMAX contradicts the request (-8): it would allocate or ask for
// more than any array has.
constexpr int AREQ_COUNTMAX = 65536;
inline bool areq_count_ok(int n) { return n >= 0 && n <= AREQ_COUNTMAX; }

// Page counts of the four rules, from the count N of page 0. A count that is not
// areq_count_ok gives -1: the caller refuses the reply with -8.
int areq_pages_plus1(int n, int per); // N / per + 1
int areq_pages_ceil(int n, int per);  // 1 for N <= 0, else (N - 1) / per + 1
// Sends `req` again for pages 1 .. pages - 1 (P4 the page number, nothing else changed),
// copying `len` bytes from block byte `from` of each reply to dst + page * len. 0 or the
// failing page's result (logged under op). `last` receives the last reply when given.
int areq_next_pages(const lcmd_msg &req, int pages, uint8_t *dst, size_t len, size_t from, const char *name,
                    const char *op, lcmd_msg *last = nullptr);
// A list of the second page-count rule whose page 0 is in `m` and whose request is `req`: n
// entries (into `count`), `per` a page of `ent` bytes from block byte `from`, every page into
// a new `list`. 0 with the last reply's ids, -11, or a later page's failure (logged under op),
// which leaves the pages read in `list` for the caller to free. `m` ends as the last reply.
int areq_full_list(areq_res *r, lcmd_msg &m, const lcmd_msg &req, int n, int per, size_t ent, size_t from,
                   const char *name, const char *op);
// The refusal of a reply count that cannot be: the line, then -8.
int areq_badcount(const char *name, const char *op, int n);
// The same for a page count that no list of 16-bit numbered objects fills.
int areq_badpages(const char *name, const char *op, int pages);
