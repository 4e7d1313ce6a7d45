// The manager's side of the command-device blocks: building a command block from a request
// (header form, fibre address conversion, serial placement), checking that a reply belongs
// to the block written and accepting it, the error area of a refused command, the release
// block, and reading a system data block into the values the unit records keep.
// The layouts and code tables are in lib/wire/cmdblk.h; the transfers in mgr/cmddev/scsiio.h.
#pragma once
#include <cstdint>

#include "lib/wire/cmdblk.h"

// What the block builder reads of a unit.
struct cmdblk_unit {
    int type = 0;                         // array type: 0, or 1 (1024-byte writes)
    int mixport = 0;                      // non-zero: 12-byte headers for standard codes
    const uint16_t *loop_ports = nullptr; // 256 entries, low byte the port's loop id
};

// What the exchange remembers of the block it wrote, for the reply check.
struct cmdblk_sent {
    uint8_t code = 0; // the code sent (GETCTQMDATA/LK goes as GETCTQMDATA when read back)
    int ext = 0;      // extended header
    int hdrlen = CB_HDR8;
    int parmlen = 504;
    uint8_t hdr[CB_HDR12] = {};
    uint8_t flags = 0; // byte 4 that the reply must give back
    int32_t port = 0;  // P1
    int tid = 0;       // effective target id (0xFFFF: none)
    int lun = 0;       // effective LUN
    int mu = 0;        // MU# low byte
};

// The request changes that precede every exchange: SHOWPAIRP goes as SHOWPAIR, and a
// SHOWPAIR is sent with an all-zero parameter block.
void cmdreq_prepare(cmd_req &rq);

// The loop id that the unit has learnt for port number p1 (its low byte of loop_ports), or
// -3 when p1 mod 10000 lies outside the 256-entry table.
int cmdblk_loopid(const cmdblk_unit &u, int32_t p1);

// True when a standard (8-byte) or 12-byte header carries the effective target id: no
// target (0xFFFF, or -1), which goes as target byte 0xFF, or a target of 0 to 254.
bool cmdblk_tidfits(int tid);
// True when such a header carries the effective LUN whole: 16 bits in a 12-byte header; in an
// 8-byte one 10 bits with a target, and 8 bits without one.
bool cmdblk_lunfits(int hdrlen, int tid, int lun);

// Builds the 512-byte block of a request for a unit, with serial written where the code
// wants it. 0; -3 for a port outside the loop table; -46 for a host-group port (10000 or
// more) that an 8-byte header cannot carry, or for an effective target id or LUN that the
// header form cannot carry whole (sent then holds the header form, target id and LUN).
int cmdblk_build(const cmd_req &rq, const cmdblk_unit &u, int32_t serial, uint8_t *blk, cmdblk_sent *sent);
// The same for the write-only exchange, whose extended headers carry P1, P3, P4 and the
// object number for 0xF5 and 0xF7, and P1, the flags and (0xD2, 0xD3) the object number
// for the other extended codes. It sends the code and the parameters as given: the
// GETCTQMDATA/LK rewriting is the write-then-read exchange's.
int cmdblk_build_wt(const cmd_req &rq, const cmdblk_unit &u, int32_t serial, uint8_t *blk, cmdblk_sent *sent);

// The fibre table in force for a request's table number: -1 the configured one (table 1
// when none is), 0 to 4 and 100 themselves; any other number converts nothing (100).
int cmdblk_fctbl(int32_t t);

// The port and effective LUN that a reply's standard or 12-byte header gives back, and the
// ones it must give back, compared as the reply check compares them.
void cmdblk_rxaddr(const cmdblk_sent &s, int mixport, const uint8_t *reply, int *port, int *lun);
void cmdblk_txaddr(const cmdblk_sent &s, int mixport, int *port, int *lun);
// 0 when the reply's header belongs to the block written, -1 when it does not.
int cmdblk_echo(const cmdblk_sent &s, int mixport, const uint8_t *reply);
// Reply acceptance once the header matches: 0, or the reason it is refused (12 a SHOWPAIR
// reply for another LDEV, 13 a GETLDEV count out of range, 14 a code that answers no data).
int cmdblk_accept(const cmdblk_sent &s, int mixport, const uint8_t *reply);
// Copies the reply's parameter area over the first bytes of the request's block.
void cmdblk_take(const cmdblk_sent &s, const uint8_t *reply, cmd_req &rq);
// Fills the request's error area from the I/O buffer that holds the sense at offset 480.
void cmdblk_errarea(cmd_req &rq, uint32_t unit_serial, const uint8_t *iobuf);
// The release block of a floating command LBA.
void cmdblk_release(uint8_t *blk, uint16_t cmd_lba);

// ---------------------------------------------------------------------------------------
// System data block

// The values of a system data block with the defaults applied, in host byte order except
// serial, the SSID table and the maps, which stay as the block has them.
struct sysdata_info {
    int type = 255; // array type
    int raidtype = 0;
    uint8_t serial[14] = {};
    int level = 0;
    int version = 0;
    uint8_t sdata4[4] = {};
    uint32_t sdata_word = 0;
    int unitnum = 0;
    int maxldev = 0;
    uint8_t ssid_tab[2 * SD_SSIDMAX] = {};
    int ssid_count = 0;
    uint8_t dev_addr[4] = {}; // port, target id, LUN (low byte first)
    uint8_t sdata_limits[8] = {};
    uint16_t cmd_lba = 0;
    int loop_id = 0;
    int cap_protect = 0, cap_6 = 0, cap_5 = 0, cap_grp = 0;
    int maxlun = 0, maxqarn = 0, maxxalf = 0, maxctg = 0, maxjnlg = 0;
    int mixport = 0;
    int slprflag = 0;
    uint8_t slpr_map[32] = {};
    int sdata_val = 0, sdata_val2 = 0, sdata_val3 = 0;
    int used_inst = 0, att_inst = 0, same_inst = 0;
    int sdata_byte = 0;
    uint32_t clock = 0;   // array clock, 0 when not given
    int32_t vserial = -1; // -1: no virtual storage machine
    char ident[13] = {};
};

// Reads a block for a unit whose array type is curtype (255 while unknown). 0, or -8 when
// the block is no system data block.
int sysdata_decode(const uint8_t *blk, int curtype, sysdata_info *out);
// The command LBA when the block leaves it 0: 0x8000, + QARNMINST + 1 when that is set.
uint16_t cmd_lba_default();
// The array's world-wide name from its serial, array type and raid type.
void wwn_build(int32_t serial, int type, int raidtype, uint8_t *wwn);
// The array maker's 24-bit IEEE company identifier in the world-wide names:
// QARNM_COMPANYID (hexadecimal), else 0. Read once.
uint32_t wwn_companyid();
void cmdblk_reset(); // forget the settings read (tests)
