// The array configuration requests, one function per operation, by family. Each takes the
// result record (its ctx set) and the caller's name for the diagnostic lines and returns 0
// or a negative exit code, unless its comment says otherwise.
#pragma once
#include <cstdint>

#include "arraycfg/areq.h"
#include "pairop/grpctx.h"

// --- Ports ---------------------------------------------------------------------------------
int lcmd_get_lun_port(areq_res *r, const char *name);        // the port's entry (30 a page)
int lcmd_get_lun_port_detail(areq_res *r, const char *name); // its settings, 354 bytes
int lcmd_get_lun_port_all(areq_res *r, const char *name);    // port_list, `count` entries
int lcmd_set_lun_port(areq_res *r, const char *name);

// The address parsers of the iSCSI settings: 0, or -1 after the line naming label.
extern const char *const port_addr_labels[8];
int port_addr_ipv4(uint8_t *dst, const char *text, const char *label, const char *name);
int port_addr_ipv6(uint8_t *dst, const char *text, const char *label, const char *name);
// dst[0] the mode (0 "auto", 1 an address in dst[1..16]).
int port_addr_ipv6_auto(uint8_t *dst, const char *text, const char *label, const char *name);
// dst[0] the kind (0 IPv4 in dst[1..4], 1 IPv6 in dst[1..16]).
int port_addr_ip46(uint8_t *dst, const char *text, const char *label, const char *name);

// --- Host groups and hosts -----------------------------------------------------------------
int lcmd_get_lun_grp_ln(areq_res *r, const char *name);
int lcmd_get_lun_grp_ln_all(areq_res *r, const char *name);
int lcmd_get_lun_grp_ln_ex(areq_res *r, const char *name);
int lcmd_get_lun_grp_ln_ex_all(areq_res *r, const char *name);
int lcmd_get_lun_grp_ln_allhgrp(areq_res *r, const char *name);
int lcmd_get_lun_grp_ln_iscsiname(areq_res *r, const char *name);
int lcmd_get_lun_grp(pairvol *pv, int port, int unit, const char *name);
int lcmd_set_lun_grp(areq_res *r, const char *name);
int lcmd_set_lun_hst_attr(areq_res *r, const char *name);
int lcmd_set_lun_hst_mode(areq_res *r, const char *name);
int lcmd_set_lun_hst_path(areq_res *r, const char *name);
// The LU path of volume i of a pair operation's group context (its local volume gives the
// port, unit, partition, LDEV and the GETLDEV bytes); what the context does not hold comes in
// the request's own arguments. The operation record's build-only flag sends nothing, and its
// login table serves when the arguments name none. -3 for an index outside the group.
struct hst_path_arg {
    uint8_t mode_bits = 0;               // ORed into the flag byte
    bool build_only = false;             // fill the message, send nothing, return 0
    uint64_t path_value = 0;             // the 48-bit LU path value (host group, LUN)
    int path_kind = 1;                   // 2: operation 5, any other: operation 4
    const auth_unit *auth_tbl = nullptr; // logins by unit, null when none is in use
};
int lcmd_set_lun_hst_path_dev(const grpctx *g, int i, const hst_path_arg &a);
int lcmd_get_lun_hst(areq_res *r, const char *name);
int lcmd_get_lun_hst_page(areq_res *r, const char *name);
int lcmd_get_lun_hst_hmo(areq_res *r, const char *name);

// Entry sizes and counts a page of the host group lists.
constexpr size_t HGRP_ENT0 = 16, HGRP_ENT1 = 64, HGRP_ENT2 = 290, HGRP_ENT3 = 80;

// --- WWNs, logins and iSCSI initiators -----------------------------------------------------
int lcmd_get_lun_wwn(areq_res *r, const char *name);
int lcmd_get_lun_wwn_name(areq_res *r, const char *name);
int lcmd_get_lun_wwn_iscsiname(areq_res *r, const char *name);
int lcmd_get_lun_wwn_chapuser_ini(areq_res *r, const char *name);
int lcmd_get_lun_wwn_chapuser_targ(areq_res *r, const char *name);
int lcmd_get_ppc_login_ln(areq_res *r, const char *name);
int lcmd_get_ppc_login_ln_ext(areq_res *r, const char *name, const lcmd_msg *first);
int lcmd_get_ppc_login_ln_iscsiname(areq_res *r, const char *name);
int lcmd_get_ppc_conf_ln(areq_res *r, const char *name);
int lcmd_get_ppc_conf_ln_ext(areq_res *r, const char *name, const lcmd_msg *first);
int lcmd_set_lun_wwn(areq_res *r, const char *name);

