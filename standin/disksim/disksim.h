// The simulated disks: emulated physical drives that answer the frame protocol of the
// device layer (osd/sqarnwin_frame.h) on sockets under devices/, with the description files
// of adapters, volumes, DOS names and mount points that the device layer reads. Built from
// the scenario keywords "disk" and "volume" (standin/SCENARIO.md). Tests link it in-process
// and serve on a thread; the disksim program serves it for other processes.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "osd/sqarnwin_frame.h"
#include "standin/scenario.h"

enum dsk_fault_kind { DSK_OK = 0, DSK_NOTREADY, DSK_CHECK, DSK_NOANSWER };

struct sim_model;

// A fault injected into the block transfers (READ(10), WRITE(10)) of a command device.
enum dsk_inject_kind {
    DSK_INJ_NONE = 0,
    DSK_INJ_SENSE,   // CHECK CONDITION with the sense key and ASC
    DSK_INJ_BUSY,    // status BUSY
    DSK_INJ_QFULL,   // status QUEUE FULL
    DSK_INJ_SELTMO,  // selection time-out (the device is not connected)
    DSK_INJ_UNKNOWN, // a status the transfers do not know (RESERVATION CONFLICT)
    DSK_INJ_SHORT,   // a read that moves half the bytes
    DSK_INJ_ECHO,    // a command reply whose header does not echo the command
};
struct dsk_inject {
    int kind = DSK_INJ_NONE;
    uint8_t key = 0, asc = 0;
    int count = -1; // transfers still to fault, -1 every one
    int on = 0;     // the transfers it applies to: 0 both, 1 reads, 2 writes
};

struct dsk_disk {
    int drive = -1;             // \\.\PhysicalDriveN
    std::vector<uint8_t> inq;   // standard INQUIRY answer
    std::vector<uint8_t> vpd83; // page 83h answer
    int fault = DSK_OK;         // applies to SCSI frames
    uint8_t sense_key = 0, asc = 0, ascq = 0;
    int adapter = 0, bus = 0, path = 0, target = 0, lun = 0;
    bool claimed = true;
    std::map<uint64_t, std::array<uint8_t, 512>> blocks; // blocks that hold data
    uint64_t scsi_frames = 0;                            // SCSI frames answered or dropped
    int sigtype = 0;                                     // dsk_sig of its system data block
    // A command device of an array of the model (dsk_attach_model): its blocks at the
    // system data LBAs are the array's system data blocks, and a block written elsewhere is
    // a command block that the model executes (standin/disksim/arrayhost.cpp).
    sim_model *model = nullptr;
    uint32_t array = 0;                                   // the array's serial, 0 for none
    // The reply of each command block, by the connection that wrote it and the command LBA:
    // an array answers a host's read with that host's own reply, so that a second host on
    // the same instance's LBA (a tool beside a running manager) cannot take another's.
    std::map<std::pair<uint64_t, uint64_t>, std::array<uint8_t, 512>> replies;
    std::set<uint64_t> lost;                              // command LBAs whose answer is lost
    dsk_inject inject;
    uint64_t io_frames = 0;    // READ(10)/WRITE(10) frames that reached it
    uint64_t injected = 0;     // of those, answered with the injected fault
    uint64_t commands = 0;     // command blocks executed
    uint64_t releases = 0;     // release blocks written at a system data LBA
    uint16_t released_lba = 0; // the command LBA the last one released
};

struct dsk_volume {
    std::string name;                // "Volume{...}"
    std::string target;              // "\Device\HarddiskVolume2"
    char letter = 0;                 // drive letter, 0 for none
    std::vector<std::string> mounts; // "C:\mnt\data\"
    std::string label, fs = "NTFS";
    uint32_t serial = 0;
    bool writeprotect = false;
    bool described = true; // false: no volume record (no file system information)
    struct ext {
        int disk;
        int64_t offset, length;
    };
    std::vector<ext> extents;
};

