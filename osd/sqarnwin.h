// Windows device layer sqarnwin: disks, adapters, volumes, DOS device names, mount points,
// child processes with piped output, and the INQUIRY-based recognition of array volumes.
//
// Divisions (one source file each):
//   devices      sqarnwin_dev.cpp   the device handle and the emulated device calls
//                                   (CreateFile, DeviceIoControl, ReadFile, flush, volume
//                                   information, DOS names), behind a replaceable call table
//   pass-through sqarnwin_scsi.cpp  SCSI pass-through: SG_IO, or the frame protocol of a
//                                   simulated disk (sqarnwin_frame.h)
//   inquiry      sqarnwin_inq.cpp   sdev_inq83, the storage-property fallback, rdcmdsig
//   pipes        sqarnwin_pipe.cpp  child processes with piped output, console echo
//   mounts       sqarnwin_mnt.cpp   mount-point lists, DOS-name list and iterator, mount and
//                                   unmount
//   volumes      sqarnwin_vol.cpp   drive, adapter and volume queries, volume control
//   drives       sqarnwin_drv.cpp   drive-name expansion, command-device lookup
//
// Only this layer knows where the emulated devices live below the emulation root:
//   \\.\PhysicalDriveN, other \\.\NAME   devices/NAME   (a socket of a simulated disk, a
//                                                         symlink to a Linux device, or a
//                                                         regular file used as a disk image)
//   \\.\scsiN:                           adapters/scsiN (description of the adapter)
//   \\.\X:, \\.\Volume{...}              the volume that dosdevices/NAME names; its
//                                         description is volumes/<key>, its lock file
//                                         volumes/<key>.lock (key: the NT target less
//                                         "\Device\", each '\' as '#')
//   mountvol.exe's mount table           mounts/table
// The description formats are in standin/SCENARIO.md (section "Disks and volumes").
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/general.h" // argrec

// ---------------------------------------------------------------------------------------
// Device handles and the emulated device calls

struct wdev; // an open device; null for none (INVALID_HANDLE_VALUE)

constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t FILE_SHARE_READ = 1;
constexpr uint32_t FILE_SHARE_WRITE = 2;
constexpr uint32_t FILE_FLAG_NO_BUFFERING = 0x20000000u;

// Control codes (the Windows values).
constexpr uint32_t IOCTL_SCSI_PASS_THROUGH = 0x0004D004u;
constexpr uint32_t IOCTL_SCSI_GET_INQUIRY_DATA = 0x0004100Cu;
constexpr uint32_t IOCTL_SCSI_GET_ADDRESS = 0x00041018u;
constexpr uint32_t IOCTL_SCSI_RESCAN_BUS = 0x0004101Cu;
constexpr uint32_t IOCTL_STORAGE_FIND_NEW_DEVICES = 0x002D4818u;
constexpr uint32_t IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400u;
constexpr uint32_t IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000u;
constexpr uint32_t FSCTL_LOCK_VOLUME = 0x00090018u;
constexpr uint32_t FSCTL_UNLOCK_VOLUME = 0x0009001Cu;
constexpr uint32_t FSCTL_DISMOUNT_VOLUME = 0x00090020u;

// DefineDosDevice flags.
constexpr uint32_t DDD_RAW_TARGET_PATH = 0x1;
constexpr uint32_t DDD_REMOVE_DEFINITION = 0x2;

// SCSI_PASS_THROUGH as the 32-bit platform lays it out.
constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;
constexpr uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;
struct SCSI_PASS_THROUGH {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint8_t pad_[3];
    uint32_t DataTransferLength;
    uint32_t TimeOutValue; // seconds
    uint32_t DataBufferOffset;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};
static_assert(sizeof(SCSI_PASS_THROUGH) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 28);

struct SCSI_ADDRESS {
    uint32_t Length;
    uint8_t PortNumber;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
};
static_assert(sizeof(SCSI_ADDRESS) == 8);

