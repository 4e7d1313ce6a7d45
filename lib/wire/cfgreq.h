// Offsets in the 512-byte parameter area of the array configuration requests (L_CMD with a
// configuration sub-command, lib/wire/cmd.h), one namespace per request family. Numbers
// wider than a byte are big-endian (osd/byteorder.h); texts are NUL-padded.
//
// The families' own bytes are named here as the requests fill them; the reply bytes that a
// family reads back are named where they share the request's place.
#pragma once
#include <cstddef>

// Bytes that more than one family uses.
namespace parm_cfg {
constexpr size_t FORM = 1;           // the list form of a GET, by family
constexpr size_t ACTION = 2;         // extended codes: 0 get, 1 register, 2 delete, 3 set
constexpr size_t SUBOP = 4;          // extended codes: the sub-operation
constexpr size_t COUNT = 20;         // reply: the entry count, 32-bit
constexpr size_t LIST = 24;          // reply: the first entry of a page
constexpr size_t LOGIN_SEQNO = 472;  // the unit's login sequence, its low 16 bits
constexpr size_t LOGIN_HANDLE = 474; // the unit's login handle
constexpr size_t LOCKPASS = 476;     // the lock-pass flag of SET_LUN_GRP, SET_LUN_WWN, SET_LUN_HST
} // namespace parm_cfg

// GET_LUN_GRP_LN and GET_LUN_GRP (0xD7), SET_LUN_GRP (0xE3).
namespace parm_lungrp {
using namespace parm_cfg;
constexpr size_t REPLY_FORM = 2; // reply: the form the array answered, 0 when it lacks it
constexpr size_t RG_FIRST = 6;   // /ALLHGRP: the first resource group of the login, from 1
constexpr size_t RSGID = 6;      // reply of GET_LUN_GRP: the resource-group word
constexpr size_t RG_LAST = 8;    // /ALLHGRP: the last resource group of the login
constexpr size_t COUNT2 = 16;    // reply of /ALLHGRP: the second count, 32-bit
// SET_LUN_GRP.
constexpr size_t HOSTGRP = 2;    // the host group
constexpr size_t TYPECODE = 22;  // the object-type code
constexpr size_t NAME = 24;      // with type code 2: the host group name, 64 characters
constexpr size_t ISCSINAME = 88; // with type code 2 on an iSCSI port: 223 characters
} // namespace parm_lungrp

// GET_LUN_HST (0xE1) and SET_LUN_HST (0xE5).
namespace parm_lunhst {
using namespace parm_cfg;
constexpr size_t HOSTGRP = 2;       // the host group
constexpr size_t OPER = 6;          // SET: the operation (the object-type code, or 4 to 8)
constexpr size_t IDENT = 6;         // reply: the 12-byte identification
constexpr size_t LPKIND = 7;        // SET LU path: the kind of the path value
constexpr size_t LPVALUE = 8;       // SET LU path: 48 bits of the path value
constexpr size_t ATTR = 18;         // SET operation 8: the switch; reply of /HMO: the form flag
constexpr size_t HSTBYTE = 19;      // SET host mode: hst_byte1; GET /HMO: 1; reply: the host info
constexpr size_t IDDATA = 20;       // SET host mode, iSCSI: the identification data; reply of /HMO
constexpr size_t HOSTMODE = 24;     // SET host mode: the host mode
constexpr size_t SW2 = 26;          // SET host mode: sw2
constexpr size_t NLDEV = 29;        // SET: the number of LDEV entries that follow
constexpr size_t LDEVS = 30;        // SET: the LDEV entries, 2 bytes each
constexpr size_t ISCSIAUTH = 102;   // SET host mode, iSCSI: the authentication byte
constexpr size_t ISCSINICK = 102;   // SET host mode 7: the nickname, 32 characters
constexpr size_t ISCSISW = 106;     // SET host mode, iSCSI: 2 on, 1 off
constexpr size_t LP_MAPBYTES = 108; // SET LU path: two bytes of the LDEV's map reply
constexpr size_t LP_MAPWORD = 110;  // SET LU path: four bytes of the LDEV's map reply
constexpr size_t NVAL = 114;        // SET host mode: the number of host-mode entries
constexpr size_t VALS = 115;        // SET host mode: the host-mode entries, 8 bytes each
constexpr size_t VAL_SIZE = 8;
constexpr size_t VAL_HOSTGRP = 2; // in an entry: the host group
constexpr size_t VAL_MODE = 4;    // in an entry: the host mode
} // namespace parm_lunhst

