// Export of an NSRL release database (SQLite): the minimal release's DISTINCT_HASH view or the
// full release's FILE view, one hash per row, to a text list or a JSON media list.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/export_query.h"
#include "output/output_format.h"
#include "util/hash_type.h"
#include "util/run_context.h"

namespace quorvane {

// Tuning statements sent after the open, in this order. The database is not mapped: a release
// on a removed disk or a failing share, or one cut short while it is read, would end the
// process with SIGBUS inside the mapping; read() reports the same fault as an I/O error that
// fails the run cleanly, and a sequential export reads no slower than through a mapping.
inline constexpr const char* PRAGMA_STATEMENTS[] = {
    "pragma journal_mode = WAL;",
    "pragma synchronous = normal;",
    "pragma temp_store = memory;",
    "pragma mmap_size = 0;",
};

// Calibration of the row-count estimate: 79,771,758 FILE rows in a 32 GB database.
inline constexpr double CAL_DB_SIZE_GB = 32.0;
inline constexpr double CAL_FILE_ROWS = 79771758;
inline constexpr double CAL_DISTINCT_RATIO = 0.36445044874152077;

// True when the file starts with the 16-byte SQLite header; false for anything unreadable.
bool is_sqlite_file(const std::string& path);

// Sends the tuning statements; a failing one logs "PRAGMA failed ({p}): {e}" and is skipped.
void set_pragma(sqlite3* db);

// "DISTINCT_HASH" (minimal release) or "FILE" (full release), logging the detected style.
// Throws InvalidValueError when neither view exists, SqliteError when the query fails.
std::string get_view_name(sqlite3* db);

struct RowEstimate {
  uint64_t total = 1;             // at least 1
  std::optional<double> size_gb;  // absent when the size could not be read
};
RowEstimate estimate_total_rows_from_filesize(const std::string& db_path, bool is_minimal);
// The same arithmetic for a known size in bytes.
RowEstimate estimate_total_rows_from_size(uint64_t size_bytes, bool is_minimal);

// What an export wrote: one hash per row read, from the view named.
struct DatabaseExport {
  uint64_t exported = 0;
  std::string view;  // "DISTINCT_HASH" or "FILE"
};

// The whole export of an existing database at `input_path` (already resolved and absolute).
DatabaseExport export_database(const std::string& input_path, const std::string& output_path,
                               HashType hash, OutputFormat format, bool dedup,
                               const RunContext& run);

}  // namespace quorvane
