// Fuzz target: VXSRA's request reader (the line tokenizer and the element state machine)
// over arbitrary standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sra/sra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sra_reset("VXSRA");
    g_sra.loglvl = 0;
    g_sra.xml_prompt = size > 0 && (data[0] & 1);
    FILE *fp = size ? fmemopen(const_cast<uint8_t *>(data), size, "r") : std::tmpfile();
    if (!fp) return 0;
    sra_read_request(fp);
    std::fclose(fp);
    // What the reader collected must respect the request's limits.
    const sra_command &c = g_sra.cmd;
    for (const std::string *s :
         {&c.name, &c.action, &c.outfile, &c.arrayid, &c.con_name, &c.con_addr, &c.loglevel, &c.split})
        if (s->size() >= SRA_TEXT) __builtin_trap();
    for (const rlun_ent &k : c.keys)
        if (k.key.size() >= SRA_KEY) __builtin_trap();
    return 0;
}
