// The unit table and its accessors: user unit ids and internal indexes, the SSID table of a
// unit that was never read, the LDEV count of a virtual unit, capability through a unit's
// command device, and the command-device fields by name.
#include "tests/cfg/cfgfix.h"

namespace {

// Two physical units with one command device each, read from a file.
class unit_test : public cfg_test {
  protected:
    void SetUp() override
    {
        cfg_test::SetUp();
        ASSERT_EQ(parse("QARNM_CMD\n\\\\.\\PhysicalDrive1 \\\\.\\PhysicalDrive2\n\\\\.\\PhysicalDrive3\n"),
                  0);
        qarnm_conf.phys_units = unit_count();
        set_unit_serial(0, 64015);
        set_unit_serial(1, 64016);
        unit_rec(0)->maxqarn = 4;
        unit_rec(1)->maxqarn = 8;
    }
    // A QARNM_VCMD table naming the units in the order given.
    void vcmd(std::initializer_list<int> units)
    {
        qarnm_conf.vcmd_count = static_cast<int32_t>(units.size());
        qarnm_conf.vcmd = static_cast<cfg_vcmd *>(cfg_calloc(sizeof(cfg_vcmd) * units.size()));
        int i = 0;
        for (int u : units) qarnm_conf.vcmd[i++].unit = u;
    }
    // A virtual unit (index 2) standing for a machine hosted by unit host.
    cfg_vdkc *add_virtual(int host, int32_t vserial)
    {
        cfg_unit *old = qarnm_conf.units;
        auto *t = static_cast<cfg_unit *>(cfg_calloc(sizeof(cfg_unit) * 4));
        for (int i = 0; i < 2; i++) {
            std::memcpy(static_cast<void *>(&t[i]), &old[i], sizeof(cfg_unit));
            unit_fixheads(&t[i], &old[i]);
        }
        unit_init(&t[2]);
        unit_init(&t[3]);
        qarnm_conf.units = t;
        cfg_nunits() = 3;
        unit_setnotready(3);
        set_unit_serial(2, vserial);
        cfg_vdkc *v = cfg_newvdkc();
        v->vserial = vserial;
        v->host_unit = host;
        cfg_append_vdkc(&t[host].vdkc_list, v);
        cfg_append_vdkcv(&t[2].vdkc_vlist, v);
        return v;
    }
};

TEST_F(unit_test, user_ids_are_indexes_without_a_vcmd_table)
{
    EXPECT_EQ(unit_index(1), 1);
    EXPECT_EQ(unit_userid(1), 1);
    EXPECT_EQ(unit_kind(1), 0);
    EXPECT_EQ(unit_serial(1), 64016);
    EXPECT_EQ(unit_maxqarn_u(1), 8);
    EXPECT_EQ(unit_count_user(), 2);
}

TEST_F(unit_test, a_vcmd_table_maps_user_ids_onto_units)
{
    vcmd({1, 0, 2});
    EXPECT_EQ(unit_index(0), 1);
    EXPECT_EQ(unit_serial(0), 64016);
    EXPECT_EQ(unit_maxqarn_u(1), 4);
    EXPECT_EQ(unit_userid(0), 1);
    EXPECT_EQ(unit_userid(5), -1);
    EXPECT_EQ(unit_kind(1), 2);
    EXPECT_EQ(unit_kind(2), 1); // index 2 is above the physical units
    EXPECT_EQ(unit_count_user(), 3);
}

// An id or index outside the table reads the spare record, which is not ready.
TEST_F(unit_test, ids_outside_the_table_read_the_spare_record)
{
    vcmd({1, 0});
    for (int uid : {-1, 2, 1000}) {
        EXPECT_EQ(unit_serial(uid), 999999) << uid;
        EXPECT_EQ(unit_level(uid), 255) << uid;
    }
    EXPECT_EQ(unit_rec(-5), unit_rec(2));
}

TEST_F(unit_test, not_ready_unit_reads_serial_999999_and_level_255)
{
    unit_setnotready(1);
    EXPECT_EQ(unit_serialx(1), 999999);
    EXPECT_EQ(unit_level(1), 255);
    EXPECT_EQ(unit_level_u(1)[1], 255); // version
    EXPECT_EQ(unit_byserial(64015), 0);
    EXPECT_EQ(unit_byserial(999999), 1);
}

TEST_F(unit_test, ssid_of_an_ldev)
{
    // Never read: no table and no LDEVs per SSID.
    EXPECT_EQ(unit_ldevssid(100, 0), 0);
    cfg_unit *u = unit_rec(0);
    u->unitnum = 64;
    EXPECT_EQ(unit_ldevssid(100, 0), 0);
    u->ssid_tab = static_cast<uint8_t *>(cfg_calloc(2048));
    u->ssid_tab[2] = 0x12; // entry 1 (LDEVs 64..127)
    u->ssid_tab[3] = 0x34;
    u->ssid_tab[2 * 128] = 0x55;
    EXPECT_EQ(unit_ldevssid(100, 0), 0x1234);
    EXPECT_EQ(unit_ldevssid(-1, 0), 0);
    EXPECT_EQ(unit_ldevssid(128 * 64, 0), 0); // entry 128: beyond what is read
    u->unitnum = 0;
    EXPECT_EQ(unit_ldevssid(100, 0), 0);
}

TEST_F(unit_test, virtual_unit_maxldev_and_host)
{
    unit_rec(0)->maxldev = 65280;
    unit_rec(0)->vserial = 7;
    add_virtual(0, 350001);
    unit_rec(2)->maxldev = 1024;
    EXPECT_EQ(unit_vphys(2), 0);
    EXPECT_EQ(unit_vphys(1), -1);
    EXPECT_EQ(unit_byvserial(350001), 0);
    EXPECT_EQ(unit_vhost(2), 0);
    EXPECT_EQ(unit_vserial_u(2), 7); // the host's
    EXPECT_EQ(unit_maxldev_u(2), 1024);
    unit_rec(2)->vmaxldev = 4096;
    EXPECT_EQ(unit_maxldev_u(2), 4096);
    // With a VCMD table in another order both values come from the record the id maps to.
    vcmd({2, 0, 1});
    EXPECT_EQ(unit_maxldev_u(0), 4096);
    EXPECT_EQ(unit_maxldev_u(1), 65280);
    unit_reset(2);
    EXPECT_EQ(unit_vphys(2), -1);
    EXPECT_EQ(unit_fd(2), -1);
}

TEST_F(unit_test, a_moved_unit_table_keeps_its_machines)
{
    cfg_vdkc *v = add_virtual(1, 350002);
    EXPECT_EQ(unit_rec(1)->vdkc_list.next, v);
    EXPECT_EQ(v->prev, &unit_rec(1)->vdkc_list);
    EXPECT_EQ(unit_rec(0)->vdkc_list.next, &unit_rec(0)->vdkc_list);
}

TEST_F(unit_test, capability_through_the_current_else_first_device)
{
    EXPECT_EQ(unit_capgrp(-1), 0);
    cfg_cmddev *d1 = qarnm_conf.cmd_head.next;
    cfg_cmddev *d2 = d1->next;
    d1->cap_protect = 1;
    d2->cap_grp = 1;
    EXPECT_EQ(unit_capbit7(0), 1);
    EXPECT_EQ(unit_capgrp(0), 0);
    d2->current = 1;
    EXPECT_EQ(unit_capgrp(0), 1);
    EXPECT_EQ(unit_capgrpx(0), 1);
    add_virtual(0, 350003);
    EXPECT_EQ(unit_capgrpx(2), 1); // through the host
}

TEST_F(unit_test, command_device_fields_by_name)
{
    const char *n1 = qarnm_conf.cmd_head.next->name;
    EXPECT_EQ(cmddev_port("\\\\.\\nothing"), 255);
    EXPECT_EQ(cmddev_port("\\\\.\\PhysicalDrive1"), 255); // known, not read yet
    EXPECT_EQ(cmddev_unit(n1), 0);
    cmddev_addr(n1)[0] = 3;
    *cmddev_ready_p(n1) = 0xff;
    EXPECT_EQ(cmddev_port("\\\\.\\PhysicalDrive1"), 3);
    EXPECT_EQ(cmddev_ready(n1), 0xff);
    // A caller's own buffer is no record: its fields are not reached through it.
    char mine[64] = "\\\\.\\PhysicalDrive1";
    EXPECT_EQ(cmddev_unit(mine), -1);
    EXPECT_EQ(qarnccmdaltrec(n1, 0), qarnm_conf.cmd_head.next->next->name);
    EXPECT_EQ(qarnccmdaltrec(qarnm_conf.cmd_head.next->next->name, 0), n1);
    EXPECT_EQ(qarnccmdaltrec(qarnm_conf.cmd_head.prev->name, 1), nullptr);
}

TEST_F(unit_test, storage_partitions)
{
    EXPECT_EQ(unit_slprok(5, 0), 1);
    cfg_unit *u = unit_rec(0);
    u->slprflag = 1;
    u->slpr_map[0] = 0x04; // partition 5
    EXPECT_EQ(unit_slprok(5, 0), 1);
    EXPECT_EQ(unit_slprok(6, 0), 0);
    u->slpr_map[0] = 0x80; // partition 0: all
    EXPECT_EQ(unit_slprok_u(200, 0), 1);
}

} // namespace
