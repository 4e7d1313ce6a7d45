// The stand-in manager's world of the fuzz targets that send it requests: one array with a
// pair, one instance, one group of two devices; and a log writer that drops every line.
#pragma once
#include <cstdint>
#include <cstring>

#include "lib/qarndg.h"
#include "tests/support/fakemgr/fakemgr.h"

inline int32_t fuzz_quiet(const char *) { return 1; }

inline const char *const FUZZ_MGR_SCENARIO = R"(
array serial=64015 grpreq=1 cap=0xc0 cmddev=\\.\CMD-64015-0
ldev serial=64015 ldev=256 port=CL1-A rsgid=3
ldev serial=64015 ldev=257 port=CL1-B rsgid=1024
pair pserial=64015 pldev=256 sserial=64015 sldev=257 mu=0 status=copy copyreads=1
instance units=64015
group name=G1 next=127.0.0.3:31002
dev group=G1 name=d1 serial=64015 ldev=256 mu=0
dev group=G1 name=d2 serial=64015 ldev=257 mu=0
)";

// The stand-in manager over the model of a scenario, with the log quiet: made once per
// process by the target that holds it in a static.
struct fuzz_mgr {
    sim_model model;
    fakemgr_server srv;

    explicit fuzz_mgr(const char *scenario)
    {
        qarndg_setlogout(fuzz_quiet, fuzz_quiet);
        sim_load_text(model, scenario, nullptr);
        fakemgr_setup();
        srv.model = &model;
    }
    // One request from a client, then a few turns of the requests it deferred; what is still
    // deferred is dropped, so that no input leaks into the next.
    void serve(uint8_t *buf, int len)
    {
        lcm_addr from{};
        from.family = LCM_FAMILY;
        std::memcpy(from.name, "\\\\.\\mailslot\\lcmcl_1_1", 23);
        fakemgr_dispatch(srv, from, buf, len);
        for (int turn = 0; turn < 4 && !srv.deferred.empty(); turn++) {
            for (size_t i = 0; i < srv.deferred.size();) {
                fakemgr_ctx ctx{&srv, &model, sim_inst_get(model, srv.inst, srv.dom), srv.deferred[i].first};
                if (srv.deferred[i].second(ctx))
                    srv.deferred.erase(srv.deferred.begin() + static_cast<long>(i));
                else
                    i++;
            }
        }
        srv.deferred.clear();
    }
};
