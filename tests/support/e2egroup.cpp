/*
 * Turns a description of arrays, instances and groups into scenario text, and later checks what
 * the arrays hold. e2e_world_records writes the arrays, then the instances, then each group's
 * LDEVs, pairs, group and device records; e2e_world_text passes that through the sites'
 * addressing. The expect functions go the other way: they find an array's unit at an instance, run
 * mgrsim --showpair on scn.txt and look for the wanted attribute and status. Both directions take
 * serials from pserial and sserial, so they agree on where a pair lives.
 */
#include "tests/support/e2egroup.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

const char *e2e_shape_name(e2e_shape s)
{
    switch (s) {
    case e2e_shape::sync: return "sync";
    case e2e_shape::status: return "status";
    case e2e_shape::async: return "async";
    case e2e_shape::syncctg: return "syncctg";
    case e2e_shape::ctqm: return "ctqm";
    }
    return "?";
}

uint32_t e2e_group::pserial(int i) const
{
    // Only the last pair of a ctqm group lies on the second array: parray2, or parray + 2 when
    // that is 0. With parray 64015 and three pairs, pairs 0 and 1 are on 64015 and pair 2 is on
    // 64017.
    if (shape == e2e_shape::ctqm && i == pairs - 1) return parray2 ? parray2 : parray + 2;
    return parray;
}

uint32_t e2e_group::sserial(int i) const
{
    if (shape == e2e_shape::ctqm && i == pairs - 1) return sarray2 ? sarray2 : sarray + 2;
    return sarray;
}

int e2e_group::jnl() const
{
    // The journal number is the group's ctg(). A pair text with a fence of its own gives -1, and
    // the records then name no journal and key the ctqm by ctg.
    return shape == e2e_shape::ctqm && pair.find("fence=") == std::string::npos ? ctg() : -1;
}

int e2e_world::unit_of(int inst, uint32_t serial) const
{
    for (const auto &[i, attrs] : sites) {
        if (i != inst) continue;
        const size_t at = attrs.find("units=");
        if (at == std::string::npos) return -1;
        // A unit is the serial's place in the units list, counted from 0. When units is the last
        // attribute, find gives npos and substr simply runs to the end.
        std::istringstream in(attrs.substr(at + 6, attrs.find(' ', at) - at - 6));
        int unit = 0;
        for (std::string s; std::getline(in, s, ','); ++unit)
            if (std::strtoul(s.c_str(), nullptr, 0) == serial) return unit;
    }
    return -1;
}

const e2e_group *e2e_world::group(const std::string &name) const
{
    for (const e2e_group &g : groups)
        if (g.name == name) return &g;
    return nullptr;
}

e2e_world e2e_two_site_world()
{
    // Both instances list all ten arrays but in a different order, so a unit number means nothing
    // without its instance: 64015 is unit 0 at instance 1 and unit 5 at instance -1.
    e2e_world w;
    w.arrays = "array serial=64015 type=0x21 mver=1 hver=9\n"
               "array serial=64016 type=0x21 mver=1 hver=9\n"
               "array serial=64017 type=0x21 mver=1 hver=9\n"
               "array serial=64018 type=0x21 mver=1 hver=9\n"
               "array serial=64025 type=0x21 mver=1 hver=2\n"
               "array serial=64026 type=0x21 mver=1 hver=2\n"
               "array serial=64027 type=0x21 mver=1 hver=2\n"
               "array serial=64028 type=0x21 mver=1 hver=2\n"
               "array serial=64035 type=0x21 mver=2 hver=0\n"
               "array serial=64036 type=0x21 mver=2 hver=0\n";
    // No monitor polls: their status reads would move pairs on at whatever time a loaded
    // machine runs them.
    w.sites = {{1, "units=64015,64025,64035,64017,64027,64016,64026,64036,64018,64028 poll=-1"},
               {-1, "units=64016,64026,64036,64018,64028,64015,64025,64035,64017,64027 poll=-1"}};
    return w;
}

