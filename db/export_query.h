// The one place that picks an export's SQL: narrow or wide plain query, SELECT DISTINCT, or a plain
// scan behind DistinctValues; stand-ins only where SQLite's plan shows the same rows, in order.
#pragma once

#include <sqlite3.h>

#include <string>

#include "db/sqlite/query_plan.h"

namespace quorvane {

// The export query for `view_name` ("DISTINCT_HASH" or "FILE") and the hash at `hash_column`;
// `dedup` on FILE logs the DISTINCT notice. Throws InvalidValueError (column unnamed), SqliteError.
ExportQuery choose_export_query(sqlite3* db, const std::string& view_name, int hash_column,
                                bool dedup);

std::string get_hash_column_name_from_view(sqlite3* db, const std::string& view_name,
                                           int hash_column_index);

}  // namespace quorvane
