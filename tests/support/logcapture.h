// Captures the log lines of the debug package for a test: while a log_capture lives, it is
// the override log writer (and, when asked, the fallback writer too). text() holds every
// text as written; lines() holds the same texts with the 25-character time and process
// prefix cut off each line, for tests that compare the system's own words. The writer
// state is reset before and after.
#pragma once
#include <cstdint>
#include <string>

class log_capture {
  public:
    explicit log_capture(bool as_fallback = false);
    ~log_capture();
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;

    const std::string &text() const;
    const std::string &lines() const;
    void clear();
    // The writer's result for the next texts (0: refuse them, as a full writer would).
    void set_result(int32_t r);
    int calls() const;
};
