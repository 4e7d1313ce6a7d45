// UDP transport: one datagram of a given body size sent by one endpoint and received by
// another over the IPv4 loopback, with the header check and the peer bookkeeping.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "lib/qarndg.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmc_udp.h"
#include "tests/support/freeport.h"

namespace {

mgr_sockaddr loop4(uint16_t port)
{
    mgr_sockaddr a{};
    mgraddr_setfamily(&a, MGRADDR_AF_INET);
    mgraddr_setport(&a, port);
    // INADDR_LOOPBACK is in host order; after htonl the four bytes copied are 127, 0, 0, 1 in that
    // order on either endianness.
    const uint32_t n = htonl(INADDR_LOOPBACK);
    std::memcpy(mgraddr_v4(&a), &n, 4);
    return a;
}

int32_t quiet(const char *) { return 1; }

void send_and_receive(benchmark::State &state)
{
    qarndg_setlogout(quiet, quiet);
    rcm_hdl a{}, b{};
    const mgr_sockaddr aa = loop4(free_port()), ba = loop4(free_port());
    if (scmcrepcr(&a, &aa) != 0 || scmcrepcr(&b, &ba) != 0) {
        state.SkipWithError("no loopback endpoints");
        return;
    }
    const int body = static_cast<int>(state.range(0));
    // Both buffers have the full RCM_MSGMAX, which the largest registered body, RCM_MSGMAX -
    // RCM_HDRSZ, fills exactly together with its header.
    std::vector<uint8_t> out(RCM_MSGMAX, 0x41), in(RCM_MSGMAX);
    rcm_msghdr h{};
    mgraddr_setfamily(&h.addr, RCM_TAG_INET);
    h.type = 3;
    h.len = body;
    rcm_puthdr(out.data(), &h);
    for (auto _ : state) {
        // The destination is given before each send, so no turn relies on what the one before left
        // in a.peer.
        a.peer = b.own;
        if (scmcrio(RCM_SEND, &a, out.data(), nullptr) != 0) state.SkipWithError("send failed");
        // The timeout is passed by address, so it is set anew for each receive and a value written
        // back cannot carry over.
        int32_t t = 100;
        if (scmcrio(RCM_RCVTMO, &b, in.data(), &t) != 0) state.SkipWithError("receive failed");
    }
    // The header counts too: a body of 0 still moves RCM_HDRSZ bytes per iteration.
    state.SetBytesProcessed(state.iterations() * (body + RCM_HDRSZ));
    for (rcm_hdl *e : {&a, &b}) {
        scmcclosesock(e);
        scmc_evtclose(e->reqevt);
        scmc_evtclose(e->rspevt);
    }
    qarndg_setlogout(nullptr, nullptr);
}
BENCHMARK(send_and_receive)->Arg(0)->Arg(128)->Arg(RCM_MSGMAX - RCM_HDRSZ);

} // namespace

BENCHMARK_MAIN();