constexpr size_t CHAP_ENT = 229; // a CHAP user entry of the lists

// --- WWN priority --------------------------------------------------------------------------
int lcmd_get_ppc_priority(areq_res *r, const char *name);
int lcmd_get_ppc_io_export(areq_res *r, int number, const char *name);
int lcmd_ppc_register(areq_res *r, const char *name);
int lcmd_ppc_register_name(areq_res *r, const char *name);
int lcmd_ppc_remove(areq_res *r, const char *name);
int lcmd_ppc_prioritize(areq_res *r, const char *name);
int lcmd_get_ldev_ppc_priority(areq_res *r, const char *name);
int lcmd_get_ldev_ppc_io(areq_res *r, const char *name);
int lcmd_ldev_ppc_register(areq_res *r, const char *name);
int lcmd_ldev_ppc_remove(areq_res *r, const char *name);
// 16 lower-case hexadecimal digits; a static buffer that the next call overwrites.
const char *wwn_hexstr(const uint8_t *wwn);

// --- LDEV mapping --------------------------------------------------------------------------
int lcmd_ldev_map(areq_res *r, const char *name);
int lcmd_ldev_map_res(areq_res *r, int ldev, int unit, const char *name);
int lcmd_ldev_map_all_ln(areq_res *r, const char *name);
int lcmd_ldev_map_all_ln_first(areq_res *r, const char *name);
int lcmd_getldev_port(areq_res *r, const char *name);
int lcmd_getldev_port_any(areq_res *r, const char *name);
int lcmd_check_slpr(areq_res *r, const char *name);

constexpr size_t PATH_PAGE = 480; // a page of LU paths

// --- LDEV lists, cache, processor load -----------------------------------------------------
// A heap list of obj_ent ending in the end entry (the caller frees it), or null on failure.
obj_ent *lcmd_ldev_list_ex(const char *name, int unit, int kind, const areq_ctx *c);
obj_ent *lcmd_ldev_list(const char *name, int unit, int kind, const areq_ctx *c);
// `list` holds 18 bitmap pages of 480 bytes; the last exchange's result (0 or more).
int lcmd_ldev_list_ex_range(areq_res *r, int kind, const char *name);
int lcmd_dkc_cache(areq_res *r, const char *name); // cache_list, `count` 64-byte records
int lcmd_mp_busy(areq_res *r, int n1, int n2, const char *name);

constexpr int LDEV_BITMAP_PAGES = 18;
constexpr size_t CACHE_REC = 64;

// --- Resource-group locks and the last error of a login ------------------------------------
// Lock and unlock return the manager's result (0 or more); the lock list leaves `count` 1
// and the reply's first 288 bytes in `list`.
int lcmd_rsrcgrp_lock(areq_res *r, const char *name);
int lcmd_rsrcgrp_unlock(areq_res *r, const char *name);
int lcmd_rsrcgrp_lockstat(areq_res *r, const char *name);
int lcmd_rsrcgrp_locklist(areq_res *r, const char *name);
int lcmd_usr_getlasterr(areq_res *r, const char *name);
int lcmd_usr_clrlasterr(areq_res *r, const char *name);

// --- Copy groups and LDEV groups -----------------------------------------------------------
// The members of LDEV group `grp` as a heap list of obj_ent ending in the end entry (the
// caller frees it), or null on failure.
obj_ent *lcmd_getldevgrp_names(const char *name, int unit, const char *grp, const areq_ctx *c);
int lcmd_getldevgrp(areq_res *r, const char *name); // `list`: 38-byte members, 12 a page
int lcmd_getcpygrp_page(areq_res *r, const char *grp, const char *name);
int lcmd_getcpygrp(areq_res *r, const char *name); // `list`: 104-byte copy groups, 4 a page
int lcmd_cpygrp_reg(areq_res *r, const char *name);
int lcmd_cpygrp_del(areq_res *r, const char *name);
int lcmd_ldevgrp_reg(areq_res *r, const char *name);
int lcmd_ldevgrp_del(areq_res *r, const char *name);
int lcmd_ldevgrp_set(areq_res *r, const char *name);

