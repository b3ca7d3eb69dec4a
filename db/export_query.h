// The one place that chooses the SQL an export runs: the narrow or wide plain query, the
// de-duplicating SELECT DISTINCT, or a plain scan that stands in for it behind a
// DistinctValues filter. Each stand-in is used only where SQLite's own query plan shows it
// returns the same rows in the same order as the query it replaces.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct ExportQuery {
  std::string sql;
  int column = 0;               // position of the hash in the rows of `sql`
  bool distinct_filter = false;  // only a value's first appearance may be written
  // For a plain scan, `sql` is "SELECT {select_list} FROM {view};"; both empty otherwise.
  std::string select_list;
  std::string view;
};

// The export query for `view_name` ("DISTINCT_HASH" or "FILE") and the hash at view position
// `hash_column`. With `dedup` on the FILE view, logs "Full DB dedup enabled; exporting
// DISTINCT {name} values from FILE" and throws InvalidValueError when the column cannot be
// named; SqliteError when the view cannot be read.
ExportQuery choose_export_query(sqlite3* db, const std::string& view_name, int hash_column,
                                bool dedup);

// Name of the view's column at `hash_column_index`, as the database reports it.
std::string get_hash_column_name_from_view(sqlite3* db, const std::string& view_name,
                                           int hash_column_index);

// `name` as an SQL quoted identifier: "name" with inner double quotes doubled.
std::string quote_identifier(std::string_view name);

// `text` as an SQL string literal: 'text' with inner single quotes doubled.
std::string quote_literal(std::string_view text);

// SQLite's plan for `sql` as "depth:detail" lines, "COVERING INDEX" read as "INDEX" (a
// covering lookup traverses the same index in the same order).
std::vector<std::string> query_plan(sqlite3* db, const std::string& sql);

// The root pages of the B-trees that `sql` reads (its OpenRead steps), in the order it opens
// them; empty when SQLite cannot explain it.
std::vector<uint32_t> trees_read(sqlite3* db, const std::string& sql);

// True when `distinct_sql` ("SELECT DISTINCT x FROM v;") would return exactly the rows of
// `scan_sql` ("SELECT x FROM v;") that a DistinctValues filter lets through, in the same
// order: the same loops with only a temporary B-tree for DISTINCT added, bytewise (BINARY)
// comparison in that B-tree, and a UTF-8 database.
bool scan_can_replace_distinct(sqlite3* db, const std::string& distinct_sql,
                               const std::string& scan_sql);

}  // namespace quorvane