// GET_LUN_WWN (0xC9), GET_PPC_CONF_LN (0xD8), GET_PPC_LOGIN_LN (0xD9), SET_LUN_WWN (0xE4).
namespace parm_lunwwn {
using namespace parm_cfg;
constexpr size_t GRPNAME = 4;      // GET_LUN_WWN: the host group name, 16 or 64 characters
constexpr size_t LOGIN_FORM = 2;   // GET_PPC_*: 1 the names, 2 the iSCSI names
constexpr size_t PPC_INFO = 1;     // reply of GET_PPC_CONF_LN: the configuration info
constexpr size_t REPLY_FORM64 = 3; // reply of GET_PPC_*: 1 for the 64-character form
constexpr size_t CHAP_LEAD = 24;   // reply: the first four bytes of a CHAP user entry
// The CHAP user and its keys stand where the login request has them (AUTH_PA_CHAP*,
// lib/authmsg.h).
// SET_LUN_WWN.
constexpr size_t HOSTGRP = 2;     // the host group
constexpr size_t OPER = 6;        // the object-type code, + 3 iSCSI name, + 6 CHAP user
constexpr size_t WWN = 24;        // the WWN, 8 bytes
constexpr size_t NICKNAME = 40;   // with the WWN: its nickname, 64 characters
constexpr size_t ISCSINAME = 26;  // the iSCSI name, 223 characters
constexpr size_t CHAP_SW = 26;    // the CHAP user: 2 on, 1 off
constexpr size_t ISCSINICK = 282; // 0x4083: the iSCSI name's nickname, 32 characters
} // namespace parm_lunwwn

// The WWN priority requests: the port forms (0xC0-0xC2, 0xC5, 0xDA) and the LDEV forms
// (0xD0-0xD3).
namespace parm_ppc {
constexpr size_t INFO = 1;         // reply: the priority info byte
constexpr size_t KIND = 3;         // how the WWN is named (PPC_REGISTER: the kind sent)
constexpr size_t NAMED = 4;        // the WWN text (16), a short name (15) or a name (64)
constexpr size_t NAMEFORM = 23;    // PPC_REGISTER: 1 the WWN, 2 an alias, 3 a host group
constexpr size_t ALIAS = 24;       // PPC_REGISTER, short names: the alias or the WWN text
constexpr size_t NAME_LONG = 40;   // PPC_REGISTER, long names: the name, 64 characters
constexpr size_t ALIAS_LONG = 104; // PPC_REGISTER, long names: the alias or the WWN text
// PPC_PRIORITIZE.
constexpr size_t PRIO_SWITCH = 20;    // on_off
constexpr size_t PRIO_VALUE = 24;     // the priority value, 32-bit
constexpr size_t PRIO_UNIT = 28;      // its unit
constexpr size_t PRIO_NAME_LONG = 30; // a host group or a long name, 64 characters
// The LDEV forms.
constexpr size_t LDEV_SELBYTE = 0; // GET_LDEV_PPC_IO: the selector byte
constexpr size_t LDEV_WWNTEXT = 4; // GET_LDEV_PPC_IO: the WWN text
constexpr size_t LDEV_SEL = 19;    // LDEV_PPC_REGISTER and _REMOVE: the selector byte
constexpr size_t LDEV_FORM = 23;   // 1: by WWN
constexpr size_t LDEV_WWN = 24;    // the WWN, 8 bytes
constexpr size_t LDEV_SWITCH = 32; // on_off
constexpr size_t LDEV_VALUE = 33;  // the priority value, 32-bit
constexpr size_t LDEV_UNIT = 37;   // its unit
} // namespace parm_ppc

// The resource-group lock requests (GET_USR_AUTH, extended code RSRCGRPLOCK).
namespace parm_rsglock {
using namespace parm_cfg;
constexpr size_t RSGID = 16; // the resource group of the action, or the lock list's host group
} // namespace parm_rsglock

// The copy-group and LDEV-group requests (GET_CLI_PARAM and SET_CLI_PARAM, extended codes
// GETCPYGRP/SETCPYGRP and GETLDEVGRP/SETLDEVGRP).
namespace parm_cpygrp {
using namespace parm_cfg;
constexpr size_t NAME = 16;       // the copy group or LDEV group, 32 characters
constexpr size_t NCOUNT = 16;     // reply: the entry count
constexpr size_t ENTRIES = 18;    // reply: the entries of the page
constexpr size_t DEVNAME = 48;    // SETLDEVGRP registration: the device name, 32 characters
constexpr size_t LDEVCOUNT = 114; // SETLDEVGRP: the number of LDEV slots that follow
constexpr size_t LDEVSLOTS = 118; // SETLDEVGRP: the LDEV slots, 4 bytes each
// SETCPYGRP registration: the copy group's two LDEV-group entries (name 32, MU# 2, journal 2).
constexpr size_t GRP1 = 48;
constexpr size_t GRP1_MU = 80;
constexpr size_t GRP1_JNL = 82;
constexpr size_t GRP2 = 88;
constexpr size_t GRP2_MU = 120;
constexpr size_t GRP2_JNL = 122;
} // namespace parm_cpygrp

// The array-wide settings (GET_CLI_PARAM and SET_CLI_PARAM, extended codes 21 spare drives,
// 25 migration, 26 system options, 28 quorum disks, 29 drives).
namespace parm_arrayset {
using namespace parm_cfg;
constexpr size_t MIG_SERIAL = 16; // migration: the other array's serial, 32-bit
constexpr size_t MIG_NADDR = 20;  // migration set: the number of address slots
constexpr size_t MIG_ADDRS = 24;  // migration set: the address slots
constexpr size_t MIG_ADDR_SIZE = 32;
constexpr size_t MIG_SLOT_ADDR = 3; // in a slot: the address kind, then the address
constexpr size_t SYSOP_SEL = 16;    // system options: the selector
constexpr size_t SYSOP_ON = 17;     // system option set: 1 on, 0 off
constexpr size_t SYSOP_BITS = 20;   // system option set: the bitmap of the option
constexpr size_t QUORUM_ID = 16;    // quorum: the quorum disk id
constexpr size_t QUORUM_TOV = 20;   // quorum set: the time-out in seconds
constexpr size_t QUORUM_LDEV = 24;  // quorum relocation: the LDEV
constexpr size_t SPARE_LOC = 16;    // spare drive: the drive location, two 16-bit words
constexpr size_t DRIVE_CONT = 12;   // drive list: the continuation value of the previous reply
constexpr size_t DRIVE_PG1 = 16;    // drive list: the parity group's two numbers
constexpr size_t DRIVE_PG2 = 18;
constexpr size_t DRIVE_PGONLY = 20; // drive list: 1 only the drives of that parity group
constexpr size_t DRIVE_SEL = 21;    // drive list: the drive selector
} // namespace parm_arrayset

