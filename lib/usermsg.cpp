// The user-message printer and the messages-on state.
#include "lib/usermsg.h"

// The printf-style calls only gather their arguments for usermsg_vprint, which alone tests the
// setting: umsg_out and umsg_err pass the current ctl_msgon, umsg_voice its stored msgon, so a
// voice that stored 1 still writes while ctl_msgon is 0.
int32_t ctl_msgon = 1;

void usermsg_reset() { ctl_msgon = 1; }

void usermsg_vprint(int32_t msgon, std::FILE *to, const char *fmt, va_list ap)
{
    // Any value other than 1 silences the message, not just 0.
    if (msgon != 1) return;
    if (to != stdout) std::fflush(stdout);
    std::vfprintf(to, fmt, ap);
    if (to == stdout) std::fflush(stdout);
}

void umsg_out(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    usermsg_vprint(ctl_msgon, stdout, fmt, ap);
    va_end(ap);
}

void umsg_err(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    usermsg_vprint(ctl_msgon, stderr, fmt, ap);
    va_end(ap);
}

void umsg_voice::out(const char *fmt, ...) const
{
    va_list ap;
    va_start(ap, fmt);
    usermsg_vprint(msgon, stdout, fmt, ap);
    va_end(ap);
}

void umsg_voice::err(const char *fmt, ...) const
{
    va_list ap;
    va_start(ap, fmt);
    usermsg_vprint(msgon, stderr, fmt, ap);
    va_end(ap);
}
