// The split scan (a plain scan cut into key-range "parts" read side by side, handed out in scan
// order) and the cache warmer: the one header of db/split the rest of the program includes.
// A split is offered only where SQLite's plan shows each range's query is the whole query with its
// one scan restricted to the range, so the ranges in turn give the whole query's rows in order:
// an index whose first column is NOT NULL text compared bytewise, cut at its values (DISTINCT_HASH)
// or a rowid table as the outer loop of a plain join view, cut by rowids added to its WHERE (FILE).
// Ranges are cut at the scanned tree's interior separators; they match the whole scan only while
// the tree is in key order, which the scan checks as it reads, so a damaged release fails.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/sqlite/query_plan.h"
#include "db/sqlite/rows.h"
#include "db/sqlite/sqlite_db.h"
#include "platform/env.h"
#include "util/run_context.h"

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
  // ascending and bytewise, so its order can be checked: a lookup in a damaged tree depends on
  // where the cursor last stood, and every range's cursors start afresh.
  std::vector<LookupTree> lookups;
};

// The split of `query` (a plain scan of its view), or nothing where it cannot be shown safe.
// Throws nothing: any SQLite failure means no split.
std::optional<ScanSplit> plan_scan_split(sqlite3* db, const ExportQuery& query);

// The rows of `query` read along `split` by `threads` connections to `path` opened like `access`;
// null where it would not gain (one leaf, -wal frames the walk would miss, no second open). A
// part's rows come once its leaves are checked; next() throws a part's failure (SqliteError,
// CancelledError, RuntimeFailure naming a damaged release) on reaching it. `run` must outlive it.
std::unique_ptr<RowSource> start_split_scan(const std::string& path,
                                            SqliteConnection::Access access,
                                            const ExportQuery& query, const ScanSplit& split,
                                            unsigned threads, const RunContext& run);

// Reads a cold release start to end beside the export: after years of deltas its key order is no
// order in the file, and page-at-a-time reads get a fraction of one straight reader's pace. Only
// where it fits in memory; the trees' interior pages come first, as every descent needs them.
class ReleaseCacheWarmer {
 public:
  static constexpr uint64_t kBlockBytes = 1 << 20;

  // Reads `path` (`tree_roots` first) when part is uncached and all fits in available memory.
  // Never fails: it only changes when pages come from the disk. `run` must outlive this.
  ReleaseCacheWarmer(const std::string& path, std::vector<uint32_t> tree_roots,
                     const RunContext& run);
  ~ReleaseCacheWarmer();  // stops reading and waits for the thread
  ReleaseCacheWarmer(const ReleaseCacheWarmer&) = delete;
  ReleaseCacheWarmer& operator=(const ReleaseCacheWarmer&) = delete;

 private:
  void warm();

  std::unique_ptr<platform::ReadFile> file_;
  uint64_t size_ = 0;
  std::vector<uint32_t> roots_;
  StopToken stop_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quorvane
