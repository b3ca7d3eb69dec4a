// The rows an export writes, one value of the hash column each, as a source hands them out a
// batch at a time: the plain SQLite scan here, the split scan in db/split/split_scan.h. The
// export's one row loop reads both through RowSource and cannot tell them apart.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite/sqlite_db.h"

namespace quorvane {

struct Row {
  enum Kind : uint8_t { kText, kNull, kOther };  // kOther: a blob or a number
  Kind kind = kNull;
  std::string_view text;       // the value as SQLite's text (empty for NULL)
  std::string_view other_key;  // kOther only: what DISTINCT compares it by (other_key())
};

// Rows whose views stay valid until the source's next call.
struct RowBatch {
  std::vector<Row> rows;
  std::string bytes;  // what the rows view, where a source keeps them here

  // The memory the batch holds, as a bound on what a source buffers.
  size_t size() const { return bytes.size() + rows.size() * sizeof(Row); }
};

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The next rows in the query's order into `batch`; false after the last. Throws SqliteError
  // where the query fails and CancelledError where a stop was asked for.
  virtual bool next(RowBatch* batch) = 0;
};

// The key a blob, integer or real value is compared by as SQLite's DISTINCT compares under
// BINARY collation: a type tag and bytes, integers and reals by numeric value.
std::string other_key(sqlite3_stmt* st, int column);

// The value of `column` in the current row of `st`; a blob's or number's key goes to `*key`,
// which the row's other_key then views. Inline: every row of every scan comes through here.
inline Row read_row(sqlite3_stmt* st, int column, std::string* key) {
  Row row;
  int type = sqlite3_column_type(st, column);
  if (type == SQLITE_NULL) return row;
  if (type != SQLITE_TEXT) *key = other_key(st, column);
  const unsigned char* text = sqlite3_column_text(st, column);
  if (!text) return row;  // no memory to make it a text: written as NULL, as SQLite gives it
  row.kind = type == SQLITE_TEXT ? Row::kText : Row::kOther;
  row.text = std::string_view(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(st, column)));
  if (type != SQLITE_TEXT) row.other_key = *key;
  return row;
}

// The rows of column `column` of a statement, one SQLite step a batch.
class StatementRows final : public RowSource {
 public:
  StatementRows(SqliteStatement* statement, int column);
  bool next(RowBatch* batch) override;

 private:
  SqliteStatement* statement_;  // not owned
  const int column_;
  std::string key_;
};

}  // namespace quorvane