// SCSI_ADAPTER_BUS_INFO: a bus count byte, then per bus (from byte 4) 8 bytes: logical
// units, initiator id, 2 bytes pad, the offset of the first SCSI_INQUIRY_DATA entry.
struct SCSI_BUS_DATA {
    uint8_t NumberOfLogicalUnits;
    uint8_t InitiatorBusId;
    uint8_t pad_[2];
    uint32_t InquiryDataOffset;
};
static_assert(sizeof(SCSI_BUS_DATA) == 8);
constexpr size_t SCSI_BUSINFO_BUSES = 4; // offset of the first SCSI_BUS_DATA
struct SCSI_INQUIRY_DATA {
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t DeviceClaimed;
    uint32_t InquiryDataLength;
    uint32_t NextInquiryDataOffset;
    uint8_t InquiryData[1];
};
static_assert(offsetof(SCSI_INQUIRY_DATA, InquiryData) == 12);
constexpr size_t SCSI_INQ_HDR = 12;

// STORAGE_PROPERTY_QUERY and its answers.
constexpr uint32_t StorageDeviceProperty = 0;
constexpr uint32_t StorageDeviceIdProperty = 2;
constexpr uint32_t PropertyStandardQuery = 0;
struct STORAGE_PROPERTY_QUERY {
    uint32_t PropertyId;
    uint32_t QueryType;
    uint8_t AdditionalParameters[4];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);
// STORAGE_DEVICE_DESCRIPTOR: raw properties length at 32, raw properties from 36.
constexpr size_t SDD_RAWLEN = 32;
constexpr size_t SDD_RAW = 36;
// STORAGE_DEVICE_ID_DESCRIPTOR: identifier count at 8, identifiers from 12; each
// STORAGE_IDENTIFIER: code set 0, type 4, size 8 (16-bit), next offset 10 (16-bit),
// association 12, the identifier bytes from 16.
constexpr size_t SDID_COUNT = 8;
constexpr size_t SDID_FIRST = 12;
constexpr size_t SID_HDR = 16;

// VOLUME_DISK_EXTENTS: count at 0, extents of 24 bytes from 8 (disk number at 0, starting
// offset at 8, length at 16).
constexpr size_t VDE_FIRST = 8;
constexpr size_t VDE_SIZE = 24;
constexpr int VDE_MAX = 1024;
constexpr size_t VDE_BUFSZ = VDE_FIRST + VDE_SIZE * VDE_MAX; // 24584

// The calls that the device layer's failures branch on, replaceable by tests. Each keeps
// the Windows contract: a failure returns 0 (null for open) with the last error set.
struct wdev_calls {
    wdev *(*open)(const char *name, uint32_t access, uint32_t share, uint32_t flags);
    int (*close)(wdev *h);
    int (*ioctl)(wdev *h, uint32_t code, const void *in, uint32_t inlen, void *out, uint32_t outlen,
                 uint32_t *returned);
    int (*seek)(wdev *h, int64_t offset);
    int (*read)(wdev *h, void *buf, uint32_t len, uint32_t *got);
    int (*flush)(wdev *h);
};
extern wdev_calls sqw_calls;           // the table in force
extern const wdev_calls sqw_hostcalls; // the emulation's own calls
void sqw_calls_reset();                // back to sqw_hostcalls

// The Windows-named entry points go through sqw_calls. CreateFileDev is CreateFileA for a
// device, SetDevPointer its SetFilePointer from the start.
[[nodiscard]] wdev *CreateFileDev(const char *name, uint32_t access, uint32_t share, uint32_t flags);
int CloseDev(wdev *h);
[[nodiscard]] int DeviceIoControl(wdev *h, uint32_t code, const void *in, uint32_t inlen, void *out,
                                  uint32_t outlen, uint32_t *returned);