namespace {

std::string inst_attr(int inst) { return inst < 0 ? "" : " inst=" + std::to_string(inst); }

// An array's LDEVs sit on a port of its own side: CL1-A for the odd serials, CL2-B for the
// even ones, at LUN ldev - 255.
std::string ldev_record(uint32_t serial, int ldev)
{
    char line[128];
    // LDEV 256 gets LUN 1, so LDEVs from there on never take LUN 0.
    std::snprintf(line, sizeof line, "ldev serial=%u ldev=%d port=%s lun=%d\n", serial, ldev,
                  serial % 2 ? "CL1-A" : "CL2-B", ldev - 255);
    return line;
}

// An LDEV at LUN 0 of a port of its group's own (the group's first LDEV names it: CL1-B to
// CL1-H on the odd serials, CL2-B to CL2-H on the even ones, so that seven groups whose first
// LDEVs lie four apart each have their own), which no other group uses.
std::string ldev0_record(uint32_t serial, int ldev, int first)
{
    char line[128];
    // For first = 260, 260 / 4 is 65 and 65 % 7 is 2, which gives the port letter D.
    std::snprintf(line, sizeof line, "ldev serial=%u ldev=%d port=CL%c-%c lun=0\n", serial, ldev,
                  serial % 2 ? '1' : '2', char('B' + (first / 4) % 7));
    return line;
}

const char *shape_attrs(e2e_shape s)
{
    // sync and syncctg share a fence; what separates their pair records is the ctgid that has_ctg
    // brings in.
    switch (s) {
    case e2e_shape::sync: return "fence=data";
    case e2e_shape::status: return "fence=status";
    case e2e_shape::syncctg: return "fence=data";
    case e2e_shape::async:
    case e2e_shape::ctqm: return "fence=async";
    }
    return "";
}

bool has_ctg(e2e_shape s) { return s == e2e_shape::async || s == e2e_shape::syncctg || s == e2e_shape::ctqm; }

} // namespace

std::string e2e_group_records(const e2e_group &g)
{
    std::string t;
    for (int i = 0; i < g.pairs; ++i) {
        // With lun0, the primary of pair 0 and the secondary of pair 1 move to LUN 0, so no pair
        // has both ends there.
        t += g.lun0 && i == 0 ? ldev0_record(g.pserial(i), g.ldev + i, g.ldev) : ldev_record(g.pserial(i), g.ldev + i);
        t += g.lun0 && i == 1 ? ldev0_record(g.sserial(i), g.ldev + i, g.ldev) : ldev_record(g.sserial(i), g.ldev + i);
    }
    if (g.pair != "none")
        for (int i = 0; i < g.pairs; ++i) {
            std::string attrs = shape_attrs(g.shape);
            // A fence in the pair text replaces the shape's. Clearing comes before the ctgid is
            // appended, so the pair keeps its ctgid.
            if (g.pair.find("fence=") != std::string::npos) attrs.clear();
            if (has_ctg(g.shape)) attrs += " ctgid=" + std::to_string(g.ctg());
            if (g.jnl() >= 0) attrs += " jnl=" + std::to_string(g.jnl()) + " sjnl=" + std::to_string(g.jnl());
            const std::string each = i < static_cast<int>(g.pair_each.size()) ? g.pair_each[i] : "";
            char line[320];
            std::snprintf(line, sizeof line, "pair pserial=%u pldev=%d sserial=%u sldev=%d mu=%s %s %s %s\n",
                          g.pserial(i), g.ldev + i, g.sserial(i), g.ldev + i, g.mu.c_str(), attrs.c_str(),
                          g.pair.c_str(), each.c_str());
            t += line;
        }
    std::string grpattrs = g.grpattrs;
    if (g.shape == e2e_shape::ctqm && grpattrs.find("ctqm=") == std::string::npos) grpattrs += " ctqm=1";
    // The secondary's instance gets the group in either case, the primary's only with at_both.
    // Without it, the one group record is addressed to silent_service on the local host. The flag
    // selects which side's serials the dev records name.
    std::vector<std::pair<int, bool>> at{{g.sinst, false}};
    if (g.at_both) at.push_back({g.pinst, true});
    for (const auto &[inst, p] : at) {
        t += "group name=" + g.name + inst_attr(inst) + " " + grpattrs;
        if (!g.at_both) t += " addr=127.0.0.1 service=" + std::to_string(g.silent_service);
        t += "\n";
        for (int i = 0; i < g.pairs; ++i)
            t += "dev group=" + g.name + inst_attr(inst) + " name=" + g.dev(i) +
                 " serial=" + std::to_string(p ? g.pserial(i) : g.sserial(i)) + " ldev=" + std::to_string(g.ldev + i) +
                 " mu=" + g.mu + "\n";
    }
    if (g.shape == e2e_shape::ctqm) {
        const std::string key = g.jnl() >= 0 ? " jnl=" + std::to_string(g.jnl()) : " ctg=" + std::to_string(g.ctg());
        // The first and last pairs are enough to reach both arrays of each side, since the pairs
        // between them share the first pair's arrays.
        for (uint32_t a : {g.pserial(0), g.pserial(g.pairs - 1), g.sserial(0), g.sserial(g.pairs - 1)}) {
            if (g.jnl() >= 0) t += "journal serial=" + std::to_string(a) + " jnl=" + std::to_string(g.jnl()) + "\n";
            t += "ctqm serial=" + std::to_string(a) + key + " pstat=1 sstat=1 latest=0x4d committed=0x4d rcv=0x4d" +
                 (a == g.pserial(0) && !g.ctqm_first.empty() ? " " + g.ctqm_first : "") + "\n";
        }
    }
    // extra is appended as it stands and the next group's records follow directly, so it must end
    // its own last line.
    return t + g.extra;
}

