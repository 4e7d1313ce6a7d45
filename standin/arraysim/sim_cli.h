// The array model's resource groups and virtual storage machines, which GET_CLI_PARAM pages
// out (standin/arraysim/sub_cli.cpp): a resource group with a virtual serial is a virtual
// storage machine, and its virtual LUNs are the LDEVs that name its virtual serial (`ldev
// vserial= vldev=`). Each array keeps one sim_clilists; the scenario keyword `rsgroup` fills
// it, and `copygroup` and `ldevgroup` fill the copy groups and LDEV groups of sim_cfg.h
// (standin/SCENARIO.md).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct sim_rsgrp {
    int id = 0;
    std::string name;
    int32_t vserial = 0; // a virtual storage machine when not 0
    int maxldev = 0;     // its largest LDEV number, 0 not given
    uint8_t model = 0;   // the model byte given with the virtual serial
    uint8_t on = 0;      // the on/off setting of SETRSRCGRP
};

struct sim_clilists {
    std::vector<sim_rsgrp> rsgrps;
    int vdkc_busy = 0; // GETVDKCINFO answers "not ready yet" this many times first
};

struct sim_model;
struct scn_record;

bool sim_load_cpygrp(sim_model &m, const scn_record &r, std::string *err);
bool sim_load_ldevgrp(sim_model &m, const scn_record &r, std::string *err);
bool sim_load_rsgrp(sim_model &m, const scn_record &r, std::string *err);
void sim_sub_reg_cli();
