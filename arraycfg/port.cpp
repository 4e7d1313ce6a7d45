// Port requests: a port's entry, its detailed settings, the list of all ports, and the
// change of a port's fibre attributes or iSCSI settings.

#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/qarndg.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"
#include "osd/sqarndl.h"

using namespace parm_port;

namespace {

// Reads port entries and port details, and sends changed settings. The port table comes in pages,
// and its first page tells how many there are. lcmd_set_lun_port builds its message from the
// context's options, and in some forms fills the rest from the port's present state. The forms
// that carry fibre attributes need lcmd_get_lun_port to have run for the same port on the same
// result, because put_fibre takes unchanged bytes from that reply.
constexpr uint8_t SC_GET_LUN_PORT = 0xE0, SC_SET_LUN_PORT = 0xE2;
constexpr int PORTS_PER_PAGE = 30;
constexpr size_t PORT_ENT = 16;
// Callers keep this much of a detail reply in local copies, so each offset they read from such a
// copy must lie below it.
constexpr size_t DETAIL_LEN = 354;

const uint8_t *port_entry(const uint8_t *page, int port)
{
    // The page passed in must be the one that holds the port. Port 10045 reduces to 45, which is
    // index 15 of page 1, so its entry starts 240 bytes into the list.
    return page + LIST + PORT_ENT * size_t((port % 10000) % PORTS_PER_PAGE);
}

// Option bits of the iSCSI setting forms.
enum : uint32_t {
    O_V4ADDR = 0x10,
    O_V4MASK = 0x20,
    O_V4GW = 0x40,
    O_V6LL = 0x80,
    O_V6GLOB = 0x100,
    O_V6GW = 0x200,
    O_ISNS = 0x400,
    O_PVAL1 = 0x800,
    O_PVAL2 = 0x1000,
    O_PVAL3 = 0x2000,
    O_PVAL4 = 0x4000,
    O_PV5LO = 0x8000,
    O_PV5HI = 0x10000,
    O_SUBDET = 0x20000,
    O_SUB1 = 0x40000,
    O_SUB2 = 0x80000,
    O_SUB3 = 0x100000,
    O_PV5CUR = 0x200000,
    O_V6GLOB2 = 0x400000,
    O_BIT24 = 0x1000000,
    O_BIT25 = 0x2000000,
    O_BIT28 = 0x10000000,
    O_BIT29 = 0x20000000,
    O_BIT30 = 0x40000000,
    // Bit 31 does not fit a signed 32-bit integer, so the enum is unsigned and opt_word is cast to
    // the same type before the tests.
    O_WINDOW = 0x80000000u,
};

// The option bit says whether a switch is sent, and the bit of the same number in pbits gives its
// value: O_BIT28 goes with bit 28.
uint8_t pbit(int pbits, int n) { return (uint32_t(pbits) >> n) & 1; }

// The TCP window code of the context: 0..4, or -3 after the line.
int window_code(const areq_ctx *c, const char *name)
{
    if (!(c->opt1 & 0x8000)) return AREQ_INVARG; // no size given: nothing to convert, so nothing is sent
    uint32_t size = uint32_t(c->lp_val1);
    // The accepted sizes are 128, 256, 512, 1024 and 2048, and the code is the number of
    // doublings: 512 gives 2, while 4096 is refused.
    for (int k = 0; k <= 4; k++)
        if (size == (128u << k)) return k;
    qarndg_logf("[%s] designated size(%d) is not valid for window size.\n", name, int32_t(size));
    return AREQ_INVARG;
}

// Writes the options of the iSCSI settings over the settings area of b. With masks the
// change is marked in the mark bytes. 0 or -3.
int put_settings(uint8_t *b, const areq_ctx *c, uint32_t o, const uint8_t *detail, bool masks,
                 const char *name)
{
    auto mark = [&](size_t byte, uint8_t bit) {
        if (masks) b[byte] |= bit;
    };
    // A label and its text in opt_txt share one index, so the two arrays must keep the same order.
    const char *const *lbl = port_addr_labels;
    if (o & O_V4ADDR) {
        if (port_addr_ipv4(b + V4ADDR, c->opt_txt[0], lbl[0], name) != 0) return AREQ_INVARG;
        mark(MARK_V4, 4);
    }
    if (o & O_V4MASK) {
        if (port_addr_ipv4(b + V4MASK, c->opt_txt[1], lbl[1], name) != 0) return AREQ_INVARG;
        mark(MARK_V4, 8);
    }
    if (o & O_V4GW) {
        if (port_addr_ipv4(b + V4GW, c->opt_txt[2], lbl[2], name) != 0) return AREQ_INVARG;
        mark(MARK_V4, 0x10);
    }
    if (o & O_V6LL) {
        if (port_addr_ipv6_auto(b + V6LL, c->opt_txt[3], lbl[3], name) != 0) return AREQ_INVARG;
        mark(MARK_V6, 4);
        // The first byte is 1 for a given address and 0 for "auto". The address itself is marked
        // as changed only when one was given; the global address below follows the same rule.
        if (b[V6LL] == 1) mark(MARK_V6, 8);
    }
    if (o & O_V6GLOB) {
        if (port_addr_ipv6_auto(b + V6GLOB, c->opt_txt[4], lbl[4], name) != 0) return AREQ_INVARG;
        mark(MARK_V6, 0x80);
        if (b[V6GLOB] == 1) mark(MARK_V6B, 1);
    }
    if (o & O_BIT28) {
        b[BIT28] = pbit(c->pbits, 28);
        mark(MARK_V6, 2);
    }
    if (o & O_V6GW) {
        if (port_addr_ipv6(b + V6GW, c->opt_txt[5], lbl[5], name) != 0) return AREQ_INVARG;
        mark(MARK_V6B, 0x10);
    }
    if (o & O_PVAL1) {
        put_be16(b + VAL1, uint16_t(c->pval1));
        mark(MARK_VAL, 1);
    }
    if (o & O_PVAL2) {
        put_be16(b + VAL2, uint16_t(c->pval2));
        mark(MARK_TCP, 0x10);
    }
    if (o & O_PVAL4) {
        put_be32(b + VAL4, uint32_t(c->pval4));
        mark(MARK_VAL4, 0x10);
    }
    // Three ways to fill one pair of halves. With pval5 = 7, O_PV5LO gives 0 and 7, O_PV5HI gives
    // 7 and 0, and O_PV5CUR with a present high half of 3 gives 3 and 7. If several bits are set
    // the last one tested wins.
    if (o & O_PV5LO) {
        put_be16(b + PAIR_HI, 0);
        put_be16(b + PAIR_LO, uint16_t(c->pval5));
        mark(MARK_VAL, 0x60);
    }
    if (o & O_PV5HI) {
        put_be16(b + PAIR_HI, uint16_t(c->pval5));
        put_be16(b + PAIR_LO, 0);
        mark(MARK_VAL, 0x60);
    }
    if (o & O_PV5CUR) {
        // A high half of zero leaves nothing to keep, so the change is refused. That also covers a
        // caller that passes a zeroed detail area.
        if (detail[PAIR_HI] == 0 && detail[PAIR_HI + 1] == 0) return AREQ_INVARG;
        b[PAIR_HI] = detail[PAIR_HI];
        b[PAIR_HI + 1] = detail[PAIR_HI + 1];
        put_be16(b + PAIR_LO, uint16_t(c->pval5));
        mark(MARK_VAL, 0x60);
    }
    if (o & O_BIT29) {
        b[BIT29] = pbit(c->pbits, 29);
        mark(MARK_TCP, 0x20);
    }
    if (o & O_BIT30) {
        b[BIT30] = pbit(c->pbits, 30);
        mark(MARK_TCP, 0x40);
    }
    if (o & O_WINDOW) {
        int k = window_code(c, name);
        if (k < 0) return k;
        b[WINDOW] = uint8_t(k);
        mark(MARK_TCP, 0x80);
    }
    if (o & O_BIT25) {
        b[BIT25] = pbit(c->pbits, 25);
        mark(MARK_VAL, 0x10);
    }
    if (o & O_V6GLOB2) {
        // This address has no leading "auto" byte, so the text must be a real IPv6 address.
        if (port_addr_ipv6(b + V6GLOB2, c->opt_txt[7], lbl[7], name) != 0) return AREQ_INVARG;
        mark(MARK_V6B, 2);
    }
    return 0;
}

// The fibre attributes and switch byte of the fibre form: the new attribute where opt1 says so, else
// the port entry's own byte, as GET_LUN_PORT of the same port left it in `reply`.
void put_fibre(uint8_t *b, const areq_res *r)
{
    const areq_ctx *c = r->ctx;
    // The entry must be fetched before another request overwrites the reply, since a detail reply
    // has a different layout.
    const uint8_t *e = port_entry(r->reply, c->port);
    b[FC_ATTR] = (c->opt1 & 0x100) ? c->fc_attr[0] : e[E_ATTR];
    b[FC_ATTR + 1] = (c->opt1 & 0x200) ? c->fc_attr[1] : e[E_ATTR + 1];
    // One option bit covers both the third and the fourth attribute byte, so they change together.
    b[FC_ATTR + 2] = (c->opt1 & 0x400) ? c->fc_attr[2] : e[E_ATTR + 2];
    b[FC_ATTR + 3] = (c->opt1 & 0x400) ? c->fc_attr[3] : e[E_ATTR + 3];
    b[FC_SW] = (c->opt1 & 0x800) ? c->sw1 : e[E_SW];
}

// An IPv4 address of a port's settings: dotted text, not the broadcast address; its bytes,
// first octet first.
bool ipv4_of(const char *text, uint8_t a[4])
{
    static const uint8_t BCAST[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    return ip4_pton(text, a) == 1 && std::memcmp(a, BCAST, 4) != 0;
}

// Page 0 of the port table into m; the request, for the later pages, into req.
int page0(const areq_ctx *c, const char *name, lcmd_msg *m, lcmd_msg *req)
{
    areq_init(m, c, SC_GET_LUN_PORT);
    areq_put_selector(m, c->serial_sel);
    *req = *m;
    // The reply replaces the request in m, so the copy for later pages is taken just before
    // sending.
    return areq_send(m, name, "GET_LUN_PORT");
}

} // namespace

// Indexed by the same numbers as the context's opt_txt, from 0 for the IPv4 address to 7 for the
// second IPv6 global address.
const char *const port_addr_labels[8] = {
    "Address for IPv4",         "Subnet Mask for IPv4",
    "Gateway Address for IPv4", "Link Local Address for IPv6",
    "Global Address for IPv6",  "Gateway Address for IPv6",
    "iSNS Server Address",      "Global Address 2 for IPv6",
};

// The text is converted into a local array first, so the destination stays untouched when it is
// not valid.
int port_addr_ipv4(uint8_t *dst, const char *text, const char *label, const char *name)
{
    uint8_t a[4];
    if (!ipv4_of(text, a)) {
        qarndg_logf("[%s] Need a valid %s. (parameter:%s)\n", name, label, text);
        return -1;
    }
    std::memcpy(dst, a, 4);
    return 0;
}

int port_addr_ipv6(uint8_t *dst, const char *text, const char *label, const char *name)
{
    uint8_t a[16];
    if (ip6_pton(23, text, a) != 1) {
        qarndg_logf("[%s] inet_pton: Unable to resolve '%s' as %s\n", name, text, label);
        return -1;
    }
    std::memcpy(dst, a, 16);
    return 0;
}

// Fills a 17-byte field: a form byte, then 16 address bytes. For "auto" only the form byte is
// written, and the address bytes keep what they held.
int port_addr_ipv6_auto(uint8_t *dst, const char *text, const char *label, const char *name)
{
    if (std::strcmp(text, "auto") == 0) {
        dst[0] = 0;
        return 0;
    }
    if (port_addr_ipv6(dst + 1, text, label, name) != 0) return -1;
    dst[0] = 1;
    return 0;
}

// Fills a 17-byte field with form 0 and an IPv4 address padded by 12 zero bytes, or form 1 and an
// IPv6 address. Text that fails as IPv4 is tried as IPv6, so the logged message is the IPv6 one.
int port_addr_ip46(uint8_t *dst, const char *text, const char *label, const char *name)
{
    uint8_t a[4];
    if (ipv4_of(text, a)) {
        dst[0] = 0;
        std::memcpy(dst + 1, a, 4);
        std::memset(dst + 5, 0, 12);
        return 0;
    }
    if (port_addr_ipv6(dst + 1, text, label, name) != 0) return -1;
    dst[0] = 1;
    return 0;
}

// Takes two requests: the first page gives the page count, and the second fetches the page that
// holds the port, even when that is page 0.
int lcmd_get_lun_port(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    const char *op = "GET_LUN_PORT";
    lcmd_msg m, req;
    int rc = page0(c, name, &m, &req);
    if (rc < 0) return rc;
    int page = (c->port % 10000) / PORTS_PER_PAGE;
    // Pages count from 0, so with two pages the last is 1 and port numbers up to 59 are within
    // reach.
    int maxpage = int(m.parm[PAGES]) - 1;
    if (page > maxpage) {
        qarndg_logf("[%s] L_CMD(GET_LUN_PORT) %s is not supported in this RAID.[maxpage = %d]\n", name,
                    areq_portname(c->port, c->unit_id), maxpage);
        return AREQ_NOOBJ;
    }
    // m now holds a reply, so the second request starts again from the saved one.
    m = req;
    m.desc.p4 = page;
    if ((rc = areq_send(&m, name, op)) < 0) return rc;
    // The page is kept whole because put_fibre later finds the port's entry in it.
    std::memcpy(r->reply, m.parm, REPLY_END);
    const uint8_t *e = port_entry(m.parm, c->port);
    r->port_word = get_be16(e + E_WORD);
    r->port_rsg = get_be16(e + E_RSG);
    r->port_type = e[E_TYPE];
    r->port_aux = e[E_AUX];
    if (e[E_TYPE] == 0) {
        qarndg_logf("[%s] L_CMD(GET_LUN_PORT) ERROR : %s has an invalid type.\n", name,
                    areq_portname(c->port, c->unit_id));
        return AREQ_NOOBJ;
    }
    areq_ids(r, &m);
    return 0;
}

int lcmd_get_lun_port_detail(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_init(&m, c, SC_GET_LUN_PORT);
    m.desc.p1 = 1;
    m.desc.objno = uint16_t(c->port);
    areq_put_partition(&m, r);
    areq_put_selector(&m, c->serial_sel);
    uint32_t o = uint32_t(c->opt_word);
    // Sub-port numbers go out one higher, so number 0 is sent as 1.
    if (o & O_SUBDET)
        m.parm[SUBPORT] = uint8_t(c->detail_sub + 1);
    else if ((o & O_SUB2) && (o & O_PV5CUR))
        m.parm[SUBPORT] = uint8_t(c->set_sub2 + 1);
    int rc = areq_send(&m, name, "GET_LUN_PORT/DETAIL");
    if (rc < 0) return rc;
    if (o & O_SUBDET) {
        int n = c->detail_sub;
        // The bitmap runs to the end of what the array returns.
        if (m.parm[HAS_SUBPORTS] == 0 || n < 0 || n >= int(REPLY_END - SUBPORTS) * 8 ||
            !auth_bit(m.parm + SUBPORTS, n))
            return AREQ_NOOBJ;
    }
    std::memcpy(r->reply, m.parm, DETAIL_LEN);
    // The detail form sets no port word, so a value from an earlier call on the same result is
    // cleared.
    r->port_word = 0;
    r->port_rsg = get_be16(m.parm + DET_RSG);
    if (m.parm[DET_TYPE] == 0) {
        qarndg_logf("[%s] L_CMD(GET_LUN_PORT/DETAIL) ERROR : %s has an invalid type.\n", name,
                    areq_portname(c->port, c->unit_id));
        return AREQ_NOOBJ;
    }
    areq_ids(r, &m);
    return 0;
}

int lcmd_get_lun_port_all(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    const char *op = "GET_LUN_PORT";
    lcmd_msg m, req;
    int rc = page0(c, name, &m, &req);
    if (rc < 0) return rc;
    // A page count of 0 is taken as one page, since a first page has already been received.
    int pages = m.parm[PAGES] ? m.parm[PAGES] : 1;
    int n = int32_t(get_be32(m.parm + COUNT));
    if (!areq_count_ok(n)) return areq_badcount(name, op, n);
    size_t page_bytes = PORTS_PER_PAGE * PORT_ENT;
    r->port_list = static_cast<uint8_t *>(std::calloc(size_t(pages), page_bytes));
    if (!r->port_list) return AREQ_NOMEM;
    std::memcpy(r->port_list, m.parm + LIST, page_bytes);
    // The list is all or nothing: when a later page fails, it is freed and its pointer cleared, so
    // the caller is not left with a partial list.
    if ((rc = areq_next_pages(req, pages, r->port_list, page_bytes, LIST, name, op)) < 0) {
        std::free(r->port_list);
        r->port_list = nullptr;
        return rc;
    }
    // No more ports than the pages read hold.
    r->count = n < pages * PORTS_PER_PAGE ? n : pages * PORTS_PER_PAGE;
    areq_ids(r, &m);
    return 0;
}

// The operation code selects one of three message shapes: settings with change marks, fibre
// attributes with the full settings area, or fibre attributes alone. The checks and any detail
// read come before the change is sent.
int lcmd_set_lun_port(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_init(&m, c, SC_SET_LUN_PORT);
    m.desc.p1 = c->port;
    areq_put_partition(&m, r);
    areq_put_login(&m, c);
    areq_put_selector(&m, c->serial_sel);
    m.desc.mode |= c->mode_bits;
    uint8_t *b = m.parm;
    uint32_t o = uint32_t(c->opt_word);
    int rc = 0;
    if (c->op_code == 0x4016 || c->op_code == 0x4017 || c->op_code == 0x4018) {
        // Codes 0x4016, 0x4017 and 0x4018 become forms 1, 2 and 3, which also index the sub-port
        // option bits.
        int form = c->op_code - 0x4015;
        static const uint32_t subbit[4] = {0, O_SUB1, O_SUB2, O_SUB3};
        int sub = form == 1 ? c->set_sub1 : form == 2 ? c->set_sub2 : c->set_sub3;
        b[SETFORM] = uint8_t(form);
        // Zero means that no sub-port was named, which is why real numbers are raised by one.
        b[SUBPORT] = (o & subbit[form]) ? uint8_t(sub + 1) : 0;
        if (form != 3) {
            uint8_t detail[DETAIL_LEN] = {};
            // The present settings are read only where the new ones depend on them: to keep the
            // high half of the pair, or to see whether a first global address exists. Otherwise
            // detail stays zero.
            if (form == 2 && ((o & O_PV5CUR) || ((o & O_V6GLOB2) && !(o & O_V6GLOB)))) {
                if ((rc = lcmd_get_lun_port_detail(r, name)) != 0) return rc;
                std::memcpy(detail, r->reply, sizeof detail);
            }
            if ((rc = put_settings(b, c, o, detail, true, name)) != 0) return rc;
            if (o & O_V6GLOB2) {
                // A second global address needs a first one that was given and not "auto", either
                // in this request or already on the port. It is accepted only in form 2 with
                // set_sub2 equal to 0.
                bool given = (o & O_V6GLOB) ? b[V6GLOB] == 1 : detail[V6GLOB] == 1;
                if (form != 2 || c->set_sub2 != 0 || !given) return AREQ_INVARG;
            }
        }
    } else if (c->op_code == 0x4012 || c->op_code == 0x4013) {
        // Must come before the detail read, which overwrites the reply that holds the port entry.
        put_fibre(b, r);
        if ((rc = lcmd_get_lun_port_detail(r, name)) != 0) return rc;
        uint8_t detail[DETAIL_LEN];
        std::memcpy(detail, r->reply, sizeof detail);
        // This shape carries no change marks, so the whole settings area is sent. Starting from
        // the present values keeps the settings that the request does not name.
        std::memcpy(b + SETTINGS, detail + SETTINGS, SETTINGS_END - SETTINGS);
        if (o & O_V6GLOB2) {
            if (std::strcmp(c->opt_txt[4], "auto") == 0 || (!(o & O_V6GLOB) && detail[V6GLOB] == 0))
                return AREQ_INVARG;
        }
        if ((rc = put_settings(b, c, o, detail, false, name)) != 0) return rc;
        if ((o & O_ISNS) && port_addr_ip46(b + ISNS, c->opt_txt[6], port_addr_labels[6], name) != 0)
            return AREQ_INVARG;
        if (o & O_PVAL3) put_be16(b + VAL3, uint16_t(c->pval3));
        if (o & O_BIT24) b[BIT24] = pbit(c->pbits, 24);
    } else {
        put_fibre(b, r);
    }
    // A build-only request ends after the same checks as a real one, but no SET_LUN_PORT goes out.
    // A detail read may already have been sent.
    if (c->flags & AREQ_BUILDONLY) {
        r->exec_serial = -1;
        r->exec_unit = c->unit_id;
        return 0;
    }
    if ((rc = areq_send(&m, name, "SET_LUN_PORT")) < 0) return rc;
    areq_ids(r, &m);
    return 0;
}
