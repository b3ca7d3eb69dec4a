// The rows an export writes, one value of the hash column each, as a source hands them out a
// batch at a time: the plain SQLite scan here, the split scan in db/split/split_scan.h. The
// export's one row loop reads both through RowSource and cannot tell them apart.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite/sqlite_db.h"

namespace quorvane {

struct Row {
  enum Kind : char { kText = 'T', kNull = 'N', kOther = 'O' };  // kOther: a blob or a number
  Kind kind = kNull;
  std::string_view text;       // the value as SQLite's text (empty for NULL)
  std::string_view other_key;  // kOther only: what DISTINCT compares it by (other_key())
};

// Rows whose views stay valid until the source's next call.
struct RowBatch {
  std::vector<Row> rows;
};

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The next rows in the query's order into `batch`; false after the last. Throws SqliteError
  // where the query fails and CancelledError where a stop was asked for.
  virtual bool next(RowBatch* batch) = 0;
};

// The value of `column` in the current row of `st`; a blob's or number's key goes to `*key`,
// which the row's other_key then views.
Row read_row(sqlite3_stmt* st, int column, std::string* key);

// The key a blob, integer or real value is compared by as SQLite's DISTINCT compares under
// BINARY collation: a type tag and bytes, integers and reals by numeric value.
std::string other_key(sqlite3_stmt* st, int column);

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
