// The pair-event commands: the command record, the option state and the four callbacks
// that the framework (cmd/ctlmain.h) drives, and the command bodies they run.
//
// Two command records live for the whole process: evt_cmd[0] describes the command's
// target, evt_cmd[1] the second group of siteyield (the options -gs, -ds, -dgs).
#pragma once
#include <cstddef>
#include <cstdint>

struct auth_unit;

// Command codes, chosen by the program name (wholly lower or wholly upper case).
enum : uint32_t {
    EVT_UNKNOWN = 0,
    EVT_DUOEXPECT = 1,
    EVT_DUOWATCH = 2,
    EVT_DUOPROBE = 3,
    EVT_DUOFRESH = 4,
    EVT_SITEGRAB = 5,
    EVT_DUODRAIN = 6,
    EVT_SITEYIELD = 7,
};

// Option bits of evt_cmdrec::flags.
enum : uint32_t {
    EVT_F_GROUP = 0x1,          // -g: a group name is given
    EVT_F_DEV = 0x2,            // -d: a pair volume, device or Seq#/LDEV# is given
    EVT_F_STATUS = 0x10,        // -s/-ss with status words
    EVT_F_TIMEOUT = 0x20,       // -t: a time-out (and interval) is given
    EVT_F_RMTCHK = 0x40,        // -c: remote-volume check
    EVT_F_SVOLTKO = 0x80,       // -S: S-VOL takeover
    EVT_F_ALLSND = 0x100,       // -allsnd
    EVT_F_RESEVT = 0x200,       // -resevt
    EVT_F_NOWAIT = 0x400,       // -nowait, -nowaits
    EVT_F_LOCAL = 0x800,        // -l (duoexpect and sitegrab)
    EVT_F_ENC1 = 0x1000,        // -s of duoprobe without status words (USE_OLD_VCHK)
    EVT_F_ENC2 = 0x2000,        // -ss of duoprobe without status words
    EVT_F_QMARKER = 0x4000,     // -m: a Q-Marker is given
    EVT_F_FQ = 0x8000,          // -fq: report the remaining Q-Marker count
    EVT_F_DEVGRP = 0x10000,     // -dg: act on the whole group holding the device
    EVT_F_SEQLDEV = 0x20000,    // the -d values are Seq# and LDEV#, not a name
    EVT_F_PJID = 0x100000,      // -jp
    EVT_F_SJID = 0x200000,      // -js
    EVT_F_SVOLTKO2 = 0x400000,  // -SS: the second S-VOL takeover form
    EVT_F_SVOLSIDE = 0x10000000 // -ss with status words, -nowaits: status on the S-VOL side
};

// Target kinds (set by execute).
enum : int32_t { EVT_TK_NONE = 0, EVT_TK_GROUP = 1, EVT_TK_PAIRVOL = 2 };

constexpr int EVT_MUNMAP_BYTES = 9; // 72 bits: MU# m is bit m (in-system) or m + 64 (remote)
constexpr int EVT_GROUP_LEN = 32;   // at most 31 characters
constexpr int EVT_PAIRVOL_LEN = 64; // at most 63 characters

