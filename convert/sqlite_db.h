// Small owners for an SQLite connection and its prepared statements: whatever way a function
// leaves, statements are finalized before the connection is closed.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace quorvane {

class SqliteStatement {
 public:
  SqliteStatement() = default;
  SqliteStatement(sqlite3* db, const std::string& sql);  // throws SqliteError
  SqliteStatement(SqliteStatement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  SqliteStatement& operator=(SqliteStatement&& o) noexcept;
  ~SqliteStatement() { reset(); }

  // SQLITE_ROW: a row is ready; false: no more rows. Throws SqliteError on failure.
  bool step();
  sqlite3_stmt* get() const { return stmt_; }
  int column_count() const { return sqlite3_column_count(stmt_); }
  std::vector<std::string> column_names() const;
  // Finalizes now; failures are ignored.
  void reset();

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteConnection {
 public:
  // Read-write open of an existing database file (never created), URI names enabled.
  // Throws SqliteError with the library's message.
  explicit SqliteConnection(const std::string& path);
  ~SqliteConnection() { close(); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* get() const { return db_; }
  // Closes now; failures are ignored.
  void close();

 private:
  sqlite3* db_ = nullptr;
};

// The connection's current error text.
std::string sqlite_message(sqlite3* db);

}  // namespace quorvane