struct disksim {
    std::vector<dsk_disk> disks;
    std::vector<dsk_volume> volumes;
    std::map<int, int> initiators; // adapter -> initiator id
    // Serving
    std::vector<int> listen_fds; // one per disk, in disks order
    // The socket files bound, each with its inode, removed at the stop while still the
    // ones bound (a later host's socket at the same name is left alone).
    std::vector<std::pair<std::string, unsigned long>> bound;
    int wake[2] = {-1, -1};
    std::thread server;
    std::atomic<bool> stop{false};
};

// The system data block signature kinds of a command device.
enum dsk_sig { DSK_SIG01 = 0, DSK_SIGZM, DSK_SIGBAD };

// Builds the model from the scenario's "disk" and "volume" records. 0, or -1 with *err.
int dsk_load(const scenario &s, disksim &sim, std::string *err);
// Builds one disk's answers from a "disk" record (exposed for tests).
int dsk_make_disk(const scn_record &r, dsk_disk &d, std::string *err);
// Writes the command-device system data block (block F001h) of a disk.
void dsk_set_sysdata(dsk_disk &d, int sig, int32_t serial);

// Makes every command device whose system data serial names an array of the model that
// array's command device. Returns the number of devices attached.
int dsk_attach_model(disksim &sim, sim_model *model);
// The answer of an array's command device (standin/disksim/arrayhost.cpp): 1 answered,
// -1 a request that the plain disk answers. An array that is down answers the time-out
// error at once.
int ah_answer(dsk_disk &d, const frm_req &rq, const uint8_t *data, std::vector<uint8_t> &out,
              uint64_t initiator = 0);
// Drops the replies kept for a connection that has closed.
void ah_forget(dsk_disk &d, uint64_t initiator);
// The system data block that an array presents to an instance (-1: none) on a device.
void ah_sysdata(const dsk_disk &d, int inst, uint8_t *blk);
// Frame reply bytes (the disk layer's encoder, shared with the array host).
void dsk_rsp(std::vector<uint8_t> &out, uint32_t winerr, uint8_t status, const std::vector<uint8_t> &sense,
             const std::vector<uint8_t> &data);

// The serial that a disk's system data block names, 0 for none.
uint32_t dsk_sysdata_serial(const dsk_disk &d);

// The first drive number tried for a command device that the scenario does not describe.
constexpr int DSK_FIRST_CMDDRIVE = 900;

// The command devices of the arrays that no disk of `described` serves as their command
// device, taken in the order of `serials` (arrays the model does not know are skipped): one
// per name of the array's `cmddev` (one when it has none), at the drive that a
// "\\.\PhysicalDriveN" name gives when that drive is free, else at the first free drive
// from DSK_FIRST_CMDDRIVE on, all on the given adapter. A drive is free when no disk of
// `described` and no device chosen before holds it and `usable` accepts it. Appends the
// devices to `out` and puts, per array, the names of the drives chosen (comma-separated, as
// its qarnm.conf names them) into `drives`. 0, or -1 with *err.
int dsk_cmddevs(const disksim &described, const sim_model &m, const std::vector<uint32_t> &serials, int adapter,
                const std::function<bool(int)> &usable, std::vector<dsk_disk> &out,
                std::map<uint32_t, std::string> &drives, std::string *err);

// The disks of the scenario (dsk_load), with `arrays` also a command device for every array
// of the model that no disk record describes (dsk_cmddevs over every array, on the adapter
// after the described disks'), each array's command device answering from `model`: what
// the array host (disksim -a) serves. 0, or -1 with *err.
int dsk_host_load(const scenario &s, sim_model &model, bool arrays, disksim &sim, std::string *err);

// Writes the DOS names, adapter, volume and mount descriptions below the emulation root.
int dsk_publish(disksim &sim);
// Binds devices/PhysicalDriveN for every disk and serves them on a thread.
int dsk_serve_start(disksim &sim);
void dsk_serve_stop(disksim &sim);

// One request frame to its reply bytes; false when the disk gives no answer.
bool dsk_answer(dsk_disk &d, const frm_req &rq, const uint8_t *data, std::vector<uint8_t> &out,
                uint64_t initiator = 0);
