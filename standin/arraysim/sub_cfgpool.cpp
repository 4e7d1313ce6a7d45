// Journals and pools of the array model as the configuration requests change them:
// SET_POOLINFO (SET_CLI_PARAM, extended code 7) and SET_JNLINFO (extended code 8). The
// pools and journals are those of sim_arrext (standin/arraysim/sim_ext.h), which GETPOOLINFO
// and GETJNLGINFO answer.
//
// Refusals (-35): registering an id in use or an LDEV the array does not have, deleting or
// changing what is not there.
#include <cstring>

#include "osd/byteorder.h"
#include "standin/arraysim/sim_cfg.h"
#include "standin/arraysim/sim_ext.h"
#include "standin/arraysim/sub_exec.h"

namespace {

constexpr int EX_CMDRJE = -35;
constexpr size_t NAME_AT = 372, NAME_LEN = 32;

// The LDEVs of 4-byte slots from block byte `at`, each known to the array; false otherwise.
bool read_ldevs(const sim_array &a, const uint8_t *b, size_t at, int n, std::vector<int> &out)
{
    for (int i = 0; i < n; i++) {
        int ldev = get_be16(b + at + 4 * size_t(i));
        if (!a.ldevs.count(ldev)) return false;
        out.push_back(ldev);
    }
    return true;
}

void remove_ldevs(std::vector<int> &from, const std::vector<int> &gone)
{
    for (int l : gone)
        for (auto it = from.begin(); it != from.end(); ++it)
            if (*it == l) {
                from.erase(it);
                break;
            }
}

// The pool's figures from its volumes: capacity and free space in MB, the volume count.
void pool_figures(const sim_array &a, sim_pool &p)
{
    uint64_t blocks = 0;
    for (int l : p.ldevs) blocks += a.ldevs.at(l).size;
    p.cap = p.avail = blocks / 2048;
    p.count = uint32_t(p.ldevs.size());
    p.ldev = p.ldevs.empty() ? -1 : p.ldevs.front();
}

int set_pool(sim_req &rq)
{
    sim_array &a = *rq.array;
    const uint8_t *b = sim_cfg_parm(rq);
    const int id = get_be16(b + 16);
    auto it = a.ext.pools.find(id);
    const uint8_t action = b[2], subop = b[4];
    if (action == 1) {
        if (it != a.ext.pools.end()) return EX_CMDRJE;
        sim_pool p;
        p.poolid = id;
        p.mode = b[33];
        p.kind = b[33] == 2 ? 0 : 1;
        if (!read_ldevs(a, b, 118, b[113], p.ldevs)) return EX_CMDRJE;
        char name[NAME_LEN + 1] = {};
        std::memcpy(name, b + NAME_AT, NAME_LEN);
        p.name = name;
        if (b[36] != 0xFF) p.warn = b[37];
        pool_figures(a, p);
        a.ext.pools[id] = p;
        return 0;
    }
    if (it == a.ext.pools.end()) return EX_CMDRJE;
    sim_pool &p = it->second;
    if (action == 2 && subop == 3) {
        std::vector<int> gone;
        if (!read_ldevs(a, b, 118, b[113], gone)) return EX_CMDRJE;
        remove_ldevs(p.ldevs, gone);
        pool_figures(a, p);
    } else if (action == 2) {
        a.ext.pools.erase(it);
    } else if (action == 3 && subop == 10) {
        char name[NAME_LEN + 1] = {};
        std::memcpy(name, b + NAME_AT, NAME_LEN);
        p.name = name;
    } else if (action == 3 && subop == 2) {
        if (b[36] != 0xFF) p.warn = b[37];
        if (b[38] == 0 && b[39] != 0) p.hwm = b[39];
    } else if (action != 3) {
        return EX_CMDRJE;
    }
    return 0;
}

int set_jnl(sim_req &rq)
{
    sim_array &a = *rq.array;
    const uint8_t *b = sim_cfg_parm(rq);
    const int id = get_be16(b + 16);
    auto it = a.ext.journals.find(id);
    const uint8_t action = b[2], subop = b[4];
    if (action == 1) {
        if (it != a.ext.journals.end() || id > 255) return EX_CMDRJE;
        sim_journal j;
        j.jnlid = id;
        if (!read_ldevs(a, b, 74, get_be16(b + 70), j.ldevs)) return EX_CMDRJE;
        j.ldev = j.ldevs.empty() ? -1 : j.ldevs.front();
        a.ext.journals[id] = j;
    } else if (it == a.ext.journals.end()) {
        return EX_CMDRJE;
    } else if (action == 2 && subop == 0) {
        std::vector<int> gone;
        if (!read_ldevs(a, b, 74, get_be16(b + 70), gone)) return EX_CMDRJE;
        remove_ldevs(it->second.ldevs, gone);
        it->second.ldev = it->second.ldevs.empty() ? -1 : it->second.ldevs.front();
    } else if (action == 2) {
        a.ext.journals.erase(it);
    } else if (action != 3) {
        return EX_CMDRJE;
    }
    return 0;
}

} // namespace

void sim_sub_reg_cfgpool()
{
    sim_cli_register(0xF5, 7, set_pool);
    sim_cli_register(0xF5, 8, set_jnl);
}
