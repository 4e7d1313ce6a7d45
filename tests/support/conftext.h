// Reads a qarnm.conf given as text into the manager's tables, as the manager reads its file;
// returns the parser's state (CFG_ST_OK when it read the whole text), -1 when no temporary
// file can be made. The caller clears the tables first as its case needs.
#pragma once
#include <cstdio>
#include <string>

#include "cfg/qarnmcfg.h"

inline int conf_read_text(const std::string &text)
{
    std::FILE *f = std::tmpfile();
    if (!f) return -1;
    std::fputs(text.c_str(), f);
    std::rewind(f);
    int st = -1;
    qarnmcfgetent(f, &st);
    std::fclose(f);
    return st;
}
