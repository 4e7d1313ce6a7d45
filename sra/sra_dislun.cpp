// LUN discovery (discoverLuns): the primary volumes of the remote-copy pairs of one array,
// from the extended pair display of every group, each with its partner volume.
#include <cstdlib>
#include <cstring>

#include "sra/sra.h"

// Linear search by LDEV number alone; it is enough because dislun_exe admits volumes of a single
// array.
int ldev_listed(const std::vector<lun_ent> &luns, int ldev)
{
    for (const lun_ent &l : luns)
        if (l.ldev == ldev) return 1;
    return 0;
}

sra_result dislun_exe(sra_command &cmd)
{
    // An arrayId that is not a positive number matches no display line, as lines with a serial of
    // 0 or less are skipped below.
    const int serial = col_num(cmd.arrayid.c_str());
    if (sra_result w = arrayinfo_g_exe(cmd.groups)) return w;
    sra_result word = 0;
    for (const group_ent &g : cmd.groups) {
        sra_cmd c = cmd_begin(T_DUOSHOW);
        cmd_add(c, "-IQ");
        cmd_add(c, "-g");
        cmd_add(c, g.name);
        cmd_add(c, "-CLI");
        cmd_add(c, "-l");
        cmd_add(c, "-fwe");
        cmd_redir(c, quiet_operand());
        sra_pipe p;
        if (!pipe_open(p, c)) {
            word |= SRA_NOPIPE;
            continue;
        }
        token_line tl;
        while (read_tokens(p.rd, "duoshow", tl)) {
            // Column 20 is the last one read, and token 0 counts, so at least 21 tokens are
            // needed.
            if (tl.count < 21) continue;
            const int s = col_int(tl.tok[6]);
            if (s <= 0 || s != serial || std::strcmp(tl.tok[8], "P-VOL") != 0) continue;
            const int ldev = col_int(tl.tok[7]);
            // One volume can show up on several lines; the first accepted line fixes its partner
            // and later ones are ignored.
            if (ldev_listed(cmd.luns, ldev)) continue;
            // A line refused here leaves the volume unlisted, so a later line with a 16-character
            // WWN can still add it.
            if (std::strlen(tl.tok[4]) != 16) {
                sra_log(1, "[dislun_exe] : Unknown PWWN.\n");
                word |= SRA_PWWN;
                continue;
            }
            lun_ent l;
            l.ldev = ldev;
            // A column beginning with '-' becomes -1, which dislun_xml takes as "no consistency
            // group".
            l.ctg = col_int(tl.tok[14]);
            l.pwwn = tl.tok[4];
            l.lu = col_int(tl.tok[5]);
            l.lwwn = tl.tok[20];
            l.peer_serial = col_int(tl.tok[11]);
            l.peer_ldev = col_int(tl.tok[12]);
            word |= sra_append(cmd.luns, std::move(l), "dislun_exe");
        }
        const int rc = pipe_close(p);
        if (rc == 0 || rc == RC_EX_INVMUN) continue;
        sra_log(1, "[dislun_exe] : '%s' failed with RC=%d.\n", c.text.c_str(), rc);
        // The loop carries on after a failing group, so the volumes of the other groups are still
        // collected.
        sra_merge(word, static_cast<sra_result>(rc));
    }
    return word;
}

int dislun_xml(sra_command &cmd)
{
    FILE *fp = sra_rspfp();
    std::fprintf(fp, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(fp, "<Response>\n");
    // The id is the request's own text, not the number parsed from it.
    std::fprintf(fp, "  <LunList arrayId=\"%s\">\n", xml_esc(cmd.arrayid).c_str());
    for (const lun_ent &l : cmd.luns) {
        // The test is for a negative id because 0 is a valid group; without a group the attribute
        // is left out.
        if (l.ctg < 0)
            std::fprintf(fp, "    <Lun id=\"%d\"\n", l.ldev);
        else
            std::fprintf(fp, "    <Lun consistencyGroupId=\"%d\" id=\"%d\"\n", l.ctg, l.ldev);
        // 32 hexadecimal digits become 16 upper-case pairs, so "60060e80..." is written as
        // "60:06:0E:80...". A shorter column gives fewer pairs.
        std::fprintf(fp, "         wwn=\"%s\">\n", xml_esc(wwn_fmt(l.lwwn, 32)).c_str());
        std::fprintf(fp, "         <Peer>\n");
        std::fprintf(fp, "           <ArrayKey>%d</ArrayKey>\n", l.peer_serial);
        std::fprintf(fp, "           <ReplicaLunKey>%d</ReplicaLunKey>\n", l.peer_ldev);
        std::fprintf(fp, "         </Peer>\n");
        std::fprintf(fp, "    </Lun>\n");
    }
    std::fprintf(fp, "  </LunList>\n");
    std::fprintf(fp, "  <ReturnCode>%d</ReturnCode>\n", 0);
    std::fprintf(fp, "</Response>\n");
    std::fflush(fp);
    return 0;
}
