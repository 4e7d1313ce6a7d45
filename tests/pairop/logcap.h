// Captures the log lines of one test: every qarndg_logf text goes into a string, with the
// 25-character time and process prefix cut off each line.
#pragma once
#include <string>

#include "lib/qarndg.h"

class log_capture {
public:
    log_capture()
    {
        text().clear();
        qarndg_log_reset();
        qarndg_setlogout(&take, &take);
    }
    ~log_capture()
    {
        qarndg_setlogout(nullptr, nullptr);
        qarndg_log_reset();
    }
    const std::string &lines() const { return text(); }
    void clear() { text().clear(); }

private:
    static std::string &text()
    {
        static std::string s;
        return s;
    }
    static int32_t take(const char *t)
    {
        std::string s(t);
        text() += s.size() > QDG_PREFIXLEN && s[2] == ':' ? s.substr(QDG_PREFIXLEN) : s;
        return 1;
    }
};
