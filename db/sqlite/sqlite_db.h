// Small owners for an SQLite connection and its prepared statements: whatever way a function
// leaves, statements are finalized before the connection is closed.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/stop.h"

namespace quorvane {

class SqliteStatement {
 public:
  SqliteStatement() = default;
  // Prepares `sql` with sqlite3_prepare_v3's `flags`. Throws SqliteError.
  SqliteStatement(sqlite3* db, const std::string& sql, unsigned flags = 0);
  SqliteStatement(SqliteStatement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  SqliteStatement& operator=(SqliteStatement&& o) noexcept;
  ~SqliteStatement() { finalize(); }

  // True: a row is ready; false: no more rows. Throws SqliteError on failure.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail();
    return false;
  }
  sqlite3_stmt* get() const { return stmt_; }
  int column_count() const { return sqlite3_column_count(stmt_); }
  std::vector<std::string> column_names() const;
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // Finalizes now; failures are ignored.
  void finalize();

 private:
  [[noreturn]] void fail() const;  // throws the connection's error

  sqlite3_stmt* stmt_ = nullptr;
};

// One connection's total wait for others' locks: a brief one (a short write, a journal-mode
// switch) is waited out; one held for good fails ("database is locked") rather than hang a run.
inline constexpr int kLockWaitBudgetMs = 5000;

class SqliteConnection {
 public:
  enum class Access {
    kReadWrite,  // SQLite's ordinary open: read-write, or read-only where the OS protects the file
    kImmutable,  // read-only, no locks, no journal or WAL files: for a file nothing can change
  };
  // Opens an existing file (never creates it), URI names on; throws SqliteError. `vfs`: a
  // registered VFS's name, or null. A request on `stop` (which must outlive the connection) ends a
  // lock wait at once and interrupts a running statement, which fails with SQLITE_INTERRUPT.
  explicit SqliteConnection(const std::string& path, Access access = Access::kReadWrite,
                            const char* vfs = nullptr, const StopToken* stop = nullptr);
  ~SqliteConnection() { close(); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* get() const { return db_; }
  // Closes now; failures are ignored.
  void close();

 private:
  static int wait_for_lock(void* self, int attempts);

  sqlite3* db_ = nullptr;
  const StopToken* stop_ = nullptr;
  int lock_waited_ms_ = 0;  // spent in wait_for_lock so far
};

std::string sqlite_message(sqlite3* db);

// Column `i` of the current row as text; empty for NULL.
std::string column_text(sqlite3_stmt* st, int i);

// `name` as an SQL quoted identifier: "name" with inner double quotes doubled.
std::string quote_identifier(std::string_view name);

// `text` as an SQL string literal: 'text' with inner single quotes doubled.
std::string quote_literal(std::string_view text);

}  // namespace quorvane