// --- Snapshot sets -------------------------------------------------------------------------
constexpr size_t SNAP_ENT = 60; // a snapshot entry
int lcmd_getsnapshot_count(areq_res *r, const char *name);
int lcmd_getsnapshot_list(areq_res *r, const char *name); // snap_list, `count` entries
int snapshot_select(areq_res *r, const char *name);       // the chosen entry in snap_entry
int snapshot_select_mode(areq_res *r, const char *name);  // whether a choice is possible
int lcmd_snapshot_reg(areq_res *r, const char *name);
int lcmd_snapshot_del(areq_res *r, const char *name);
int lcmd_snapshot_del_tree(areq_res *r, const char *name);
int lcmd_snapshot_resync(areq_res *r, const char *name);
int lcmd_snapshot_split(areq_res *r, const char *name);
int lcmd_snapshot_map(areq_res *r, const char *name);
int lcmd_snapshot_unmap(areq_res *r, const char *name);
int lcmd_snapshot_exchg(areq_res *r, const char *name);
int lcmd_snapshot_rename(areq_res *r, const char *name);

// --- iSCSI ping and target discovery -------------------------------------------------------
// -255 when the array reports the query or the connection test as failed.
int lcmd_iscsi_ping(areq_res *r, const char *name);
int lcmd_iscsi_qry_target(areq_res *r, const char *name);
int lcmd_iscsi_qry_target_list(areq_res *r, const char *name); // `list`, `count` targets
int lcmd_iscsi_conn_target(areq_res *r, const char *name);
int lcmd_iscsi_conn_target2(areq_res *r, const char *name);

constexpr size_t ISCSI_TARGET_ENT = 269; // a target found by the query

// --- iSCSI targets, CHAP and name conversions ----------------------------------------------
int lcmd_iscsi_targ_hdl(areq_res *r, const char *name);
int lcmd_iscsi_targ_chap_reg(areq_res *r, const char *name);
int lcmd_iscsi_targ_del(areq_res *r, const char *name);
int lcmd_iscsi_ini_chap_reg(areq_res *r, const char *name);
int lcmd_iscsi_reg_iscsiname(areq_res *r, const char *name);
int lcmd_iscsi_reg_chapinfo(areq_res *r, const char *name);
int iscsi_registered_list(areq_res *r, const char *name);    // `list`, `count` targets
int lcmd_iscsi_ini_chap_list(areq_res *r, const char *name); // `list`, `count` initiators
int lcmd_iscsi_wwn_of_name(areq_res *r, const char *name);
int lcmd_iscsi_name_of_wwn(areq_res *r, const char *name);
int lcmd_iscsi_ppcwwn_of_name(areq_res *r, const char *name);
int lcmd_iscsi_name_of_ppcwwn(areq_res *r, const char *name);

constexpr size_t ISCSI_REG_ENT = 739;     // a registered target with its CHAP information
constexpr size_t ISCSI_INICHAP_ENT = 478; // an initiator's CHAP entry

// --- Migration steps, system options, quorum disks, spare drives and drives ----------------
// The system-option, quorum and spare-drive requests return the manager's result (0 or more).
int lcmd_mig_zm2zh_get(areq_res *r, const char *name);
int lcmd_mig_zm2zh_set(areq_res *r, const char *name);
int lcmd_get_l_sysop(areq_res *r, const char *name);
int lcmd_set_l_sysop(areq_res *r, const char *name);
int lcmd_get_quorum(areq_res *r, const char *name);
int lcmd_set_quorum(areq_res *r, const char *name);
int lcmd_set_reloc_quorum(areq_res *r, const char *name);
int lcmd_set_sprdrive(areq_res *r, const char *name);
// One page of the drive list into the caller's buffer `list` (list_bytes at least 504), whose
// bytes 12-15 carry the continuation value of the page before; -3 without such a buffer.
int lcmd_get_drive(areq_res *r, const char *name);

// --- Journals and pools --------------------------------------------------------------------
// The LDEVs of a registration or deletion are areq_ldev_at(c, 0 .. ldev_cnt - 1); more
// than 64, or a negative count, gives -3 and sends nothing.
int lcmd_jnlinfo_reg(areq_res *r, const char *name);
int lcmd_jnlinfo_del(areq_res *r, const char *name);
int lcmd_jnlinfo_set(areq_res *r, const char *name);
int lcmd_poolinfo_reg(areq_res *r, const char *name); // -51 for an op_code of no pool kind
int lcmd_poolinfo_del(areq_res *r, const char *name);
int lcmd_poolinfo_set(areq_res *r, const char *name);
int lcmd_poolinfo_mon(areq_res *r, const char *name); // obj_type 13 monitor, 14 reallocation
// The pool's 512-byte reply into `reply`.
int lcmd_getpoolinfo_cfg(areq_res *r, int pool, const char *name);
// Fills the caller's query record in `list` (-3 without one of its size), then exec_serial and
// exec_unit.
int lcmd_getjnlginfo_cfg(areq_res *r, const char *name);

