// The smallest world for in-process tests of the command front end: a fresh emulation root
// with drive C:, the environment variables the commands read cleared, and every module state
// the front end touches reset before and after the test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "lib/cmdlog.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/version.h"
#include "osd/sqarnfl.h"
#include "tests/support/temproot.h"

inline const char *const cmd_env_vars[] = {
    "QARNC_LOG",    "QARNC_LOGSZ",  "QARNMINST",    "QARNMDOM",     "QARNC_XALF",
    "USE_OLD_DOPT", "USE_OLD_VCHK", "CHG_DVOBJ_CH", "QARNMDSPSIDE", "QARNM_LOG",
};

inline void cmd_world_reset()
{
    for (const char *v : cmd_env_vars) ::unsetenv(v);
    names_reset();
    sqarnfl_reset();
    version_reset();
    cmdlog_reset();
    ctl_reset();
    evt_reset();
    qarndg_log_reset();
}

class cmd_world : public ::testing::Test {
  protected:
    cmd_world()
    {
        cmd_world_reset();
        root.make_drive('c');
    }
    ~cmd_world() override { cmd_world_reset(); }

    temp_root root;
};

// An argument vector whose words the framework may change in place.
class argv_buf {
  public:
    argv_buf(std::initializer_list<const char *> words) : argv_buf(std::vector<const char *>(words)) {}
    explicit argv_buf(const std::vector<const char *> &words)
    {
        for (const char *w : words) store_.emplace_back(w, w + std::char_traits<char>::length(w) + 1);
        for (auto &s : store_) ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
    char **argv() { return ptrs_.data(); }

  private:
    std::vector<std::vector<char>> store_;
    std::vector<char *> ptrs_;
};
