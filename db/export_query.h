// The one place that chooses the SQL an export runs: the narrow or wide plain query, the
// de-duplicating SELECT DISTINCT, or a plain scan that stands in for it behind a
// DistinctValues filter. Each stand-in is used only where SQLite's own query plan shows it
// returns the same rows in the same order as the query it replaces (db/sqlite/query_plan.h).
#pragma once

#include <sqlite3.h>

#include <string>

#include "db/sqlite/query_plan.h"

namespace quorvane {

// The export query for `view_name` ("DISTINCT_HASH" or "FILE") and the hash at view position
// `hash_column`. With `dedup` on the FILE view, logs "Full DB dedup enabled; exporting
// DISTINCT {name} values from FILE" and throws InvalidValueError when the column cannot be
// named; SqliteError when the view cannot be read.
ExportQuery choose_export_query(sqlite3* db, const std::string& view_name, int hash_column,
                                bool dedup);

// Name of the view's column at `hash_column_index`, as the database reports it.
std::string get_hash_column_name_from_view(sqlite3* db, const std::string& view_name,
                                           int hash_column_index);

}  // namespace quorvane
