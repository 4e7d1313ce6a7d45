// The world of the device sub-command and drive-mapping tests: the command front end's
// world (cmd_world) with simulated disks and volumes served on a thread, log lines captured,
// the device layer's state reset, and a runner of one command line that returns what a
// user sees.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/ctlmain.h"
#include "cmd/drvmap.h"
#include "cmd/duoctl.h"
#include "lib/qarndg.h"
#include "osd/sqarnwin.h"
#include "standin/disksim/disksim.h"
#include "tests/cmd/cmdworld.h"

inline std::string &disk_log()
{
    static std::string s;
    return s;
}
inline int32_t disk_log_capture(const char *text)
{
    disk_log() += text;
    return 1;
}

struct x_out {
    int rc;
    std::string out, err;
};

class disk_world : public cmd_world {
  protected:
    disk_world()
    {
        sqarnwin_reset();
        drvmap_reset();
        qarndg_errclear(true);
        qarndg_setlogout(disk_log_capture, disk_log_capture);
        disk_log().clear();
    }
    ~disk_world() override
    {
        if (serving_) dsk_serve_stop(sim_);
        sqarnwin_reset();
        drvmap_reset();
        qarndg_setlogout(nullptr, nullptr);
        qarndg_errclear(true);
        for (const char *v : {"USE_MOUNTVOL_P", "windir", "QARNMFCTBL"}) ::unsetenv(v);
    }

    // Writes the descriptions of the scenario's disks and volumes and serves the disks.
    void disks(const std::string &text)
    {
        scenario s;
        std::string err;
        ASSERT_EQ(scn_parse(text, s, &err), 0) << err;
        ASSERT_EQ(dsk_load(s, sim_, &err), 0) << err;
        ASSERT_EQ(dsk_publish(sim_), 0);
        if (!sim_.disks.empty()) {
            ASSERT_EQ(dsk_serve_start(sim_), 0);
            serving_ = true;
        }
    }

    // The stand-in mountvol.exe of the Windows directory.
    void install_mountvol()
    {
        root.write_file("windows/System32/.keep", "");
        const char *bin = std::getenv("DUO_BIN");
        ASSERT_NE(bin, nullptr);
        std::string link = root.path("windows/System32/mountvol.exe");
        ASSERT_EQ(::symlink((std::string(bin) + "/mountvol").c_str(), link.c_str()), 0);
    }

    // Runs one command line through the framework with the real select and option callbacks.
    x_out run(const std::vector<const char *> &words)
    {
        static const ctl_callbacks cb = {evt_selcmd, evt_option, [](const char *, int *) { return 0; },
                                         [](const char *, int, int *) {}};
        argv_buf args(words);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int rc = ctl_run(args.argc(), args.argv(), &cb);
        std::string err = ::testing::internal::GetCapturedStderr();
        return {rc, ::testing::internal::GetCapturedStdout(), err};
    }

    bool logged(const std::string &text) const { return disk_log().find(text) != std::string::npos; }

    disksim sim_;
    bool serving_ = false;
};
