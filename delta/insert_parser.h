// The reader of one delta data line: INSERT INTO FILE or METADATA, a column list, upper-case
// VALUES and one row, on one line; the hash is found by its column name wherever it stands.
// Linear in the line, no exception, no read outside it, nothing for a line it does not
// understand; bytes that are not UTF-8 are never taken for white space or letters.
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

// The row `line` inserts, or nothing. The line must hold "insert into file" or "insert into
// metadata" (any case, one blank apart) and is cut at the first upper-case VALUES. Before the
// cut, the first "insert<ws>into<ws>NAME<ws>(" (any case) must name FILE or METADATA; its column
// list runs to the first ")", cut at commas, each name trimmed of white space, double quotes,
// then backquotes, and lower-cased in ASCII only. After the cut, the values from the first "("
// to the last ")" (split_sql_csv_values) must match the names in number. White space: Unicode.
std::optional<InsertRow> parse_insert_into_hash_line(std::string_view line);

// The values inside VALUES(...): blanks, tabs, CR, LF and commas separate them; a quoted value
// keeps all inside ('' is one quote, an unclosed quote runs to the end); any other runs to the
// next comma, CR or LF, trimmed. Unquoted NULL is the text NULL. Never fails; may be empty.
std::vector<std::string> split_sql_csv_values(std::string_view values_text);

// The value of column `key` (lower case) that parse_insert_into_hash_line(line) would give,
// without building the row; it points into `line` or `scratch`, valid while neither changes.
std::optional<std::string_view> insert_line_value(std::string_view line, std::string_view key,
                                                  std::string& scratch);

// insert_line_value over a stream: a line whose text before VALUES repeats the previous one's
// (every delta line, in practice) reuses that column list, so only the values are read.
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

}  // namespace quorvane
