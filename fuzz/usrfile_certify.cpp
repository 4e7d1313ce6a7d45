// The certification of a certified user file over arbitrary file contents: it must never
// read past what the file holds, whatever length and stored path the bytes claim.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cmd/ctlmain.h"
#include "cmd/duoctl_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ctl_msgon = 0; // the warnings are not what is tested here
    // An exact-size copy, so that any read beyond the contents is caught.
    std::vector<uint8_t> buf(data, data + size);
    const int n = size > 8192 ? 8192 : static_cast<int>(size);
    usrfile_certify(buf.data(), n, 64015, "C:\\QARNM\\usr\\var\\host_user_64015");
    return 0;
}
