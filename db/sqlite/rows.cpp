// The key of a value that is not a text, and the plain scan as a row source.
#include "db/sqlite/rows.h"

#include <cmath>
#include <cstring>

namespace quorvane {

std::string other_key(sqlite3_stmt* st, int column) {
  if (sqlite3_column_type(st, column) == SQLITE_BLOB) {
    const void* b = sqlite3_column_blob(st, column);
    std::string key = "B";
    key.append(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(st, column)));
    return key;
  }
  // Integers and reals compare by value: a whole real in the 64-bit range equals that integer.
  char key[9];
  if (sqlite3_column_type(st, column) == SQLITE_INTEGER) {
    key[0] = 'I';
    sqlite3_int64 v = sqlite3_column_int64(st, column);
    std::memcpy(key + 1, &v, 8);
  } else {
    double d = sqlite3_column_double(st, column);
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      key[0] = 'I';
      sqlite3_int64 v = static_cast<sqlite3_int64>(d);
      std::memcpy(key + 1, &v, 8);
    } else {
      key[0] = 'R';
      std::memcpy(key + 1, &d, 8);
    }
  }
  return std::string(key, 9);
}

StatementRows::StatementRows(SqliteStatement* statement, int column)
    : statement_(statement), column_(column) {}

bool StatementRows::next(RowBatch* batch) {
  // One row a batch: its views point into SQLite's own copy, valid until the next step.
  if (!statement_->step()) return false;
  batch->rows.resize(1);
  batch->rows[0] = read_row(statement_->get(), column_, &key_);
  return true;
}

}  // namespace quorvane
