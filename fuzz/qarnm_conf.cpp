// Fuzz target: the reader of qarnm.conf over arbitrary files (keywords, columns beyond their
// widths, numbers of every form, addresses, lines longer than the read buffer, bytes of any
// value). After each read the tables must hold together: every ring links both ways back to
// its sentinel, every name is terminated within its field, every device of list A is found
// by its name, and the unit table has a record per unit and the spare.
#include <netdb.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "osd/sqarndl.h"

namespace {

int32_t quiet(const char *) { return 1; }

void check(bool ok)
{
    if (!ok) std::abort();
}

bool terminated(const char *s, size_t n) { return std::memchr(s, '\0', n) != nullptr; }

void check_tables()
{
    const cfg_conf &c = qarnm_conf;
    const cfg_group *gh = &c.grp_head;
    for (const cfg_group *g = gh->next; g != gh; g = g->next) {
        check(g->next->prev == g && terminated(g->name, sizeof g->name));
        check(cfg_findgrp(g->name, CFG_LIST_A) != nullptr);
        for (const cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next) {
            check(d->next->prev == d && terminated(d->name, sizeof d->name));
            check(cfg_finddev_a(d->name) == d);
            check(d->mun >= 0 && d->mun <= 63 && d->ldev >= 0 && d->ldev <= 65279);
        }
        for (const cfg_inst *e = g->inst_head.next; e != &g->inst_head; e = e->next)
            check(e->next->prev == e && terminated(e->ip, sizeof e->ip) && mgraddr_port(&e->addr) != 0);
        for (const cfg_ldevg *e = g->ldevg_head.next; e != &g->ldevg_head; e = e->next)
            check(e->next->prev == e && terminated(e->name, sizeof e->name));
    }
    int n = 0;
    for (const cfg_cmddev *d = c.cmd_head.next; d != &c.cmd_head; d = d->next, n++)
        check(d->unit >= 0 && d->unit < unit_count() && terminated(d->name, sizeof d->name));
    check(n == c.cmd_count);
    for (int i = -1; i <= unit_count() + 1; i++) {
        (void)unit_serial(i);
        (void)unit_ldevssid(i * 64, i);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // No name server, no device scan outside an empty root.
    setenv("IPV6_GET_ADDR", "4", 1);
    sdl_set_gethostbyname([](const char *) -> struct hostent * { return nullptr; });
    char tmpl[] = "/tmp/duo.fuzz.XXXXXX";
    if (const char *d = mkdtemp(tmpl)) setenv("DUO_SYSROOT", d, 1);
    qarndg_setlogout(quiet, quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::FILE *f = std::tmpfile();
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::rewind(f);
    cfg_reset();
    names_reset();
    int st = 0;
    qarnmcfgetent(f, &st);
    std::fclose(f);
    check_tables();
    cfg_reset();
    return 0;
}