// The command record: 188 bytes, laid out as the system keeps it. The authentication table
// reference is a 32-bit id (0 = none), resolved with evt_auth(); it is never an address.
struct evt_cmdrec {
    uint32_t command; // command code
    uint32_t flags;   // EVT_F_* bits
    int32_t tkind;    // target kind, EVT_TK_*
    uint8_t copymode; // bit 0 set: in-system copy (NEXALF), clear: remote (QARN)
    uint8_t doptmode; // bit 0 set: MU# words of -d count as in-system MU#s
    uint8_t rsv0[2];
    uint32_t authid;                  // authentication table id; see evt_auth()
    int32_t mun;                      // MU# from -F: 0..63 in-system, 64+n remote, -1 none
    char group[EVT_GROUP_LEN];        // -g / -gs
    char pairvol[EVT_PAIRVOL_LEN];    // -d name or device text
    int32_t serial;                   // Seq# of -d
    int32_t ldev;                     // LDEV# of -d, 0..65279
    int32_t lastmun;                  // the last MU# word read by -d (0 when none)
    uint8_t munmap[EVT_MUNMAP_BYTES]; // bit b in byte b/8 under the mask 1 << (b % 8)
    uint8_t rsv1[3];
    int32_t unitid;   // -u, -1 when not given
    int32_t msgon;    // 0 after -nomsg
    uint32_t wstatus; // OR of the status-row masks of -s/-ss
    int32_t timeout;  // ticks of 10 ms, -1 not given
    int32_t interval; // ticks of 10 ms, -1 not given
    int32_t qm_inc;   // Q-Marker Inc# (first two hex digits of -m)
    uint32_t qm_seq;  // Q-Marker Seq# (last eight hex digits of -m)
    // Copies from the volume-check reply.
    int32_t status; // status bits
    uint8_t attr;   // VATTR_SMPL, VATTR_PVOL, VATTR_SVOL (lib/names.h)
    uint8_t fence;  // fence code
    uint8_t pace;   // copy pace plus 128
    uint8_t ctgid;
    uint8_t minap;   // MINAP plus 1
    uint8_t blocked; // bit 0: an LDEV is blocked
    uint8_t jid;     // the volume's journal id (JV kind)
    // Options again.
    uint8_t pjid;     // -jp
    uint8_t sjid;     // -js
    uint8_t volflags; // reply copy: volume flag byte
    uint8_t rsv2[2];
};
static_assert(sizeof(evt_cmdrec) == 188);
static_assert(offsetof(evt_cmdrec, authid) == 16);
static_assert(offsetof(evt_cmdrec, group) == 24);
static_assert(offsetof(evt_cmdrec, pairvol) == 56);
static_assert(offsetof(evt_cmdrec, serial) == 120);
static_assert(offsetof(evt_cmdrec, munmap) == 132);
static_assert(offsetof(evt_cmdrec, unitid) == 144);
static_assert(offsetof(evt_cmdrec, timeout) == 156);
static_assert(offsetof(evt_cmdrec, status) == 172);
static_assert(offsetof(evt_cmdrec, volflags) == 185);

// The two records: [0] the target, [1] the second group of siteyield.
extern evt_cmdrec evt_cmd[2];

// Option state: the parked result (the first non-zero code wins) and whether any option
// other than -h, -x, -I... and -nomsg was given. Select clears both.
extern int evt_optrc;
extern int evt_optgiven;

// Tests of the MU# map.
inline bool evt_munbit(const evt_cmdrec *r, int b)
{
    return b >= 0 && b < EVT_MUNMAP_BYTES * 8 && (r->munmap[b / 8] & (1u << (b % 8))) != 0;
}

// The authentication table of the process: evt_setauth stores it (null clears) and puts its
// id into the record; evt_auth gives it back for a record (null when none).
void evt_setauth(evt_cmdrec *r, auth_unit *table);
auth_unit *evt_auth(const evt_cmdrec *r);

// The callbacks handed to ctl_run.
int evt_selcmd(const char *prog, int *mode);
int evt_option(int argc, char **argv, int *mode);
int evt_execute(const char *prog, int *mode);
void evt_finish(const char *prog, int result, int *mode);

// The command code of a program name (EVT_UNKNOWN for any other name).
uint32_t evt_cmdcode(const char *prog);
// Prints the usage of the selected command to standard output (while messages are on).
void evt_usage(const char *prog);
// A number word of the command line: base 10 when it starts with '0' and a digit (after an
// optional sign), otherwise automatic base ("0x" hexadecimal); -1 when not wholly a number.
int evt_numword(const char *text);

// Resets the records and the option state (tests).
void evt_reset();

// Command bodies, called by execute with the program name and evt_cmd[0]; each returns the
// command's result (0, a positive code of the command, or a negative exit code). Execute
// has connected, started the debug package, authenticated (evt_auth(r) is the table) and
// passed the group and array gates (all but duowatch) before it calls a body.
int evt_volreq(const char *prog, evt_cmdrec *r);           // duoexpect, duoprobe
int evt_expect(const char *prog, evt_cmdrec *r);           // duoexpect: evt_volreq, once more after -24
int evt_syncwait(const char *prog, evt_cmdrec *r);         // duodrain
int evt_monitor(const char *prog, evt_cmdrec *r);          // duowatch
int evt_curchk(const char *prog, evt_cmdrec *r, int mode); // duofresh (mode 0)
int sitegrab_run(const char *prog, evt_cmdrec *r);         // sitegrab
int siteyield_run(const char *prog, evt_cmdrec *r);        // siteyield (also reads evt_cmd[1])

// The drive mapping of a -d drive text ("Harddisk3", "\\?\...\Dsk3"): on success the text
// becomes the inquiry's port-name text (at most 63 characters; the buffer holds 64) and
// serial and LDEV are set; 0, or -29 with its message. rec: the device-search record of
// the drive mapping, or null (execute passes null).
struct dev_search;
int drive2ldev(char *drive, int32_t *serial, int32_t *ldev, dev_search *rec);
