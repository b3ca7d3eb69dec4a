// The checks on SQLite's query plans and bytecode.
#include "db/sqlite/query_plan.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "db/sqlite/sqlite_db.h"
#include "report/failure.h"

namespace quorvane {

namespace {

// Root page (main database) of the B-tree the first loop walks (its first Rewind); 0 when none,
// or when the bytecode shows work a split would change (aggregates, sorting, temp tables, LIMIT).
uint32_t first_loop_root(sqlite3* db, const std::string& sql) {
  SqliteStatement code(db, "EXPLAIN " + sql);
  std::vector<std::array<int, 3>> opens;  // cursor, root page, database
  int rewound = -1;
  static const std::set<std::string> kRefused = {
      "AggStep", "AggStep1", "AggFinal", "AggValue", "AggInverse", "SorterOpen",
      "OpenEphemeral", "OpenAutoindex", "DecrJumpZero", "OffsetLimit", "OpenDup"};
  while (code.step()) {
    std::string op = column_text(code.get(), 1);
    int p1 = sqlite3_column_int(code.get(), 2);
    if (kRefused.count(op)) return 0;
    if (op == "OpenRead") {
      opens.push_back({p1, sqlite3_column_int(code.get(), 3), sqlite3_column_int(code.get(), 4)});
    } else if (op == "Rewind" && rewound < 0) {
      rewound = p1;
    }
  }
  for (const auto& [cursor, root, database] : opens) {
    if (cursor == rewound && database == 0 && root > 1) return static_cast<uint32_t>(root);
  }
  return 0;
}

struct PlanLine {
  std::string depth;  // "0", "1", ...
  std::string detail;
};
PlanLine plan_line(const std::string& line) {
  size_t colon = line.find(':');
  return {line.substr(0, colon), line.substr(colon + 1)};
}

}  // namespace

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

bool same_plan(sqlite3* db, const std::string& a, const std::string& b) {
  return query_plan(db, a) == query_plan(db, b);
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

std::optional<SplittableScan> splittable_scan(sqlite3* db, const std::string& sql) {
  SplittableScan scan;
  scan.plan = query_plan(db, sql);
  std::vector<PlanLine> lines;
  for (const std::string& l : scan.plan) lines.push_back(plan_line(l));
  // Accepted shapes: the scan as the first loop and lookups nested in it; or one co-routine
  // whose first loop is the scan, read in order by the outer query's first loop.
  std::string coroutine;
  if (!lines.empty() && lines[0].detail.starts_with("CO-ROUTINE ")) {
    coroutine = lines[0].detail.substr(11);
    scan.line = 1;
  }
  if (scan.line >= lines.size() || !lines[scan.line].detail.starts_with("SCAN ")) {
    return std::nullopt;
  }
  bool coroutine_read = coroutine.empty();
  for (size_t i = scan.line + 1; i < lines.size(); ++i) {
    const PlanLine& l = lines[i];
    if (!coroutine_read && l.depth == "0") {
      if (l.detail != "SCAN " + coroutine) return std::nullopt;
      coroutine_read = true;
    } else if (!l.detail.starts_with("SEARCH ")) {
      return std::nullopt;  // another scan, temporary B-trees, materialized or compound parts
    }
  }
  if (!coroutine_read) return std::nullopt;
  scan.root = first_loop_root(db, sql);
  if (!scan.root) return std::nullopt;
  std::string_view d = lines[scan.line].detail;
  d.remove_prefix(5);
  size_t using_index = d.find(" USING INDEX ");
  if (using_index != std::string_view::npos) {
    scan.table = d.substr(0, using_index);
    scan.index = d.substr(using_index + 13);
  } else if (scan.line == 0 && d.find(' ') == std::string_view::npos) {
    // A rowid split rewrites the view's own SELECT: only for a table scanned as its first loop.
    scan.table = d;
  } else {
    return std::nullopt;
  }
  return scan;
}

bool ranges_plan_as_scan(sqlite3* db, const std::string& whole_sql, const SplittableScan& scan,
                         const std::string& key, const std::string* range_sql[3]) {
  const std::string& line = scan.plan[scan.line];
  const std::string search =
      line.substr(0, line.find(':') + 1) + "SEARCH " + scan.table +
      (scan.index.empty() ? " USING INTEGER PRIMARY KEY " : " USING INDEX " + scan.index + " ");
  const std::string ranges[3] = {key + "<?", key + ">? AND " + key + "<?", key + ">?"};
  const std::vector<std::string> names = SqliteStatement(db, whole_sql).column_names();
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> expected = scan.plan;
    expected[scan.line] = search + "(" + ranges[i] + ")";
    if (query_plan(db, *range_sql[i]) != expected) return false;
    if (SqliteStatement(db, *range_sql[i]).column_names() != names) return false;
  }
  return true;
}

}  // namespace quorvane
