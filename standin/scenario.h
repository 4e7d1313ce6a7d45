// The scenario format shared by every stand-in and test: one record per line,
//
//     keyword key=value key="value with blanks" ...
//
// '#' starts a comment (outside quotes); blank lines are skipped. Each stand-in interprets the
// keywords it knows and ignores the others; a keyword or attribute that the format does not
// name is an error. standin/SCENARIO.md and man/duoscenario.5 list the keywords.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct scn_record {
    std::string keyword;
    std::vector<std::pair<std::string, std::string>> attrs;
    int line = 0;

    bool has(const char *key) const;
    // The value of key, or def when absent.
    const std::string &get(const char *key, const std::string &def = empty_) const;
    // The value as a number (decimal, or 0x hexadecimal); def when absent or not a number.
    int64_t num(const char *key, int64_t def = 0) const;

  private:
    static const std::string empty_;
};

struct scenario {
    std::vector<scn_record> records;
    // All records of a keyword, in file order.
    std::vector<const scn_record *> all(const char *keyword) const;
};

// The format's one table of keywords and the attributes each may carry (the reader refuses
// any other; the pages are checked against it).
struct scn_kind {
    const char *keyword;
    std::vector<std::string> attrs;
};
const std::vector<scn_kind> &scn_kinds();

// Parses scenario text. Returns 0, or -1 with a message "line N: ..." in *err.
int scn_parse(const std::string &text, scenario &out, std::string *err = nullptr);
// Reads and parses a file.
int scn_load(const std::string &path, scenario &out, std::string *err = nullptr);

// The errors of one file, gathered while its records are read so that they are reported in
// line order whatever order the records are read in.
class scn_errors {
  public:
    // One error of the record on line; what is the message, with or without its "line N: ".
    void add(int line, const std::string &what);
    bool any() const { return !errs_.empty(); }
    // Every message as "line N: ...", in line order (the file's order within a line), one a
    // line, without the last newline.
    std::string text() const;

  private:
    std::vector<std::pair<int, std::string>> errs_;
};

// Writes each line of err to standard error as "prog: file: line".
void scn_report(const char *prog, const std::string &file, const std::string &err);
