// arraysetup: a thin stand-in for the suite's configuration command. It runs one array
// configuration request through the local manager and prints what came back:
//
//     arraysetup VERB [key=value ...]
//
// Keys name the fields of the request context (port=CL1-A, hg=1, ldev=256, name=..., see
// `fields` below). A login to the arrays that ask for one uses ARRAYSETUP_USER and
// ARRAYSETUP_PASSWORD, and a CHAP secret comes from ARRAYSETUP_CHAP_SECRET, so that no secret
// stands on a command line. Log lines go to standard error. The exit status is the low byte
// of the request's result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arraycfg/requests.h"
#include "cmd/duoctl_auth.h"
#include "lib/authmsg.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "lib/wire/text.h"
#include "osd/byteorder.h"
#include "osd/hostroot.h"
#include "standin/arraysetup/arraysetup.h"
#include "standin/arraysim/sim_cfg.h"

// The vector is local so that it is built on first use. The static as_family objects register
// before main starts, and the order in which source files are initialised is not fixed, so a plain
// global could still be unconstructed then.
std::vector<as_verb> &as_family_verbs()
{
    static std::vector<as_verb> v;
    return v;
}

// Local for the same reason as the verb vector.
std::vector<as_keyreader> &as_family_keys()
{
    static std::vector<as_keyreader> k;
    return k;
}

// Appends to the shared vectors, so verbs keep the order in which they were registered. An empty
// key reader is not stored, which lets read_fields call each stored one without testing it.
as_family::as_family(std::vector<as_verb> verbs, as_keyreader keys)
{
    for (as_verb &v : verbs) as_family_verbs().push_back(std::move(v));
    if (keys) as_family_keys().push_back(std::move(keys));
}

// The default applies only when the key is absent; text that is no number gives 0. Base 0 reads
// "0x10" as 16 and "010" as 8.
long as_num(const as_args &a, const char *key, long def)
{
    auto it = a.find(key);
    return it == a.end() ? def : std::strtol(it->second.c_str(), nullptr, 0);
}

