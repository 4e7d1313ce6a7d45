// Ports of the array model: GET_LUN_PORT (the port table, 30 entries a page, and one port's
// detail), SET_LUN_PORT (fibre attributes, iSCSI settings) and CHECK_SLPR.
#include <cstring>

#include "osd/byteorder.h"
#include "standin/arraysim/sim_ext.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35;
constexpr int PER_PAGE = 30;

// The type goes in after the copy, so it replaces whatever attr[1] holds. Entry bytes 12-15 are
// left as the caller's clearing made them.
void put_entry(uint8_t *e, const sim_cport &p)
{
    std::memcpy(e, p.attr, 8);
    e[1] = uint8_t(p.type);
    put_be16(e + 8, uint16_t(p.slpr));
    put_be16(e + 10, uint16_t(p.rsgid));
}

int get_lun_port(sim_req &rq)
{
    sim_array &a = *rq.array;
    uint8_t *b = sim_cfg_parm(rq);
    if (sq_get32(rq.b, SQ_P1) == 1) {
        uint16_t port;
        std::memcpy(&port, rq.b + SQ_OBJNO, 2);
        sim_cport *p = sim_cfg_port(a, port);
        // A port that is not found still answers 0, with the block all zero.
        std::memset(b, 0, 512);
        if (p) {
            std::memcpy(b + 64, p->settings + 64, 338 - 64);
            put_entry(b + 24, *p);
        }
        return 0;
    }
    // The count is the highest port number plus one, so gaps in the numbering keep zeroed entries.
    // With 35 as the highest port, n is 36 and there are 2 pages; port 35 is entry 5 of page 1, at
    // block byte 104.
    int n = a.cfg.ports.empty() ? 0 : a.cfg.ports.rbegin()->first + 1;
    int pages = n == 0 ? 1 : (n + PER_PAGE - 1) / PER_PAGE;
    int page = sim_cfg_page(rq);
    std::memset(b, 0, 512);
    b[0] = uint8_t(pages);
    put_be32(b + 20, uint32_t(n));
    for (int i = 0; i < PER_PAGE; i++)
        if (sim_cport *p = sim_cfg_port(a, page * PER_PAGE + i); p && page * PER_PAGE + i < 256)
            put_entry(b + 24 + 16 * i, *p);
    return 0;
}

// The iSCSI settings that a setting form marks in block bytes 11-16: where each lies.
struct mark {
    // The request block and the stored settings use the same offset, so one off and len serve both
    // sides of the copy.
    int byte;
    uint8_t bit;
    int off, len;
};
// A mask of several bits, such as 0x60, selects its field when any one of them is set.
const mark marks[] = {
    {15, 4, 93, 4},     {15, 8, 97, 4},     {15, 0x10, 101, 4}, {14, 4, 122, 1},     {14, 8, 123, 16},
    {14, 0x80, 156, 1}, {13, 1, 157, 16},   {14, 2, 121, 1},    {13, 0x10, 192, 16}, {16, 1, 64, 2},
    {12, 0x10, 259, 2}, {11, 0x10, 280, 4}, {16, 0x60, 75, 4},  {12, 0x20, 261, 1},  {12, 0x40, 262, 1},
    {12, 0x80, 263, 1}, {16, 0x10, 74, 1},  {13, 2, 228, 16},
};

int set_lun_port(sim_req &rq)
{
    sim_cport *p = sim_cfg_port(*rq.array, sq_get32(rq.b, SQ_P1));
    if (!p || p->type == 0) return EX_CMDRJE;
    const uint8_t *b = sim_cfg_parm(rq);
    if (b[1] == 0) {
        // Bytes 0, 1 and 6 of the entry are not taken over, so a request cannot change the port's
        // type here.
        for (int i : {2, 3, 4, 5}) p->attr[i] = b[24 + i];
        p->attr[7] = b[31];
        // An all-zero settings area keeps the stored settings; a single nonzero byte replaces all
        // 274, zeros included.
        bool rewrite = false;
        for (int i = 64; i < 338; i++) rewrite = rewrite || b[i] != 0;
        if (rewrite) std::memcpy(p->settings + 64, b + 64, 338 - 64);
    } else if (b[1] == 1 || b[1] == 2) {
        if (p->type != 4) return EX_CMDRJE;
        for (const mark &m : marks)
            if (b[m.byte] & m.bit) std::memcpy(p->settings + m.off, b + m.off, size_t(m.len));
    }
    return 0;
}

int check_slpr(sim_req &rq)
{
    sim_cport *p = sim_cfg_port(*rq.array, sq_get32(rq.b, SQ_P1));
    if (!p || p->slpr != rq.b[SQ_SLPR]) return EX_CMDRJE;
    return 0;
}

} // namespace

void sim_sub_reg_cfgport()
{
    sim_sub_register(0xE0, get_lun_port, "GET_LUN_PORT");
    sim_sub_register(0xE2, set_lun_port, "SET_LUN_PORT");
    sim_sub_register(0x0F, check_slpr, "CHECK_SLPR");
}