// The iSCSI ping and target discovery (GET_CLI_PARAM, extended code ISCSI_PING).
namespace parm_ping {
using namespace parm_cfg;
constexpr size_t NTARGETS = 0;  // reply of the target-query list: the targets found
constexpr size_t ID = 12;       // the id the array assigns; sent again by later requests
constexpr size_t PORT = 16;     // the port
constexpr size_t PROTO = 17;    // target query: 0 TCP with the port below, 1 the default
constexpr size_t TCPPORT = 18;  // target query: the TCP port, 0xFFFF the default
constexpr size_t ADDR = 23;     // the address kind (0 IPv4, 1 IPv6), then the address
constexpr size_t TGTADDR = 24;  // connection test: the target address, 16 bytes
constexpr size_t VFLAG = 40;    // the flag and value pair (detail_sub, tgt_vflag)
constexpr size_t STATUS = 56;   // reply: the status byte
constexpr size_t TARGET = 59;   // reply of the target-query list: one target entry
constexpr size_t TGTNAME = 104; // connection test: the target name, 223 characters
} // namespace parm_ping

// The LDEV lists (LDEV_LIST 0xD6, LDEV_LIST_EX 0xDE) and DKC_CACHE (0xDC).
namespace parm_ldevlist {
using namespace parm_cfg;
constexpr size_t PAGES = 0; // reply of the lists: the number of pages
constexpr size_t KIND = 3;  // the selection kind
constexpr size_t SEL = 4;   // the selection's values, by kind (bytes 4-5)
constexpr size_t SEL2 = 5;
constexpr size_t RG_FIRST = 6;     // LDEV_LIST_EX: the first resource group of the login, from 1
constexpr size_t RG_LAST = 8;      // LDEV_LIST_EX: the last one
constexpr size_t WWN = 12;         // the range form: the WWN, 8 bytes
constexpr size_t TOTAL = COUNT;    // reply: the number of LDEVs
constexpr size_t CACHE_PAGES = 4;  // reply of DKC_CACHE: the number of pages
constexpr size_t CACHE_COUNT = 23; // reply of DKC_CACHE: the number of records
} // namespace parm_ldevlist

// The parity-group requests (GET_CLI_PARAM and SET_CLI_PARAM, extended codes 17 RAIDGRPPRV
// and 20 SET_PGRP/DEL_PGRP).
namespace parm_pgrp {
using namespace parm_cfg;
constexpr size_t KIND = 5;     // the lists: 1 internal groups (0x30D0), 2 external ones
constexpr size_t PG_NUM1 = 16; // the parity group's two numbers
constexpr size_t PG_NUM2 = 18;
constexpr size_t KIND2 = 20;   // the lists: the value of KIND again; RAIDGRPPRV/SET: 1 or 2
constexpr size_t SET_ON = 21;  // RAIDGRPPRV/SET, sub-operation 2: 1 on, 0 off
constexpr size_t SET_ID = 22;  // RAIDGRPPRV/SET, sub-operation 1: the id byte
constexpr size_t NENT = 22;    // reply of the lists: the number of entries
constexpr size_t RSGID = 24;   // reply of the parity-group list: the group's resource group
constexpr size_t ENTRIES = 32; // reply of the lists: the entries of the page
// SET_PGRP and DEL_PGRP.
constexpr size_t LEVEL = 14;     // SET_PGRP: the RAID level code
constexpr size_t NGROUPS = 15;   // the number of group records
constexpr size_t GROUPS = 16;    // the group records (DEL_PGRP: the one group's numbers)
constexpr size_t GRP_DRIVES = 8; // in a record: the drives, two 16-bit numbers each
constexpr size_t ID = 336;       // SET_PGRP: the id byte
constexpr size_t FLAG1 = 337;    // SET_PGRP: the yes/no bytes, 1 yes, 2 no
constexpr size_t FLAG2 = 338;
constexpr size_t ON = 339; // SET_PGRP: on_off
} // namespace parm_pgrp

