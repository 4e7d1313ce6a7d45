// mgrsim: the stand-in manager program. Serves the manager mailslot of one instance
// (QARNMINST, QARNMDOM, or -i/-d) under the emulation root, answering from the array model
// of a scenario file, until TERM or INT or a debug shutdown request.
//
//   mgrsim -s SCENARIO [-i INSTANCE] [-d DOMAIN] [-p PID]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/names.h"
#include "osd/hostroot.h"
#include "standin/mgrsim/mgrsim.h"

namespace {
mgrsim_server* g_srv;
void on_term(int) {
    if (g_srv) g_srv->stop = true;
}
int usage() {
    std::fprintf(stderr, "usage: mgrsim -s SCENARIO [-i INSTANCE] [-d DOMAIN] [-p PID]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    const char* scen = std::getenv("DUO_SCENARIO");
    int inst = -2, dom = -1, pid = 0;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        char* end = nullptr;
        if (a == "-s") { scen = argv[++i]; continue; }
        const long v = std::strtol(argv[++i], &end, 10);
        if (*end) return usage();
        if (a == "-i") inst = static_cast<int>(v);
        else if (a == "-d") dom = static_cast<int>(v);
        else if (a == "-p") pid = static_cast<int>(v);
        else return usage();
    }
    if (!scen) return usage();
    if (hostroot_check() != 0) return 1;
    if (inst != -2) inst_set(inst);
    if (dom >= 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d", dom);
        setenv("QARNMDOM", buf, 1);
    }
    sim_model model;
    std::string err;
    if (sim_load(model, scen, &err) != 0) {
        std::fprintf(stderr, "mgrsim: %s: %s\n", scen, err.c_str());
        return 1;
    }
    if (!sim_inst_get(model, inst_get(), dom_get())) {
        std::fprintf(stderr, "mgrsim: %s: no instance %d (domain %d)\n", scen, inst_get(),
                     dom_get());
        return 1;
    }
    mgrsim_server srv;
    srv.pid = pid;
    if (mgrsim_open(srv, &model, inst_get(), dom_get()) != 0) {
        std::fprintf(stderr, "mgrsim: cannot create the manager mailslot\n");
        return 1;
    }
    g_srv = &srv;
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    mgrsim_run(srv);
    mgrsim_close(srv);
    return 0;
}
