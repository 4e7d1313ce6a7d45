// The capture point of the array configuration requests: every local command a request sends
// is kept in order, and each is answered through the stand-in manager's scripted array
// (cmd_script) with what the test's `answer` prepares for that call. The checks read the
// captured messages as tables of named fields at message offsets.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "arraycfg/requests.h"
#include "osd/byteorder.h"
#include "tests/support/cmdscript.h"
#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"
#include "tests/support/textcat.h"

struct areq_capture {
    std::mutex mu;
    std::vector<lcmd_msg> sent;
    // Prepares the reply of call i (0 first) to request req: s.rparm, s.result, s.rdesc.
    std::function<void(int i, const lcmd_msg &req, cmd_script &s)> answer;

    static areq_capture &get()
    {
        static areq_capture c;
        return c;
    }
    static void handler(fakemgr_ctx &ctx, uint8_t *msg, int len)
    {
        areq_capture &c = get();
        cmd_script &s = cmd_script::get();
        lcmd_msg m;
        std::memcpy(&m, msg, sizeof m);
        {
            std::lock_guard<std::mutex> lk(c.mu);
            std::lock_guard<std::mutex> ls(s.mu);
            c.sent.push_back(m);
            s.result = 0;
            std::memset(s.rparm, 0, sizeof s.rparm);
            if (c.answer) c.answer(int(c.sent.size()) - 1, m, s);
        }
        cmd_script::handler(ctx, msg, len);
    }
    void install()
    {
        cmd_script::get().install();
        std::lock_guard<std::mutex> lk(mu);
        sent.clear();
        answer = {};
        fakemgr_register(L_CMD, handler);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lk(mu);
        return sent.size();
    }
    lcmd_msg at(size_t i)
    {
        std::lock_guard<std::mutex> lk(mu);
        return sent.at(i);
    }
};

// A field of a captured message: descriptor fields (below 244) in host order, parameter
// fields (244 on) big-endian, as the array reads them.
struct msg_field {
    const char *name;
    size_t off;
    size_t len;
    uint64_t value;
};

inline uint64_t msg_value(const lcmd_msg &m, size_t off, size_t len)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&m) + off;
    uint64_t v = 0;
    for (size_t i = 0; i < len; i++) v = off < 244 ? v | uint64_t(p[i]) << (8 * i) : v << 8 | p[i];
    return v;
}

inline void expect_fields(const lcmd_msg &m, std::initializer_list<msg_field> fields)
{
    for (const msg_field &f : fields)
        EXPECT_EQ(msg_value(m, f.off, f.len), f.value) << f.name << " at message byte " << f.off;
}


// Block byte n is message byte 244 + n.
constexpr size_t B(size_t n) { return 244 + n; }

// The descriptor fields every request fills.
inline void expect_frame(const lcmd_msg &m, uint8_t sub, uint8_t flag, int32_t table_no, int32_t serial,
                         int unit)
{
    expect_fields(m,
                  {{"leading text", 128, 1, 0},
                   {"sub-command", 160, 1, sub},
                   {"device name", 164, 1, 0},
                   {"serial", 196, 4, uint32_t(serial)},
                   {"flag byte", 224, 1, flag},
                   {"fibre table", 228, 4, uint32_t(table_no)},
                   {"unit", 232, 4, uint32_t(unit)},
                   {"0xFF byte", 242, 1, 0xFF}});
}

inline const char *const AREQ_SCENARIO = "array serial=64015 type=7\ninstance units=64015\n";

class areq_test : public ::testing::Test {
  protected:
    areq_test()
    {
        cap.install();
        r.ctx = &c;
    }
    ~areq_test() override { areq_free(&r); }

    // Answers every call with the page function's bytes for its P4 (the reply's area).
    void pages(std::function<void(int page, uint8_t *parm)> fill)
    {
        cap.answer = [fill](int, const lcmd_msg &req, cmd_script &s) { fill(req.desc.p4, s.rparm); };
    }

    mgr_fixture mgr{AREQ_SCENARIO};
    log_capture logs;
    areq_capture &cap = areq_capture::get();
    areq_ctx c;
    areq_res r;
};
