// Choice of the export query.
#include "db/export_query.h"

#include <fmt/format.h>

#include "db/sqlite/sqlite_db.h"
#include "report/failure.h"
#include "report/run_log.h"

namespace quorvane {

namespace {

// Selecting the one column spares SQLite the others (FILE upper-cases hashes, builds names); only
// where SQLite plans it exactly like the wide query, so the rows keep their order.
ExportQuery plain_export_query(sqlite3* db, const std::string& view_name, int hash_column) {
  ExportQuery wide{"SELECT * from " + view_name + ";", hash_column, false, "*", view_name};
  try {
    std::vector<std::string> names = SqliteStatement(db, wide.sql).column_names();
    if (static_cast<size_t>(hash_column) >= names.size()) return wide;
    const std::string& name = names[static_cast<size_t>(hash_column)];
    for (size_t i = 0; i < names.size(); ++i) {
      if (i != static_cast<size_t>(hash_column) && sqlite3_stricmp(names[i].c_str(), name.c_str()) == 0) {
        return wide;  // an ambiguous name could select another column
      }
    }
    std::string column = quote_identifier(name);
    std::string narrow = "SELECT " + column + " FROM " + view_name + ";";
    if (!same_plan(db, narrow, wide.sql)) return wide;
    return ExportQuery{narrow, 0, false, column, view_name};
  } catch (const SqliteError&) {
    return wide;  // the wide query will report the failure itself
  }
}

}  // namespace

ExportQuery choose_export_query(sqlite3* db, const std::string& view_name, int hash_column,
                                bool dedup) {
  if (!dedup || view_name != "FILE") return plain_export_query(db, view_name, hash_column);
  std::string hash_col_name = get_hash_column_name_from_view(db, view_name, hash_column);
  log(fmt::format("Full DB dedup enabled; exporting DISTINCT {} values from FILE", hash_col_name));
  std::string distinct =
      fmt::format("SELECT DISTINCT {} FROM {};", quote_identifier(hash_col_name), view_name);
  std::string column = quote_identifier(hash_col_name);
  std::string scan = fmt::format("SELECT {} FROM {};", column, view_name);
  if (scan_can_replace_distinct(db, distinct, scan)) {
    return ExportQuery{scan, 0, true, column, view_name};
  }
  return ExportQuery{distinct, 0, false, "", ""};
}

std::string get_hash_column_name_from_view(sqlite3* db, const std::string& view_name,
                                           int hash_column_index) {
  SqliteStatement q(db, fmt::format("SELECT * FROM {} LIMIT 1;", view_name));
  std::vector<std::string> names = q.column_names();
  if (names.empty() || hash_column_index < 0 ||
      static_cast<size_t>(hash_column_index) >= names.size()) {
    throw InvalidValueError("Unable to determine hash column name for dedup query.");
  }
  return names[static_cast<size_t>(hash_column_index)];
}

}  // namespace quorvane