// The snapshot requests (GET_CLI_PARAM and SET_CLI_PARAM, extended code 5 GETSNAPSHOT and
// SETSNAPSHOT).
namespace parm_snap {
using namespace parm_cfg;
constexpr size_t PAGES = 0;   // reply: the number of pages
constexpr size_t LDEV = 4;    // GETSNAPSHOT: the LDEV, 0xFFFF for a lookup by name
constexpr size_t TOKEN = 12;  // the continuation token of the previous reply
constexpr size_t NAME = 16;   // the set name
constexpr size_t NENT = 16;   // reply: the number of entries
constexpr size_t ENTS = 18;   // reply: eight 60-byte entries (the first LDEV of a lookup)
constexpr size_t LIMIT = 498; // reply of the first page: the limit of mode 1
// SETSNAPSHOT.
constexpr size_t PARAM = 79;    // snap_param
constexpr size_t FLAG = 80;     // REG: option 0x1; DEL, RESYNC, SPLIT in mode 2: the entry's flag
constexpr size_t RESTORE = 81;  // RESYNC/RESTORE with sub-operation 3: 1
constexpr size_t OPT2 = 82;     // REG: option 0x2
constexpr size_t OPT3 = 83;     // REG: options 0x4 and 0x8; SPLIT with sub-operation 5: 1
constexpr size_t TREE = 84;     // DEL/TREE: 1
constexpr size_t POOL = 108;    // REG: the pool, 0xFFFF none
constexpr size_t POOL2 = 110;   // REG: 0xFFFF
constexpr size_t NTARGET = 114; // the number of entries that follow
constexpr size_t TARGETS = 116; // the entries, 8 bytes each
constexpr size_t TGT_SIZE = 8;
constexpr size_t TGT_MU = 2;    // in an entry: the MU number
constexpr size_t TGT_LDEV2 = 4; // in an entry: the second LDEV
constexpr size_t NAME2 = 378;   // RENAME in mode 18: the new name
// An entry of the reply (snap_ent).
constexpr size_t E_STATUS = 32; // the raw pair status
constexpr size_t E_SIDE = 33;   // bit 7: seen from the secondary side
constexpr size_t E_FLAG = 36;   // bit 7: the flag that mode 2 passes on
constexpr size_t E_FLAG2 = 45;  // bit 0x40: tested by the selection
constexpr size_t E_MU = 48;     // the MU number
constexpr size_t E_NUM = 50;    // a number, 0xFFFF none
} // namespace parm_snap

// The iSCSI target requests (GET_CLI_PARAM and SET_CLI_PARAM, extended code ISCSI_TARG). The
// CHAP fields stand where lib/authmsg.h names them (ISCSI_PA_CHAP*).
namespace parm_itarg {
using namespace parm_cfg;
constexpr size_t NENT = 0;        // reply of the first page of a list: the number of entries
constexpr size_t HANDLE = 12;     // the target handle
constexpr size_t PORT = 16;       // the port's low byte, 0xFF all ports
constexpr size_t REGKIND = 17;    // registered names: 0 iSCSI names, 1 CHAP information
constexpr size_t TCPPORT = 18;    // GET_HDL: the TCP port, 0xFFFF the default
constexpr size_t PPCKIND = 20;    // GET_PPCWWN_FROM_ISCSINAME: 1 for object type 4
constexpr size_t DEFPORT = 22;    // GET_HDL: 1 with the default TCP port
constexpr size_t ADDR = 27;       // the address kind (0 IPv4, 1 IPv6), then the address
constexpr size_t WWN = 44;        // the WWN, 8 bytes
constexpr size_t AUTH = 52;       // target registration without CHAP: the authentication
constexpr size_t AUTHSW = 53;     // target registration without CHAP: 2 on, 1 off
constexpr size_t HAS_USER = 54;   // CHAP registrations: a user name is given
constexpr size_t HAS_SECRET = 55; // CHAP registrations: a secret is given
constexpr size_t NAME = 56;       // an iSCSI name, 224 bytes (or the scrambled CHAP user)
constexpr size_t SUBPORT = 314;   // 1 and the sub-port's low byte
// The initiator CHAP list's reply.
constexpr size_t INI_ENTRY = 16;     // the entry, 478 bytes
constexpr size_t INI_CHAPUSER = 248; // the scrambled user name in it
constexpr size_t INI_CHAPKEY = 472;  // its key byte
} // namespace parm_itarg

// The resource-group requests (GET_CLI_PARAM and SET_CLI_PARAM, extended code RSRCGRP).
namespace parm_rsrcgrp {
using namespace parm_cfg;
constexpr size_t PAGES = 0;    // reply: the number of pages
constexpr size_t NAME = 16;    // the group name, 32 characters
constexpr size_t NENT = 16;    // reply: the number of entries
constexpr size_t ENTS = 18;    // reply: the entries of the page
constexpr size_t GROUP = 48;   // SETs: the resource group
constexpr size_t ON = 72;      // set, sub-operation 5: 1 on, 2 off
constexpr size_t MODEL = 73;   // the external array's model
constexpr size_t SERIAL = 76;  // the external array's serial, 32-bit
constexpr size_t ALT = 80;     // sub-operations 6 and 7: the alternative LDEV or port
constexpr size_t ALTNUM = 82;  // sub-operation 6, LDEV form: the alternative number
constexpr size_t ALTNAME = 84; // sub-operation 6, LDEV form: 18 characters of the name
constexpr size_t OBJKIND = 56; // a move: the object kind
constexpr size_t OBJID = 58;   // a move: the object's first number
constexpr size_t OBJID2 = 60;  // a move: its second number
} // namespace parm_rsrcgrp

