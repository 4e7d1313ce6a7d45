// The array world with the manager's tables of units and command devices filled by hand, as
// the configuration reader would fill them from QARNM_CMD lines: each device a drive of the
// array host, on the unit of its line.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "mgr/cmddev/cmddev.h"
#include "tests/mgr/cmddev/arrayworld.h"
#include "tests/support/textcat.h"

class unit_world : public array_world {
  protected:
    std::vector<cfg_cmddev *> dev; // in list order

    void TearDown() override
    {
        cmddev_reset();
        cfg_reset();
        array_world::TearDown();
    }
    // Command devices in list order as (drive, internal unit index); every unit is physical.
    void devices(const std::vector<std::pair<int, int>> &list)
    {
        cfg_reset();
        cfg_clear();
        dev.clear();
        int n = 0;
        for (auto [drive, unit] : list) {
            cfg_cmddev *c = cfg_newcmddev();
            ASSERT_NE(c, nullptr);
            std::snprintf(c->name, sizeof c->name, "\\\\.\\PhysicalDrive%d", drive);
            c->unit = unit;
            cfg_append_cmddev(c);
            dev.push_back(c);
            if (unit + 1 > n) n = unit + 1;
        }
        cfg_nunits() = n;
        qarnm_conf.phys_units = n;
        qarnm_conf.cmd_count = int32_t(dev.size());
        ASSERT_EQ(cfg_unittab_alloc(), 0);
    }
    // One unit per list of drives, in order.
    void units(std::initializer_list<std::initializer_list<int>> per_unit)
    {
        std::vector<std::pair<int, int>> list;
        int u = 0;
        for (auto drives : per_unit) {
            for (int d : drives) list.emplace_back(d, u);
            ++u;
        }
        devices(list);
    }
};
