// Internals shared by the divisions of the device layer (sqarnwin_*.cpp) and its tests:
// the description-file reader, device kinds, the pass-through's byte moves, the module
// resets. Nothing outside osd/ and the tests includes this.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct wdev;

// One line of a description file: "keyword key=value key="value" ...".
struct desc_rec {
    std::string keyword;
    std::vector<std::pair<std::string, std::string>> attrs;
    const std::string *get(const char *key) const;
    // Decimal or 0x hexadecimal; def when absent or not wholly a number.
    int64_t num(const char *key, int64_t def) const;
};
int desc_parse(const std::string &text, std::vector<desc_rec> &out);
int desc_load(const std::string &path, std::vector<desc_rec> &out); // -1 when unreadable
// Hex text (pairs of digits, ':' '.' '_' ignored) to at most max bytes; -1 when malformed.
int hex_decode(const std::string &hex, std::vector<uint8_t> &out, size_t max);

// The key of a volume's description and lock file from its NT target.
std::string vol_key(const char *target);
struct vol_extent {
    int disk;
    int64_t offset;
    int64_t length;
};
int vol_extents(const std::string &key, std::vector<vol_extent> &ext);

// The SCSI_ADAPTER_BUS_INFO answer of adapter port, built from its description.
int adapter_businfo(int port, uint8_t *out, uint32_t outlen, uint32_t *used);

enum wdev_kind_t { WDEV_SOCK = 1, WDEV_LINUX, WDEV_FILE, WDEV_ADAPTER, WDEV_VOLUME };
int wdev_kind(const wdev *h);
int wdev_fd(const wdev *h);
bool wdev_is_sg(const wdev *h);
// Closes the connection of a simulated disk whose reply stream is out of step.
void wdev_broken(wdev *h);

// Reads len bytes at a byte offset of a disk (socket frame, Linux device or image file).
int sqw_read_at(wdev *h, int64_t off, void *buf, uint32_t len, uint32_t *got);
[[nodiscard]] int sqw_write_at(wdev *h, int64_t off, const void *buf, uint32_t len);

void sqw_inq_reset();
void sqw_mnt_reset();
void sqw_vol_reset();
void sqw_drv_reset();