// --- The pool table ------------------------------------------------------------------------
// One row of the pool table (and the header first while `header` is above 0) from a pool
// record that lcmd_getpoolinfo filled, on standard output while messages are on. Returns the
// header value after the call (0 once the header is out), or a negative exit code when the
// pool's type cannot be told (the row then ends at the PT column). Flags bit 0x2000 prints
// the LDEV# column in hexadecimal. ctx null: the tiering query takes the record's unit;
// `noquery`: no query is sent.
int pool_row_print(const char *name, const pairvol *rec, int pool, int flags, const areq_ctx *ctx, bool noquery,
                   int header);
// The pool's type ("RT", "QTR", "DM", "QVN", "ZW", "CW" or "-") into out (4 bytes); 0, -46
// when a tiered pool's kind is unknown and pool is -1, or the tiering query's failure.
int pool_type_text(const areq_ctx *ctx, const pairvol *rec, int pool, char *out, const char *name);
// The tiering monitor of a pool: from the context (its unit and selector; reply and ids kept)
// or from the record's local half (reply kept).
int lcmd_getpoolinfo_qtrpm(areq_res *r, int pool, const char *name);
int lcmd_getpoolinfo_qtrpm_unit(const pairvol *rec, areq_res *r, int pool, const char *name);

// --- Parity groups -------------------------------------------------------------------------
// The lists leave `count` entries in `list` (and, the parity-group list, its resource group in
// pg_rsg); a later page that fails leaves the pages read so far there.
int lcmd_raidgrpprv_get(areq_res *r, const char *name);    // opt2 0x1: short entries
int lcmd_raidgrpprv_allopt(areq_res *r, const char *name); // the groups' options
int lcmd_raidgrpprv_set(areq_res *r, const char *name);
// The permission test of the resource group of the context's parity group (or external
// group), looked up on a copy of the record: 0 (also when the list does not hold the group),
// -55, or the look-up's failure.
int lcmd_raidgrpprv_perm(areq_res *r, bool external, const char *name);
// The manager's result, also when above 0; -3 for an unknown RAID level, a group count the
// level refuses or outside 1 to 4, more drives than the 32 pairs, a yes/no byte not 0 or 1.
int lcmd_set_pgrp(areq_res *r, const char *name);
int lcmd_del_pgrp(areq_res *r, const char *name);

constexpr size_t PG_ENT_SHORT = 24, PG_ENT_LONG = 48, PG_ENT_OPT = 32; // list entries
constexpr int PG_DRIVEMAX = 32;                                        // drive pairs of SET_PGRP

// --- LDEV provisioning ---------------------------------------------------------------------
// A creation in a parity group or a pool first looks up that place's resource group (-55
// when the login may not use it); -46 when the capacity byte is to be sent to an array that
// does not take it; the change gives -8 for an object type other than 4 (and 10).
int lcmd_ldevprov_reg(areq_res *r, const char *name);
int lcmd_ldevprov_del(areq_res *r, const char *name);
int lcmd_ldevprov_set(areq_res *r, const char *name);

// --- Resource groups ---------------------------------------------------------------------
// The names of the resource groups (all, or the one named grp) as a heap list of obj_ent of
// the given kind, ending in the end entry (the caller frees it), or null on failure.
obj_ent *lcmd_getrsrcgrp_names(const char *name, int unit, uint8_t kind, const char *grp, const areq_ctx *c);
int lcmd_getrsrcgrp_detail(areq_res *r, const char *name); // rg_detail, `count` entries
int lcmd_getrsrcgrp(areq_res *r, const char *name);        // `list`, `count` 38-byte entries
// Moving an object (LDEV, parity or external group, host group, port: the first of the context's
// option bits that names one) into the group rg_id, or out of it again; without one, creating
// (or renaming) and deleting a group. A move first tests the object's current group (-55).
int lcmd_rsrcgrp_reg(areq_res *r, const char *name);
int lcmd_rsrcgrp_del(areq_res *r, const char *name);
int lcmd_rsrcgrp_set(areq_res *r, const char *name);