std::string e2e_world_records(const e2e_world &w)
{
    std::string t = w.arrays;
    for (const auto &[inst, attrs] : w.sites) t += "instance" + inst_attr(inst) + " " + attrs + "\n";
    for (const e2e_group &g : w.groups) t += e2e_group_records(g);
    return t + w.extra;
}

std::string e2e_world_text(const e2e_sites &sites, const e2e_world &w)
{
    return sites.addressed(e2e_world_records(w));
}

std::string e2e_showpair(const temp_root &root, const e2e_world &w, int inst, uint32_t serial, int ldev,
                         const std::string &mu)
{
    const int unit = w.unit_of(inst, serial);
    // This text holds no "attribute", so holds() rejects it and the failed expectation prints it
    // as what was read.
    if (unit < 0) return "no unit of array " + std::to_string(serial) + " at instance " + std::to_string(inst);
    // This run overwrites stdout.txt and stderr.txt below the root, so a test that wants a
    // command's output must use the result it got from that command.
    const e2e_result r = e2e_run(root,
                                 {e2e_prog("mgrsim"), "-s", root.path("scn.txt"), "-i", std::to_string(inst),
                                  "--showpair", std::to_string(unit), std::to_string(ldev), "-m", mu},
                                 e2e_environ());
    return r.status == 0 ? r.out : r.out + r.err;
}

namespace {

// The line names the attribute and one of the statuses ("PAIR|COPY"); SSWS is the raw status
// 14, which the array's line shows by its plain name SSUS.
bool holds(const std::string &line, const e2e_volwant &want)
{
    if (line.find(std::string("attribute ") + want.attr) == std::string::npos) return false;
    std::istringstream in(want.statuses);
    // The blank before and the comma after make a status match as a whole word: PAIR|COPY is tried
    // as " PAIR," and then as " COPY,". An empty list matches nothing.
    for (std::string s; std::getline(in, s, '|');)
        if (line.find(s == "SSWS" ? " 14 SSUS," : " " + s + ",") != std::string::npos) return true;
    return false;
}

} // namespace

void e2e_expect_pair_arrays(const temp_root &root, const e2e_world &w, const e2e_group &g, int i, e2e_volwant p,
                            e2e_volwant s)
{
    // Each side is asked at its own instance, and a wrong primary does not stop the secondary from
    // being read, so one failure can show both.
    const std::string pl = e2e_showpair(root, w, g.pinst, g.pserial(i), g.ldev + i, g.mu);
    EXPECT_TRUE(holds(pl, p)) << g.name << " " << g.dev(i) << " at array " << g.pserial(i) << ": want " << p.attr
                              << " " << p.statuses << ", read " << pl;
    const std::string sl = e2e_showpair(root, w, g.sinst, g.sserial(i), g.ldev + i, g.mu);
    EXPECT_TRUE(holds(sl, s)) << g.name << " " << g.dev(i) << " at array " << g.sserial(i) << ": want " << s.attr
                              << " " << s.statuses << ", read " << sl;
}

void e2e_expect_group_arrays(const temp_root &root, const e2e_world &w, const e2e_group &g, e2e_volwant p,
                             e2e_volwant s)
{
    // The same wants apply to each pair, and each pair costs two runs of mgrsim.
    for (int i = 0; i < g.pairs; ++i) e2e_expect_pair_arrays(root, w, g, i, p, s);
}
