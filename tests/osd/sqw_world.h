// A small world for the device-layer tests: a fresh emulation root, the module state reset,
// log lines captured, and helpers that write the root's descriptions.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/qarndg.h"
#include "lib/version.h"
#include "osd/sqarnwin.h"
#include <sys/stat.h>
#include "tests/support/temproot.h"

inline std::string &sqw_log()
{
    static std::string s;
    return s;
}
inline int32_t sqw_capture(const char *text)
{
    sqw_log() += text;
    return 1;
}

class sqw_world : public temp_root_test {
  protected:
    void SetUp() override
    {
        sqarnwin_reset();
        version_reset();
        qarndg_log_reset();
        qarndg_errclear(true);
        qarndg_setlogout(sqw_capture, sqw_capture);
        sqw_log().clear();
    }
    void TearDown() override
    {
        sqarnwin_reset();
        qarndg_setlogout(nullptr, nullptr);
        qarndg_log_reset();
        qarndg_errclear(true);
        ::unsetenv("QARNCM_INQ_TOV");
        ::unsetenv("USE_MOUNTVOL_P");
        ::unsetenv("windir");
        version_reset();
    }
    // The system's mountvol.exe: the stand-in program (from $DUO_BIN) when script is empty,
    // else a shell script with that body.
    void install_mountvol(const std::string &script = "")
    {
        root.write_file("windows/System32/.keep", "");
        std::string link = root.path("windows/System32/mountvol.exe");
        if (script.empty()) {
            const char *bin = std::getenv("DUO_BIN");
            ASSERT_NE(bin, nullptr);
            ASSERT_EQ(::symlink((std::string(bin) + "/mountvol").c_str(), link.c_str()), 0);
        } else {
            root.write_file("windows/System32/mountvol.exe", "#!/bin/sh\n" + script);
            ::chmod(link.c_str(), 0755);
        }
    }
    void dosdev(const std::string &name, const std::string &target)
    {
        root.write_file("dosdevices/" + name, target + "\n");
    }
    bool logged(const std::string &text) const { return sqw_log().find(text) != std::string::npos; }
};