// The remote connection and remote path requests (GET_CLI_PARAM and SET_CLI_PARAM, extended
// code 12 RCUPATH).
namespace parm_rcupath {
using namespace parm_cfg;
constexpr size_t PAGES = 0;    // reply of the lists: the number of pages
constexpr size_t SUBOP2 = 5;   // the byte after the sub-operation
constexpr size_t SERIAL = 16;  // SETs: the remote array's serial, 12 EBCDIC digits
constexpr size_t NENT = 16;    // reply of the lists: the entries of this page
constexpr size_t ENTRIES = 20; // reply of the port and connection lists: the entries
constexpr size_t BYID = 28;    // 1 the remote array named by its id, 0 by its numbers
constexpr size_t MODEL = 29;   // the remote array's model
constexpr size_t RCID = 30;    // by id: the remote array's id
constexpr size_t RCNUM1 = 32;  // by numbers: the remote array's two numbers
constexpr size_t RCNUM2 = 34;
constexpr size_t SSIDS = 36;  // by numbers: four SSID slots
constexpr size_t SET_B1 = 44; // SET/REMOTEDKC: the connection settings
constexpr size_t SET_B3 = 45;
constexpr size_t SET_B2 = 46;
constexpr size_t SET_W2 = 48;
constexpr size_t SET_W1 = 50;
constexpr size_t PORT1 = 52; // the path's two ports (REMOTEPORT: the port and the remote one)
constexpr size_t PORT2 = 54;
constexpr size_t TCPPORT = 56; // REG/REMOTEPORT: the TCP port, 0xFFFF the default
constexpr size_t DEFPORT = 58; // REG/REMOTEPORT: 1 with the default TCP port
constexpr size_t ADDR = 59;    // REG/REMOTEPORT: the address kind, then the address
// The request of the paths of one connection.
constexpr size_t PATHS_SERIAL = 20; // the remote array's serial, 12 EBCDIC digits
constexpr size_t PATHS_BYID = 32;   // 0 by numbers, else 1
constexpr size_t PATHS_MODEL = 33;  // the model (and in the reply, the head's first byte)
constexpr size_t PATHS_RCID = 34;
constexpr size_t PATHS_RCNUM1 = 36;
constexpr size_t PATHS_RCNUM2 = 38;
constexpr size_t PATHS_HEAD = 40;  // reply: eight bytes of the head
constexpr size_t PATHS_HEAD2 = 48; // reply: the head's tenth byte
constexpr size_t PATHS_LIST = 52;  // reply: the paths
} // namespace parm_rcupath

// The GETPOOLINFO reply (sub-command 0x81) that a pool record keeps: the pool's status, kind
// and the values of the pool listing. Counts and capacities are 48-bit unless noted.
namespace parm_poolinfo {
constexpr size_t FORM = 1;      // request: 0 the pool, 1 its tiering monitor, 2 a pool record
constexpr size_t STATUS = 0;    // 0 no pool, 1-4 the status
constexpr size_t KIND = 1;      // 1 the thin-provisioning kinds, else the snapshot kinds
constexpr size_t TIERED = 2;    // kind 1: tiered when not 0
constexpr size_t MF = 3;        // not 0: a mainframe pool
constexpr size_t WARN = 4;      // W(%), 0 none
constexpr size_t HIGH = 6;      // H(%), 0 none
constexpr size_t USED = 7;      // U(%)
constexpr size_t VCAP_FLAG = 8; // bit 0x80: VCAP(%) is given
constexpr size_t VCAP = 10;     // VCAP(%), 16-bit, 0xFFFF unlimited
constexpr size_t TL_CAP = 14;   // TL_CAP(MB)
constexpr size_t COUNT = 20;    // 32-bit: LCNT for kind 1, SSCNT for the others
constexpr size_t AVAIL = 26;    // Available(MB)
constexpr size_t PM = 32;       // 1: S or ST
constexpr size_t PM2 = 33;      // not 0: PM in two letters; kind 0: the type selector
constexpr size_t EXT = 36;      // not 0: the extended values are given
constexpr size_t TIERFLAG = 37; // 0 unknown, 1 the first tiered type, else the second
constexpr size_t CAPACITY = 42; // Capacity(MB)
constexpr size_t BM1 = 48;      // the BM column's selectors
constexpr size_t BM2 = 49;
constexpr size_t NUM = 50;        // the Num column, 16-bit
constexpr size_t LDEV = 52;       // the pool's LDEV, 16-bit
constexpr size_t TR_CAP = 80;     // TR_CAP(MB)
constexpr size_t RCNT = 86;       // 16-bit
constexpr size_t DM = 88;         // 1 (with EXT): the untiered kind-1 pool is of the DM type
constexpr size_t SNAPS = 198;     // 1 (with EXT): SSCNT and Snap_Used are given
constexpr size_t STIP = 199;      // 1 yes, 2 no
constexpr size_t SSCNT = 200;     // 32-bit
constexpr size_t SNAP_USED = 206; // Snap_Used(MB)
constexpr size_t NAME = 472;      // the pool name, 32 characters
constexpr size_t NAME_MAX = 32;
} // namespace parm_poolinfo

