// Database export: open, tune, detect the view, estimate, stream the rows to the writer.
#include "db/database_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "util/cancel.h"
#include "db/distinct_scan.h"
#include "db/sqlite_db.h"
#include "report/failure.h"
#include "report/progress_meter.h"
#include "report/run_log.h"

namespace quorvane {

namespace {

constexpr unsigned char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                             'o', 'r', 'm', 'a', 't', ' ', '3', 0};

// Lets a stop request interrupt a long step (SELECT DISTINCT builds its whole temporary
// B-tree before the first row comes back). Called every kProgressOps virtual-machine steps.
constexpr int kProgressOps = 100000;
int interrupt_when_cancelled(void*) { return cancel_requested() ? 1 : 0; }

// Hot loop: one step, one column read, one write and one counter store per row. Templated on
// the concrete writer so the text path makes no virtual call per row.
// With `distinct`, only a value's first appearance is written and counted.
template <class Writer>
void pump_rows(SqliteStatement& query, bool has_row, int column, Writer& writer,
               ProgressRecord& progress, DistinctValues* distinct) {
  sqlite3_stmt* st = query.get();
  while (has_row) {
    if (cancel_requested()) throw_if_cancelled();
    if (distinct && !distinct->first_time(st, column)) {
      has_row = query.step();
      continue;
    }
    const unsigned char* text = sqlite3_column_text(st, column);
    if (text) {
      writer.add(std::string_view(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(st, column))));
    } else {
      writer.add_null();
    }
    progress.advance();
    has_row = query.step();
  }
}

// A database in WAL mode can be read only where SQLite finds or can create its -wal and -shm
// files beside it. A copy of a release that an export once switched to WAL mode, put on
// read-only storage without those files, cannot be opened at all ("unable to open database
// file"). With no -wal file (or an empty one) the database file holds every committed row, so
// it can be read as immutable. A -wal file with frames holds rows the file lacks: then the
// open failure stands rather than an export that silently misses them.
bool needs_immutable_read(sqlite3* db, const std::string& path) {
  int rc = sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1;", nullptr, nullptr, nullptr);
  if ((rc & 0xff) != SQLITE_CANTOPEN) return false;
  unsigned char head[20];
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool wal = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
             head[18] == 2 && head[19] == 2;
  ::close(fd);
  struct stat st;
  bool frames_in_log = ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
  return wal && !frames_in_log;
}

}  // namespace

bool is_sqlite_file(const std::string& path) {
  // O_NONBLOCK: a FIFO or device given as input must not hang the header test.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char head[16];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == sizeof head && std::memcmp(head, kSqliteHeader, sizeof head) == 0;
}

void set_pragma(sqlite3* db) {
  for (const char* p : PRAGMA_STATEMENTS) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, p, -1, &st, nullptr);
    if (rc == SQLITE_OK && st) rc = sqlite3_step(st);
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
      log(fmt::format("PRAGMA failed ({}): {}", p, sqlite_message(db)), Level::Warning);
    }
    sqlite3_finalize(st);
  }
}

std::string get_view_name(sqlite3* db) {
  SqliteStatement q(db, "SELECT name FROM sqlite_master WHERE type='view';");
  bool minimal = false, full = false;
  while (q.step()) {
    const unsigned char* t = sqlite3_column_text(q.get(), 0);
    if (!t) continue;
    std::string_view name(reinterpret_cast<const char*>(t),
                          static_cast<size_t>(sqlite3_column_bytes(q.get(), 0)));
    if (name == "DISTINCT_HASH") minimal = true;
    if (name == "FILE") full = true;
  }
  if (minimal) {
    log("NSRL DB Style Detected: Minimal");
    return "DISTINCT_HASH";
  }
  if (full) {
    log("NSRL DB Style Detected: Full");
    return "FILE";
  }
  throw InvalidValueError("Neither 'DISTINCT_HASH' nor 'FILE' view found in the database.");
}

RowEstimate estimate_total_rows_from_size(uint64_t size_bytes, bool is_minimal) {
  double size_gb = static_cast<double>(size_bytes) / 1073741824.0;
  double rate = CAL_FILE_ROWS / CAL_DB_SIZE_GB;
  double rows = std::trunc(rate * size_gb);
  double estimate = is_minimal ? std::trunc(rows * CAL_DISTINCT_RATIO) : rows;
  estimate = std::trunc(estimate * 1.1);
  RowEstimate r;
  r.total = estimate < 1.0 ? 1 : static_cast<uint64_t>(estimate);
  r.size_gb = size_gb;
  return r;
}

RowEstimate estimate_total_rows_from_filesize(const std::string& db_path, bool is_minimal) {
  struct stat st;
  if (::stat(db_path.c_str(), &st) != 0) return RowEstimate{};
  return estimate_total_rows_from_size(static_cast<uint64_t>(st.st_size), is_minimal);
}

DatabaseExport export_database(const std::string& input_path, const std::string& output_path,
                               HashType hash, OutputFormat format, bool dedup) {
  const int hash_column = hash_view_column(hash);
  log("NSRL Source Detected: SQLite DB (.db)");
  std::unique_ptr<SqliteConnection> conn;
  try {
    conn = std::make_unique<SqliteConnection>(input_path);
  } catch (const SqliteError& e) {
    std::throw_with_nested(RuntimeFailure(fmt::format("Can't open database: {}", e.what())));
  }
  log("Opened database successfully");
  if (needs_immutable_read(conn->get(), input_path)) {
    try {
      conn = std::make_unique<SqliteConnection>(input_path, SqliteConnection::Access::kImmutable);
      log("Database in WAL mode on read-only storage without its -wal file: reading it as "
          "immutable",
          Level::Warning);
    } catch (const SqliteError&) {
      // Keep the first connection: its own failure reports the problem below.
    }
  }
  sqlite3* db = conn->get();
  set_pragma(db);
  sqlite3_progress_handler(db, kProgressOps, interrupt_when_cancelled, nullptr);

  try {
    std::string view_name = get_view_name(db);
    log("Parsing Database. This can take a few minutes.");
    bool is_minimal = view_name == "DISTINCT_HASH";
    RowEstimate est = estimate_total_rows_from_filesize(input_path, is_minimal);
    if (est.size_gb) {
      log(fmt::format("Estimated progress total based on file size ({:.2f} GB): {} hashes (estimated)",
                      *est.size_gb, est.total));
    } else {
      log(fmt::format("Estimated progress total: {} hashes (estimated)", est.total));
    }

    ProgressRecord processed_rows;
    MeterThread meter(processed_rows, est.total, "hashes");

    ExportQuery chosen = choose_export_query(db, view_name, hash_column, dedup);
    std::unique_ptr<DistinctValues> distinct;  // set when a plain scan replaces DISTINCT
    if (chosen.distinct_filter) distinct = std::make_unique<DistinctValues>();
    SqliteStatement query(db, chosen.sql);
    bool has_row = query.step();  // the query runs before the output is created

    with_hash_writer(format, output_path, hash, [&](auto& writer) {
      pump_rows(query, has_row, chosen.column, writer, processed_rows, distinct.get());
      writer.finish();
    });
    meter.finish();
    DatabaseExport result{processed_rows.count(), view_name};
    query.reset();
    conn->close();
    return result;
  } catch (const SqliteError&) {
    // A stop request interrupts SQLite mid-step; report it as the stop it is.
    throw_if_cancelled();
    throw;
  }
}

}  // namespace quorvane
