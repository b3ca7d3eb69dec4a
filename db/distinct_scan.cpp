// Plan and bytecode checks for the scan-and-set de-duplication, and its value set.
#include "db/distinct_scan.h"

#include <cmath>
#include <cstring>

#include "db/sqlite_db.h"
#include "report/failure.h"

namespace quorvane {

namespace {

std::string column_text(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? reinterpret_cast<const char*>(t) : "";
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

bool DistinctValues::first_time(sqlite3_stmt* st, int column) {
  switch (sqlite3_column_type(st, column)) {
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_column_text(st, column);
      return texts_.insert(std::string_view(reinterpret_cast<const char*>(t),
                                            static_cast<size_t>(sqlite3_column_bytes(st, column))));
    }
    case SQLITE_NULL: {
      bool first = !null_seen_;
      null_seen_ = true;
      return first;
    }
    case SQLITE_BLOB: {
      const void* b = sqlite3_column_blob(st, column);
      std::string key = "B";
      key.append(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(st, column)));
      return others_.insert(std::move(key)).second;
    }
    default: {
      // Integers and reals compare by value: a real holding a whole number in the 64-bit range
      // equals that integer.
      char key[9];
      if (sqlite3_column_type(st, column) == SQLITE_INTEGER) {
        key[0] = 'I';
        sqlite3_int64 v = sqlite3_column_int64(st, column);
        std::memcpy(key + 1, &v, 8);
      } else {
        double d = sqlite3_column_double(st, column);
        if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
          key[0] = 'I';
          sqlite3_int64 v = static_cast<sqlite3_int64>(d);
          std::memcpy(key + 1, &v, 8);
        } else {
          key[0] = 'R';
          std::memcpy(key + 1, &d, 8);
        }
      }
      return others_.insert(std::string(key, 9)).second;
    }
  }
}

}  // namespace quorvane
