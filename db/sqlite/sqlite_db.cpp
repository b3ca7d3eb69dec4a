// SQLite connection and statement owners.
#include "db/sqlite/sqlite_db.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "report/failure.h"

namespace quorvane {

namespace {

// Lets a stop interrupt a long step (DISTINCT builds its whole B-tree before the first row):
// checked every kProgressOps VM steps, so a stop on a cold release waits a few page reads.
constexpr int kProgressOps = 1000;
int interrupt_when_stopped(void* stop) {
  return static_cast<const StopToken*>(stop)->requested() ? 1 : 0;
}

}  // namespace

std::string sqlite_message(sqlite3* db) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  return m ? m : "out of memory";
}

std::string column_text(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql, unsigned flags) {
  if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size() + 1), flags, &stmt_,
                         nullptr) != SQLITE_OK) {
    std::string msg = sqlite_message(db);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw SqliteError(msg);
  }
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& o) noexcept {
  if (this != &o) {
    finalize();
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

void SqliteStatement::fail() const { throw SqliteError(sqlite_message(sqlite3_db_handle(stmt_))); }

std::vector<std::string> SqliteStatement::column_names() const {
  std::vector<std::string> names;
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    names.emplace_back(name ? name : "");
  }
  return names;
}

void SqliteStatement::finalize() {
  if (stmt_) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

namespace {
// `text` between two `quote` characters, an inner `quote` doubled (SQL's one escape).
std::string quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}
}  // namespace

std::string quote_identifier(std::string_view name) { return quoted(name, '"'); }

std::string quote_literal(std::string_view text) { return quoted(text, '\''); }

namespace {
// "file:" URI of an absolute path, with every byte that a URI would read otherwise escaped.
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

// Memory statistics take a global mutex several times a row and are never read. Must run before
// SQLite initialises; after that it fails harmlessly.
void turn_off_memory_statistics() {
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}
}  // namespace

SqliteConnection::SqliteConnection(const std::string& path, Access access, const char* vfs,
                                   const StopToken* stop)
    : stop_(stop) {
  turn_off_memory_statistics();
  // NOMUTEX: a connection is used by one thread only, so the per-call mutex is pure cost.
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
  if (stop_) {
    sqlite3_progress_handler(db_, kProgressOps, interrupt_when_stopped,
                             const_cast<StopToken*>(stop_));
  }
}

int SqliteConnection::wait_for_lock(void* self, int) {
  constexpr int kPollMs = 10;
  auto* conn = static_cast<SqliteConnection*>(self);
  if ((conn->stop_ && conn->stop_->requested()) || conn->lock_waited_ms_ >= kLockWaitBudgetMs) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  conn->lock_waited_ms_ += kPollMs;
  return 1;
}

void SqliteConnection::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

}  // namespace quorvane
