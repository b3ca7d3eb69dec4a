// De-duplicated export without SQLite's temporary B-tree: DISTINCT returns each value at its first
// appearance in its scan, so a plain scan through an in-memory set gives the same rows in order
// where db/sqlite/query_plan.h shows SQLite would scan the same way and compare bytewise.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "db/sqlite/rows.h"
#include "util/seen_hash_set.h"

namespace quorvane {

// One column's distinct values, compared as DISTINCT under BINARY: texts and blobs bytewise (a blob
// never equals a text), integers and reals by numeric value, all NULLs equal.
class DistinctValues {
 public:
  // True when the value of `row` is seen for the first time.
  bool first(const Row& row) {
    switch (row.kind) {
      case Row::kText:
        return texts_.insert(row.text());
      case Row::kNull:
        return !std::exchange(null_seen_, true);
      case Row::kOther:
        break;
    }
    return others_.insert(std::string(row.other_key())).second;
  }
  size_t size() const { return texts_.size() + others_.size() + (null_seen_ ? 1 : 0); }

 private:
  SeenHashSet texts_;                        // text values: the hashes, packed when hex
  std::unordered_set<std::string> others_;  // blobs and numbers, by other_key()
  bool null_seen_ = false;
};

}  // namespace quorvane