// The replies of the LDEV mapping requests LDEV_MAP (0xD4) and LDEV_MAP_ALL_LN (0xDB). The
// reply of GETLDEV (0xA0), which these requests read too, is parm_getldev (lib/wire/volrep.h).
namespace parm_ldevmap {
constexpr size_t KEPT = 504; // the reply bytes that a mapping record keeps
// LDEV_MAP.
constexpr size_t MAP_COUNT = 374; // a count
constexpr size_t MAP_RSG = 456;   // the LDEV's resource group
// LDEV_MAP_ALL_LN.
constexpr size_t PAGES = 0; // the number of pages
constexpr size_t NPATH = 6; // the number of paths
constexpr size_t PATHS = 8; // the page of paths
} // namespace parm_ldevmap

// The journal requests (SET_CLI_PARAM, extended code 8 SET_JNLINFO).
namespace parm_jnl {
using namespace parm_cfg;
constexpr size_t ID = 16;     // the journal id, 16-bit
constexpr size_t MU = 18;     // SET: the MU#
constexpr size_t VALUE = 34;  // REG, SET sub-operation 3: the value byte, 0xFF none
constexpr size_t HAS_B1 = 36; // REG: 1 with the journal value byte, 2 without
constexpr size_t B1 = 37;     // the journal value byte
constexpr size_t SEL = 38;    // SET: the selector byte
constexpr size_t W1_ON = 39;  // SET: 1 when the first 16-bit value is not 0
constexpr size_t W1 = 40;     // SET: the first 16-bit value
constexpr size_t PARAM = 49;  // SET: the one-byte parameter
constexpr size_t W2_ON = 50;  // SET: 1 when the second 16-bit value is not 0
constexpr size_t W2 = 54;     // SET: the second 16-bit value
constexpr size_t NLDEV = 70;  // REG, DEL: the number of LDEVs, 16-bit
constexpr size_t LDEVS = 74;  // REG, DEL: 64 slots of 4 bytes, the LDEV in the first two
// SET sub-operation 2: the ranges preset to 0xFF, so that a value not given stays unset.
constexpr size_t UNSET1 = B1, UNSET1_LEN = 5; // 37-41
constexpr size_t UNSET2 = 48, UNSET2_LEN = 3; // 48-50
constexpr size_t UNSET3 = 52, UNSET3_LEN = 4; // 52-55
} // namespace parm_jnl

// The pool requests (SET_CLI_PARAM, extended code 7 SET_POOLINFO, with the monitor and
// reallocation controls).
namespace parm_pool {
using namespace parm_cfg;
constexpr size_t ID = 16;      // the pool number
constexpr size_t MODE = 32;    // SET form 4: the mode word
constexpr size_t REGKIND = 33; // REG: 1 or 2, by the operation code
constexpr size_t ON = 34;      // REG: on_off
constexpr size_t V1 = 36;      // the first value byte, after a 0 (0xFFFF none)
constexpr size_t V2 = 38;      // the second value byte, after a 0
constexpr size_t NUM = 40;     // SET form 2: the 32-bit value (0xFFFFFFFF none)
constexpr size_t SEL1 = 44;    // SET form 2, selectors 0 and 1: the selector plus 1
constexpr size_t SELPAIR = 45; // SET form 2, selectors 2 to 5: two bytes
constexpr size_t SEL2 = 47;    // SET form 2, selectors 6 and 7: the selector minus 5
constexpr size_t SWITCH = 48;  // SET form 11: 1 on, 0 off
constexpr size_t MB1 = 71;     // SET form 4, modes 3 and 4
constexpr size_t N1 = 72;      // SET form 4, mode 4: two 32-bit values
constexpr size_t N2 = 76;
constexpr size_t MB2 = 80;       // SET form 4, modes 3 and 4
constexpr size_t B1 = 81;        // SET form 4: the pool byte
constexpr size_t NLDEV16 = 112;  // SET form 12: the number of LDEVs, 16-bit
constexpr size_t NLDEV = 113;    // REG, DEL: the number of LDEVs, its low byte
constexpr size_t LDEVS = 118;    // 64 slots of 4 bytes, the LDEV in the first two
constexpr size_t NAME = 372;     // the pool name, 32 characters
constexpr size_t SSIDS = 404;    // SET form 12: four SSIDs
constexpr size_t BYTES = 412;    // SET form 12: four bytes, 0xFF none
constexpr size_t FLAG = 416;     // REG, SET form 15: 2 or 3
constexpr size_t YES = 417;      // SET form 16: 1 yes, 0 no
constexpr size_t W = 418;        // SET form 16: the 16-bit value plus 1
constexpr size_t FORM12_MAX = 4; // SET form 12: the LDEVs, SSIDs and bytes it carries
} // namespace parm_pool

