// Export of an NSRL release database (SQLite): the minimal release's DISTINCT_HASH view or the
// full release's FILE view, one hash per row, to a text list or a JSON media list.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "output/output_format.h"
#include "platform/env.h"
#include "util/hash_type.h"
#include "util/run_context.h"

namespace quorvane {

// True when the file starts with the 16-byte SQLite header; false for anything unreadable.
bool is_sqlite_file(const std::string& path, platform::Env& env = platform::Env::system());

// Sends PRAGMA_STATEMENTS; a failing one logs "PRAGMA failed ({p}): {e}" and is skipped.
void set_pragma(sqlite3* db);

// "DISTINCT_HASH" (minimal release) or "FILE" (full release), logging the detected style.
// Throws InvalidValueError when neither view exists, SqliteError when the query fails.
std::string get_view_name(sqlite3* db);

struct RowEstimate {
  uint64_t total = 1;             // at least 1
  std::optional<double> size_gb;  // absent when the size could not be read
};
// The progress total for a release of the file's size, from a calibration on a known release.
RowEstimate estimate_total_rows_from_filesize(const std::string& db_path, bool is_minimal,
                                              platform::Env& env = platform::Env::system());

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
