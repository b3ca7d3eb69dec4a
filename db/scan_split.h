// Cutting an export's scan into key ranges that several connections can read side by side.
// A split is offered only where SQLite's own plan shows that each range's query is the whole
// query with its one scan restricted to that range, so the ranges' rows, written one range
// after another, are exactly the whole query's rows in the whole query's order:
//  - a scan of an index whose first column is a NOT NULL text column compared bytewise, cut
//    at values of that column through the view (the minimal release's DISTINCT_HASH);
//  - a rowid table scanned as the outermost loop of a plain join view, cut at rowids by the
//    view's own SELECT with a rowid range added to its WHERE (the full release's FILE).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/export_query.h"

namespace quorvane {

// A B-tree that the query looks rows up in.
struct LookupTree {
  uint32_t root = 0;
  bool index_tree = false;
  bool operator==(const LookupTree&) const = default;
};

struct ScanSplit {
  bool by_rowid = false;   // ranges of rowids (integers), else of texts
  std::string first_sql;   // the first range: binds ?2, where the next range begins
  std::string middle_sql;  // binds ?1 (its first key) and ?2 (the next range's first key)
  std::string last_sql;    // the last range: binds ?1
  uint32_t root = 0;       // root page of the B-tree the scan walks
  // The other B-trees the query reads, each a rowid table or an index whose first column sorts
  // ascending and bytewise, so that its key order can be checked: a lookup in a damaged tree
  // finds what it finds from where the cursor's last lookup left it, and every range's
  // cursors start afresh.
  std::vector<LookupTree> lookups;
};

// The split of `query` (a plain scan of its view), or nothing where it cannot be shown safe.
// Throws nothing: any SQLite failure means no split.
std::optional<ScanSplit> plan_scan_split(sqlite3* db, const ExportQuery& query);

// `create_view_sql` (a CREATE VIEW statement as sqlite_schema keeps it) as its SELECT with
// `condition` joined to its WHERE by AND; nothing unless the SELECT is a single plain join
// (no DISTINCT, GROUP BY, HAVING, ORDER BY, LIMIT, window, compound or column list).
std::optional<std::string> view_select_with_condition(const std::string& create_view_sql,
                                                      const std::string& condition);

}  // namespace quorvane
