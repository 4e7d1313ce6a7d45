// Platform layer sqarnfl, private files: the open of a file that holds one user's login
// state (the certified user files). Unlike osd_open it never follows a link in the last
// component, creates with the owner's read and write bits only, and refuses a directory
// that others may write into unless it is sticky, so that no other user can plant, swap or
// read the file. The descriptor is an ordinary osdfile of osd/sqarnfl.h.
#pragma once
#include "osd/sqarnfl.h"

// flags: OSD_O_RDONLY to read an existing file, or OSD_O_CREAT | OSD_O_TRUNC to write it
// anew (OSD_O_WRONLY / OSD_O_RDWR are implied by the creation flags). 0, or -1 with the
// failure recorded in the debug package's error record (a missing file records nothing
// and sets the last error 2, so that callers can treat it as absent without a report).
[[nodiscard]] int osd_open_private(const char *path, int flags, osdfile *f);
