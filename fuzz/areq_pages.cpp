// Fuzz target: the array configuration requests' reading of paged replies. Every exchange
// is answered from the input (a result byte and the reply's parameter area), so that counts,
// page numbers, form bytes and entries take any value, for every list request in turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/qarndg.h"

namespace {

int32_t quiet(const char *) { return 1; }

const uint8_t *in_data;
size_t in_size, in_pos;
int calls;

// One reply: a byte whose low bit makes the exchange fail, then up to 512 bytes of the area
// (the rest of the area is zero, as after a short reply). At most 64 exchanges a run.
int answer(const char *, lcmd_msg *m, const char *)
{
    if (++calls > 64 || in_pos >= in_size) return -19;
    const uint8_t ctl = in_data[in_pos++];
    size_t n = in_size - in_pos < CMD_PARMSZ ? in_size - in_pos : CMD_PARMSZ;
    std::memset(m->parm, 0, CMD_PARMSZ);
    std::memcpy(m->parm, in_data + in_pos, n);
    in_pos += n;
    return (ctl & 1) ? -35 : ctl >> 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] {
        qarndg_setlogout(quiet, quiet);
        areq_set_exchange(answer);
        return true;
    }();
    (void)init;
    if (size < 1) return 0;
    using fn = int (*)(areq_res *, const char *);
    static const fn lists[] = {
        lcmd_get_lun_port,
        lcmd_get_lun_port_all,
        lcmd_get_lun_port_detail,
        lcmd_get_lun_grp_ln,
        lcmd_get_lun_grp_ln_all,
        lcmd_get_lun_grp_ln_ex,
        lcmd_get_lun_grp_ln_ex_all,
        lcmd_get_lun_grp_ln_allhgrp,
        lcmd_get_lun_grp_ln_iscsiname,
        lcmd_get_lun_hst,
        lcmd_get_lun_wwn,
        lcmd_get_lun_wwn_name,
        lcmd_get_lun_wwn_iscsiname,
        lcmd_get_lun_wwn_chapuser_ini,
        lcmd_get_ppc_login_ln,
        lcmd_get_ppc_login_ln_iscsiname,
        lcmd_get_ppc_conf_ln,
        lcmd_ldev_map_all_ln,
        lcmd_getldev_port,
        lcmd_dkc_cache,
        lcmd_getldevgrp,
        lcmd_getcpygrp,
        lcmd_getsnapshot_list,
        snapshot_select,
        lcmd_iscsi_qry_target_list,
        iscsi_registered_list,
        lcmd_iscsi_ini_chap_list,
        lcmd_getrsrcgrp_detail,
        lcmd_getrsrcgrp,
        lcmd_eldevprov_get_groups,
        lcmd_eldevprov_get_paths,
        lcmd_get_rcupath_remoteport,
        lcmd_rcupath_get_dkc,
        lcmd_rcupath_get_paths,
    };
    const size_t nl = sizeof lists / sizeof lists[0];
    in_data = data + 1;
    in_size = size - 1;
    in_pos = 0;
    calls = 0;
    areq_ctx c;
    c.host_grp = uint16_t(data[0] * 7);
    c.port = data[0];
    c.opt_word = (data[0] & 0x80) ? 0x20000 : 0;
    static const int snap_modes[] = {1, 2, 3, 4, 5, 6, 18};
    c.snap_mode = snap_modes[data[0] % 7];
    c.op_code = (data[0] & 0x40) ? 0x4150 : 0xF150;
    c.snap_subop = data[0] & 3;
    c.ev_id = data[0];
    areq_res r;
    r.ctx = &c;
    const unsigned which = data[0] % (nl + 3);
    if (which < nl) {
        lists[which](&r, "fuzz");
    } else if (which == nl) {
        std::free(lcmd_ldev_list_ex("fuzz", 0, data[0] & 0x0F, &c));
    } else if (which == nl + 1) {
        std::free(lcmd_ldev_list("fuzz", 0, 0, &c));
        std::free(lcmd_getldevgrp_names("fuzz", 0, "LG", &c));
        std::free(lcmd_getrsrcgrp_names("fuzz", 0, OBJ_NAMED, nullptr, &c));
    } else {
        lcmd_ldev_list_ex_range(&r, 16, "fuzz");
    }
    areq_free(&r);
    return 0;
}
