// A scripted array behind the stand-in manager: L_CMD and R_CMD requests are recorded and
// answered with a prepared result, descriptor reply fields and parameter area, so a test
// controls every byte a request decodes.
#pragma once
#include <cstring>
#include <mutex>

#include "pairop/cmdmsg.h"
#include "tests/support/fakemgr/fakemgr.h"

struct cmd_script {
    std::mutex mu;
    int result = 0;
    cmd_desc rdesc{}; // reply fields: p4, noperm, mu_qarn, mu_xalf, dkctype, serial, unit
    uint8_t rparm[CMD_PARMSZ]{};
    int calls = 0;
    int last_type = 0;
    uint8_t last[LCM_MSGMAX]{}; // the last request as it arrived

    static cmd_script &get()
    {
        static cmd_script s;
        return s;
    }
    void reset()
    {
        std::lock_guard<std::mutex> lk(mu);
        result = 0;
        memset(&rdesc, 0, sizeof rdesc);
        memset(rparm, 0, sizeof rparm);
        calls = 0;
        last_type = 0;
        memset(last, 0, sizeof last);
    }
    cmd_desc last_desc()
    {
        cmd_desc d;
        memcpy(&d, last + (last_type == R_CMD ? offsetof(rcmd_msg, desc) : offsetof(lcmd_msg, desc)),
               sizeof d);
        return d;
    }
    const uint8_t *last_parm()
    {
        return last + (last_type == R_CMD ? offsetof(rcmd_msg, parm) : offsetof(lcmd_msg, parm));
    }

    static void handler(fakemgr_ctx &ctx, uint8_t *msg, int len)
    {
        cmd_script &s = get();
        std::lock_guard<std::mutex> lk(s.mu);
        memcpy(s.last, msg, size_t(len) < sizeof s.last ? size_t(len) : sizeof s.last);
        lcm_msghdr h = lcm_gethdr(msg);
        s.last_type = h.type;
        s.calls++;
        size_t doff = h.type == R_CMD ? offsetof(rcmd_msg, desc) : offsetof(lcmd_msg, desc);
        size_t poff = h.type == R_CMD ? offsetof(rcmd_msg, parm) : offsetof(lcmd_msg, parm);
        cmd_desc d;
        memcpy(&d, msg + doff, sizeof d);
        d.p4 = s.rdesc.p4;
        d.noperm = s.rdesc.noperm;
        d.mu_qarn = s.rdesc.mu_qarn;
        d.mu_xalf = s.rdesc.mu_xalf;
        d.dkctype = s.rdesc.dkctype;
        memcpy(msg + doff, &d, sizeof d);
        memcpy(msg + poff, s.rparm, CMD_PARMSZ);
        fakemgr_reply(ctx, msg, 0, s.result, h.type == R_CMD ? R_CMD_SZ : L_CMD_SZ);
    }
    // Takes over L_CMD and R_CMD (the fixture restores the stand-in's handlers).
    void install()
    {
        reset();
        fakemgr_register(L_CMD, handler);
        fakemgr_register(R_CMD, handler);
    }
};
