// arraysetup verbs of remote connections and remote paths. The remote array is
// extserial=S model=M with rcid=I (named by its id) or nums=N,M [ssids=A,B,...] (by its
// numbers); paths=P1,P2 are the local and remote ports of a path (numbers or port names):
//
//     rcuadd ... paths=P1,P2     rcudel ...     rcuset ... [settings=B1,B2,B3,W1,W2]
//     rcussidadd | rcussiddel  extserial=S model=M nums=N,M ssids=...
//     rcupathadd | rcupathdel  ... paths=P1,P2
//     rportadd extserial=S model=M port=P port2=Q addr=IP [rtcp=T]     rportdel ... port2=Q
//     rports     rcus     rcupaths ...
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arraycfg/requests.h"
#include "lib/names.h"
#include "osd/byteorder.h"
#include "standin/arraysetup/arraysetup.h"

namespace {

// Empty fields are kept, so the result has at least one element: an empty value gives one empty
// string, and "1," gives "1" and an empty string. The key handler relies on this when it reads the
// first and last fields of a list it has not yet accepted.
std::vector<std::string> split(const std::string &v)
{
    std::vector<std::string> out;
    for (size_t p = 0; p <= v.size();) {
        size_t e = v.find(',', p);
        out.push_back(v.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    return out;
}

// Base 0 lets the prefix choose the radix: 0x10 is 16, 010 is 8. Text without a leading number
// gives 0 and no error.
long num(const std::string &t) { return std::strtol(t.c_str(), nullptr, 0); }

// The first character alone decides between number and name, so a port name must not begin with a
// digit. Callers take a negative result as a bad port.
int port_of(const std::string &t)
{
    return (t[0] >= '0' && t[0] <= '9') ? int(num(t)) : port_parse(t.c_str());
}

// A false return means the key is not one of these. A malformed value still returns true and is
// reported through err, while the assignments below carry on with whatever fields there are.
bool keys(const std::string &k, const std::string &v, areq_ctx &c, areq_res &, std::string &err)
{
    const std::vector<std::string> w = split(v);
    if (k == "rcid") {
        // The mode tells which form named the remote array, 1 for its id and 2 for its number
        // pair. If both keys are given, the one handled last sets it.
        c.rc_mode = 1;
        c.rc_id = uint16_t(num(v));
    } else if (k == "nums") {
        if (w.size() != 2) err = "nums= takes N,M";
        c.rc_mode = 2;
        c.rc_num1 = uint16_t(num(w[0]));
        // The last field is used because a one-field list has no second: nums=5 sets err and
        // stores 5 twice.
        c.rc_num2 = uint16_t(num(w.back()));
    } else if (k == "ssids") {
        c.ssid_cnt = int(w.size());
        for (size_t i = 0; i < w.size() && i < 4; i++) c.ssid_list[i] = uint16_t(num(w[i]));
    } else if (k == "paths") {
        // The size test must come first, as it keeps w[1] from being read when only one field was
        // given.
        if (w.size() != 2 || port_of(w[0]) < 0 || port_of(w[1]) < 0) err = "paths= takes P1,P2";
        c.path_port1 = port_of(w[0]);
        c.path_port2 = port_of(w.back());
    } else if (k == "port2") {
        c.path_port2 = port_of(v);
        if (c.path_port2 < 0) err = "bad port2 " + v;
    } else if (k == "rtcp") {
        c.pval2 = int(num(v));
        // The bit is set whatever the value, so rtcp=0 still counts as given.
        c.opt_word |= 0x1000;
    } else if (k == "settings") {
        if (w.size() != 5) err = "settings= takes B1,B2,B3,W1,W2";
        c.opt2 |= 0x8000;
        uint8_t *b[] = {&c.rc_set_b1, &c.rc_set_b2, &c.rc_set_b3};
        // The bound on the list's size matters because a short list gets here too, after err is
        // set. Each value is cut to its low byte, so 256 is stored as 0.
        for (size_t i = 0; i < 3 && i < w.size(); i++) *b[i] = uint8_t(num(w[i]));
        if (w.size() == 5) {
            c.rc_set_w1 = uint16_t(num(w[3]));
            c.rc_set_w2 = uint16_t(num(w[4]));
        }
    } else {
        return false;
    }
    return true;
}

void print_rports(const as_state &s)
{
    // An entry is printed only if it lies wholly within the list: with room for two and a half
    // entries, the loop ends after two even if count is larger.
    for (int i = 0; i < s.r.count && size_t(i + 1) * RCU_PORT_ENT <= s.r.list_bytes; i++) {
        const uint8_t *e = s.r.list + RCU_PORT_ENT * size_t(i);
        char addr[INET6_ADDRSTRLEN] = "?";
        // Byte 5 picks the address family, and the buffer is sized for the longer IPv6 text, so
        // either form fits.
        inet_ntop(e[5] ? AF_INET6 : AF_INET, e + 12, addr, sizeof addr);
        std::printf("serial=%u model=%d port=%d port2=%d tcp=%d addr=%s\n", get_be32(e), e[4],
                    get_be16(e + 6), get_be16(e + 8), get_be16(e + 10), addr);
    }
}

void print_rcus(const as_state &s)
{
    for (int i = 0; i < s.r.count && size_t(i + 1) * RCU_DKC_ENT <= s.r.list_bytes; i++) {
        const uint8_t *e = s.r.list + RCU_DKC_ENT * size_t(i);
        std::printf("serial=%u model=%d ", get_be32(e), e[4]);
        // A nonzero byte 5 marks an array known by its id; otherwise its two numbers are printed,
        // matching the rcid= and nums= forms of the input.
        if (e[5])
            std::printf("id=%d", get_be16(e + 6));
        else
            std::printf("nums=%d,%d", get_be16(e + 8), get_be16(e + 10));
        std::printf(" paths=%d ssids=", e[12]);
        // Byte 13 counts the SSIDs, but at most four are read, two bytes each at offsets 14, 16,
        // 18 and 20.
        for (int k = 0; k < e[13] && k < 4; k++) std::printf(k ? ",%d" : "%d", get_be16(e + 14 + 2 * k));
        std::printf("\n");
    }
}

void print_paths(const as_state &s)
{
    // The head is read before any length check, so a reply without a list must stop here.
    if (!s.r.list) return;
    const uint8_t *h = s.r.list;
    std::printf("serial=%u model=%d paths=%d\n", get_be32(h + 1), h[0], get_be16(h + 7));
    // The entries follow a fixed head, so its size is part of the bound as well as of each entry's
    // address.
    for (int i = 0; i < s.r.count && RCU_PATH_HEAD + size_t(i + 1) * RCU_PATH_ENT <= s.r.list_bytes; i++) {
        const uint8_t *e = h + RCU_PATH_HEAD + RCU_PATH_ENT * size_t(i);
        std::printf("%d,%d\n", get_be16(e), get_be16(e + 2));
    }
}

// Builds the entry of a verb that only sends a request and has no printer. The lambda captures fn
// by value because it runs after this call has returned.
as_verb set(const char *name, std::vector<const char *> need, int (*fn)(areq_res *, const char *))
{
    return {name, std::move(need), [fn](as_state &s) { return fn(&s.r, AS_PROG); }, nullptr};
}

const as_family family(
    {
        set("rcuadd", {"extserial", "paths"}, lcmd_rcupath_reg_remotedkc),
        set("rcudel", {"extserial"}, lcmd_rcupath_del_remotedkc),
        set("rcuset", {"extserial"}, lcmd_rcupath_set_remotedkc),
        set("rcussidadd", {"extserial", "nums", "ssids"}, lcmd_rcupath_reg_ssid),
        set("rcussiddel", {"extserial", "nums", "ssids"}, lcmd_rcupath_del_ssid),
        set("rcupathadd", {"extserial", "paths"}, lcmd_rcupath_reg_remotepath),
        set("rcupathdel", {"extserial", "paths"}, lcmd_rcupath_del_remotepath),
        set("rportadd", {"extserial", "port", "port2", "addr"}, lcmd_rcupath_reg_remoteport),
        set("rportdel", {"extserial", "port", "port2"}, lcmd_rcupath_del_remoteport),
        {"rports", {}, [](as_state &s) { return lcmd_get_rcupath_remoteport(&s.r, AS_PROG); }, print_rports},
        {"rcus", {}, [](as_state &s) { return lcmd_rcupath_get_dkc(&s.r, AS_PROG); }, print_rcus},
        {"rcupaths",
         {"extserial"},
         [](as_state &s) { return lcmd_rcupath_get_paths(&s.r, AS_PROG); },
         print_paths},
    },
    keys);

} // namespace
