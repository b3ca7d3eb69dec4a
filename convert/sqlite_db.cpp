// SQLite connection and statement owners.
#include "convert/sqlite_db.h"

#include "report/failure.h"

namespace quorvane {

std::string sqlite_message(sqlite3* db) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  return m ? m : "out of memory";
}

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql) {
  // The length counts the terminating zero, which spares SQLite a copy of the text.
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &stmt_, nullptr) !=
      SQLITE_OK) {
    // The message is copied first, since later calls on the connection may replace it. A throwing
    // constructor runs no destructor, so the cleanup happens here.
    std::string msg = sqlite_message(db);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw SqliteError(msg);
  }
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& o) noexcept {
  if (this != &o) {
    // Frees the statement held so far; the self-assignment test keeps this from finalizing the one
    // being moved.
    reset();
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

bool SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqliteError(sqlite_message(sqlite3_db_handle(stmt_)));
}

std::vector<std::string> SqliteStatement::column_names() const {
  std::vector<std::string> names;
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    // SQLite returns null when memory runs out; an empty name keeps list positions equal to column
    // indexes.
    names.emplace_back(name ? name : "");
  }
  return names;
}

void SqliteStatement::reset() {
  if (stmt_) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

SqliteConnection::SqliteConnection(const std::string& path) {
  // NOMUTEX: a connection is used by one thread only, so the per-call connection mutex is
  // pure cost (about 5% of the instructions of a plain export, measured with callgrind).
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still leaves a handle, which holds the message and has to be closed.
    std::string msg = db_ ? sqlite_message(db_) : "out of memory";
    close();
    throw SqliteError(msg);
  }
  sqlite3_extended_result_codes(db_, 1);
}

void SqliteConnection::close() {
  // If statements are still open, close_v2 puts off the real closing until the last one is
  // finalized.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

}  // namespace quorvane