constexpr size_t RSG_NAME_ENT = 38, RSG_DETAIL_ENT = 64; // list entries
constexpr int RSG_NAMES_PER = 12, RSG_DETAIL_PER = 7;     // a page

// --- External volumes and port attributes --------------------------------------------------
// The SETs return 0 or the failure; DELVOL gives -3 for a yes/no byte (opt3 0x400) not 0 or 1.
int lcmd_eldevprov_regvol(areq_res *r, const char *name);
int lcmd_eldevprov_delvol(areq_res *r, const char *name);
int lcmd_eldevprov_set(areq_res *r, const char *name);
int lcmd_eldevprov_rstrvol(areq_res *r, const char *name);
int lcmd_eldevprov_disconnvol(areq_res *r, const char *name);
int lcmd_eldevprov_addpath(areq_res *r, const char *name);
int lcmd_eldevprov_delpath(areq_res *r, const char *name);
int lcmd_eldevprov_chkpath(areq_res *r, const char *name);
int lcmd_eldevprov_disconnpath(areq_res *r, const char *name);
int lcmd_eldevprov_portattr(areq_res *r, const char *name);
int lcmd_eldevprov_t10pi(areq_res *r, const char *name);
// `list`: `count` external groups of 112 bytes; the volumes of ev_id with their paths, 441
// bytes each (none, unsent, for ev_id 0xFFFF). A later page that fails leaves what was read.
int lcmd_eldevprov_get_groups(areq_res *r, const char *name);
int lcmd_eldevprov_get_paths(areq_res *r, const char *name);
// One page into the caller's buffer `list` (list_bytes at least 448, or 400 for page2), which
// carries the position of the page before (bytes 36-37, or 0-1); `count` up to 3; -3 without.
int lcmd_eldevprov_get_page(areq_res *r, const char *name);
int lcmd_eldevprov_get_page2(areq_res *r, const char *name);

constexpr size_t EV_GROUP_ENT = 112, EV_PATH_ENT = 441; // list entries
constexpr size_t EV_PATH_REC = 56;                      // a path record of a volume entry

// --- Remote connections and remote paths ---------------------------------------------------
// The remote array is ext_serial with ext_model, named by rc_mode: 1 by rc_id, 2 by rc_num1,
// rc_num2 and up to four SSIDs. The REMOTEDKC and REMOTEPATH forms give -8 for another mode,
// REG/REMOTEPORT -3 for an address (text 0 of opt_txt) that does not parse; nothing is sent.
int lcmd_rcupath_reg_remoteport(areq_res *r, const char *name);
int lcmd_rcupath_del_remoteport(areq_res *r, const char *name);
int lcmd_rcupath_reg_remotedkc(areq_res *r, const char *name);
int lcmd_rcupath_del_remotedkc(areq_res *r, const char *name);
int lcmd_rcupath_set_remotedkc(areq_res *r, const char *name);
int lcmd_rcupath_reg_ssid(areq_res *r, const char *name);
int lcmd_rcupath_del_ssid(areq_res *r, const char *name);
int lcmd_rcupath_reg_remotepath(areq_res *r, const char *name);
int lcmd_rcupath_del_remotepath(areq_res *r, const char *name);
// `list`: the pages of remote ports and of remote connections (480 bytes each); the paths of
// one connection behind a head of RCU_PATH_HEAD bytes (byte 0, 1-8 and 9 from the first
// reply, its last bytes a pointer to the first entry), 64 bytes a page. `count` the entries;
// none without pages. A failing later page frees the remote-port list; the other two keep
// what was read.
int lcmd_get_rcupath_remoteport(areq_res *r, const char *name);
int lcmd_rcupath_get_dkc(areq_res *r, const char *name);
int lcmd_rcupath_get_paths(areq_res *r, const char *name);

constexpr size_t RCU_PORT_ENT = 40, RCU_DKC_ENT = 40, RCU_PATH_ENT = 8; // list entries
constexpr int RCU_PORTS_PER = 12, RCU_DKCS_PER = 12, RCU_PATHS_PER = 8; // a page
// The head of the path list: 16 bytes where a pointer takes four, more where it takes more.
constexpr size_t RCU_PATH_HEAD = 12 + sizeof(void *) < 16 ? 16 : 16 + sizeof(void *);
