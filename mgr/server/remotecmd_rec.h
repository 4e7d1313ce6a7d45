// The serving side's record of the remote commands it carried out, on the disk: an append log
// of entries, each flushed before the caller goes on, and rewritten whole (a new file flushed,
// then renamed over the old one, the folder flushed) once it has grown well past what it
// holds, or when the caller writes its memory whole again after a failure.
//
// The file starts with a header line of its own; each entry carries its length and a check
// sum. The bytes behind the last entry that reads whole are an entry cut short (the manager
// or its host stopped between the entry's write and its flush): nothing was done on it, and
// it is dropped, whatever the bytes hold, when no entry that reads whole starts within them.
// Anything else that does not read (another file, a damaged entry with a whole one behind it)
// makes the whole file unreadable.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lib/mgraddr.h"

// Kinds of entries.
constexpr uint8_t RCMDREC_RUN = 1;   // a run of the requester (its tag) began
constexpr uint8_t RCMDREC_REQ = 2;   // a request (id) is handed to the local command path
constexpr uint8_t RCMDREC_ANS = 3;   // its answer (data), about to be sent
constexpr uint8_t RCMDREC_FLOOR = 4; // the requester forgot every id up to id

struct rcmdrec_entry {
    uint8_t kind = 0;
    mgr_sockaddr from{};
    int32_t tag = 0;
    int32_t id = 0;
    std::vector<uint8_t> data;
};

constexpr int RCMDREC_OK = 0;
constexpr int RCMDREC_UNREADABLE = 1; // a foreign or damaged file, left as it is
constexpr int RCMDREC_FAILED = -1;    // the file cannot be opened, made or written
constexpr int RCMDREC_GONE = -2;      // its path no longer names the open file

// Opens the record at path (a Windows name), made when missing, and reads its entries into
// out. RCMDREC_OK (a cut entry at the end dropped from the file), RCMDREC_UNREADABLE (the
// file is not opened) or RCMDREC_FAILED; why in *why.
int rcmdrec_open(const char *path, std::vector<rcmdrec_entry> &out, std::string *why);
// Appends one entry and flushes it; 0, RCMDREC_FAILED (the file then counts as closed) or
// RCMDREC_GONE (nothing written: the file was removed or replaced, or an older copy was
// written over it in place, which its size tells).
int rcmdrec_append(const rcmdrec_entry &e);
// True when the appended entries since the last rewrite are many more than the record holds.
bool rcmdrec_wants_rewrite(size_t held);
// Writes entries as the whole record in a new file, flushed, and renames it over the record;
// 0, or -1 (the old record stays and is appended to).
int rcmdrec_rewrite(const std::vector<rcmdrec_entry> &entries);
// Flushes after each write, as by default; off for the tests whose point is not the disk.
void rcmdrec_flushes(bool on);
// True while a record is open.
bool rcmdrec_isopen();
void rcmdrec_close();
