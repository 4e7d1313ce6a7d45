// The split between the array model and the stand-in manager around it: the model finds the
// volume by the request's bytes alone and writes no descriptor field; the manager turns the
// unit id into the array's serial and fills the reply's descriptor fields and the names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "standin/arraysim/sub_exec.h"
#include "tests/support/fakemgr/h_array.h"

namespace {

const char *const world = "array serial=64015 type=0x21 rmu=4 imu=3\n"
                          "array serial=64016\n"
                          "ldev serial=64015 ldev=0x10 port=CL1-A lun=1\n"
                          "ldev serial=64015 ldev=0x11 port=CL1-A lun=2\n"
                          "ldev serial=64015 ldev=0x12\n"
                          "pair pserial=64015 pldev=0x10 sserial=64015 sldev=0x11 mu=0 status=pair\n"
                          "instance units=64016,64015\n"
                          "group name=G kind=xalf\n"
                          "dev group=G name=P serial=64015 ldev=0x10 mu=0\n"
                          "dev group=G name=S serial=64015 ldev=0x11 mu=0\n";

class h_array : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string err;
        ASSERT_EQ(sim_load_text(m, world, &err), 0) << err;
        in = sim_inst_get(m, -1, 0);
        ASSERT_NE(in, nullptr);
    }
    // A SHOWPAIR in the in-system form; the address and the name as given.
    void showpair(int32_t serial, int32_t unit, int32_t port, int32_t lun, uint16_t objno, const char *name)
    {
        std::memset(b, 0, sizeof b);
        b[SQ_SUBCMD] = 0x20;
        std::strncpy(reinterpret_cast<char *>(b + SQ_DEVNAME), name, 32);
        sq_put32(b, SQ_SERIAL, serial);
        sq_put32(b, SQ_UNIT, unit);
        sq_put32(b, SQ_P1, port);
        sq_put32(b, SQ_P2, 0);
        sq_put32(b, SQ_P3, lun);
        std::memcpy(b + SQ_OBJNO, &objno, 2);
        b[SQ_MODE] = 0x01;
        b[SQ_NOPERM] = 0x55;
        b[SQ_DKCTYPE] = 0xFF;
    }
    std::string text(int off) const { return reinterpret_cast<const char *>(b + SQ_PARM + off); }

    sim_model m;
    sim_instance *in = nullptr;
    uint8_t b[SQ_LEN];
};

TEST_F(h_array, the_model_goes_by_the_bytes_and_leaves_the_descriptor)
{
    // The name is that of the S-VOL, the path that of the P-VOL: the path wins.
    showpair(64015, 7, 0, 1, 0x11, "S");
    ASSERT_EQ(sim_exec(m, b, SQ_LEN), 0);
    EXPECT_EQ(b[SQ_PARM + 1] & 0x80, 0) << "P-VOL";
    EXPECT_EQ(b[SQ_PARM + 3], 0x10);
    EXPECT_EQ(sq_get32(b, SQ_UNIT), 7);
    EXPECT_EQ(b[SQ_NOPERM], 0x55);
    EXPECT_EQ(b[SQ_DKCTYPE], 0xFF);
    EXPECT_EQ(text(297), "") << "no names from the array";
    // Without a path the object number names the LDEV; no serial names no array.
    showpair(64015, 0, -1, 0, 0x12, "");
    EXPECT_EQ(sim_exec(m, b, SQ_LEN), 0);
    EXPECT_EQ(b[SQ_PARM + 3], 0x12);
    showpair(-1, 1, 0, 1, 0x10, "P");
    EXPECT_EQ(sim_exec(m, b, SQ_LEN), -29);
}

TEST_F(h_array, the_manager_fills_unit_serial_counts_and_names)
{
    showpair(-1, 1, 0, 2, 0x11, "");
    ASSERT_EQ(fakemgr_array_cmd(m, in, b), 0);
    EXPECT_EQ(b[SQ_PARM + 1] & 0x80, 0x80) << "S-VOL";
    EXPECT_EQ(sq_get32(b, SQ_SERIAL), 64015);
    EXPECT_EQ(sq_get32(b, SQ_UNIT), 1);
    EXPECT_EQ(b[SQ_MUQARN], 4);
    EXPECT_EQ(b[SQ_MUXALF], 3);
    EXPECT_EQ(b[SQ_DKCTYPE], 0); // the unit type of type byte 0x21, as a manager reads it
    EXPECT_EQ(b[SQ_NOPERM], 0);
    EXPECT_EQ(text(297), "G");
    EXPECT_EQ(text(329), "S");
    // A volume the configuration does not name gets no names; a failure leaves the request.
    showpair(-1, 1, -1, 0, 0x12, "");
    ASSERT_EQ(fakemgr_array_cmd(m, in, b), 0);
    EXPECT_EQ(text(297), "");
    showpair(-1, 0, 0, 1, 0x10, "P");
    EXPECT_EQ(fakemgr_array_cmd(m, in, b), -29) << "unit 0 is the other array";
    EXPECT_EQ(sq_get32(b, SQ_SERIAL), -1);
    EXPECT_EQ(b[SQ_NOPERM], 0x55);
}

} // namespace
