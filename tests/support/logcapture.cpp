/*
 * Collects what the debug package writes into strings shared by the whole program, because the
 * writer is a plain function with no object to reach. Two captures alive at once would therefore
 * share and clear the same text.
 */
#include "tests/support/logcapture.h"

#include "lib/qarndg.h"

namespace {

std::string captured;
std::string unprefixed;
int32_t result = 1;
int ncalls = 0;

int32_t capture_writer(const char *text)
{
    ++ncalls;
    // A refused text still counts as a call but is not stored.
    if (result) {
        captured += text;
        const std::string s(text);
        // A colon at index 2 is the sign of a prefix; a text no longer than the prefix is kept
        // whole.
        unprefixed += s.size() > QDG_PREFIXLEN && s[2] == ':' ? s.substr(QDG_PREFIXLEN) : s;
    }
    return result;
}

} // namespace

log_capture::log_capture(bool as_fallback)
{
    qarndg_log_reset();
    clear();
    result = 1;
    ncalls = 0;
    if (as_fallback)
        qarndg_setdefout(capture_writer, capture_writer);
    else
        qarndg_setlogout(capture_writer, capture_writer);
}

log_capture::~log_capture() { qarndg_log_reset(); }

const std::string &log_capture::text() const { return captured; }
const std::string &log_capture::lines() const { return unprefixed; }
void log_capture::clear()
{
    captured.clear();
    unprefixed.clear();
}
void log_capture::set_result(int32_t r) { result = r; }
int log_capture::calls() const { return ncalls; }