[[nodiscard]] int SetDevPointer(wdev *h, int64_t offset);
[[nodiscard]] int ReadDev(wdev *h, void *buf, uint32_t len, uint32_t *got);
[[nodiscard]] int FlushFileBuffers(wdev *h);
// The file position of a disk handle (-1 for none), and a write of len bytes there that
// advances it: the unbuffered file access to a command device beside ReadDev.
int64_t GetDevPointer(const wdev *h);
[[nodiscard]] int WriteDev(wdev *h, const void *buf, uint32_t len, uint32_t *written);

// Volume information of a root path ("C:\", "C:\mnt\data\"); 1, or 0 with the last error.
int GetVolumeInformationA(const char *root, char *label, uint32_t labelsz, uint32_t *serial, char *fsname,
                          uint32_t fssz);
int SetVolumeLabelA(const char *root, const char *label);
// QueryDosDeviceA: the target of name, or for null the whole list of names (each
// zero-terminated, the list ending in one more 0). Returns the bytes stored, 0 on failure
// (ERROR_FILE_NOT_FOUND, ERROR_INSUFFICIENT_BUFFER).
uint32_t QueryDosDeviceA(const char *name, char *buf, uint32_t size);
int DefineDosDeviceA(uint32_t flags, const char *name, const char *target);

// The mount table that the mountvol stand-in keeps: (mount point "X:\dir\", volume name
// "\\?\Volume{...}\") pairs. mnttab_read returns the count stored (at most max), -1 when
// the table cannot be read; a missing table is empty.
struct mnttab_ent {
    char mpoint[260];
    char volume[128];
};
int mnttab_read(mnttab_ent *ents, int max);
[[nodiscard]] int mnttab_write(const mnttab_ent *ents, int n);

// The SCSI pass-through below DeviceIoControl, one call for every kind of disk:
// (handle, CDB, direction, buffer, time-out) -> SCSI status and sense. Returns 1, or 0 with
// the last error (ERROR_NOT_READY, ERROR_SEM_TIMEOUT, ERROR_INVALID_FUNCTION, ...).
struct scsi_cmd {
    const uint8_t *cdb;
    uint8_t cdblen;
    uint8_t dir; // SCSI_IOCTL_DATA_*
    uint8_t *data;
    uint32_t datalen; // in: buffer size; out: bytes moved
    uint32_t timeout_ms;
    uint8_t status;     // out
    uint8_t sense[255]; // out
    uint8_t senselen;   // in: room; out: bytes stored
};
extern int (*sqw_scsi)(wdev *h, scsi_cmd *c); // replaceable by tests
int sqw_scsi_host(wdev *h, scsi_cmd *c);

// ---------------------------------------------------------------------------------------
// Inquiry and array recognition

struct sdev_info {
    uint8_t cmddev; // 1 when the product's first word ends with "-CM"
    char vendor[9];
    char product[17];
    int32_t serial;
    int32_t ldev; // 0 to 65279
    char port[13];
    uint8_t attr[4]; // INQUIRY bytes 52 to 55
    int32_t extflag; // 1 when ext was taken
    uint8_t ext[7];  // INQUIRY bytes 96 to 102
    uint8_t muflag;  // 1 when mun was taken
    uint16_t mun;    // INQUIRY bytes 122 (high) and 123 (low)
};

// The failure value of sdev_inq83 for a device given by number.
#define SDEV_NODEV (reinterpret_cast<sdev_info *>(-1))

sdev_info *sdev_inq83(int page83, int verbose, int drive, const char *name);
int getstdprop(wdev *h, uint8_t *data);
int getidprop(wdev *h, uint8_t *data);
int32_t rdcmdsig(const char *name);

// The readers of sdev_inq83 on answer bytes already in hand (tests, fuzz targets).
// Return 1 with *info filled, 0 for a null result, -1 for the LDEV range failure; a
// standard answer that asks for a page 83h pass returns 2.
int sdev_parse_std(const uint8_t *data, size_t len, int verbose, sdev_info *info);
int sdev_parse_83(const uint8_t *data, size_t len, int verbose, sdev_info *info);

