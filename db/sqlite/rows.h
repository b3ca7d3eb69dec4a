// The rows an export writes (one hash value each), a batch at a time, from the plain scan here or
// the split scan (db/split/split_scan.h); the row loop reads both alike through RowSource.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite/sqlite_db.h"

namespace quorvane {

// Small, as batches hold many: the value's text, and for kOther its key right after it.
struct Row {
  enum Kind : uint8_t { kText, kNull, kOther };  // kOther: a blob or a number

  // The value as SQLite's text (empty for NULL).
  std::string_view text() const { return {data, size}; }
  // kOther only: what DISTINCT compares the value by (the function other_key()).
  std::string_view other_key() const { return {data + size, key_size}; }

  const char* data = nullptr;
  uint32_t size = 0;      // of the text
  uint32_t key_size = 0;  // of the key that follows it
  Kind kind = kNull;
};

// Rows whose views stay valid until the source's next call.
struct RowBatch {
  std::vector<Row> rows;
  std::string bytes;  // what the rows view, where a source keeps them here

  // The memory the batch holds, as a bound on what a source buffers.
  size_t size() const { return bytes.capacity() + rows.capacity() * sizeof(Row); }
};

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The next rows in the query's order into `batch`; false after the last. Throws SqliteError
  // where the query fails and CancelledError where a stop was asked for.
  virtual bool next(RowBatch* batch) = 0;
};

// What DISTINCT (BINARY) compares a blob, integer or real by: a tag and bytes; numbers by value.
std::string other_key(sqlite3_stmt* st, int column);

// The value of `column` in the current row of `st`: a text views SQLite's copy, any other value
// is copied with its key to `*buffer`. Inline: every row of every scan comes through here.
inline Row read_row(sqlite3_stmt* st, int column, std::string* buffer) {
  Row row;
  int type = sqlite3_column_type(st, column);
  if (type == SQLITE_NULL) return row;
  std::string key;
  if (type != SQLITE_TEXT) key = other_key(st, column);
  const unsigned char* text = sqlite3_column_text(st, column);
  if (!text) return row;  // no memory to make it a text: written as NULL, as SQLite gives it
  row.data = reinterpret_cast<const char*>(text);
  row.size = static_cast<uint32_t>(sqlite3_column_bytes(st, column));
  row.kind = Row::kText;
  if (type != SQLITE_TEXT) {
    buffer->assign(row.data, row.size);
    buffer->append(key);
    row.data = buffer->data();
    row.key_size = static_cast<uint32_t>(key.size());
    row.kind = Row::kOther;
  }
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
