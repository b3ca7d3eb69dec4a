// De-duplicated export without SQLite's temporary B-tree. For "SELECT DISTINCT col FROM FILE"
// over a full release SQLite scans the view and keeps every distinct value in a temporary
// B-tree, returning each value at its first appearance in the scan. A plain scan of the same
// column through a compact in-memory set gives the same rows in the same order, several times
// faster, when SQLite would scan the same way and compare values bytewise; the checks in
// db/export_query.h decide that from SQLite's own plan and bytecode before any row is read.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "util/seen_hash_set.h"

namespace quorvane {

// The distinct values of one result column, compared as SQLite's DISTINCT with BINARY
// collation does: texts bytewise, blobs bytewise and never equal to a text, integers and
// reals by numeric value, all NULLs equal.
class DistinctValues {
 public:
  // True when the value of `column` in the current row of `stmt` is seen for the first time.
  bool first_time(sqlite3_stmt* stmt, int column);
  // The same for a value already read: a text, NULL, or another value by its other_key().
  bool first_text(std::string_view text) { return texts_.insert(text); }
  bool first_null() { return !std::exchange(null_seen_, true); }
  bool first_other(std::string key) { return others_.insert(std::move(key)).second; }
  // The key a blob, integer or real value is compared by (type tag and bytes).
  static std::string other_key(sqlite3_stmt* stmt, int column);
  size_t size() const { return texts_.size() + others_.size() + (null_seen_ ? 1 : 0); }

 private:
  SeenHashSet texts_;                        // text values: the hashes, packed when hex
  std::unordered_set<std::string> others_;  // blobs and numbers, with a type tag
  bool null_seen_ = false;
};

}  // namespace quorvane
