// Frames and description files, both from outside the device layer: the frame header
// decoders and the description-file reader with its hex decoder, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "osd/sqarnwin_frame.h"
#include "osd/sqarnwin_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= FRM_REQHDR) {
        frm_req r{};
        frm_get_req(data, r);
    }
    if (size >= FRM_RSPHDR) {
        frm_rsp r{};
        frm_get_rsp(data, r);
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<desc_rec> recs;
    desc_parse(text, recs);
    for (auto &r : recs) {
        r.num("drive", -1);
        for (auto &kv : r.attrs) {
            std::vector<uint8_t> out;
            hex_decode(kv.second, out, 255);
        }
    }
    return 0;
}
