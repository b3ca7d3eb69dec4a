// SQLite connection and statement owners.
#include "db/sqlite_db.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "util/cancel.h"
#include "report/failure.h"

namespace quorvane {

std::string sqlite_message(sqlite3* db) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  return m ? m : "out of memory";
}

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &stmt_, nullptr) !=
      SQLITE_OK) {
    std::string msg = sqlite_message(db);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw SqliteError(msg);
  }
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& o) noexcept {
  if (this != &o) {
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
    names.emplace_back(name ? name : "");
  }
  return names;
}

void SqliteStatement::reset() {
  if (stmt_) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

std::string sqlite_file_uri(const std::string& path) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri;
}

namespace {
// SQLite keeps memory statistics under a global mutex by default: about eight lock and unlock
// pairs per exported row, 28% of the instructions of a minimal-release scan (callgrind). The
// program never reads those statistics. This must run before SQLite initialises; where a
// caller has already used SQLite it fails harmlessly and nothing changes.
void turn_off_memory_statistics() {
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}
}  // namespace

SqliteConnection::SqliteConnection(const std::string& path, Access access, const char* vfs) {
  turn_off_memory_statistics();
  // NOMUTEX: a connection is used by one thread only, so the per-call connection mutex is
  // pure cost (about 5% of the instructions of a plain export, measured with callgrind).
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  std::string name = path;
  if (access == Access::kImmutable) {
    flags |= SQLITE_OPEN_READONLY;
    name = sqlite_file_uri(path) + "?immutable=1";
  } else {
    flags |= SQLITE_OPEN_READWRITE;
  }
  int rc = sqlite3_open_v2(name.c_str(), &db_, flags, vfs);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite_message(db_) : "out of memory";
    close();
    throw SqliteError(msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &SqliteConnection::wait_for_lock, this);
}

int SqliteConnection::wait_for_lock(void* self, int) {
  constexpr int kPollMs = 10;
  auto* conn = static_cast<SqliteConnection*>(self);
  if (cancel_requested() || conn->lock_waited_ms_ >= kLockWaitBudgetMs) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  conn->lock_waited_ms_ += kPollMs;
  return 1;
}

void SqliteConnection::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

}  // namespace quorvane
