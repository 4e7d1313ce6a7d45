// Identity texts: program version and banner, host name, user text, process id, the base
// path of the certified user files and the inquiry time-out. Each is computed on first use
// and kept for the process.
#pragma once
#include <cstddef>
#include <cstdint>

struct verrec {
    uint16_t v[4]; // 1, 41, 3, 5; v[2] indexes the release names
};
static_assert(sizeof(verrec) == 8);

const verrec *version_rec();
const char *model_name();
int version_same(const void *eight_bytes);
void version_copy(void *dst);
char *version_fmt(char *buf, const verrec *r); // buf of at least 16 bytes
const char *version_text();
void version_banner(const verrec *r);
// Called by the manager program's start-up (main_mgrsim.cpp's main while it becomes the manager).
void mgr_banner();
void proc_info();
const char *host_name();
const char *user_id_text();
int proc_id();
const char *usrfile_base();
int inq_timeout();
// Each returns its argument unchanged.
void *passthru(void *p);
const char *passthru_str(const char *text);

// The host name rule: cut at the first '.', "Unknown" when empty. out holds 200 bytes.
void host_name_norm(const char *raw, char *out, size_t size);
// Forget every cached value (tests).
void version_reset();
