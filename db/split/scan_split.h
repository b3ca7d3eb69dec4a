// The range queries of a split scan (plan_scan_split in db/split/split_scan.h) and the view
// rewrite that the rowid split rests on.
#pragma once

#include <optional>
#include <string>

namespace quorvane {

// `create_view_sql` (a CREATE VIEW statement as sqlite_schema keeps it) as its SELECT with
// `condition` joined to its WHERE by AND; nothing unless the SELECT is a single plain join
// (no DISTINCT, GROUP BY, HAVING, ORDER BY, LIMIT, window, compound or column list).
std::optional<std::string> view_select_with_condition(const std::string& create_view_sql,
                                                      const std::string& condition);

}  // namespace quorvane
