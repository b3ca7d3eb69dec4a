// Database export: open, tune, detect the view, estimate, stream the rows to the writer.
#include "db/database_export.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "db/distinct_scan.h"
#include "db/export_query.h"
#include "db/split/split_scan.h"
#include "db/sqlite/rows.h"
#include "db/sqlite/sqlite_db.h"
#include "platform/file.h"
#include "platform/text.h"
#include "report/failure.h"
#include "report/progress_meter.h"
#include "report/run_log.h"
#include "util/thread_count.h"

namespace quorvane {

// Sent after the open, in order. No mmap: a release on a removed disk or failing share, or one cut
// short mid-read, would end the process with SIGBUS; read() fails the run cleanly instead.
constexpr const char* PRAGMA_STATEMENTS[] = {
    "pragma journal_mode = WAL;",
    "pragma synchronous = normal;",
    "pragma temp_store = memory;",
    "pragma mmap_size = 0;",
};

// Calibration of the row-count estimate: the FILE rows of a database of a known size.
constexpr double CAL_DB_SIZE_GB = 32.0;
constexpr double CAL_FILE_ROWS = 79771758;
constexpr double CAL_DISTINCT_RATIO = 0.36445044874152077;

namespace {

constexpr unsigned char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                             'o', 'r', 'm', 'a', 't', ' ', '3', 0};

// The one row loop: `batch` (if `more`), then the rest of `rows`; templated so the text path makes
// no virtual call per row. With `distinct` only first appearances count. A value holding a line
// break is passed over, uncounted; returns how many were.
template <class Writer>
uint64_t write_rows(RowSource& rows, RowBatch& batch, bool more, Writer& writer,
                    ProgressRecord& progress, DistinctValues* distinct, const StopToken& stop) {
  uint64_t passed_over = 0;
  for (; more; more = rows.next(&batch)) {
    for (const Row& row : batch.rows) {
      if (stop.requested()) stop.throw_if_requested();
      if (distinct && !distinct->first(row)) continue;
      if (row.kind == Row::kNull) {
        writer.add_null();
      } else if (holds_line_break(row.text())) {
        ++passed_over;
        continue;
      } else {
        writer.add(row.text());
      }
      progress.advance();
    }
  }
  return passed_over;
}

// A WAL database (an earlier export leaves one) needs -wal and -shm files that a connection unable
// to write it cannot create: it fails, or leaves files by the evidence. With no -wal frames, the
// file holds every committed row and reads as immutable; with frames, failing beats missing rows.
bool wal_without_log(const std::string& path, platform::Env& env) {
  unsigned char head[20];
  std::unique_ptr<platform::ReadFile> file = env.open_read(path);
  if (!file) return false;
  bool wal = file->read_at(head, sizeof head, 0) == static_cast<int64_t>(sizeof head) &&
             head[18] == 2 && head[19] == 2;
  platform::FileInfo log_file;
  bool frames_in_log = env.path_info(path + "-wal", &log_file) && log_file.size > 0;
  return wal && !frames_in_log;
}

std::string immutable_warning(bool read_only_storage) {
  return read_only_storage ? "Database in WAL mode on read-only storage without its -wal file: "
                             "reading it as immutable"
                           : "Database in WAL mode that cannot be written here, without its -wal "
                             "file: reading it as immutable";
}

// Before any open: the warning when the file cannot be written and must be read as immutable.
std::optional<std::string> unwritable_wal_database(const std::string& path, platform::Env& env) {
  if (platform::may_write(path)) return std::nullopt;
  bool read_only_storage = errno == EROFS;
  if (!wal_without_log(path, env)) return std::nullopt;
  return immutable_warning(read_only_storage);
}

// After the open: the warning when SQLite cannot create -wal and -shm beside a writable database.
std::optional<std::string> wal_log_cannot_be_made(sqlite3* db, const std::string& path,
                                                  platform::Env& env) {
  int rc = sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1;", nullptr, nullptr, nullptr);
  rc &= 0xff;
  if ((rc != SQLITE_CANTOPEN && rc != SQLITE_READONLY) || !wal_without_log(path, env)) {
    return std::nullopt;
  }
  std::string folder = platform::from_path(platform::to_path(path).parent_path());
  return immutable_warning(platform::on_read_only_storage(folder.empty() ? "." : folder));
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

}  // namespace

bool is_sqlite_file(const std::string& path, platform::Env& env) {
  // A FIFO or device given as input must not hang the header test: open_read never waits.
  std::unique_ptr<platform::ReadFile> file = env.open_read(path);
  if (!file) return false;
  unsigned char head[16];
  size_t got = 0;
  while (got < sizeof head) {
    int64_t n = file->read_some(head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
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
    std::string name = column_text(q.get(), 0);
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

RowEstimate estimate_total_rows_from_filesize(const std::string& db_path, bool is_minimal,
                                              platform::Env& env) {
  platform::FileInfo info;
  if (!env.path_info(db_path, &info)) return RowEstimate{};
  return estimate_total_rows_from_size(info.size, is_minimal);
}

DatabaseExport export_database(const std::string& input_path, const std::string& output_path,
                               HashType hash, OutputFormat format, bool dedup,
                               const RunContext& run) {
  const int hash_column = hash_view_column(hash);
  log("NSRL Source Detected: SQLite DB (.db)");
  std::optional<std::string> immutable = unwritable_wal_database(input_path, *run.env);
  const StopToken* stop = &run.stop;
  std::unique_ptr<SqliteConnection> conn;
  try {
    conn = std::make_unique<SqliteConnection>(
        input_path,
        immutable ? SqliteConnection::Access::kImmutable : SqliteConnection::Access::kReadWrite,
        nullptr, stop);
  } catch (const SqliteError& e) {
    std::throw_with_nested(RuntimeFailure(fmt::format("Can't open database: {}", e.what())));
  }
  log("Opened database successfully");
  if (!immutable) {
    immutable = wal_log_cannot_be_made(conn->get(), input_path, *run.env);
    if (immutable) {
      try {
        conn = std::make_unique<SqliteConnection>(
            input_path, SqliteConnection::Access::kImmutable, nullptr, stop);
      } catch (const SqliteError&) {
        immutable.reset();  // keep the first connection: its own failure reports the problem
      }
    }
  }
  if (immutable) log(*immutable, Level::Warning);
  const SqliteConnection::Access access =
      immutable ? SqliteConnection::Access::kImmutable : SqliteConnection::Access::kReadWrite;
  sqlite3* db = conn->get();
  set_pragma(db);

  try {
    std::string view_name = get_view_name(db);
    log("Parsing Database. This can take a few minutes.");
    bool is_minimal = view_name == "DISTINCT_HASH";
    RowEstimate est = estimate_total_rows_from_filesize(input_path, is_minimal, *run.env);
    if (est.size_gb) {
      log(fmt::format("Estimated progress total based on file size ({:.2f} GB): {} hashes (estimated)",
                      *est.size_gb, est.total));
    } else {
      log(fmt::format("Estimated progress total: {} hashes (estimated)", est.total));
    }

    ProgressRecord processed_rows;
    MeterThread meter(processed_rows, est.total, "hashes", *run.progress, *run.env);

    ExportQuery chosen = choose_export_query(db, view_name, hash_column, dedup);
    std::unique_ptr<DistinctValues> distinct;  // set when a plain scan replaces DISTINCT
    if (chosen.distinct_filter) distinct = std::make_unique<DistinctValues>();
    SqliteStatement query(db, chosen.sql);
    if (chosen.column >= query.column_count()) {
      // Every row would lack the hash: blank lines or nulls reported as an export.
      throw InvalidValueError(fmt::format(
          "View {} has no column at position {} (the {} hash): it has {} columns.", view_name,
          hash_column, hash_type_name(hash), query.column_count()));
    }
    // Writing bulky JSON on the converting thread sets the pace: past a point, more readers hurt.
    const unsigned threads =
        format == OutputFormat::kJson ? scan_reader_threads(11) : scan_reader_threads();
    std::optional<ScanSplit> split;
    if (threads > 1) split = plan_scan_split(db, chosen);
    // The split's own walk reads the interior pages of the tree it scans, in scan order.
    std::vector<uint32_t> trees = trees_read(db, chosen.sql);
    if (split) std::erase(trees, split->root);
    ReleaseCacheWarmer warmer(input_path, std::move(trees), run);
    std::unique_ptr<RowSource> rows;
    if (split) rows = start_split_scan(input_path, access, chosen, *split, threads, run);
    if (rows) {
      query.finalize();
    } else {
      rows = std::make_unique<StatementRows>(&query, chosen.column);
    }
    RowBatch batch;
    bool more = rows->next(&batch);  // the query runs before the output is created
    with_hash_writer(format, output_path, hash, run, [&](auto& writer) {
      log_passed_over_line_breaks(
          write_rows(*rows, batch, more, writer, processed_rows, distinct.get(), run.stop));
      writer.finish();
    });
    rows.reset();
    meter.finish();
    DatabaseExport result{processed_rows.count(), view_name};
    query.finalize();
    conn->close();
    return result;
  } catch (const SqliteError&) {
    // A stop request interrupts SQLite mid-step; report it as the stop it is.
    run.stop.throw_if_requested();
    throw;
  }
}

}  // namespace quorvane
