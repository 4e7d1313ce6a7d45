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
    // The value as a number (scn_number); def when absent or not a number.
    int64_t num(const char *key, int64_t def = 0) const;

  private:
    static const std::string empty_;
};

struct scenario {
    std::vector<scn_record> records;
    // All records of a keyword, in file order.
    std::vector<const scn_record *> all(const char *keyword) const;
};

// A number of the format: an optional '-', then decimal digits (leading zeros change
// nothing) or 0x and hexadecimal digits, and nothing after them. False for any other text
// (or one beyond 64 bits).
bool scn_number(const std::string &text, int64_t *out);

// The kind of an attribute's value: a number, which the reader itself checks, or a text (a
// name, a list, a name or a number), which the reader of its keyword checks.
enum scn_valkind : uint8_t { SCN_TEXT, SCN_NUM };
// The values a number attribute may take, both ends included.
struct scn_range {
    int64_t lo = INT64_MIN, hi = INT64_MAX;
};
struct scn_attr {
    std::string name;
    scn_valkind kind = SCN_TEXT;
    scn_range range; // of a number attribute
};

// The format's one table of keywords and the attributes each may carry with their kinds (the
// reader refuses any other attribute, and a number attribute whose value is not a number or
// lies outside its range, with its line; the pages are checked against it).
struct scn_kind {
    const char *keyword;
    std::vector<scn_attr> attrs;
    const scn_attr *attr(const std::string &name) const; // null when it carries none of that name
};
const std::vector<scn_kind> &scn_kinds();

class scn_errors;

// Parses scenario text. Returns 0, or -1 with every error of the text in *err, one a line
// ("line N: ..."), in line order.
int scn_parse(const std::string &text, scenario &out, std::string *err = nullptr);
// The same, adding the errors to errs (-1 when errs then holds any); the records that could be read are kept in out (a
// record of an unknown keyword is left out, one with a bad attribute is kept without it), so
// that a reader of the records can report their errors too.
int scn_parse(const std::string &text, scenario &out, scn_errors &errs);
// Reads a scenario file whole into *text: 0, or -1 with "cannot read PATH: why" in *err for a
// file that does not open or does not read to its end (a directory).
int scn_read_file(const std::string &path, std::string *text, std::string *err = nullptr);
// Reads and parses a file.
int scn_load(const std::string &path, scenario &out, std::string *err = nullptr);

// Text of the file quoted in an error, cut to a readable length.
std::string scn_quote(const std::string &text);

// The errors of one file, gathered while its records are read so that they are reported in
// line order whatever order the records are read in.
class scn_errors {
  public:
    // One error of the record on line; what is the message, with or without its "line N: ",
    // cut to a readable length (a quoted value may be a line of megabytes).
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
