// The reader of one data line of a delta release: an INSERT INTO FILE or METADATA statement
// with an explicit column list, the upper-case keyword VALUES and a single row of values, all
// on one line. Columns and values are paired by position, so the hash is found by its column
// name wherever it stands.
//
// A small hand-written scanner, linear in the line: no exception, no read outside the input,
// and no result for any line it does not understand. Input is meant to be UTF-8 (the delta
// reader repairs it); other bytes are read safely and never taken for white space or letters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// Column name (lower-cased) and value, one entry per distinct name, in the order in which the
// names first appear; a later column of the same name replaced the earlier value.
using InsertRow = std::vector<std::pair<std::string, std::string>>;

// The row that `line` inserts, or nothing. Steps, all on the one line:
//  - it must contain "insert into file" or "insert into metadata" (any letter case, one
//    blank between the words) somewhere;
//  - it is cut at the first upper-case "VALUES";
//  - before that cut the first "insert<ws>into<ws>NAME<ws>(" (letter case ignored; NAME of
//    ASCII letters, digits, underscores) must name exactly FILE or METADATA; its column list
//    runs to the first ")" and is cut at every comma, each name trimmed of white space, then
//    of double quotes, then of backquotes, then lower-cased;
//  - after the cut the value text runs from the first "(" to the last ")" and is split by
//    split_sql_csv_values; the number of values must equal the number of names.
// White space means Unicode white space (unicode_space.h). Names are lower-cased letter by
// letter in ASCII; letters beyond ASCII stay as written (no hash column name has any).
std::optional<InsertRow> parse_insert_into_hash_line(std::string_view line);

// The values of a value text (what stands between the parentheses of VALUES(...)), left to
// right: runs of blanks, tabs, CR, LF and commas separate values; a value in single quotes
// keeps everything inside them ('' stands for one quote; an unclosed quote runs to the end);
// any other value runs to the next comma, CR or LF and is trimmed of white space. Unquoted
// NULL is the text NULL. Never fails; the list may be empty.
std::vector<std::string> split_sql_csv_values(std::string_view values_text);

// The value of the column `key` (lower case) in the row parse_insert_into_hash_line(line)
// would give, without building that row: nothing exactly when the parser gives nothing or
// the row has no such column. The view points into `line` or, when the value needs
// unescaping, into `scratch`; it lives as long as both are unchanged.
std::optional<std::string_view> insert_line_value(std::string_view line, std::string_view key,
                                                  std::string& scratch);

// insert_line_value for a stream of lines, with the same answers: a line whose text up to its
// first VALUES repeats the previous line's (every line of a delta, in practice) reuses what the
// column list of that line gave, so only the values are read again.
class InsertValueReader {
 public:
  // `key`: the column wanted, lower case.
  explicit InsertValueReader(std::string key);

  // The view points into `line` or into this reader; it lives until the next call.
  std::optional<std::string_view> value(std::string_view line);

 private:
  std::string key_;
  std::string scratch_;
  std::string head_;          // the last line's text before VALUES, when it held the table text
  bool head_known_ = false;
  bool head_statement_ = false;  // head_ passed the statement pattern, table and column list
  size_t head_count_ = 0;     // its number of columns
  size_t head_wanted_ = 0;    // the position of `key` among them, or npos
  bool avx2_;                 // read values with AVX2 (simd_level.h)
};

// The value under `key` in `row`, or nullptr.
const std::string* find_column(const InsertRow& row, std::string_view key);

}  // namespace quorvane