// The port requests: GET_LUN_PORT (0xE0) with its detail form, SET_LUN_PORT (0xE2).
namespace parm_port {
using namespace parm_cfg;
constexpr size_t PAGES = 0; // reply of the table: the number of pages
// An entry of the port table (16 bytes, from LIST; the detail has its one entry there too).
constexpr size_t E_TYPE = 1; // 0 no usable port, 4 an iSCSI port
constexpr size_t E_ATTR = 2; // the fibre attributes, 4 bytes
constexpr size_t E_AUX = 6;  // the auxiliary byte
constexpr size_t E_SW = 7;   // the fibre switch byte
constexpr size_t E_WORD = 8; // the port word
constexpr size_t E_RSG = 10; // the port's resource group
// The detail.
constexpr size_t SUBPORT = 0; // request: the sub-port plus 1, 0 none
constexpr size_t DET_TYPE = LIST + E_TYPE;
constexpr size_t DET_RSG = LIST + E_RSG;
constexpr size_t HAS_SUBPORTS = 345; // reply: not 0 when the port has sub-ports
constexpr size_t SUBPORTS = 346;     // reply: the bitmap of the sub-ports in use
constexpr size_t REPLY_END = 504;    // the end of what the array returns
// SET_LUN_PORT.
constexpr size_t SETFORM = 1;  // the iSCSI address forms: 1, 2 or 3
constexpr size_t FC_ATTR = 26; // the fibre attributes, 4 bytes
constexpr size_t FC_SW = 31;   // the fibre switch byte
// The change marks of the iSCSI address forms: one bit per setting given.
constexpr size_t MARK_VAL4 = 11; // the fourth value
constexpr size_t MARK_TCP = 12;  // the second value, bits 29 and 30, the window
constexpr size_t MARK_V6B = 13;  // the IPv6 global address given, the gateway, address 2
constexpr size_t MARK_V6 = 14;   // the link-local address, bit 28, the global address
constexpr size_t MARK_V4 = 15;   // the IPv4 address, mask and gateway
constexpr size_t MARK_VAL = 16;  // the first value, the paired value, bit 25
// The settings area (bytes 64-337), as the detail returns it and SET_LUN_PORT rewrites it.
constexpr size_t SETTINGS = 64;
constexpr size_t SETTINGS_END = 338;
constexpr size_t VAL1 = 64;     // the first value, 16-bit
constexpr size_t BIT25 = 74;    // bit 25 of the bits
constexpr size_t PAIR_HI = 75;  // the paired value: its first half
constexpr size_t PAIR_LO = 77;  // and its second
constexpr size_t V4ADDR = 93;   // the IPv4 address, 4 bytes
constexpr size_t V4MASK = 97;   // the IPv4 subnet mask
constexpr size_t V4GW = 101;    // the IPv4 gateway
constexpr size_t BIT28 = 121;   // bit 28 of the bits
constexpr size_t V6LL = 122;    // the link-local mode (0 automatic, 1 given), then the address
constexpr size_t V6GLOB = 156;  // the global mode (0 automatic, 1 given), then the address
constexpr size_t V6GW = 192;    // the IPv6 gateway, 16 bytes
constexpr size_t V6GLOB2 = 228; // the IPv6 global address 2, 16 bytes
constexpr size_t VAL2 = 259;    // the second value, 16-bit
constexpr size_t BIT29 = 261;   // bit 29 of the bits
constexpr size_t BIT30 = 262;   // bit 30 of the bits
constexpr size_t WINDOW = 263;  // the window code
constexpr size_t VAL4 = 280;    // the fourth value, 32-bit
constexpr size_t BIT24 = 300;   // the detail rewrite: bit 24 of the bits
constexpr size_t ISNS = 301;    // the detail rewrite: the iSNS server kind, then its address
constexpr size_t VAL3 = 318;    // the detail rewrite: the third value, 16-bit
} // namespace parm_port

// The external volume requests (GET_CLI_PARAM and SET_CLI_PARAM, extended code 10 ELDEVPROV)
// and the two port settings of external connections (SET_CLI_PARAM, extended codes 16
// PORTATTR and 24 PORTOPT/T10PI).
namespace parm_eldev {
using namespace parm_cfg;
// The SETs of ELDEVPROV.
constexpr size_t GRP1 = 16; // the external group's two numbers
constexpr size_t GRP2 = 18;
constexpr size_t PORT = 32;     // the local port, 16-bit
constexpr size_t WWN = 34;      // the other array's port WWN, 8 bytes
constexpr size_t ID = 78;       // the volume's 16-bit id
constexpr size_t HOSTMODE = 80; // REGVOL: the host mode
constexpr size_t SEL = 82;      // the selector byte, preset 1
constexpr size_t ON = 83;       // SET sub-operation 4: on_off
constexpr size_t NAME = 84;     // REGVOL: the volume name, 18 characters
constexpr size_t NAME_MAX = 18;
constexpr size_t VALUE = 102;   // the value byte, preset 0xFE
constexpr size_t SEL_IS2 = 103; // REGVOL: 1 when the selector is 2
constexpr size_t IDWORD = 104;  // REGVOL: the id byte, after a 0
constexpr size_t EV_B1 = 106;   // SET sub-operation 11: the value byte
constexpr size_t SW = 107;      // SET sub-operation 12: the switch byte
constexpr size_t SWITCH = 108;  // REGVOL: 1 on, 0 off
constexpr size_t FLAG = 109;    // DELVOL: the yes/no byte
// PORTATTR and PORTOPT/T10PI.
constexpr size_t ATTR_PORT = 16; // the port, 16-bit
constexpr size_t ATTR = 32;      // PORTATTR: the attribute; T10PI form 1: 1 on, 2 off
constexpr size_t ATTR2 = 33;     // T10PI form 2: 1 on, 2 off
// The GETs.
constexpr size_t GET_PORT = 16;    // the readers: the port, 16-bit
constexpr size_t GET_WWN = 20;     // reader form 1: the WWN
constexpr size_t LIST_ID = 28;     // the lists: the volume id, 0xFFFF for the groups
constexpr size_t GET_POS = 34;     // reader form 1: the position
constexpr size_t READER_POS = 36;  // reply of reader form 1: the next position
constexpr size_t READER_POS0 = 0;  // reply of reader form 0: the next position
constexpr size_t READER_NENT = 39; // reply of the readers: a count
constexpr size_t NGROUP = 38;      // reply of the groups list: the number of entries
constexpr size_t GROUPS = 40;      // reply of the groups list: the entries
constexpr size_t NPATH = 0;        // reply of the paths list: the number of entries
constexpr size_t PATH_HEAD = 40;   // reply of the paths list: the entry's head, 160 bytes
constexpr size_t PATH_NREC = 203;  // reply of the paths list: the number of path records
constexpr size_t PATH_RECS = 204;  // reply of the paths list: five path records of 56 bytes
constexpr size_t PATH_HEAD_LEN = 160, PATH_RECS_LEN = 280, PATH_RECS_MAX = 5;
// An entry of the paths list as the caller gets it: the head, the count, the records.
constexpr size_t PE_NREC = PATH_HEAD_LEN;
constexpr size_t PE_RECS = PE_NREC + 1;
} // namespace parm_eldev

