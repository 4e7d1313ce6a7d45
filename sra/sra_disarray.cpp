// Array discovery (discoverArrays): the arrays and groups that arrayinfo lists, and per
// group the port WWNs that duoshow shows for the group's volumes. The group list reader
// serves the LUN discovery too.
#include <cstring>

#include "sra/sra.h"

namespace {

// Runs "arrayinfo -IQ <opt>" and hands each line it lists to take, which returns the bits to
// add to the result word; a failing arrayinfo is logged under who and merged into the word.
template <class Take> sra_result arrayinfo_read(const char *opt, const char *who, Take take)
{
    sra_cmd c = cmd_begin(T_ARRAYINFO);
    cmd_add(c, "-IQ");
    cmd_add(c, opt);
    cmd_redir(c, quiet_operand());
    sra_pipe p;
    // No line has been handed to take yet, so the bare bit is the whole result.
    if (!pipe_open(p, c)) return SRA_NOPIPE;
    sra_result word = 0;
    token_line tl;
    while (read_tokens(p.rd, "arrayinfo", tl)) word |= take(tl);
    // The pipe is closed only after the last line, because the exit code is known when the tool
    // has ended. Entries already appended stay in the caller's list even when this code is a
    // failure.
    const int rc = pipe_close(p);
    if (rc != 0) {
        sra_log(1, "[%s] : '%s' failed with RC=%d.\n", who, c.text.c_str(), rc);
        // The bits from take leave the low byte at zero, so a list failure does not keep the exit
        // code out of the word.
        sra_merge(word, static_cast<sra_result>(rc));
    }
    return word;
}

} // namespace

sra_result arrayinfo_l_exe(std::vector<array_ent> &arrays)
{
    return arrayinfo_read("-l", "arrayinfo_l_exe", [&](const token_line &tl) -> sra_result {
        // Heading lines drop out here: strtol reads a word in the serial column as 0. The count
        // includes token 0, so 9 guarantees tok[8], which covers both columns used below.
        if (tl.count < 9 || col_num(tl.tok[6]) <= 0) return 0;
        array_ent a;
        a.serial = col_num(tl.tok[6]);
        a.model = tl.tok[7];
        // The product stays empty at this point; entq_wwn fills it from the first group that shows
        // a volume of this array.
        return sra_append(arrays, std::move(a), "arrayinfo_l_exe");
    });
}

sra_result arrayinfo_g_exe(std::vector<group_ent> &groups)
{
    return arrayinfo_read("-g", "arrayinfo_g_exe", [&](const token_line &tl) -> sra_result {
        // Only lines whose first column is a positive number describe a group; a heading reads as
        // 0 and is passed over.
        if (tl.count < 8 || col_num(tl.tok[1]) <= 0) return 0;
        group_ent g;
        g.name = tl.tok[2];
        g.kind = tl.tok[3];
        return sra_append(groups, std::move(g), "arrayinfo_g_exe");
    });
}

// Adds a port to the array with this serial, once per WWN. A serial that is not in the list adds
// nothing and still returns 0, so volumes of unlisted arrays pass silently.
sra_result entq_wwn(std::vector<array_ent> &arrays, int serial, const std::string &kind,
                    const std::string &wwn)
{
    sra_result word = 0;
    for (array_ent &a : arrays) {
        if (a.serial != serial) continue;
        // The first group's kind wins; later groups of another kind leave it unchanged.
        if (a.product.empty()) a.product = kind;
        bool known = false;
        for (const port_ent &pe : a.ports)
            if (pe.wwn == wwn) known = true;
        if (!known) word |= sra_append(a.ports, port_ent{wwn}, "entq_wwn");
    }
    return word;
}

sra_result disarray_exe(sra_command &cmd, int inst)
{
    // A negative inst marks the first pass, which fills both lists. A pass with an instance number
    // reuses them and only adds ports, so it relies on an earlier first pass on the same cmd.
    const bool first = inst < 0;
    if (first) {
        if (sra_result w = arrayinfo_l_exe(cmd.arrays)) return w;
        if (sra_result w = arrayinfo_g_exe(cmd.groups)) return w;
    }
    sra_result word = 0;
    for (const group_ent &g : cmd.groups) {
        sra_cmd c = cmd_begin(T_DUOSHOW);
        // Without an instance the option is plain "-IQ"; instance 5 gives "-IQ5".
        cmd_add(c, first ? std::string("-IQ") : "-IQ" + std::to_string(inst));
        cmd_add(c, "-g");
        cmd_add(c, g.name);
        cmd_add(c, "-CLI");
        cmd_add(c, "-l");
        cmd_add(c, "-fw");
        cmd_redir(c, first ? quiet_operand() : "2>NUL");
        sra_pipe p;
        if (!pipe_open(p, c)) {
            word |= SRA_NOPIPE;
            continue;
        }
        token_line tl;
        while (read_tokens(p.rd, "duoshow", tl)) {
            if (tl.count < 14) continue;
            const int serial = col_num(tl.tok[6]);
            if (serial <= 0) continue;
            if (std::strlen(tl.tok[4]) == 16) {
                word |= entq_wwn(cmd.arrays, serial, g.kind, tl.tok[4]);
            } else {
                sra_log(1, "[disarray_exe] : Unknown PWWN.\n");
                // The odd WWN is not listed as a port, but reading goes on, so the bit can come
                // back together with a usable list.
                word |= SRA_PWWN;
            }
        }
        const int rc = pipe_close(p);
        // Some exit codes only mean that the group has nothing to show. An unknown group is
        // tolerated only when a given instance was asked, since that instance need not know every
        // group listed on the first pass.
        if (rc == 0 || rc == RC_EX_INVMUN || (!first && rc == RC_EX_ENOGRP)) continue;
        sra_log(1, "[disarray_exe] : '%s' failed with RC=%d.\n", c.text.c_str(), rc);
        // Only the first exit code is kept: groups failing with 200 and then 210 leave 200, where
        // a plain OR would give the meaningless 218.
        sra_merge(word, static_cast<sra_result>(rc));
        // This code ends the pass for the remaining groups too, while the ports found so far stay
        // in the arrays.
        if (rc == RC_EX_ATTQAR) break;
    }
    return word;
}

int disarray_xml(sra_command &cmd)
{
    FILE *fp = sra_rspfp();
    std::fprintf(fp, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(fp, "<Response>\n");
    std::fprintf(fp, "  <ArrayList>\n");
    for (const array_ent &a : cmd.arrays) {
        std::fprintf(fp, "    <Array id=\"%d\">\n", a.serial);
        std::fprintf(fp, "      <Model>%s</Model>\n", xml_esc(a.model).c_str());
        std::fprintf(fp, "      <Product>%s</Product>\n", xml_esc(a.product).c_str());
        std::fprintf(fp, "      <StoragePortList>\n");
        // An array for which no port was found still appears, with an empty port list.
        for (const port_ent &pe : a.ports) {
            std::fprintf(fp, "        <StoragePort id=\"%s\" type=\"FC\">\n", xml_esc(pe.wwn).c_str());
            std::fprintf(fp, "        </StoragePort>\n");
        }
        std::fprintf(fp, "      </StoragePortList>\n");
        std::fprintf(fp, "    </Array>\n");
    }
    std::fprintf(fp, "  </ArrayList>\n");
    std::fprintf(fp, "  <ReturnCode>%d</ReturnCode>\n", 0);
    std::fprintf(fp, "</Response>\n");
    std::fflush(fp);
    return 0;
}
