// Scenario parser: keyword lines with key=value attributes.
#include "standin/scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

const std::string scn_record::empty_;

bool scn_record::has(const char *key) const
{
    for (const auto &a : attrs)
        if (a.first == key) return true;
    return false;
}

const std::string &scn_record::get(const char *key, const std::string &def) const
{
    for (const auto &a : attrs)
        if (a.first == key) return a.second;
    return def;
}

int64_t scn_record::num(const char *key, int64_t def) const
{
    const std::string &v = get(key);
    if (v.empty()) return def;
    char *end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 0);
    return (end && *end == '\0') ? n : def;
}

std::vector<const scn_record *> scenario::all(const char *keyword) const
{
    std::vector<const scn_record *> out;
    for (const auto &r : records)
        if (r.keyword == keyword) out.push_back(&r);
    return out;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

} // namespace

int scn_parse(const std::string &text, scenario &out, std::string *err)
{
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    auto fail = [&](const std::string &why) {
        if (err) *err = "line " + std::to_string(lineno) + ": " + why;
        return -1;
    };
    while (std::getline(in, line)) {
        ++lineno;
        size_t i = 0;
        scn_record rec;
        rec.line = lineno;
        auto skip = [&] {
            while (i < line.size() && is_blank(line[i])) ++i;
        };
        skip();
        if (i >= line.size() || line[i] == '#') continue;
        while (i < line.size() && !is_blank(line[i]) && line[i] != '#') rec.keyword += line[i++];
        for (;;) {
            skip();
            if (i >= line.size() || line[i] == '#') break;
            std::string key, val;
            while (i < line.size() && line[i] != '=' && !is_blank(line[i])) key += line[i++];
            if (key.empty()) return fail("attribute without a name");
            if (i < line.size() && line[i] == '=') {
                ++i;
                if (i < line.size() && line[i] == '"') {
                    ++i;
                    bool closed = false;
                    while (i < line.size()) {
                        if (line[i] == '\\' && i + 1 < line.size()) {
                            val += line[i + 1];
                            i += 2;
                        } else if (line[i] == '"') {
                            ++i;
                            closed = true;
                            break;
                        } else {
                            val += line[i++];
                        }
                    }
                    if (!closed) return fail("unterminated quote");
                } else {
                    while (i < line.size() && !is_blank(line[i])) val += line[i++];
                }
            }
            rec.attrs.emplace_back(std::move(key), std::move(val));
        }
        out.records.push_back(std::move(rec));
    }
    return 0;
}

int scn_load(const std::string &path, scenario &out, std::string *err)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (err) *err = "cannot open " + path;
        return -1;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return scn_parse(ss.str(), out, err);
}

void scn_errors::add(int line, const std::string &what)
{
    const std::string head = "line " + std::to_string(line) + ": ";
    errs_.emplace_back(line, what.rfind(head, 0) == 0 ? what : head + what);
}

std::string scn_errors::text() const
{
    std::vector<std::pair<int, std::string>> sorted = errs_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string out;
    for (const auto &e : sorted) {
        if (!out.empty()) out += '\n';
        out += e.second;
    }
    return out;
}

void scn_report(const char *prog, const std::string &file, const std::string &err)
{
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) std::fprintf(stderr, "%s: %s: %s\n", prog, file.c_str(), line.c_str());
}
