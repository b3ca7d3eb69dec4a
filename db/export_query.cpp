// Choice of the export query and the plan checks that guard its stand-ins.
#include "db/export_query.h"

#include <algorithm>

#include <fmt/format.h>

#include "db/sqlite_db.h"
#include "report/failure.h"
#include "report/run_log.h"

namespace quorvane {

namespace {

std::string column_text(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

// The plain export reads one column of "SELECT * from {view};". Selecting that column alone
// saves SQLite computing the others (the full release's FILE view upper-cases three hashes
// and builds a file name per row: the narrow query ran 1.8 times faster on a 2-million-row
// full release). It is used only when SQLite plans it exactly like the wide query, so the
// rows come back in the same order; otherwise the wide query runs.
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
    if (query_plan(db, narrow) != query_plan(db, wide.sql)) return wide;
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

std::vector<std::string> query_plan(sqlite3* db, const std::string& sql) {
  SqliteStatement plan(db, "EXPLAIN QUERY PLAN " + sql);
  std::vector<std::string> lines;
  std::vector<std::pair<int, int>> depth_of;  // (id, depth)
  while (plan.step()) {
    int id = sqlite3_column_int(plan.get(), 0);
    int parent = sqlite3_column_int(plan.get(), 1);
    int depth = 0;
    for (auto& [pid, d] : depth_of) {
      if (pid == parent) depth = d + 1;
    }
    depth_of.emplace_back(id, depth);
    std::string detail = column_text(plan.get(), 3);
    for (size_t at; (at = detail.find("COVERING INDEX")) != std::string::npos;) {
      detail.replace(at, 14, "INDEX");
    }
    lines.push_back(std::to_string(depth) + ":" + detail);
  }
  return lines;
}

std::vector<uint32_t> trees_read(sqlite3* db, const std::string& sql) {
  std::vector<uint32_t> roots;
  try {
    SqliteStatement code(db, "EXPLAIN " + sql);
    while (code.step()) {
      int64_t root = sqlite3_column_int64(code.get(), 3);  // p2
      if (column_text(code.get(), 1) == "OpenRead" && root > 0 && root <= UINT32_MAX &&
          std::find(roots.begin(), roots.end(), root) == roots.end()) {
        roots.push_back(static_cast<uint32_t>(root));
      }
    }
  } catch (const SqliteError&) {
    roots.clear();
  }
  return roots;
}

bool scan_can_replace_distinct(sqlite3* db, const std::string& distinct_sql,
                               const std::string& scan_sql) {
  try {
    {
      SqliteStatement enc(db, "PRAGMA encoding;");
      if (!enc.step() || column_text(enc.get(), 0) != "UTF-8") return false;
    }
    // The same loops, plus the temporary B-tree that only DISTINCT adds.
    std::vector<std::string> distinct_plan = query_plan(db, distinct_sql);
    std::vector<std::string> kept;
    int btrees = 0;
    for (const std::string& line : distinct_plan) {
      if (line == "0:USE TEMP B-TREE FOR DISTINCT") {
        ++btrees;
      } else {
        kept.push_back(line);
      }
    }
    if (btrees != 1 || kept != query_plan(db, scan_sql)) return false;
    // One temporary index of one key column, compared bytewise ("k(1,B)").
    SqliteStatement code(db, "EXPLAIN " + distinct_sql);
    int ephemeral = 0;
    bool binary = false;
    while (code.step()) {
      if (column_text(code.get(), 1) == "OpenEphemeral") {
        ++ephemeral;
        binary = column_text(code.get(), 5) == "k(1,B)";
      }
    }
    return ephemeral == 1 && binary;
  } catch (const SqliteError&) {
    return false;  // the DISTINCT query will run and report any failure itself
  }
}

}  // namespace quorvane