namespace {

const char *const PROG = AS_PROG;

int32_t log_to_stderr(const char *text)
{
    std::fputs(text, stderr);
    return 0;
}

using args = as_args;
using state = as_state;
using verb = as_verb;

long num(const args &a, const char *key, long def = 0) { return as_num(a, key, def); }

// Takes exactly 16 characters, two for each of the 8 bytes, without separators. On failure the
// bytes before the bad pair have already been written to w.
bool parse_wwn(const std::string &t, uint8_t *w)
{
    if (t.size() != 16) return false;
    for (size_t i = 0; i < 8; i++) {
        char *end = nullptr;
        std::string byte = t.substr(2 * i, 2);
        w[i] = uint8_t(std::strtoul(byte.c_str(), &end, 16));
        // The conversion must use up both characters: "5g" stops at the 'g' and the whole WWN is
        // refused.
        if (*end) return false;
    }
    return true;
}

// The argument reader shared by every verb: the keys it knows go to the context and the
// result record. 0, or a message for standard error.
std::string read_fields(const args &a, areq_ctx &c, areq_res &r)
{
    // The map yields keys in alphabetical order, not in command line order. Where two keys write
    // one field the later name wins, so ldevs= replaces the number that ldev= stored.
    for (const auto &[k, v] : a) {
        if (k == "port") {
            // The first character decides between a port number and a port name such as CL1-A. An
            // empty value goes to port_parse.
            int p = (v[0] >= '0' && v[0] <= '9') ? int(std::strtol(v.c_str(), nullptr, 0))
                                                 : port_parse(v.c_str());
            if (p < 0) return "bad port " + v;
            c.port = p;
            // The port, like the host group below, is kept both in the context and in the result
            // record.
            r.at_port = p;
        } else if (k == "hg") {
            c.host_grp = uint16_t(std::strtol(v.c_str(), nullptr, 0));
            r.at_hgrp = c.host_grp;
        } else if (k == "lun") {
            r.at_lun = int(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "ldev") {
            c.ldev = uint16_t(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "name") {
            text_set(c.obj_name, v.c_str());
        } else if (k == "iscsi") {
            text_set(c.iscsi_name, v.c_str());
        } else if (k == "user") {
            text_set(c.chap_user, v.c_str());
        } else if (k == "alias") {
            text_set(c.ppc_alias, v.c_str());
        } else if (k == "wwn") {
            if (!parse_wwn(v, c.wwn)) return "bad wwn " + v;
        } else if (k == "unit") {
            c.unit_id = int(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "sel") {
            c.serial_sel = int(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "type") {
            c.obj_type = int(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "op") {
            c.op_code = int(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "opt1" || k == "opt2" || k == "optword") {
            // Read as unsigned so that a mask with the top bit set, such as 0x80000000, is not
            // capped at the largest signed value where long has 32 bits.
            int x = int(std::strtoul(v.c_str(), nullptr, 0));
            (k == "opt1" ? c.opt1 : k == "opt2" ? c.opt2 : c.opt_word) = x;
        } else if (k == "mode") {
            c.host_mode = uint16_t(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "values") {
            c.val_list_n = 0;
            for (size_t p = 0; p < v.size();) {
                // At the last item e is npos and substr takes the rest. "3,7" gives 3 from
                // position 0 and 7 from position 2, after which p equals the size and the loop
                // ends.
                size_t e = v.find(',', p);
                if (c.val_list_n >= AREQ_VALMAX) return "more than 44 values";
                c.val_list[c.val_list_n++] = int(std::strtol(v.substr(p, e - p).c_str(), nullptr, 0));
                p = e == std::string::npos ? v.size() : e + 1;
            }
        } else if (k == "on") {
            c.on_off = uint8_t(std::strtol(v.c_str(), nullptr, 0));
            c.sw1 = c.on_off;
        } else if (k == "kind") {
            c.ppc_kind = uint8_t(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "value") {
            c.ppc_value = uint32_t(std::strtoul(v.c_str(), nullptr, 0));
            // The bit is set whenever the key is given, so value=0 differs from no value= at all.
            // The attr key sets the same bit.
            c.opt1 |= 0x100;
        } else if (k == "punit") {
            c.ppc_unit = uint8_t(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "del") {
            // Only the exact text "1" sets the bit; other values are accepted and change nothing.
            if (v == "1") c.mode_bits |= 0x01; // the model's delete bit
        } else if (k == "slpr") {
            r.slpr_kind = int(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "window") {
            c.lp_val1 = std::strtoull(v.c_str(), nullptr, 0);
            c.opt1 |= 0x8000;
            c.opt_word |= int(0x80000000u);
        } else if (k == "v4addr" || k == "v4mask" || k == "v4gw") {
            // The index picks both the text slot and its flag: v4addr sets 0x10, v4mask 0x20 and
            // v4gw 0x40 in opt_word.
            int i = k == "v4addr" ? 0 : k == "v4mask" ? 1 : 2;
            text_set(c.opt_txt[i], v.c_str());
            c.opt_word |= 0x10 << i;
        } else if (k == "attr") {
            c.fc_attr[0] = uint8_t(std::strtol(v.c_str(), nullptr, 0));
            c.opt1 |= 0x100;
        } else if (k == "rsg") {
            r.ldev_rsg = int(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "lg1" || k == "dev" || k == "newname") {
            text_set(c.name2, v.c_str());
        } else if (k == "lg2") {
            text_set(c.name3, v.c_str());
        } else if (k == "mu") {
            c.mu_num = int(std::strtol(v.c_str(), nullptr, 0));
            c.opt1 |= 0x10000;
            // This flag is the only difference from hmu=. If both keys are given, hmu sorts first,
            // so the number of mu= stays.
            c.mu_flags |= 1;
        } else if (k == "hmu") {
            c.mu_num = int(std::strtol(v.c_str(), nullptr, 0));
            c.opt1 |= 0x10000;
        } else if (k == "jnl") {
            c.small_id = uint8_t(std::strtol(v.c_str(), nullptr, 0));
            c.opt1 |= 0x4;
        } else if (k == "ldevs" || k == "svol") {
            // A list of LDEV numbers; svol= is the second LDEV of a snapshot request.
            const bool second = k == "svol";
            // For svol= the count starts at 1 so that the first slot stays with ldev=. With
            // ldev=10 svol=20, c.ldev is 10, ldev_more[0] is 20 and the count is 2.
            c.ldev_cnt = second ? 1 : 0;
            for (size_t p = 0; p < v.size();) {
                size_t e = v.find(',', p);
                if (c.ldev_cnt >= AREQ_GRPLDEVMAX) return "more than 96 LDEVs";
                uint16_t n = uint16_t(std::strtol(v.substr(p, e - p).c_str(), nullptr, 0));
                // The first number goes to c.ldev and the others follow in ldev_more: "5,6,7"
                // leaves ldev 5, ldev_more 6 and 7, and a count of 3.
                if (c.ldev_cnt == 0)
                    c.ldev = n;
                else
                    c.ldev_more[c.ldev_cnt - 1] = n;
                c.ldev_cnt++;
                p = e == std::string::npos ? v.size() : e + 1;
            }
        } else if (k == "addr") {
            text_set(c.opt_txt[0], v.c_str());
        } else if (k == "tcp") {
            c.pval1 = int(std::strtol(v.c_str(), nullptr, 0));
            c.opt_word |= 0x1000;
        } else if (k == "subport") {
            c.detail_sub = int(std::strtol(v.c_str(), nullptr, 0));
            c.opt_word |= 0x20000;
        } else if (k == "tname") {
            text_set(r.tgt_name, v.c_str());
        } else if (k == "auth") {
            c.iscsi_auth = uint8_t(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "extserial") {
            c.ext_serial = uint32_t(std::strtoul(v.c_str(), nullptr, 0));
        } else if (k == "addrs") {
            // The addresses are counted in val_list_n, which values= also uses. That key sorts
            // later and would reset the count, so the two do not combine.
            c.val_list_n = 0;
            for (size_t p = 0; p < v.size();) {
                size_t e = v.find(',', p);
                if (c.val_list_n >= AREQ_TMPADDRMAX) return "more than 15 addresses";
                text_set(c.tmp_addr_txt[c.val_list_n], v.substr(p, e - p).c_str());
                // Each address gets its number counted from 1, so two addresses leave 1 and 2 in
                // val_list.
                c.val_list[c.val_list_n] = c.val_list_n + 1;
                c.val_list_n++;
                p = e == std::string::npos ? v.size() : e + 1;
            }
        } else if (k == "set") {
            c.sysop_sel = uint8_t(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "opt") {
            c.sysop_num = int(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "qid") {
            c.small_id = uint8_t(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "tov") {
            c.quorum_tov = int(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "act") {
            c.spare_act = uint8_t(std::strtol(v.c_str(), nullptr, 0));
        } else if (k == "loc" || k == "pg") {
            char *end = nullptr;
            long a1 = std::strtol(v.c_str(), &end, 0);
            // Both keys take a pair such as "1,5": the first number must end right at the comma.
            if (*end != ',') return "bad " + k + " " + v;
            long a2 = std::strtol(end + 1, nullptr, 0);
            if (k == "loc") {
                c.drive_loc[0] = uint16_t(a1);
                c.drive_loc[1] = uint16_t(a2);
            } else {
                c.pg_num1 = uint16_t(a1);
                c.pg_num2 = uint16_t(a2);
                c.opt2 |= 0x1;
            }
        } else if (k == "smode") {
            c.snap_mode = int(std::strtol(v.c_str(), nullptr, 0));
        } else if (k != "n1" && k != "n2" && k != "long" && k != "target" && k != "lkind" && k != "whole") {
            // The six names excluded above are not stored here, because verbs read them from the
            // map with num(). Other names go to the family readers in registration order until one
            // takes the key.
            bool taken = false;
            std::string err;
            for (const as_keyreader &f : as_family_keys())
                if ((taken = f(k, v, c, r, err))) break;
            // A reader's own message comes before the general "unknown key".
            if (!err.empty()) return err;
            if (!taken) return "unknown key " + k;
        }
    }
    return "";
}


// Requests that a verb runs after GET_LUN_PORT of its port (for the partition byte).
int with_port(state &s, const std::function<int()> &f)
{
    // A negative result is a failure and f is then not run; 0 or more lets it go on.
    int rc = lcmd_get_lun_port(&s.r, PROG);
    return rc < 0 ? rc : f();
}

// The name of host group `hg` into grp_name (the WWN requests name their group so).
int with_group(state &s, const std::function<int()> &f)
{
    // Three steps in a fixed order: the port, the group's name, then f. The first failure ends the
    // chain and is returned.
    return with_port(s, [&] {
        int rc = lcmd_get_lun_grp_ln_ex(&s.r, PROG);
        return rc < 0 ? rc : f();
    });
}

// The list has one 16-byte entry per port, and the entry's index is the port number. Entries with
// type 0 are left out.
void print_ports(const state &s)
{
    for (int i = 0; i < s.r.count; i++) {
        const uint8_t *e = s.r.port_list + 16 * size_t(i);
        if (e[1] == 0) continue;
        std::printf("%-6s type=%d slpr=%d rsg=%d attr=%02x%02x%02x%02x%02x\n", areq_portname(i, s.c.unit_id),
                    e[1], get_be16(e + 8), get_be16(e + 10), e[2], e[3], e[4], e[5], e[7]);
    }
}

// The entry size follows name_len: 64 bytes for long names, otherwise 16. Empty names are skipped,
// but the printed number remains the entry's index.
void print_names(const state &s)
{
    const size_t ent = s.r.name_len == 64 ? 64 : 16;
    for (int i = 0; i < s.r.count && s.r.list; i++) {
        char name[65];
        text_copy(name, sizeof name, s.r.list + ent * size_t(i), ent);
        if (name[0]) std::printf("%d %s\n", i, name);
    }
}

// Each 80-byte entry holds the port in bytes 0-1, the group in 2-3, the resource group in 4-5 and
// the name from byte 8.
void print_all_groups(const state &s)
{
    for (int i = 0; i < s.r.count && s.r.list; i++) {
        const uint8_t *e = s.r.list + 80 * size_t(i);
        char name[65];
        text_copy(name, sizeof name, e + 8, 64);
        std::printf("%s %d %s rsg=%d\n", areq_portname(get_be16(e), s.c.unit_id), get_be16(e + 2), name,
                    get_be16(e + 4));
    }
}

// The step between entries and the length of the text are separate, since an entry may carry more
// than its text. Callers pass 223 as the length.
void print_texts(const state &s, size_t ent, size_t len)
{
    for (int i = 0; i < s.r.count && s.r.list; i++) {
        char t[AREQ_ISCSISZ];
        text_copy(t, sizeof t, s.r.list + ent * size_t(i), len);
        std::printf("%s\n", t);
    }
}

void print_hosts(const state &s)
{
    std::printf("%d hosts, info %d\n", s.r.count, s.r.hst_info);
    for (int i = 0; i < s.r.count; i++) {
        const uint8_t *e = s.r.host_list + 8 * size_t(i);
        std::printf("lun %d ldev %d\n", get_be16(e), get_be16(e + 2));
    }
}

// The entry size tells the layout: 8 is a bare WWN, 48 adds a nickname of 16 characters, and the
// larger sizes add one of 64.
void print_wwns(const state &s, size_t ent)
{
    for (int i = 0; i < s.r.count && s.r.list; i++) {
        const uint8_t *e = s.r.list + ent * size_t(i);
        char nick[65] = {};
        if (ent > 8) text_copy(nick, sizeof nick, e + 8, ent == 48 ? 16 : 64);
        std::printf("%s%s%s\n", wwn_hexstr(e), nick[0] ? " " : "", nick);
    }
}

// Byte 0 only tells whether a secret is set, and no secret is printed. The user name starts at
// byte 4.
void print_chaps(const state &s)
{
    for (int i = 0; i < s.r.count && s.r.list; i++) {
        const uint8_t *e = s.r.list + CHAP_ENT * size_t(i);
        char user[AREQ_ISCSISZ];
        text_copy(user, sizeof user, e + 4, 223);
        std::printf("%s%s\n", user, e[0] ? " (secret set)" : "");
    }
}

void print_ppc(const state &s)
{
    std::printf("%d entries\n", s.r.ppc_info);
    // The second condition keeps the read inside the 504-byte reply: ten entries fit, because 24 +
    // 48 * 10 is 504. The heading shows the array's own count, which may be larger.
    for (int i = 0; i < s.r.ppc_info && 24 + 48 * (i + 1) <= 504; i++) {
        const uint8_t *e = s.r.reply + 24 + 48 * i;
        char key[33];
        text_copy(key, sizeof key, e, 32);
        std::printf("%s on=%d value=%u unit=%d\n", key, e[32], get_be32(e + 34), e[33]);
    }
}

// The list has no count and ends at an entry of kind OBJ_END. Here n counts the entries for the
// closing line.
void print_ldevs(const state &s)
{
    int n = 0;
    for (const obj_ent *e = s.objs; e && e->kind != OBJ_END; e++, n++) std::printf("%d\n", get_be16(e->data));
    std::printf("%d LDEVs\n", n);
}

bool a_has(const state &s, const char *key) { return s.a.count(key) != 0; }

// The last error the array keeps for this login, on standard error.
void print_lasterr(state &s)
{
    // A failure here is silent, as the text is only an addition to an error that is already being
    // reported.
    if (lcmd_usr_getlasterr(&s.r, PROG) < 0) return;
    char text[AUTH_TEXTSZ + 1];
    text_copy(text, sizeof text, s.r.reply + AUTH_PA_TEXT, AUTH_TEXTSZ);
    if (s.r.reply[AUTH_PA_TEXTFLAG] && text[0]) std::fprintf(stderr, "%s: last error: %s\n", PROG, text);
}

// Serves both directions. A whole= other than 0 replaces op_code, so an op= given beside it has no
// effect.
int lock_verb(state &s, bool lock)
{
    if (num(s.a, "whole")) s.c.op_code = lock ? 0x80C1 : 0x90C1;
    int rc = lock ? lcmd_rsrcgrp_lock(&s.r, PROG) : lcmd_rsrcgrp_unlock(&s.r, PROG);
    // The request's own rc is returned, whatever the extra query for the last error gives. That
    // query uses the same result record and leaves its answer in reply.
    if (rc < 0) print_lasterr(s);
    return rc;
}

void print_locks(const state &s)
{
    const uint8_t *b = s.r.reply;
    // Entries of 4 bytes start at byte 16, and at most 122 of them fit into the 504 bytes,
    // whatever count the reply gives.
    for (int i = 0; i < get_be16(b) && 16 + 4 * (i + 1) <= 504; i++)
        std::printf("rsg %d %s\n", get_be16(b + 16 + 4 * i),
                    b[18 + 4 * i] ? "held" : "locked by another login");
}

// An entry has 104 bytes: a name of 32 and two halves of 36 with the same layout. The bytes really
// held bound the loop beside the count.
void print_cpygrps(const state &s)
{
    for (int i = 0; i < s.r.count && size_t(i + 1) * 104 <= s.r.list_bytes; i++) {
        const uint8_t *e = s.r.list + 104 * size_t(i);
        char name[33], lg[2][33];
        text_copy(name, sizeof name, e, 32);
        std::printf("%s", name);
        for (int k = 0; k < 2; k++) {
            const uint8_t *g = e + 32 + 36 * k;
            text_copy(lg[k], sizeof lg[k], g, 32);
            // An unused half has an empty name and is left out, so a group may show one name or
            // two.
            if (!lg[k][0]) continue;
            std::printf(" %s", lg[k]);
            // The first byte selects the form: FE 01 prints "mu=h1", 00 02 prints "mu=2", and FF
            // prints no MU#.
            if (g[32] == 0xFE)
                std::printf(" mu=h%d", g[33]);
            else if (g[32] != 0xFF)
                std::printf(" mu=%d", get_be16(g + 32));
            if (g[34] != 0xFF) std::printf(" jnl=%d", get_be16(g + 34));
        }
        std::printf("\n");
    }
}

void print_members(const state &s)
{
    for (const obj_ent *e = s.objs; e && e->kind != OBJ_END; e++) {
        char name[33];
        text_copy(name, sizeof name, reinterpret_cast<const uint8_t *>(e->name), 32);
        std::printf("%s ldev %d", name, get_be16(e->data));
        // Port byte 0xFF means that the entry has no path, so the port, group and LUN are printed
        // only for other values.
        if (e->data[2] != 0xFF)
            std::printf(" %s hg %d lun %d", areq_portname(e->data[2], s.c.unit_id), e->data[3],
                        get_be16(e->data + 4));
        std::printf("\n");
    }
}

void print_snaps(const state &s)
{
    std::printf("%d snapshots\n", s.r.count);
    // Each page holds 8 entries, so the pages received bound the loop. The heading still shows the
    // full count.
    for (int i = 0; i < s.r.count && i < s.r.snap_pages * 8; i++) {
        const uint8_t *e = s.r.snap_list + SNAP_ENT * size_t(i);
        char set[33];
        text_copy(set, sizeof set, e, 32);
        std::printf("%s mu %d status %d", set, get_be16(e + 48), e[32]);
        // 0xFFFF stands for no second volume.
        if (get_be16(e + 50) != 0xFFFF) std::printf(" svol %d", get_be16(e + 50));
        std::printf("\n");
    }
}

// A snapshot named by its volume and MU#, for the requests that take a list of them.
int one_snapshot(state &s, int (*fn)(areq_res *, const char *))
{
    // Set here, so an smode= on the command line has no effect on these verbs.
    s.c.snap_mode = 4;
    s.r.count = 1;
    // The request takes lists, which are filled here with one element in big-endian order. With
    // ldev=256 mu=3, tgt_ldev begins 01 00 and tgt_mu 00 03.
    put_be16(s.r.tgt_ldev, s.c.ldev);
    put_be16(s.r.tgt_mu, uint16_t(s.c.mu_num));
    s.c.ldev_cnt = 1;
    return fn(&s.r, PROG);
}

// The status byte of the last iSCSI reply.
uint8_t iscsi_status(const state &s) { return s.r.reply[56]; }

// A ping or connection test driven to its end: the follow-ups until the array reports done
// (status 0) or failed (3); the model moves on with each read, a real array within seconds.
int drive_run(state &s, int (*follow)(areq_res *, const char *))
{
    // At most 20 follow-ups are sent, with no wait between them in this loop. A status other than
    // 0 or 3 means the test is still running, and one still running after the last follow-up
    // counts as failed.
    for (int polls = 0; polls < 20; polls++) {
        int rc = follow(&s.r, PROG);
        if (rc < 0) return rc;
        if (iscsi_status(s) == 3) return int(AREQ_ISCSIFAIL);
        if (iscsi_status(s) == 0) return 0;
    }
    return int(AREQ_ISCSIFAIL);
}

// Marks which CHAP fields are given: 0x4 in opt_word for a user name, 0x40 in opt1 for a secret.
// The secret then stays in the context, so the caller has to wipe it after the request.
int chap_from_env(state &s)
{
    if (s.c.chap_user[0]) s.c.opt_word |= 0x4;
    if (const char *sec = std::getenv("ARRAYSETUP_CHAP_SECRET")) {
        text_set(s.c.chap_secret, sec);
        s.c.opt1 |= 0x40;
    }
    return 0;
}

void print_itargets(const state &s)
{
    // Only entries that lie whole within list_bytes are read, even when count is higher.
    for (int i = 0; i < s.r.count && size_t(i + 1) * ISCSI_REG_ENT <= s.r.list_bytes; i++) {
        const uint8_t *e = s.r.list + ISCSI_REG_ENT * size_t(i);
        char name[AREQ_ISCSISZ], user[AREQ_ISCSISZ];
        text_copy(name, sizeof name, e + 40, 223);      // reply byte 56
        text_copy(user, sizeof user, e + 478 + 4, 223); // reply byte 56 of the CHAP part
        std::printf("%s %s", areq_portname(e[0], s.c.unit_id), name);
        // The CHAP part starts at byte 478 of the entry. Its byte 2 tells whether there is a CHAP
        // user, and its byte 3 whether a secret is set.
        if (e[478 + 2]) std::printf(" chap user '%s'%s", user, e[478 + 3] ? " (secret set)" : "");
        std::printf("\n");
    }
}

void print_drives(const state &s, const uint8_t *page)
{
    // The page gives its entry count in bytes 2-3. Entries of 16 bytes start at byte 24, so at
    // most 30 fit into the 504 bytes.
    for (int i = 0; i < get_be16(page + 2) && 24 + 16 * (i + 1) <= 504; i++) {
        const uint8_t *e = page + 24 + 16 * i;
        std::printf("drive %d-%d pg %d-%d%s\n", get_be16(e), get_be16(e + 2), get_be16(e + 4),
                    get_be16(e + 6), e[8] ? " spare" : "");
    }
    (void)s;
}

// The table of verbs, built at the first call and unchanged after it, so main may keep a pointer
// to a row. A verb without a printer reports success only through the exit status.
const std::vector<verb> &verbs()
{
    static std::vector<verb> v = {
        {"ports", {}, [](state &s) { return lcmd_get_lun_port_all(&s.r, PROG); }, print_ports},
        {"port",
         {"port"},
         [](state &s) { return lcmd_get_lun_port(&s.r, PROG); },
         [](const state &s) {
             std::printf("%s type=%d word=%d rsg=%d aux=%d serial=%d\n", areq_portname(s.c.port, s.c.unit_id),
                         s.r.port_type, s.r.port_word, s.r.port_rsg, s.r.port_aux, s.r.exec_serial);
         }},
        {"portset",
         {"port"},
         [](state &s) { return with_port(s, [&] { return lcmd_set_lun_port(&s.r, PROG); }); },
         nullptr},
        {"portdetail",
         {"port"},
         [](state &s) { return lcmd_get_lun_port_detail(&s.r, PROG); },
         [](const state &s) {
             const uint8_t *b = s.r.reply;
             std::printf("type=%d rsg=%d ipv4=%d.%d.%d.%d window=%d\n", b[25], s.r.port_rsg, b[93], b[94],
                         b[95], b[96], b[263]);
         }},
        {"hgroups",
         {"port"},
         [](state &s) {
             return with_port(s, [&] {
                 // A long= other than 0 chooses the request. Afterwards print_names finds the
                 // entry size in name_len and needs no key for it.
                 return num(s.a, "long") ? lcmd_get_lun_grp_ln_ex_all(&s.r, PROG)
                                         : lcmd_get_lun_grp_ln_all(&s.r, PROG);
             });
         },
         print_names},
        {"hgroup",
         {"port", "hg"},
         [](state &s) { return with_port(s, [&] { return lcmd_get_lun_grp_ln_ex(&s.r, PROG); }); },
         [](const state &s) { std::printf("%d %s\n", s.c.host_grp, s.r.grp_name); }},
        {"allhgroups",
         {"port"},
         [](state &s) { return lcmd_get_lun_grp_ln_allhgrp(&s.r, PROG); },
         print_all_groups},
        {"targets",
         {"port"},
         [](state &s) { return with_port(s, [&] { return lcmd_get_lun_grp_ln_iscsiname(&s.r, PROG); }); },
         [](const state &s) { print_texts(s, HGRP_ENT2, 223); }},
        {"hgadd",
         {"port", "hg", "name"},
         [](state &s) {
             // Adding and deleting a host group are one request. The type is fixed here and
             // replaces a type= from the command line.
             s.c.obj_type = 1;
             return with_port(s, [&] { return lcmd_set_lun_grp(&s.r, PROG); });
         },
         nullptr},
        {"hgdel",
         {"port", "hg"},
         [](state &s) {
             s.c.obj_type = 1;
             // The same bit that del=1 sets, and the only thing that turns this request from
             // adding into deleting.
             s.c.mode_bits |= 0x01;
             return with_port(s, [&] { return lcmd_set_lun_grp(&s.r, PROG); });
         },
         nullptr},
        {"hosts",
         {"port", "hg"},
         [](state &s) { return with_port(s, [&] { return lcmd_get_lun_hst(&s.r, PROG); }); },
         print_hosts},
        {"hostmode",
         {"port", "hg", "mode"},
         [](state &s) { return with_port(s, [&] { return lcmd_set_lun_hst_mode(&s.r, PROG); }); },
         nullptr},
        {"hgoption",
         {"port", "hg", "on"},
         [](state &s) { return with_port(s, [&] { return lcmd_set_lun_hst_attr(&s.r, PROG); }); },
         nullptr},
        {"lupath",
         {"port", "hg", "lun", "ldev"},
         [](state &s) {
             // The map request comes first, and the list and count are filled in after it, because
             // it works on the same result record.
             int rc = lcmd_ldev_map(&s.r, PROG);
             if (rc < 0) return rc;
             put_be16(s.r.ldev_list, s.c.ldev);
             s.r.count = 1;
             // The group goes above bit 16 and the LUN below it: hg=1 lun=5 gives 0x10005. The
             // cast to 16 bits keeps the LUN from reaching into the group's bits.
             s.c.lp_val1 = uint64_t(s.c.host_grp) << 16 | uint16_t(s.r.at_lun);
             return with_port(s, [&] { return lcmd_set_lun_hst_path(&s.r, PROG); });
         },
         nullptr},
        {"wwns",
         {"port", "hg"},
         [](state &s) {
             return with_group(s, [&] {
                 // The printer tests long= again to choose 80 or 8 bytes per entry, so the two
                 // choices must be changed together.
                 return num(s.a, "long") ? lcmd_get_lun_wwn_name(&s.r, PROG) : lcmd_get_lun_wwn(&s.r, PROG);
             });
         },
         [](const state &s) { print_wwns(s, num(s.a, "long") ? 80 : 8); }},
        {"wwnadd",
         {"port", "hg", "wwn"},
         [](state &s) {
             // The verbs wwnadd, iscsiadd and chapset share the request function lcmd_set_lun_wwn.
             // They differ in op_code and in the context fields they fill.
             s.c.op_code = 0x4080;
             // The name is optional here, and the bit tells the request that one is given.
             if (s.c.obj_name[0]) s.c.opt1 |= 0x40;
             return with_port(s, [&] { return lcmd_set_lun_wwn(&s.r, PROG); });
         },
         nullptr},
        {"iscsiadd",
         {"port", "hg", "iscsi"},
         [](state &s) {
             s.c.op_code = 0x4082;
             return with_port(s, [&] { return lcmd_set_lun_wwn(&s.r, PROG); });
         },
         nullptr},
        {"initiators",
         {"port", "hg"},
         [](state &s) { return with_group(s, [&] { return lcmd_get_lun_wwn_iscsiname(&s.r, PROG); }); },
         [](const state &s) { print_texts(s, 290, 223); }},
        {"chapset",
         {"port", "hg", "user"},
         [](state &s) {
             // This code stands when no secret is in the environment. With a secret, 0x4085
             // replaces it and the secret is flagged in opt1.
             s.c.op_code = 0x4084;
             s.c.obj_type = num(s.a, "target") ? 4 : 3;
             if (const char *sec = std::getenv("ARRAYSETUP_CHAP_SECRET")) {
                 text_set(s.c.chap_secret, sec);
                 s.c.op_code = 0x4085;
                 s.c.opt1 |= 0x40;
             }
             int rc = with_port(s, [&] { return lcmd_set_lun_wwn(&s.r, PROG); });
             // The secret is wiped after success and failure alike, which is why rc is kept
             // instead of being returned directly.
             auth_wipe(s.c.chap_secret, sizeof s.c.chap_secret);
             return rc;
         },
         nullptr},
        {"chapusers",
         {"port", "hg"},
         [](state &s) {
             return with_group(s, [&] {
                 return num(s.a, "target") ? lcmd_get_lun_wwn_chapuser_targ(&s.r, PROG)
                                           : lcmd_get_lun_wwn_chapuser_ini(&s.r, PROG);
             });
         },
         print_chaps},
        {"logins",
         {"port"},
         [](state &s) { return with_port(s, [&] { return lcmd_get_ppc_login_ln(&s.r, PROG); }); },
         [](const state &s) { print_wwns(s, s.r.login_form == 1 ? 144 : 48); }},
        {"confwwns",
         {"port"},
         [](state &s) { return with_port(s, [&] { return lcmd_get_ppc_conf_ln(&s.r, PROG); }); },
         [](const state &s) { print_wwns(s, s.r.login_form == 1 ? 144 : 48); }},
        {"ppcadd",
         {"port", "name"},
         [](state &s) { return with_port(s, [&] { return lcmd_ppc_register(&s.r, PROG); }); },
         nullptr},
        {"ppcdel",
         {"port", "name"},
         [](state &s) { return with_port(s, [&] { return lcmd_ppc_remove(&s.r, PROG); }); },
         nullptr},
        {"ppcset",
         {"port", "name"},
         [](state &s) { return with_port(s, [&] { return lcmd_ppc_prioritize(&s.r, PROG); }); },
         nullptr},
        {"ppcget",
         {"port"},
         [](state &s) { return with_port(s, [&] { return lcmd_get_ppc_priority(&s.r, PROG); }); },
         print_ppc},
        {"ldevppcadd", {"ldev", "wwn"}, [](state &s) { return lcmd_ldev_ppc_register(&s.r, PROG); }, nullptr},
        {"ldevppcdel", {"ldev", "wwn"}, [](state &s) { return lcmd_ldev_ppc_remove(&s.r, PROG); }, nullptr},
        {"ldevppcget", {"ldev"}, [](state &s) { return lcmd_get_ldev_ppc_priority(&s.r, PROG); }, print_ppc},
        {"ldevmap",
         {"ldev"},
         [](state &s) { return lcmd_ldev_map_res(&s.r, s.c.ldev, s.c.unit_id, PROG); },
         [](const state &s) { std::printf("ldev %d rsg=%d paths=%d\n", s.c.ldev, s.r.ldev_rsg, s.r.count); }},
        {"ldevpaths",
         {"ldev"},
         [](state &s) { return lcmd_ldev_map_all_ln(&s.r, PROG); },
         [](const state &s) {
             // The loop stops at the number of entries that the received pages can hold, even if
             // the count is larger.
             for (int i = 0; i < s.r.count && size_t(i) < s.r.path_pages * PATH_PAGE / SIM_PATH_ENT; i++) {
                 const uint8_t *e = s.r.path_list + SIM_PATH_ENT * size_t(i);
                 std::printf("%s hg %d lun %d\n", areq_portname(e[0], s.c.unit_id), e[2], get_be16(e + 20));
             }
         }},
        {"getldev",
         {"port", "lun"},
         [](state &s) { return lcmd_getldev_port(&s.r, PROG); },
         [](const state &s) {
             std::printf("%d LDEVs:", s.r.count);
             // The list holds AREQ_LDEVMAX numbers, while the count printed before it may be
             // higher.
             for (int i = 0; i < s.r.count && i < AREQ_LDEVMAX; i++)
                 std::printf(" %d", get_be16(s.r.ldev_list + 2 * i));
             std::printf(" port_rsg=%d ldev_rsg=%d\n", s.r.port_rsg, s.r.ldev_rsg);
         }},
        {"checkslpr", {"port", "slpr"}, [](state &s) { return lcmd_check_slpr(&s.r, PROG); }, nullptr},
        {"ldevs",
         {},
         [](state &s) {
             // This request returns a list instead of a code, so a null pointer becomes -1. The
             // list stays in s.objs for the printer, and main frees it.
             s.objs = lcmd_ldev_list_ex(PROG, s.c.unit_id, int(num(s.a, "lkind")), &s.c);
             return s.objs ? 0 : -1;
         },
         print_ldevs},
        {"ldevlist",
         {},
         [](state &s) {
             s.objs = lcmd_ldev_list(PROG, s.c.unit_id, int(num(s.a, "lkind")), &s.c);
             return s.objs ? 0 : -1;
         },
         print_ldevs},
        {"cache",
         {},
         [](state &s) { return lcmd_dkc_cache(&s.r, PROG); },
         [](const state &s) {
             for (int i = 0; i < s.r.count; i++) {
                 const uint8_t *e = s.r.cache_list + CACHE_REC * size_t(i);
                 char name[17];
                 text_copy(name, sizeof name, e + 8, 16);
                 std::printf("%d %s %u\n", get_be16(e), name, get_be32(e + 2));
             }
         }},
        {"mpbusy",
         {"n1", "n2"},
         [](state &s) {
             return with_port(
                 s, [&] { return lcmd_mp_busy(&s.r, int(num(s.a, "n1")), int(num(s.a, "n2")), PROG); });
         },
         [](const state &s) {
             // Byte 0 is the number of processors, and their percentages follow from byte 4, one
             // byte each.
             for (int i = 0; i < s.r.reply[0]; i++) std::printf("MP%d %d%%\n", i, s.r.reply[4 + i]);
         }},
        {"lock", {"rsg"}, [](state &s) { return lock_verb(s, true); }, nullptr},
        {"unlock", {"rsg"}, [](state &s) { return lock_verb(s, false); }, nullptr},
        {"locks", {}, [](state &s) { return lcmd_rsrcgrp_lockstat(&s.r, PROG); }, print_locks},
        {"lasterr",
         {},
         [](state &s) { return lcmd_usr_getlasterr(&s.r, PROG); },
         [](const state &s) {
             char text[AUTH_TEXTSZ + 1];
             text_copy(text, sizeof text, s.r.reply + AUTH_PA_TEXT, AUTH_TEXTSZ);
             // A text is shown only if the flag byte is set and the text is not empty.
             std::printf("%s\n", s.r.reply[AUTH_PA_TEXTFLAG] && text[0] ? text : "no error");
         }},
        {"clrlasterr", {}, [](state &s) { return lcmd_usr_clrlasterr(&s.r, PROG); }, nullptr},
        {"cpygrpadd", {"name", "lg1"}, [](state &s) { return lcmd_cpygrp_reg(&s.r, PROG); }, nullptr},
        {"cpygrpdel", {"name"}, [](state &s) { return lcmd_cpygrp_del(&s.r, PROG); }, nullptr},
        {"cpygrps",
         {},
         [](state &s) {
             // Without name= all groups are listed. With it, one page is fetched and turned into a
             // list of at most one entry, so that the same printer serves both.
             if (!s.c.obj_name[0]) return lcmd_getcpygrp(&s.r, PROG);
             int rc = lcmd_getcpygrp_page(&s.r, s.c.obj_name, PROG);
             if (rc < 0) return rc;
             // A zero in bytes 16-17 means the group was not found. The verb then succeeds and
             // prints nothing.
             s.r.count = get_be16(s.r.reply + 16) ? 1 : 0;
             s.r.list = static_cast<uint8_t *>(std::malloc(104));
             if (!s.r.list) return int(AREQ_NOMEM);
             s.r.list_bytes = 104;
             // The entry begins at byte 18 of the reply. It is copied because the printer reads
             // s.r.list and checks list_bytes.
             std::memcpy(s.r.list, s.r.reply + 18, 104);
             return 0;
         },
         print_cpygrps},
        {"ldevgrpadd",
         {"name", "dev", "ldevs"},
         [](state &s) { return lcmd_ldevgrp_reg(&s.r, PROG); },
         nullptr},
        {"ldevgrpdel", {"name"}, [](state &s) { return lcmd_ldevgrp_del(&s.r, PROG); }, nullptr},
        {"ldevgrp",
         {"name"},
         [](state &s) {
             s.objs = lcmd_getldevgrp_names(PROG, s.c.unit_id, s.c.obj_name, &s.c);
             return s.objs ? 0 : -1;
         },
         print_members},
        {"snapadd",
         {"name", "ldev"},
         [](state &s) {
             // Without svol= the count is still 0 and the request names one LDEV; with svol= it is
             // already 2.
             if (s.c.ldev_cnt == 0) s.c.ldev_cnt = 1;
             return lcmd_snapshot_reg(&s.r, PROG);
         },
         nullptr},
        {"snaps",
         {"name"},
         [](state &s) {
             // Mode 2 is the default, and an smode= other than 0 replaces it.
             if (!s.c.snap_mode) s.c.snap_mode = 2;
             return lcmd_getsnapshot_list(&s.r, PROG);
         },
         print_snaps},
        {"snapdel", {"ldev", "mu"}, [](state &s) { return one_snapshot(s, lcmd_snapshot_del); }, nullptr},
        {"snapsplit", {"ldev", "mu"}, [](state &s) { return one_snapshot(s, lcmd_snapshot_split); }, nullptr},
        {"snapresync",
         {"ldev", "mu"},
         [](state &s) {
             s.c.snap_subop = 2;
             return one_snapshot(s, lcmd_snapshot_resync);
         },
         nullptr},
        {"snaprename",
         {"name", "newname"},
         [](state &s) {
             // Fixed for this verb, whatever smode= says.
             s.c.snap_mode = 18;
             return lcmd_snapshot_rename(&s.r, PROG);
         },
         nullptr},
        {"ping",
         {"port", "addr"},
         [](state &s) {
             int rc = lcmd_iscsi_ping(&s.r, PROG);
             if (rc < 0) return rc;
             // In the first reply any status but 0 ends the verb as failed. Only then do the
             // follow-ups start, where the same function is called again and 0 means done.
             if (iscsi_status(s) != 0) return int(AREQ_ISCSIFAIL);
             return drive_run(s, lcmd_iscsi_ping);
         },
         [](const state &s) { std::printf("%s reached\n", s.c.opt_txt[0]); }},
        {"targetquery",
         {"port", "addr"},
         [](state &s) {
             int rc = lcmd_iscsi_qry_target(&s.r, PROG);
             // The query itself brings no list. Its targets are fetched by this second request,
             // sent only if the first succeeded.
             return rc < 0 ? rc : lcmd_iscsi_qry_target_list(&s.r, PROG);
         },
         [](const state &s) {
             for (int i = 0; i < s.r.count && s.r.list; i++) {
                 const uint8_t *e = s.r.list + ISCSI_TARGET_ENT * size_t(i);
                 char name[AREQ_ISCSISZ];
                 text_copy(name, sizeof name, e, 223);
                 std::printf("%s tcp %d\n", name, get_be16(e + 224));
             }
         }},
        {"conntest",
         {"port", "addr", "tname"},
         [](state &s) {
             uint8_t a[17];
             if (port_addr_ip46(a, s.c.opt_txt[0], "target address", PROG) != 0) return int(AREQ_INVARG);
             // The conversion leaves the kind of address in byte 0 and the address in the 16 bytes
             // after it, hence the 17 bytes of a.
             s.r.tgt_addr_kind = a[0];
             std::memcpy(s.r.tgt_addr, a + 1, 16);
             int rc = lcmd_iscsi_conn_target(&s.r, PROG);
             // Unlike ping, the follow-ups of this test use another function than the one that
             // starts it.
             return rc < 0 ? rc : drive_run(s, lcmd_iscsi_conn_target2);
         },
         [](const state &s) { std::printf("%s connected\n", s.r.tgt_name); }},
        {"itarget",
         {"port", "addr", "iscsi"},
         [](state &s) { return lcmd_iscsi_targ_hdl(&s.r, PROG); },
         [](const state &s) { std::printf("handle %u\n", get_be32(s.r.targ_hdl)); }},
        {"itargchap",
         {"port", "addr", "iscsi"},
         [](state &s) {
             // The target's handle has to be in the result record before the CHAP data can be
             // registered for it.
             int rc = lcmd_iscsi_targ_hdl(&s.r, PROG);
             if (rc < 0) return rc;
             chap_from_env(s);
             // An auth= other than 0 gives type 3, and 0 or no auth= gives 4. A type= from the
             // command line is replaced.
             s.c.obj_type = s.c.iscsi_auth ? 3 : 4;
             rc = lcmd_iscsi_targ_chap_reg(&s.r, PROG);
             auth_wipe(s.c.chap_secret, sizeof s.c.chap_secret);
             return rc;
         },
         nullptr},
        {"itargdel",
         {"port", "addr", "iscsi"},
         [](state &s) { return lcmd_iscsi_targ_del(&s.r, PROG); },
         nullptr},
        {"itargets",
         {},
         [](state &s) {
             // The port is optional, and only the map can tell whether it was given, since port
             // number 0 is a valid value of c.port.
             if (a_has(s, "port")) s.c.opt1 |= 0x1;
             return iscsi_registered_list(&s.r, PROG);
         },
         print_itargets},
        {"inichap",
         {"port", "user"},
         [](state &s) {
             chap_from_env(s);
             int rc = lcmd_iscsi_ini_chap_reg(&s.r, PROG);
             // Wiped before the result is looked at, so that a failed request leaves no secret in
             // the context either.
             auth_wipe(s.c.chap_secret, sizeof s.c.chap_secret);
             return rc;
         },
         nullptr},
        {"inichaps",
         {},
         [](state &s) {
             // As with itargets, the bit limits the request to a port only when port= is present.
             if (a_has(s, "port")) s.c.opt1 |= 0x1;
             return lcmd_iscsi_ini_chap_list(&s.r, PROG);
         },
         [](const state &s) {
             for (int i = 0; i < s.r.count && s.r.list; i++) {
                 const uint8_t *e = s.r.list + ISCSI_INICHAP_ENT * size_t(i);
                 char user[AREQ_ISCSISZ];
                 text_copy(user, sizeof user, e + 232, 223); // reply byte 248
                 // The port is byte 0 of the entry, and byte 457 tells that a secret is set
                 // without showing it.
                 std::printf("%s '%s'%s\n", areq_portname(e[0], s.c.unit_id), user,
                             e[457] ? " (secret set)" : "");
             }
         }},
        {"wwnof",
         {"port", "addr", "iscsi"},
         [](state &s) { return lcmd_iscsi_wwn_of_name(&s.r, PROG); },
         [](const state &s) { std::printf("%s\n", wwn_hexstr(s.r.conv_wwn)); }},
        {"nameof",
         {"wwn"},
         [](state &s) {
             // The request reads the WWN from the result record, while read_fields stored it in
             // the context.
             std::memcpy(s.r.conv_wwn, s.c.wwn, 8);
             return lcmd_iscsi_name_of_wwn(&s.r, PROG);
         },
         [](const state &s) { std::printf("%s\n", s.r.tgt_name); }},
        {"migset",
         {"extserial"},
         [](state &s) {
             // The presence of on= counts here, not its value, so on=0 sets the bit too.
             if (a_has(s, "on")) s.c.opt2 |= 0x400;
             return lcmd_mig_zm2zh_set(&s.r, PROG);
         },
         nullptr},
        {"migget",
         {"extserial", "type"},
         [](state &s) {
             if (a_has(s, "on")) s.c.opt2 |= 0x400;
             return lcmd_mig_zm2zh_get(&s.r, PROG);
         },
         [](const state &s) { std::printf("state %d addresses %d\n", s.r.reply[24], s.r.reply[25]); }},
        {"sysops",
         {"set"},
         [](state &s) { return lcmd_get_l_sysop(&s.r, PROG); },
         [](const state &s) {
             // Options are numbered from the highest bit of each byte: option 10 is mask 0x20 in
             // byte 21, because 10 / 8 is 1 and 10 % 8 is 2.
             for (int n = 0; n <= AREQ_SYSOPMAX; n++)
                 if (s.r.reply[20 + n / 8] & (0x80 >> (n % 8))) std::printf("option %d on\n", n);
         }},
        {"sysopset", {"set", "opt", "on"}, [](state &s) { return lcmd_set_l_sysop(&s.r, PROG); }, nullptr},
        {"quorum",
         {"qid"},
         [](state &s) { return lcmd_get_quorum(&s.r, PROG); },
         [](const state &s) {
             // An LDEV field of 0xFFFF means that the quorum has none and is printed as -1.
             std::printf("quorum %d timeout %ds ldev %d\n", get_be16(s.r.reply + 16),
                         get_be16(s.r.reply + 20),
                         get_be16(s.r.reply + 24) == 0xFFFF ? -1 : get_be16(s.r.reply + 24));
         }},
        {"quorumset", {"qid", "tov"}, [](state &s) { return lcmd_set_quorum(&s.r, PROG); }, nullptr},
        {"quorumreloc", {"qid", "ldev"}, [](state &s) { return lcmd_set_reloc_quorum(&s.r, PROG); }, nullptr},
        {"spare", {"loc", "act"}, [](state &s) { return lcmd_set_sprdrive(&s.r, PROG); }, nullptr},
        {"drives",
         {},
         [](state &s) {
             // Page after page, each carrying the continuation value of the one before.
             uint8_t page[504] = {};
             // The request writes into this local buffer. Each page overwrites the one before, so
             // the pages are printed inside the loop and the verb has no printer.
             s.r.list = page;
             s.r.list_bytes = sizeof page;
             int rc = 0;
             for (s.r.item_idx = 0;; s.r.item_idx++) {
                 if ((rc = lcmd_get_drive(&s.r, PROG)) < 0) break;
                 print_drives(s, page);
                 // A continuation value of 0 marks the last page. If a later page fails, the
                 // drives of the earlier pages have already been printed.
                 if (get_be32(page + 12) == 0) break;
             }
             // The buffer ends with this function, so its address must not stay in the record,
             // which main hands to areq_free.
             s.r.list = nullptr;
             s.r.list_bytes = 0;
             return rc < 0 ? rc : 0;
         },
         nullptr},
    };
    // Adds the family verbs exactly once, after the built-in rows. The first call comes from main,
    // when the static as_family objects have already registered.
    static const bool joined = [] {
        v.insert(v.end(), as_family_verbs().begin(), as_family_verbs().end());
        return true;
    }();
    (void)joined;
    return v;
}

// The usage and the verbs: on standard output for -h (status 0), else on standard error
// after a wrong command line (status 3).
int usage(std::FILE *to = stderr, int status = 3)
{
    std::fprintf(to, "usage: %s VERB [key=value ...]\nverbs:", PROG);
    for (const verb &v : verbs()) std::fprintf(to, " %s", v.name);
    std::fprintf(to, "\n");
    return status;
}

// Logs in to the arrays that ask for it. 0 or the failure.
int login(auth_unit **table)
{
    char user[64] = {}, password[64] = {};
    const char *u = std::getenv("ARRAYSETUP_USER");
    const char *p = std::getenv("ARRAYSETUP_PASSWORD");
    // The buffers take 63 characters and longer values are cut. A variable that is not set is
    // passed on as a null pointer, not as an empty text.
    if (u) std::snprintf(user, sizeof user, "%s", u);
    if (p) std::snprintf(password, sizeof password, "%s", p);
    int rc = cmddev_auth(PROG, table, AUTH_OPT_NOFILE, dbg_unitcount, u ? user : nullptr,
                         p ? password : nullptr, -1, 0);
    // Clears the local copy of the password whether or not the login succeeded.
    auth_wipe(password, sizeof password);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "-h") == 0) return usage(stdout, 0);
    const verb *vb = nullptr;
    // The search does not stop at the first match, so a family verb with the name of a built-in
    // one takes its place.
    for (const verb &v : verbs())
        if (std::strcmp(v.name, argv[1]) == 0) vb = &v;
    if (!vb) return usage();
    args a;
    for (int i = 2; i < argc; i++) {
        const char *eq = std::strchr(argv[i], '=');
        if (!eq) {
            std::fprintf(stderr, "%s: '%s' is not key=value\n", PROG, argv[i]);
            return 3;
        }
        // The key ends at the first '=', so "name=a=b" gives the value "a=b". When a key is
        // repeated, the last value stays.
        a[std::string(argv[i], size_t(eq - argv[i]))] = eq + 1;
    }
    // Only presence is checked: "name=" with nothing after it meets the need.
    for (const char *k : vb->need)
        if (!a.count(k)) {
            std::fprintf(stderr, "%s: %s needs %s=\n", PROG, vb->name, k);
            return 3;
        }
    areq_ctx c;
    areq_res r;
    // Requests are handed the result record alone and reach the context through this pointer, so c
    // has to live as long as r.
    r.ctx = &c;
    std::string bad = read_fields(a, c, r);
    if (!bad.empty()) {
        std::fprintf(stderr, "%s: %s\n", PROG, bad.c_str());
        return 3;
    }
    // Up to here nothing has been opened, so the returns above and this one need no cleanup.
    if (hostroot_fits() != 0) return 3;
    qarndg_setlogout(log_to_stderr, nullptr);
    if (cm_open() != 0) {
        std::fprintf(stderr, "%s: the manager does not answer\n", PROG);
        return -5 & 0xFF;
    }
    int rc = qarndg_cmdinit();
    // Set once more after the initialisation, so that log lines go to standard error whatever
    // output it left in place.
    qarndg_setlogout(log_to_stderr, nullptr);
    if (rc != 0) {
        cm_close();
        return -6 & 0xFF;
    }
    auth_unit *table = nullptr;
    // Any result other than 0 is a failed login, whereas for a verb only negative results are
    // failures.
    if ((rc = login(&table)) != 0) {
        std::fprintf(stderr, "%s: login failed (rc = %d)\n", PROG, rc);
        cm_close();
        return rc & 0xFF;
    }
    // The login table must be in the context before the verb sends its first request.
    c.auth_tbl = table;
    state s{a, c, r};
    rc = vb->run(s);
    // Printing has to come before the releases below, since the printers read s.objs and the lists
    // in r.
    if (rc >= 0 && vb->print) vb->print(s);
    if (rc < 0) std::fprintf(stderr, "%s: %s failed (rc = %d)\n", PROG, vb->name, rc);
    // Verbs that leave no list have a null pointer here, which free accepts.
    std::free(s.objs);
    areq_free(&r);
    qarndg_exit();
    cm_close();
    // A verb result of -1 becomes exit status 255.
    return rc & 0xFF;
}
