// arraysetup's verb table, shared by the program's main file and its family files
// (standin/arraysetup/verbs_*.cpp). A family file adds its verbs, and the keys that only its
// verbs read, with one static `as_family` object; main reads the keys, logs in, runs one verb
// and prints what it left.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arraycfg/areq.h"

constexpr const char *AS_PROG = "arraysetup";

using as_args = std::map<std::string, std::string>;

// The number of key `key` (strtol, base 0), or `def` when the key is not given.
long as_num(const as_args &a, const char *key, long def = 0);

struct as_state {
    const as_args &a;
    areq_ctx &c;
    areq_res &r;
    obj_ent *objs = nullptr; // a list of obj_ent the verb leaves; main frees it
};

struct as_verb {
    const char *name;
    std::vector<const char *> need;     // keys that must be given
    std::function<int(as_state &)> run; // the request(s): 0 or more, or the failure
    std::function<void(const as_state &)> print;
};

// A key reader of a family: true when it took the key (err set when its value is bad).
using as_keyreader = std::function<bool(const std::string &k, const std::string &v, areq_ctx &c, areq_res &r,
                                        std::string &err)>;

struct as_family {
    as_family(std::vector<as_verb> verbs, as_keyreader keys = nullptr);
};

// The verbs and key readers of the families, in the order their files registered them.
std::vector<as_verb> &as_family_verbs();
std::vector<as_keyreader> &as_family_keys();
