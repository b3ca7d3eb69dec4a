// De-duplicated export without SQLite's temporary B-tree. For "SELECT DISTINCT col FROM FILE"
// over a full release SQLite scans the view and keeps every distinct value in a temporary
// B-tree, returning each value at its first appearance in the scan. A plain scan of the same
// column through a compact in-memory set gives the same rows in the same order, several times
// faster, when SQLite would scan the same way and compare values bytewise; the checks in
// db/sqlite/query_plan.h decide that from SQLite's own plan and bytecode before any row is read.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "db/sqlite/rows.h"
#include "util/seen_hash_set.h"

namespace quorvane {

// The distinct values of one result column, compared as SQLite's DISTINCT with BINARY
// collation does: texts bytewise, blobs bytewise and never equal to a text, integers and
// reals by numeric value, all NULLs equal.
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
