// Shared by the device sub-commands of -x (cmd/xdev_scan.cpp, cmd/xdev_mount.cpp):
// the range argument, the mount listing, and output that honours -nomsg.
#pragma once

// Reads a range word "N" or "N-M" (any text before the digits is ignored; the two numbers
// in rising order). 0, or -1 when the word holds no digit.
int xdev_range(const char *word, int *first, int *last);

// Lists what is mounted on the drives A: to Z:, a header before every 20 names: the mount
// mode of drivescan_list, whose drive mode is xcmd_drivescan's drivescan_drive.
void drivescan_list_mounts();

// Flushes (sync 1) or unmount-tests (sync 0) drive n or the drive or mount point name (by
// drive), or a volume name (n -1), LDM volume word or physical drive n (not by drive). wait:
// -1 no wait step, 0 a wait step without sleeping, more than 0 ticks to sleep. The flushed
// device's NT target (by drive) or "\\.\" path, null on failure, or the value 1 for a drive
// that holds no disk or file system in the unmount form.
const char *drive_flush(int sync, int bydrive, int n, const char *name, int wait);
// Mounts partition `partition` of disk `disk`, or (partition -1) the volume word, on the
// drive word of drive d: the NT target, or null.
const char *mount_drive(int d, int disk, int partition, const char *volword, const char *word);
// drive_flush's unmount form, then the drive word's definition removed.
const char *umount_drive(int d, const char *word, int wait);
