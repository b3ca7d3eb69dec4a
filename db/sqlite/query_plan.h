// The one place that reads EXPLAIN and EXPLAIN QUERY PLAN. Every fast path (narrow query, DISTINCT
// stand-in, split ranges) is taken only where they show the replaced query's rows, in order.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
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

// SQLite's plan for `sql` as "depth:detail" lines, "COVERING INDEX" read as "INDEX" (a
// covering lookup traverses the same index in the same order). Throws SqliteError.
std::vector<std::string> query_plan(sqlite3* db, const std::string& sql);

// True when SQLite plans `a` and `b` alike: the same loops over the same trees, in one order.
bool same_plan(sqlite3* db, const std::string& a, const std::string& b);

// Root pages of the B-trees `sql` opens (OpenRead), in order; empty when SQLite cannot explain it.
std::vector<uint32_t> trees_read(sqlite3* db, const std::string& sql);

// True when `distinct_sql` ("SELECT DISTINCT x FROM v;") returns exactly the rows of `scan_sql`
// ("SELECT x FROM v;") a DistinctValues filter passes, in order: the same loops plus DISTINCT's
// temporary B-tree, BINARY comparison in it, and a UTF-8 database.
bool scan_can_replace_distinct(sqlite3* db, const std::string& distinct_sql,
                               const std::string& scan_sql);

// The one scan a split can cut into ranges: the first loop walks it and every other loop is a
// lookup nested in it (or it is the first loop of one co-routine the outer query reads in order),
// with no aggregate, sorter, temporary table or LIMIT in the bytecode.
struct SplittableScan {
  std::vector<std::string> plan;  // the whole query's, as query_plan()
  size_t line = 0;                // the plan line of the scan
  std::string table;              // the table scanned, or its alias
  std::string index;              // the index it is scanned by; empty for the table's rowids
  uint32_t root = 0;              // root page of the B-tree it walks
};
// Nothing where `sql` has no such scan. Throws SqliteError.
std::optional<SplittableScan> splittable_scan(sqlite3* db, const std::string& sql);

// True when the three range queries of `scan` plan as the whole query with its scan turned
// into a search of `key`: first_sql "({key}<?)", middle_sql "({key}>? AND {key}<?)",
// last_sql "({key}>?)"; and return the whole query's columns. Throws SqliteError.
bool ranges_plan_as_scan(sqlite3* db, const std::string& whole_sql, const SplittableScan& scan,
                         const std::string& key, const std::string* range_sql[3]);

}  // namespace quorvane