// The LDEV provisioning requests (SET_CLI_PARAM, extended code 6 LDEVPROV): REG, DEL, SET.
namespace parm_ldevprov {
using namespace parm_cfg;
constexpr size_t LOCKPASS3 = 3; // the lock-pass flag
constexpr size_t LDEV = 16;     // the LDEV
constexpr size_t WORD = 32;     // the 16-bit attribute value
constexpr size_t NAME18 = 34;   // REG: the LDEV name, 18 characters
constexpr size_t NAME18_MAX = 18;
constexpr size_t VAL1_KIND = 54; // REG: the kind of the first value
constexpr size_t VAL1 = 56;      // REG: the first value, 8 bytes (48 bits at VAL1 + 2)
constexpr size_t PLACE = 64;     // REG: 0x40 a pool or the second kind, 0x08 the third kind
constexpr size_t ATTR1 = 65;     // REG: bit 0x04 always; SET selector 3: bit 0x10
constexpr size_t ATTR2 = 67;     // SET selector 4: bit 0x10
constexpr size_t PG_NUM1 = 70;   // REG in a group: the group's two numbers
constexpr size_t PG_NUM2 = 72;
constexpr size_t PG_KIND = 74;  // REG in a group: 1 a parity group, 2 an external group
constexpr size_t VAL2 = 110;    // REG in a group: the second value, 8 bytes (48 bits at VAL2 + 2)
constexpr size_t VALUE = 118;   // the value byte
constexpr size_t PRESET = VAL2; // bytes 110-118 are preset to 0xFF in all three
constexpr size_t PRESET_LEN = VALUE + 1 - VAL2;
constexpr size_t ID_ON = 120;      // 1 with the id byte
constexpr size_t ID = 121;         // the id byte
constexpr size_t NUM_FORM = 122;   // SET selector 4: 2 with the 32-bit value, 1 without; 5: 3
constexpr size_t NUM = 124;        // SET: the 32-bit attribute value
constexpr size_t NAME = 132;       // SET: the LDEV name, 32 characters
constexpr size_t SEL2 = 169;       // SET: the second selector below 4
constexpr size_t SEL1 = 171;       // SET: the first selector below 3
constexpr size_t POOL = 176;       // REG: the pool, 0xFFFF for the second kind
constexpr size_t F9_MODE = 182;    // SET selectors 5 and 6: the form-9 mode
constexpr size_t F10_ON = 183;     // SET selector 7: 1
constexpr size_t SW2 = 184;        // SET: 2 on, 1 off, 0 neither
constexpr size_t SW2_VAL = 185;    // SET: the value of the second switch
constexpr size_t F9_B12 = 186;     // SET form 9: the first or second value byte
constexpr size_t F187 = 187;       // REG in a pool or of the second kind: 1
constexpr size_t F9_B3 = 188;      // SET form 9: the third value byte
constexpr size_t F9_HAS_B4 = 189;  // SET form 9: 1 with the four value bytes
constexpr size_t F9_B4 = 190;      // SET form 9: the four value bytes
constexpr size_t EXT_FORM = 196;   // SET form 14: 1 with the other array, 2 without
constexpr size_t EXT_ID = 197;     // SET form 14: the journal id
constexpr size_t EXT_MODEL = 198;  // SET form 14: the other array's model
constexpr size_t EXT_SERIAL = 200; // SET form 14: the other array's serial, 32-bit
constexpr size_t SEL1_89 = 204;    // sub-operation 15: 1 for selector 8, 2 for 9
constexpr size_t SW1 = 206;        // SET form 16: 1 on, 0 off
constexpr size_t SECOND = 207;     // REG of the second kind: 1
constexpr size_t REF = 208;        // REG of the second kind: its 16-bit number
constexpr size_t F210 = 210;       // 1 with option 0x200
constexpr size_t PAIR_B1 = 212;    // the two value bytes
constexpr size_t PAIR_B2 = 213;
constexpr size_t CAP = 214; // the capacity byte, where the array takes it
} // namespace parm_ldevprov
