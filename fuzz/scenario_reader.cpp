// Fuzz target: the scenario reader of the stand-ins (records, attributes, quoting, numbers)
// and the array model built from what it accepts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "standin/arraysim/arraysim.h"
#include "standin/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    sim_model model;
    std::string err;
    sim_load_text(model, text, &err);
    return 0;
}
