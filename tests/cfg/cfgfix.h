// The world of the configuration tests: empty tables, a captured log, an emulation root with
// no devices, numeric name services only (no resolver, no name server), and a reader of
// qarnm.conf text.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg_dbg.h"
#include "osd/sqarndl.h"
#include "osd/sqarnwin.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"

class cfg_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        cfg_reset();
        names_reset();
        sqarnwin_reset();
        setenv("IPV6_GET_ADDR", "4", 1); // numeric hosts only: never a name server
        sqarndl_reset();
        sdl_set_gethostbyname([](const char *) -> struct hostent * { return nullptr; });
        dbg_fctbl = -1;
    }
    void TearDown() override
    {
        cfg_reset();
        names_reset();
        sdl_set_gethostbyname(nullptr);
        unsetenv("IPV6_GET_ADDR");
        sqarndl_reset();
        dbg_fctbl = -1;
    }
    // Runs the two passes over the text; returns the status of the read.
    int parse(const std::string &text)
    {
        std::FILE *f = std::tmpfile();
        std::fputs(text.c_str(), f);
        std::rewind(f);
        int st = -99;
        qarnmcfgetent(f, &st);
        std::fclose(f);
        return st;
    }
    const std::string &logtext() const { return log.text(); }

    temp_root root;
    log_capture log;
};

// The n-th (from 0) group of list A, or null.
inline cfg_group *grp_at(int n)
{
    cfg_group *h = &qarnm_conf.grp_head;
    for (cfg_group *g = h->next; g != h; g = g->next)
        if (n-- == 0) return g;
    return nullptr;
}

inline int ring_size(const cfg_group *g)
{
    int n = 0;
    for (const cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next) n++;
    return n;
}

inline void set_unit_serial(int idx, int32_t serial)
{
    std::memcpy(unit_rec(idx)->serial, int2ebcdic(serial), 12);
}
