// Every message a bad line of qarnm.conf can produce, as a table of (section, line, message):
// the message names the line, the line as read follows it in the log, and the read reports
// a bad line.
#include "tests/cfg/cfgfix.h"

namespace {

struct msg_case {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores, as GoogleTest requires.
    const char *name;
    const char *section; // keyword line in front of the data line (line 2)
    // Given without a line end, since the test adds it. Blanks count: "QARNM_DEV " with its
    // trailing blank is taken as a data line with a reserved group name, not as the section
    // keyword.
    const char *line;
    // The complete text with its own line end, because the test appends the faulty line directly
    // behind it.
    const char *message;
    // Set for the rows with an all-zero address, whose message starts at the beginning of a log
    // line.
    bool plain = false; // a plain log line, without the time prefix
};

// Each row runs as a test of its own, so SetUp empties the tables and the capture starts anew.
// Without that, the first QARNM_MON row would make the later ones fail as second definitions.
class parser_message : public cfg_test, public ::testing::WithParamInterface<msg_case> {};

TEST_P(parser_message, names_the_line_and_logs_it)
{
    const msg_case &c = GetParam();
    const std::string text = std::string(c.section) + "\n" + c.line + "\n";
    // The status is the same for all rows; which rule was broken can be seen only in the log.
    EXPECT_EQ(parse(text), CFG_ST_BADLINE);
    const std::string expect = std::string(c.message) + c.line + "\n";
    EXPECT_NE(logtext().find(expect), std::string::npos) << logtext();
    // A prefixed line ends its 25-character prefix right before the message.
    const size_t at = logtext().find(c.message);
    // Has to stop the test here: the checks below subtract from the position, which would be
    // meaningless if nothing was found.
    ASSERT_NE(at, std::string::npos);
    // A plain message must open the log or follow a line end. A prefixed one must follow "- ", the
    // end of its prefix; the test for at least 2 comes first because the position is unsigned and
    // at - 2 would wrap round.
    if (c.plain)
        EXPECT_TRUE(at == 0 || logtext()[at - 1] == '\n') << logtext();
    else
        EXPECT_TRUE(at >= 2 && logtext().compare(at - 2, 2, "- ") == 0) << logtext();
}

// The texts are compared character by character, including double blanks, a missing blank after
// "ERROR:", and the section name QARNM_INST in the QARNM_INSTP rows. Limit rows use the first
// value refused: TID 126 against 125, LUN 4096 against 4095 or 2048 against 2047 with a host
// group, LDEV 65280 against 65279. FF:00 is the same LDEV, 255 * 256 + 0 = 65280, but has its own
// message. A TID too large for an int is reported as 2147483647.
const msg_case cases[] = {
    // QARNM_MON
    {"mon_no_service", "QARNM_MON", "10.0.0.1", "ERROR: No servicename exists in QARNM_MON: line 2\n"},
    {"mon_bad_poll", "QARNM_MON", "10.0.0.1 31000 12x",
     "ERROR: A bad poll-value exists in QARNM_MON: line 2\n"},
    {"mon_bad_timeout", "QARNM_MON", "10.0.0.1 31000 100 0x",
     "ERROR: A bad timeout-value exists in QARNM_MON: line 2\n"},
    {"mon_wrong_service", "QARNM_MON", "10.0.0.1 0",
     "ERROR: A wrong ipaddr or servicename line exists in QARNM_MON: line 2\n"},
    {"mon_none_wrong_service", "QARNM_MON", "NONE 70000",
     "ERROR: A wrong ipaddr or servicename line exists in QARNM_MON: line 2\n"},
    {"mon_zero_v4", "QARNM_MON", "0.0.0.0 31000",
     "ERROR:qarnmcfgcre[Can't set to sin_addr from 0.0.0.0]: line 2\n", true},
    {"mon_zero_v6", "QARNM_MON", ":: 31000", "ERROR:qarnmcfgcre[Can't set to sin6_addr from ::]: line 2\n",
     true},
    // The first line's address column is an address: a reserved word there is a wrong one.
    {"mon_reserved", "QARNM_MON", "QARNM_DEV 31000",
     "ERROR: A wrong ipaddr or servicename line exists in QARNM_MON: line 2\n"},
    // QARNM_INSTID
    {"instid_bad", "QARNM_INSTID", "12a", "ERROR: A bad interval-value exists in QARNM_INSTID: line 2\n"},
    {"instid_range", "QARNM_INSTID", "2048",
     "ERROR: Instance number(inst) must be 0 <= inst <= 2047  in QARNM_INSTID: line 2\n"},
    // QARNM_VCMD
    {"vcmd_bad", "QARNM_VCMD", "64015x", "ERROR: A bad Serial# value exists in QARNM_VCMD: line 2\n"},
    {"vcmd_hex", "QARNM_VCMD", "0x10", "ERROR: A bad Serial# value exists in QARNM_VCMD: line 2\n"},
    // QARNM_CMD
    {"cmd_reserved", "QARNM_CMD", "\\\\.\\CMD-1 QARNM_MON",
     "ERROR: A reserved string is used as CMDDEV name, or extra character(s) exist(s) behind a reserved "
     "string.: line 2\n"},
    // QARNM_DEV
    {"dev_keyword_blank", "QARNM_DEV", "QARNM_DEV ",
     "ERROR: A reserved string is used as groupname, or extra character(s) exist(s) behind a reserved "
     "string.: line 2\n"},
    {"dev_no_device", "QARNM_DEV", "G1", "ERROR: No devicename line exists in QARNM_DEV: line 2\n"},
    {"dev_no_port", "QARNM_DEV", "G1 d1", "ERROR: No port number line exists in QARNM_DEV: line 2\n"},
    {"dev_wrong_port", "QARNM_DEV", "G1 d1 CL1-Z 0 0",
     "ERROR: Wrong port number(CL1-Z) exists in QARNM_DEV: line 2\n"},
    {"dev_port_unit_overflow", "QARNM_DEV", "G1 d1 CL1-A99999999999 0 0",
     "ERROR: Wrong port number(CL1-A99999999999) exists in QARNM_DEV: line 2\n"},
    {"dev_hostgroup", "QARNM_DEV", "G1 d1 CL1-A-300 0 0", "ERROR: Hostgroup is invalid.: line 2\n"},
    {"dev_hostgroup_255", "QARNM_DEV", "G1 d1 CL1-A-255 0 0", "ERROR: Hostgroup is invalid.: line 2\n"},
    {"dev_no_tid", "QARNM_DEV", "G1 d1 CL1-A", "ERROR: No target ID line exists in QARNM_DEV: line 2\n"},
    {"dev_tid_nonum", "QARNM_DEV", "G1 d1 CL1-A x 0",
     "ERROR: No Number in TID exists in QARNM_DEV: line 2\n"},
    {"dev_tid_trail", "QARNM_DEV", "G1 d1 CL1-A 1x 0",
     "ERROR: No Number in TID exists in QARNM_DEV: line 2\n"},
    {"dev_tid_limit", "QARNM_DEV", "G1 d1 CL1-A 126 0",
     "ERROR: A value which is not within the limits of TID exists in QARNM_DEV:126,MAX125: line 2\n"},
    {"dev_tid_overflow", "QARNM_DEV", "G1 d1 CL1-A 99999999999 0",
     "ERROR: A value which is not within the limits of TID exists in QARNM_DEV:2147483647,MAX125: line 2\n"},
    {"dev_no_lun", "QARNM_DEV", "G1 d1 CL1-A 0", "ERROR: No LUN line exists in QARNM_DEV: line 2\n"},
    {"dev_lun_nonum", "QARNM_DEV", "G1 d1 CL1-A 0 1y",
     "ERROR: No Number in LUN exists in QARNM_DEV: line 2\n"},
    {"dev_lun_limit", "QARNM_DEV", "G1 d1 CL1-A 0 4096",
     "ERROR: A value which is not within the limits of LUN exists in QARNM_DEV:4096,MAX4095: line 2\n"},
    {"dev_lun_limit_hostgroup", "QARNM_DEV", "G1 d1 CL1-A-1 0 2048",
     "ERROR: A value which is not within the limits of LUN exists in QARNM_DEV:2048,MAX2047: line 2\n"},
    {"dev_mu_nonum", "QARNM_DEV", "G1 d1 CL1-A 0 0 x",
     "ERROR: No Numeric MUNO exists in QARNM_DEV: line 2\n"},
    {"dev_mu_limit", "QARNM_DEV", "G1 d1 CL1-A 0 0 64",
     "ERROR: A value which is not within the limits of MUNO exists in QARNM_DEV: line 2\n"},
    {"dev_jvmu_nonum", "QARNM_DEV", "G1 d1 CL1-A 0 0 h",
     "ERROR: No Numeric JV-MUN exists in QARNM_DEV: line 2\n"},
    {"dev_jvmu_limit", "QARNM_DEV", "G1 d1 CL1-A 0 0 h64",
     "ERROR: A value which is not within the limits of JV-MUN exists in QARNM_DEV: line 2\n"},
    {"dev_mu_trail", "QARNM_DEV", "G1 d1 CL1-A 0 0 1x",
     "ERROR: No Number in MUN exists in QARNM_DEV: line 2\n"},
    // QARNM_LDEV
    {"ldev_no_serial", "QARNM_LDEV", "G1 d1", "ERROR: No Serial# line exists in QARNM_LDEV: line 2\n"},
    {"ldev_wrong_serial", "QARNM_LDEV", "G1 d1 x12 10",
     "ERROR: Wrong Serial#(x12) exists in QARNM_LDEV: line 2\n"},
    {"ldev_serial_overflow", "QARNM_LDEV", "G1 d1 99999999999 10",
     "ERROR: Wrong Serial#(99999999999) exists in QARNM_LDEV: line 2\n"},
    {"ldev_jnl_nonum", "QARNM_LDEV", "G1 d1 64015: 10",
     "ERROR: No Numeric JNL# exists in QARNM_LDEV: line 2\n"},
    {"ldev_jnl_trail", "QARNM_LDEV", "G1 d1 64015:5x 10",
     "ERROR: No Number in JNL# exists in QARNM_LDEV: line 2\n"},
    {"ldev_jnl_limit", "QARNM_LDEV", "G1 d1 64015:256 10",
     "ERROR: A value which is not within the limits of JNL# exists in QARNM_LDEV: line 2\n"},
    {"ldev_no_ldev", "QARNM_LDEV", "G1 d1 64015",
     "ERROR: No CUID:LDEV# or LDEV# exists in the line of QARNM_LDEV: line 2\n"},
    {"ldev_cu_no_ldev", "QARNM_LDEV",
     "G1 d1 64015 0A:", "ERROR: A bad CUID:LDEV#(0A:) exists in QARNM_LDEV: line 2\n"},
    {"ldev_cu_trail", "QARNM_LDEV", "G1 d1 64015 0A:1G",
     "ERROR: A bad CUID:LDEV#(0A:1G) exists in QARNM_LDEV: line 2\n"},
    {"ldev_cu_limit", "QARNM_LDEV", "G1 d1 64015 FF:00",
     "ERROR: A value of CUID(FF:00) is not within a limit of CU:LDEV format in QARNM_LDEV: line 2\n"},
    {"ldev_cu_ldev_limit", "QARNM_LDEV", "G1 d1 64015 0A:100",
     "ERROR: A value of LDEV#(0A:100) is not within a limit of CU:LDEV format in QARNM_LDEV: line 2\n"},
    {"ldev_bad", "QARNM_LDEV", "G1 d1 64015 12z", "ERROR: Bad LDEV#(12z)  exists in QARNM_LDEV: line 2\n"},
    {"ldev_limit", "QARNM_LDEV", "G1 d1 64015 65280",
     "ERROR: A value which is not within the limits of LDEV# exists in QARNM_LDEV:65280,MAX65279: line 2\n"},
    {"ldev_mu", "QARNM_LDEV", "G1 d1 64015 10 h", "ERROR: No Numeric JV-MUN exists in QARNM_LDEV: line 2\n"},
    {"ldev_reserved", "QARNM_LDEV", "QARNM_CMD d1 64015 10",
     "ERROR: A reserved string is used as groupname, or extra character(s) exist(s) behind a reserved "
     "string.: line 2\n"},
    // QARNM_LDEVG
    {"ldevg_no_local", "QARNM_LDEVG", "CG", "ERROR: No localgroupname line exists in QARNM_LDEVG: line 2\n"},
    {"ldevg_no_serial", "QARNM_LDEVG", "CG LG", "ERROR: No Serial# line exists in QARNM_LDEVG: line 2\n"},
    {"ldevg_wrong_serial", "QARNM_LDEVG", "CG LG abc",
     "ERROR: Wrong Serial#(abc) exists in QARNM_LDEVG: line 2\n"},
    {"ldevg_jnl", "QARNM_LDEVG", "CG LG 64015:300",
     "ERROR: A value which is not within the limits of JNL# exists in QARNM_LDEVG: line 2\n"},
    {"ldevg_mu", "QARNM_LDEVG", "CG LG 64015 65",
     "ERROR: A value which is not within the limits of MUNO exists in QARNM_LDEVG: line 2\n"},
    {"ldevg_reserved", "QARNM_LDEVG", "QARNM_LDEVG LG 64015",
     "ERROR: A reserved string is used as groupname, or extra character(s) exist(s) behind a reserved "
     "string.: line 2\n"},
    // QARNM_INST, QARNM_INSTP
    {"inst_reserved", "QARNM_INST", "QARNM_INST 10.0.0.1 31000",
     "ERROR: Reserved string is used as groupname, or extra character(s) exist(s) behind reserved string.: "
     "line 2\n"},
    {"inst_no_ip", "QARNM_INST", "G1", "ERROR: No ipaddr line exists in QARNM_INST:line 2\n"},
    {"inst_no_service", "QARNM_INST", "G1 10.0.0.1",
     "ERROR: No servicename line exists in QARNM_INST: line 2\n"},
    {"inst_wrong_v4", "QARNM_INST", "G1 10.0.0.1 0",
     "ERROR: A wrong ipaddr or servicename line exists in QARNM_INST: line 2\n"},
    {"inst_wrong_text", "QARNM_INST", "G1 zz::: 31000",
     "ERROR:A wrong ipaddr or servicename line exists in QARNM_INST: line 2\n"},
    {"inst_wrong_v6_service", "QARNM_INST", "G1 ::1 0",
     "ERROR:A wrong ipaddr or servicename line exists in QARNM_INST: line 2\n"},
    {"inst_zero_addr", "QARNM_INST", "G1 0.0.0.0 31000",
     "ERROR:qarnmcfgcre[Can't set to sin_addr from 0.0.0.0]: line 2\n", true},
    {"instp_zero_path", "QARNM_INSTP", "G1 10.0.0.1 31000 0",
     "ERROR: 0 or No Numeric PATH ID exists in QARNM_INST: line 2\n"},
    {"instp_text_path", "QARNM_INSTP", "G1 10.0.0.1 31000 p1",
     "ERROR: 0 or No Numeric PATH ID exists in QARNM_INST: line 2\n"},
    {"instp_path_limit", "QARNM_INSTP", "G1 10.0.0.1 31000 256",
     "ERROR: A value which is not within the limits of PATH ID exists in QARNM_INST: line 2\n"},
    // QARNM_ALLOW_INST
    {"allow_no_service", "QARNM_ALLOW_INST", "10.0.0.1",
     "ERROR: No servicename line exists in QARNM_ALLOW_INST: line 2\n"},
    {"allow_wrong_v4", "QARNM_ALLOW_INST", "10.0.0.1 0",
     "ERROR: A wrong ipaddr or servicename line exists in QARNM_ALLOW_INST: line 2\n"},
    {"allow_wrong_text", "QARNM_ALLOW_INST", "1:2 31000",
     "ERROR:A wrong ipaddr or servicename line exists in QARNM_ALLOW_INST: line 2\n"},
    {"allow_zero_addr", "QARNM_ALLOW_INST", "0.0.0.0 31000",
     "ERROR:qarnmcfgcre[Can't set to sin_addr from 0.0.0.0]: line 2 in QARNM_ALLOW_INST\n", true},
    // QARNM_CTQM
    {"ctqm_reserved", "QARNM_CTQM", "QARNM_CTQM 100",
     "ERROR: Reserved string is used as groupname, or extra character(s) exist(s) behind reserved string.: "
     "line 2\n"},
    {"ctqm_bad_interval", "QARNM_CTQM", "G1 1x",
     "ERROR: A bad interval-value exists in QARNM_CTQM: line 2\n"},
    {"ctqm_mode_case", "QARNM_CTQM", "G1 100 RUN",
     "ERROR: Invalid mode value exists in QARNM_CTQM: line 2\n"},
};

// The generator makes one test per row and the lambda names it after the row, so a failure reads
// as parser_message with a name such as dev_tid_limit and not with an index that shifts when rows
// are added.
INSTANTIATE_TEST_SUITE_P(cfg, parser_message, ::testing::ValuesIn(cases),
                         [](const auto &p) { return std::string(p.param.name); });

// The process takes one QARNM_MON line: a second one fails even when it repeats the first,
// and a first one that failed on a reserved word is taken all the same. A later line that
// begins with a reserved word has the reserved-word message.
TEST_F(cfg_test, second_mon_line_fails)
{
    const std::string multi = "ERROR: Multi QARNM_MON definitions exist.: line 3\n";
    const std::string reserved =
        "ERROR: A reserved string is used as hostname, or extra character(s) exist(s) behind a reserved "
        "string.: line 3\n";
    struct {
        const char *text;
        // Refers to one of the two strings above, which live as long as the table does.
        const std::string &message;
    } const texts[] = {
        {"QARNM_MON\n10.0.0.1 31000\n10.0.0.1 31000\n", multi},
        {"QARNM_MON\nQARNM_DEV 31000\n10.0.0.1 31000\n", multi},
        {"QARNM_MON\n10.0.0.1 31000\nQARNM_CMD 31000\n", reserved},
    };
    for (const auto &c : texts) {
        SCOPED_TRACE(c.text);
        cfg_reset();
        // The first two texts expect the same message, so an old entry would let the second pass
        // without having logged anything.
        log.clear();
        EXPECT_EQ(parse(c.text), CFG_ST_BADLINE);
        EXPECT_NE(logtext().find(c.message), std::string::npos) << logtext();
    }
}

// The same device name twice in list A: the second line is refused, the first stays.
TEST_F(cfg_test, duplicate_device_name_fails)
{
    // The two lines name different groups, which shows that a device name must be unique over the
    // whole of list A and not just within its group.
    EXPECT_EQ(parse("QARNM_LDEV\nG1 d1 64015 10\nG2 d1 64015 11\n"), CFG_ST_BADLINE);
    EXPECT_NE(logtext().find("ERROR: A bad devicename or groupname exists in QARNM_LDEV : d1 : G2: line 3\n"),
              std::string::npos);
    // Guards the last check, which follows the group pointer to count its devices.
    ASSERT_NE(grp_at(0), nullptr);
    EXPECT_EQ(grp_at(1), nullptr); // the failed line created no group
    EXPECT_EQ(ring_size(grp_at(0)), 1);
}

// Memory running out while a device line is read: status 3 and the memory message.
TEST_F(cfg_test, exhausted_memory_on_a_device_line)
{
    // With a limit of 0 the first allocation fails. The result is the memory status and not the
    // bad-line one, although the message still names the line being read.
    cfg_set_alloc_limit(0);
    EXPECT_EQ(parse("QARNM_LDEV\nG1 d1 64015 10\n"), CFG_ST_NOMEM);
    EXPECT_NE(logtext().find("ERROR: Not enough memory to read config data: line 2\n"), std::string::npos);
}

// The QARNM_VCMD table and the unit table are allocated between and after the passes; when
// memory runs out there the read fails with status 3.
TEST_F(cfg_test, exhausted_memory_for_the_tables)
{
    // No allocation is allowed, so the QARNM_VCMD table cannot be made. This happens outside the
    // handling of a single line, and the message carries no line number.
    cfg_set_alloc_limit(0);
    EXPECT_EQ(parse("QARNM_VCMD\n64015\n"), CFG_ST_NOMEM);
    EXPECT_NE(logtext().find("- ERROR: cannot alloc memory :12\n"), std::string::npos) << logtext();
    cfg_reset();
    // The second half expects the very same message, so the log must be emptied for its check to
    // mean anything.
    log.clear();
    // One allocation is let through and the next one fails. If reading a command device ever needs
    // more than one, this number has to change with it, or the failure will hit the wrong step.
    cfg_set_alloc_limit(1); // the command device, not the unit table
    EXPECT_EQ(parse("QARNM_CMD\n\\\\.\\PhysicalDrive1\n"), CFG_ST_NOMEM);
    EXPECT_NE(logtext().find("- ERROR: cannot alloc memory :12\n"), std::string::npos) << logtext();
    // After the failure the table pointer is null, so there is no half-built unit table to be used
    // by mistake.
    EXPECT_EQ(qarnm_conf.units, nullptr);
}

// A line of pass 2 with an error does not stop the read: every line is parsed and reported.
TEST_F(cfg_test, pass_two_reports_every_bad_line)
{
    EXPECT_EQ(parse("QARNM_LDEV\nG1 d1 x 10\nG1 d2 64015 10\nG1 d3 64015 65280\n"), CFG_ST_BADLINE);
    EXPECT_NE(logtext().find("line 2\n"), std::string::npos);
    EXPECT_NE(logtext().find("MAX65279: line 4\n"), std::string::npos);
    // Only d2 from the good line is stored. A read that returns the bad-line status can therefore
    // leave groups and devices in the tables, and a caller must not take them for a complete
    // configuration.
    EXPECT_EQ(ring_size(grp_at(0)), 1);
}

} // namespace
