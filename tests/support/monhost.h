// The monitor's host for programs without a test framework (benchmarks, fuzz targets): a
// fresh emulation root, the simulated arrays of a scenario behind their command devices
// served on a thread, the manager's configuration read from a qarnm.conf text with every
// unit filled from its command device, and the devices given their LDEV#s as the array
// loading would. Header only.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/qarnmdc.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/monitor/montbl.h"
#include "osd/byteorder.h"
#include "osd/hostroot.h"
#include "standin/arraysim/arraysim.h"
#include "standin/disksim/disksim.h"
#include "standin/scenario.h"
#include "tests/support/conftext.h"

struct mon_host {
    std::string dir;
    sim_model model;
    disksim sim;
    bool ok = false;

    explicit mon_host(const char *world)
    {
        char tmpl[] = "/tmp/duo.mon.XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("DUO_SYSROOT", dir.c_str(), 1);
        ::unsetenv("QARNMINST");
        hostroot_reset();
        names_reset();
        cm_reset();
        scenario s;
        std::string err;
        ok = scn_parse(world, s, &err) == 0 && dsk_load(s, sim, &err) == 0 &&
            sim_load_text(model, world, &err) == 0 && dsk_attach_model(sim, &model) > 0 &&
            dsk_publish(sim) == 0 && dsk_serve_start(sim) == 0;
    }
    ~mon_host()
    {
        clear();
        dsk_serve_stop(sim);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    mon_host(const mon_host &) = delete;
    mon_host &operator=(const mon_host &) = delete;

    // Forgets the monitor and the configuration, the command devices released and closed.
    static void clear()
    {
        mon_reset();
        qarnrelallba();
        cmddev_reset();
        cfg_reset();
    }
    // Reads a qarnm.conf text into the tables and fills every unit from its command device.
    static bool conf(const std::string &text)
    {
        clear();
        cfg_clear();
        if (conf_read_text(text) != CFG_ST_OK) return false;
        qarnm_conf.phys_units = cfg_nunits();
        for (const cfg_cmddev *c = qarnm_conf.cmd_head.next; c != &qarnm_conf.cmd_head; c = c->next)
            if (qarnread(c->name) != 0) return false;
        return true;
    }
    // What the array loading tells of a device: its unit and its one LDEV#.
    static void ldev(cfg_dev *d, int unit, int ldev_no)
    {
        d->unit = unit;
        put_be16(d->info, 1);
        put_be16(d->info + 2, uint16_t(ldev_no));
    }
};
