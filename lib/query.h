// Query requests of type 9 (L_RDEVT): the client calls that
// ask the manager for the group of an LDEV, unit ids and unit information, group
// information, the walk over all groups, device-file registration, and the check that the
// logins permit the resource group of every device of a group.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/qarnmdc.h"
#include "lib/wire/rdevt.h"

struct auth_unit;

// Unit information of cm_getunitid and cm_getunitinfo.
struct unit_info {
    int32_t atype;
    int32_t micro;
    int32_t rmu;
    int32_t imu;
    int32_t maxlun;
    int32_t maxldev;
    int32_t blockval;
    int32_t serial; // cm_getunitinfo only
    uint32_t capword;
    uint8_t blockbyte;
    uint8_t unitkind; // cm_getunitinfo only
    uint16_t rsgid;   // cm_getunitinfo only
};

// Group information of cm_getgrpinfo and cm_nextgrp.
struct grp_info {
    int32_t atype;
    int32_t micro;
    int32_t rmu;
    int32_t imu;
};

// group and pvol out: 32 bytes each.
int cm_getgrpdev(const uint8_t *mumap, int unitid, int serial, int ldev, char *group, char *pvol);
int cm_getunitid(int serial, int ldev, unit_info *info);
int cm_getunitinfo(int copykind, int unitid, int port, unit_info *info);
int cm_getgrpinfo(const char *group, grp_info *info);
int cm_nextgrp(int32_t *cursor, char *group, grp_info *info);
// path: in/out, at least 64 bytes when empty (asks for the registered file).
int cm_getgrpfile(int mu, char *path, int unitid, int serial, int ldev, char *group, const uint8_t **record,
                  const uint8_t **mumap);
// units: the process's authentication table (lib/auth.h) or null; its entry count is
// auth_count(). A unit id outside the table gives -37.
int cm_chkgrpdev(const auth_unit *units, int whole, const char *group, const char *pvol);
// The same with an explicit entry count.
int cm_chkgrpdev_n(const auth_unit *units, int nunits, int whole, const char *group, const char *pvol);
