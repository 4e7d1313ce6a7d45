// Fuzz target: the word readers on arbitrary input, as a stream and as a text already in
// the record. Every word must lie inside the text area and the reads must end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/general.h"

namespace {

void check(const argrec *rec)
{
    if (rec->count < 1 || rec->count > ARG_MAXWORDS) std::abort();
    for (int i = 1; i < rec->count; i++) {
        const char *w = rec->word[i];
        if (w < rec->text + 1 || w > rec->text + ARG_MAXPOS) std::abort();
        if (std::memchr(w, '\0', static_cast<size_t>(rec->text + ARG_TEXTSZ - w)) == nullptr) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto rec = std::make_unique<argrec>();
    if (size > 0) {
        FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
        if (f) {
            // Each returned line consumes at least one character.
            for (size_t n = 0; n <= size && read_words(f, "fuzz", rec.get()); n++) check(rec.get());
            std::fclose(f);
        }
    }
    int sep = size ? data[0] : 0;
    size_t n = size < ARG_MAXPOS ? size : ARG_MAXPOS;
    std::memcpy(rec->text + 1, data, n);
    rec->text[n + 1] = '\0';
    split_words("fuzz", rec.get(), sep);
    check(rec.get());
    return 0;
}