// ---------------------------------------------------------------------------------------
// Child processes with piped output

struct pipe_file {
    int fd;  // the pipe's read end
    int pos; // next byte to deliver
    int lim; // bytes held
    unsigned char data[4100];
};

pipe_file *pipe_spawn(int *hproc, const char *cmdline, const char *const *extra_env);
int pipe_getc(pipe_file *pf);
argrec *pipe_getargs(pipe_file *pf, const char *name, argrec *rec);
int pipe_close(int hproc, pipe_file *pf);
int pipe_system(const char *cmdline);
// The same from an argument vector (the device layer's own mountvol.exe calls).
int pipe_system_argv(const char *const *argv);
int mrgenv(const char *const *extra, const char **dest);
int setconecho(int off);

// ---------------------------------------------------------------------------------------
// Mount points and DOS device names

void scanmntvol();
void freemntvol();
const char *nxtmntvol(char letter, const char *prev);
const char *findmntvol(const char *mpoint);
uint32_t qrydosdev(const char *name, char *buf, uint32_t size);
uint32_t qrydospath(const char *path, char *buf, uint32_t size);
[[nodiscard]] wdev *opendev(const char *name, uint32_t access, uint32_t share, uint32_t flags);
int finddosdev(const char **state, const char *prefix, char *result, int size);
int findLDMobj(const char **state, const char *ntpath, const char *last, char *name, char *target);
int defdosdev(uint32_t flags, const char *name, const char *target);
// Drops the cached DOS-name list (before a rescan, after a mount or unmount).
void dosdev_drop();

// ---------------------------------------------------------------------------------------
// Drive, adapter and volume queries

constexpr size_t SQW_INQCACHE = 399428;

struct volinfo {
    char label[100];
    uint32_t serial;
    char fsname[10];
};

const char *devname_short(const char *ntname);
int setioctl(const char *name, int op);
int isfixdrive(int fixonly, int drive);
const char *qrydrive(int fixonly, int drive, const char *name);
int getwindrv();
const char *phtoldrive(const char *ntname);
int setinqinfo(int verbose, int port);
const uint8_t *getinqinfo(int verbose, int port, int path, int target, int lun, int *initiator);
const SCSI_INQUIRY_DATA *nxtinqinfo(int port, int *bus, const SCSI_INQUIRY_DATA *prev, int *initiator);
#define SCSI_ADDR_NODEV (reinterpret_cast<SCSI_ADDRESS *>(-1))
SCSI_ADDRESS *getscport(int verbose, int drive);
volinfo *getvolfmt(int verbose, int drive, const char *path);
int setvollbl(int drive, const char *label);

// Loads the adapter cache from answer bytes in hand (tests, fuzz targets); the cache then
// holds adapter "\\.\scsi<port>:".
void setinqinfo_raw(int port, const uint8_t *data, size_t len);

// ---------------------------------------------------------------------------------------
// Drive-name expansion and command-device lookup

// The expander's state: mode 1 to read the name as a number or range (2 after the first
// call), 0 to read it as a DOS-name prefix, with the iterator state of finddosdev in dos.
struct fdrv_state {
    int mode;
    const char *dos;
};
constexpr size_t FDRV_DISPSZ = 256; // room of the display-name result
// devpath has 512 bytes, dispname FDRV_DISPSZ.
int finddrive(fdrv_state *state, int *extent, const char *name, char *devpath, char *dispname);
const char *getdskname(const char *devpath);
const char *fntophdr(const char *name);
const char *cmdtophdr(const char *name);
// 1 when the given command-device name selects the device of full name full: a
// case-insensitive prefix that ends where full ends or before a '-' of it, or that itself
// ends in '-'.
int cmdname_selects(const char *given, const char *full);

// ---------------------------------------------------------------------------------------
// Module state (one struct per division in the sources); back to the start of the process.
void sqarnwin_reset();
